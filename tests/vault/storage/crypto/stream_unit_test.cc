// File encryption of one unit against OpenSSL: a data block's payload,
// encrypted under the key PBKDF2 derives from the file's password with the
// file's key id in the salt and the block number as the XTS tweak, is what
// EVP aes-256-xts decrypts back to the plaintext; the tail past the data is
// random on storage and zero after decryption; nothing happens without a
// cipher, and without ready keys every call is -16.
#include <gtest/gtest.h>

#include <random>

#include "tests/vault/storage/crypto/vault_crypto_reference.h"
#include "vault/objects/stream_crypto.h"
#include "vault/storage/password_hash.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

using testing::Bytes;

constexpr uint32_t kKeyId = 0x51;
constexpr uint32_t kPayload = 4096 - 32;
constexpr EncryptionMode kXtsAes = 2;

class StreamUnitTest : public ::testing::Test {
 protected:
  StreamUnitTest() : random_(20261231) {
    vault_id_ = RandomBytes(random_, 16);
    CryptoSetVaultId(&context_, vault_id_.data());
  }
  ~StreamUnitTest() override { KeyPairFree(&keys_); }

  std::mt19937 random_;
  Bytes vault_id_;
  Bytes password_ = testing::Text("file password");
  CryptoContext context_ = {};
  KeyPair keys_ = {};
};

TEST_F(StreamUnitTest, BlockPayloadDecryptsWithOpenSslUnderTheFileKeyAndBlockNumber) {
  ASSERT_EQ(CryptoSetupKeys(&context_, &keys_, kXtsAes, password_.data(),
                            uint32_t(password_.size()), kKeyId, 0, 0),
            kVaultOk);
  Bytes key = testing::OpenSslPbkdf2(password_, testing::KeySalt(kKeyId, vault_id_), 64);
  for (uint32_t used : {kPayload, kPayload - 100, 1u}) {
    SCOPED_TRACE(used);
    Bytes plain = RandomBytes(random_, kPayload);
    std::fill(plain.begin() + used, plain.end(), 0);
    Bytes stored = plain;
    ASSERT_EQ(StreamEncryptUnit(&context_, &keys_, stored.data(), used, kPayload, 77, kKeyId),
              kVaultOk);
    Bytes opened = testing::OpenSslXtsAesDecrypt(key, 77, stored);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + used, opened.begin()));
    // The tail went out as random bytes, not as the zeros it held.
    if (used + 64 < kPayload) {
      EXPECT_FALSE(
          std::all_of(opened.begin() + used, opened.end(), [](uint8_t b) { return b == 0; }));
    }
    ASSERT_EQ(StreamDecryptUnit(&context_, &keys_, stored.data(), used, kPayload, 77, kKeyId),
              kVaultOk);
    EXPECT_EQ(stored, plain);
  }
}

TEST_F(StreamUnitTest, WithoutCipherNothingChangesAndWithoutKeysEveryCallIsRefused) {
  Bytes data = RandomBytes(random_, 512);
  Bytes copy = data;
  KeyPairInit(&keys_, 0);
  EXPECT_EQ(StreamEncryptUnit(&context_, &keys_, copy.data(), 100, 512, 3, kKeyId), kVaultOk);
  EXPECT_EQ(StreamDecryptUnit(&context_, &keys_, copy.data(), 100, 512, 3, kKeyId), kVaultOk);
  EXPECT_EQ(copy, data);
  KeyPairFree(&keys_);
  KeyPairInit(&keys_, kXtsAes);
  EXPECT_EQ(StreamEncryptUnit(&context_, &keys_, copy.data(), 100, 512, 3, kKeyId),
            kVaultInvalidPassword);
  EXPECT_EQ(StreamDecryptUnit(&context_, &keys_, copy.data(), 100, 512, 3, kKeyId),
            kVaultInvalidPassword);
  EXPECT_EQ(copy, data);
}

}  // namespace
}  // namespace corvenna
