#include "foundation/log/log_buffer_pool.h"

#include <cstdlib>

namespace corvenna {

LogBufferPool::LogBufferPool(int bufferSize, int maxKept) {
  if (bufferSize < 1 || maxKept < 0) return;
  // One spare slot so that a pool keeping nothing still has a list.
  kept_.reset(static_cast<void**>(calloc(static_cast<size_t>(maxKept) + 1, sizeof(void*))));
  if (kept_ == nullptr) return;
  buffer_size_ = bufferSize;
  max_kept_ = maxKept;
}

LogBufferPool::~LogBufferPool() {
  if (kept_ == nullptr) return;
  for (int i = 0; i < kept_count_; i++) free(kept_[i]);
}

char* LogBufferPool::Acquire(int size) {
  if (size < 1) size = 1;
  if (kept_ != nullptr && size <= buffer_size_) return static_cast<char*>(TakePooled());
  return static_cast<char*>(malloc(static_cast<size_t>(size)));
}

void* LogBufferPool::TakePooled() {
  {
    MutexLock lock(mutex_);
    if (kept_count_ > 0) return kept_[--kept_count_];
  }
  return malloc(static_cast<size_t>(buffer_size_));
}

void LogBufferPool::Release(void* buffer) {
  if (buffer == nullptr) return;
  if (kept_ != nullptr && max_kept_ > 0) {
    MutexLock lock(mutex_);
    if (kept_count_ < max_kept_) {
      kept_[kept_count_++] = buffer;
      return;
    }
  }
  free(buffer);
}

int LogBufferPool::KeptCount() {
  MutexLock lock(mutex_);
  return kept_count_;
}

}  // namespace corvenna
