#include "vault/storage/storage_host_file.h"

#include "vault/storage/plat_file.h"
#include "vault/storage/vault_result.h"
#include "vault/storage/write_through_file.h"

namespace corvenna {
namespace {

VaultContext* Context(void* handle) {
  return static_cast<VaultContext*>(handle);
}

bool WantsSyncDescriptor(const VaultContext* context) {
  return context->buffered != 0 && context->Journaled();
}

int OpenSyncDescriptor(VaultContext* context, const char16_t* path) {
  return WriteThroughFileOpenSync(path, &context->host_file, &context->host_sync_file);
}

int CloseBoth(VaultContext* context) {
  return WriteThroughFileClose(&context->host_file, &context->host_sync_file);
}

int HostCreate(void* handle, const char16_t* path, uint8_t overwrite) {
  VaultContext* context = Context(handle);
  CloseBoth(context);
  context->host_written = false;
  int result = PlatFileCreate(path, &context->host_file, overwrite, context->buffered, 0);
  if (result != kVaultOk || !WantsSyncDescriptor(context)) return result;
  return OpenSyncDescriptor(context, path);
}

int HostOpen(void* handle, const char16_t* path, uint8_t* read_only) {
  VaultContext* context = Context(handle);
  CloseBoth(context);
  context->host_written = false;
  int result = PlatFileOpen(path, &context->host_file, read_only, context->buffered, 0);
  if (result != kVaultOk || *read_only != 0 || !WantsSyncDescriptor(context)) return result;
  return OpenSyncDescriptor(context, path);
}

int HostClose(void* handle) {
  return CloseBoth(Context(handle));
}

int HostFlush(void* handle) {
  VaultContext* context = Context(handle);
  if (context->host_file == 0) return kVaultOk;
  return WriteThroughFileFlush(context->host_file, &context->host_written);
}

int HostGetSize(void* handle, uint64_t* bytes) {
  return PlatFileGetSize(Context(handle)->host_file, bytes);
}

int HostSetSize(void* handle, uint64_t bytes) {
  VaultContext* context = Context(handle);
  if (context->read_only != 0) return kVaultReadOnly;
  int result = PlatFileSetSize(context->host_file, bytes);
  if (result == kVaultOk) context->host_written = true;
  return result;
}

int HostRead(void* handle, uint64_t offset, void* buffer, uint32_t count) {
  VaultContext* context = Context(handle);
  PlatFileHandle file = context->host_sync_file != 0 ? context->host_sync_file : context->host_file;
  return PlatFileRead(file, offset, buffer, count);
}

int HostWrite(void* handle, uint64_t offset, const void* buffer, uint32_t count,
              uint8_t write_through) {
  VaultContext* context = Context(handle);
  if (context->read_only != 0) return kVaultReadOnly;
  return WriteThroughFileWrite(context->host_file, context->host_sync_file, &context->host_written,
                               offset, buffer, count, write_through);
}

int HostReadPages(void* handle, uint64_t offset, uint8_t* const* buffers, uint32_t count,
                  uint32_t page_size) {
  VaultContext* context = Context(handle);
  PlatFileHandle file = context->host_sync_file != 0 ? context->host_sync_file : context->host_file;
  return PlatFileReadPages(file, offset, buffers, count, page_size);
}

int HostWritePages(void* handle, uint64_t offset, const void* buffer, uint32_t count) {
  return HostWrite(handle, offset, buffer, count, 0);
}

}  // namespace

void StorageUseHostFile(VaultContext* context, uint8_t buffered) {
  StorageDetach(context);
  CloseBoth(context);
  context->buffered = buffered;
  StorageFunctionTable& table = context->storage;
  table.handle = context;
  table.create = HostCreate;
  table.open = HostOpen;
  table.close = HostClose;
  table.flush = HostFlush;
  table.get_size = HostGetSize;
  table.set_size = HostSetSize;
  table.read = HostRead;
  table.write = HostWrite;
  table.write_pages = HostWritePages;
  table.read_pages = HostReadPages;
  context->storage_mode = kStorageHostFile;
}

}  // namespace corvenna
