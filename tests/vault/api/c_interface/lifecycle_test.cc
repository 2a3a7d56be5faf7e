// A vault's life through the C functions: format or create on one host
// file or on part files, close, read its information, reopen and read
// back; arguments landing where they belong; failures that leave no
// context and no descriptor; close reporting the error of its last write;
// vaults in memory and on the application's hooks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "tests/vault/api/c_interface/c_interface_fixture.h"

namespace corvenna {
namespace c_interface_test {
namespace {

// Takes vaults from creation to close and reopen and checks what survives, what is refused and
// what a failure leaves behind. The matrix test runs one life for combinations of page size, part
// size and way of creation; the later tests vary one condition at a time. Persistence is checked
// by closing a context and opening the same path, hook store or saved image again, so the close
// must come before the reopen. Several failure tests preset the context pointer to a non-null
// value and expect null back.
constexpr uint32_t kMiB = 1u << 20;
const char kMagic[] = "-Zomyr6-";

// Compares the eight characters without the array's terminating zero. The size is tested first, so
// a short file gives false and no read goes past the vector: offset 4096 needs at least 4104
// bytes.
bool HasMagicAt(const std::vector<uint8_t>& bytes, size_t offset) {
  return bytes.size() >= offset + 8 && std::memcmp(bytes.data() + offset, kMagic, 8) == 0;
}

enum class Birth { kFormatThenOpen, kCreate };

using MatrixParam = std::tuple<uint32_t, uint32_t, Birth>;

// A part size of 0 means one host file. Three page sizes, two part sizes and two births make
// twelve cases.
class LifecycleMatrixTest : public testing::TestWithParam<MatrixParam> {
 protected:
  uint32_t page_size() const { return std::get<0>(GetParam()); }
  uint32_t part_size() const { return std::get<1>(GetParam()); }
  bool formatted() const { return std::get<2>(GetParam()) == Birth::kFormatThenOpen; }

  // A formatted vault spans three parts when it has parts.
  uint64_t FormatSize() const { return part_size() != 0 ? 3ull * part_size() : 2ull * kMiB; }

