#include "vault/storage/vault_lifecycle.h"

#include "vault/objects/engine_diagnostics.h"
#include "vault/objects/object_registry.h"
#include "vault/storage/compaction.h"
#include "vault/storage/storage_memory.h"
#include "vault/storage/storage_part_files.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_maintenance.h"
#include "vault/storage/vault_mount.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// The boot record names the header by a 16-bit offset, which cannot hold
// 65536: such a vault keeps its header at byte 0.
bool BootRecordFits(uint32_t page_size) {
  return page_size < kVaultMaxPageSize;
}

// The new vault's first pages: the boot record when it has one, the
// header page after it (or at byte 0), with the keys for its mode.
int WriteFirstPages(VaultContext* context, bool with_boot_record, const char16_t* creator,
                    uint16_t inline_name_length) {
  context->boot_record_present = 0;
  if (with_boot_record) BootRecordBuild(context, static_cast<uint16_t>(context->page_size));
  uint32_t pages = with_boot_record ? 2 : 1;
  int result = StorageSetPages(context, pages);
  if (result == kVaultOk) result = BootRecordWrite(context);
  if (result != kVaultOk) return result;
  uint64_t header_offset = with_boot_record ? context->page_size : 0;
  result = VaultHeaderFormat(context, header_offset, 1, 0, 0, creator, inline_name_length);
  if (result != kVaultOk) return result;
  VaultHeaderSetField(context, kHeaderVaultPages, pages);
  result = VaultCryptoAttach(context);
  if (result == kVaultOk) result = VaultHeaderWrite(context);
  return result;
}

int MountWithNewRoot(VaultContext* context) {
  int result = VaultMount(context);
  if (result != kVaultOk) return result;
  context->mounted = 1;
  result = VaultCreateRootDirectory(context);
  if (result != kVaultOk) {
    VaultCloseRootDirectory(context);
    context->mounted = 0;
  }
  return result;
}

// What a failed format or open built, taken down; the storage is closed
// and its back-end stays.
void UndoOpen(VaultContext* context) {
  context->mounted = 0;
  VaultCloseRootDirectory(context);
  VaultUnmountStructures(context);
  VaultCryptoDetach(context);
  VaultHeaderRelease(context);
  VaultDestroyPageCache(context);
  StorageClose(context);
}

int StartFormat(VaultContext* context, uint8_t overwrite, uint32_t page_size) {
  if (context->header != nullptr) return kVaultIsOpen;
  int result = VaultCheckPageSize(page_size);
  if (result != kVaultOk) return result;
  context->read_only = 0;
  result = StorageCreate(context, overwrite);
  if (result != kVaultOk) return result;
  context->page_size = page_size;
  result = VaultCreatePageCache(context);
  if (result != kVaultOk) StorageClose(context);
  return result;
}

int FormatGrowable(VaultContext* context, bool with_boot_record, const char16_t* creator,
                   uint16_t inline_name_length) {
  int result = WriteFirstPages(context, with_boot_record, creator, inline_name_length);
  if (result == kVaultOk) result = MountWithNewRoot(context);
  if (result == kVaultOk) result = VaultApplyReserve(context);
  // Durable before it is reported: without a journal its pages would
  // otherwise wait for the close.
  if (result == kVaultOk) result = PageAllocatorFlush(&context->page_allocator);
  return result;
}

// Grown to its size, which becomes both limits: the vault neither grows
// nor compacts on its own.
int FixSize(VaultContext* context, uint32_t pages, void* progress_data,
            AllocatorProgressHook progress) {
  PageAllocator* allocator = &context->page_allocator;
  int result = PageAllocatorResize(allocator, pages, kFixedFormatProgress, progress_data, progress);
  if (result != kVaultOk) return result;
  {
    PageAllocatorGuard guard(allocator);
    allocator->minimum = allocator->total_pages;
    allocator->maximum = allocator->total_pages;
  }
  TxnManagerSetAutoCompact(&context->transactions, 0, nullptr, nullptr);
  VaultMaintenanceStop(context);
  return kVaultOk;
}

int FormatFixed(VaultContext* context, uint32_t pages, const char16_t* creator,
                uint16_t inline_name_length, void* progress_data, AllocatorProgressHook progress) {
  bool with_boot_record = BootRecordFits(context->page_size);
  int result = WriteFirstPages(context, with_boot_record, creator, inline_name_length);
  if (result == kVaultOk) result = VaultMount(context);
  if (result == kVaultOk) result = FixSize(context, pages, progress_data, progress);
  if (result != kVaultOk) return result;
  context->mounted = 1;
  result = VaultCreateRootDirectory(context);
  if (result == kVaultOk) result = VaultApplyReserve(context);
  // Pages, storage flush, then the header.
  if (result == kVaultOk) result = PageAllocatorFlush(&context->page_allocator);
  return result;
}

