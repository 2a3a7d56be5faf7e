// What the file, directory, tag and search methods of VaultObject share:
// the frame that checks for an open vault and records a failure, the
// buffer growth of variable-size values, and handing a result buffer to the
// object's queue. Included by those methods' sources only.
#ifndef CORVENNA_VAULT_API_VAULT_OBJECT_CALL_H_
#define CORVENNA_VAULT_API_VAULT_OBJECT_CALL_H_

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/base/owned_memory.h"
#include "vault/api/vault_object.h"
#include "vault/storage/vault_result.h"

namespace corvenna {

// Runs call(context) with the vault kept open (-15 when none is); any
// failure is recorded as the last error.
template <typename Call>
int VaultObject::OnOpenVault(Call&& call) {
  VaultCall vault_call(*this);
  int result = vault_call.result();
  if (result == 0) result = call(vault_call.context());
  return result != 0 ? SetVaultError(result) : 0;
}

// Calls fill(buffer, &bytes), first with no buffer, then with one of the
// size the engine asks for while it answers -22 or 75. On 0, *out holds the
// value (null when it needed no buffer) and *bytes its size.
template <typename Fill>
int FillGrowing(Fill&& fill, std::unique_ptr<void, FreeDeleter>* out, uint32_t* bytes) {
  std::unique_ptr<void, FreeDeleter> buffer;
  uint32_t size = 0;
  for (;;) {
    int result = fill(buffer.get(), &size);
    if (result == 0) break;
    if (result != kVaultBufferTooSmall && result != EOVERFLOW) return result;
    buffer.reset(malloc(size != 0 ? size : 1));
    if (buffer == nullptr) return ENOMEM;
  }
  *out = std::move(buffer);
  *bytes = size;
  return 0;
}

// The 8-bit form of an engine text, made in a buffer sized by a first
// conversion.
inline int TextToLocaleBuffer(const char16_t* text, std::unique_ptr<void, FreeDeleter>* out) {
  uint32_t bytes = 0;
  char* none = nullptr;
  int result = VaultApiTextToLocale(text, &none, &bytes, 0);
  if (result != 0) return result;
  std::unique_ptr<void, FreeDeleter> buffer(malloc(bytes != 0 ? bytes : 1));
  if (buffer == nullptr) return ENOMEM;
  char* place = static_cast<char*>(buffer.get());
  result = VaultApiTextToLocale(text, &place, &bytes, 0);
  if (result != 0) return result;
  *out = std::move(buffer);
  return 0;
}

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_VAULT_OBJECT_CALL_H_
