// The heap seam of the allocation tests: malloc, calloc, realloc,
// posix_memalign, aligned_alloc and free of every object linked into a
// binary that uses it (corvenna_wrap_heap) go through wrappers (ld --wrap)
// that can fail allocations and inspect one watched block when it is freed.
// Single-threaded use only.
#ifndef CORVENNA_TESTS_FOUNDATION_ALLOCATION_WRAPPED_ALLOCATOR_H_
#define CORVENNA_TESTS_FOUNDATION_ALLOCATION_WRAPPED_ALLOCATOR_H_

#include <cstddef>

namespace corvenna {
namespace wrapped_allocator {

// While one exists, every allocation fails.
class FailingAllocations {
 public:
  FailingAllocations();
  ~FailingAllocations();
};

// After `successes` more successful allocations the next one fails, once;
// a negative value disarms. AllocationFailurePending tells whether the armed
// failure has not happened yet, so a test can check that the operation it
// aimed at really met it.
void FailAllocationAfter(int successes);
bool AllocationFailurePending();

// Watches block; when it is freed, records whether its first size bytes
// were all zero at that moment.
void Watch(const void* block, size_t size);
bool WatchedBlockFreed();
bool WatchedBlockWasZero();

// Watches every block of exactly `size` bytes allocated from now on (0 stops)
// until it is freed: how many are still live, how many were freed, and how
// many of those held a non-zero byte when they were. A realloc counts as a
// free of the old block.
void WatchBlocksOfSize(size_t size);
int SizedBlocksLive();
int SizedBlocksFreed();
int SizedBlocksFreedNonZero();

}  // namespace wrapped_allocator
}  // namespace corvenna

#endif  // CORVENNA_TESTS_FOUNDATION_ALLOCATION_WRAPPED_ALLOCATOR_H_