int MountExisting(VaultContext* context) {
  int result = VaultMount(context);
  if (result != kVaultOk) return result;
  result = VaultOpenRootDirectory(context);
  if (result != kVaultOk) {
    VaultUnmountStructures(context);
    return result;
  }
  context->mounted = 1;
  return kVaultOk;
}

int OpenSteps(VaultContext* context) {
  int result = VaultReadHeader(context);
  if (result == kVaultOk) result = VaultSwitchToPartFiles(context);
  if (result == kVaultOk) result = VaultCryptoAttach(context);
  if (result == kVaultOk) result = MountExisting(context);
  if (result != kVaultOk) return result;
  if (context->keys.ready != kKeysReady) return kVaultOk;
  result = PurgeUnlinkedObjects(context);
  if (result != kVaultOk) context->mounted = 0;
  return result;
}

// No marker 0 while the next mount must still recover: it would skip the
// journal.
bool MayMarkClean(VaultContext* context) {
  if (context->recovery_deferred.load()) return false;
  return !TxnManagerReady(&context->transactions) ||
         !context->transactions.commit_failed.load(std::memory_order_acquire);
}

// Every dirty page written and durable before the header says clean.
int WriteBack(VaultContext* context, bool mark_clean) {
  int result = PageCacheFlushAll(&context->page_cache);
  if (result == kVaultOk) result = StorageFlush(context);
  if (result != kVaultOk || !mark_clean) return result;
  VaultHeaderSetField(context, kHeaderSessionMarker, 0);
  result = VaultHeaderWrite(context);
  if (result == kVaultOk) result = StorageFlush(context);
  return result;
}

// Close steps 1 and 2: the structures down, then every page and the clean
// mark written where the vault was mounted writable.
int Unmount(VaultContext* context) {
  // Its flush and compaction reach the root directory and the registry.
  VaultMaintenanceStop(context);
  bool was_mounted = context->mounted != 0;
  context->mounted = 0;
  bool mark_clean = MayMarkClean(context);
  ObjectRegistryStopOperations(&context->registry);
  VaultCloseRootDirectory(context);
  int result = VaultUnmountStructures(context);
  if (was_mounted && context->header != nullptr && context->read_only == 0) {
    KeepFirstError(&result, WriteBack(context, mark_clean));
  }
  PageAllocatorClearSession(&context->page_allocator);
  context->recovery_deferred.store(false);
  return result;
}

void DetachStorageAndKeys(VaultContext* context, int* result) {
  KeepFirstError(result, StorageClose(context));
  StorageDetach(context);
  VaultCryptoDetach(context);
  VaultClearPath(context);
}

// After a save without close: the same vault mounted again, with the keys
// it had. The crypto context names the vault id of the header held now.
int Remount(VaultContext* context) {
  int result = VaultCreatePageCache(context);
  if (result == kVaultOk) result = BootRecordRead(context);
  if (result == kVaultOk) result = VaultHeaderRead(context, BootRecordHeaderOffset(context));
  if (result != kVaultOk) return result;
  CryptoSetVaultId(&context->crypto, context->header + kHeaderVaultId);
  return MountExisting(context);
}

int ClearPathOnFailure(VaultContext* context, int result) {
  if (result != kVaultOk) VaultClearPath(context);
  return result;
}

}  // namespace

// A header naming part files: the open host file becomes part 0 of a set
// with the default part names.
int VaultSwitchToPartFiles(VaultContext* context) {
  uint32_t part_pages = VaultHeaderField(context, kHeaderPartPages);
  if (part_pages == 0) return kVaultOk;
  if (context->storage_mode == kStoragePartFiles) return kVaultOk;
  if (context->storage_mode != kStorageHostFile) return kVaultInvalidFile;
  uint64_t part_size = uint64_t{part_pages} * context->page_size;
  if (part_size > UINT32_MAX) return kVaultInvalidFile;
  int result = StorageUsePartFiles(context, static_cast<uint32_t>(part_size), context->buffered,
                                   nullptr, nullptr);
  if (result == kVaultOk) result = StorageOpen(context);
  return result;
}

