// Owners for memory that comes from the C allocator (malloc, strdup) and so
// must go back through free, never delete.
//
// OwnedText holds a strdup'd, NUL-terminated text; CopyText makes one. Both
// are plain values: thread-safe as far as the owner's own use of them is.
#ifndef CORVENNA_FOUNDATION_BASE_OWNED_MEMORY_H_
#define CORVENNA_FOUNDATION_BASE_OWNED_MEMORY_H_

#include <cstdlib>
#include <cstring>
#include <memory>

namespace corvenna {

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

using OwnedText = std::unique_ptr<char, FreeDeleter>;

// A private copy of `text`; empty when `text` is null or out of memory.
inline OwnedText CopyText(const char* text) {
  return OwnedText(text ? strdup(text) : nullptr);
}

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_BASE_OWNED_MEMORY_H_
