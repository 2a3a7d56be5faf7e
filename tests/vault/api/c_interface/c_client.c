/* A client of the engine's C interface written in C: it sees only
 * vault_c_api.h, as a C program would, and reports to the C++ test which
 * step failed. */
#include "tests/vault/api/c_interface/c_client.h"

#include <stddef.h>
#include <string.h>

#include "vault/api/vault_c_api.h"

static const char16_t kDirectory[] = {'/', 'd', 'i', 'r', 0};
static const char16_t kCreator[] = {'c', 0};

size_t CClientFindDataLayout(size_t* offsets) {
  offsets[0] = offsetof(FindData, cursor);
  offsets[1] = offsetof(FindData, full_path);
  offsets[2] = offsetof(FindData, name_length);
  offsets[3] = offsetof(FindData, creation);
  offsets[4] = offsetof(FindData, link_target_locale);
  offsets[5] = offsetof(FindData, storage_used);
  offsets[6] = offsetof(FindData, blocks_per_cluster);
  return sizeof(FindData);
}

/* Creates a vault, a directory in it, finds it, closes and reopens. */
int CClientRoundTrip(const char16_t* path) {
  VaultContext* context = NULL;
  FindData data;
  uint8_t exists = 0;
  int result = VaultApiCreate(&context, path, 1, 4096, 0, 64, kCreator, '/', 0, 0, 1, 0, 1, 0, 1);
  if (result != 0) return 1;
  if (VaultApiCreateDirectory(context, kDirectory, 0, 0755, 0, 0) != 0) return 2;
  if (VaultApiClose(context) != 0) return 3;
  context = NULL;
  if (VaultApiOpen(&context, path, 1, '/', 0, 0, 1, 0, 1, 0) != 0 || context == NULL) return 4;
  memset(&data, 0, sizeof data);
  if (VaultApiGetFileInfo(context, kDirectory, 0, 1 | 4, &data) != 0) return 5;
  if ((data.attributes & 2) == 0 || data.name_length != 3) return 6;
  if (VaultApiFindClose(context, &data) != 0) return 7;
  if (VaultApiFileExists(context, kDirectory, 0, &exists) != 0 || exists != 0xFF) return 8;
  if (VaultApiCreateDirectory(context, kDirectory, 0, 0755, 0, 0) != -17) return 9;
  if (VaultApiClose(context) != 0) return 10;
  return 0;
}
