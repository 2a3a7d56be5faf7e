// Storage as a set of host files of one part size (storage mode 3). Part 0
// is the file at the vault's path, part k (k >= 1) the file the name hook
// makes, by default the path followed by k in decimal. Every part but the
// last holds exactly the part size; the vault's length is their sum.
//
// A buffered set keeps two descriptors per part, the second write-through
// (O_SYNC) for the writes that ask for it; an unbuffered set one direct-I/O
// descriptor, whose write-through writes are synced on return. A flush
// syncs every part written or resized since its last sync.
//
// The set's lock is taken shared for reads, writes and size queries (those
// may run at once) and exclusive for close and resizing.
#ifndef CORVENNA_VAULT_STORAGE_STORAGE_PART_FILES_H_
#define CORVENNA_VAULT_STORAGE_STORAGE_PART_FILES_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "vault/storage/plat_file.h"
#include "vault/storage/plat_threads.h"
#include "vault/storage/vault_context.h"

namespace corvenna {

// Writes the name of part `index` (>= 1) into buffer (buffer_bytes bytes);
// 0 or an error.
using PartNameHook = int (*)(void* data, const char16_t* base_name, uint32_t index,
                             char16_t* buffer, uint32_t buffer_bytes);

// Room a name buffer keeps beyond the base name, for the number and more.
constexpr uint32_t kPartNameSpareBytes = 48;

struct PartEntry {
  char16_t* name = nullptr;  // the base name itself for part 0, else owned
  PlatFileHandle file = 0;
  PlatFileHandle sync_file = 0;      // write-through descriptor, 0 when not open
  std::atomic<bool> written{false};  // since the last sync
};

struct PartSet {
  uint32_t part_size = 0;
  char16_t* base_name = nullptr;  // private copy of the path
  uint32_t name_buffer_bytes = 0;
  void* name_hook_data = nullptr;
  PartNameHook name_hook = nullptr;
  uint8_t buffered = 0;
  uint8_t journaling = 0;
  uint8_t read_only = 0;
  PlatRwLock lock;
  uint64_t total_size = 0;
  std::vector<std::unique_ptr<PartEntry>> parts;
};

// Path + decimal index.
int PartDefaultName(void* data, const char16_t* base_name, uint32_t index, char16_t* buffer,
                    uint32_t buffer_bytes);

// Installs the part-file slots (hook null: default names). A part size
// that is not a whole, non-zero number of the context's pages gives -24.
// An open host file of the context becomes part 0. -19 without memory.
int StorageUsePartFiles(VaultContext* context, uint32_t part_size, uint8_t buffered,
                        void* name_hook_data, PartNameHook name_hook);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_STORAGE_PART_FILES_H_
