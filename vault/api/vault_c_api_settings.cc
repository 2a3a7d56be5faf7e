// The C interface's vault information and the settings of an open vault.
#include "vault/api/c_api_support.h"
#include "vault/api/vault_c_api.h"
#include "vault/objects/engine_diagnostics.h"
#include "vault/storage/storage_app_stream.h"
#include "vault/storage/storage_host_file.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_lifecycle.h"
#include "vault/storage/vault_password.h"
#include "vault/storage/vault_properties.h"

using corvenna::CApiDeliver;
using corvenna::CApiGuard;
using corvenna::CApiOnVault;
using corvenna::CApiRequireOpen;
using corvenna::kVaultOk;

namespace {

constexpr uint8_t kCopyPath = 1;

struct VaultInfo {
  uint32_t* page_size;
  uint32_t* part_size;
  uint32_t* volume_id;
  uint32_t* state_flags;
  uint32_t* inline_name_length;
  uint8_t* encryption;
  char16_t* creator;
  uint32_t creator_units;
};

void FillInfo(VaultContext* context, const VaultInfo& info) {
  using namespace corvenna;
  CApiDeliver(info.page_size, context->page_size);
  CApiDeliver(info.part_size, context->part_size);
  CApiDeliver(info.volume_id, VaultHeaderField(context, kHeaderVolumeId));
  CApiDeliver(info.state_flags, VaultGetStateFlags(context));
  CApiDeliver(info.inline_name_length,
              static_cast<uint32_t>(VaultHeaderField16(context, kHeaderInlineNameLength)));
  CApiDeliver(info.encryption, VaultGetEncryptionMode(context));
  VaultGetCreator(context, info.creator, info.creator_units);
}

// The vault opened read-only on a context of its own, read and closed.
int InfoByPath(const char16_t* path, const VaultInfo& info, void* user_data,
               const VaultApiStorageHooks* hooks, bool with_hooks) {
  using namespace corvenna;
  VaultContext* context = nullptr;
  int result = VaultContextCreate(&context, 0, 0, 0, u'/');
  if (result != kVaultOk) return result;
  if (!with_hooks) {
    StorageUseHostFile(context, 1);
  } else if (hooks == nullptr) {
    result = kVaultHooksMissing;
  } else {
    result = StorageUseAppStream(
        context, user_data,
        AppStreamHooks{hooks->create, hooks->open, hooks->close, hooks->flush, hooks->get_size,
                       hooks->set_size, hooks->read, hooks->write});
  }
  if (result == kVaultOk) result = VaultOpenPath(context, 1, path, kCopyPath);
  if (result == kVaultOk) FillInfo(context, info);
  KeepFirstError(&result, VaultContextFree(context));
  return result;
}

int GetSpace(VaultContext* context, uint8_t auto_grow, uint8_t force, uint64_t* total,
             uint64_t* free, uint64_t* minimum, uint64_t* maximum) {
  return CApiOnVault(context, [&] {
    return corvenna::VaultGetSpaceInfo(context, auto_grow, force, total, free, minimum, maximum);
  });
}

}  // namespace

