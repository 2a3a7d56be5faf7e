// File settings through the namespace: size, compression, encryption,
// file passwords and the key cache, each read back whole.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/vault/api/attributes/attributes_fixture.h"
#include "vault/api/vault_attributes.h"

namespace corvenna {
namespace attributes_test {
namespace {

// Changes a file's encryption, compression, size and remembered key by path, then reads the file
// back to show that its contents survived. The FileSettings tests share one clear file, /d/f,
// filled from data_, and reach it both directly and through /link. ExpectReadableWith is their
// common check after a change. The last test works below the file level: it searches the raw vault
// image for known data and asks the open vault which of the pages found are in use.
constexpr EncryptionMode kXtsAes = 2;
constexpr EncryptionMode kXtsCamellia = 6;

class FileSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(CreateDirectory(vault_, u"/d"), kVaultOk);
    ASSERT_EQ(CreateFile(vault_, u"/d/f"), kVaultOk);
    ASSERT_EQ(WriteFile(vault_, u"/d/f", data_), kVaultOk);
    ASSERT_EQ(VaultCreateLink(vault_.context(), u"/link", u"/d/f", 0, 0, 0), kVaultOk);
  }
  // The helper takes the old password last so that it can be left out for a clear file; the vault
  // call takes it before the mode.
  int Encrypt(const std::u16string& path, EncryptionMode mode, const std::string& password,
              const std::string& old_password = "") {
    return VaultSetFileEncryption(vault_.context(), path.c_str(), Bytes(old_password),
                                  Length(old_password), mode, Bytes(password), Length(password));
  }
  // The file reads back as written with this password, and with no other.
  void ExpectReadableWith(const std::string& password) {
    // A fatal failure here ends this helper only; the calling test goes on.
    std::vector<uint8_t> read;
    ASSERT_EQ(ReadFile(vault_, u"/d/f", &read, password), kVaultOk) << password;
    EXPECT_TRUE(read == data_) << "contents with " << password;
    // With an empty password the file is expected to be clear, so there is no wrong password to
    // try. Otherwise both no password and one with an extra character must be refused.
    if (password.empty()) return;
    EXPECT_EQ(ReadFile(vault_, u"/d/f", &read, ""), kVaultInvalidPassword);
    EXPECT_EQ(ReadFile(vault_, u"/d/f", &read, password + "x"), kVaultInvalidPassword);
  }
  uint32_t Attributes() { return InfoOf(vault_, u"/d/f").attributes; }

