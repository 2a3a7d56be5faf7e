// Passwords into check values and keys.
//
// A vault (or an encrypted file) stores a 32-byte check value of its
// password; the key that encrypts it is derived separately, so the check
// value reveals nothing about the key. Both use PBKDF2-HMAC-SHA-256 with
// 4096 iterations over a 32-byte salt made of the salt value (the vault's
// volume id or a file's key id, 4 bytes little-endian), the 16-byte vault
// id and a label, in these layouts:
//
//   check value:  salt value @0, vault id @4, "mintgrovelab" @20
//   key:          vault id @0, salt value @16, "quilted_fog_" @20
//
// With the zero-IV flag every SHA-256 inside starts from an all-zero state;
// older vaults stored check values made that way, and their keys are derived
// the same way. The key sources of the application use its hooks instead.
// Thread-safe: the context is only read, and temporaries are wiped.
#ifndef CORVENNA_VAULT_STORAGE_PASSWORD_HASH_H_
#define CORVENNA_VAULT_STORAGE_PASSWORD_HASH_H_

#include <cstdint>

#include "vault/storage/crypto_context.h"

namespace corvenna {

constexpr uint32_t kPasswordIterations = 4096;
constexpr uint32_t kPasswordSaltBytes = 32;
constexpr uint8_t kZeroIvVariant = 0xFF;

// The check value of a password, after the mode is checked. The password is
// the key (0x40): the application's password-hash hook makes it from the
// same salt, into a zeroed output. Returns 0, a mode error or the hook's.
int CryptoHashPassword(const CryptoContext* context, EncryptionMode mode, const uint8_t* password,
                       uint32_t length, uint32_t salt_value, uint8_t out[kPasswordHashBytes],
                       uint8_t zero_iv);

// Compares the password's check value with a stored one, standard SHA-256
// first and the zero-IV variant second; mode 0 always matches. *variant
// (when given) becomes kZeroIvVariant when only the variant matched, else
// 0. A mismatch sets *match to false and returns 0, or returns -16 when no
// match pointer is given. Hashing errors are returned as they come.
int CryptoCheckPassword(const CryptoContext* context, EncryptionMode mode, const uint8_t* password,
                        uint32_t length, uint32_t salt_value,
                        const uint8_t stored[kPasswordHashBytes], bool* match, uint8_t* variant);

// key_length bytes of key for the mode: the password's first bytes when
// the password is the key (-24 when it is shorter), PBKDF2 or the key hook
// (into a zeroed buffer) otherwise; -18 for a source that has no way to
// make a key. The mode itself is not checked here.
int VaultDeriveKey(const CryptoContext* context, EncryptionMode mode, const uint8_t* password,
                   uint32_t length, uint32_t salt_value, uint8_t* key, uint32_t key_length,
                   uint8_t zero_iv);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_PASSWORD_HASH_H_
