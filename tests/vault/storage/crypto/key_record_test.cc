/*
 * Checks how a pair of key records, one encrypting and one decrypting, shares, hands over and
 * frees its keys. The fixture makes keys from a password, stores one random page with them and
 * compares the result with OpenSSL or with a page written by a second pair. The tests go through
 * setup, an encrypt-only key change, the rebuild that lets the new key read, and then copy and
 * move. The destructor frees both fixture pairs in whatever state a test leaves them.
 */
#include "vault/storage/key_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "tests/vault/storage/crypto/vault_crypto_reference.h"
#include "vault/storage/page_crypto.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

using testing::Bytes;

// Pairs as a vault's encryption change uses them; every page is checked
// against the OpenSSL reference of the key it should be under. Freed keys
// that are still used show up under AddressSanitizer.
class KeyPairTest : public ::testing::Test {
 protected:
  KeyPairTest() : random_(99) {
    vault_id_ = RandomBytes(random_, 16);
    CryptoSetVaultId(&context_, vault_id_.data());
    page_ = testing::RandomPage(random_, 1024, 0x600DF00D);
  }
  ~KeyPairTest() override {
    // Runs on zeroed, moved-from and already freed pairs too, so KeyPairFree has to leave a pair
    // in a state it can take again.
    KeyPairFree(&pair_);
    KeyPairFree(&other_);
  }

  int MakeKeys(KeyPair* pair, EncryptionMode mode, const char* password, uint8_t encrypt_only) {
    Bytes text = testing::Text(password);
    return CryptoSetupKeys(&context_, pair, mode, text.data(), uint32_t(text.size()), 3,
                           encrypt_only, 0);
  }
  Bytes ReferenceKey(const char* password) {
    // The salt value 3 has to equal the one MakeKeys passes, or no reference comparison can match.
    return testing::OpenSslPbkdf2(testing::Text(password), testing::KeySalt(3, vault_id_), 64);
  }
  Bytes Stored(const KeyPair& pair, uint32_t page_number) {
    Bytes stored(page_.size());
    EXPECT_EQ(CryptoEncryptPage(&context_, &pair, page_number, page_.data(), stored.data(),
                                uint32_t(page_.size())),
              kVaultOk);
    return stored;
  }
  // The pair stores pages as XTS-AES under the key of the password.
  void ExpectEncryptsUnder(const KeyPair& pair, const char* password) {
    Bytes stored = Stored(pair, 11);
    EXPECT_EQ(testing::OpenSslXtsAesDecrypt(ReferenceKey(password), 11, testing::Body(stored)),
              testing::Body(page_))
        << password;
  }
  // The pair reads back a page stored under the key of the password.
  void ExpectDecryptsFrom(const KeyPair& pair, const KeyPair& writer) {
    // With other_ as the writer this shows which key the pair reads with; with the pair as its own
    // writer it shows only that both records agree. Decryption works in place, so the whole page
    // is compared, clear head included.
    Bytes stored = Stored(writer, 12);
    EXPECT_EQ(CryptoDecryptPage(&context_, &pair, 12, stored.data(), uint32_t(stored.size())),
              kVaultOk);
    EXPECT_EQ(stored, page_);
  }

  std::mt19937 random_;
  Bytes vault_id_;
  Bytes page_;
  CryptoContext context_ = {};
  KeyPair pair_ = {};
  KeyPair other_ = {};
};

TEST_F(KeyPairTest, SetupSharesOneKeyOwnedByTheDecryptingRecord) {
  ASSERT_EQ(MakeKeys(&pair_, 0x02, "one", 0), kVaultOk);
  EXPECT_EQ(pair_.ready, kKeysReady);
  EXPECT_EQ(pair_.decrypting.key, pair_.encrypting.key);
  EXPECT_TRUE(pair_.decrypting.owns_key);
  EXPECT_FALSE(pair_.encrypting.owns_key);
  EXPECT_EQ(pair_.encrypting.schedule_size, 512u);
  EXPECT_NE(pair_.decrypting.schedule, pair_.encrypting.schedule);
  ExpectEncryptsUnder(pair_, "one");

  ASSERT_EQ(MakeKeys(&pair_, 0x06, "two", 0), kVaultOk);
  EXPECT_EQ(pair_.encrypting.schedule_size, 544u);
}

