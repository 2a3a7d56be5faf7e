/*
 * Checks how a password becomes the stored check value and the page key, and which encryption
 * modes are accepted. Built-in results are compared with OpenSSL's PBKDF2 or a zero-state version
 * of it; where the application supplies the function, a logging hook records what it was given and
 * writes a known pattern. The fixture's context starts without hooks, which the mode and
 * normalising tests rely on, and InstallHooks adds them where a test needs them.
 */
#include "vault/storage/password_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/vault/storage/crypto/vault_crypto_reference.h"
#include "vault/storage/crypto_context.h"
#include "vault/storage/key_record.h"
#include "vault/storage/page_crypto.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

using testing::Bytes;

// What the application's password-hash and key hooks were given.
struct HookLog {
  Bytes password, salt;
  bool output_zeroed = false;
  uint32_t out_length = 0;
  int calls = 0;
  int result = 0;
};

void Log(void* user, const uint8_t* password, uint32_t length, const uint8_t* salt,
         uint32_t salt_length, uint8_t* out, uint32_t out_length) {
  auto* log = static_cast<HookLog*>(user);
  log->password.assign(password, password + length);
  log->salt.assign(salt, salt + salt_length);
  // Has to be read before the loop below overwrites the buffer.
  log->output_zeroed = Bytes(out, out + out_length) == Bytes(out_length, 0);
  log->out_length = out_length;
  ++log->calls;
  // Byte i becomes 0xC0 + i, so the tests can recognise output that came from a hook. A 64-byte
  // key ends in 0xFF, just short of wrapping.
  for (uint32_t i = 0; i < out_length; ++i) out[i] = uint8_t(0xC0 + i);
}

// Fills the password-hash and the key slot alike; the salt in the log tells which use called it.
// The output is written even when the result is an error.
int HashHook(void* user, const uint8_t* password, uint32_t length, const uint8_t* salt,
             uint32_t salt_length, uint8_t* out, uint32_t out_length) {
  Log(user, password, length, salt, salt_length, out, out_length);
  return static_cast<HookLog*>(user)->result;
}

int CipherHook(void*, const uint8_t*, uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
               uint8_t*, uint32_t) {
  return 0;
}

class PasswordHashTest : public ::testing::Test {
 protected:
  PasswordHashTest() {
    std::mt19937 random(7);
    vault_id_ = RandomBytes(random, 16);
    CryptoSetVaultId(&context_, vault_id_.data());
  }
  void InstallHooks() {
    CryptoSetHooks(&context_, &log_, HashHook, HashHook, CipherHook, CipherHook, nullptr);
  }
  Bytes Hash(EncryptionMode mode, const Bytes& password, uint32_t salt_value, uint8_t zero_iv,
             int expected = kVaultOk) {
    // The nonzero fill means that a hook seeing zeros proves the buffer was cleared for it.
    Bytes out(32, 0xEE);
    EXPECT_EQ(CryptoHashPassword(&context_, mode, password.data(), uint32_t(password.size()),
                                 salt_value, out.data(), zero_iv),
              expected);
    return out;
  }
  Bytes Key(EncryptionMode mode, const Bytes& password, uint32_t salt_value, uint32_t length,
            uint8_t zero_iv) {
    Bytes key(length, 0xEE);
    EXPECT_EQ(VaultDeriveKey(&context_, mode, password.data(), uint32_t(password.size()),
                             salt_value, key.data(), length, zero_iv),
              kVaultOk);
    return key;
  }

  Bytes vault_id_;
  CryptoContext context_ = {};
  HookLog log_;
  Bytes password_ = testing::Text("p4ssw0rd");
};

TEST_F(PasswordHashTest, CheckValuesAndKeysAreOpenSslPbkdf2WithTheVaultSalts) {
  for (uint32_t salt_value : {0u, 1u, 0xA1B2C3D4u}) {
    SCOPED_TRACE(::testing::Message() << "salt value " << salt_value);
    Bytes check =
        testing::OpenSslPbkdf2(password_, testing::CheckValueSalt(salt_value, vault_id_), 32);
    EXPECT_EQ(Hash(0x02, password_, salt_value, 0), check);
    // Both built-in ciphers give the same check value, since it depends on password and salt but
    // not on the cipher.
    EXPECT_EQ(Hash(0x06, password_, salt_value, 0), check);
    Bytes key = testing::OpenSslPbkdf2(password_, testing::KeySalt(salt_value, vault_id_), 64);
    EXPECT_EQ(Key(0x02, password_, salt_value, 64, 0), key);
    // A 64-byte PBKDF2 output begins with the 32-byte output for the same salt. Without separate
    // salts, the stored check value would be the first half of the key.
    EXPECT_NE(
        key, testing::OpenSslPbkdf2(password_, testing::CheckValueSalt(salt_value, vault_id_), 64));
  }
}

