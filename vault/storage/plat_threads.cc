/*
 * Wraps pthread threads, recursive mutexes, events and read-write locks. PlatThreadingInit builds
 * two shared attribute objects and then raises g_ready; PlatThreadStart and PlatMutexInit check
 * that flag and return kVaultInternal while it is down. Events and read-write locks do not use the
 * shared attributes, so they work without the set-up. An event is a flag guarded by its own mutex
 * and condition, and it stays set until PlatEventReset.
 */
#include "vault/storage/plat_threads.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Constant-initialised: the library's load hook sets them up before this
// file's dynamic initialisers would run.
constinit std::mutex g_setup_lock;  // orders set-up against shutdown
// Raised with release order after the attributes are built and read with acquire order, so a
// thread that sees true also sees the finished attributes.
constinit std::atomic<bool> g_ready{false};
constinit pthread_mutexattr_t g_recursive{};
constinit pthread_attr_t g_detached{};

// Builds both attributes or neither: a failing step destroys what was initialised before it, so a
// later attempt starts afresh.
bool BuildAttributes() {
  if (pthread_mutexattr_init(&g_recursive) != 0) return false;
  if (pthread_mutexattr_settype(&g_recursive, PTHREAD_MUTEX_RECURSIVE) == 0 &&
      pthread_attr_init(&g_detached) == 0) {
    if (pthread_attr_setdetachstate(&g_detached, PTHREAD_CREATE_DETACHED) == 0) return true;
    pthread_attr_destroy(&g_detached);
  }
  pthread_mutexattr_destroy(&g_recursive);
  return false;
}

// Turns a wait into an absolute time. At 10.7 s, 1500 ms gives 11 s and 1,200,000,000 ns, which
// carries to 12.2 s. One carry is enough because both nanosecond parts are below one second.
timespec MonotonicDeadline(uint32_t milliseconds) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

int InitMonotonicCondition(pthread_cond_t* condition) {
  pthread_condattr_t attribute;
  int error = pthread_condattr_init(&attribute);
  if (error != 0) return error;
  // Must match the clock in MonotonicDeadline. A condition waits on the realtime clock by default,
  // where such a deadline would mean something else and clock changes would shift it.
  error = pthread_condattr_setclock(&attribute, CLOCK_MONOTONIC);
  if (error == 0) error = pthread_cond_init(condition, &attribute);
  pthread_condattr_destroy(&attribute);
  return error;
}

}  // namespace

// Repeated calls do nothing once set up. A failure is not reported here; it shows later as
// kVaultInternal, and another call tries again.
void PlatThreadingInit() {
  std::lock_guard<std::mutex> guard(g_setup_lock);
  if (g_ready.load(std::memory_order_relaxed)) return;
  if (BuildAttributes()) g_ready.store(true, std::memory_order_release);
}

// Thread starts and mutex set-ups read the attributes without the lock, so none may be running
// now. Mutexes already made stay usable, since destroying an attribute object does not affect
// them.
void PlatThreadingShutdown() {
  std::lock_guard<std::mutex> guard(g_setup_lock);
  if (!g_ready.load(std::memory_order_relaxed)) return;
  g_ready.store(false, std::memory_order_release);
  pthread_attr_destroy(&g_detached);
  pthread_mutexattr_destroy(&g_recursive);
}

// The thread is detached and cannot be joined, so a caller that must know when it ends needs its
// own signal, such as an event. The argument must stay valid for as long as the thread uses it.
int PlatThreadStart(PlatThreadFunction function, void* argument) {
  if (!g_ready.load(std::memory_order_acquire)) return kVaultInternal;
  pthread_t thread;
  return pthread_create(&thread, &g_detached, function, argument);
}

uint64_t PlatThreadSelf() {
  return static_cast<uint64_t>(pthread_self());
}

int PlatMutexInit(PlatMutex* mutex) {
  if (!g_ready.load(std::memory_order_acquire)) return kVaultInternal;
  // Recursive: the owner may lock again without blocking, and must unlock once for each lock
  // before another thread gets in.
  return pthread_mutex_init(&mutex->mutex_, &g_recursive);
}

