#include "tests/foundation/allocation/wrapped_allocator.h"

#include <cerrno>
#include <cstddef>

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
int __real_posix_memalign(void** block, size_t alignment, size_t size);
void* __real_aligned_alloc(size_t alignment, size_t size);
void __real_free(void* block);
}

namespace {

bool g_failing = false;
// Successful allocations left before the one that fails; negative: none armed.
int g_successes_before_failure = -1;
const void* g_watched = nullptr;
size_t g_watched_size = 0;
bool g_watched_freed = false;
bool g_watched_zero = false;

bool ThisAllocationFails() {
  if (g_failing) return true;
  if (g_successes_before_failure < 0) return false;
  return g_successes_before_failure-- == 0;
}

}  // namespace

extern "C" {

void* __wrap_malloc(size_t size) {
  return ThisAllocationFails() ? nullptr : __real_malloc(size);
}

void* __wrap_calloc(size_t count, size_t size) {
  return ThisAllocationFails() ? nullptr : __real_calloc(count, size);
}

void* __wrap_realloc(void* block, size_t size) {
  return ThisAllocationFails() ? nullptr : __real_realloc(block, size);
}

int __wrap_posix_memalign(void** block, size_t alignment, size_t size) {
  return ThisAllocationFails() ? ENOMEM : __real_posix_memalign(block, alignment, size);
}

void* __wrap_aligned_alloc(size_t alignment, size_t size) {
  return ThisAllocationFails() ? nullptr : __real_aligned_alloc(alignment, size);
}

void __wrap_free(void* block) {
  if (block != nullptr && block == g_watched) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    bool zero = true;
    for (size_t i = 0; i < g_watched_size; ++i) zero = zero && bytes[i] == 0;
    g_watched_zero = zero;
    g_watched_freed = true;
    g_watched = nullptr;
  }
  __real_free(block);
}

}  // extern "C"

namespace corvenna {
namespace wrapped_allocator {

FailingAllocations::FailingAllocations() {
  g_failing = true;
}
FailingAllocations::~FailingAllocations() {
  g_failing = false;
}

void FailAllocationAfter(int successes) {
  g_successes_before_failure = successes < 0 ? -1 : successes;
}

bool AllocationFailurePending() {
  return g_successes_before_failure >= 0;
}

void Watch(const void* block, size_t size) {
  g_watched = block;
  g_watched_size = size;
  g_watched_freed = false;
  g_watched_zero = false;
}

bool WatchedBlockFreed() {
  return g_watched_freed;
}
bool WatchedBlockWasZero() {
  return g_watched_zero;
}

}  // namespace wrapped_allocator
}  // namespace corvenna
