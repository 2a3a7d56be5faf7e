// The C interface's namespace, search and file-handle functions: each
// forwards to its engine operation, with flags narrowed to bytes.
#include "vault/api/c_api_support.h"
#include "vault/api/vault_c_api.h"
#include "vault/api/vault_find.h"
#include "vault/api/vault_namespace.h"
#include "vault/objects/file_handle.h"
#include "vault/objects/object_registry.h"

using corvenna::CApiDeliver;
using corvenna::CApiGuard;
using corvenna::CApiOnHandle;
using corvenna::CApiOnPath;
using corvenna::CApiOnVault;
using corvenna::kCApiYes;
using corvenna::kVaultOk;

namespace {

// Runs call on an open vault with a path and a FindData to work on.
template <typename Call>
int OnSearch(const VaultContext* context, const char16_t* path, const FindData* data, Call&& call) {
  if (data == nullptr) return corvenna::kVaultInvalidParameter;
  return corvenna::CApiOnPath(context, path, call);
}

}  // namespace

extern "C" {

int VaultApiFileExists(VaultContext* context, const char16_t* path, uint8_t follow_links,
                       uint8_t* exists) {
  uint8_t found = 0;
  int result = CApiOnPath(context, path, [&] {
    uint8_t lacks_mask = 0;
    return corvenna::VaultFileExists(context, path, follow_links, 0, &lacks_mask, &found);
  });
  CApiDeliver(exists, found);
  return result;
}

int VaultApiGetFileInfo(VaultContext* context, const char16_t* path, uint8_t follow_links,
                        uint32_t request, FindData* data) {
  return OnSearch(context, path, data, [&] {
    return corvenna::VaultGetFileInfo(context, path, request, follow_links, data);
  });
}

int VaultApiCreateDirectory(VaultContext* context, const char16_t* path, uint32_t attributes,
                            uint32_t permissions, uint32_t uid, uint32_t gid) {
  return CApiOnPath(context, path, [&] {
    return corvenna::VaultCreateDirectory(context, path, attributes, permissions, uid, gid);
  });
}

int VaultApiCreateDirectories(VaultContext* context, const char16_t* path, uint32_t attributes,
                              uint32_t permissions, uint32_t uid, uint32_t gid) {
  return CApiOnPath(context, path, [&] {
    return corvenna::VaultCreateDirectories(context, path, attributes, permissions, uid, gid);
  });
}

int VaultApiDeleteDirectory(VaultContext* context, const char16_t* path) {
  return CApiOnPath(context, path, [&] { return corvenna::VaultDeleteDirectory(context, path); });
}

int VaultApiIsDirectoryEmpty(VaultContext* context, const char16_t* path, uint8_t* empty) {
  uint8_t is_empty = 0;
  int result = CApiOnPath(
      context, path, [&] { return corvenna::VaultIsDirectoryEmpty(context, path, &is_empty); });
  CApiDeliver(empty, is_empty);
  return result;
}

int VaultApiDeleteFile(VaultContext* context, const char16_t* path) {
  return CApiOnPath(context, path, [&] { return corvenna::VaultDeleteFile(context, path); });
}

int VaultApiDeleteFileDeferred(VaultContext* context, const char16_t* path) {
  return CApiOnPath(context, path,
                    [&] { return corvenna::VaultDeleteFileDeferred(context, path); });
}

int VaultApiClearKeyCache(VaultContext* context) {
  return CApiOnVault(context, [&] {
    corvenna::KeyCacheClear(&context->registry);
    return kVaultOk;
  });
}

int VaultApiFindFirst(VaultContext* context, const char16_t* path, uint32_t attribute_mask,
                      uint32_t flags, FindData* data) {
  return OnSearch(context, path, data, [&] {
    return corvenna::VaultFindFirst(context, path, attribute_mask, flags, data);
  });
}

int VaultApiFindFirstInDirectory(VaultContext* context, const char16_t* path, uint32_t flags,
                                 FindData* data) {
  return OnSearch(context, path, data,
                  [&] { return corvenna::VaultFindFirstInDirectory(context, path, flags, data); });
}

int VaultApiFindFirstQuery(VaultContext* context, const char16_t* path, const char16_t* query,
                           uint32_t flags, FindData* data) {
  return OnSearch(context, path, data, [&] {
    return corvenna::VaultFindFirstWithQuery(context, path, query, flags, data);
  });
}

// Next and close check the search against the context themselves, which
// also frees the texts of a search whose vault has closed.
int VaultApiFindNext(VaultContext* context, FindData* data) {
  if (data == nullptr) return corvenna::kVaultInvalidParameter;
  return CApiGuard([&] { return corvenna::VaultFindNext(context, data); });
}

int VaultApiFindClose(VaultContext* context, FindData* data) {
  if (data == nullptr) return corvenna::kVaultInvalidParameter;
  return CApiGuard([&] { return corvenna::VaultFindClose(context, data); });
}

int VaultApiCloseFile(FileHandle* handle) {
  return CApiOnHandle(handle, [&] { return corvenna::FileHandleCloseAndFree(handle); });
}

int VaultApiGetHandleInfo(FileHandle* handle, uint32_t request, FindData* data) {
  if (data == nullptr) return corvenna::kVaultInvalidParameter;
  return CApiOnHandle(handle, [&] { return corvenna::StreamGetInfo(handle, request, data); });
}

int VaultApiSeek(FileHandle* handle, int64_t offset, uint32_t origin, uint64_t* position) {
  uint64_t moved = 0;
  int result =
      CApiOnHandle(handle, [&] { return corvenna::StreamSeek(handle, offset, origin, &moved); });
  CApiDeliver(position, moved);
  return result;
}

int VaultApiGetPosition(FileHandle* handle, uint64_t* position) {
  uint64_t now = 0;
  int result = CApiOnHandle(handle, [&] { return corvenna::StreamGetPosition(handle, &now); });
  CApiDeliver(position, now);
  return result;
}

int VaultApiRead(FileHandle* handle, void* buffer, uint32_t count, uint32_t* done) {
  uint32_t read = 0;
  int result =
      CApiOnHandle(handle, [&] { return corvenna::StreamRead(handle, buffer, count, &read); });
  CApiDeliver(done, read);
  return result;
}

int VaultApiWrite(FileHandle* handle, const void* buffer, uint32_t count, uint32_t* done) {
  uint32_t written = 0;
  int result =
      CApiOnHandle(handle, [&] { return corvenna::StreamWrite(handle, buffer, count, &written); });
  CApiDeliver(done, written);
  return result;
}

int VaultApiIsAtEnd(FileHandle* handle, uint8_t* at_end) {
  bool end = false;
  int result = CApiOnHandle(handle, [&] { return corvenna::StreamIsAtEnd(handle, &end); });
  CApiDeliver(at_end, static_cast<uint8_t>(end ? kCApiYes : 0));
  return result;
}

int VaultApiSetEnd(FileHandle* handle) {
  return CApiOnHandle(handle, [&] { return corvenna::StreamSetEndAtPosition(handle); });
}

int VaultApiReadAt(FileHandle* handle, uint64_t position, void* buffer, uint32_t count,
                   uint32_t* done) {
  uint32_t read = 0;
  int result = CApiOnHandle(
      handle, [&] { return corvenna::StreamReadAt(handle, position, buffer, count, &read); });
  CApiDeliver(done, read);
  return result;
}

int VaultApiWriteAt(FileHandle* handle, uint64_t position, const void* buffer, uint32_t count,
                    uint32_t* done) {
  uint32_t written = 0;
  int result = CApiOnHandle(
      handle, [&] { return corvenna::StreamWriteAt(handle, position, buffer, count, &written); });
  CApiDeliver(done, written);
  return result;
}

int VaultApiGetSize(FileHandle* handle, uint64_t* size) {
  uint64_t bytes = 0;
  int result = CApiOnHandle(handle, [&] { return corvenna::StreamGetSize(handle, &bytes); });
  CApiDeliver(size, bytes);
  return result;
}

int VaultApiSetSize(FileHandle* handle, uint64_t size) {
  return CApiOnHandle(handle, [&] { return corvenna::StreamSetSize(handle, size); });
}

int VaultApiGetAllocationSize(FileHandle* handle, uint64_t* size) {
  uint64_t bytes = 0;
  int result =
      CApiOnHandle(handle, [&] { return corvenna::StreamGetAllocationSize(handle, &bytes); });
  CApiDeliver(size, bytes);
  return result;
}

int VaultApiSetAllocationSize(FileHandle* handle, uint64_t size) {
  return CApiOnHandle(handle, [&] { return corvenna::StreamSetAllocationSize(handle, size); });
}

int VaultApiFlushFile(FileHandle* handle) {
  return CApiOnHandle(handle, [&] { return corvenna::StreamFlush(handle); });
}

}  // extern "C"
