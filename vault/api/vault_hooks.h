// The hooks that VaultObject hands the engine, each with the VaultObject as
// its user data. A hook converts the engine's arguments, raises the matching
// event (vault/api/vault_events.h) and turns its outcome into the engine's
// result: the event's result answer, or the raising thread's event error
// when a handler set one (-1 becomes 14). Without user data a hook gives 14.
//
// Without an event sink the storage, free-space, progress, thread and copy
// hooks answer with their outputs as they started (so a storage open gives
// the engine no handle), while the crypto hooks give -18, the codec hooks
// -32 and the file-password request -16: nothing is stored in the clear,
// unchecked or uncompressed under a flag that says otherwise.
//
// Thread safety: hooks run on whatever thread the engine runs.
#ifndef CORVENNA_VAULT_API_VAULT_HOOKS_H_
#define CORVENNA_VAULT_API_VAULT_HOOKS_H_

#include <cstdint>

#include "vault/api/vault_c_api.h"

namespace corvenna {

// The eight storage hooks of the engine's storage function table.
extern const VaultApiStorageHooks kVaultStorageHooks;

// The storage delete request; no engine call takes it.
int VaultStorageDeleteHook(void* user_data, const char16_t* path);
int VaultFreeSpaceHook(void* user_data, const char16_t* path, int64_t descriptor, uint64_t* bytes);
int VaultPasswordHashHook(void* user_data, const uint8_t* password, uint32_t length,
                          const uint8_t* salt, uint32_t salt_length, uint8_t* out,
                          uint32_t out_length);
int VaultKeyDerivationHook(void* user_data, const uint8_t* password, uint32_t length,
                           const uint8_t* salt, uint32_t salt_length, uint8_t* key,
                           uint32_t key_length);
int VaultEncryptHook(void* user_data, const uint8_t* key, uint32_t key_length, const uint8_t* unit,
                     uint32_t unit_length, const uint8_t* vault_id, uint32_t vault_id_length,
                     uint8_t* data, uint32_t length);
int VaultDecryptHook(void* user_data, const uint8_t* key, uint32_t key_length, const uint8_t* unit,
                     uint32_t unit_length, const uint8_t* vault_id, uint32_t vault_id_length,
                     uint8_t* data, uint32_t length);
int VaultFilePasswordHook(void* user_data, const char16_t* file_name, char16_t* buffer,
                          uint32_t* buffer_bytes, uint32_t* remember_seconds);
int VaultCompressHook(void* user_data, const void* source, uint32_t source_length,
                      void* destination, uint32_t* destination_length, int level);
int VaultDecompressHook(void* user_data, const void* source, uint32_t source_length,
                        void* destination, uint32_t* destination_length);
// Progress: the user data is the VaultObject; no file name reaches it.
int VaultProgressHook(void* data, int operation, int reserved, uint64_t done, uint64_t total,
                      int reserved2, uint8_t* stop);
// Import and export: before and after each item.
int VaultBeforeCopyItemHook(void* user_data, const char16_t* source, const char16_t* target,
                            uint32_t* attributes, uint32_t* permissions, uint32_t uid, uint32_t gid,
                            uint64_t modified, uint64_t size, uint8_t exists, uint8_t* skip);
int VaultAfterCopyItemHook(void* user_data, const char16_t* source, const char16_t* target,
                           int outcome, uint32_t attributes, uint64_t size, uint32_t reserved);
// Progress of an import or export: the item's path reaches the event.
int VaultCopyProgressHook(void* data, int operation, const char16_t* item, uint64_t done,
                          uint64_t total, int can_stop, uint8_t* stop);
// The maintenance thread's hooks; the user data, when given, is a
// VaultObject whose ThreadNotify hears of the thread's start.
int VaultThreadStartHook(void* user_data);
void VaultThreadRoundHook(void* user_data);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_VAULT_HOOKS_H_
