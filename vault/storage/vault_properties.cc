#include "vault/storage/vault_properties.h"

#include <algorithm>

#include "vault/objects/object_registry.h"
#include "vault/storage/compaction.h"
#include "vault/storage/page_allocator.h"
#include "vault/storage/page_cache.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_maintenance.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kMinimumCachePages = 7;
constexpr uint8_t kFinished = 0xFF;

// A mounted vault that may write: -15, -17, or -16 while its recovery
// waits for the keys.
int CheckWritable(VaultContext* context) {
  if (context->mounted == 0) return kVaultNotOpen;
  if (context->read_only != 0) return kVaultReadOnly;
  if (context->recovery_deferred.load()) return kVaultInvalidPassword;
  return kVaultOk;
}

int BytesToPages(VaultContext* context, uint64_t bytes, uint32_t* pages) {
  uint64_t count = bytes / context->page_size;
  if (count > UINT32_MAX) return kVaultInvalidParameter;
  *pages = static_cast<uint32_t>(count);
  return kVaultOk;
}

// What the storage may still grow by: the application's hook, else the
// host file system (part files: the one holding the first part).
int StorageRoom(VaultContext* context, uint64_t* room) {
  *room = 0;
  const StorageFunctionTable& storage = context->storage;
  if (storage.free_space != nullptr) {
    return storage.free_space(storage.free_space_data, context->path, context->host_file, room);
  }
  if (context->storage_mode == kStorageHooksOrMemory) return kVaultOk;
  if (context->host_file != 0) return PlatFreeSpace(context->host_file, room);
  if (context->path != nullptr) return PlatFreeSpaceAt(context->path, room);
  return kVaultOk;
}

struct SpaceFigures {
  uint32_t total;
  uint32_t free;
  uint32_t minimum;
  uint32_t maximum;
};

SpaceFigures ReadFigures(PageAllocator* allocator) {
  PageAllocatorGuard guard(allocator);
  return {allocator->total_pages, allocator->free_pages, allocator->minimum, allocator->maximum};
}

void SetIfWanted(uint64_t* out, uint64_t value) {
  if (out != nullptr) *out = value;
}

struct SizeLimits {
  uint32_t minimum;
  uint32_t maximum;
};

// The old limits; *total is the current total, *target that clamped into
// the new limits.
SizeLimits ReplaceLimits(PageAllocator* allocator, SizeLimits limits, uint32_t* total,
                         uint32_t* target) {
  PageAllocatorGuard guard(allocator);
  SizeLimits old{allocator->minimum, allocator->maximum};
  allocator->minimum = limits.minimum;
  allocator->maximum = limits.maximum;
  *total = allocator->total_pages;
  uint32_t at_least = std::max(*total, limits.minimum);
  *target = limits.maximum != 0 ? std::min(at_least, limits.maximum) : at_least;
  return old;
}

void RestoreLimits(PageAllocator* allocator, SizeLimits limits) {
  PageAllocatorGuard guard(allocator);
  allocator->minimum = limits.minimum;
  allocator->maximum = limits.maximum;
}

}  // namespace

int VaultGetCacheSize(VaultContext* context, uint32_t* bytes) {
  *bytes = 0;
  PageCache* cache = &context->page_cache;
  if (cache->initialised == 0) return kVaultNotOpen;
  PlatMutexGuard guard(&cache->lock);
  *bytes = (cache->capacity + 1) * cache->page_size;
  return kVaultOk;
}

int VaultSetCacheSize(VaultContext* context, uint32_t bytes) {
  PageCache* cache = &context->page_cache;
  if (cache->initialised == 0) return kVaultNotOpen;
  uint32_t pages = bytes / cache->page_size - 1;
  if (pages < kMinimumCachePages) return kVaultInvalidParameter;
  return PageCacheSetCapacity(cache, pages);
}

int VaultSetAutoCompact(VaultContext* context, uint32_t percent, void* user_data,
                        ShouldCompactHook hook) {
  TransactionManager* manager = &context->transactions;
  if (!TxnManagerReady(manager)) return kVaultNotOpen;
  if (context->read_only != 0 || !VaultIsGrowable(context)) return kVaultOk;
  TxnManagerSetAutoCompact(manager, percent, user_data, hook);
  return kVaultOk;
}

int VaultSetMaintenanceInterval(VaultContext* context, uint32_t milliseconds) {
  if (context->read_only != 0 || !VaultIsGrowable(context)) return kVaultOk;
  if (context->maintenance_interval.load() == milliseconds) return kVaultOk;
  bool mounted = context->mounted != 0;
  if (mounted && milliseconds == 0) VaultMaintenanceStop(context);
  context->maintenance_interval.store(milliseconds);
  if (mounted && milliseconds != 0) return VaultMaintenanceStart(context);
  return kVaultOk;
}