TEST_F(PasswordHashTest, ZeroIvVariantMatchesAnIndependentZeroStatePbkdf2) {
  Bytes check = testing::ZeroIvPbkdf2(password_, testing::CheckValueSalt(5, vault_id_), 32);
  EXPECT_EQ(Hash(0x02, password_, 5, 1), check);
  EXPECT_EQ(Key(0x02, password_, 5, 64, 1),
            testing::ZeroIvPbkdf2(password_, testing::KeySalt(5, vault_id_), 64));
}

// Two vaults (or two files) with one password differ in check value and key.
TEST_F(PasswordHashTest, VaultIdAndVolumeIdEachChangeCheckValueAndKey) {
  Bytes check = Hash(0x02, password_, 5, 0);
  Bytes key = Key(0x02, password_, 5, 64, 0);
  EXPECT_NE(Hash(0x02, password_, 6, 0), check);
  EXPECT_NE(Key(0x02, password_, 6, 64, 0), key);
  // Changed in place without another CryptoSetVaultId: the context is expected to read the id
  // through the pointer it was given, so this buffer has to outlive its use.
  vault_id_[15] ^= 1;
  EXPECT_NE(Hash(0x02, password_, 5, 0), check);
  EXPECT_NE(Key(0x02, password_, 5, 64, 0), key);
}

TEST_F(PasswordHashTest, CheckFindsTheVariantThatMadeTheStoredValue) {
  Bytes standard = Hash(0x02, password_, 5, 0);
  Bytes zero_iv = Hash(0x02, password_, 5, 1);
  Bytes wrong = testing::Text("p4ssw0rD");
  // The last case passes the wrong password on purpose: an unencrypted vault has nothing to check,
  // so it matches.
  struct Case {
    const char* what;
    EncryptionMode mode;
    const Bytes* password;
    const Bytes* stored;
    bool match;
    uint8_t variant;
  } cases[] = {
      {"standard", 0x02, &password_, &standard, true, 0},
      {"zero IV", 0x02, &password_, &zero_iv, true, kZeroIvVariant},
      {"wrong password", 0x02, &wrong, &standard, false, 0},
      {"wrong password, zero IV", 0x02, &wrong, &zero_iv, false, 0},
      {"unencrypted vault", 0x00, &wrong, &standard, true, 0},
  };
  for (const Case& c : cases) {
    // Starting from the opposite answer, and from 0x55, makes a call that leaves either output
    // unwritten fail.
    bool match = !c.match;
    uint8_t variant = 0x55;
    EXPECT_EQ(
        CryptoCheckPassword(&context_, c.mode, c.password->data(), uint32_t(c.password->size()), 5,
                            c.stored->data(), &match, &variant),
        kVaultOk)
        << c.what;
    EXPECT_EQ(match, c.match) << c.what;
    EXPECT_EQ(variant, c.variant) << c.what;
    // With nowhere to put the answer, a mismatch becomes the return code; above, the same mismatch
    // gives kVaultOk with match false.
    EXPECT_EQ(
        CryptoCheckPassword(&context_, c.mode, c.password->data(), uint32_t(c.password->size()), 5,
                            c.stored->data(), nullptr, nullptr),
        c.match ? kVaultOk : kVaultInvalidPassword)
        << c.what;
  }
}

TEST_F(PasswordHashTest, ModesAreCheckedAgainstTheHooksGiven) {
  struct Case {
    // The low bits pick the cipher, 0x20 takes the key from a hook and 0x40 uses the password as
    // the key. 0x42 and 0x46 join 0x40 to a built-in cipher and are refused with or without hooks.
    // 0x65 sets both flags: without hooks the missing hook is reported, with them the combination
    // is.
    EncryptionMode mode;
    int without_hooks;
    int with_hooks;
  } cases[] = {
      {0x00, kVaultOk, kVaultOk},
      {0x01, kVaultInvalidParameter, kVaultInvalidParameter},  // normalise first
      {0x02, kVaultOk, kVaultOk},
      {0x22, kVaultNoCustomEncryption, kVaultOk},
      {0x42, kVaultInvalidParameter, kVaultInvalidParameter},
      {0x03, kVaultNoCustomEncryption, kVaultOk},
      {0x24, kVaultNoCustomEncryption, kVaultOk},
      {0x43, kVaultNoCustomEncryption, kVaultOk},
      {0x65, kVaultNoCustomEncryption, kVaultInvalidParameter},
      {0x06, kVaultOk, kVaultOk},
      {0x46, kVaultInvalidParameter, kVaultInvalidParameter},
      {0x86, kVaultInvalidParameter, kVaultInvalidParameter},
      {0x07, kVaultInvalidParameter, kVaultInvalidParameter},
      {0x1F, kVaultInvalidParameter, kVaultInvalidParameter},
      {0x20, kVaultInvalidParameter, kVaultInvalidParameter},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VaultCheckEncMode(&context_, c.mode), c.without_hooks) << int(c.mode);
    Hash(c.mode, password_, 1, 0, c.without_hooks);
  }
  InstallHooks();
  for (const Case& c : cases) EXPECT_EQ(VaultCheckEncMode(&context_, c.mode), c.with_hooks);
  // The password as key needs the password-hash hook in particular.
  CryptoSetHooks(&context_, &log_, nullptr, HashHook, CipherHook, CipherHook, nullptr);
  EXPECT_EQ(VaultCheckEncMode(&context_, 0x43), kVaultNoCustomEncryption);
  EXPECT_EQ(VaultCheckEncMode(&context_, 0x23), kVaultOk);
}

