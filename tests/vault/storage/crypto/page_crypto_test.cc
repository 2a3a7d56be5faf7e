/*
 * Checks page encryption against independent references: OpenSSL's XTS for AES, an XTS built on
 * Camellia ECB, and logging hooks that act as an application's own ciphers. The fixture derives
 * the pair's keys from one password, a vault id and a fixed volume id; encryption writes to a
 * separate buffer, while decryption works in place. Other tests cover refusal: keys not yet ready,
 * hooks that fail or are gone, and lengths that XTS does not accept here. Keys have to be set up,
 * or the pair initialised for no encryption, before a page can pass.
 */
#include "vault/storage/page_crypto.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "tests/vault/storage/crypto/vault_crypto_reference.h"
#include "vault/storage/key_record.h"
#include "vault/storage/password_hash.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

using testing::Body;
using testing::Bytes;

constexpr uint32_t kVolumeId = 0x1234ABCDu;

class PageCryptoTest : public ::testing::Test {
 protected:
  PageCryptoTest() : random_(20261231) {
    vault_id_ = RandomBytes(random_, 16);
    CryptoSetVaultId(&context_, vault_id_.data());
  }
  ~PageCryptoTest() override { KeyPairFree(&pair_); }

  void SetUpKeys(EncryptionMode mode, uint8_t zero_iv = 0) {
    ASSERT_EQ(CryptoSetupKeys(&context_, &pair_, mode, password_.data(), uint32_t(password_.size()),
                              kVolumeId, 0, zero_iv),
              kVaultOk);
  }

  Bytes Encrypt(uint32_t page_number, const Bytes& page) {
    Bytes stored(page.size());
    EXPECT_EQ(CryptoEncryptPage(&context_, &pair_, page_number, page.data(), stored.data(),
                                uint32_t(page.size())),
              kVaultOk);
    return stored;
  }
  // Takes the page by value because decryption overwrites its buffer, which leaves the caller's
  // stored copy intact for later checks.
  Bytes Decrypt(uint32_t page_number, Bytes stored) {
    EXPECT_EQ(
        CryptoDecryptPage(&context_, &pair_, page_number, stored.data(), uint32_t(stored.size())),
        kVaultOk);
    return stored;
  }

  std::mt19937 random_;
  Bytes vault_id_;
  Bytes password_ = testing::Text("correct horse battery staple");
  CryptoContext context_ = {};
  KeyPair pair_ = {};
};

struct PageCase {
  uint32_t page_number;
  uint32_t page_size;
};
// Page numbers run from 0 to the largest 32-bit value, and 0x10000 needs more than 16 bits. Less
// the 32 clear bytes, each size is a whole number of 16-byte blocks: 512 leaves 480 bytes, or 30
// blocks.
const PageCase kPages[] = {{0, 512}, {1, 512}, {77, 4096}, {0x10000, 1024}, {0xFFFFFFFFu, 65536}};

// Bytes 0-31 stay clear; the body is XTS with the page number as the sector
// number, under the PBKDF2 key of the key salt.
TEST_F(PageCryptoTest, AesPagesDecryptWithOpenSslXts) {
  SetUpKeys(0x02);
  Bytes key = testing::OpenSslPbkdf2(password_, testing::KeySalt(kVolumeId, vault_id_), 64);
  for (const PageCase& c : kPages) {
    SCOPED_TRACE(::testing::Message() << "page " << c.page_number << " of " << c.page_size);
    Bytes page = testing::RandomPage(random_, c.page_size, random_());
    Bytes stored = Encrypt(c.page_number, page);
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + 32, stored.begin()));
    EXPECT_NE(Body(stored), Body(page));
    // The OpenSSL check is needed beside the round trip, which would also pass with a wrong key or
    // sector number used in both directions.
    EXPECT_EQ(testing::OpenSslXtsAesDecrypt(key, c.page_number, Body(stored)), Body(page));
    EXPECT_EQ(Decrypt(c.page_number, stored), page);
  }
}

TEST_F(PageCryptoTest, CamelliaPagesMatchXtsBuiltFromCamelliaEcb) {
  SetUpKeys(0x06);
  Bytes key = testing::OpenSslPbkdf2(password_, testing::KeySalt(kVolumeId, vault_id_), 64);
  for (const PageCase& c : kPages) {
    SCOPED_TRACE(::testing::Message() << "page " << c.page_number << " of " << c.page_size);
    Bytes page = testing::RandomPage(random_, c.page_size, random_());
    Bytes stored = Encrypt(c.page_number, page);
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + 32, stored.begin()));
    // OpenSSL offers no Camellia in XTS mode, so the reference builds it from single blocks and is
    // compared in the encrypting direction.
    EXPECT_EQ(Body(stored), testing::CamelliaXtsEncrypt(key, c.page_number, Body(page)));
    EXPECT_EQ(Decrypt(c.page_number, stored), page);
  }
}

