// ContainerAlloc and ContainerFree: the heap blocks of the containers (list
// arrays and map nodes).
//
// They are malloc and free, routed through one place so that tests can make
// a chosen allocation fail and check that the container stays unchanged.
// All functions are thread-safe.
#ifndef CORVENNA_FOUNDATION_CONTAINER_MEMORY_H_
#define CORVENNA_FOUNDATION_CONTAINER_MEMORY_H_

#include <cstddef>

namespace corvenna {

// A block of `bytes` bytes, or null when memory runs out.
void* ContainerAlloc(size_t bytes);
void ContainerFree(void* block);

// For tests: after `successes` more successful container allocations the
// next one fails, once. A negative value cancels a pending failure.
void FailContainerAllocationAfter(int successes);

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_CONTAINER_MEMORY_H_