  // Hands the caller an open context to close. Failures are recorded with EXPECT because the
  // method returns a value, so the caller has to test for null itself.
  VaultContext* Make(const std::string& path) {
    VaultOptions options;
    options.page_size = page_size();
    options.part_size = part_size();
    VaultContext* context = nullptr;
    if (!formatted()) {
      EXPECT_EQ(Create(path, options, &context), kVaultOk);
      return context;
    }
    std::u16string wide = Utf16(path);
    EXPECT_EQ(VaultApiFormat(wide.c_str(), 0, FormatSize(), page_size(), part_size(),
                             options.inline_name_length, options.creator.c_str(), nullptr, nullptr),
              kVaultOk);
    EXPECT_EQ(Open(path, options, &context), kVaultOk);
    return context;
  }
};

TEST_P(LifecycleMatrixTest, WhatIsWrittenBeforeCloseIsReadBackAfterReopen) {
  ScratchDir scratch;
  std::string path = scratch.File("v");
  VaultContext* context = Make(path);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(VaultApiCreateDirectories(context, u"/a/b/c", 0, 0755, 0, 0), kVaultOk);
  ASSERT_EQ(VaultApiCreateDirectory(context, u"/a/second", 0, 0700, 0, 0), kVaultOk);
  // Changed after the creation, so the text read back below shows that the rewrite was stored and
  // not the creator given at birth.
  ASSERT_EQ(VaultApiSetCreator(context, u"rewritten"), kVaultOk);
  EXPECT_EQ(VaultApiClose(context), kVaultOk);

  // The closed vault's information, then the open one's, agree.
  uint32_t closed[5] = {};
  char16_t creator[32] = {};
  std::u16string wide = Utf16(path);
  // Works from the path alone, with the vault closed and no context. The 32 is the room in
  // creator, counted in char16_t units.
  ASSERT_EQ(VaultApiGetInfoByPath(wide.c_str(), &closed[0], &closed[1], &closed[2], &closed[3],
                                  &closed[4], nullptr, creator, 32),
            kVaultOk);
  EXPECT_EQ(closed[0], page_size());
  EXPECT_EQ(closed[1], part_size());
  EXPECT_EQ(closed[4], VaultOptions{}.inline_name_length);
  EXPECT_EQ(std::u16string(creator), u"rewritten");

  VaultContext* opened = nullptr;
  // Default options go in whatever sizes the vault was made with, so the sizes reported below must
  // come from the vault.
  ASSERT_EQ(Open(path, VaultOptions{}, &opened), kVaultOk);
  Vault reopened(opened);
  uint32_t open[5] = {};
  ASSERT_EQ(VaultApiGetInfo(opened, &open[0], &open[1], &open[2], &open[3], &open[4], nullptr,
                            nullptr, nullptr, nullptr, 0),
            kVaultOk);
  for (int i : {0, 1, 2, 4}) EXPECT_EQ(open[i], closed[i]) << "field " << i;
  EXPECT_TRUE(Exists(opened, u"/a/b/c"));
  EXPECT_EQ(List(opened, u"/a"), (std::vector<std::u16string>{u"b", u"second"}));
  FindData data{};
  ASSERT_EQ(VaultApiGetFileInfo(opened, u"/a/second", 0, 4, &data), kVaultOk);
  EXPECT_EQ(data.permissions & 0777, 0700u);
  EXPECT_EQ(VaultApiFindClose(opened, &data), kVaultOk);

  // The parts are the path, then the path followed by 1, 2, ...: full
  // parts before a shorter last one.
  std::vector<std::string> names = HostNames(scratch.path());
  if (part_size() == 0) {
    EXPECT_EQ(names, std::vector<std::string>{"v"});
    return;
  }
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "v");
  uint64_t total = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    // Names follow from the count of files: three files must be v, v1 and v2, so a gap or a stray
    // file fails. Each part before the last must have the full size.
    std::string expected = i == 0 ? "v" : "v" + std::to_string(i);
    ASSERT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    uint64_t size = std::filesystem::file_size(scratch.File(expected));
    if (i + 1 < names.size()) {
      EXPECT_EQ(size, part_size()) << expected;
    }
    total += size;
  }
  if (formatted()) {
    // Three parts of 1 MiB must add up to the 3145728 bytes asked for. A created vault has no size
    // fixed in advance, so its part count is left open.
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(total, FormatSize());
  }
}

INSTANTIATE_TEST_SUITE_P(PageAndPartSizes, LifecycleMatrixTest,
                         testing::Combine(testing::Values(512u, 4096u, 65536u),
                                          testing::Values(0u, kMiB),
                                          testing::Values(Birth::kFormatThenOpen, Birth::kCreate)),
                         [](const testing::TestParamInfo<MatrixParam>& info) {
                           // Test names may hold only letters, digits and underscores; the first
                           // case becomes page512_part0_format.
                           return "page" + std::to_string(std::get<0>(info.param)) + "_part" +
                                  std::to_string(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) == Birth::kCreate ? "_create"
                                                                             : "_format");
                         });

