// The texts of the vault codes: the fixed message of each engine code -1 to
// -43 (vault/storage/vault_result.h names them), strerror's text for every
// other code. VaultObject, VaultFileStream and the cache's core record these
// as last errors.
//
// Thread safety: any thread, any time.
#ifndef CORVENNA_VAULT_API_VAULT_ERROR_TEXT_H_
#define CORVENNA_VAULT_API_VAULT_ERROR_TEXT_H_

#include "foundation/base/owned_memory.h"

namespace corvenna {

// A new copy of the text of `code`: "" for 0, never a trailing CR LF. Null
// only when memory runs out.
OwnedText VaultErrorText(int code);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_VAULT_ERROR_TEXT_H_
