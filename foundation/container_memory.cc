#include "foundation/container_memory.h"

#include <atomic>
#include <cstdlib>

namespace corvenna {
namespace {

// Allocations left before the injected failure; negative: none pending.
std::atomic<int> g_allocations_before_failure{-1};

bool InjectedFailure() {
  int left = g_allocations_before_failure.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (g_allocations_before_failure.compare_exchange_weak(left, left - 1,
                                                           std::memory_order_relaxed))
      return left == 0;
  }
  return false;
}

}  // namespace

void* ContainerAlloc(size_t bytes) {
  if (InjectedFailure()) return nullptr;
  return std::malloc(bytes);
}

void ContainerFree(void* block) {
  std::free(block);
}

void FailContainerAllocationAfter(int successes) {
  g_allocations_before_failure.store(successes < 0 ? -1 : successes, std::memory_order_relaxed);
}

}  // namespace corvenna