// Boot record and header, read at any page size: the header's own is
// adopted.
int VaultReadHeader(VaultContext* context) {
  context->page_size = kVaultInitialPageSize;
  int result = VaultCreatePageCache(context);
  if (result == kVaultOk) result = BootRecordRead(context);
  if (result == kVaultOk) result = VaultHeaderRead(context, BootRecordHeaderOffset(context));
  return result;
}

int VaultFormat(VaultContext* context, uint8_t overwrite, uint32_t page_size,
                const char16_t* creator, uint16_t inline_name_length, uint8_t boot_record) {
  int result = StartFormat(context, overwrite, page_size);
  if (result != kVaultOk) return result;
  bool with_boot_record = boot_record != 0 && BootRecordFits(page_size);
  result = FormatGrowable(context, with_boot_record, creator, inline_name_length);
  if (result != kVaultOk) UndoOpen(context);
  return result;
}

int VaultFormatFixed(VaultContext* context, uint32_t page_size, uint64_t size,
                     const char16_t* creator, uint16_t inline_name_length, void* progress_data,
                     AllocatorProgressHook progress) {
  int result = VaultCheckPageSize(page_size);
  if (result != kVaultOk) return result;
  uint64_t pages = size / page_size;
  if (pages > UINT32_MAX) return kVaultInvalidParameter;
  context->buffered = 1;
  result = StartFormat(context, 1, page_size);
  if (result != kVaultOk) return result;
  result = FormatFixed(context, static_cast<uint32_t>(pages), creator, inline_name_length,
                       progress_data, progress);
  if (result != kVaultOk) UndoOpen(context);
  return result;
}

int VaultOpen(VaultContext* context, uint8_t read_only) {
  if (context->header != nullptr) return kVaultIsOpen;
  context->read_only = read_only != 0 ? kReadOnlyStorage : 0;
  int result = StorageOpen(context);
  if (result != kVaultOk) return result;
  result = OpenSteps(context);
  if (result != kVaultOk) UndoOpen(context);
  return result;
}

int VaultClose(VaultContext* context) {
  if (context->header == nullptr && context->page_cache.initialised == 0) return kVaultOk;
  int result = Unmount(context);
  VaultHeaderRelease(context);
  KeepFirstError(&result, VaultDestroyPageCache(context));
  DetachStorageAndKeys(context, &result);
  return result;
}

int VaultCreatePath(VaultContext* context, uint8_t overwrite, const char16_t* path, uint8_t copy,
                    uint32_t page_size, const char16_t* creator, uint16_t inline_name_length,
                    uint8_t boot_record) {
  int result = VaultSetPath(context, path, copy);
  if (result != kVaultOk) return result;
  return ClearPathOnFailure(context, VaultFormat(context, overwrite, page_size, creator,
                                                 inline_name_length, boot_record));
}

int VaultFormatPath(VaultContext* context, const char16_t* path, uint8_t copy, uint32_t page_size,
                    uint64_t size, const char16_t* creator, uint16_t inline_name_length,
                    void* progress_data, AllocatorProgressHook progress) {
  int result = VaultSetPath(context, path, copy);
  if (result != kVaultOk) return result;
  return ClearPathOnFailure(context, VaultFormatFixed(context, page_size, size, creator,
                                                      inline_name_length, progress_data, progress));
}

int VaultOpenPath(VaultContext* context, uint8_t read_only, const char16_t* path, uint8_t copy) {
  int result = VaultSetPath(context, path, copy);
  if (result != kVaultOk) return result;
  return ClearPathOnFailure(context, VaultOpen(context, read_only));
}

int VaultLoadMemoryImage(VaultContext* context, const char16_t* file_name) {
  MemoryStore* store = StorageMemoryStore(context);
  if (store == nullptr) return kVaultInvalidParameter;
  return MemdevLoad(store, file_name);
}

int VaultSaveMemoryImage(VaultContext* context, const char16_t* file_name, uint8_t close) {
  MemoryStore* store = StorageMemoryStore(context);
  if (store == nullptr) return kVaultInvalidParameter;
  bool was_open = context->header != nullptr;
  int result = Unmount(context);
  VaultHeaderRelease(context);
  KeepFirstError(&result, VaultDestroyPageCache(context));
  // An image without every page would overwrite a sound one.
  if (result == kVaultOk) result = MemdevSave(store, file_name);
  if (close != 0) {
    DetachStorageAndKeys(context, &result);
    return result;
  }
  if (!was_open) return result;
  int remounted = Remount(context);
  if (remounted != kVaultOk) UndoOpen(context);
  KeepFirstError(&result, remounted);
  return result;
}

}  // namespace corvenna
