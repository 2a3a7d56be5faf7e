// VaultObject's file and directory methods: the open modes of OpenFile,
// deletes of files and directories, attributes and sizes, the mask test,
// and what every method answers on a closed vault.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/vault/api/component/methods/methods_fixture.h"

namespace corvenna {
namespace methods_test {
namespace {

using FilesTest = OpenVaultTest;

// Runs the four modes against a missing and an existing file. Mode 0 creates and refuses an
// existing name, 1 creates or empties, 2 opens only what exists, and 3 opens or creates. An
// existing file starts with 5 bytes, so mode 1 leaves 0 of them and modes 2 and 3 find all 5.
TEST_F(FilesTest, OpenModesCreateReplaceOrOpen) {
  struct Case {
    int mode;
    bool exists;
    int result;
    // Not looked at in rows that expect an error.
    size_t size_after;  // bytes the stream finds
  };
  const Case cases[] = {
      {0, false, 0, 0},
      {0, true, kVaultNameExists, 0},
      {1, false, 0, 0},
      {1, true, 0, 0},
      {2, false, kVaultFileNotFound, 0},
      {2, true, 0, 5},
      {3, false, 0, 0},
      {3, true, 0, 5},
  };
  // Gives each row its own path, /f0 to /f7, so no row meets a file left by an earlier one.
  int file = 0;
  for (const Case& c : cases) {
    std::string path = "/f" + std::to_string(file++);
    SCOPED_TRACE(path + " mode " + std::to_string(c.mode) + (c.exists ? " existing" : " missing"));
    // The stream from Create is a temporary that ends with this statement. Were it still open, the
    // OpenFile below would meet a sharing violation.
    if (c.exists) WriteAll(Create(path.c_str()).get(), Bytes(5, 7));
    // Starts as a non-null marker, never followed, so the null expected after a failure must have
    // been written by OpenFile.
    Stream* stream = reinterpret_cast<Stream*>(1);
    int result = vault_.OpenFile(path.c_str(), c.mode, 1, 1, nullptr, stream);
    ASSERT_EQ(result, c.result);
    if (result != 0) {
      EXPECT_EQ(stream, nullptr);
      EXPECT_EQ(vault_.GetLastErrorCode(), result);
      OwnedText text = VaultErrorText(result);
      EXPECT_STREQ(vault_.GetLastError(), text.get());
      continue;
    }
    StreamPtr owned(stream);
    EXPECT_EQ(ReadAll(stream).size(), c.size_after);
  }
}

// While the creating stream lives, even an open for reading alone is refused. Once it is gone, two
// identical OpenFileEx calls both succeed. The first stream is still held when the second is
// opened, which is what shows the sharing.
TEST_F(FilesTest, AnOpenFileDeniesOthersAndAReaderOpenedExShares) {
  StreamPtr writer = Create("/shared");
  Stream* stream = nullptr;
  EXPECT_EQ(vault_.OpenFile("/shared", 2, 1, 0, nullptr, stream), kVaultSharingViolation);
  EXPECT_EQ(stream, nullptr);
  writer.reset();
  ASSERT_EQ(vault_.OpenFileEx("/shared", 2, 1, 0, 0, 0, 0, nullptr, 0, 0, 16, stream), 0);
  StreamPtr first(stream);
  ASSERT_EQ(vault_.OpenFileEx("/shared", 2, 1, 0, 0, 0, 0, nullptr, 0, 0, 16, stream), 0);
  StreamPtr second(stream);
}

TEST_F(FilesTest, DeleteTakesFilesAndEmptyDirectories) {
  Create("/file");
  // The 1 creates missing parents, so /d comes into being along with /d/e. With 0, as in the last
  // check of this test, a missing parent is an error.
  ASSERT_EQ(vault_.CreateDirectory("/d/e", 1), 0);
  Create("/d/e/inner");
  int flag = -1;
  ASSERT_EQ(vault_.IsDirectoryEmpty("/d/e", flag), 0);
  EXPECT_EQ(flag, 0);

  // DeleteFile removes directories too, but only empty ones. The same call succeeds below once
  // inner is gone.
  EXPECT_EQ(vault_.DeleteFile("/d/e"), kVaultDirectoryNotEmpty);
  EXPECT_STREQ(vault_.GetLastError(), "Directory not empty");
  EXPECT_EQ(vault_.DeleteFile("/d/e/inner"), 0);
  ASSERT_EQ(vault_.IsDirectoryEmpty("/d/e", flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(vault_.DeleteFile("/d/e"), 0);
  EXPECT_EQ(vault_.DeleteFile("/file"), 0);
  for (const char* path : {"/file", "/d/e"}) {
    ASSERT_EQ(vault_.FileExists(path, flag), 0);
    EXPECT_EQ(flag, 0) << path;
  }
  ASSERT_EQ(vault_.FileExists("/d", flag), 0);
  EXPECT_EQ(flag, 1);
  // A missing last name is an answer, 0 in flag, while a missing directory on the way to it is an
  // error. Callers have to check the result before they read the flag.
  EXPECT_EQ(vault_.FileExists("/d/e/inner", flag), kVaultPathNotFound);
  EXPECT_NE(vault_.DeleteFile("/missing"), 0);
  EXPECT_EQ(vault_.CreateDirectory("/x/y", 0), kVaultPathNotFound);
}

// The last argument decides whether an existing target is replaced. The refused move must leave /a
// in place, because the second move starts from it. /b was created empty, so the 3000 bytes read
// at the end can only have come from /a.
TEST_F(FilesTest, MovedFilesKeepTheirData) {
  std::vector<std::byte> data = Bytes(3000, 8);
  WriteAll(Create("/a").get(), data);
  Create("/b");
  EXPECT_EQ(vault_.MoveFile("/a", "/b", 0), kVaultNameExists);
  ASSERT_EQ(vault_.MoveFile("/a", "/b", 1), 0);
  Stream* stream = nullptr;
  ASSERT_EQ(vault_.OpenFile("/b", 2, 1, 0, nullptr, stream), 0);
  StreamPtr owned(stream);
  EXPECT_TRUE(ReadAll(stream) == data);
}

TEST_F(FilesTest, SizesAttributesAndTimesReadBack) {
  {
    // The inner block ends the stream before the file is asked about by its path.
    StreamPtr stream = Create("/f");
    WriteAll(stream.get(), Bytes(10000, 9));
  }
  int64_t size = 0;
  ASSERT_EQ(vault_.GetFileSize("/f", size), 0);
  EXPECT_EQ(size, 10000);
  int64_t used = 0;
  ASSERT_EQ(vault_.GetStorageUsed("/f", used), 0);
  // Only a lower bound, since the space taken in the vault may exceed the file's length.
  EXPECT_GE(used, 10000);
  int attributes = 0;
  ASSERT_EQ(vault_.GetFileAttributes("/f", attributes), 0);
  EXPECT_EQ(attributes & 3, 1);  // a file, not a directory
  ASSERT_EQ(vault_.GetFileAttributes("/", attributes), 0);
  // The low two bits tell the kinds apart: 1 for a file, 2 for a directory such as the root.
  EXPECT_EQ(attributes & 3, 2);
  int64_t created = 0;
  ASSERT_EQ(vault_.GetCreationTime("/f", created), 0);
  int64_t unix_seconds = 0;
  ASSERT_EQ(VaultObject::TicksToUnix(created, unix_seconds), 0);
  // The file was created moments ago, so its time must lie near the host clock. The 300 seconds
  // allow for a slow run.
  EXPECT_NEAR(static_cast<double>(unix_seconds), static_cast<double>(time(nullptr)), 300.0);
  EXPECT_EQ(vault_.GetFileSize("/missing", size), kVaultFileNotFound);
  EXPECT_EQ(size, 10000);  // untouched on failure
}

TEST(MatchMaskTest, NeedsNoVaultAndRecordsNothing) {
  VaultObject vault;
  // A marker that MatchMask must leave alone, on success as well as on a mask that does not match.
  vault.SetLastErrorCode(77);
  struct Case {
    const char* mask;
    const char* name;
    int case_sensitive;
    int match;
  };
  // A question mark stands for exactly one character, so a?c takes abc but not ac. Case counts
  // only when the third value is 1, and an empty mask does not match x.
  const Case cases[] = {
      {"*", "anything", 1, 1},  {"a?c", "abc", 1, 1},     {"a?c", "ac", 1, 0},
      {"*.TXT", "x.txt", 0, 1}, {"*.TXT", "x.txt", 1, 0}, {"0000*", "00000000000000AB", 1, 1},
      {"", "x", 1, 0},
  };
  for (const Case& c : cases) {
    int match = -1;
    EXPECT_EQ(vault.MatchMask(c.mask, c.name, c.case_sensitive, match), 0);
    EXPECT_EQ(match, c.match) << c.mask << " " << c.name << " " << c.case_sensitive;
  }
  EXPECT_EQ(vault.GetLastErrorCode(), 77);
}

TEST(ClosedVaultTest, MethodsNeedAnOpenVault) {
  VaultObject vault;
  Stream* stream = nullptr;
  int flag = 0;
  int64_t value = 0;
  int64_t handle = 0;
  const char* text = nullptr;
  // The calls share the output variables above by reference, which lets the test check after the
  // loop what they left there.
  const std::function<int()> calls[] = {
      [&] { return vault.OpenFile("/f", 1, 1, 1, nullptr, stream); },
      [&] { return vault.OpenRootStream(stream); },
      [&] { return vault.FileExists("/f", flag); },
      [&] { return vault.DeleteFile("/f"); },
      [&] { return vault.MoveFile("/f", "/g", 1); },
      [&] { return vault.CreateDirectory("/d", 1); },
      [&] { return vault.IsDirectoryEmpty("/", flag); },
      [&] { return vault.GetFileSize("/f", value); },
      [&] { return vault.FindFirst("/*", 0, 0, handle); },
      [&] { return vault.FindNext(1, flag); },
      [&] { return vault.FindClose(1); },
      [&] { return vault.GetFoundName(1, text); },
      [&] { return vault.CheckPassword("p", flag); },
      [&] { return vault.Compact(flag); },
      [&] { return vault.ReservedOpenCall(); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(i);
    // Cleared each time, so that every call has to record the error itself.
    vault.SetLastErrorCode(0);
    EXPECT_EQ(calls[i](), kVaultNotOpen);
    EXPECT_EQ(vault.GetLastErrorCode(), kVaultNotOpen);
    EXPECT_STREQ(vault.GetLastError(),
                 "A vault must be opened before this operation can be performed");
  }
  EXPECT_EQ(stream, nullptr);
  // It started at 0, so the refused FindFirst wrote -1, which marks no search.
  EXPECT_EQ(handle, -1);
}

// The same three calls are made twice: refused while the fixture's vault is open, then accepted
// after Close. For them the rule is the reverse of the one for the methods in the test above.
TEST_F(FilesTest, RepairAndTheVaultFileTestRefuseAnOpenVault) {
  int valid = -1;
  EXPECT_EQ(vault_.CheckAndRepair(0), kVaultIsOpen);
  EXPECT_EQ(vault_.IsVaultFile(valid), kVaultIsOpen);
  EXPECT_EQ(vault_.ReservedTextCall("x"), kVaultIsOpen);
  EXPECT_STREQ(vault_.GetLastError(), "This operation cannot be performed while a vault is open");
  ASSERT_EQ(vault_.Close(0), 0);

  EXPECT_EQ(vault_.IsVaultFile(valid), 0);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(vault_.CheckAndRepair(0), 0);
  EXPECT_EQ(vault_.ReservedTextCall("x"), 0);
}

TEST(VaultFileTest, AFileThatIsNoVaultIsAnAnswerAndAMissingOneAnError) {
  ScratchDir scratch;
  std::string path = scratch.File("plain");
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // Readable content that is no vault, so the answer must come from looking at the file and not
  // from failing to open it.
  std::vector<char> junk(8192, 'x');
  fwrite(junk.data(), 1, junk.size(), file);
  fclose(file);
  VaultObject vault;
  ASSERT_EQ(vault.SetFileName(path.c_str()), 0);
  int valid = -1;
  EXPECT_EQ(vault.IsVaultFile(valid), 0);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(vault.GetLastErrorCode(), 0);

  ASSERT_EQ(vault.SetFileName(scratch.File("missing").c_str()), 0);
  // Both cases leave valid at 0. Only the result separates a file that is no vault from one that
  // could not be examined.
  int result = vault.IsVaultFile(valid);
  EXPECT_NE(result, 0);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(vault.GetLastErrorCode(), result);
}

}  // namespace
}  // namespace methods_test
}  // namespace corvenna
