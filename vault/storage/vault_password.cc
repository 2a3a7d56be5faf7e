#include "vault/storage/vault_password.h"

#include <algorithm>

#include "vault/storage/key_record.h"
#include "vault/storage/password_hash.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_lifecycle.h"
#include "vault/storage/vault_mount.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

bool Attached(const VaultContext* context) {
  return context->header != nullptr && context->password_lock_created != 0;
}

// Under the password lock.
int CheckLocked(VaultContext* context, const uint8_t* password, uint32_t length, bool* match) {
  EncryptionMode mode = VaultGetEncryptionMode(context);
  uint8_t check_value[kPasswordHashBytes];
  {
    VaultHeaderLock lock(context);
    std::copy_n(context->header + kHeaderPasswordCheck, kPasswordHashBytes, check_value);
  }
  uint8_t variant = 0;
  int result =
      CryptoCheckPassword(&context->crypto, mode, password, length,
                          VaultHeaderField(context, kHeaderVolumeId), check_value, match, &variant);
  if (result == kVaultOk && *match) context->hash_variant = variant;
  return result;
}

int SetupKeysLocked(VaultContext* context, const uint8_t* password, uint32_t length) {
  EncryptionMode mode = VaultGetEncryptionMode(context);
  uint8_t zero_iv = context->hash_variant == kZeroIvVariant ? 1 : 0;
  return CryptoSetupKeys(&context->crypto, &context->keys, mode, password, length,
                         VaultHeaderField(context, kHeaderVolumeId), 0, zero_iv);
}

}  // namespace

int VaultCheckPassword(VaultContext* context, const uint8_t* password, uint32_t length,
                       uint8_t* match, uint8_t* mode) {
  *match = 0;
  *mode = 0;
  if (!Attached(context)) return kVaultNotOpen;
  PlatMutexGuard guard(&context->password_lock);
  bool matched = false;
  int result = CheckLocked(context, password, length, &matched);
  *match = matched ? 0xFF : 0;
  *mode = VaultGetEncryptionMode(context);
  return result;
}

int VaultSetPassword(VaultContext* context, const uint8_t* password, uint32_t length) {
  if (!Attached(context)) return kVaultNotOpen;
  PlatMutexGuard guard(&context->password_lock);
  if (VaultGetEncryptionMode(context) == 0) return kVaultOk;
  bool matched = false;
  int result = CheckLocked(context, password, length, &matched);
  if (result != kVaultOk) return result;
  if (!matched) return kVaultInvalidPassword;
  result = SetupKeysLocked(context, password, length);
  if (result == kVaultOk) result = VaultResumeRecovery(context);
  if (result == kVaultOk && context->mounted != 0) result = PurgeUnlinkedObjects(context);
  return result;
}

}  // namespace corvenna
