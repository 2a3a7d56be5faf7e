// SecureWipe: zero-fills memory that held key material in a way the compiler
// may not drop as a dead store. SecureWipeStack does the same for the stack
// a function that just returned was using. Thread-safe on distinct buffers.
#ifndef CORVENNA_CRYPTO_SECURE_WIPE_H_
#define CORVENNA_CRYPTO_SECURE_WIPE_H_

#include <string.h>

#include <cstddef>
#include <cstdint>

namespace corvenna {

inline void SecureWipe(void* data, size_t length) {
  if (data && length) explicit_bzero(data, length);
}

// Overwrites kBytes of stack just below the caller's frame, where the
// frames of the functions it has called were: call it right after a
// function that spills key material from registers or keeps copies of it in
// locals (the compiler decides which, so only wiping the frames is sure).
template <size_t kBytes>
__attribute__((noinline)) void SecureWipeStack() {
  uint8_t area[kBytes];
  SecureWipe(area, sizeof(area));
}

}  // namespace corvenna

#endif  // CORVENNA_CRYPTO_SECURE_WIPE_H_
