// Information and settings through the C functions: every flag of a
// create or an open seen alone in the state word, information read from a
// closed vault, encryption changes, cache sizes and space figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/vault/api/c_interface/c_interface_fixture.h"

namespace corvenna {
namespace c_interface_test {
namespace {

// Drives the C functions for information, encryption, cache size and space against vaults made in
// a scratch directory, and for flags and closed-vault information also through a TestHookStore.
// The flag test takes its rows from FlagCases, applies each setter to AllOff options and compares
// StateOf with the row's bit. The other tests change or format a vault, read the reported values
// back and compare them with the inputs or with an earlier reading. Contexts are closed before the
// same path is created, opened or read by path again, so each reading comes from what was stored.
constexpr uint32_t kReadOnlyBit = 0x10000;
constexpr uint32_t kCaseSensitiveBit = 0x20000;
constexpr uint32_t kFullJournalingBit = 0x40000;
constexpr uint32_t kRegistryOptionBit = 0x80000;
constexpr uint32_t kBufferedBit = 0x100000;
constexpr uint32_t kExactCaseFirstBit = 0x800000;
constexpr uint32_t kJournalingBit = 0x2000000;
// StateOf keeps just these bits, which lets the flag test compare with equality. A new argument
// bit has to be added here too, or its case would read as 0.
constexpr uint32_t kArgumentBits = kReadOnlyBit | kCaseSensitiveBit | kFullJournalingBit |
                                   kRegistryOptionBit | kBufferedBit | kExactCaseFirstBit |
                                   kJournalingBit;

// Passes null for the outputs it does not want, so it relies on VaultApiGetInfo accepting that. If
// the call fails, the failure is recorded and the result is 0, because state starts at 0.
uint32_t StateOf(VaultContext* context) {
  uint32_t state = 0;
  EXPECT_EQ(VaultApiGetInfo(context, nullptr, nullptr, nullptr, &state, nullptr, nullptr, nullptr,
                            nullptr, nullptr, 0),
            kVaultOk);
  return state & kArgumentBits;
}

// Clears the two fields named here and leaves the rest at their defaults. The "none" case expects
// a masked state of 0, so no other default may raise an argument bit.
VaultOptions AllOff() {
  VaultOptions options;
  options.journaling = 0;
  options.buffered = 0;
  return options;
}

struct FlagCase {
  const char* name;
  std::function<void(VaultOptions*)> set;
  // The bit expected alone when the vault is a host file; HooksBit adapts it for vaults reached
  // through hooks.
  uint32_t bit;
  // True skips the create half of the test, so the flag is tried on an open of a vault made
  // without it.
  bool open_only;
};

// The list is built on the first call and shared afterwards, so the returned reference stays
// valid. The two case modes are values of one field with a bit each: 1 gives 0x20000 and 2 gives
// 0x800000.
const std::vector<FlagCase>& FlagCases() {
  static const std::vector<FlagCase> cases = {
      {"none", [](VaultOptions*) {}, 0, false},
      {"case mode 1", [](VaultOptions* o) { o->name_case_mode = 1; }, kCaseSensitiveBit, false},
      {"case mode 2", [](VaultOptions* o) { o->name_case_mode = 2; }, kExactCaseFirstBit, false},
      {"full journaling", [](VaultOptions* o) { o->full_journaling = 1; }, kFullJournalingBit,
       false},
      {"registry option", [](VaultOptions* o) { o->registry_option = 1; }, kRegistryOptionBit,
       false},
      {"buffered", [](VaultOptions* o) { o->buffered = 1; }, kBufferedBit, false},
      {"journaling", [](VaultOptions* o) { o->journaling = 1; }, kJournalingBit, false},
      {"read only", [](VaultOptions* o) { o->read_only = 1; }, kReadOnlyBit, true},
  };
  return cases;
}

// The application's storage has no use for buffered host I/O.
uint32_t HooksBit(const FlagCase& c) {
  // The buffered case becomes 0 and other bits pass unchanged: 0x100000 gives 0, while 0x2000000
  // stays 0x2000000.
  return c.bit == kBufferedBit ? 0 : c.bit;
}

TEST(ArgumentOrderTest, EachFlagOfCreateAndOpenAloneShowsInTheStateWord) {
  ScratchDir scratch;
  // The reason is printed with the skip, and GTEST_SKIP leaves the test before any vault is made.
  if (std::string refusal = scratch.DirectIoRefusal(); !refusal.empty()) GTEST_SKIP() << refusal;
  std::string path = scratch.File("v");
  TestHookStore store;
  for (const FlagCase& c : FlagCases()) {
    SCOPED_TRACE(c.name);
    VaultOptions options = AllOff();
    c.set(&options);
    VaultContext* context = nullptr;
    if (!c.open_only) {
      ASSERT_EQ(Create(path, options, &context), kVaultOk);
      // Equality on the masked word catches a stray extra bit as well as a missing one.
      EXPECT_EQ(StateOf(context), c.bit) << "create";
      EXPECT_EQ(VaultApiClose(context), kVaultOk);
      ASSERT_EQ(CreateHooks(&store, u"hooked", options, &context), kVaultOk);
      EXPECT_EQ(StateOf(context), HooksBit(c)) << "create through hooks";
      EXPECT_EQ(VaultApiClose(context), kVaultOk);
    }
    // The vault is made again with everything off, so a bit seen after the open comes from the
    // open's own options and not from the create above.
    ASSERT_EQ(Create(path, AllOff(), &context), kVaultOk);
    EXPECT_EQ(VaultApiClose(context), kVaultOk);
    ASSERT_EQ(Open(path, options, &context), kVaultOk);
    EXPECT_EQ(StateOf(context), c.bit) << "open";
    EXPECT_EQ(VaultApiClose(context), kVaultOk);
    // Same reset for the hooked vault, which reuses one name in the store for all cases.
    ASSERT_EQ(CreateHooks(&store, u"hooked", AllOff(), &context), kVaultOk);
    EXPECT_EQ(VaultApiClose(context), kVaultOk);
    ASSERT_EQ(OpenHooks(&store, u"hooked", options, &context), kVaultOk);
    EXPECT_EQ(StateOf(context), HooksBit(c)) << "open through hooks";
    EXPECT_EQ(VaultApiClose(context), kVaultOk);
  }
}

TEST(InfoTest, ClosedVaultReportsWhatTheOpenOneDid) {
  ScratchDir scratch;
  // Runs once without parts and once with a part size of 1048576 bytes; the size is part of the
  // file name, so the two vaults do not meet.
  for (uint32_t part_size : {0u, 1u << 20}) {
    SCOPED_TRACE(part_size);
    std::string path = scratch.File("v" + std::to_string(part_size));
    VaultOptions options;
    options.page_size = 65536;
    options.part_size = part_size;
    options.inline_name_length = 100;
    options.separator = u'|';
    VaultContext* context = nullptr;
    ASSERT_EQ(Create(path, options, &context), kVaultOk);
    uint32_t open_info[5] = {};
    // Starts at a value that is not expected back, so the check for 0 shows the call wrote it.
    uint8_t encryption = 0xEE;
    char16_t separator = 0;
    uint64_t created = 0;
    char16_t creator[64] = {};
    // The last argument is sizeof creator, 128 for 64 units, whereas the by-path call below is
    // given 64 for an array of the same length.
    ASSERT_EQ(
        VaultApiGetInfo(context, &open_info[0], &open_info[1], &open_info[2], &open_info[3],
                        &open_info[4], &encryption, &separator, &created, creator, sizeof creator),
        kVaultOk);
    EXPECT_EQ(open_info[0], 65536u);
    EXPECT_EQ(open_info[1], part_size);
    EXPECT_EQ(open_info[4], 100u);
    EXPECT_EQ(encryption, 0);
    EXPECT_EQ(separator, u'|');
    EXPECT_NE(created, 0u);
    EXPECT_EQ(std::u16string(creator), options.creator);
    EXPECT_EQ(VaultApiClose(context), kVaultOk);

    uint32_t closed_info[5] = {};
    char16_t closed_creator[64] = {};
    std::u16string wide = Utf16(path);
    ASSERT_EQ(
        VaultApiGetInfoByPath(wide.c_str(), &closed_info[0], &closed_info[1], &closed_info[2],
                              &closed_info[3], &closed_info[4], &encryption, closed_creator, 64),
        kVaultOk);
    // Field 3, the state word, is left out: the closed vault is reported with the read-only bit,
    // which this open did not ask for. Field 2 has no fixed expectation above and is checked only
    // by this comparison.
    for (int i : {0, 1, 2, 4}) EXPECT_EQ(closed_info[i], open_info[i]) << "field " << i;
    EXPECT_NE(closed_info[3] & kReadOnlyBit, 0u);
    EXPECT_EQ(std::u16string(closed_creator), options.creator);

    // A creator buffer of n units gets n units and no terminator.
    char16_t cut[5] = {u'#', u'#', u'#', u'#', u'#'};
    ASSERT_EQ(VaultApiGetInfoByPath(wide.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, cut, 4),
              kVaultOk);
    // The explicit length of 5 is needed because the call leaves no terminator. Four units come
    // from the creator, and the fifth must still be the filler.
    EXPECT_EQ(std::u16string(cut, 5), options.creator.substr(0, 4) + u"#");
  }
}

TEST(InfoTest, FileThatIsNoVaultGivesMinusOneAndKeepsNothingOpen) {
  ScratchDir scratch;
  std::string path = scratch.File("garbage");
  WriteHostFile(path, std::vector<uint8_t>(4096, 0x33));
  std::u16string wide = Utf16(path);
  // Counted after the garbage file is written and closed, so any difference afterwards belongs to
  // the information call.
  size_t descriptors = OpenDescriptors();
  uint32_t page_size = 7;
  EXPECT_EQ(VaultApiGetInfoByPath(wide.c_str(), &page_size, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, 0),
            kVaultInvalidFile);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  TestHookStore store;
  // The same 4096 bytes are offered through the hooks, so both ways in must reject identical
  // content.
  store.files[u"garbage"] = std::vector<uint8_t>(4096, 0x33);
  VaultApiStorageHooks hooks = CHooks(store);
  EXPECT_EQ(VaultApiGetInfoByHooks(u"garbage", &page_size, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, 0, &store, &hooks),
            kVaultInvalidFile);
}

// Compares bytes, not units, so a match may start at an odd offset. Two bytes per unit are
// searched and the terminator is left out.
bool Contains(const std::vector<uint8_t>& haystack, const std::u16string& needle) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(needle.data());
  return std::search(haystack.begin(), haystack.end(), bytes, bytes + needle.size() * 2) !=
         haystack.end();
}

TEST(EncryptionTest, ChangedVaultHidesItsNamesAndNeedsThePassword) {
  ScratchDir scratch;
  std::string path = scratch.File("v");
  const std::u16string marker = u"/marker_d1e5f0a9c7_directory_name";
  VaultContext* context = nullptr;
  ASSERT_EQ(Create(path, VaultOptions{}, &context), kVaultOk);
  ASSERT_EQ(VaultApiCreateDirectory(context, marker.c_str(), 0, 0755, 0, 0), kVaultOk);
  // Without the flush the name might not be in the host file yet when it is read on the next line.
  ASSERT_EQ(VaultApiFlush(context), kVaultOk);
  // The name must be found while the vault is unencrypted; otherwise its absence after the change
  // would prove nothing. The leading slash is dropped to search for the bare name.
  ASSERT_TRUE(Contains(ReadHostFile(path), marker.substr(1)));
  // The null password with length 0 is the current one and "secret" with mode 2 is the new one.
  // Lengths exclude the terminator, hence 6.
  ASSERT_EQ(VaultApiChangeEncryption(context, nullptr, 0, 2, "secret", 6, nullptr, nullptr),
            kVaultOk);
  uint8_t mode = 0;
  ASSERT_EQ(VaultApiGetInfo(context, nullptr, nullptr, nullptr, nullptr, nullptr, &mode, nullptr,
                            nullptr, nullptr, 0),
            kVaultOk);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(VaultApiClose(context), kVaultOk);
  EXPECT_FALSE(Contains(ReadHostFile(path), marker.substr(1)));

  // Opening succeeds without a password; the refusal comes with the first call that needs to read
  // names.
  ASSERT_EQ(Open(path, VaultOptions{}, &context), kVaultOk);
  {
    Vault vault(context);
    uint8_t exists = 0;
    EXPECT_EQ(VaultApiFileExists(context, marker.c_str(), 0, &exists), kVaultInvalidPassword);
    // This copy shows that a refused encryption change leaves the host file byte for byte as it
    // was.
    std::vector<uint8_t> before = ReadHostFile(path);
    EXPECT_EQ(VaultApiChangeEncryption(context, "wrong", 5, 0, nullptr, 0, nullptr, nullptr),
              kVaultInvalidPassword);
    EXPECT_TRUE(ReadHostFile(path) == before);
    uint8_t match = 0;
    // A wrong password is not an error here: the call returns kVaultOk and puts the answer in
    // match. Contrast VaultApiSetPassword, which fails with a code.
    EXPECT_EQ(VaultApiCheckPassword(context, "wrong", 5, &match, &mode), kVaultOk);
    EXPECT_EQ(match, 0);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(VaultApiSetPassword(context, "wrong", 5), kVaultInvalidPassword);
    // Refused attempts do not spoil the context, which accepts the right password and then finds
    // the directory.
    ASSERT_EQ(VaultApiSetPassword(context, "secret", 6), kVaultOk);
    EXPECT_TRUE(Exists(context, marker));
  }

  // The repair honours the password it is given.
  std::u16string wide = Utf16(path);
  EXPECT_EQ(
      VaultApiCheckAndRepair(wide.c_str(), 0, 0, "wrong", 5, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      kVaultInvalidPassword);
  EXPECT_EQ(
      VaultApiCheckAndRepair(wide.c_str(), 0, 0, "secret", 6, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      kVaultOk);
}

TEST(CacheSizeTest, SevenPagesAreRefusedAndEightReportedBack) {
  ScratchDir scratch;
  VaultContext* context = nullptr;
  ASSERT_EQ(Create(scratch.File("v"), VaultOptions{}, &context), kVaultOk);
  Vault vault(context);
  // With 4096-byte pages the limit lies between 28672 bytes, refused, and 32768 bytes, accepted.
  EXPECT_EQ(VaultApiSetCacheSize(context, 7 * 4096), kVaultInvalidParameter);
  EXPECT_EQ(VaultApiSetCacheSize(context, 8 * 4096), kVaultOk);
  uint32_t bytes = 0;
  EXPECT_EQ(VaultApiGetCacheSize(context, &bytes), kVaultOk);
  EXPECT_EQ(bytes, 8u * 4096);
  EXPECT_EQ(VaultApiSetCacheSize(context, 0), kVaultOk);
}

TEST(SpaceTest, FixedVaultReportsItsSizeAndGrowsByNoRoom) {
  ScratchDir scratch;
  std::u16string path = Utf16(scratch.File("fixed"));
  // Formats a vault of 64 pages of 4096 bytes, 262144 bytes in all, which is the figure expected
  // below as total, minimum and maximum.
  ASSERT_EQ(VaultApiFormat(path.c_str(), 0, 64 * 4096, 4096, 0, 32, u"", nullptr, nullptr),
            kVaultOk);
  VaultContext* context = nullptr;
  ASSERT_EQ(Open(scratch.File("fixed"), VaultOptions{}, &context), kVaultOk);
  Vault vault(context);
  // The three queries share one signature, which lets one loop call them by pointer and hold them
  // to the same figures.
  for (auto* get : {VaultApiGetSpace, VaultApiGetSpaceForced, VaultApiGetSpaceAllocated}) {
    uint64_t total = 0;
    uint64_t free = 0;
    uint64_t minimum = 0;
    uint64_t maximum = 0;
    ASSERT_EQ(get(context, &total, &free, &minimum, &maximum), kVaultOk);
    EXPECT_EQ(total, 64u * 4096);
    EXPECT_EQ(minimum, 64u * 4096);
    EXPECT_EQ(maximum, 64u * 4096);
    // Strictly less: even a newly formatted vault has some of its space in use.
    EXPECT_LT(free, total);
  }
}

}  // namespace
}  // namespace c_interface_test
}  // namespace corvenna
