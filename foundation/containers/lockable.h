// Lockable: the optional recursive lock that containers and the per-thread
// registry derive from. CreateLock returns 1 for success and 0 for failure,
// unlike the rest of the library.
//
// The mutex exists only when the owner asks for it with CreateLock (usually
// from its constructor), so unlocked containers pay nothing for it. Without a
// lock, Lock and Unlock do nothing. The lock is recursive: an owner may hold
// it around compound operations whose parts take it again.
//
// CreateLock and DestroyLock are not thread-safe; call them while no other
// thread uses the object. Lock and Unlock are thread-safe once it exists.
#ifndef CORVENNA_FOUNDATION_CONTAINERS_LOCKABLE_H_
#define CORVENNA_FOUNDATION_CONTAINERS_LOCKABLE_H_

#include <pthread.h>

namespace corvenna {

class Lockable {
 public:
  Lockable() = default;
  virtual ~Lockable();

  Lockable(const Lockable&) = delete;
  Lockable& operator=(const Lockable&) = delete;

  // 1 when the lock exists afterwards, 0 when it could not be created (the
  // object then stays unlocked).
  int CreateLock();
  void DestroyLock();
  bool HasLock() const { return lock_ != nullptr; }

  void Lock();
  // The result of pthread_mutex_unlock, or 0 without a lock.
  int Unlock();

 private:
  pthread_mutex_t mutex_;
  pthread_mutex_t* lock_ = nullptr;
};

// Holds a Lockable's lock for the lifetime of the guard.
class LockableGuard {
 public:
  explicit LockableGuard(Lockable& lockable) : lockable_(lockable) { lockable_.Lock(); }
  ~LockableGuard() { lockable_.Unlock(); }

  LockableGuard(const LockableGuard&) = delete;
  LockableGuard& operator=(const LockableGuard&) = delete;

 private:
  Lockable& lockable_;
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_CONTAINERS_LOCKABLE_H_