int VaultCompact(VaultContext* context, uint8_t* finished, uint32_t flags,
                 VaultProgressHook progress, void* progress_data) {
  if (finished != nullptr) *finished = 0;
  int result = CheckWritable(context);
  if (result == kVaultOk && context->full_journaling != 0) result = VaultFlush(context);
  if (result != kVaultOk) return result;
  uint32_t moved = 0;
  uint32_t pages_left = 0;
  result = TxnManagerCompactOnRequest(&context->transactions, flags, &moved, &pages_left,
                                      progress_data, progress);
  if (result == kVaultOk && pages_left == 0 && finished != nullptr) *finished = kFinished;
  return result;
}

uint32_t VaultGetStateFlags(VaultContext* context) {
  uint32_t flags = context->header != nullptr ? VaultHeaderField(context, kHeaderFlags) : 0;
  if (context->read_only != 0) flags |= kStateReadOnly;
  if (context->name_case_mode == 1) flags |= kStateCaseSensitive;
  if (context->full_journaling != 0) flags |= kStateFullJournaling;
  if (context->options[0] != 0) flags |= kStateFirstOption;
  if (context->buffered != 0) flags |= kStateBufferedIo;
  if (context->keys.ready == kKeysReady) flags |= kStateKeysReady;
  if (context->storage.auto_grow != 0) flags |= kStateAutoGrow;
  if (context->name_case_mode == 2) flags |= kStateExactCaseFirst;
  if (context->journaling != 0) flags |= kStateJournaling;
  return flags;
}

int VaultSetAutoGrow(VaultContext* context, uint8_t on, void* user_data,
                     StorageFreeSpaceHook hook) {
  if (context->storage_mode == kStorageHooksOrMemory) return kVaultOk;
  context->storage.auto_grow = on;
  context->storage.free_space_data = user_data;
  context->storage.free_space = hook;
  return kVaultOk;
}

int VaultGetAutoGrow(VaultContext* context, uint8_t* on) {
  *on = context->storage.auto_grow;
  return kVaultOk;
}

int VaultGetSpaceInfo(VaultContext* context, uint8_t auto_grow, uint8_t force, uint64_t* total,
                      uint64_t* free, uint64_t* minimum, uint64_t* maximum) {
  if (context->mounted == 0) return kVaultNotOpen;
  SpaceFigures pages = ReadFigures(&context->page_allocator);
  uint64_t page_size = context->page_size;
  bool fixed = pages.maximum != 0 && pages.maximum <= pages.minimum;
  bool grows = force != 0 || (auto_grow != 0 && context->storage.auto_grow != 0);
  uint64_t room = 0;
  int result = kVaultOk;
  if (!fixed && grows) {
    result = StorageRoom(context, &room);
    if (result != kVaultOk) room = 0;
    if (pages.maximum != 0) {
      uint64_t headroom = pages.maximum > pages.total ? pages.maximum - pages.total : 0;
      room = std::min(room, headroom * page_size);
    }
  }
  SetIfWanted(total, pages.total * page_size + room);
  SetIfWanted(free, pages.free * page_size + room);
  SetIfWanted(minimum, pages.minimum * page_size);
  SetIfWanted(maximum, pages.maximum * page_size);
  return result;
}

int VaultResize(VaultContext* context, uint64_t bytes, VaultProgressHook progress,
                void* progress_data) {
  int result = CheckWritable(context);
  uint32_t pages = 0;
  if (result == kVaultOk) result = BytesToPages(context, bytes, &pages);
  if (result == kVaultOk) {
    result = TxnManagerResize(&context->transactions, pages, progress_data, progress);
  }
  if (result == kVaultOk) result = VaultFlushHeaderAndStorage(context);
  return result;
}

// The old limits would refuse a resize into the new range: a lower minimum
// would keep the vault from shrinking, a higher maximum from growing.
int VaultSetSizeLimits(VaultContext* context, uint64_t minimum, uint64_t maximum,
                       VaultProgressHook progress, void* progress_data) {
  int result = CheckWritable(context);
  SizeLimits limits{};
  if (result == kVaultOk) result = BytesToPages(context, minimum, &limits.minimum);
  if (result == kVaultOk) result = BytesToPages(context, maximum, &limits.maximum);
  if (result != kVaultOk) return result;
  if (limits.maximum != 0 && limits.minimum > limits.maximum) return kVaultInvalidParameter;
  PageAllocator* allocator = &context->page_allocator;
  uint32_t total = 0;
  uint32_t target = 0;
  SizeLimits old = ReplaceLimits(allocator, limits, &total, &target);
  if (target != total) {
    result = TxnManagerResize(&context->transactions, target, progress_data, progress);
  }
  if (result != kVaultOk) {
    RestoreLimits(allocator, old);
    return result;
  }
  return VaultFlushHeaderAndStorage(context);
}

int VaultFlush(VaultContext* context) {
  if (context->header == nullptr || !TxnManagerReady(&context->transactions)) {
    return kVaultNotOpen;
  }
  if (context->read_only != 0) return kVaultOk;
  if (context->recovery_deferred.load()) return kVaultInvalidPassword;
  int result = ObjectRegistryFlushStreams(&context->registry);
  if (result == kVaultOk) result = PageCacheFlushAll(&context->page_cache);
  if (result == kVaultOk) result = PageAllocatorFlush(&context->page_allocator);
  return result;
}

}  // namespace corvenna
