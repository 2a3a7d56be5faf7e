#include "foundation/containers/lockable.h"

namespace corvenna {

Lockable::~Lockable() {
  DestroyLock();
}

int Lockable::CreateLock() {
  if (lock_) return 1;
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return 0;
  int failed = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) != 0 ||
               pthread_mutex_init(&mutex_, &attributes) != 0;
  pthread_mutexattr_destroy(&attributes);
  if (failed) return 0;
  lock_ = &mutex_;
  return 1;
}

void Lockable::DestroyLock() {
  if (!lock_) return;
  pthread_mutex_destroy(lock_);
  lock_ = nullptr;
}

void Lockable::Lock() {
  if (lock_) pthread_mutex_lock(lock_);
}

int Lockable::Unlock() {
  return lock_ ? pthread_mutex_unlock(lock_) : 0;
}

}  // namespace corvenna
