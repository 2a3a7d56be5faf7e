// The memory store: a vault kept in heap segments of 16 MiB, with a load
// from and a save to a host file.
//
// Segment k holds bytes [k x segment size, (k + 1) x segment size). Space
// the store grows by reads as zeros, as a truncated file's does, so no stale
// heap byte reaches a saved image. Reads, writes and size queries take the
// store's lock shared (writes to different pages run in parallel); resizing
// takes it exclusive.
#ifndef CORVENNA_VAULT_STORAGE_STORAGE_MEMORY_H_
#define CORVENNA_VAULT_STORAGE_STORAGE_MEMORY_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "vault/storage/plat_threads.h"
#include "vault/storage/vault_context.h"

namespace corvenna {

constexpr uint32_t kMemorySegmentSize = 16u << 20;

struct MemoryStore {
  PlatRwLock lock;
  uint32_t segment_size = 0;
  std::vector<std::unique_ptr<uint8_t[]>> segments;
  uint64_t size = 0;
};

// -24 when the segment size is not a whole number of pages; -19, or the
// lock's pthread error.
int MemdevCreate(MemoryStore** store, uint32_t segment_size, uint32_t page_size);
void MemdevDestroy(MemoryStore* store);
int MemdevGetSize(MemoryStore* store, uint64_t* bytes);
// Frees segments beyond the new size and zero-fills new space; -19 keeps
// the old size.
int MemdevSetSize(MemoryStore* store, uint64_t bytes);
// A request inside the size and one segment; else -24.
int MemdevRead(MemoryStore* store, uint64_t offset, void* buffer, uint32_t count);
int MemdevWrite(MemoryStore* store, uint64_t offset, const void* buffer, uint32_t count);
// The machine's physical memory: the room a memory vault may grow by.
int MemdevFreeSpace(void* store, const char16_t* path, PlatFileHandle descriptor, uint64_t* bytes);

// Fills the store from a host file: its size, then its bytes segment by
// segment. The first error is returned.
int MemdevLoad(MemoryStore* store, const char16_t* file_name);
// Writes the store to a host file: a new file beside it is written,
// synced and renamed over it, so a failed save keeps the old image.
int MemdevSave(MemoryStore* store, const char16_t* file_name);

// Installs the memory functions (storage mode 2) with auto-grow on.
int StorageUseMemory(VaultContext* context, uint32_t page_size);
// The context's memory store, or null when its storage is another.
MemoryStore* StorageMemoryStore(VaultContext* context);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_STORAGE_MEMORY_H_
