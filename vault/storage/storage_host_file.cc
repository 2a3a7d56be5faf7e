#include "vault/storage/storage_host_file.h"

#include "vault/storage/plat_file.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

VaultContext* Context(void* handle) {
  return static_cast<VaultContext*>(handle);
}

bool WantsSyncDescriptor(const VaultContext* context) {
  return context->buffered != 0 && context->Journaled();
}

// The second descriptor must be writable: it carries the journal's writes.
int OpenSyncDescriptor(VaultContext* context, const char16_t* path) {
  uint8_t read_only = 0;
  int result = PlatFileOpen(path, &context->host_sync_file, &read_only, 1, 1);
  if (result == kVaultOk && read_only != 0) result = EACCES;
  if (result != kVaultOk) {
    PlatFileClose(&context->host_sync_file);
    PlatFileClose(&context->host_file);
  }
  return result;
}

int CloseBoth(VaultContext* context) {
  int first = PlatFileClose(&context->host_file);
  int second = PlatFileClose(&context->host_sync_file);
  return first != kVaultOk ? first : second;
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
  if (context->host_file == 0 || !context->host_written.exchange(false)) return kVaultOk;
  int result = PlatFileSync(context->host_file);
  if (result != kVaultOk) context->host_written = true;  // still owed
  return result;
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
  if (write_through != 0 && context->host_sync_file != 0) {
    return PlatFileWrite(context->host_sync_file, offset, buffer, count);
  }
  int result = PlatFileWrite(context->host_file, offset, buffer, count);
  if (result != kVaultOk) return result;
  if (write_through != 0) return PlatFileSync(context->host_file);
  context->host_written = true;
  return kVaultOk;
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
  context->storage_mode = kStorageHostFile;
}

}  // namespace corvenna
