// DeferredFreeQueue: keeps heap blocks that were handed to the application
// as results alive for more than ten seconds, then frees them.
//
// The queue owns every block given to Enqueue (allocated with malloc, freed
// with free, each passed to the free hook first when one is set). Blocks are
// freed oldest first when an Enqueue finds the ring one slot from full, and
// all at once when the queue is destroyed. Ages come from a monotonic clock,
// so a block is never freed early whatever the wall clock does. Every public
// call is thread-safe; the hook runs with the queue's lock held and must not
// call back into the queue.
#ifndef CORVENNA_FOUNDATION_SYNC_DEFERRED_FREE_QUEUE_H_
#define CORVENNA_FOUNDATION_SYNC_DEFERRED_FREE_QUEUE_H_

#include <cstdint>
#include <memory>

#include "foundation/base/mutex.h"
#include "foundation/base/owned_memory.h"
#include "foundation/base/thread_annotations.h"

namespace corvenna {

class DeferredFreeQueue {
 public:
  using FreeHook = void (*)(void* block);
  // Milliseconds on a clock that never goes back.
  using Clock = uint64_t (*)();

  static constexpr uint32_t kInitialCapacity = 128;
  // A block is freed only once it has been queued for longer than this.
  static constexpr uint64_t kKeepMs = 10000;

  // `clock` defaults to the monotonic clock.
  explicit DeferredFreeQueue(Clock clock = nullptr);
  ~DeferredFreeQueue();
  DeferredFreeQueue(const DeferredFreeQueue&) = delete;
  DeferredFreeQueue& operator=(const DeferredFreeQueue&) = delete;

  // 1 when queued (a null block queues nothing); 0 when the ring had to grow
  // and could not, in which case the block stays the caller's.
  int Enqueue(void* block);
  // Frees the expired blocks from the oldest on, or every block when forced
  // (which also releases the ring; a later Enqueue builds a new one).
  void Purge(bool force);
  // Moves the queued blocks into a ring of the new size; false when it could
  // not be allocated or would not hold them.
  bool Resize(uint32_t newCapacity);
  void SetFreeHook(FreeHook hook);
  bool IsFull();
  // Slots from the oldest to the newest, inclusive: an empty queue counts 1.
  uint32_t Count();
  uint32_t Capacity();

 private:
  struct Entry {
    void* block;
    uint64_t queued_ms;
  };

  uint32_t CountLocked() const CORVENNA_REQUIRES(mutex_);
  void PurgeLocked(bool force) CORVENNA_REQUIRES(mutex_);
  bool ResizeLocked(uint32_t newCapacity) CORVENNA_REQUIRES(mutex_);
  // Frees the block at head when it has expired; false when it is too young.
  bool FreeHeadIfExpired(bool force, uint64_t now) CORVENNA_REQUIRES(mutex_);

  mutable Mutex mutex_;
  using Ring = std::unique_ptr<Entry[], FreeDeleter>;  // from calloc
  Ring entries_ CORVENNA_GUARDED_BY(mutex_);
  uint32_t head_ CORVENNA_GUARDED_BY(mutex_) = 0;
  uint32_t tail_ CORVENNA_GUARDED_BY(mutex_) = 0;
  uint32_t capacity_ CORVENNA_GUARDED_BY(mutex_) = 0;
  FreeHook hook_ CORVENNA_GUARDED_BY(mutex_) = nullptr;
  Clock clock_;
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_SYNC_DEFERRED_FREE_QUEUE_H_