// Each argument of a create or an open set alone, seen where it belongs.
TEST(ArgumentPlacementTest, SeparatorCaseModeReadOnlyAndBootRecordTakeEffect) {
  ScratchDir scratch;
  std::string path = scratch.File("v");
  VaultContext* context = nullptr;
  VaultOptions separated;
  separated.separator = u'|';
  ASSERT_EQ(Create(path, separated, &context), kVaultOk);
  {
    Vault vault(context);
    // The chosen separator splits this path, yet the slash form below still finds the directory,
    // and found paths come back written with the chosen one.
    ASSERT_EQ(VaultApiCreateDirectories(vault.get(), u"x|y", 0, 0755, 0, 0), kVaultOk);
    EXPECT_TRUE(Exists(vault.get(), u"/x/y"));
    FindData data{};
    ASSERT_EQ(VaultApiFindFirst(vault.get(), u"/x/*", 2, 2 | 4, &data), kVaultOk);
    EXPECT_EQ(std::u16string(data.full_path, data.full_path_length), u"|x|y");
    EXPECT_NE(data.attributes & 2, 0u);
    EXPECT_EQ(VaultApiFindClose(vault.get(), &data), kVaultOk);
  }

  // Mode 0 finds /Dir under /dir and mode 1 does not. Mode 1 runs last, and the vault it leaves at
  // path is the one the read-only open below looks for /Dir in.
  for (uint8_t mode : {0, 1}) {
    VaultOptions options;
    options.name_case_mode = mode;
    ASSERT_EQ(Create(path, options, &context), kVaultOk);
    Vault vault(context);
    ASSERT_EQ(VaultApiCreateDirectory(vault.get(), u"/Dir", 0, 0755, 0, 0), kVaultOk);
    EXPECT_EQ(Exists(vault.get(), u"/dir"), mode == 0) << "case mode " << int{mode};
  }

  VaultOptions read_only;
  read_only.read_only = 1;
  ASSERT_EQ(Open(path, read_only, &context), kVaultOk);
  {
    Vault vault(context);
    EXPECT_EQ(VaultApiCreateDirectory(vault.get(), u"/new", 0, 0755, 0, 0), kVaultReadOnly);
    EXPECT_TRUE(Exists(vault.get(), u"/Dir"));
  }

  for (uint8_t boot_record : {0, 1}) {
    VaultOptions options;
    options.boot_record = boot_record;
    ASSERT_EQ(Create(path, options, &context), kVaultOk);
    EXPECT_EQ(VaultApiClose(context), kVaultOk);
    std::vector<uint8_t> bytes = ReadHostFile(path);
    // The header starts at byte 0 without a boot record and one page later with it; with 4096-byte
    // pages that is byte 4096.
    EXPECT_EQ(HasMagicAt(bytes, 0), boot_record == 0);
    EXPECT_EQ(HasMagicAt(bytes, options.page_size), boot_record != 0);
    // The same default options must open both layouts, so the caller need not know where the
    // header is.
    ASSERT_EQ(Open(path, VaultOptions{}, &context), kVaultOk);
    EXPECT_EQ(VaultApiClose(context), kVaultOk);
  }
}

class FailedOpenTest : public testing::Test {
 protected:
  // The open fails with expected, leaves no context and no descriptor.
  void ExpectFailedOpen(const std::string& path, int expected) {
    size_t descriptors = OpenDescriptors();
    // Serves as a mark and is not dereferenced here; null afterwards proves that the failing open
    // wrote the pointer.
    VaultContext* context = reinterpret_cast<VaultContext*>(this);
    EXPECT_EQ(Open(path, VaultOptions{}, &context), expected);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }

  ScratchDir scratch_;
};

TEST_F(FailedOpenTest, FileThatIsNoVaultGivesMinusOneAndKeepsNothingOpen) {
  std::string path = scratch_.File("not_a_vault");
  for (size_t size : {0, 26, 512, 8192}) {
    std::vector<uint8_t> bytes(size);
    // Gives a fixed pattern, 1, 8, 15 and so on, wrapping at 256: i = 37 gives 260, stored as 4.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    WriteHostFile(path, bytes);
    SCOPED_TRACE(size);
    ExpectFailedOpen(path, kVaultInvalidFile);
    // A refused file must keep its bytes, so the open may not write before it knows the file is a
    // vault.
    EXPECT_EQ(ReadHostFile(path), bytes);
  }
}

TEST_F(FailedOpenTest, MissingFileFailsAndALaterOpenOfTheMadeVaultWorks) {
  std::string path = scratch_.File("later");
  // The host's error number comes through unchanged, unlike the kVaultInvalidFile given for a file
  // that exists but is no vault.
  ExpectFailedOpen(path, ENOENT);
  VaultContext* context = nullptr;
  ASSERT_EQ(Create(path, VaultOptions{}, &context), kVaultOk);
  ASSERT_EQ(VaultApiCreateDirectory(context, u"/kept", 0, 0755, 0, 0), kVaultOk);
  ASSERT_EQ(VaultApiClose(context), kVaultOk);
  ASSERT_EQ(Open(path, VaultOptions{}, &context), kVaultOk);
  Vault vault(context);
  EXPECT_TRUE(Exists(context, u"/kept"));
}

