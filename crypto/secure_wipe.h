// SecureWipe: zero-fills memory that held key material in a way the compiler
// may not drop as a dead store. Thread-safe on distinct buffers.
#ifndef CORVENNA_CRYPTO_SECURE_WIPE_H_
#define CORVENNA_CRYPTO_SECURE_WIPE_H_

#include <string.h>

#include <cstddef>

namespace corvenna {

inline void SecureWipe(void* data, size_t length) {
  if (data && length) explicit_bzero(data, length);
}

}  // namespace corvenna

#endif  // CORVENNA_CRYPTO_SECURE_WIPE_H_
