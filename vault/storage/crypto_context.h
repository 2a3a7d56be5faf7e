// Encryption modes and the per-vault crypto context.
//
// An `EncryptionMode` byte names the cipher in its low five bits and the
// source of the key in its high three. Two ciphers are built in (XTS over
// AES-256 and over Camellia-256); three cipher kinds and two key sources are
// the application's, reached through the hooks of the `CryptoContext`.
//
// A vault holds one `CryptoContext`, cleared at creation. Its hooks and the
// vault id pointer are set while the vault is set up, before any thread
// hashes or encrypts through it; afterwards it is only read, so any number
// of threads may use it at once. The context does not own the vault id: it
// points into the vault's header page.
#ifndef CORVENNA_VAULT_STORAGE_CRYPTO_CONTEXT_H_
#define CORVENNA_VAULT_STORAGE_CRYPTO_CONTEXT_H_

#include <cstdint>

#include "crypto/xts.h"

namespace corvenna {

using EncryptionMode = uint8_t;

constexpr uint8_t kEncryptionAlgorithmMask = 0x1F;
constexpr uint8_t kEncryptionSourceMask = 0xE0;

constexpr uint8_t kAlgorithmNone = 0;
constexpr uint8_t kAlgorithmDefault = 1;  // stands for kAlgorithmXtsAes256
constexpr uint8_t kAlgorithmXtsAes256 = kXtsAlgorithmAes256;
constexpr uint8_t kAlgorithmCustom32 = 3;   // application cipher, 32-byte key
constexpr uint8_t kAlgorithmCustom64 = 4;   // 64-byte key
constexpr uint8_t kAlgorithmCustom128 = 5;  // 128-byte key
constexpr uint8_t kAlgorithmXtsCamellia256 = kXtsAlgorithmCamellia256;

constexpr uint8_t kKeySourcePbkdf2 = 0x00;
constexpr uint8_t kKeySourceHook = 0x20;      // the application's key hook
constexpr uint8_t kKeySourcePassword = 0x40;  // the password is the key

constexpr uint32_t kVaultIdBytes = 16;
constexpr uint32_t kPasswordHashBytes = 32;

inline uint8_t EncryptionAlgorithm(EncryptionMode mode) {
  return mode & kEncryptionAlgorithmMask;
}
inline uint8_t EncryptionKeySource(EncryptionMode mode) {
  return mode & kEncryptionSourceMask;
}

// (user data, password, length, salt, salt length, out value, 32)
using PasswordHashHook = int (*)(void* user_data, const uint8_t* password, uint32_t length,
                                 const uint8_t* salt, uint32_t salt_length, uint8_t* out,
                                 uint32_t out_length);
// (user data, password, length, salt, salt length, out key, key length)
using KeyDerivationHook = int (*)(void* user_data, const uint8_t* password, uint32_t length,
                                  const uint8_t* salt, uint32_t salt_length, uint8_t* key,
                                  uint32_t key_length);
// (user data, key, key length, unit value, 8, vault id, 16, data, length):
// transforms the data in place. The unit value is the unit number in its
// low word and the unit's second word (a page's stored checksum) above it.
using UnitCipherHook = int (*)(void* user_data, const uint8_t* key, uint32_t key_length,
                               const uint8_t* unit, uint32_t unit_length, const uint8_t* vault_id,
                               uint32_t vault_id_length, uint8_t* data, uint32_t length);
// (user data, UTF-16 file name, password buffer, in/out its size in bytes,
// out seconds to remember the key); -16 when the user gives up, -22 when
// the buffer is too small.
using FilePasswordHook = int (*)(void* user_data, const char16_t* file_name, char16_t* buffer,
                                 uint32_t* buffer_bytes, uint32_t* remember_seconds);

struct CryptoContext {
  const uint8_t* vault_id = nullptr;  // kVaultIdBytes, the header's; not owned
  void* user_data = nullptr;
  PasswordHashHook password_hash = nullptr;
  KeyDerivationHook derive_key = nullptr;
  UnitCipherHook encrypt = nullptr;
  UnitCipherHook decrypt = nullptr;
  FilePasswordHook file_password = nullptr;
};

// Stores every hook and the user data; the vault id stays.
void CryptoSetHooks(CryptoContext* context, void* user_data, PasswordHashHook password_hash,
                    KeyDerivationHook derive_key, UnitCipherHook encrypt, UnitCipherHook decrypt,
                    FilePasswordHook file_password);
void CryptoSetVaultId(CryptoContext* context, const uint8_t* vault_id);

// 0 for a mode this context can serve; -24 for an unknown or ill-formed
// mode (the default cipher 1 included: normalise it first), -18 when a hook
// the mode needs is missing.
int VaultCheckEncMode(const CryptoContext* context, EncryptionMode mode);
// The same without the hooks: 0 or -24. An application installs its hooks
// on an open vault, so opening checks only this much.
int VaultCheckEncModeForm(EncryptionMode mode);
// Turns the default cipher into XTS-AES-256, then checks the mode.
int CryptoNormalizeMode(const CryptoContext* context, EncryptionMode* mode);

// Key bytes a mode uses: the password's length when the password is the
// key, else by cipher (64 for XTS, 32, 64 or 128 for the application's);
// 0 for none.
uint32_t VaultKeyLength(EncryptionMode mode, uint32_t password_length);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_CRYPTO_CONTEXT_H_
