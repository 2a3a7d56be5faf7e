// Scoped holds of a PlatRwLock, so every early return releases it.
#ifndef CORVENNA_VAULT_STORAGE_RW_LOCK_GUARD_H_
#define CORVENNA_VAULT_STORAGE_RW_LOCK_GUARD_H_

#include "vault/storage/plat_threads.h"

namespace corvenna {

class RwLockReadGuard {
 public:
  explicit RwLockReadGuard(PlatRwLock* lock) : lock_(lock) { PlatRwLockRead(lock_); }
  ~RwLockReadGuard() { PlatRwLockReadUnlock(lock_); }
  RwLockReadGuard(const RwLockReadGuard&) = delete;
  RwLockReadGuard& operator=(const RwLockReadGuard&) = delete;

 private:
  PlatRwLock* lock_;
};

class RwLockWriteGuard {
 public:
  explicit RwLockWriteGuard(PlatRwLock* lock) : lock_(lock) { PlatRwLockWrite(lock_); }
  ~RwLockWriteGuard() { PlatRwLockWriteUnlock(lock_); }
  RwLockWriteGuard(const RwLockWriteGuard&) = delete;
  RwLockWriteGuard& operator=(const RwLockWriteGuard&) = delete;

 private:
  PlatRwLock* lock_;
};

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_RW_LOCK_GUARD_H_
