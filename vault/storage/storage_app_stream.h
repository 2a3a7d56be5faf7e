// Storage through the application's own hooks (storage mode 2): eight
// functions over a stream handle that the application's create or open hook
// hands back.
//
// Every hook returns 0 or an error code that reaches the engine unchanged.
// The hooks are called on whichever engine thread needs the storage, reads
// and writes of different pages possibly at once. A write with the
// write-through flag runs the write hook then the flush hook, since the
// flag itself is not passed on.
#ifndef CORVENNA_VAULT_STORAGE_STORAGE_APP_STREAM_H_
#define CORVENNA_VAULT_STORAGE_STORAGE_APP_STREAM_H_

#include <cstdint>

#include "vault/storage/vault_context.h"

namespace corvenna {

constexpr int64_t kNoAppStream = -1;

struct AppStreamHooks {
  int (*create)(void* user_data, const char16_t* path, int64_t* stream, int overwrite);
  int (*open)(void* user_data, const char16_t* path, int64_t* stream, uint8_t* read_only);
  int (*close)(void* user_data, int64_t* stream);
  int (*flush)(void* user_data, int64_t stream);
  int (*get_size)(void* user_data, int64_t stream, uint64_t* bytes);
  int (*set_size)(void* user_data, int64_t stream, uint64_t bytes);
  int (*read)(void* user_data, int64_t stream, uint64_t offset, void* buffer, uint32_t count);
  int (*write)(void* user_data, int64_t stream, uint64_t offset, const void* buffer,
               uint32_t count);
};

struct AppStreamStorage {
  VaultContext* context = nullptr;
  int64_t stream = kNoAppStream;
  void* user_data = nullptr;
  AppStreamHooks hooks{};
};

// Installs the hook trampolines (storage mode 2). -42 when a hook is
// missing, -19 without memory. Create and open give -42 when the hook
// succeeded but left no stream handle.
int StorageUseAppStream(VaultContext* context, void* user_data, const AppStreamHooks& hooks);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_STORAGE_APP_STREAM_H_
