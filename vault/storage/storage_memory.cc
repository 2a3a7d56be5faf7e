#include "vault/storage/storage_memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "vault/storage/rw_lock_guard.h"
#include "vault/storage/ustring.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

uint64_t SegmentsFor(const MemoryStore* store, uint64_t bytes) {
  return (bytes + store->segment_size - 1) / store->segment_size;
}

bool InsideOneSegment(const MemoryStore* store, uint64_t offset, uint32_t count) {
  if (offset > store->size || count > store->size - offset) return false;
  return offset % store->segment_size + count <= store->segment_size;
}

uint8_t* BytesAt(MemoryStore* store, uint64_t offset) {
  return store->segments[offset / store->segment_size].get() + offset % store->segment_size;
}

// Bytes past the size inside the last segment read as zeros once it grows.
void ClearTailOfLastSegment(MemoryStore* store, uint64_t new_size, uint64_t old_size) {
  if (new_size >= old_size || new_size % store->segment_size == 0) return;
  uint64_t segment_end = (new_size / store->segment_size + 1) * store->segment_size;
  uint64_t end = old_size < segment_end ? old_size : segment_end;
  memset(BytesAt(store, new_size), 0, end - new_size);
}

bool AddZeroedSegments(MemoryStore* store, uint64_t count) {
  while (store->segments.size() < count) {
    std::unique_ptr<uint8_t[]> segment(new (std::nothrow) uint8_t[store->segment_size]());
    if (segment == nullptr) return false;
    try {
      store->segments.push_back(std::move(segment));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  return true;
}

// The new image is written under this name beside the old one.
constexpr char16_t kSavingSuffix[] = u".saving";

uint32_t SegmentBytes(const MemoryStore* store, uint64_t k) {
  uint64_t left = store->size - k * store->segment_size;
  return static_cast<uint32_t>(left < store->segment_size ? left : store->segment_size);
}

int ReadSegments(MemoryStore* store, PlatFileHandle file) {
  RwLockReadGuard guard(&store->lock);
  for (uint64_t k = 0; k < store->segments.size(); ++k) {
    int result = PlatFileRead(file, k * store->segment_size, store->segments[k].get(),
                              SegmentBytes(store, k));
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

int WriteSegments(MemoryStore* store, PlatFileHandle file) {
  RwLockReadGuard guard(&store->lock);
  int result = PlatFileSetSize(file, store->size);
  for (uint64_t k = 0; result == kVaultOk && k < store->segments.size(); ++k) {
    result = PlatFileWrite(file, k * store->segment_size, store->segments[k].get(),
                           SegmentBytes(store, k));
  }
  return result;
}

int MemoryCreate(void*, const char16_t*, uint8_t) {
  return kVaultOk;
}
int MemoryOpen(void*, const char16_t*, uint8_t*) {
  return kVaultOk;
}
int MemoryClose(void*) {
  return kVaultOk;
}
int MemoryFlush(void*) {
  return kVaultOk;
}
int MemoryGetSize(void* handle, uint64_t* bytes) {
  return MemdevGetSize(static_cast<MemoryStore*>(handle), bytes);
}
int MemorySetSize(void* handle, uint64_t bytes) {
  return MemdevSetSize(static_cast<MemoryStore*>(handle), bytes);
}
int MemoryRead(void* handle, uint64_t offset, void* buffer, uint32_t count) {
  return MemdevRead(static_cast<MemoryStore*>(handle), offset, buffer, count);
}
int MemoryWrite(void* handle, uint64_t offset, const void* buffer, uint32_t count, uint8_t) {
  return MemdevWrite(static_cast<MemoryStore*>(handle), offset, buffer, count);
}
void MemoryRelease(VaultContext* context) {
  MemdevDestroy(static_cast<MemoryStore*>(context->storage.handle));
}

}  // namespace

int MemdevCreate(MemoryStore** store, uint32_t segment_size, uint32_t page_size) {
  *store = nullptr;
  if (page_size == 0 || segment_size == 0 || segment_size % page_size != 0) {
    return kVaultInvalidParameter;
  }
  auto* made = new (std::nothrow) MemoryStore();
  if (made == nullptr) return kVaultOutOfMemory;
  int result = PlatRwLockInit(&made->lock);
  if (result != 0) {
    delete made;
    return result;
  }
  made->segment_size = segment_size;
  *store = made;
  return kVaultOk;
}

void MemdevDestroy(MemoryStore* store) {
  if (store == nullptr) return;
  PlatRwLockDestroy(&store->lock);
  delete store;
}

int MemdevGetSize(MemoryStore* store, uint64_t* bytes) {
  RwLockReadGuard guard(&store->lock);
  *bytes = store->size;
  return kVaultOk;
}

int MemdevSetSize(MemoryStore* store, uint64_t bytes) {
  RwLockWriteGuard guard(&store->lock);
  uint64_t wanted = SegmentsFor(store, bytes);
  if (!AddZeroedSegments(store, wanted)) {
    store->segments.resize(SegmentsFor(store, store->size));
    return kVaultOutOfMemory;
  }
  store->segments.resize(wanted);
  ClearTailOfLastSegment(store, bytes, store->size);
  store->size = bytes;
  return kVaultOk;
}

int MemdevRead(MemoryStore* store, uint64_t offset, void* buffer, uint32_t count) {
  RwLockReadGuard guard(&store->lock);
  if (!InsideOneSegment(store, offset, count)) return kVaultInvalidParameter;
  memcpy(buffer, BytesAt(store, offset), count);
  return kVaultOk;
}

int MemdevWrite(MemoryStore* store, uint64_t offset, const void* buffer, uint32_t count) {
  RwLockReadGuard guard(&store->lock);
  if (!InsideOneSegment(store, offset, count)) return kVaultInvalidParameter;
  memcpy(BytesAt(store, offset), buffer, count);
  return kVaultOk;
}

int MemdevLoad(MemoryStore* store, const char16_t* file_name) {
  PlatFileHandle file = 0;
  uint8_t read_only = kReadOnlyStorage;
  int result = PlatFileOpen(file_name, &file, &read_only, 1, 0);
  if (result != kVaultOk) return result;
  uint64_t size = 0;
  result = PlatFileGetSize(file, &size);
  if (result == kVaultOk) result = MemdevSetSize(store, size);
  if (result == kVaultOk) result = ReadSegments(store, file);
  int closed = PlatFileClose(&file);
  return result != kVaultOk ? result : closed;
}

int MemdevSave(MemoryStore* store, const char16_t* file_name) {
  if (file_name == nullptr) return kVaultInvalidParameter;
  std::unique_ptr<char16_t, decltype(&free)> temporary(UStrDupN(file_name, UStrLength(file_name)),
                                                       &free);
  char16_t* name = temporary.release();
  if (name == nullptr || UStrAppendN(&name, kSavingSuffix, UStrLength(kSavingSuffix)) != 0) {
    free(name);
    return kVaultOutOfMemory;
  }
  temporary.reset(name);
  PlatFileHandle file = 0;
  int result = PlatFileCreate(name, &file, 1, 1, 0);
  if (result != kVaultOk) return result;
  result = WriteSegments(store, file);
  if (result == kVaultOk) result = PlatFileSync(file);
  int closed = PlatFileClose(&file);
  if (result == kVaultOk) result = closed;
  if (result == kVaultOk) result = PlatFileReplace(name, file_name);
  if (result != kVaultOk) PlatFileDelete(name);
  return result;
}

int MemdevFreeSpace(void*, const char16_t*, PlatFileHandle, uint64_t* bytes) {
  return PlatPhysicalMemory(bytes);
}

int StorageUseMemory(VaultContext* context, uint32_t page_size) {
  MemoryStore* store = nullptr;
  int result = MemdevCreate(&store, kMemorySegmentSize, page_size);
  if (result != kVaultOk) return result;
  StorageDetach(context);
  StorageFunctionTable& table = context->storage;
  table.handle = store;
  table.create = MemoryCreate;
  table.open = MemoryOpen;
  table.close = MemoryClose;
  table.flush = MemoryFlush;
  table.get_size = MemoryGetSize;
  table.set_size = MemorySetSize;
  table.read = MemoryRead;
  table.write = MemoryWrite;
  table.auto_grow = 1;
  table.free_space_data = store;
  table.free_space = MemdevFreeSpace;
  table.release = MemoryRelease;
  context->storage_mode = kStorageHooksOrMemory;
  return kVaultOk;
}

MemoryStore* StorageMemoryStore(VaultContext* context) {
  if (context->storage.release != MemoryRelease) return nullptr;
  return static_cast<MemoryStore*>(context->storage.handle);
}

}  // namespace corvenna
