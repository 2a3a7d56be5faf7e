#include "vault/storage/storage_app_stream.h"

#include <new>

#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

AppStreamStorage* Storage(void* handle) {
  return static_cast<AppStreamStorage*>(handle);
}

bool AllHooksPresent(const AppStreamHooks& hooks) {
  return hooks.create != nullptr && hooks.open != nullptr && hooks.close != nullptr &&
         hooks.flush != nullptr && hooks.get_size != nullptr && hooks.set_size != nullptr &&
         hooks.read != nullptr && hooks.write != nullptr;
}

int StreamOrMissing(const AppStreamStorage* storage, int result) {
  if (result != kVaultOk) return result;
  return storage->stream == kNoAppStream ? kVaultHooksMissing : kVaultOk;
}

int AppCreate(void* handle, const char16_t* path, uint8_t overwrite) {
  AppStreamStorage* storage = Storage(handle);
  storage->stream = kNoAppStream;
  int result = storage->hooks.create(storage->user_data, path, &storage->stream, overwrite);
  return StreamOrMissing(storage, result);
}

int AppOpen(void* handle, const char16_t* path, uint8_t* read_only) {
  AppStreamStorage* storage = Storage(handle);
  storage->stream = kNoAppStream;
  int result = storage->hooks.open(storage->user_data, path, &storage->stream, read_only);
  return StreamOrMissing(storage, result);
}

int AppClose(void* handle) {
  AppStreamStorage* storage = Storage(handle);
  if (storage->stream == kNoAppStream) return kVaultOk;
  int result = storage->hooks.close(storage->user_data, &storage->stream);
  storage->stream = kNoAppStream;  // a second close must not reach the hook
  return result;
}

int AppFlush(void* handle) {
  AppStreamStorage* storage = Storage(handle);
  return storage->hooks.flush(storage->user_data, storage->stream);
}

int AppGetSize(void* handle, uint64_t* bytes) {
  AppStreamStorage* storage = Storage(handle);
  *bytes = 0;
  int result = storage->hooks.get_size(storage->user_data, storage->stream, bytes);
  if (result != kVaultOk) *bytes = 0;
  return result;
}

int AppSetSize(void* handle, uint64_t bytes) {
  AppStreamStorage* storage = Storage(handle);
  return storage->hooks.set_size(storage->user_data, storage->stream, bytes);
}

int AppRead(void* handle, uint64_t offset, void* buffer, uint32_t count) {
  AppStreamStorage* storage = Storage(handle);
  return storage->hooks.read(storage->user_data, storage->stream, offset, buffer, count);
}

int AppWrite(void* handle, uint64_t offset, const void* buffer, uint32_t count,
             uint8_t write_through) {
  AppStreamStorage* storage = Storage(handle);
  int result = storage->hooks.write(storage->user_data, storage->stream, offset, buffer, count);
  if (result != kVaultOk || write_through == 0) return result;
  return storage->hooks.flush(storage->user_data, storage->stream);
}

void AppRelease(VaultContext* context) {
  delete Storage(context->storage.handle);
}

}  // namespace

int StorageUseAppStream(VaultContext* context, void* user_data, const AppStreamHooks& hooks) {
  if (!AllHooksPresent(hooks)) return kVaultHooksMissing;
  auto* storage = new (std::nothrow) AppStreamStorage();
  if (storage == nullptr) return kVaultOutOfMemory;
  storage->context = context;
  storage->user_data = user_data;
  storage->hooks = hooks;
  StorageDetach(context);
  context->buffered = 0;
  PlatFileClose(&context->host_file);
  PlatFileClose(&context->host_sync_file);
  StorageFunctionTable& table = context->storage;
  table.handle = storage;
  table.create = AppCreate;
  table.open = AppOpen;
  table.close = AppClose;
  table.flush = AppFlush;
  table.get_size = AppGetSize;
  table.set_size = AppSetSize;
  table.read = AppRead;
  table.write = AppWrite;
  table.release = AppRelease;
  context->storage_mode = kStorageHooksOrMemory;
  return kVaultOk;
}

}  // namespace corvenna
