#include "vault/storage/storage_part_files.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "vault/storage/rw_lock_guard.h"
#include "vault/storage/ustring.h"
#include "vault/storage/vault_result.h"
#include "vault/storage/write_through_file.h"

namespace corvenna {
namespace {

using OwnedName = std::unique_ptr<char16_t, decltype(&free)>;

PartSet* Set(void* handle) {
  return static_cast<PartSet*>(handle);
}

int ClosePart(PartEntry* part) {
  return WriteThroughFileClose(&part->file, &part->sync_file);
}

void FreePartName(PartSet* set, PartEntry* part) {
  if (part->name != set->base_name) free(part->name);
  part->name = nullptr;
}

int CloseAll(PartSet* set) {
  int first = kVaultOk;
  for (auto& part : set->parts) {
    int result = ClosePart(part.get());
    if (first == kVaultOk) first = result;
    FreePartName(set, part.get());
  }
  set->parts.clear();
  set->total_size = 0;
  return first;
}

void DestroySet(PartSet* set) {
  CloseAll(set);
  free(set->base_name);
  PlatRwLockDestroy(&set->lock);
  delete set;
}

int SetBaseName(PartSet* set, const char16_t* path) {
  if (path == nullptr) return kVaultInvalidParameter;
  size_t length = UStrLength(path);
  char16_t* copy = UStrDupN(path, length);
  if (copy == nullptr) return kVaultOutOfMemory;
  free(set->base_name);
  set->base_name = copy;
  set->name_buffer_bytes =
      static_cast<uint32_t>((length + 1) * sizeof(char16_t)) + kPartNameSpareBytes;
  return kVaultOk;
}

// Part 0 is named by the base name itself.
int NamePart(PartSet* set, uint32_t index, char16_t** name) {
  *name = set->base_name;
  if (index == 0) return kVaultOk;
  auto* buffer = static_cast<char16_t*>(malloc(set->name_buffer_bytes));
  if (buffer == nullptr) return kVaultOutOfMemory;
  int result =
      set->name_hook(set->name_hook_data, set->base_name, index, buffer, set->name_buffer_bytes);
  if (result != kVaultOk) {
    free(buffer);
    return result;
  }
  *name = buffer;
  return kVaultOk;
}

int OpenSyncDescriptor(PartEntry* part) {
  return WriteThroughFileOpenSync(part->name, &part->file, &part->sync_file);
}

int CreatePartFile(PartSet* set, PartEntry* part, uint8_t overwrite) {
  int result = PlatFileCreate(part->name, &part->file, overwrite, set->buffered, 0);
  if (result != kVaultOk || set->buffered == 0) return result;
  return OpenSyncDescriptor(part);
}

int OpenPartFile(PartSet* set, PartEntry* part, uint8_t* read_only) {
  int result = PlatFileOpen(part->name, &part->file, read_only, set->buffered, 0);
  if (result != kVaultOk || set->buffered == 0 || *read_only != 0) return result;
  return OpenSyncDescriptor(part);
}

// A new entry for part `index`, named and created (or opened, setting
// *read_only as PlatFileOpen does).
int AddPart(PartSet* set, uint32_t index, bool create, uint8_t* read_only) {
  auto part = std::unique_ptr<PartEntry>(new (std::nothrow) PartEntry());
  if (part == nullptr) return kVaultOutOfMemory;
  int result = NamePart(set, index, &part->name);
  if (result != kVaultOk) return result;
  result = create ? CreatePartFile(set, part.get(), 1) : OpenPartFile(set, part.get(), read_only);
  if (result == kVaultOk) {
    try {
      set->parts.push_back(std::move(part));
      return kVaultOk;
    } catch (const std::bad_alloc&) {
      result = kVaultOutOfMemory;
    }
  }
  if (part != nullptr) {
    ClosePart(part.get());
    FreePartName(set, part.get());
  }
  return result;
}

// Deletes part files 1, 2, ... left by an earlier, longer vault, up to the
// first name that cannot be deleted.
void RemoveStaleParts(PartSet* set) {
  for (uint32_t index = 1;; ++index) {
    char16_t* name = nullptr;
    if (NamePart(set, index, &name) != kVaultOk) return;
    OwnedName owned(name, &free);
    if (PlatFileDelete(name) != kVaultOk) return;
  }
}

int PartSetCreate(void* handle, const char16_t* path, uint8_t overwrite) {
  PartSet* set = Set(handle);
  RwLockWriteGuard guard(&set->lock);
  CloseAll(set);
  int result = SetBaseName(set, path);
  if (result != kVaultOk) return result;
  auto part = std::unique_ptr<PartEntry>(new (std::nothrow) PartEntry());
  if (part == nullptr) return kVaultOutOfMemory;
  part->name = set->base_name;
  // Without overwrite an existing vault is refused, never cut down.
  result = CreatePartFile(set, part.get(), overwrite);
  if (result != kVaultOk) return result;
  try {
    set->parts.push_back(std::move(part));
  } catch (const std::bad_alloc&) {
    ClosePart(part.get());
    return kVaultOutOfMemory;
  }
  set->read_only = 0;
  RemoveStaleParts(set);
  return kVaultOk;
}

// Opens part `index` unless it is already held; ENOENT means the set ended
// before it. A part opening writable or read-only unlike part 0 gives -31.
int OpenNextPart(PartSet* set, uint32_t index) {
  if (index < set->parts.size()) return kVaultOk;
  uint8_t read_only = set->read_only;
  int result = AddPart(set, index, false, &read_only);
  if (result != kVaultOk) return result;
  if (index == 0) set->read_only = read_only;
  if (read_only != set->read_only) return kVaultAccessDenied;
  return kVaultOk;
}

int OpenParts(PartSet* set, uint64_t* last_size) {
  for (uint32_t index = 0;; ++index) {
    int result = OpenNextPart(set, index);
    if (result == ENOENT && index > 0) return kVaultOk;  // only a missing part ends the set
    if (result == ENOENT) return kVaultInvalidParameter;
    if (result != kVaultOk) return result;
    result = PlatFileGetSize(set->parts.back()->file, last_size);
    if (result != kVaultOk) return result;
    if (*last_size > set->part_size) return kVaultInvalidFile;
    if (*last_size < set->part_size) return kVaultOk;
  }
}

int PartSetOpenParts(void* handle, const char16_t* path, uint8_t* read_only) {
  PartSet* set = Set(handle);
  RwLockWriteGuard guard(&set->lock);
  if (set->base_name == nullptr || path == nullptr || UStrCompare(set->base_name, path) != 0) {
    CloseAll(set);
    int result = SetBaseName(set, path);
    if (result != kVaultOk) return result;
  }
  if (set->parts.empty()) set->read_only = *read_only;
  uint64_t last_size = 0;
  int result = OpenParts(set, &last_size);
  if (result != kVaultOk) {
    CloseAll(set);
    return result;
  }
  set->total_size = uint64_t{set->part_size} * (set->parts.size() - 1) + last_size;
  *read_only = set->read_only;
  return kVaultOk;
}

int PartSetClose(void* handle) {
  PartSet* set = Set(handle);
  RwLockWriteGuard guard(&set->lock);
  return CloseAll(set);
}

int PartSetFlush(void* handle) {
  PartSet* set = Set(handle);
  RwLockReadGuard guard(&set->lock);
  for (auto& part : set->parts) {
    int result = WriteThroughFileFlush(part->file, &part->written);
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

int PartSetGetSize(void* handle, uint64_t* bytes) {
  PartSet* set = Set(handle);
  RwLockReadGuard guard(&set->lock);
  *bytes = set->total_size;
  return kVaultOk;
}

int DropPartsBeyond(PartSet* set, size_t count) {
  while (set->parts.size() > count) {
    PartEntry* part = set->parts.back().get();
    int result = ClosePart(part);
    if (result == kVaultOk) result = PlatFileDelete(part->name);
    FreePartName(set, part);
    set->parts.pop_back();
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

int AddPartsUpTo(PartSet* set, size_t count) {
  while (set->parts.size() < count) {
    int result = AddPart(set, static_cast<uint32_t>(set->parts.size()), true, nullptr);
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

int SetPartSize(PartEntry* part, uint64_t bytes) {
  int result = PlatFileSetSize(part->file, bytes);
  if (result == kVaultOk) part->written = true;
  return result;
}

// What the parts hold after a resize failed half-way.
uint64_t MeasureTotal(PartSet* set) {
  uint64_t total = 0;
  for (auto& part : set->parts) {
    uint64_t bytes = 0;
    PlatFileGetSize(part->file, &bytes);
    total += bytes < set->part_size ? bytes : set->part_size;
    if (bytes < set->part_size) break;
  }
  return total;
}

int ResizeParts(PartSet* set, uint64_t bytes) {
  size_t count = static_cast<size_t>((bytes + set->part_size - 1) / set->part_size);
  int result = DropPartsBeyond(set, count);
  if (result == kVaultOk) result = AddPartsUpTo(set, count);
  for (size_t i = 0; result == kVaultOk && i + 1 < count; ++i) {
    result = SetPartSize(set->parts[i].get(), set->part_size);
  }
  if (result == kVaultOk) {
    result = SetPartSize(set->parts.back().get(), bytes - uint64_t{set->part_size} * (count - 1));
  }
  return result;
}

int PartSetSetSize(void* handle, uint64_t bytes) {
  PartSet* set = Set(handle);
  RwLockWriteGuard guard(&set->lock);
  if (set->read_only != 0) return kVaultReadOnly;
  if (bytes == set->total_size) return kVaultOk;
  // A vault never shrinks below its header pages; no part would be left.
  if (bytes == 0 || set->parts.empty()) return kVaultInvalidParameter;
  int result = ResizeParts(set, bytes);
  set->total_size = result == kVaultOk ? bytes : MeasureTotal(set);
  return result;
}

PartEntry* PartAt(PartSet* set, uint64_t offset) {
  uint64_t index = offset / set->part_size;
  return index < set->parts.size() ? set->parts[index].get() : nullptr;
}

int PartSetRead(void* handle, uint64_t offset, void* buffer, uint32_t count) {
  PartSet* set = Set(handle);
  RwLockReadGuard guard(&set->lock);
  PartEntry* part = PartAt(set, offset);
  if (part == nullptr) return kVaultInvalidParameter;
  return PlatFileRead(part->file, offset % set->part_size, buffer, count);
}

int PartSetWrite(void* handle, uint64_t offset, const void* buffer, uint32_t count,
                 uint8_t write_through) {
  PartSet* set = Set(handle);
  RwLockReadGuard guard(&set->lock);
  if (set->read_only != 0) return kVaultReadOnly;
  PartEntry* part = PartAt(set, offset);
  if (part == nullptr) return kVaultInvalidParameter;
  return WriteThroughFileWrite(part->file, part->sync_file, &part->written, offset % set->part_size,
                               buffer, count, write_through);
}

void PartSetRelease(VaultContext* context) {
  DestroySet(Set(context->storage.handle));
}

PartSet* NewSet(const VaultContext* context, uint32_t part_size, uint8_t buffered) {
  auto* set = new (std::nothrow) PartSet();
  if (set == nullptr) return nullptr;
  if (PlatRwLockInit(&set->lock) != 0) {
    delete set;
    return nullptr;
  }
  set->part_size = part_size;
  set->buffered = buffered;
  set->journaling = context->Journaled() ? 1 : 0;
  return set;
}

// The host file the context opened becomes part 0, with its read-only state.
int TakeOverHostFile(PartSet* set, VaultContext* context) {
  if (context->host_file == 0) return kVaultOk;
  int result = SetBaseName(set, context->path);
  if (result != kVaultOk) return result;
  auto part = std::unique_ptr<PartEntry>(new (std::nothrow) PartEntry());
  if (part == nullptr) return kVaultOutOfMemory;
  try {
    set->parts.reserve(1);
  } catch (const std::bad_alloc&) {
    return kVaultOutOfMemory;
  }
  part->name = set->base_name;
  part->file = context->host_file;
  part->sync_file = context->host_sync_file;
  part->written = context->host_written.load();
  set->parts.push_back(std::move(part));
  set->read_only = context->read_only;
  context->host_file = 0;
  context->host_sync_file = 0;
  return kVaultOk;
}

void InstallSlots(VaultContext* context, PartSet* set) {
  StorageFunctionTable& table = context->storage;
  table.handle = set;
  table.create = PartSetCreate;
  table.open = PartSetOpenParts;
  table.close = PartSetClose;
  table.flush = PartSetFlush;
  table.get_size = PartSetGetSize;
  table.set_size = PartSetSetSize;
  table.read = PartSetRead;
  table.write = PartSetWrite;
  table.release = PartSetRelease;
  context->storage_mode = kStoragePartFiles;
}

}  // namespace

int PartDefaultName(void*, const char16_t* base_name, uint32_t index, char16_t* buffer,
                    uint32_t buffer_bytes) {
  if (buffer_bytes < kPartNameSpareBytes) return kVaultInvalidParameter;
  size_t room = (buffer_bytes - kPartNameSpareBytes) / sizeof(char16_t);
  size_t length = UStrLength(base_name);
  if (length > room) length = room;
  UStrCopyN(buffer, base_name, length);
  UStrFromInt(index, buffer + length, 10);
  return kVaultOk;
}

int StorageUsePartFiles(VaultContext* context, uint32_t part_size, uint8_t buffered,
                        void* name_hook_data, PartNameHook name_hook) {
  if (part_size == 0 || part_size % context->page_size != 0) return kVaultInvalidParameter;
  PartSet* set = NewSet(context, part_size, buffered);
  if (set == nullptr) return kVaultOutOfMemory;
  set->name_hook_data = name_hook_data;
  set->name_hook = name_hook != nullptr ? name_hook : PartDefaultName;
  int result = TakeOverHostFile(set, context);
  if (result != kVaultOk) {
    DestroySet(set);
    return result;
  }
  StorageDetach(context);
  context->buffered = buffered;
  context->part_size = part_size;
  InstallSlots(context, set);
  return kVaultOk;
}

}  // namespace corvenna
