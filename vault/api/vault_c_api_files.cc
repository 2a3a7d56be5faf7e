// The C interface's file creation and opening through handles, moves and
// exchanges of file data.
#include "vault/api/c_api_support.h"
#include "vault/api/vault_c_api.h"
#include "vault/api/vault_files.h"
#include "vault/api/vault_move.h"

using corvenna::CApiOnVault;

namespace {

const uint8_t* Bytes(const void* password) {
  return static_cast<const uint8_t*>(password);
}

corvenna::HandleAccess Access(uint8_t read, uint8_t write, uint8_t deny_read, uint8_t deny_write) {
  return corvenna::HandleAccess{read, write, deny_read, deny_write};
}

}  // namespace

extern "C" {

int VaultApiCreateFile(VaultContext* context, const char16_t* path, uint8_t read, uint8_t write,
                       uint8_t deny_read, uint8_t deny_write, uint8_t overwrite,
                       uint32_t attributes, uint32_t permissions, uint32_t uid, uint32_t gid,
                       uint8_t encryption, const void* password, uint32_t password_length,
                       uint8_t compression, uint8_t level, uint8_t blocks_per_cluster,
                       FileHandle** handle) {
  if (handle == nullptr || path == nullptr) return corvenna::kVaultInvalidParameter;
  *handle = nullptr;
  corvenna::FileCreateRequest request;
  request.access = Access(read, write, deny_read, deny_write);
  request.overwrite = overwrite;
  request.attributes = attributes;
  request.permissions = permissions;
  request.uid = uid;
  request.gid = gid;
  request.encryption = encryption;
  request.password = Bytes(password);
  request.password_length = password_length;
  request.compression = compression;
  request.level = level;
  request.blocks_per_cluster = blocks_per_cluster;
  return CApiOnVault(context,
                     [&] { return corvenna::VaultCreateFile(context, path, request, handle); });
}

int VaultApiOpenFile(VaultContext* context, const char16_t* path, uint8_t read, uint8_t write,
                     uint8_t deny_read, uint8_t deny_write, const void* password,
                     uint32_t password_length, uint8_t open_option, FileHandle** handle) {
  if (handle == nullptr || path == nullptr) return corvenna::kVaultInvalidParameter;
  *handle = nullptr;
  return CApiOnVault(context, [&] {
    return corvenna::VaultOpenFile(context, path, Access(read, write, deny_read, deny_write),
                                   Bytes(password), password_length, open_option, handle);
  });
}

int VaultApiOpenRootStream(VaultContext* context, FileHandle** handle) {
  if (handle == nullptr) return corvenna::kVaultInvalidParameter;
  *handle = nullptr;
  return CApiOnVault(context, [&] { return corvenna::VaultOpenRootStream(context, handle); });
}

int VaultApiMove(VaultContext* context, const char16_t* source, const char16_t* destination,
                 uint8_t replace) {
  return VaultApiMoveEx(context, source, destination, replace, 0);
}

int VaultApiMoveEx(VaultContext* context, const char16_t* source, const char16_t* destination,
                   uint8_t replace, uint8_t defer) {
  if (source == nullptr || destination == nullptr) return corvenna::kVaultInvalidParameter;
  return CApiOnVault(context, [&] {
    return corvenna::VaultMoveEntry(context, source, destination, replace, defer);
  });
}

int VaultApiExchangeFileData(VaultContext* context, const char16_t* path_a, const void* password_a,
                             uint32_t length_a, const char16_t* path_b, const void* password_b,
                             uint32_t length_b) {
  if (path_a == nullptr || path_b == nullptr) return corvenna::kVaultInvalidParameter;
  return CApiOnVault(context, [&] {
    return corvenna::VaultExchangeFileData(context, path_a, Bytes(password_a), length_a, path_b,
                                           Bytes(password_b), length_b);
  });
}

}  // extern "C"