// A vault whose check value was made with the zero-state SHA-256 derives its
// keys the same way.
TEST_F(PageCryptoTest, ZeroIvKeysDecryptWithOpenSslXts) {
  SetUpKeys(0x02, 1);
  Bytes key = testing::ZeroIvPbkdf2(password_, testing::KeySalt(kVolumeId, vault_id_), 64);
  // Shows that the two derivations really differ here, so the decryption below cannot succeed if
  // the zero-state flag is ignored.
  EXPECT_NE(key, testing::OpenSslPbkdf2(password_, testing::KeySalt(kVolumeId, vault_id_), 64));
  Bytes page = testing::RandomPage(random_, 4096, 0xDEADBEEF);
  Bytes stored = Encrypt(9, page);
  EXPECT_EQ(testing::OpenSslXtsAesDecrypt(key, 9, Body(stored)), Body(page));
}

// What an application cipher saw of one call.
struct CipherCall {
  // Key, unit and vault id are copied, so they can be compared after the call has returned,
  // whatever becomes of the caller's buffers.
  Bytes key;
  Bytes unit;
  Bytes vault_id;
  const uint8_t* data;
  uint32_t length;
};

struct CipherLog {
  std::vector<CipherCall> encrypts, decrypts;
  int result = 0;
};

int Record(std::vector<CipherCall>& calls, const uint8_t* key, uint32_t key_length,
           const uint8_t* unit, uint32_t unit_length, const uint8_t* vault_id,
           uint32_t vault_id_length, uint8_t* data, uint32_t length) {
  calls.push_back({Bytes(key, key + key_length), Bytes(unit, unit + unit_length),
                   Bytes(vault_id, vault_id + vault_id_length), data, length});
  // XOR with a fixed pattern is its own inverse, so one function serves both hooks. Byte 0 is
  // changed with 0x5A, byte 1 with 0x5B, and the pattern repeats after 256 bytes.
  for (uint32_t i = 0; i < length; ++i) data[i] ^= uint8_t(0x5A + i);
  return 0;
}

int EncryptHook(void* user, const uint8_t* key, uint32_t key_length, const uint8_t* unit,
                uint32_t unit_length, const uint8_t* vault_id, uint32_t vault_id_length,
                uint8_t* data, uint32_t length) {
  auto* log = static_cast<CipherLog*>(user);
  Record(log->encrypts, key, key_length, unit, unit_length, vault_id, vault_id_length, data,
         length);
  return log->result;
}

int DecryptHook(void* user, const uint8_t* key, uint32_t key_length, const uint8_t* unit,
                uint32_t unit_length, const uint8_t* vault_id, uint32_t vault_id_length,
                uint8_t* data, uint32_t length) {
  auto* log = static_cast<CipherLog*>(user);
  Record(log->decrypts, key, key_length, unit, unit_length, vault_id, vault_id_length, data,
         length);
  return log->result;
}

// The application's ciphers get the PBKDF2 key of their size, the page body
// in place, and the unit value (page number, then the stored checksum).
TEST_F(PageCryptoTest, ApplicationCiphersReceivePageNumberAndStoredChecksum) {
  CipherLog log;
  CryptoSetHooks(&context_, &log, nullptr, nullptr, EncryptHook, DecryptHook, nullptr);
  const std::pair<EncryptionMode, size_t> kCiphers[] = {{0x03, 32}, {0x04, 64}, {0x05, 128}};
  for (auto [mode, key_length] : kCiphers) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(mode));
    // Assigning in place keeps the address the context holds while clearing the calls of the
    // previous mode.
    log = {};
    SetUpKeys(mode);
    Bytes page = testing::RandomPage(random_, 1024, 0x89ABCDEF);
    Bytes stored = Encrypt(0x01020304, page);
    ASSERT_EQ(log.encrypts.size(), 1u);
    // The reference stays valid through Decrypt, which adds to the other vector. Another Encrypt
    // could reallocate encrypts and leave it dangling.
    const CipherCall& call = log.encrypts[0];
    EXPECT_EQ(call.key, testing::OpenSslPbkdf2(password_, testing::KeySalt(kVolumeId, vault_id_),
                                               key_length));
    // Two little-endian words: page number 0x01020304 gives 04 03 02 01, and the page's checksum
    // 0x89ABCDEF gives EF CD AB 89.
    EXPECT_EQ(call.unit, (Bytes{0x04, 0x03, 0x02, 0x01, 0xEF, 0xCD, 0xAB, 0x89}));
    EXPECT_EQ(call.vault_id, vault_id_);
    EXPECT_EQ(call.length, 1024u - 32);
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + 32, stored.begin()));
    EXPECT_EQ(stored[32], page[32] ^ 0x5A);

    EXPECT_EQ(Decrypt(0x01020304, stored), page);
    ASSERT_EQ(log.decrypts.size(), 1u);
    // The unit comes out the same from the stored page, so the checksum has to lie in the bytes
    // left clear.
    EXPECT_EQ(log.decrypts[0].unit, call.unit);
    EXPECT_EQ(log.decrypts[0].key, call.key);
  }
}

