// The vault engine's thread layer: detached thread start, a recursive mutex,
// a manual-reset event and a reader/writer lock over POSIX threads.
//
// Every engine lock is one of these, embedded by value in its owner, which
// calls the Init function once before any thread uses it and the Destroy
// function once after the last. PlatThreadingInit builds the process-wide
// attributes that thread start and mutex set-up use; until it has run they
// fail with kVaultInternal. It runs at library load and may run again at any
// time: once ready, a repeat changes nothing. PlatThreadingShutdown runs at
// unload, after the last engine thread and mutex are gone.
//
// Mutexes are recursive, so an engine function may re-enter another that
// holds its owner's lock. An event, once set, lets every waiter pass until it
// is reset; timed waits run on the monotonic clock, so setting the system
// time neither cuts them short nor stretches them.
#ifndef CORVENNA_VAULT_STORAGE_PLAT_THREADS_H_
#define CORVENNA_VAULT_STORAGE_PLAT_THREADS_H_

#include <pthread.h>

#include <cstdint>

namespace corvenna {

struct PlatMutex {
  pthread_mutex_t mutex_;
};

struct PlatEvent {
  pthread_mutex_t mutex_;  // plain: held only inside the event functions
  pthread_cond_t condition_;
  uint32_t signalled_;
};

struct PlatRwLock {
  pthread_rwlock_t lock_;
};

using PlatThreadFunction = void* (*)(void*);

void PlatThreadingInit();
void PlatThreadingShutdown();

// Starts function(argument) on a detached thread; no handle is kept, so the
// thread's owner learns of its end through flags of its own. 0, the pthread
// error, or kVaultInternal when the layer is not set up.
int PlatThreadStart(PlatThreadFunction function, void* argument);
uint64_t PlatThreadSelf();

// 0, the pthread error, or kVaultInternal when the layer is not set up.
int PlatMutexInit(PlatMutex* mutex);
void PlatMutexDestroy(PlatMutex* mutex);
void PlatMutexLock(PlatMutex* mutex);
int PlatMutexUnlock(PlatMutex* mutex);

// Holds a PlatMutex for its own lifetime.
class PlatMutexGuard {
 public:
  explicit PlatMutexGuard(PlatMutex* mutex) : mutex_(mutex) { PlatMutexLock(mutex_); }
  ~PlatMutexGuard() { PlatMutexUnlock(mutex_); }
  PlatMutexGuard(const PlatMutexGuard&) = delete;
  PlatMutexGuard& operator=(const PlatMutexGuard&) = delete;

 private:
  PlatMutex* mutex_;
};

// Unsignalled; 0 or the pthread error (nothing is left built on failure).
int PlatEventInit(PlatEvent* event);
void PlatEventDestroy(PlatEvent* event);
// Waits until the event is set (at once when it already is); the wait never
// clears it. 0 or the pthread error.
int PlatEventWait(PlatEvent* event);
// As PlatEventWait, for at most milliseconds. A time-out returns 0 with
// *timed_out = 0xFF; otherwise *timed_out is 0. timed_out may be null.
int PlatEventWaitTimeout(PlatEvent* event, uint32_t milliseconds, uint8_t* timed_out);
void PlatEventSet(PlatEvent* event);
void PlatEventReset(PlatEvent* event);
// Whether the event is set now; another thread may change it at once.
bool PlatEventIsSet(PlatEvent* event);

// Default attributes; init gives 0 or the pthread error.
int PlatRwLockInit(PlatRwLock* lock);
void PlatRwLockDestroy(PlatRwLock* lock);
void PlatRwLockRead(PlatRwLock* lock);
void PlatRwLockReadUnlock(PlatRwLock* lock);
void PlatRwLockWrite(PlatRwLock* lock);
void PlatRwLockWriteUnlock(PlatRwLock* lock);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_PLAT_THREADS_H_
