// VaultObject's links, file settings, file passwords and remembered keys,
// and the setters of attributes and times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vault/api/component/methods/methods_fixture.h"

namespace corvenna {
namespace methods_test {
namespace {

// Each test drives a freshly created vault through its path-based calls and reads the effect back
// through a getter, a new stream or a result code. Because the fixture makes a new vault for each
// test, paths such as /f never clash between them. Content that a password protects is read with
// ReadWith, which leaves the bytes in read_ for the test to compare. The encrypted file test
// depends on its order: a remembered key serves later opens until it is removed, so each open
// without a password shows what the calls before it left behind.
class LinksAndSettingsTest : public OpenVaultTest {
 protected:
  // Opens the file with the password and reads it into read_: the first
  // failure, or 0.
  int ReadWith(const char* path, const char* password) {
    Stream* raw = nullptr;
    if (int result = vault_.OpenFile(path, 2, 1, 0, password, raw)) return result;
    // Owned before the read, so the stream is deleted when Read fails too.
    StreamPtr stream(raw);
    // A failed open returns before this line and leaves read_ as it was, so compare read_ only
    // after a result of 0.
    read_.assign(static_cast<size_t>(stream->GetLength()), std::byte{0});
    int done = 0;
    return stream->Read(read_, &done);
  }