void PlatMutexDestroy(PlatMutex* mutex) {
  pthread_mutex_destroy(&mutex->mutex_);
}

void PlatMutexLock(PlatMutex* mutex) {
  pthread_mutex_lock(&mutex->mutex_);
}

int PlatMutexUnlock(PlatMutex* mutex) {
  return pthread_mutex_unlock(&mutex->mutex_);
}

int PlatEventInit(PlatEvent* event) {
  event->signalled_ = 0;
  int error = pthread_mutex_init(&event->mutex_, nullptr);
  if (error != 0) return error;
  error = InitMonotonicCondition(&event->condition_);
  // Without a condition the event is unusable, so the mutex is undone and the caller must not call
  // PlatEventDestroy.
  if (error != 0) pthread_mutex_destroy(&event->mutex_);
  return error;
}

void PlatEventDestroy(PlatEvent* event) {
  pthread_cond_destroy(&event->condition_);
  pthread_mutex_destroy(&event->mutex_);
}

int PlatEventWait(PlatEvent* event) {
  int error = pthread_mutex_lock(&event->mutex_);
  if (error != 0) return error;
  // Rechecks the flag because a condition wait may wake without a set. The flag is not cleared, so
  // later waits return at once until a reset.
  while (event->signalled_ == 0 && error == 0)
    error = pthread_cond_wait(&event->condition_, &event->mutex_);
  pthread_mutex_unlock(&event->mutex_);
  return error;
}

int PlatEventWaitTimeout(PlatEvent* event, uint32_t milliseconds, uint8_t* timed_out) {
  if (timed_out) *timed_out = 0;
  // Taken before the lock, so time spent waiting for the mutex counts, and a spurious wake does
  // not restart the interval.
  const timespec deadline = MonotonicDeadline(milliseconds);
  int error = pthread_mutex_lock(&event->mutex_);
  if (error != 0) return error;
  while (event->signalled_ == 0 && error == 0)
    error = pthread_cond_timedwait(&event->condition_, &event->mutex_, &deadline);
  // A set that lands with the deadline still counts as set.
  if (error == ETIMEDOUT) {
    // Running out of time returns 0, so *timed_out is the only sign of it; a caller passing null
    // cannot tell the two outcomes apart.
    error = 0;
    if (event->signalled_ == 0 && timed_out) *timed_out = 0xFF;
  }
  pthread_mutex_unlock(&event->mutex_);
  return error;
}

void PlatEventSet(PlatEvent* event) {
  // Changing the flag under the mutex keeps a set from slipping in between a waiter's test and its
  // wait, where the wake-up would be lost. The broadcast wakes all waiters.
  pthread_mutex_lock(&event->mutex_);
  event->signalled_ = 1;
  pthread_cond_broadcast(&event->condition_);
  pthread_mutex_unlock(&event->mutex_);
}

void PlatEventReset(PlatEvent* event) {
  pthread_mutex_lock(&event->mutex_);
  event->signalled_ = 0;
  pthread_mutex_unlock(&event->mutex_);
}

// A snapshot only: another thread may set or reset the event as soon as the mutex is released.
bool PlatEventIsSet(PlatEvent* event) {
  pthread_mutex_lock(&event->mutex_);
  bool set = event->signalled_ != 0;
  pthread_mutex_unlock(&event->mutex_);
  return set;
}

int PlatRwLockInit(PlatRwLock* lock) {
  return pthread_rwlock_init(&lock->lock_, nullptr);
}

void PlatRwLockDestroy(PlatRwLock* lock) {
  pthread_rwlock_destroy(&lock->lock_);
}

void PlatRwLockRead(PlatRwLock* lock) {
  pthread_rwlock_rdlock(&lock->lock_);
}

void PlatRwLockReadUnlock(PlatRwLock* lock) {
  pthread_rwlock_unlock(&lock->lock_);
}

// A thread that holds the read side must release it first; the lock cannot be upgraded.
void PlatRwLockWrite(PlatRwLock* lock) {
  pthread_rwlock_wrlock(&lock->lock_);
}

void PlatRwLockWriteUnlock(PlatRwLock* lock) {
  pthread_rwlock_unlock(&lock->lock_);
}

}  // namespace corvenna