// An encryption change: the new key encrypts while the old one still reads
// the pages not yet rewritten, then the new key reads too. A second change
// in the same session must not free the key that reading still uses.
TEST_F(KeyPairTest, EncryptionChangeKeepsTheOldKeyReadingUntilTheRebuild) {
  ASSERT_EQ(MakeKeys(&pair_, 0x02, "old", 0), kVaultOk);
  ASSERT_EQ(MakeKeys(&other_, 0x02, "old", 0), kVaultOk);

  // The last argument, 1, replaces only the encrypting record. The old key was shared and owned by
  // the decrypting record, so it lives on there.
  ASSERT_EQ(MakeKeys(&pair_, 0x02, "new", 1), kVaultOk);
  ExpectEncryptsUnder(pair_, "new");
  ExpectDecryptsFrom(pair_, other_);

  ASSERT_EQ(KeyPairRebuildDecryptRecord(&context_, &pair_), kVaultOk);
  EXPECT_EQ(pair_.decrypting.key, pair_.encrypting.key);
  ExpectDecryptsFrom(pair_, pair_);
  ASSERT_EQ(MakeKeys(&other_, 0x02, "new", 0), kVaultOk);
  ExpectDecryptsFrom(pair_, other_);

  // The rebuild left the shared key owned by the encrypting record, which is replaced here.
  // Ownership has to pass to the decrypting record; otherwise the key would be freed while reading
  // still needs it.
  ASSERT_EQ(MakeKeys(&pair_, 0x02, "newer", 1), kVaultOk);
  ExpectEncryptsUnder(pair_, "newer");
  ExpectDecryptsFrom(pair_, other_);
  EXPECT_TRUE(pair_.decrypting.owns_key);
  KeyPair copy = {};
  ASSERT_EQ(KeyPairCopy(&copy, &pair_), kVaultOk);  // reads both keys
  KeyPairFree(&copy);
}

TEST_F(KeyPairTest, RebuildOverTheSharedKeyKeepsItAlive) {
  ASSERT_EQ(MakeKeys(&pair_, 0x02, "one", 0), kVaultOk);
  // The decrypting record owns the key when it is rebuilt, so dropping it must not free the key
  // the encrypting record still points at. Ownership changes sides instead.
  ASSERT_EQ(KeyPairRebuildDecryptRecord(&context_, &pair_), kVaultOk);
  EXPECT_TRUE(pair_.encrypting.owns_key);
  EXPECT_FALSE(pair_.decrypting.owns_key);
  ExpectEncryptsUnder(pair_, "one");
  ExpectDecryptsFrom(pair_, pair_);
}

TEST_F(KeyPairTest, ChangeToNoEncryptionStoresPlainPages) {
  ASSERT_EQ(MakeKeys(&pair_, 0x02, "old", 0), kVaultOk);
  ASSERT_EQ(MakeKeys(&other_, 0x02, "old", 0), kVaultOk);
  ASSERT_EQ(MakeKeys(&pair_, 0x00, "", 1), kVaultOk);
  EXPECT_EQ(Stored(pair_, 4), page_);
  ExpectDecryptsFrom(pair_, other_);
  ASSERT_EQ(KeyPairRebuildDecryptRecord(&context_, &pair_), kVaultOk);
  ExpectDecryptsFrom(pair_, pair_);
}

TEST_F(KeyPairTest, FailedSetupLeavesThePairAsItWas) {
  ASSERT_EQ(MakeKeys(&pair_, 0x02, "one", 0), kVaultOk);
  // 0x43 needs hooks that are not set, and 0x01 has to be normalised before use. Neither failure
  // may change the pair, in full or encrypt-only setup.
  EXPECT_EQ(MakeKeys(&pair_, 0x43, "two", 0), kVaultNoCustomEncryption);
  EXPECT_EQ(MakeKeys(&pair_, 0x01, "two", 1), kVaultInvalidParameter);
  EXPECT_EQ(pair_.ready, kKeysReady);
  ExpectEncryptsUnder(pair_, "one");
  ExpectDecryptsFrom(pair_, pair_);
}

