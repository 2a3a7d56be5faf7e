// Mutex and MutexLock: std::mutex and its scoped lock, annotated so that
// clang's thread-safety analysis checks the members marked
// CORVENNA_GUARDED_BY (libstdc++'s own types carry no annotations).
//
// A MutexLock holds the mutex from construction (or a TryLock it adopts) to
// destruction; Unlock and
// Lock in between let a caller run a step (a log line, a hook) without it,
// and Wait sleeps on a condition variable with it released.
#ifndef CORVENNA_FOUNDATION_BASE_MUTEX_H_
#define CORVENNA_FOUNDATION_BASE_MUTEX_H_

#include <condition_variable>
#include <mutex>

#include "foundation/base/thread_annotations.h"

namespace corvenna {

class CORVENNA_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() CORVENNA_ACQUIRE() { mutex_.lock(); }
  void Unlock() CORVENNA_RELEASE() { mutex_.unlock(); }
  bool TryLock() CORVENNA_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

class CORVENNA_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) CORVENNA_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  // Takes over a hold that a successful TryLock gave.
  MutexLock(Mutex& mutex, std::adopt_lock_t) CORVENNA_REQUIRES(mutex)
      : lock_(mutex.mutex_, std::adopt_lock) {}
  ~MutexLock() CORVENNA_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() CORVENNA_RELEASE() { lock_.unlock(); }
  void Lock() CORVENNA_ACQUIRE() { lock_.lock(); }
  // Releases the mutex while asleep and holds it again on return.
  void Wait(std::condition_variable& condition) { condition.wait(lock_); }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_BASE_MUTEX_H_
