/*
 * Stands between the program and the C allocator, so that tests can make allocations fail and
 * learn whether blocks were zero when released. The names follow the linker's --wrap option: calls
 * to malloc in the linked objects reach __wrap_malloc, and __real_malloc reaches the library's
 * own. An allocating wrapper first asks ThisAllocationFails and hands a new block to Allocated for
 * tracking. Released blocks are inspected before the real call, while their memory may still be
 * read. The state is plain globals, shared by all threads.
 */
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

// Blocks of one size, watched from their allocation to their release.
constexpr int kMaxSized = 64;
// Size 0 means that no size is watched.
size_t g_sized_size = 0;
const void* g_sized_blocks[kMaxSized];
int g_sized_count = 0;
int g_sized_freed = 0;
int g_sized_freed_nonzero = 0;

bool AllZero(const void* block, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

void* Allocated(void* block, size_t size) {
  if (block && g_sized_size != 0 && size == g_sized_size && g_sized_count < kMaxSized)
    g_sized_blocks[g_sized_count++] = block;
  return block;
}

void CheckSizedBlockFreed(const void* block) {
  for (int i = 0; i < g_sized_count; ++i) {
    if (g_sized_blocks[i] != block) continue;
    ++g_sized_freed;
    if (!AllZero(block, g_sized_size)) ++g_sized_freed_nonzero;
    // The last entry fills the gap, so order isn't kept: with three entries, freeing the first
    // moves the third to index 0 and leaves two.
    g_sized_blocks[i] = g_sized_blocks[--g_sized_count];
    return;
  }
}

bool ThisAllocationFails() {
  if (g_failing) return true;
  if (g_successes_before_failure < 0) return false;
  // Armed with 1, the first call sees 1, succeeds and leaves 0; the second sees 0, fails and
  // leaves -1, which disarms it.
  return g_successes_before_failure-- == 0;
}

}  // namespace

extern "C" {

void* __wrap_malloc(size_t size) {
  return ThisAllocationFails() ? nullptr : Allocated(__real_malloc(size), size);
}

void* __wrap_calloc(size_t count, size_t size) {
  // When count * size overflows, calloc returns null, so Allocated ignores the wrapped product.
  return ThisAllocationFails() ? nullptr : Allocated(__real_calloc(count, size), count * size);
}

void* __wrap_realloc(void* block, size_t size) {
  // As with the real realloc, a failure leaves the old block valid, so it also stays tracked.
  if (ThisAllocationFails()) return nullptr;
  // Counted as a release of the old block and a new allocation, even when the block stays in
  // place.
  CheckSizedBlockFreed(block);
  return Allocated(__real_realloc(block, size), size);
}

int __wrap_posix_memalign(void** block, size_t alignment, size_t size) {
  if (ThisAllocationFails()) return ENOMEM;
  int result = __real_posix_memalign(block, alignment, size);
  if (result == 0) Allocated(*block, size);
  return result;
}

void* __wrap_aligned_alloc(size_t alignment, size_t size) {
  return ThisAllocationFails() ? nullptr : Allocated(__real_aligned_alloc(alignment, size), size);
}

void __wrap_free(void* block) {
  if (block) CheckSizedBlockFreed(block);
  if (block != nullptr && block == g_watched) {
    g_watched_zero = AllZero(block, g_watched_size);
    g_watched_freed = true;
    // Forgotten on release, so a later block at the same address isn't taken for the watched one.
    g_watched = nullptr;
  }
  __real_free(block);
}

}  // extern "C"

namespace corvenna {
namespace wrapped_allocator {

FailingAllocations::FailingAllocations() {
  // A flag, not a count: the end of an inner guard would also end the outer one's failure, so
  // guards must not be nested.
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

void WatchBlocksOfSize(size_t size) {
  // Only blocks allocated from here on are recorded; earlier ones of this size stay unknown.
  g_sized_size = size;
  g_sized_count = 0;
  g_sized_freed = 0;
  g_sized_freed_nonzero = 0;
}

int SizedBlocksLive() {
  return g_sized_count;
}
int SizedBlocksFreed() {
  return g_sized_freed;
}
int SizedBlocksFreedNonZero() {
  return g_sized_freed_nonzero;
}

}  // namespace wrapped_allocator
}  // namespace corvenna