TEST_F(FailedOpenTest, OpenFailingOnItsStorageLeavesNoContextAndTheNextOneWorks) {
  TestHookStore store;
  VaultContext* context = nullptr;
  ASSERT_EQ(CreateHooks(&store, u"hooked", VaultOptions{}, &context), kVaultOk);
  ASSERT_EQ(VaultApiCreateDirectory(context, u"/kept", 0, 0755, 0, 0), kVaultOk);
  ASSERT_EQ(VaultApiClose(context), kVaultOk);

  // Set after the clean close, so the failure strikes the open and not the creation; it must go
  // back to 0 before the retry.
  store.read_error = EIO;
  context = reinterpret_cast<VaultContext*>(&store);
  EXPECT_EQ(OpenHooks(&store, u"hooked", VaultOptions{}, &context), EIO);
  EXPECT_EQ(context, nullptr);
  store.read_error = 0;
  ASSERT_EQ(OpenHooks(&store, u"hooked", VaultOptions{}, &context), kVaultOk);
  Vault vault(context);
  EXPECT_TRUE(Exists(context, u"/kept"));
}

TEST(CloseTest, ReportsTheErrorOfItsLastWriteAndFreesTheContext) {
  TestHookStore store;
  VaultContext* context = nullptr;
  ASSERT_EQ(CreateHooks(&store, u"hooked", VaultOptions{}, &context), kVaultOk);
  ASSERT_EQ(VaultApiCreateDirectory(context, u"/committed", 0, 0755, 0, 0), kVaultOk);
  store.write_error = EIO;
  // The context is gone even though the result is an error: it must not be closed again, and the
  // pointer is reused for the next open.
  EXPECT_EQ(VaultApiClose(context), EIO);

  // What was committed before stands; the unclean close is recovered.
  ASSERT_EQ(OpenHooks(&store, u"hooked", VaultOptions{}, &context), kVaultOk);
  Vault vault(context);
  EXPECT_TRUE(Exists(context, u"/committed"));
}

TEST(CloseTest, NullContextAndSecondFormCloseCleanly) {
  // A null context counts as success, so cleanup code need not test for it.
  EXPECT_EQ(VaultApiClose(nullptr), kVaultOk);
  ScratchDir scratch;
  VaultContext* context = nullptr;
  ASSERT_EQ(Create(scratch.File("v"), VaultOptions{}, &context), kVaultOk);
  EXPECT_EQ(VaultApiCloseEx(context, 12345), kVaultOk);
  ASSERT_EQ(Open(scratch.File("v"), VaultOptions{}, &context), kVaultOk);
  EXPECT_EQ(VaultApiClose(context), kVaultOk);
}

TEST(ArgumentCheckTest, RefusedArgumentsCreateNothing) {
  ScratchDir scratch;
  std::string path = scratch.File("refused");
  struct Case {
    const char* what;
    VaultOptions options;
    int expected;
  };
  std::vector<Case> cases(4);
  cases[0] = {"inline name length above 16 bits", {}, kVaultInvalidParameter};
  cases[0].options.inline_name_length = 0x10000;
  cases[1] = {"part size not whole pages", {}, kVaultInvalidParameter};
  // 6144 bytes are one and a half pages of 4096.
  cases[1].options.part_size = 4096 + 2048;
  cases[2] = {"page size not a power of two", {}, kVaultInvalidParameter};
  cases[2].options.page_size = 3000;
  cases[3] = {"page size below 512", {}, kVaultInvalidParameter};
  // 256 is a power of two, so the lower limit alone refuses it.
  cases[3].options.page_size = 256;
  for (const Case& c : cases) {
    VaultContext* context = reinterpret_cast<VaultContext*>(&scratch);
    EXPECT_EQ(Create(path, c.options, &context), c.expected) << c.what;
    EXPECT_EQ(context, nullptr) << c.what;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
  }
  std::u16string wide = Utf16(path);
  EXPECT_EQ(VaultApiFormat(wide.c_str(), 0, kMiB, 4096, 0, 0x10000, u"", nullptr, nullptr),
            kVaultInvalidParameter);
  EXPECT_FALSE(std::filesystem::exists(path));
  // A null place for the context is refused as well, since there would be nowhere to return it.
  EXPECT_EQ(VaultApiCreate(nullptr, wide.c_str(), 1, 4096, 0, 64, u"", u'/', 0, 0, 1, 0, 1, 0, 1),
            kVaultInvalidParameter);
}

