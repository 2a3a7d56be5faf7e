// Per-thread values: PerThreadValue<T> keeps one value per calling thread,
// ThreadLocal<T> is its typed front, and ThreadLocalRegistry drops a thread's
// values from every such object when the thread ends.
//
// A value is stored in a locked map keyed by the pthread_self identifier.
// Every PerThreadValue registers with the one process-wide registry, whose
// single POSIX thread-specific key a thread is bound to by its first stored
// value; the key's destructor then removes that thread's entries from all
// registered objects. So a stored value lives until its thread ends or its
// object is destroyed, whichever comes first, and a later thread that reuses
// the identifier never sees it. Set refuses to store (kFailed) whenever that
// clean-up could not be guaranteed: no key, no registration, or a failed
// binding.
//
// Ownership: T is an integer or a pointer. With a release hook (ThreadLocal
// sets one for pointer types, which deletes the pointed object), the hook
// receives the address of a value whenever the object drops it: at thread
// end, at destruction, and when Set stores a different value over it.
//
// Thread safety: Get, Set and the ThreadLocal conversions may be called from
// any thread. Lock order is the registry's lock, then a value's map lock; no
// operation takes them the other way. Release hooks run with the value's map
// lock held. Destroying a value while other threads still use it is the
// owner's error.
#ifndef CORVENNA_FOUNDATION_CONTAINERS_THREAD_LOCAL_H_
#define CORVENNA_FOUNDATION_CONTAINERS_THREAD_LOCAL_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "foundation/base/result_codes.h"
#include "foundation/containers/lockable.h"
#include "foundation/containers/sorted_map.h"
#include "foundation/containers/threaded_list.h"

namespace corvenna {

// What the registry calls at a thread's end. The call is not virtual: a
// thread may end while a value's destructor has begun but not yet
// unregistered it, and must not read the object's virtual table then.
class ThreadLocalSlot {
 public:
  // Removes the calling thread's value.
  void DropCurrentThread() { drop_(this); }

 protected:
  using DropFunction = void (*)(ThreadLocalSlot* slot);
  explicit ThreadLocalSlot(DropFunction drop) : drop_(drop) {}
  ~ThreadLocalSlot() = default;

 private:
  DropFunction drop_;
};

class ThreadLocalRegistry : public Lockable {
 public:
  // The process-wide registry, created on first use (race-free) and kept
  // until the process ends; null only when it could not be allocated.
  static ThreadLocalRegistry* Instance();

  ~ThreadLocalRegistry() override;

  // Non-zero while the thread-specific key exists.
  int IsInitialized() const { return key_valid_.load(std::memory_order_acquire); }

  // 1 when the slot is registered; 0 for null or when memory ran out.
  int Register(ThreadLocalSlot* slot);
  void Unregister(ThreadLocalSlot* slot);

  // Binds the calling thread to the key so that its end drops its values;
  // 1 on success, 0 without a key or when the binding failed.
  int BindCurrentThread();

  // The key's destructor; value is the registry a thread was bound to.
  static void OnThreadExit(void* value);

  // DropCurrentThread of every registered slot, in registration order.
  void ReleaseCurrentThread();

  // Deletes the key, so that no thread ending after the library is unloaded
  // calls into its code; values stored later are refused.
  void DeleteKey();

 private:
  ThreadLocalRegistry();

  pthread_key_t key_;
  std::atomic<int> key_valid_{0};
  OwningList<ThreadLocalSlot*> slots_;
};

// Library unload step: deletes the registry's key.
void ThreadLocalStaticsDestroy();

template <typename T>
class PerThreadValue : public ThreadLocalSlot {
  static_assert(std::is_integral_v<T> || std::is_pointer_v<T> || std::is_enum_v<T>,
                "per-thread values are integers or pointers");

 public:
  using ReleaseHook = void (*)(void* context, void* valueAddress);

  // The map exists before the registration, so a thread ending meanwhile
  // always finds it.
  PerThreadValue() : ThreadLocalSlot(&Drop), values_(true) {
    registry_ = ThreadLocalRegistry::Instance();
    registered_ = registry_ && registry_->Register(this);
  }

  // Unregisters first (so thread ends no longer visit it), then drops every
  // remaining thread's value through the hook.
  virtual ~PerThreadValue() {
    if (registered_) registry_->Unregister(this);
    LockableGuard guard(values_);
    if (release_hook_)
      for (int i = 0; i < values_.Count(); ++i) release_hook_(hook_context_, &values_.ValueAt(i));
    values_.ClearUnlocked();
  }

  PerThreadValue(const PerThreadValue&) = delete;
  PerThreadValue& operator=(const PerThreadValue&) = delete;

  int IsInitialized() const { return registered_ && registry_->IsInitialized(); }

  // The calling thread's value, or 0 (null) when it has none.
  T Get() {
    LockableGuard guard(values_);
    return values_.Lookup(CurrentThread());
  }

  // 0 when stored; kFailed when nothing was stored (the caller keeps the value).
  // A different value stored over an existing one releases the old one.
  int Set(T value) {
    if (!IsInitialized()) return kFailed;
    uint64_t thread = CurrentThread();
    {
      LockableGuard guard(values_);
      if (T* slot = values_.Get(thread)) {
        if (release_hook_ && *slot != value) release_hook_(hook_context_, slot);
        *slot = value;
        return 0;
      }
      if (values_.AddUnlocked(thread, value) != values_.kAdded) return kFailed;
    }
    // Binding takes the registry's lock, so the map's lock is released first.
    if (registry_->BindCurrentThread()) return 0;
    values_.Remove(thread, true);
    return kFailed;
  }

  void SetReleaseHook(void* context, ReleaseHook hook) {
    hook_context_ = context;
    release_hook_ = hook;
  }

  // Removes the calling thread's value, through the hook when one is set.
  void DropCurrentThread() {
    LockableGuard guard(values_);
    int index = values_.FindIndex(CurrentThread());
    if (index < 0) return;
    if (release_hook_) release_hook_(hook_context_, &values_.ValueAt(index));
    values_.DeleteAt(index, false);
  }

 private:
  static void Drop(ThreadLocalSlot* slot) {
    static_cast<PerThreadValue*>(slot)->DropCurrentThread();
  }
  static uint64_t CurrentThread() { return static_cast<uint64_t>(pthread_self()); }

  OwningMap<uint64_t, T> values_;
  ThreadLocalRegistry* registry_ = nullptr;
  bool registered_ = false;
  ReleaseHook release_hook_ = nullptr;
  void* hook_context_ = nullptr;
};

// The typed front. For pointer types each dropped value's object is deleted.
template <typename T>
class ThreadLocal : public PerThreadValue<T> {
 public:
  ThreadLocal() {
    if constexpr (std::is_pointer_v<T>) this->SetReleaseHook(nullptr, &ReleaseEntry);
  }

  operator T() { return this->Get(); }

  // Yields the assigned value whether or not it could be stored.
  T operator=(T value) {
    this->Set(value);
    return value;
  }

  static void ReleaseEntry(void* context, void* valueAddress) {
    if constexpr (std::is_pointer_v<T>) {
      static_assert(sizeof(*T{}) > 0, "the pointed type must be complete to be deleted");
      if (valueAddress) delete *static_cast<T*>(valueAddress);
    }
  }
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_CONTAINERS_THREAD_LOCAL_H_