TEST_F(PasswordHashTest, NormalizingTurnsTheDefaultIntoXtsAes) {
  EncryptionMode mode = 0x01;
  EXPECT_EQ(CryptoNormalizeMode(&context_, &mode), kVaultOk);
  EXPECT_EQ(mode, 0x02);
  mode = 0x21;
  EXPECT_EQ(CryptoNormalizeMode(&context_, &mode), kVaultNoCustomEncryption);
  // The mode is rewritten even though the call reports a missing hook, and the 0x20 flag survives.
  EXPECT_EQ(mode, 0x22);
  mode = 0x06;
  EXPECT_EQ(CryptoNormalizeMode(&context_, &mode), kVaultOk);
  EXPECT_EQ(mode, 0x06);
}

TEST_F(PasswordHashTest, KeyLengthsFollowTheCipherOrThePassword) {
  struct Case {
    EncryptionMode mode;
    uint32_t length;
  } cases[] = {{0x00, 0},   {0x02, 64}, {0x22, 64},  {0x03, 32}, {0x04, 64},
               {0x05, 128}, {0x06, 64}, {0x43, 100}, {0x45, 100}};
  // Ciphers 0x03, 0x04 and 0x05 take 32, 64 and 128 bytes, but with the 0x40 flag the password's
  // 100 bytes replace both the 32 of 0x43 and the 128 of 0x45.
  for (const Case& c : cases) EXPECT_EQ(VaultKeyLength(c.mode, 100), c.length) << int(c.mode);
}

// The password is the key: a 100-byte password is a 100-byte key, and the
// check value comes from the application with the check-value salt.
TEST_F(PasswordHashTest, PasswordAsKeyUsesThePasswordAndTheHashHook) {
  InstallHooks();
  Bytes password(100);
  // Byte 85 is 85 * 3 + 1 = 256, which wraps to 0, so code that stopped at a zero byte would lose
  // the last 15 bytes.
  for (int i = 0; i < 100; ++i) password[i] = uint8_t(i * 3 + 1);
  Bytes check = Hash(0x43, password, 9, 0);
  EXPECT_EQ(log_.password, password);
  EXPECT_EQ(log_.salt, testing::CheckValueSalt(9, vault_id_));
  EXPECT_TRUE(log_.output_zeroed);
  EXPECT_EQ(log_.out_length, 32u);
  EXPECT_EQ(check[0], 0xC0);

  KeyPair pair = {};
  ASSERT_EQ(CryptoSetupKeys(&context_, &pair, 0x43, password.data(), 100, 9, 0, 0), kVaultOk);
  EXPECT_EQ(pair.encrypting.key_length, 100u);
  EXPECT_EQ(Bytes(pair.encrypting.key, pair.encrypting.key + 100), password);
  EXPECT_EQ(pair.decrypting.key, pair.encrypting.key);
  KeyPairFree(&pair);

  // The context holds a pointer to log_, so the hook returns the new result without being
  // installed again.
  log_.result = kVaultInterrupted;
  Hash(0x43, password, 9, 0, kVaultInterrupted);
}

TEST_F(PasswordHashTest, KeyHookGetsTheKeySaltAndAZeroedKey) {
  InstallHooks();
  Bytes key = Key(0x22, password_, 4, 64, 0);
  // Both hook slots hold HashHook, so the key salt is what shows that the call was for a key.
  EXPECT_EQ(log_.salt, testing::KeySalt(4, vault_id_));
  EXPECT_EQ(log_.password, password_);
  EXPECT_TRUE(log_.output_zeroed);
  EXPECT_EQ(key[63], uint8_t(0xC0 + 63));
  // The key source hook does not change how the check value is made.
  EXPECT_EQ(Hash(0x22, password_, 4, 0), Hash(0x02, password_, 4, 0));
}

}  // namespace
}  // namespace corvenna