TEST_F(KeyPairTest, CopyIsIndependentAndKeepsTheSharing) {
  ASSERT_EQ(MakeKeys(&pair_, 0x02, "old", 0), kVaultOk);
  ASSERT_EQ(MakeKeys(&other_, 0x02, "old", 0), kVaultOk);
  ASSERT_EQ(MakeKeys(&pair_, 0x06, "new", 1), kVaultOk);  // two keys, each owned
  KeyPair copy = {};
  ASSERT_EQ(KeyPairCopy(&copy, &pair_), kVaultOk);
  EXPECT_NE(copy.encrypting.key, pair_.encrypting.key);
  EXPECT_NE(copy.decrypting.key, copy.encrypting.key);
  // The same key, page number and page give the same stored bytes, so equality shows that the
  // copied key works.
  EXPECT_EQ(Stored(copy, 5), Stored(pair_, 5));
  ExpectDecryptsFrom(copy, other_);

  ASSERT_EQ(KeyPairRebuildDecryptRecord(&context_, &pair_), kVaultOk);  // shared, encrypting owns
  ASSERT_EQ(KeyPairCopy(&copy, &pair_), kVaultOk);                      // replaces the old copy
  // Freeing the source first means that the copy has to work from memory of its own.
  KeyPairFree(&pair_);
  EXPECT_EQ(copy.ready, kKeysReady);
  EXPECT_EQ(copy.decrypting.key, copy.encrypting.key);
  EXPECT_TRUE(copy.encrypting.owns_key);
  EXPECT_FALSE(copy.decrypting.owns_key);
  ExpectDecryptsFrom(copy, copy);
  KeyPairFree(&copy);
}

TEST_F(KeyPairTest, MoveLeavesTheSourceEmpty) {
  ASSERT_EQ(MakeKeys(&pair_, 0x02, "one", 0), kVaultOk);
  ASSERT_EQ(MakeKeys(&other_, 0x06, "two", 0), kVaultOk);
  // The destination comes first. Its own keys are replaced, and emptying the source keeps the
  // destructor from freeing one key twice.
  KeyPairMove(&other_, &pair_);
  EXPECT_EQ(pair_.ready, 0);
  EXPECT_EQ(pair_.encrypting.key, nullptr);
  EXPECT_EQ(pair_.decrypting.schedule, nullptr);
  ExpectEncryptsUnder(other_, "one");
}

TEST_F(KeyPairTest, InitNamesTheCipherAndIsReadyOnlyWithoutOne) {
  // 0x22 carries the 0x20 flag, which is dropped from the algorithm, leaving 2. There is no key
  // yet, so the pair is not ready; mode 0 needs none.
  KeyPairInit(&pair_, 0x22);
  EXPECT_EQ(pair_.ready, 0);
  EXPECT_EQ(pair_.encrypting.algorithm, 2);
  EXPECT_EQ(pair_.decrypting.algorithm, 2);
  EXPECT_EQ(pair_.encrypting.key, nullptr);
  KeyPairInit(&pair_, 0);
  EXPECT_EQ(pair_.ready, kKeysReady);
  EXPECT_EQ(pair_.encrypting.algorithm, 0);
}

TEST_F(KeyPairTest, XtsRecordsNeedA64ByteKey) {
  Bytes key(32, 1);
  KeyRecord record;
  uint8_t owns = 1;
  EXPECT_EQ(KeyRecordBuild(&context_, &record, 0x02, 0, key.data(), 32, &owns),
            kVaultInvalidParameter);
  // A failed build takes no ownership: the flag is still 1, so the key stays with the caller.
  EXPECT_EQ(owns, 1);
  EXPECT_EQ(record.key, nullptr);
}

}  // namespace
}  // namespace corvenna
