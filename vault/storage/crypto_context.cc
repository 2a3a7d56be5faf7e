#include "vault/storage/crypto_context.h"

#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

bool IsXts(uint8_t algorithm) {
  return algorithm == kAlgorithmXtsAes256 || algorithm == kAlgorithmXtsCamellia256;
}

bool IsCustom(uint8_t algorithm) {
  return algorithm >= kAlgorithmCustom32 && algorithm <= kAlgorithmCustom128;
}

// A null context checks the mode's form only, not the hooks it needs.
int CheckAlgorithm(const CryptoContext* context, uint8_t algorithm, uint8_t source) {
  if (IsXts(algorithm))
    return source == kKeySourcePbkdf2 || source == kKeySourceHook ? kVaultOk
                                                                  : kVaultInvalidParameter;
  if (IsCustom(algorithm))
    return !context || (context->encrypt && context->decrypt) ? kVaultOk : kVaultNoCustomEncryption;
  return kVaultInvalidParameter;
}

int CheckKeySource(const CryptoContext* context, uint8_t source) {
  switch (source) {
    case kKeySourcePbkdf2:
      return kVaultOk;
    case kKeySourceHook:
      return !context || context->derive_key ? kVaultOk : kVaultNoCustomEncryption;
    case kKeySourcePassword:
      return !context || context->password_hash ? kVaultOk : kVaultNoCustomEncryption;
    default:
      return kVaultInvalidParameter;
  }
}

}  // namespace

void CryptoSetHooks(CryptoContext* context, void* user_data, PasswordHashHook password_hash,
                    KeyDerivationHook derive_key, UnitCipherHook encrypt, UnitCipherHook decrypt,
                    FilePasswordHook file_password) {
  context->user_data = user_data;
  context->password_hash = password_hash;
  context->derive_key = derive_key;
  context->encrypt = encrypt;
  context->decrypt = decrypt;
  context->file_password = file_password;
}

void CryptoSetVaultId(CryptoContext* context, const uint8_t* vault_id) {
  context->vault_id = vault_id;
}

int VaultCheckEncMode(const CryptoContext* context, EncryptionMode mode) {
  if (mode == 0) return kVaultOk;
  uint8_t source = EncryptionKeySource(mode);
  if (int result = CheckAlgorithm(context, EncryptionAlgorithm(mode), source)) return result;
  return CheckKeySource(context, source);
}

int VaultCheckEncModeForm(EncryptionMode mode) {
  return VaultCheckEncMode(nullptr, mode);
}

int CryptoNormalizeMode(const CryptoContext* context, EncryptionMode* mode) {
  if (EncryptionAlgorithm(*mode) == kAlgorithmDefault)
    *mode = EncryptionKeySource(*mode) | kAlgorithmXtsAes256;
  return VaultCheckEncMode(context, *mode);
}

uint32_t VaultKeyLength(EncryptionMode mode, uint32_t password_length) {
  if (EncryptionKeySource(mode) == kKeySourcePassword) return password_length;
  switch (EncryptionAlgorithm(mode)) {
    case kAlgorithmXtsAes256:
    case kAlgorithmXtsCamellia256:
      return kXtsKeyBytes;
    case kAlgorithmCustom32:
      return 32;
    case kAlgorithmCustom64:
      return 64;
    case kAlgorithmCustom128:
      return 128;
    default:
      return 0;
  }
}

}  // namespace corvenna
