#include <new>

#include "vault/api/vault_object.h"
#include "vault/objects/find_data.h"

namespace corvenna {
namespace {

constexpr int kBadHandle = 9;  // EBADF
constexpr int kNoMemory = 12;  // ENOMEM

}  // namespace

VaultSearchTable::~VaultSearchTable() {
  MutexLock lock(mutex_);
  slots_.clear();
}

int VaultSearchTable::Take(int64_t& handle, FindData*& record) {
  handle = -1;
  record = nullptr;
  MutexLock lock(mutex_);
  size_t index = slots_.size();
  while (index > 0 && slots_[index - 1]->in_use) --index;
  if (index == 0) {
    std::unique_ptr<Slot> slot(new (std::nothrow) Slot);
    if (!slot) return kNoMemory;
    try {
      slots_.push_back(std::move(slot));
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    index = slots_.size();
  }
  Slot& slot = *slots_[index - 1];
  slot.record = FindData{};
  slot.in_use = true;
  slot.freeing = false;
  slot.pins = 1;
  handle = static_cast<int64_t>(index);
  record = &slot.record;
  return 0;
}

VaultSearchTable::Slot* VaultSearchTable::SlotLocked(int64_t handle) {
  if (handle < 1 || handle > static_cast<int64_t>(slots_.size())) return nullptr;
  Slot* slot = slots_[handle - 1].get();
  return slot->in_use && !slot->freeing ? slot : nullptr;
}

FindData* VaultSearchTable::Pin(int64_t handle) {
  MutexLock lock(mutex_);
  Slot* slot = SlotLocked(handle);
  if (!slot) return nullptr;
  ++slot->pins;
  return &slot->record;
}

void VaultSearchTable::Unpin(int64_t handle) {
  MutexLock lock(mutex_);
  if (handle < 1 || handle > static_cast<int64_t>(slots_.size())) return;
  Slot& slot = *slots_[handle - 1];
  if (slot.pins > 0 && --slot.pins == 0) unpinned_.notify_all();
}

int VaultSearchTable::FreeLocked(MutexLock& lock, Slot& slot, CloseRecord close, void* context) {
  slot.freeing = true;
  while (slot.pins > 0) lock.Wait(unpinned_);
  int result = close ? close(context, &slot.record) : 0;
  slot.record = FindData{};
  slot.in_use = false;
  slot.freeing = false;
  unpinned_.notify_all();
  return result;
}

int VaultSearchTable::Free(int64_t handle, CloseRecord close, void* context) {
  MutexLock lock(mutex_);
  Slot* slot = SlotLocked(handle);
  if (!slot) return kBadHandle;
  return FreeLocked(lock, *slot, close, context);
}

void VaultSearchTable::CloseAll(CloseRecord close, void* context) {
  MutexLock lock(mutex_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = *slots_[i];
    if (slot.in_use && !slot.freeing) FreeLocked(lock, slot, close, context);
  }
  // A Free waiting on another thread for its slot's pins: let it finish.
  for (size_t i = 0; i < slots_.size(); ++i)
    while (slots_[i]->in_use) lock.Wait(unpinned_);
  slots_.clear();
}

int VaultSearchTable::Count() {
  MutexLock lock(mutex_);
  return static_cast<int>(slots_.size());
}

int VaultSearchTable::CountInUse() {
  MutexLock lock(mutex_);
  int count = 0;
  for (const auto& slot : slots_) count += slot->in_use ? 1 : 0;
  return count;
}

}  // namespace corvenna
