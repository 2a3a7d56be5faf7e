// LogBufferPool: line buffers for the debug log, kept for reuse.
//
// Acquire hands out a buffer of at least the requested size; requests up to
// the pool's buffer size get a pooled buffer, which may be larger than that
// size (one made for a long line is kept like the others). Release takes any
// buffer back and keeps it while fewer than the maximum are kept, else frees
// it. The pool owns the buffers it keeps and frees them when it is
// destroyed. Acquire and Release are thread-safe.
#ifndef CORVENNA_FOUNDATION_LOG_LOG_BUFFER_POOL_H_
#define CORVENNA_FOUNDATION_LOG_LOG_BUFFER_POOL_H_

#include <memory>

#include "foundation/base/mutex.h"
#include "foundation/base/owned_memory.h"
#include "foundation/base/thread_annotations.h"

namespace corvenna {

class LogBufferPool {
 public:
  // With bufferSize < 1 or maxKept < 0 the pool keeps nothing and every
  // buffer comes from and returns to the heap.
  LogBufferPool(int bufferSize, int maxKept);
  ~LogBufferPool();
  LogBufferPool(const LogBufferPool&) = delete;
  LogBufferPool& operator=(const LogBufferPool&) = delete;

  // Null when memory runs out.
  char* Acquire(int size);
  void Release(void* buffer);

  int buffer_size() const { return buffer_size_; }
  int KeptCount();

 private:
  void* TakePooled();

  Mutex mutex_;
  // From calloc, set once by the constructor (null: nothing is pooled); its
  // slots are read and written only with mutex_ held.
  std::unique_ptr<void*[], FreeDeleter> kept_;
  int kept_count_ CORVENNA_GUARDED_BY(mutex_) = 0;
  int buffer_size_ = 0;
  int max_kept_ = 0;
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_LOG_LOG_BUFFER_POOL_H_