TEST(HookStorageTest, PartSizeOrMissingHooksAreRefused) {
  TestHookStore store;
  VaultOptions with_parts;
  // Parts belong to host files; storage on hooks refuses a part size for both create and format.
  with_parts.part_size = kMiB;
  VaultContext* context = nullptr;
  EXPECT_EQ(CreateHooks(&store, u"v", with_parts, &context), kVaultInvalidParameter);
  EXPECT_EQ(context, nullptr);
  VaultApiStorageHooks hooks = CHooks(store);
  EXPECT_EQ(
      VaultApiFormatHooks(u"v", 0, kMiB, 4096, kMiB, 64, u"", nullptr, nullptr, &store, &hooks),
      kVaultInvalidParameter);
  EXPECT_EQ(VaultApiCreateHooks(&context, u"v", 1, 4096, 0, 64, u"", u'/', 0, 0, 1, 0, 1, 0, 1,
                                &store, nullptr),
            kVaultHooksMissing);
  // One empty entry is treated like a missing table, although the rest of the hooks are there.
  hooks.flush = nullptr;
  EXPECT_EQ(VaultApiCreateHooks(&context, u"v", 1, 4096, 0, 64, u"", u'/', 0, 0, 1, 0, 1, 0, 1,
                                &store, &hooks),
            kVaultHooksMissing);
  EXPECT_EQ(context, nullptr);
  EXPECT_TRUE(store.files.empty());
}

TEST(HookStorageTest, FormattedVaultOpensThroughTheHooks) {
  TestHookStore store;
  VaultApiStorageHooks hooks = CHooks(store);
  ASSERT_EQ(VaultApiFormatHooks(u"fixed", 0, 64 * 4096, 4096, 0, 64, u"hooks", nullptr, nullptr,
                                &store, &hooks),
            kVaultOk);
  // Must precede the next line, where the index operator would add an empty entry for a missing
  // name.
  ASSERT_EQ(store.files.count(u"fixed"), 1u);
  EXPECT_EQ(store.files[u"fixed"].size(), 64u * 4096);
  VaultContext* context = nullptr;
  ASSERT_EQ(OpenHooks(&store, u"fixed", VaultOptions{}, &context), kVaultOk);
  Vault vault(context);
  EXPECT_EQ(VaultApiCreateDirectory(context, u"/d", 0, 0755, 0, 0), kVaultOk);
}

