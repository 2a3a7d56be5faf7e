// FindData: what a listing, a search or an information call reports about
// one vault object. The one definition serves the engine (C++) and its
// plain C interface (vault/api/vault_c_api.h), so this header is C as well.
//
// Caller-owned. Start it zeroed; its texts (malloc'd, terminated) belong to
// it until the next fill, a clear or a close frees them. Times are FileTicks
// (100-ns intervals since 1601-01-01 UTC); the encryption mode is an
// EncryptionMode byte.
#ifndef CORVENNA_VAULT_OBJECTS_FIND_DATA_H_
#define CORVENNA_VAULT_OBJECTS_FIND_DATA_H_

#ifdef __cplusplus
#include <cstdint>
namespace corvenna {
#else
#include <stdint.h>
#include <uchar.h>
#endif

struct FindData {
  void* cursor;   // the search's slot for its own handle; zeroed by a clear
  uint64_t kept;  // the caller's; no clear touches it
  char16_t* full_path;
  uint32_t full_path_length;
  char* full_path_locale;
  char16_t* name;
  uint32_t name_length;
  char* name_locale;
  uint32_t object_id;
  uint32_t attributes;
  uint32_t permissions;
  uint32_t uid;
  uint32_t gid;
  uint64_t creation;
  uint64_t modification;
  uint64_t last_access;
  uint64_t change;
  uint64_t fifth;
  char16_t* link_target;
  uint32_t link_target_length;
  char* link_target_locale;
  uint64_t logical_size;
  uint64_t allocated_size;
  uint64_t stored_size;
  uint64_t storage_used;
  uint8_t encryption_mode;
  uint8_t compression_method;
  uint8_t compression_level;
  uint8_t blocks_per_cluster;
};

#ifdef __cplusplus
}  // namespace corvenna
#endif

#endif  // CORVENNA_VAULT_OBJECTS_FIND_DATA_H_