TEST_F(PageCryptoTest, ApplicationCipherFailureIsReturned) {
  CipherLog log;
  log.result = kVaultInterrupted;
  CryptoSetHooks(&context_, &log, nullptr, nullptr, EncryptHook, DecryptHook, nullptr);
  SetUpKeys(0x03);
  Bytes page(512), stored(512);
  EXPECT_EQ(CryptoEncryptPage(&context_, &pair_, 1, page.data(), stored.data(), 512),
            kVaultInterrupted);
  EXPECT_EQ(CryptoDecryptPage(&context_, &pair_, 1, stored.data(), 512), kVaultInterrupted);
  // Hooks taken away after the keys were made: refused, not skipped.
  CryptoSetHooks(&context_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The pair's keys are still ready, but the hook is looked up in the context when a page is
  // encrypted.
  EXPECT_EQ(CryptoEncryptPage(&context_, &pair_, 1, page.data(), stored.data(), 512),
            kVaultNoCustomEncryption);
}

// Until the password is given, an encrypted vault's pages are neither
// written in the clear nor read as if they were plain.
TEST_F(PageCryptoTest, PagesOfAnEncryptedVaultAreRefusedUntilKeysAreReady) {
  for (EncryptionMode mode : {0x02, 0x06, 0x43}) {
    KeyPairInit(&pair_, mode);
    // Different fills tell an untouched output buffer from one that received the plain page.
    Bytes page(512, 0x11), stored(512, 0x77);
    EXPECT_EQ(CryptoEncryptPage(&context_, &pair_, 3, page.data(), stored.data(), 512),
              kVaultInvalidPassword);
    EXPECT_EQ(stored, Bytes(512, 0x77));
    EXPECT_EQ(CryptoDecryptPage(&context_, &pair_, 3, stored.data(), 512), kVaultInvalidPassword);
    // The unit call is given one record and not the pair's ready flag, so it has to refuse by
    // itself.
    EXPECT_EQ(CryptoEncryptUnit(&context_, &pair_.encrypting, page.data(), 512, 3, 0),
              kVaultInvalidPassword);
    EXPECT_EQ(page, Bytes(512, 0x11));
  }
}

TEST_F(PageCryptoTest, UnencryptedVaultStoresPagesAsTheyAre) {
  KeyPairInit(&pair_, 0);
  Bytes page = testing::RandomPage(random_, 512, 5);
  EXPECT_EQ(Encrypt(8, page), page);
  EXPECT_EQ(Decrypt(8, page), page);
}

TEST_F(PageCryptoTest, XtsRefusesUnitsThatAreNotWholeBlocks) {
  SetUpKeys(0x02);
  Bytes data(100, 0x33);
  // No data, less than a block, and six blocks plus 4 bytes. The last is refused rather than
  // handled by ciphertext stealing; 96 bytes, exactly six blocks, pass.
  for (uint32_t length : {0u, 15u, 100u}) {
    EXPECT_EQ(CryptoEncryptUnit(&context_, &pair_.encrypting, data.data(), length, 1, 0),
              kVaultInvalidParameter)
        << length;
  }
  // Refusal has to come before any block is changed, so that the caller's buffer is not left half
  // encrypted.
  EXPECT_EQ(data, Bytes(100, 0x33));
  EXPECT_EQ(CryptoEncryptUnit(&context_, &pair_.encrypting, data.data(), 96, 1, 0), kVaultOk);
}

}  // namespace
}  // namespace corvenna