TEST(MemoryVaultTest, SavedImageReopensAndAnUnsavedChangeIsGone) {
  ScratchDir scratch;
  std::u16string image = Utf16(scratch.File("image"));
  VaultContext* context = nullptr;
  // A null image path starts an empty vault; with a path the image must exist, as the ENOENT case
  // at the end shows.
  ASSERT_EQ(VaultApiOpenMemory(&context, nullptr, 4096, 64, u"memory", u'/', 0, 0, 1, 0, 0),
            kVaultOk);
  ASSERT_EQ(VaultApiCreateDirectory(context, u"/saved", 0, 0755, 0, 0), kVaultOk);
  ASSERT_EQ(VaultApiSaveMemory(context, image.c_str(), 0), kVaultOk);
  // Still open after a save without close.
  ASSERT_EQ(VaultApiCreateDirectory(context, u"/unsaved", 0, 0755, 0, 0), kVaultOk);
  // Closing does not write the memory vault back, so /unsaved exists nowhere after this.
  EXPECT_EQ(VaultApiClose(context), kVaultOk);
  // A memory vault has no boot record: the header is at byte 0.
  EXPECT_TRUE(HasMagicAt(ReadHostFile(scratch.File("image")), 0));

  ASSERT_EQ(VaultApiOpenMemory(&context, image.c_str(), 4096, 64, u"", u'/', 0, 0, 1, 0, 0),
            kVaultOk);
  EXPECT_TRUE(Exists(context, u"/saved"));
  EXPECT_FALSE(Exists(context, u"/unsaved"));
  ASSERT_EQ(VaultApiSaveMemory(context, image.c_str(), 1), kVaultOk);
  // Saved with close: the context stays, its vault is gone.
  EXPECT_EQ(VaultApiCreateDirectory(context, u"/late", 0, 0755, 0, 0), kVaultNotOpen);
  // The save closed the vault but did not free the context, so this call is still needed.
  EXPECT_EQ(VaultApiClose(context), kVaultOk);

  std::u16string missing = Utf16(scratch.File("missing"));
  context = reinterpret_cast<VaultContext*>(&scratch);
  EXPECT_EQ(VaultApiOpenMemory(&context, missing.c_str(), 4096, 64, u"", u'/', 0, 0, 1, 0, 0),
            ENOENT);
  EXPECT_EQ(context, nullptr);
}

TEST(MemoryVaultTest, SaveOfAVaultOnAHostFileIsRefused) {
  ScratchDir scratch;
  VaultContext* context = nullptr;
  ASSERT_EQ(Create(scratch.File("v"), VaultOptions{}, &context), kVaultOk);
  Vault vault(context);
  std::u16string image = Utf16(scratch.File("image"));
  // Saving works for memory vaults alone; the refusal writes no image and leaves the vault usable.
  EXPECT_EQ(VaultApiSaveMemory(context, image.c_str(), 0), kVaultInvalidParameter);
  EXPECT_FALSE(std::filesystem::exists(scratch.File("image")));
  EXPECT_TRUE(Exists(context, u"/"));
}

TEST(ContextCheckTest, NullOrClosedContextsGiveMinusFifteen) {
  EXPECT_EQ(VaultApiSetCreator(nullptr, u"x"), kVaultNotOpen);
  EXPECT_EQ(VaultApiSetPassword(nullptr, "x", 1), kVaultNotOpen);
  EXPECT_EQ(VaultApiSetThreadHooks(nullptr, nullptr, nullptr, nullptr), kVaultNotOpen);
  EXPECT_EQ(VaultApiCreateDirectory(nullptr, u"/d", 0, 0755, 0, 0), kVaultNotOpen);
  // Starts at 7 so that the 0 below shows the output is cleared even on refusal.
  uint8_t flag = 7;
  EXPECT_EQ(VaultApiFileExists(nullptr, u"/", 0, &flag), kVaultNotOpen);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(VaultApiClearKeyCache(nullptr), kVaultNotOpen);
}

TEST(PasswordTest, UnencryptedVaultMatchesAnyPassword) {
  ScratchDir scratch;
  VaultContext* context = nullptr;
  ASSERT_EQ(Create(scratch.File("v"), VaultOptions{}, &context), kVaultOk);
  Vault vault(context);
  uint8_t match = 0;
  // Preset to a value other than the expected 0, so an unwritten mode is noticed. A match is
  // reported as 0xFF, not 1.
  uint8_t mode = 0xEE;
  EXPECT_EQ(VaultApiCheckPassword(context, "anything", 8, &match, &mode), kVaultOk);
  EXPECT_EQ(match, 0xFF);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(VaultApiSetPassword(context, "anything", 8), kVaultOk);
  EXPECT_EQ(VaultApiClearKeyCache(context), kVaultOk);
}

}  // namespace
}  // namespace c_interface_test
}  // namespace corvenna
