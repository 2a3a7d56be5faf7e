#include "foundation/base/zero_memory.h"

#include <string.h>

namespace corvenna {

// Constant-initialised: no load-order dependency.
std::atomic<bool> ZeroMemoryEnabled{false};

void WipeMemory(void* data, size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

}  // namespace corvenna
