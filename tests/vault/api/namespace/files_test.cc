// Creating and opening files and streams through handles: the codes of
// the refused calls (which change nothing), replacing, the vault's defaults
// for new files, links followed on open, sharing, and the reference an open
// stream holds on its file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/vault/api/namespace/full_listing.h"

namespace corvenna {
namespace namespace_test {
namespace {

// A password block as the context keeps it (its close frees it).
uint8_t* Copy(const std::string& password, uint32_t* length) {
  auto* block = static_cast<uint8_t*>(malloc(password.size()));
  // The bytes are copied without a terminator and the length is handed out separately: "open"
  // becomes a block of 4 bytes with *length set to 4.
  std::memcpy(block, password.data(), password.size());
  *length = static_cast<uint32_t>(password.size());
  return block;
}

// Each test starts from the same small tree, in which one file can be reached as /d/f, through
// /link, or as /dirlink/f. That lets a test tell a link at the end of a path from one in the
// middle.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(CreateDirectory(vault_, u"/d"), kVaultOk);
    ASSERT_EQ(WriteFile(vault_, u"/d/f", "contents of f"), kVaultOk);
    ASSERT_EQ(CreateLink(vault_, u"/link", u"/d/f"), kVaultOk);
    ASSERT_EQ(CreateLink(vault_, u"/dirlink", u"/d"), kVaultOk);
  }

  // The result of the call goes into *handle whatever the code was, so a refused create shows as a
  // null handle as long as the call left its output alone. A handle that *handle held before is
  // closed after the create has returned, not before it.
  int Create(const std::u16string& path, FileCreateRequest request, Handle* handle) {
    FileHandle* made = nullptr;
    int result = VaultCreateFile(vault_.context(), path.c_str(), request, &made);
    handle->reset(made);
    return result;
  }

