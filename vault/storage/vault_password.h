// The password of an encrypted vault: checking one against the header's
// check value, and readying the page keys with it.
//
// A vault opened without its password reads and writes no encrypted page
// (-16). When its mount deferred a recovery for want of the keys, setting
// the password runs that recovery and starts the session the mount could
// not start, so the vault becomes writable only once its journal is
// replayed.
//
// Threads: the password lock serialises checks, key set-up and changes of
// encryption; a password is only read and never kept, except the default
// file passwords, which the context copies.
#ifndef CORVENNA_VAULT_STORAGE_VAULT_PASSWORD_H_
#define CORVENNA_VAULT_STORAGE_VAULT_PASSWORD_H_

#include <cstdint>

#include "vault/storage/vault_context.h"

namespace corvenna {

// *match is 0xFF when the password matches (always for an unencrypted
// vault); the hash variant that matched is remembered for the key
// derivation. *mode is the header's mode. -15 when no vault is open.
int VaultCheckPassword(VaultContext* context, const uint8_t* password, uint32_t length,
                       uint8_t* match, uint8_t* mode);
// 0 at once for an unencrypted vault. Else -16 for a wrong password; then
// the keys are derived (only then are they ready), a recovery the mount
// deferred runs, and the purge of objects deleted while open. A failed
// recovery is returned and stays due; the header keeps its marker and
// journal.
int VaultSetPassword(VaultContext* context, const uint8_t* password, uint32_t length);

// Re-encrypts the vault under a new mode (1 becomes 2; 0 leaves it clear)
// with keys and check value from password. The current keys must be
// ready (-16) and no transaction active (-10; none starts meanwhile); -17
// read-only. Every committed page is rewritten, made durable, and only
// then does the header name the new mode, which the keys then follow.
// Progress is reported with operation 12, or 13 for a change to mode 0.
int VaultChangeEncryption(VaultContext* context, EncryptionMode mode, const uint8_t* password,
                          uint32_t length, void* progress_data, VaultProgressHook progress);

// The mode new files get and the passwords tried when an encrypted file is
// opened and given to new encrypted files; a null or empty password clears
// its slot. The context keeps copies, wiped when replaced. -19 changes
// nothing. Readers of these slots take the password lock.
int VaultSetFileEncryptionDefaults(VaultContext* context, EncryptionMode mode,
                                   const uint8_t* open_password, uint32_t open_length,
                                   const uint8_t* new_password, uint32_t new_length);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_VAULT_PASSWORD_H_