extern "C" {

int VaultApiGetInfoByPath(const char16_t* path, uint32_t* page_size, uint32_t* part_size,
                          uint32_t* volume_id, uint32_t* state_flags, uint32_t* inline_name_length,
                          uint8_t* encryption, char16_t* creator, uint32_t creator_units) {
  VaultInfo info{page_size,          part_size,  volume_id, state_flags,
                 inline_name_length, encryption, creator,   creator_units};
  return CApiGuard([&] { return InfoByPath(path, info, nullptr, nullptr, false); });
}

int VaultApiGetInfoByHooks(const char16_t* path, uint32_t* page_size, uint32_t* part_size,
                           uint32_t* volume_id, uint32_t* state_flags, uint32_t* inline_name_length,
                           uint8_t* encryption, char16_t* creator, uint32_t creator_units,
                           void* user_data, const VaultApiStorageHooks* hooks) {
  VaultInfo info{page_size,          part_size,  volume_id, state_flags,
                 inline_name_length, encryption, creator,   creator_units};
  return CApiGuard([&] { return InfoByPath(path, info, user_data, hooks, true); });
}

int VaultApiGetInfo(VaultContext* context, uint32_t* page_size, uint32_t* part_size,
                    uint32_t* volume_id, uint32_t* state_flags, uint32_t* inline_name_length,
                    uint8_t* encryption, char16_t* separator, uint64_t* creation_time,
                    char16_t* creator, uint32_t creator_bytes) {
  return CApiOnVault(context, [&] {
    VaultInfo info{page_size,          part_size,  volume_id, state_flags,
                   inline_name_length, encryption, creator,   creator_bytes / 2};
    FillInfo(context, info);
    CApiDeliver(separator, context->separator);
    CApiDeliver(creation_time, uint64_t{context->creation_time});
    return kVaultOk;
  });
}

int VaultApiFlush(VaultContext* context) {
  return CApiOnVault(context, [&] { return corvenna::VaultFlush(context); });
}

int VaultApiSetAutoGrow(VaultContext* context, uint8_t on, void* user_data,
                        VaultApiFreeSpaceHook hook) {
  return CApiOnVault(context,
                     [&] { return corvenna::VaultSetAutoGrow(context, on, user_data, hook); });
}

int VaultApiGetSpace(VaultContext* context, uint64_t* total, uint64_t* free, uint64_t* minimum,
                     uint64_t* maximum) {
  return GetSpace(context, 1, 0, total, free, minimum, maximum);
}

int VaultApiGetSpaceForced(VaultContext* context, uint64_t* total, uint64_t* free,
                           uint64_t* minimum, uint64_t* maximum) {
  return GetSpace(context, 0, 1, total, free, minimum, maximum);
}

int VaultApiGetSpaceAllocated(VaultContext* context, uint64_t* total, uint64_t* free,
                              uint64_t* minimum, uint64_t* maximum) {
  return GetSpace(context, 0, 0, total, free, minimum, maximum);
}

int VaultApiResize(VaultContext* context, uint64_t size, uint32_t, uint32_t, uint32_t,
                   VaultApiProgressHook progress, void* progress_data) {
  return CApiOnVault(context,
                     [&] { return corvenna::VaultResize(context, size, progress, progress_data); });
}

int VaultApiSetSizeLimits(VaultContext* context, uint64_t minimum, uint64_t maximum, uint32_t,
                          uint32_t, uint32_t, VaultApiProgressHook progress, void* progress_data) {
  return CApiOnVault(context, [&] {
    return corvenna::VaultSetSizeLimits(context, minimum, maximum, progress, progress_data);
  });
}

// The idle time changes only when the compaction setting took.
int VaultApiSetMaintenance(VaultContext* context, uint32_t percent, uint32_t idle_milliseconds,
                           void* user_data, VaultApiShouldCompactHook hook) {
  return CApiOnVault(context, [&] {
    int result = corvenna::VaultSetAutoCompact(context, percent, user_data, hook);
    if (result != kVaultOk) return result;
    return corvenna::VaultSetMaintenanceInterval(context, idle_milliseconds);
  });
}

int VaultApiCompact(VaultContext* context, uint8_t* finished, uint32_t flags,
                    VaultApiProgressHook progress, void* progress_data) {
  return CApiOnVault(context, [&] {
    return corvenna::VaultCompact(context, finished, flags, progress, progress_data);
  });
}

// The current password readies the keys first; a wrong one changes nothing.
int VaultApiChangeEncryption(VaultContext* context, const void* current_password,
                             uint32_t current_length, uint8_t mode, const void* new_password,
                             uint32_t new_length, VaultApiProgressHook progress,
                             void* progress_data) {
  return CApiOnVault(context, [&] {
    int result = corvenna::VaultSetPassword(context, static_cast<const uint8_t*>(current_password),
                                            current_length);
    if (result != kVaultOk) return result;
    return corvenna::VaultChangeEncryption(context, mode, static_cast<const uint8_t*>(new_password),
                                           new_length, progress_data, progress);
  });
}

int VaultApiGetCacheSize(VaultContext* context, uint32_t* bytes) {
  uint32_t size = 0;
  int result = CApiOnVault(context, [&] { return corvenna::VaultGetCacheSize(context, &size); });
  CApiDeliver(bytes, size);
  return result;
}

int VaultApiSetCacheSize(VaultContext* context, uint32_t bytes) {
  return CApiOnVault(context, [&] { return corvenna::VaultSetCacheSize(context, bytes); });
}

int VaultApiSetFileEncryptionDefaults(VaultContext* context, uint8_t mode,
                                      const void* open_password, uint32_t open_length,
                                      const void* new_password, uint32_t new_length) {
  return CApiOnVault(context, [&] {
    return corvenna::VaultSetFileEncryptionDefaults(
        context, mode, static_cast<const uint8_t*>(open_password), open_length,
        static_cast<const uint8_t*>(new_password), new_length);
  });
}

}  // extern "C"
