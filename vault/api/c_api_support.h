// What every function of the C interface (vault_c_api.h) shares: the guard
// that keeps C++ exceptions inside, and the tests of its context argument.
#ifndef CORVENNA_VAULT_API_C_API_SUPPORT_H_
#define CORVENNA_VAULT_API_C_API_SUPPORT_H_

#include "vault/storage/vault_context.h"
#include "vault/storage/vault_result.h"

namespace corvenna {

// Runs call and returns its code. The engine throws only when memory runs
// out (an allocation, or a container past its size limit), so whatever
// escapes becomes -19.
template <typename Call>
int CApiGuard(Call&& call) noexcept {
  try {
    return call();
  } catch (...) {
    return kVaultOutOfMemory;
  }
}

// -15 unless the context holds an open vault.
inline int CApiRequireOpen(const VaultContext* context) {
  return context != nullptr && context->header != nullptr ? kVaultOk : kVaultNotOpen;
}

// A context made and not yet open: the hook setters need only that.
inline int CApiRequireContext(const VaultContext* context) {
  return context != nullptr ? kVaultOk : kVaultNotOpen;
}

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_C_API_SUPPORT_H_
