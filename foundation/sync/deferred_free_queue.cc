#include "foundation/sync/deferred_free_queue.h"

#include <cstdlib>
#include <utility>

#include "foundation/base/time_helpers.h"

namespace corvenna {

DeferredFreeQueue::DeferredFreeQueue(Clock clock) : clock_(clock ? clock : MonotonicMillis) {
  // Without memory for the first ring the queue starts without one; the
  // first Enqueue tries again.
  ResizeLocked(kInitialCapacity);
}

DeferredFreeQueue::~DeferredFreeQueue() {
  Purge(true);
}

uint32_t DeferredFreeQueue::CountLocked() const {
  if (entries_ == nullptr || capacity_ == 0) return 0;
  if (head_ > tail_) return tail_ + (capacity_ - head_) + 1;
  return tail_ - head_ + 1;
}

uint32_t DeferredFreeQueue::Count() {
  MutexLock lock(mutex_);
  return CountLocked();
}

uint32_t DeferredFreeQueue::Capacity() {
  MutexLock lock(mutex_);
  return capacity_;
}

bool DeferredFreeQueue::IsFull() {
  MutexLock lock(mutex_);
  if (capacity_ == 0) return false;
  return (head_ == 0 && tail_ == capacity_ - 1) || tail_ + 1 == head_;
}

void DeferredFreeQueue::SetFreeHook(FreeHook hook) {
  MutexLock lock(mutex_);
  hook_ = hook;
}

int DeferredFreeQueue::Enqueue(void* block) {
  if (block == nullptr) return 1;
  MutexLock lock(mutex_);
  if (entries_ == nullptr && !ResizeLocked(kInitialCapacity)) return 0;
  if (CountLocked() == capacity_ - 1) {
    PurgeLocked(false);
    if (CountLocked() == capacity_ - 1 && !ResizeLocked(capacity_ * 2)) return 0;
  }
  tail_ = tail_ == capacity_ - 1 ? 0 : tail_ + 1;
  entries_[tail_] = Entry{block, clock_()};
  return 1;
}

void DeferredFreeQueue::Purge(bool force) {
  MutexLock lock(mutex_);
  PurgeLocked(force);
}

bool DeferredFreeQueue::FreeHeadIfExpired(bool force, uint64_t now) {
  Entry& entry = entries_[head_];
  if (entry.block != nullptr) {
    if (!force && (now < entry.queued_ms || now - entry.queued_ms <= kKeepMs)) return false;
    if (hook_) hook_(entry.block);
    free(entry.block);
    entry.block = nullptr;
  }
  head_++;
  return true;
}

void DeferredFreeQueue::PurgeLocked(bool force) {
  if (entries_ == nullptr || capacity_ == 0) return;
  const uint64_t now = clock_();
  bool reached_young_block = false;
  if (head_ > tail_) {  // the used region wraps: first its part up to the end
    while (head_ < capacity_ && !reached_young_block)
      reached_young_block = !FreeHeadIfExpired(force, now);
    if (head_ == capacity_) head_ = 0;
  }
  if (!reached_young_block) {
    while (head_ <= tail_ && FreeHeadIfExpired(force, now)) {
    }
    if (head_ > tail_) head_ = tail_ = 0;
  }
  if (force) {
    entries_.reset();
    capacity_ = 0;
  } else if (CountLocked() < capacity_ / 4) {
    ResizeLocked(capacity_ / 2);
  }
}

bool DeferredFreeQueue::Resize(uint32_t newCapacity) {
  MutexLock lock(mutex_);
  return ResizeLocked(newCapacity);
}

bool DeferredFreeQueue::ResizeLocked(uint32_t newCapacity) {
  const uint32_t count = CountLocked();
  if (newCapacity < 2 || newCapacity <= count) return false;
  Ring ring(static_cast<Entry*>(calloc(newCapacity, sizeof(Entry))));
  if (ring == nullptr) return false;
  uint32_t copied = 0;
  for (uint32_t i = 0; i < count; i++) ring[copied++] = entries_[(head_ + i) % capacity_];
  entries_ = std::move(ring);
  head_ = 0;
  tail_ = copied > 0 ? copied - 1 : 0;
  capacity_ = newCapacity;
  return true;
}

}  // namespace corvenna
