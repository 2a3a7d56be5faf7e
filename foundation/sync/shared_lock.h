// SharedLock: a recursive reader/writer lock whose tracked readers can be
// upgraded to the write lock.
//
// Untracked reads (LockRead) are cheap but cannot be upgraded. Tracked reads
// (LockReadTracked) are recorded per thread, up to 16 threads at once, so that
// a thread holding them may call LockWrite: the write lock is granted as soon
// as every remaining read is the caller's own tracked read or belongs to a
// thread that is itself blocked in this lock. A caller of LockWrite must hold
// no untracked read of the same lock. The writer may take further reads and
// write levels inside its write lock. There is no fairness: untracked readers
// still enter while a writer waits for the readers to drain.
//
// Every lock is paired with its own unlock on the same thread. All operations
// are thread-safe once Init ran; misuse (an unlock nobody holds, use before
// Init) stops the process. Blocked callers sleep until the state changes.
//
// Results, unlike the rest of the library: 1 for success, 0 for failure.
#ifndef CORVENNA_FOUNDATION_SYNC_SHARED_LOCK_H_
#define CORVENNA_FOUNDATION_SYNC_SHARED_LOCK_H_

#include <condition_variable>
#include <cstdint>

#include "foundation/base/mutex.h"
#include "foundation/base/thread_annotations.h"

namespace corvenna {

class SharedLock {
 public:
  static constexpr int kTrackedThreads = 16;

  SharedLock() = default;
  ~SharedLock();
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

  int Init();
  int Destroy();

  int LockRead();
  int UnlockRead();
  int LockReadTracked();
  int UnlockReadTracked();
  int LockWrite();
  int UnlockWrite();

  // Non-blocking forms: 1 when taken, 0 when the lock (or its guard) was busy.
  // TryLockWrite fails while any read is held, the caller's own included.
  int TryLockRead();
  int TryLockReadTracked();
  int TryLockWrite();

 private:
  using Guard = MutexLock;

  // Tracked table.
  bool AddTrackedRead(uint64_t thread) CORVENNA_REQUIRES(guard_);
  void RemoveTrackedRead(uint64_t thread) CORVENNA_REQUIRES(guard_);
  uint32_t TrackedReadCount(uint64_t thread) const CORVENNA_REQUIRES(guard_);

  // Marks the caller's `own` tracked reads as held by a blocked thread (once
  // per blocking call) and sleeps until another thread changes the state.
  void Block(Guard& guard, uint32_t own, bool& registered) CORVENNA_REQUIRES(guard_);
  void Unblock(uint32_t own, bool registered) CORVENNA_REQUIRES(guard_);
  void ReleaseRead(uint64_t thread) CORVENNA_REQUIRES(guard_);
  // Takes a tracked read while no other thread holds or claims the write
  // lock; false when the tracked table is full.
  bool EnterTrackedRead(uint64_t self) CORVENNA_REQUIRES(guard_);
  // A read taken by the writer inside its own write lock.
  void NestInWrite() CORVENNA_REQUIRES(guard_);
  void WakeWaiters() CORVENNA_REQUIRES(guard_);
  void CheckInitialised() const;

  uint32_t initialised_ = 0;
  mutable Mutex guard_;
  std::condition_variable wake_;
  int32_t reader_count_ CORVENNA_GUARDED_BY(guard_) = 0;
  int32_t writer_depth_ CORVENNA_GUARDED_BY(guard_) = 0;
  // Tracked reads held by threads that are blocked in this lock right now.
  int32_t waiting_reads_ CORVENNA_GUARDED_BY(guard_) = 0;
  int32_t sleepers_ CORVENNA_GUARDED_BY(guard_) = 0;
  uint64_t writer_thread_ CORVENNA_GUARDED_BY(guard_) = 0;
  uint64_t tracked_threads_[kTrackedThreads] CORVENNA_GUARDED_BY(guard_) = {};
  uint32_t tracked_counts_[kTrackedThreads] CORVENNA_GUARDED_BY(guard_) = {};
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_SYNC_SHARED_LOCK_H_
