// RecursiveMutex: a mutex that the thread holding it may lock again.
//
// Embedded by value; the owner calls Init once after construction and may
// call Destroy (the destructor does when still initialised). Lock, Unlock and
// TryLock may be called from any thread once Init succeeded; using them before
// Init, or unlocking from a thread that does not hold the mutex, stops the
// process. Results, unlike the rest of the library: 1 for success, 0 for
// failure.
#ifndef CORVENNA_FOUNDATION_SYNC_RECURSIVE_MUTEX_H_
#define CORVENNA_FOUNDATION_SYNC_RECURSIVE_MUTEX_H_

#include <pthread.h>

#include <cstdint>

namespace corvenna {

class RecursiveMutex {
 public:
  RecursiveMutex() = default;
  ~RecursiveMutex();
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  int Init();
  int Destroy();
  int Lock();
  int Unlock();
  // 1 when the mutex was free (or already held by the caller) and is now held.
  int TryLock();

  // Builds the recursive attribute every instance shares; Init calls it.
  static void InitSharedAttribute();

 private:
  uint32_t initialised_ = 0;
  pthread_mutex_t mutex_;
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_SYNC_RECURSIVE_MUTEX_H_