  std::vector<std::byte> read_;
};

TEST_F(LinksAndSettingsTest, LinksReadAsStoredOrResolved) {
  ASSERT_EQ(vault_.CreateDirectory("/d", 0), 0);
  Create("/d/target");
  // The target is relative. It is stored as given and resolved against the link's own directory:
  // "target" in /d becomes /d/target.
  ASSERT_EQ(vault_.CreateLink("/d/link", "target"), 0);
  char* text = nullptr;
  ASSERT_EQ(vault_.ReadLink("/d/link", 0, text), 0);
  EXPECT_STREQ(text, "target");
  ASSERT_EQ(vault_.ReadLink("/d/link", 1, text), 0);
  EXPECT_STREQ(text, "/d/target");
  // A long target grows the buffer.
  std::string longer(700, 'x');
  // No entry has this name: a link may point at something that does not exist.
  ASSERT_EQ(vault_.CreateLink("/d/long", longer.c_str()), 0);
  ASSERT_EQ(vault_.ReadLink("/d/long", 0, text), 0);
  EXPECT_EQ(std::string(text), longer);
  EXPECT_EQ(vault_.ReadLink("/d/target", 0, text), kVaultNotASymbolicLink);
  int attributes = 0;
  ASSERT_EQ(vault_.GetFileAttributes("/d/link", attributes), 0);
  EXPECT_EQ(attributes & 32, 32);
}

TEST_F(LinksAndSettingsTest, TimesAndAttributesAreSetOnTheObject) {
  Create("/f");
  // The three times differ by one tick each, and all are set before the first is read, so a setter
  // that wrote another time's field would show.
  const int64_t ticks = 130000000000000000;
  ASSERT_EQ(vault_.SetCreationTime("/f", ticks), 0);
  ASSERT_EQ(vault_.SetModificationTime("/f", ticks + 1), 0);
  ASSERT_EQ(vault_.SetLastAccessTime("/f", ticks + 2), 0);
  int64_t value = 0;
  ASSERT_EQ(vault_.GetCreationTime("/f", value), 0);
  EXPECT_EQ(value, ticks);
  ASSERT_EQ(vault_.GetModificationTime("/f", value), 0);
  EXPECT_EQ(value, ticks + 1);
  ASSERT_EQ(vault_.GetLastAccessTime("/f", value), 0);
  EXPECT_EQ(value, ticks + 2);
  int attributes = 0;
  ASSERT_EQ(vault_.GetFileAttributes("/f", attributes), 0);
  // The current bits are passed along with 64, so the call does not ask for any of them to be
  // cleared.
  ASSERT_EQ(vault_.SetFileAttributes("/f", attributes | 64), 0);
  ASSERT_EQ(vault_.GetFileAttributes("/f", attributes), 0);
  EXPECT_EQ(attributes & 64, 64);
}

TEST_F(LinksAndSettingsTest, SizeAndCompressionChangeTheFile) {
  std::vector<std::byte> data(200000, std::byte{'a'});
  WriteAll(Create("/f").get(), data);
  ASSERT_EQ(vault_.SetFileCompression("/f", 3, 6, 16, nullptr), 0);
  int compression = 0;
  ASSERT_EQ(vault_.GetFileCompression("/f", compression), 0);
  EXPECT_EQ(compression, 3);
  int64_t used = 0;
  ASSERT_EQ(vault_.GetStorageUsed("/f", used), 0);
  // Stored plain, the file would need at least its 200000 bytes. Less than half of that shows that
  // the data was really packed, not just marked.
  EXPECT_LT(used, 100000);
  // The cut is made in a compressed file, and the first 1000 bytes must still unpack to what was
  // written.
  ASSERT_EQ(vault_.SetFileSize("/f", 1000, nullptr), 0);
  Stream* stream = nullptr;
  ASSERT_EQ(vault_.OpenFile("/f", 2, 1, 0, nullptr, stream), 0);
  StreamPtr owned(stream);
  EXPECT_TRUE(ReadAll(stream) == std::vector<std::byte>(1000, std::byte{'a'}));
}

TEST_F(LinksAndSettingsTest, AnEncryptedFileOpensWithItsPasswordOrARememberedKey) {
  std::vector<std::byte> data = Bytes(5000, 3);
  WriteAll(Create("/secret").get(), data);
  // The third argument is the old password, null because the file is still plain; the fourth is
  // the new one.
  ASSERT_EQ(vault_.SetFileEncryption("/secret", 2, nullptr, "pass word"), 0);
  int mode = 0;
  ASSERT_EQ(vault_.GetFileEncryption("/secret", mode), 0);
  EXPECT_EQ(mode, 2);

  int valid = -1;
  // A wrong password is an answer here, not a failure: the call returns 0 and valid tells.
  ASSERT_EQ(vault_.CheckFilePassword("/secret", "wrong", valid), 0);
  EXPECT_EQ(valid, 0);
  ASSERT_EQ(vault_.CheckFilePassword("/secret", "pass word", valid), 0);
  EXPECT_EQ(valid, 1);

  // Nothing remembered: only the password reads the file.
  ASSERT_EQ(vault_.Close(0), 0);
  ASSERT_EQ(vault_.Open(2, 1), 0);
  EXPECT_EQ(ReadWith("/secret", nullptr), kVaultInvalidPassword);
  EXPECT_EQ(ReadWith("/secret", "wrong"), kVaultInvalidPassword);
  EXPECT_EQ(ReadWith("/secret", "pass word"), 0);
  EXPECT_TRUE(read_ == data);

  // Unlike CheckFilePassword, this call reports a wrong password as an error.
  EXPECT_EQ(vault_.FileKeyCache("/secret", "wrong", 600, 0), kVaultInvalidPassword);
  ASSERT_EQ(vault_.FileKeyCache("/secret", "pass word", 600, 0), 0);
  EXPECT_EQ(ReadWith("/secret", nullptr), 0);
  // Removing a key, with 1 as the last argument, needs no password.
  ASSERT_EQ(vault_.FileKeyCache("/secret", nullptr, 0, 1), 0);
  EXPECT_EQ(ReadWith("/secret", nullptr), kVaultInvalidPassword);
  ASSERT_EQ(vault_.FileKeyCache("/secret", "pass word", 600, 0), 0);
  ASSERT_EQ(vault_.FileKeyCache("", nullptr, 0, 1), 0);  // every key
  EXPECT_EQ(ReadWith("/secret", nullptr), kVaultInvalidPassword);
}

TEST_F(LinksAndSettingsTest, TheVaultPasswordIsCheckedAndChanged) {
  int valid = -1;
  ASSERT_EQ(vault_.CheckPassword("anything", valid), 0);
  EXPECT_EQ(valid, 1);  // not encrypted
  // The vault is encrypted while it is open, and the checks below need no reopen.
  ASSERT_EQ(vault_.ChangeEncryption(2, nullptr, "vault pw"), 0);
  ASSERT_EQ(vault_.CheckPassword("wrong", valid), 0);
  EXPECT_EQ(valid, 0);
  ASSERT_EQ(vault_.CheckPassword("vault pw", valid), 0);
  EXPECT_EQ(valid, 1);
  int finished = -1;
  ASSERT_EQ(vault_.Compact(finished), 0);
  // Either outcome is accepted; the test only asks that the call replaced the -1.
  EXPECT_TRUE(finished == 0 || finished == 1);
}

}  // namespace
}  // namespace methods_test
}  // namespace corvenna
