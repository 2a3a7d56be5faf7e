// RecursiveMutex: a mutex that the thread holding it may lock again.
//
// Embedded by value; the owner calls Init once after construction and may
// call Destroy (the destructor does when still initialised). Lock, Unlock and
// TryLock may be called from any thread once Init succeeded; using them before
// Init, or unlocking from a thread that does not hold the mutex, stops the
// process. Results, unlike the rest of the library: 1 for success, 0 for
// failure.
//
// RecursiveMutexGuard holds one for its own lifetime, so every return path
// unlocks. Thread-safety analysis treats the mutex as not reentrant: code
// that already holds it calls the *Locked forms of its own class.
#ifndef CORVENNA_FOUNDATION_SYNC_RECURSIVE_MUTEX_H_
#define CORVENNA_FOUNDATION_SYNC_RECURSIVE_MUTEX_H_

#include <pthread.h>

#include <cstdint>

#include "foundation/base/thread_annotations.h"

namespace corvenna {

class CORVENNA_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  ~RecursiveMutex();
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  int Init();
  int Destroy();
  int Lock() CORVENNA_ACQUIRE();
  int Unlock() CORVENNA_RELEASE();
  // 1 when the mutex was free (or already held by the caller) and is now held.
  int TryLock() CORVENNA_TRY_ACQUIRE(1);

  // Builds the recursive attribute every instance shares; Init calls it.
  static void InitSharedAttribute();

 private:
  uint32_t initialised_ = 0;
  pthread_mutex_t mutex_;
};

class CORVENNA_SCOPED_CAPABILITY RecursiveMutexGuard {
 public:
  explicit RecursiveMutexGuard(RecursiveMutex& mutex) CORVENNA_ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.Lock();
  }
  ~RecursiveMutexGuard() CORVENNA_RELEASE() { mutex_.Unlock(); }
  RecursiveMutexGuard(const RecursiveMutexGuard&) = delete;
  RecursiveMutexGuard& operator=(const RecursiveMutexGuard&) = delete;

 private:
  RecursiveMutex& mutex_;
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_SYNC_RECURSIVE_MUTEX_H_
