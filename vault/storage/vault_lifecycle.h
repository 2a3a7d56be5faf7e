// The life of a vault on a context whose storage back-end is chosen:
// format (growable or of fixed size) or open, then close; and the save and
// load of a vault kept in memory.
//
// A mounted writable vault carries a non-zero session marker in its header
// on disk until a clean close. Close writes every dirty page and makes the
// storage durable before it writes marker 0, so that a header saying
// "clean" never stands over pages that did not land; it writes no marker 0
// while the next mount must still recover (a recovery waiting for the
// keys, or a commit that failed after its journal slot was written). A
// read-only vault is never written.
//
// Every step keeps its first error; the undo steps run regardless. A
// failed format or open leaves the storage closed and the back-end
// installed; a close detaches the back-end and wipes the keys.
//
// Threads: these calls run with no other user of the context.
#ifndef CORVENNA_VAULT_STORAGE_VAULT_LIFECYCLE_H_
#define CORVENNA_VAULT_STORAGE_VAULT_LIFECYCLE_H_

#include <cstdint>

#include "vault/storage/page_allocator.h"
#include "vault/storage/vault_context.h"

namespace corvenna {

constexpr uint32_t kFixedFormatProgress = 0;

// A new growable vault, left open and mounted with its root directory. At
// 65536-byte pages no boot record is written (its 16-bit header offset
// cannot name the page size) and the header sits at byte 0.
int VaultFormat(VaultContext* context, uint8_t overwrite, uint32_t page_size,
                const char16_t* creator, uint16_t inline_name_length, uint8_t boot_record);
// A new vault of size / page size pages whose minimum and maximum are that
// size. -24 for a page count above 2^32 - 1.
int VaultFormatFixed(VaultContext* context, uint32_t page_size, uint64_t size,
                     const char16_t* creator, uint16_t inline_name_length, void* progress_data,
                     AllocatorProgressHook progress);
// Opens and mounts an existing vault, whatever page size the context had.
// A header that names part files switches a host file to part files; on
// any other storage it gives -1.
int VaultOpen(VaultContext* context, uint8_t read_only);
// Also run by VaultContextFree. A context that is not open gives 0.
int VaultClose(VaultContext* context);

// The first steps of an open, shared with check and repair: the page cache
// at the initial page size, the boot record and the header (whose page
// size is adopted); then, when the header names part files, a host file
// becomes part 0 of a set (-1 on any other storage).
int VaultReadHeader(VaultContext* context);
int VaultSwitchToPartFiles(VaultContext* context);

// The path forms: VaultSetPath, then the operation; the path is cleared
// when it fails.
int VaultCreatePath(VaultContext* context, uint8_t overwrite, const char16_t* path, uint8_t copy,
                    uint32_t page_size, const char16_t* creator, uint16_t inline_name_length,
                    uint8_t boot_record);
int VaultFormatPath(VaultContext* context, const char16_t* path, uint8_t copy, uint32_t page_size,
                    uint64_t size, const char16_t* creator, uint16_t inline_name_length,
                    void* progress_data, AllocatorProgressHook progress);
int VaultOpenPath(VaultContext* context, uint8_t read_only, const char16_t* path, uint8_t copy);

// For a vault in a memory store (StorageUseMemory) only, else -24. Load
// fills the store from a host file before VaultOpen. Save closes the vault
// cleanly, writes the store to the host file and, unless close is set,
// mounts it again with a fresh session marker (the keys stay).
int VaultLoadMemoryImage(VaultContext* context, const char16_t* file_name);
int VaultSaveMemoryImage(VaultContext* context, const char16_t* file_name, uint8_t close);

// The purge of the hidden directory of objects deleted while open, run
// when an open vault's keys are ready; defined with the namespace
// operations (vault/api/vault_namespace.cc).
int PurgeUnlinkedObjects(VaultContext* context);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_VAULT_LIFECYCLE_H_
