// The password of an encrypted vault: checking one against the header's
// check value, and readying the page keys with it.
//
// A vault opened without its password reads and writes no encrypted page
// (-16). When its mount deferred a recovery for want of the keys, setting
// the password runs that recovery and starts the session the mount could
// not start, so the vault becomes writable only once its journal is
// replayed.
//
// Threads: the password lock serialises checks and key set-up; the
// password is only read and never kept.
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

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_VAULT_PASSWORD_H_
