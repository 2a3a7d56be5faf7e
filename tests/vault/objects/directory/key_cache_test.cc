// The registry's key cache: an entry kept for 0 seconds serves one open,
// one with a lifetime serves every open until removed, a replaced entry
// takes the new lifetime, a moved header page takes its entry along, and a
// change of the file's encryption record forgets its entry.
#include <gtest/gtest.h>

#include "tests/vault/support/object_vault.h"

namespace corvenna {
namespace objects_test {
namespace {

class KeyCache : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    KeyPairInit(&keys_, 0);
  }
  void TearDown() override { KeyPairFree(&keys_); }

  bool Serves(uint32_t file_page) {
    KeyPair out{};
    bool found = false;
    EXPECT_EQ(KeyCacheApplyKeys(vault_.registry(), file_page, &out, &found), kVaultOk);
    if (found) {
      EXPECT_EQ(out.ready, kKeysReady);
    }
    KeyPairFree(&out);
    return found;
  }

  ObjectVault vault_{512, 0};
  KeyPair keys_{};
};

TEST_F(KeyCache, ZeroSecondsServesExactlyOneOpen) {
  ASSERT_EQ(KeyCacheRememberKeys(vault_.registry(), 10, keys_, 0), kVaultOk);
  EXPECT_TRUE(Serves(10));
  EXPECT_FALSE(Serves(10));
}

TEST_F(KeyCache, ALifetimeServesUntilForgotten) {
  ASSERT_EQ(KeyCacheRememberKeys(vault_.registry(), 11, keys_, 60), kVaultOk);
  for (int open = 0; open < 3; ++open) EXPECT_TRUE(Serves(11));
  KeyCacheForget(vault_.registry(), 11);
  EXPECT_FALSE(Serves(11));
}

TEST_F(KeyCache, ReplacingTakesTheNewLifetime) {
  ASSERT_EQ(KeyCacheRememberKeys(vault_.registry(), 12, keys_, 0), kVaultOk);
  ASSERT_EQ(KeyCacheRememberKeys(vault_.registry(), 12, keys_, 60), kVaultOk);
  EXPECT_TRUE(Serves(12));
  EXPECT_TRUE(Serves(12));
}

TEST_F(KeyCache, ClearRemovesEveryEntry) {
  ASSERT_EQ(KeyCacheRememberKeys(vault_.registry(), 13, keys_, 60), kVaultOk);
  ASSERT_EQ(KeyCacheRememberKeys(vault_.registry(), 14, keys_, 60), kVaultOk);
  KeyCacheClear(vault_.registry());
  EXPECT_FALSE(Serves(13));
  EXPECT_FALSE(Serves(14));
}

// A key cached for the old setting would decrypt garbage after a change.
TEST_F(KeyCache, WritingTheEncryptionRecordForgetsTheFilesEntry) {
  ObjectNode* file = nullptr;
  ASSERT_EQ(vault_.Run([&](Transaction* transaction) {
    bool created = false;
    return DirCreateEntry(vault_.root(), transaction, u"file", 4, kAttrFile, 0644, 0, 0, 0, &file,
                          &created);
  }),
            kVaultOk);
  const uint8_t password[] = {'p', 'w'};
  for (EncryptionMode mode : {EncryptionMode{2}, EncryptionMode{0}}) {
    SCOPED_TRACE(int(mode));
    ASSERT_EQ(KeyCacheRememberKeys(vault_.registry(), file->Key(), keys_, 60), kVaultOk);
    ASSERT_EQ(KeyCacheRememberKeys(vault_.registry(), vault_.root()->Key(), keys_, 60), kVaultOk);
    ASSERT_EQ(vault_.Run([&](Transaction* transaction) {
      return ObjectSetEncryption(file, transaction, vault_.registry()->crypto, mode, password,
                                 sizeof password);
    }),
              kVaultOk);
    EXPECT_FALSE(Serves(file->Key()));
    EXPECT_TRUE(Serves(vault_.root()->Key()));
  }
  ObjectRelease(file, 0, nullptr);
}

TEST_F(KeyCache, MovedHeaderPageTakesItsEntry) {
  ASSERT_EQ(KeyCacheRememberKeys(vault_.registry(), 15, keys_, 60), kVaultOk);
  ObjectRegistryPageMoved(vault_.registry(), kPageTypeRecordChain, 15, 9);
  EXPECT_FALSE(Serves(15));
  EXPECT_TRUE(Serves(9));
  // Other page types move no object's header page.
  ObjectRegistryPageMoved(vault_.registry(), kBTreePageType, 9, 15);
  EXPECT_TRUE(Serves(9));
}

}  // namespace
}  // namespace objects_test
}  // namespace corvenna
