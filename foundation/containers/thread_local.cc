#include "foundation/containers/thread_local.h"

#include <new>

namespace corvenna {
namespace {

std::atomic<ThreadLocalRegistry*> g_registry{nullptr};

}  // namespace

ThreadLocalRegistry* ThreadLocalRegistry::Instance() {
  ThreadLocalRegistry* registry = g_registry.load(std::memory_order_acquire);
  if (registry) return registry;
  ThreadLocalRegistry* created = new (std::nothrow) ThreadLocalRegistry();
  if (!created) return nullptr;
  if (g_registry.compare_exchange_strong(registry, created, std::memory_order_acq_rel))
    return created;
  delete created;  // another thread published first
  return registry;
}

ThreadLocalRegistry::ThreadLocalRegistry() {
  CreateLock();
  if (pthread_key_create(&key_, &ThreadLocalRegistry::OnThreadExit) == 0)
    key_valid_.store(1, std::memory_order_release);
}

ThreadLocalRegistry::~ThreadLocalRegistry() {
  DeleteKey();
}

int ThreadLocalRegistry::Register(ThreadLocalSlot* slot) {
  if (!slot) return 0;
  LockableGuard guard(*this);
  return slots_.Add(slot);
}

void ThreadLocalRegistry::Unregister(ThreadLocalSlot* slot) {
  if (!slot) return;
  LockableGuard guard(*this);
  int index = slots_.FindIndex(slot);
  if (index >= 0) slots_.DeleteAt(index);
}

int ThreadLocalRegistry::BindCurrentThread() {
  LockableGuard guard(*this);
  if (!IsInitialized()) return 0;
  return pthread_setspecific(key_, this) == 0 ? 1 : 0;
}

void ThreadLocalRegistry::OnThreadExit(void* value) {
  if (value) static_cast<ThreadLocalRegistry*>(value)->ReleaseCurrentThread();
}

void ThreadLocalRegistry::ReleaseCurrentThread() {
  LockableGuard guard(*this);
  // A release hook may destroy per-thread values, which unregister while
  // this loop runs: the live count covers values after the current one, and
  // stepping back to where the current one now stands covers values before
  // it, so that none is skipped.
  for (int i = 0; i < slots_.Count(); ++i) {
    ThreadLocalSlot* slot = slots_.GetC(i);
    slot->DropCurrentThread();
    while (i >= 0 && (i >= slots_.Count() || slots_.GetC(i) != slot)) --i;
  }
}

void ThreadLocalRegistry::DeleteKey() {
  LockableGuard guard(*this);
  if (!IsInitialized()) return;
  key_valid_.store(0, std::memory_order_release);
  pthread_key_delete(key_);
}

void ThreadLocalStaticsDestroy() {
  if (ThreadLocalRegistry* registry = g_registry.load(std::memory_order_acquire))
    registry->DeleteKey();
}

}  // namespace corvenna
