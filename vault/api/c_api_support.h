// What every function of the C interface (vault_c_api.h) shares: the guard
// that keeps C++ exceptions inside, the tests of its context, path and
// handle arguments, and out arguments the caller may leave null.
#ifndef CORVENNA_VAULT_API_C_API_SUPPORT_H_
#define CORVENNA_VAULT_API_C_API_SUPPORT_H_

#include <cstdint>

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

// Runs call on an open vault.
template <typename Call>
int CApiOnVault(const VaultContext* context, Call&& call) {
  int result = CApiRequireOpen(context);
  if (result != kVaultOk) return result;
  return CApiGuard(call);
}

// Runs call on an open vault with a path to work on.
template <typename Call>
int CApiOnPath(const VaultContext* context, const char16_t* path, Call&& call) {
  if (path == nullptr) return kVaultInvalidParameter;
  return CApiOnVault(context, call);
}

// Runs call on a handle; the handle itself refuses once its vault closed.
template <typename Handle, typename Call>
int CApiOnHandle(const Handle* handle, Call&& call) {
  if (handle == nullptr) return kVaultInvalidHandle;
  return CApiGuard(call);
}

// Writes a value the engine produced to an out argument the caller may
// leave null.
template <typename T>
void CApiDeliver(T* out, T value) {
  if (out != nullptr) *out = value;
}

// Flags handed back to C are 0xFF or 0.
constexpr uint8_t kCApiYes = 0xFF;

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_C_API_SUPPORT_H_
