// The C interface's information changes, access checks, links and file
// settings: each forwards to its namespace operation.
#include "vault/api/c_api_support.h"
#include "vault/api/vault_attributes.h"
#include "vault/api/vault_c_api.h"

using corvenna::CApiDeliver;
using corvenna::CApiOnHandle;
using corvenna::CApiOnPath;

namespace {

const uint8_t* Bytes(const void* password) {
  return static_cast<const uint8_t*>(password);
}

corvenna::ObjectInfoChange Change(uint32_t attributes, uint32_t permissions, uint32_t uid,
                                  uint32_t gid, uint64_t creation, uint64_t modification,
                                  uint64_t last_access, uint64_t change, uint64_t fifth) {
  return corvenna::ObjectInfoChange{attributes,   permissions, uid,    gid,  creation,
                                    modification, last_access, change, fifth};
}

}  // namespace

extern "C" {

int VaultApiSetFileInfo(VaultContext* context, const char16_t* path, uint8_t follow_links,
                        uint32_t field_mask, uint32_t attributes, uint32_t permissions,
                        uint32_t uid, uint32_t gid, uint64_t creation, uint64_t modification,
                        uint64_t last_access, uint64_t change, uint64_t fifth) {
  return CApiOnPath(context, path, [&] {
    return corvenna::VaultSetFileInfo(context, path, follow_links, field_mask,
                                      Change(attributes, permissions, uid, gid, creation,
                                             modification, last_access, change, fifth));
  });
}

int VaultApiSetHandleInfo(FileHandle* handle, uint32_t field_mask, uint32_t attributes,
                          uint32_t permissions, uint32_t uid, uint32_t gid, uint64_t creation,
                          uint64_t modification, uint64_t last_access, uint64_t change,
                          uint64_t fifth) {
  return CApiOnHandle(handle, [&] {
    return corvenna::VaultSetHandleInfo(handle, field_mask,
                                        Change(attributes, permissions, uid, gid, creation,
                                               modification, last_access, change, fifth));
  });
}

int VaultApiCheckAccess(VaultContext* context, const char16_t* path, uint8_t read, uint8_t write,
                        uint8_t execute, uint8_t parent, uint32_t uid, uint32_t gid,
                        uint8_t* granted) {
  uint8_t allowed = 0;
  int result = CApiOnPath(context, path, [&] {
    return corvenna::VaultCheckAccess(context, path, read, write, execute, parent, uid, gid,
                                      &allowed);
  });
  if (result == corvenna::kVaultOk) CApiDeliver(granted, allowed);
  return result;
}

int VaultApiCheckAccessAlongPath(VaultContext* context, const char16_t* path, uint8_t read,
                                 uint8_t write, uint8_t execute, uint8_t stop_before_last,
                                 uint32_t uid, uint32_t gid, uint8_t* granted) {
  uint8_t allowed = 0;
  int result = CApiOnPath(context, path, [&] {
    return corvenna::VaultCheckAccessAlongPath(context, path, read, write, execute,
                                               stop_before_last, uid, gid, &allowed);
  });
  if (result == corvenna::kVaultOk) CApiDeliver(granted, allowed);
  return result;
}

int VaultApiCreateLink(VaultContext* context, const char16_t* link_path, const char16_t* target,
                       uint32_t permissions, uint32_t uid, uint32_t gid) {
  if (target == nullptr) return corvenna::kVaultInvalidParameter;
  return CApiOnPath(context, link_path, [&] {
    return corvenna::VaultCreateLink(context, link_path, target, permissions, uid, gid);
  });
}

int VaultApiReadLink(VaultContext* context, const char16_t* path, char16_t* buffer,
                     uint32_t* bytes) {
  return CApiOnPath(context, path,
                    [&] { return corvenna::VaultReadLink(context, path, buffer, bytes); });
}

int VaultApiResolveLink(VaultContext* context, const char16_t* path, char16_t* buffer,
                        uint32_t* bytes) {
  return CApiOnPath(context, path,
                    [&] { return corvenna::VaultResolveLink(context, path, buffer, bytes); });
}

int VaultApiSetFileSize(VaultContext* context, const char16_t* path, uint64_t size,
                        const void* password, uint32_t password_length) {
  return CApiOnPath(context, path, [&] {
    return corvenna::VaultSetFileSize(context, path, size, Bytes(password), password_length);
  });
}

int VaultApiSetFileEncryption(VaultContext* context, const char16_t* path, const void* old_password,
                              uint32_t old_length, uint8_t mode, const void* new_password,
                              uint32_t new_length) {
  return CApiOnPath(context, path, [&] {
    return corvenna::VaultSetFileEncryption(context, path, Bytes(old_password), old_length, mode,
                                            Bytes(new_password), new_length);
  });
}

int VaultApiSetFileCompression(VaultContext* context, const char16_t* path, uint8_t method,
                               uint8_t level, uint8_t blocks_per_cluster, const void* password,
                               uint32_t password_length) {
  return CApiOnPath(context, path, [&] {
    return corvenna::VaultSetFileCompression(context, path, method, level, blocks_per_cluster,
                                             Bytes(password), password_length);
  });
}

int VaultApiCheckFilePassword(VaultContext* context, const char16_t* path, const void* password,
                              uint32_t password_length, uint8_t* match) {
  uint8_t matched = 0;
  int result = CApiOnPath(context, path, [&] {
    return corvenna::VaultCheckFilePassword(context, path, Bytes(password), password_length,
                                            &matched);
  });
  if (result == corvenna::kVaultOk) CApiDeliver(match, matched);
  return result;
}

int VaultApiRememberFileKey(VaultContext* context, const char16_t* path, const void* password,
                            uint32_t password_length, uint32_t seconds) {
  return CApiOnPath(context, path, [&] {
    return corvenna::VaultRememberFileKey(context, path, Bytes(password), password_length, seconds);
  });
}

int VaultApiForgetFileKey(VaultContext* context, const char16_t* path) {
  return CApiOnPath(context, path, [&] { return corvenna::VaultForgetFileKey(context, path); });
}

}  // extern "C"
