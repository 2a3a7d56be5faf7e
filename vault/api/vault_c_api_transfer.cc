// The C interface's host directory import and export.
#include "vault/api/c_api_support.h"
#include "vault/api/vault_c_api.h"
#include "vault/api/vault_transfer.h"

using corvenna::CApiGuard;
using corvenna::CApiRequireOpen;
using corvenna::kVaultOk;
using corvenna::TransferRequest;

namespace {

TransferRequest Request(const char16_t* mask, uint32_t flags, const void* password,
                        uint32_t password_length, void* progress_data,
                        VaultApiCopyProgressHook progress) {
  TransferRequest request;
  request.mask = mask;
  request.flags = flags;
  request.password = static_cast<const uint8_t*>(password);
  request.password_length = password_length;
  request.progress_data = progress_data;
  request.progress = progress;
  return request;
}

}  // namespace

extern "C" {

int VaultApiImport(VaultContext* context, const char16_t* host_directory,
                   const char16_t* vault_directory, const char16_t* mask, uint32_t flags,
                   uint8_t encryption, const void* password, uint32_t password_length,
                   uint8_t compression, uint8_t level, uint8_t blocks_per_cluster,
                   void* progress_data, VaultApiCopyProgressHook progress) {
  int result = CApiRequireOpen(context);
  if (result != kVaultOk) return result;
  TransferRequest request =
      Request(mask, flags, password, password_length, progress_data, progress);
  request.encryption = encryption;
  request.compression = compression;
  request.level = level;
  request.blocks_per_cluster = blocks_per_cluster;
  return CApiGuard([&] {
    return corvenna::VaultImportHostTree(context, host_directory, vault_directory, request);
  });
}

int VaultApiExport(VaultContext* context, const char16_t* vault_directory,
                   const char16_t* host_directory, const char16_t* mask, uint32_t flags,
                   const void* password, uint32_t password_length, void* progress_data,
                   VaultApiCopyProgressHook progress) {
  int result = CApiRequireOpen(context);
  if (result != kVaultOk) return result;
  TransferRequest request =
      Request(mask, flags, password, password_length, progress_data, progress);
  return CApiGuard([&] {
    return corvenna::VaultExportHostTree(context, vault_directory, host_directory, request);
  });
}

}  // extern "C"