  ObjectVault vault_{512, 1};
};

TEST_F(FilesTest, RefusedCreatesAndOpensGiveTheirCodeAndChangeNothing) {
  // One refused create: the middle fields are copied into the request, and result is the code
  // VaultCreateFile has to give.
  struct Case {
    const char* path;
    uint32_t attributes;
    uint8_t overwrite;
    uint8_t encryption;
    uint8_t compression;
    int result;
  };
  // Overwrite does not help against a directory or a link, hence kVaultNameExists for both even
  // with 1. The kind of a file cannot be chosen through attributes: each of the five flags is
  // refused although the encryption and compression columns are 0. A missing directory on the way
  // (/x/g) gives kVaultPathNotFound, while a missing file that should carry a stream (/x:s) gives
  // kVaultFileNotFound.
  const Case creates[] = {
      {"/d/f", 0, 0, 0, 0, kVaultNameExists},
      {"/d", 0, 1, 0, 0, kVaultNameExists},
      {"/link", 0, 1, 0, 0, kVaultNameExists},
      {"/d/g", kAttrDirectory, 0, 0, 0, kVaultInvalidParameter},
      {"/d/g", kAttrLink, 0, 0, 0, kVaultInvalidParameter},
      {"/d/g", kAttrEncrypted, 0, 0, 0, kVaultInvalidParameter},
      {"/d/g", kAttrCompressed, 0, 0, 0, kVaultInvalidParameter},
      {"/d/g", kAttrStream, 0, 0, 0, kVaultInvalidParameter},
      {"/x/g", 0, 0, 0, 0, kVaultPathNotFound},
      {"/x:s", 0, 0, 0, 0, kVaultFileNotFound},
      {"/d:s", 0, 0, 0, 0, kVaultInvalidFileName},
  };
  // Taken before the first refused call. The digests hold times and sizes as well as names, so a
  // call that fails late and leaves a touched record behind shows up too.
  const Listing before = FullListing(vault_);
  for (const Case& test : creates) {
    SCOPED_TRACE(test.path);
    FileCreateRequest request;
    request.access = kReadWrite;
    request.attributes = test.attributes;
    request.overwrite = test.overwrite;
    request.encryption = test.encryption;
    request.compression = test.compression;
    Handle handle;
    EXPECT_EQ(Create(U16(test.path), request, &handle), test.result);
    EXPECT_EQ(handle, nullptr);
  }
  // A directory does not open as a file, neither by name nor through a link to it. /link:s is
  // looked up on the target, /d/f, which has no stream s.
  const std::pair<const char*, int> opens[] = {
      {"/d", kVaultFileNotFound},         {"/dirlink", kVaultFileNotFound},
      {"/d/missing", kVaultFileNotFound}, {"/x/missing", kVaultPathNotFound},
      {"/d/f:none", kVaultFileNotFound},  {"/link:s", kVaultFileNotFound},
  };
  for (const auto& [path, result] : opens) {
    SCOPED_TRACE(path);
    Handle handle;
    EXPECT_EQ(OpenFile(vault_, U16(path), &handle), result);
  }
  EXPECT_EQ(Differences(before, FullListing(vault_)), "");
  // The codes of the refused deletes depend on what is in the way: /d/f is held by this handle,
  // and /d still has an entry.
  Handle open;
  ASSERT_EQ(OpenFile(vault_, u"/d/f", &open), kVaultOk);
  VaultContext* context = vault_.context();
  EXPECT_EQ(VaultDeleteFile(context, u"/d/f"), kVaultSharingViolation);
  EXPECT_EQ(VaultDeleteFile(context, u"/d/missing"), kVaultFileNotFound);
  EXPECT_EQ(VaultDeleteDirectory(context, u"/d"), kVaultDirectoryNotEmpty);
  EXPECT_EQ(VaultDeleteDirectory(context, u"/link"), kVaultNotADirectory);
  // Closed before the last comparison, so that it also covers what the close does: a refused
  // delete must not take effect at the last close.
  open.reset();
  EXPECT_EQ(Differences(before, FullListing(vault_)), "");
}

TEST_F(FilesTest, OverwriteReplacesAClosedFileAndRefusesAnOpenOne) {
  FileCreateRequest request;
  request.access = kReadWrite;
  request.overwrite = 1;
  // The id tells a replaced file from a truncated one: after the overwrite the same path must lead
  // to another object.
  const uint32_t old_id = IdOf(vault_, u"/d/f");
  {
    // The block ends this handle before the second create, which would otherwise meet the same
    // kVaultSharingViolation.
    Handle open;
    ASSERT_EQ(OpenFile(vault_, u"/d/f", &open), kVaultOk);
    Handle refused;
    EXPECT_EQ(Create(u"/d/f", request, &refused), kVaultSharingViolation);
  }
  Handle replaced;
  ASSERT_EQ(Create(u"/d/f", request, &replaced), kVaultOk);
  EXPECT_NE(IdOf(vault_, u"/d/f"), old_id);
  // Starts at 1 so that the 0 expected below has to come from the call.
  uint64_t size = 1;
  EXPECT_EQ(StreamGetSize(replaced.get(), &size), kVaultOk);
  EXPECT_EQ(size, 0u);
  replaced.reset();
  EXPECT_TRUE(vault_.Walk().empty());
}

TEST_F(FilesTest, OpenFollowsLinksAndSharingIsChecked) {
  Handle through_link;
  // This handle reads and has its fourth flag set. The two opens further down show the effect: one
  // that asks to write is refused, one that just reads gets in.
  ASSERT_EQ(OpenFile(vault_, u"/link", &through_link, HandleAccess{1, 0, 0, 1}), kVaultOk);
  // "contents of f" is 13 bytes long, so the read covers the whole file.
  std::string data(13, '\0');
  uint32_t done = 0;
  ASSERT_EQ(StreamReadAt(through_link.get(), 0, data.data(), 13, &done), kVaultOk);
  EXPECT_EQ(data, "contents of f");
  Handle writer;
  EXPECT_EQ(OpenFile(vault_, u"/d/f", &writer, HandleAccess{1, 1, 0, 0}), kVaultSharingViolation);
  Handle reader;
  // Here the link is in the middle of the path, and the open still succeeds beside the first
  // handle because it does not ask for writing.
  EXPECT_EQ(OpenFile(vault_, u"/dirlink/f", &reader, HandleAccess{1, 0, 0, 0}), kVaultOk);
}

// A stream open on its own keeps its file from going; a refused open of a
// stream holds nothing, so the file then deletes.
TEST_F(FilesTest, AnOpenStreamHoldsItsFileAndARefusedOneDoesNot) {
  ASSERT_EQ(WriteFile(vault_, u"/d/f:s", "stream"), kVaultOk);
  {
    Handle stream;
    // With all four flags set, this handle keeps out the read and write opens tried in the loop
    // below.
    ASSERT_EQ(OpenFile(vault_, u"/d/f:s", &stream, HandleAccess{1, 1, 1, 1}), kVaultOk);
    // Repeated so that a reference leaked by a refused open would add up and keep the file from
    // going at the last close.
    for (int i = 0; i < 3; ++i) {
      Handle refused;
      EXPECT_EQ(OpenFile(vault_, u"/d/f:s", &refused), kVaultSharingViolation);
    }
    EXPECT_EQ(VaultDeleteFile(vault_.context(), u"/d/f"), kVaultSharingViolation);
    // The deferred delete takes the name away at once, but the data stays readable through the
    // open stream. The loop after this block then checks that nothing is left below ":unlink/";
    // that directory itself is listed and therefore excepted.
    ASSERT_EQ(VaultDeleteFileDeferred(vault_.context(), u"/d/f"), kVaultOk);
    EXPECT_FALSE(Exists(vault_, u"/d/f"));
    uint32_t done = 0;
    std::string data(6, '\0');
    ASSERT_EQ(StreamReadAt(stream.get(), 0, data.data(), 6, &done), kVaultOk);
    EXPECT_EQ(data, "stream");
  }
  // The last close took the file and its stream.
  for (const auto& [path, digest] : FullListing(vault_))
    EXPECT_FALSE(path.rfind(":unlink/", 0) == 0 && path != ":unlink/") << path;
  FileCreateRequest encrypted;
  encrypted.encryption = 2;
  encrypted.password = reinterpret_cast<const uint8_t*>("pw");
  encrypted.password_length = 2;
  // The plain file has to exist first, since a stream cannot be created on a missing one. Just the
  // stream gets the password.
  ASSERT_EQ(WriteFile(vault_, u"/d/g", "g"), kVaultOk);
  Handle made;
  ASSERT_EQ(Create(u"/d/g:s", encrypted, &made), kVaultOk);
  // Closed here so that a failing delete at the end can be blamed on the refused opens alone.
  made.reset();
  // By the time the password is found wrong, the file and its stream have been looked up. Whatever
  // the open took on them must be given back, or the delete below gives kVaultSharingViolation.
  for (int i = 0; i < 3; ++i) {
    FileHandle* refused = nullptr;
    EXPECT_EQ(VaultOpenFile(vault_.context(), u"/d/g:s", HandleAccess{1, 0, 0, 0},
                            reinterpret_cast<const uint8_t*>("bad"), 3, 0, &refused),
              kVaultInvalidPassword);
    EXPECT_EQ(refused, nullptr);
  }
  // A plain delete takes a file together with its closed streams; /d/g still has s here.
  EXPECT_EQ(VaultDeleteFile(vault_.context(), u"/d/g"), kVaultOk);
  EXPECT_TRUE(vault_.Walk().empty());
}

TEST_F(FilesTest, NewFilesTakeTheVaultsDefaultsAndCompressionAsked) {
  VaultContext* context = vault_.context();
  context->default_file_mode = 2;
  // The two defaults differ on purpose, so that the opens below can tell which of them the new
  // file was given.
  context->file_open_password = Copy("open", &context->file_open_password_length);
  context->file_new_password = Copy("new", &context->file_new_password_length);
  // Encryption and password are left as the request initializes them, which makes the create fall
  // back on the vault's defaults.
  FileCreateRequest request;
  request.access = kReadWrite;
  Handle handle;
  ASSERT_EQ(Create(u"/d/secret", request, &handle), kVaultOk);
  ASSERT_EQ(WriteAt(handle.get(), 0, "hidden"), kVaultOk);
  handle.reset();
  uint8_t lacks = 0;
  uint8_t exists = 0;
  // The answer comes in two flags, with 0xFF for yes: exists when the entry has the asked
  // attribute, lacks when the entry is there without it.
  ASSERT_EQ(VaultFileExists(vault_.context(), u"/d/secret", 0, kAttrEncrypted, &lacks, &exists),
            kVaultOk);
  EXPECT_EQ(exists, 0xFF);
  // New files got "new"; the default for opening, "open", does not open it.
  FileHandle* opened = nullptr;
  EXPECT_EQ(VaultOpenFile(vault_.context(), u"/d/secret", HandleAccess{1, 0, 0, 0}, nullptr, 0, 0,
                          &opened),
            kVaultInvalidPassword);
  std::string data(6, '\0');
  uint32_t done = 0;
  ASSERT_EQ(VaultOpenFile(vault_.context(), u"/d/secret", HandleAccess{1, 0, 0, 0},
                          reinterpret_cast<const uint8_t*>("new"), 3, 0, &opened),
            kVaultOk);
  EXPECT_EQ(StreamReadAt(opened, 0, data.data(), 6, &done), kVaultOk);
  EXPECT_EQ(data, "hidden");
  // Closed by hand because opened is a raw pointer, and so that the code of the close is checked.
  EXPECT_EQ(FileHandleCloseAndFree(opened), kVaultOk);
  // Explicit values now replace the defaults: the context still holds its encrypting mode, yet
  // /d/packed must come out compressed and not encrypted.
  request.encryption = 0;
  request.password = reinterpret_cast<const uint8_t*>("");
  request.compression = 3;
  request.level = 6;
  request.blocks_per_cluster = 4;
  ASSERT_EQ(Create(u"/d/packed", request, &handle), kVaultOk);
  handle.reset();
  ASSERT_EQ(VaultFileExists(vault_.context(), u"/d/packed", 0, kAttrEncrypted, &lacks, &exists),
            kVaultOk);
  EXPECT_EQ(lacks, 0xFF);
  ASSERT_EQ(VaultFileExists(vault_.context(), u"/d/packed", 0, kAttrCompressed, &lacks, &exists),
            kVaultOk);
  EXPECT_EQ(exists, 0xFF);
}

TEST_F(FilesTest, TheRootStreamReadsBackWhatWasWritten) {
  FileHandle* root = nullptr;
  ASSERT_EQ(VaultOpenRootStream(vault_.context(), &root), kVaultOk);
  ASSERT_EQ(WriteAt(root, 0, "root data"), kVaultOk);
  // The root stream is closed before the reopen, and its code checked, so that the data read below
  // comes from the reopened vault and not from this handle.
  ASSERT_EQ(FileHandleCloseAndFree(root), kVaultOk);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  ASSERT_EQ(VaultOpenRootStream(vault_.context(), &root), kVaultOk);
  std::string data(9, '\0');
  uint32_t done = 0;
  EXPECT_EQ(StreamReadAt(root, 0, data.data(), 9, &done), kVaultOk);
  EXPECT_EQ(data, "root data");
  EXPECT_EQ(FileHandleCloseAndFree(root), kVaultOk);
}

}  // namespace
}  // namespace namespace_test
}  // namespace corvenna
