#include "vault/storage/password_hash.h"

#include <cstring>

#include "crypto/hmac_sha256.h"
#include "crypto/secure_wipe.h"
#include "foundation/base/fatal.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr char kCheckLabel[] = "mintgrovelab";
constexpr char kKeyLabel[] = "quilted_fog_";
constexpr uint32_t kLabelBytes = 12;
static_assert(sizeof(kCheckLabel) - 1 == kLabelBytes && sizeof(kKeyLabel) - 1 == kLabelBytes);
static_assert(4 + kVaultIdBytes + kLabelBytes == kPasswordSaltBytes);

struct Salt {
  uint8_t bytes[kPasswordSaltBytes];
};

const uint8_t* VaultId(const CryptoContext* context) {
  CORVENNA_ASSERT(context->vault_id != nullptr, "Password hashed before the vault id is known");
  return context->vault_id;
}

Salt CheckValueSalt(const CryptoContext* context, uint32_t salt_value) {
  Salt salt;
  StoreLe32(salt.bytes, salt_value);
  std::memcpy(salt.bytes + 4, VaultId(context), kVaultIdBytes);
  std::memcpy(salt.bytes + 4 + kVaultIdBytes, kCheckLabel, kLabelBytes);
  return salt;
}

Salt KeySalt(const CryptoContext* context, uint32_t salt_value) {
  Salt salt;
  std::memcpy(salt.bytes, VaultId(context), kVaultIdBytes);
  StoreLe32(salt.bytes + kVaultIdBytes, salt_value);
  std::memcpy(salt.bytes + kVaultIdBytes + 4, kKeyLabel, kLabelBytes);
  return salt;
}

// Differences of the two values, without an early exit.
bool SameCheckValue(const uint8_t* a, const uint8_t* b) {
  uint8_t difference = 0;
  for (uint32_t i = 0; i < kPasswordHashBytes; ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

// Hashes with one variant and compares; the hash is wiped either way.
int HashMatches(const CryptoContext* context, EncryptionMode mode, const uint8_t* password,
                uint32_t length, uint32_t salt_value, const uint8_t* stored, uint8_t zero_iv,
                bool* same) {
  uint8_t hash[kPasswordHashBytes];
  int result = CryptoHashPassword(context, mode, password, length, salt_value, hash, zero_iv);
  *same = result == kVaultOk && SameCheckValue(hash, stored);
  SecureWipe(hash, sizeof(hash));
  return result;
}

}  // namespace

int CryptoHashPassword(const CryptoContext* context, EncryptionMode mode, const uint8_t* password,
                       uint32_t length, uint32_t salt_value, uint8_t out[kPasswordHashBytes],
                       uint8_t zero_iv) {
  if (int result = VaultCheckEncMode(context, mode)) return result;
  Salt salt = CheckValueSalt(context, salt_value);
  if (EncryptionKeySource(mode) == kKeySourcePassword) {
    std::memset(out, 0, kPasswordHashBytes);
    return context->password_hash(context->user_data, password, length, salt.bytes,
                                  kPasswordSaltBytes, out, kPasswordHashBytes);
  }
  Pbkdf2HmacSha256(nullptr, password, length, salt.bytes, kPasswordSaltBytes, kPasswordIterations,
                   out, kPasswordHashBytes, zero_iv);
  return kVaultOk;
}

int CryptoCheckPassword(const CryptoContext* context, EncryptionMode mode, const uint8_t* password,
                        uint32_t length, uint32_t salt_value,
                        const uint8_t stored[kPasswordHashBytes], bool* match, uint8_t* variant) {
  bool same = mode == 0;
  uint8_t matched_variant = 0;
  int result = kVaultOk;
  if (!same) result = HashMatches(context, mode, password, length, salt_value, stored, 0, &same);
  if (result == kVaultOk && !same) {
    result = HashMatches(context, mode, password, length, salt_value, stored, 1, &same);
    if (same) matched_variant = kZeroIvVariant;
  }
  if (variant) *variant = matched_variant;
  if (match) *match = same;
  if (result == kVaultOk && !same && !match) return kVaultInvalidPassword;
  return result;
}

int VaultDeriveKey(const CryptoContext* context, EncryptionMode mode, const uint8_t* password,
                   uint32_t length, uint32_t salt_value, uint8_t* key, uint32_t key_length,
                   uint8_t zero_iv) {
  uint8_t source = EncryptionKeySource(mode);
  if (source == kKeySourcePassword) {
    if (key_length > length) return kVaultInvalidParameter;
    if (key_length > 0) std::memcpy(key, password, key_length);
    return kVaultOk;
  }
  Salt salt = KeySalt(context, salt_value);
  if (source == kKeySourcePbkdf2) {
    Pbkdf2HmacSha256(nullptr, password, length, salt.bytes, kPasswordSaltBytes, kPasswordIterations,
                     key, key_length, zero_iv);
    return kVaultOk;
  }
  if (source == kKeySourceHook && context->derive_key) {
    if (key_length > 0) std::memset(key, 0, key_length);
    return context->derive_key(context->user_data, password, length, salt.bytes, kPasswordSaltBytes,
                               key, key_length);
  }
  return kVaultNoCustomEncryption;
}

}  // namespace corvenna
