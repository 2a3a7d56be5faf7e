#include "vault/storage/vault_context.h"

#include <cstdlib>
#include <new>
#include <string>

#include "vault/storage/file_times.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_lifecycle.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint64_t kContextAlignment = 32;

uint8_t KnownCaseMode(uint8_t mode) {
  return mode <= 2 ? mode : 1;
}

}  // namespace

int VaultContextCreate(VaultContext** context, uint8_t name_case_mode, uint8_t full_journaling,
                       uint8_t journaling, char16_t separator) {
  *context = nullptr;
  void* block = AlignedAlloc(sizeof(VaultContext), kContextAlignment);
  if (block == nullptr) return kVaultOutOfMemory;
  auto* made = new (block) VaultContext();
  made->creation_time = TicksNow();
  made->name_case_mode = KnownCaseMode(name_case_mode);
  made->full_journaling = full_journaling;
  made->journaling = journaling;
  made->separator = separator != 0 ? separator : u'/';
  *context = made;
  return kVaultOk;
}

int VaultContextFree(VaultContext* context) {
  if (context == nullptr) return kVaultOk;
  int result = VaultClose(context);
  // What a context holds without an open vault: pages still cached go to
  // storage before it closes.
  VaultHeaderRelease(context);
  KeepFirstError(&result, PageCacheDestroy(&context->page_cache));
  PageAllocatorDestroy(&context->page_allocator);
  KeepFirstError(&result, StorageClose(context));
  StorageDetach(context);
  VaultCryptoDetach(context);
  VaultClearPath(context);
  context->~VaultContext();
  free(context);
  return result;
}

int VaultSetThreadHooks(VaultContext* context, void* user_data, VaultThreadStartHook start,
                        VaultThreadRoundHook round) {
  context->thread_user_data = user_data;
  context->thread_start_hook = start;
  context->thread_round_hook = round;
  return kVaultOk;
}

int VaultSetCopyHooks(VaultContext* context, void* user_data, VaultCopyItemHook item,
                      VaultCopyDoneHook done) {
  context->copy_user_data = user_data;
  context->copy_item_hook = item;
  context->copy_done_hook = done;
  return kVaultOk;
}

int VaultSetPath(VaultContext* context, const char16_t* path, uint8_t copy) {
  VaultClearPath(context);
  if (path == nullptr || copy == 0) {
    context->path = const_cast<char16_t*>(path);
    return kVaultOk;
  }
  char16_t* owned = UStrDupN(path, std::char_traits<char16_t>::length(path));
  if (owned == nullptr) return kVaultOutOfMemory;
  context->path = owned;
  context->path_owned = 1;
  return kVaultOk;
}

void VaultClearPath(VaultContext* context) {
  if (context->path_owned != 0) free(context->path);
  context->path = nullptr;
  context->path_owned = 0;
}

void StorageDetach(VaultContext* context) {
  if (context->storage.release != nullptr) context->storage.release(context);
  context->storage = StorageFunctionTable{};
  context->storage_mode = kStorageNone;
}

int StorageCreate(VaultContext* context, uint8_t overwrite) {
  if (context->storage.create == nullptr) return kVaultInvalidParameter;
  return context->storage.create(context->storage.handle, context->path, overwrite);
}

int StorageOpen(VaultContext* context) {
  if (context->storage.open == nullptr) return kVaultInvalidParameter;
  return context->storage.open(context->storage.handle, context->path, &context->read_only);
}

int StorageClose(VaultContext* context) {
  if (context->storage.close == nullptr) return kVaultOk;
  return context->storage.close(context->storage.handle);
}

int StorageFlush(VaultContext* context) {
  if (context->storage.flush == nullptr) return kVaultOk;
  return context->storage.flush(context->storage.handle);
}

int StorageGetPages(VaultContext* context, uint32_t* pages) {
  *pages = 0;
  if (context->storage.get_size == nullptr) return kVaultInvalidParameter;
  uint64_t bytes = 0;
  int result = context->storage.get_size(context->storage.handle, &bytes);
  if (result != kVaultOk) return result;
  uint64_t whole = bytes / context->page_size;
  if (whole > UINT32_MAX) return kVaultInvalidParameter;
  *pages = static_cast<uint32_t>(whole);
  return kVaultOk;
}

int StorageSetPages(VaultContext* context, uint32_t pages) {
  if (context->storage.set_size == nullptr) return kVaultInvalidParameter;
  if (context->read_only != 0) return kVaultReadOnly;
  uint64_t bytes = static_cast<uint64_t>(pages) * context->page_size;
  int result = context->storage.set_size(context->storage.handle, bytes);
  if (result == kVaultOk) VaultHeaderSetField(context, kHeaderVaultPages, pages);
  return result;
}

}  // namespace corvenna