  ObjectVault vault_{4096, 1};
  // 3 * 4064 + 100 is 12292 bytes, so the data ends in a partly filled block and changes must
  // handle an uneven tail.
  const std::vector<uint8_t> data_ = Pattern(3 * 4064 + 100, 1);  // three blocks and a bit
};

TEST_F(FileSettings, EncryptionChangesReadBackWhole) {
  ASSERT_EQ(Encrypt(u"/link", kXtsAes, "first"), kVaultOk);  // through the link
  EXPECT_NE(Attributes() & kAttrEncrypted, 0u);
  ExpectReadableWith("first");
  // Reopening shows that the new encryption was stored and does not live only in the open vault's
  // state.
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  ExpectReadableWith("first");
  // A wrong or missing old password changes nothing.
  EXPECT_EQ(Encrypt(u"/d/f", kXtsCamellia, "second", "wrong"), kVaultInvalidPassword);
  EXPECT_EQ(Encrypt(u"/d/f", kXtsCamellia, "second"), kVaultInvalidPassword);
  ExpectReadableWith("first");
  ASSERT_EQ(Encrypt(u"/d/f", kXtsCamellia, "second", "first"), kVaultOk);
  ExpectReadableWith("second");
  // Mode 0 removes the encryption. It takes no new password, but the current one is still needed.
  ASSERT_EQ(Encrypt(u"/d/f", 0, "", "second"), kVaultOk);
  EXPECT_EQ(Attributes() & kAttrEncrypted, 0u);
  ExpectReadableWith("");
  EXPECT_TRUE(vault_.Walk().empty());
}

// An encrypted file whose password is empty could never be opened again:
// an empty password matches nothing.
TEST_F(FileSettings, EncryptionNeedsANewPassword) {
  EXPECT_EQ(Encrypt(u"/d/f", kXtsAes, ""), kVaultInvalidParameter);
  // A length of 5 with a null pointer is no password either, and is refused like the empty one.
  EXPECT_EQ(VaultSetFileEncryption(vault_.context(), u"/d/f", nullptr, 0, kXtsAes, nullptr, 5),
            kVaultInvalidParameter);
  EXPECT_EQ(Attributes() & kAttrEncrypted, 0u);
  ExpectReadableWith("");
}

TEST_F(FileSettings, CompressionChangesReadBackWhole) {
  struct Case {
    uint8_t method;
    uint8_t level;
    uint8_t blocks_per_cluster;
  };
  const Case cases[] = {{kCompressionZlib, 6, 4},
                        {kCompressionRunLength, 0, 2},
                        {kCompressionNone, 0, 1},
                        {kCompressionDefault, 9, 8}};
  // Each case starts from what the one before left, so the file goes from zlib to run-length, to
  // none, and then to the default method. The settings are given through the link, while the
  // attribute is read from the file itself.
  for (const Case& c : cases) {
    ASSERT_EQ(VaultSetFileCompression(vault_.context(), u"/link", c.method, c.level,
                                      c.blocks_per_cluster, nullptr, 0),
              kVaultOk)
        << int(c.method);
    EXPECT_EQ((Attributes() & kAttrCompressed) != 0, c.method != kCompressionNone);
    ExpectReadableWith("");
  }
  // Compressed and encrypted together, the file's password given.
  ASSERT_EQ(Encrypt(u"/d/f", kXtsAes, "key"), kVaultOk);
  EXPECT_EQ(VaultSetFileCompression(vault_.context(), u"/d/f", kCompressionRunLength, 0, 2,
                                    Bytes("bad"), 3),
            kVaultInvalidPassword);
  ASSERT_EQ(VaultSetFileCompression(vault_.context(), u"/d/f", kCompressionRunLength, 0, 2,
                                    Bytes("key"), 3),
            kVaultOk);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  ExpectReadableWith("key");
  EXPECT_TRUE(vault_.Walk().empty());
}

// Shrinks 12292 bytes to 5000, then grows the file to 9000. At 4064 bytes a block, 5000 ends 936
// bytes into the second block, so the rest of that block held data before the cut. The zero check
// from 5000 on would show any of it that came back.
TEST_F(FileSettings, SizeChangesKeepWhatStays) {
  ASSERT_EQ(Encrypt(u"/d/f", kXtsAes, "key"), kVaultOk);
  EXPECT_EQ(VaultSetFileSize(vault_.context(), u"/d/f", 5000, Bytes("no"), 2),
            kVaultInvalidPassword);
  ASSERT_EQ(VaultSetFileSize(vault_.context(), u"/link", 5000, Bytes("key"), 3), kVaultOk);
  std::vector<uint8_t> read;
  ASSERT_EQ(ReadFile(vault_, u"/d/f", &read, "key"), kVaultOk);
  EXPECT_TRUE(read == std::vector<uint8_t>(data_.begin(), data_.begin() + 5000));
  // Growing exposes zeros; the vault's password for encrypted files opens
  // it when the caller gives none.
  auto* copy = static_cast<uint8_t*>(malloc(3));
  // Three bytes without a terminator: the length field alone says where the password ends.
  std::memcpy(copy, "key", 3);
  vault_.context()->file_open_password = copy;
  vault_.context()->file_open_password_length = 3;
  ASSERT_EQ(VaultSetFileSize(vault_.context(), u"/d/f", 9000, nullptr, 0), kVaultOk);
  ASSERT_EQ(ReadFile(vault_, u"/d/f", &read, "key"), kVaultOk);
  ASSERT_EQ(read.size(), 9000u);
  EXPECT_TRUE(std::equal(data_.begin(), data_.begin() + 5000, read.begin()));
  EXPECT_TRUE(std::all_of(read.begin() + 5000, read.end(), [](uint8_t b) { return b == 0; }));
  // The password now set in the context does not change the answer for a path that names nothing.
  EXPECT_EQ(VaultSetFileSize(vault_.context(), u"/d/missing", 1, nullptr, 0), kVaultFileNotFound);
}

TEST_F(FileSettings, PasswordChecksAndTheKeyCache) {
  // 0x55 is neither of the two answers, so a call that left the flag unwritten would show.
  uint8_t match = 0x55;
  ASSERT_EQ(VaultCheckFilePassword(vault_.context(), u"/d/f", Bytes("any"), 3, &match), kVaultOk);
  EXPECT_EQ(match, 0xFF);  // nothing to match on a clear file
  EXPECT_EQ(VaultCheckFilePassword(vault_.context(), u"/d/f", Bytes("any"), 3, nullptr),
            kVaultInvalidParameter);
  ASSERT_EQ(Encrypt(u"/d/f", kXtsAes, "key"), kVaultOk);
  struct Case {
    std::string password;
    uint8_t match;
  };
  // A wrong password is an answer, not an error: the call returns kVaultOk and the flag is 0. The
  // wrong ones cover a changed last character, an empty password and the right one with a
  // character added.
  for (const Case& c : {Case{"key", 0xFF}, Case{"kex", 0}, Case{"", 0}, Case{"keyy", 0}}) {
    ASSERT_EQ(VaultCheckFilePassword(vault_.context(), u"/link", Bytes(c.password),
                                     Length(c.password), &match),
              kVaultOk);
    EXPECT_EQ(match, c.match) << c.password;
  }
  // A remembered key opens the file without its password, until it is
  // forgotten or the cache cleared.
  auto read_from_cache = [&] {
    std::vector<uint8_t> read;
    // The password is empty, which an encrypted file refuses, so success here can only come from
    // the remembered key.
    int result = ReadFile(vault_, u"/d/f", &read, "", true);
    EXPECT_TRUE(result != kVaultOk || read == data_);
    return result;
  };
  // The password is checked before the key is remembered, so a wrong one is reported here and not
  // at a later open.
  EXPECT_EQ(VaultRememberFileKey(vault_.context(), u"/d/f", Bytes("kex"), 3, 60),
            kVaultInvalidPassword);
  ASSERT_EQ(VaultRememberFileKey(vault_.context(), u"/d/f", Bytes("key"), 3, 60), kVaultOk);
  EXPECT_EQ(read_from_cache(), kVaultOk);
  // The second read shows that an entry made with 60 is not used up by the first, unlike the one
  // made with 0 below.
  EXPECT_EQ(read_from_cache(), kVaultOk);
  ASSERT_EQ(VaultForgetFileKey(vault_.context(), u"/d/f"), kVaultOk);
  EXPECT_EQ(read_from_cache(), kVaultInvalidPassword);
  // Remembered through the link and read through /d/f: the entry belongs to the file, not to the
  // path that named it.
  ASSERT_EQ(VaultRememberFileKey(vault_.context(), u"/link", Bytes("key"), 3, 0), kVaultOk);
  EXPECT_EQ(read_from_cache(), kVaultOk);  // one use
  EXPECT_EQ(read_from_cache(), kVaultInvalidPassword);
  ASSERT_EQ(VaultRememberFileKey(vault_.context(), u"/d/f", Bytes("key"), 3, 60), kVaultOk);
  EXPECT_EQ(VaultClearKeyCache(vault_.context()), kVaultOk);
  EXPECT_EQ(read_from_cache(), kVaultInvalidPassword);
  // Clearing a cache that is already empty succeeds too, as does a call without a context below.
  EXPECT_EQ(VaultClearKeyCache(vault_.context()), kVaultOk);
  ASSERT_EQ(vault_.Close(), kVaultOk);
  EXPECT_EQ(VaultClearKeyCache(nullptr), kVaultOk);
}

// The pages of the vault image that hold a 512-byte piece of the marker.
std::set<uint32_t> PagesHolding(const std::vector<uint8_t>& image,
                                const std::vector<uint8_t>& marker, uint32_t page_size) {
  std::set<uint32_t> pages;
  // Pieces of 512 bytes can be found even where storage splits the marker between pages. A last
  // piece shorter than 512 is not searched for.
  for (size_t at = 0; at + 512 <= marker.size(); at += 512) {
    auto begin = image.begin();
    for (;;) {
      begin = std::search(begin, image.end(), marker.begin() + at, marker.begin() + at + 512);
      if (begin == image.end()) break;
      // A match counts for the page it starts in: offset 8704 with 4096-byte pages gives page 2.
      pages.insert(uint32_t((begin - image.begin()) / page_size));
      // Going on one byte later finds further copies of the same piece, so that old and new copies
      // are both listed.
      ++begin;
    }
  }
  return pages;
}

// Whether a page of the list is in use in the open vault.
bool AnyInUse(ObjectVault& vault, const std::set<uint32_t>& pages) {
  // An empty set gives false, so a search that finds nothing reads as no page in use.
  return std::any_of(pages.begin(), pages.end(), [&](uint32_t page) { return !vault.Free(page); });
}

// After an encryption change no page in use holds the clear data; after
// the change back the data is stored clear again.
TEST(FileEncryptionOnDisk, AMarkerLeavesThePagesInUseAndComesBack) {
  const std::vector<uint8_t> marker = Pattern(64 * 1024, 77);
  ObjectVault vault(4096, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(CreateFile(vault, u"/marker"), kVaultOk);
  ASSERT_EQ(WriteFile(vault, u"/marker", marker), kVaultOk);
  // The image is searched while the vault is closed, and the vault is reopened because page use is
  // asked of an open one.
  ASSERT_EQ(vault.Close(), kVaultOk);
  std::set<uint32_t> clear = PagesHolding(vault.storage().Bytes(), marker, 4096);
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  // Without this control the check after encryption would also pass if the search could never find
  // the marker.
  ASSERT_TRUE(AnyInUse(vault, clear)) << "the clear control";

  ASSERT_EQ(
      VaultSetFileEncryption(vault.context(), u"/marker", nullptr, 0, kXtsAes, Bytes("secret"), 6),
      kVaultOk);
  ASSERT_EQ(vault.Close(), kVaultOk);
  std::set<uint32_t> encrypted = PagesHolding(vault.storage().Bytes(), marker, 4096);
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  // Only pages in use are judged; a match in a free page does not fail the test.
  EXPECT_FALSE(AnyInUse(vault, encrypted)) << "after the change to mode 2";

  ASSERT_EQ(VaultSetFileEncryption(vault.context(), u"/marker", Bytes("secret"), 6, 0, nullptr, 0),
            kVaultOk);
  std::vector<uint8_t> read;
  ASSERT_EQ(ReadFile(vault, u"/marker", &read), kVaultOk);
  EXPECT_TRUE(read == marker);
  ASSERT_EQ(vault.Close(), kVaultOk);
  std::set<uint32_t> again = PagesHolding(vault.storage().Bytes(), marker, 4096);
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  EXPECT_TRUE(AnyInUse(vault, again)) << "after the change back to 0";
}

}  // namespace
}  // namespace attributes_test
}  // namespace corvenna
