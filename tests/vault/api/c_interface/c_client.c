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

size_t CClientTagInfoLayout(size_t* offsets) {
  offsets[0] = offsetof(TagInfo, name);
  offsets[1] = offsetof(TagInfo, value_size);
  offsets[2] = offsetof(TagInfo, typed_value);
  offsets[3] = offsetof(TagInfo, data_type);
  return sizeof(TagInfo);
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

static const char16_t kFile[] = {'/', 'f', 0};
static const char16_t kLink[] = {'/', 'l', 0};
static const char16_t kTarget[] = {'f', 0};
static const char16_t kCount[] = {'c', 'o', 'u', 'n', 't', 0};
static const char16_t kNote[] = {'n', 'o', 't', 'e', 0};

static int NewFile(VaultContext* context) {
  FileHandle* handle = NULL;
  int result = VaultApiCreateFile(context, kFile, 1, 1, 0, 0, 1, 0, 0644, 0, 0, 0, NULL, 0, 0, 0, 0,
                                  &handle);
  if (result != 0) return result;
  return VaultApiCloseFile(handle);
}

/* One enumeration of the typed tags with values: the integer tag only. */
static int EnumerateTyped(VaultContext* context) {
  TagSearchHandle* search = NULL;
  TagInfo info;
  int64_t value = 0;
  memset(&info, 0, sizeof info);
  if (VaultApiEnumTypedTags(context, kFile, 1, &search, &info) != 0 || search == NULL) return 1;
  if (info.data_type != 4 || info.value_size != 8 || info.typed_value == NULL) return 2;
  memcpy(&value, info.typed_value, sizeof value);
  if (value != -5 || memcmp(info.name, kCount, sizeof kCount) != 0) return 3;
  if (VaultApiTagEnumNext(context, &search, &info) != -27 || search != NULL) return 4;
  return VaultApiTagEnumClose(context, &search, &info);
}

int CClientTagsAndLinks(const char16_t* path) {
  VaultContext* context = NULL;
  const uint16_t ids[2] = {1, 2};
  const char* first = "one";
  const char* second = "second";
  const void* data[2];
  const uint32_t sizes[2] = {3, 6};
  char bytes[8];
  uint32_t size = sizeof bytes;
  char16_t target[4];
  int64_t count = 0;
  uint8_t granted = 0;
  data[0] = first;
  data[1] = second;
  if (VaultApiCreate(&context, path, 1, 4096, 0, 64, kCreator, '/', 0, 0, 1, 0, 1, 0, 1) != 0)
    return 1;
  if (NewFile(context) != 0) return 2;
  if (VaultApiSetTags(context, kFile, 2, ids, data, sizes) != 0) return 3;
  if (VaultApiGetTag(context, kFile, 2, bytes, &size) != 0 || size != 6) return 4;
  if (memcmp(bytes, "second", 6) != 0) return 5;
  if (VaultApiSetNamedTag(context, kFile, kNote, "n", 1) != 0) return 6;
  if (VaultApiSetIntegerTag(context, kFile, kCount, -5) != 0) return 7;
  if (VaultApiGetIntegerTag(context, kFile, kCount, &count) != 0 || count != -5) return 8;
  if (EnumerateTyped(context) != 0) return 9;
  if (VaultApiCreateLink(context, kLink, kTarget, 0777, 0, 0) != 0) return 10;
  size = sizeof target;
  if (VaultApiReadLink(context, kLink, target, &size) != 0 || size != 4) return 11;
  if (target[0] != 'f' || target[1] != 0) return 12;
  if (VaultApiSetFileInfo(context, kLink, 1, 2, 0, 0600, 0, 0, 0, 0, 0, 0, 0) != 0) return 13;
  if (VaultApiCheckAccess(context, kFile, 0, 1, 0, 0, 7, 7, &granted) != 0 || granted != 0)
    return 14;
  if (VaultApiSetFileSize(context, kFile, 100, NULL, 0) != 0) return 15;
  if (VaultApiClose(context) != 0) return 16;
  return 0;
}
