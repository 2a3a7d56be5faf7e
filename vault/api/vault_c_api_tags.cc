// The C interface's tag functions: numbered, untyped named and typed named
// tags of the object a path names, and their enumerations.
#include "vault/api/c_api_support.h"
#include "vault/api/vault_c_api.h"
#include "vault/api/vault_tags.h"

using corvenna::CApiGuard;
using corvenna::CApiOnPath;

namespace {

uint8_t* Bytes(void* buffer) {
  return static_cast<uint8_t*>(buffer);
}
const uint8_t* Bytes(const void* data) {
  return static_cast<const uint8_t*>(data);
}

// A named tag's call on an open vault, with a path and a name.
template <typename Call>
int OnTag(const VaultContext* context, const char16_t* path, const char16_t* name, Call&& call) {
  if (name == nullptr) return corvenna::kVaultInvalidParameter;
  return CApiOnPath(context, path, call);
}

}  // namespace

extern "C" {

int VaultApiGetTagInfo(VaultContext* context, const char16_t* path, uint16_t id, uint8_t* exists,
                       uint32_t* bytes) {
  return CApiOnPath(context, path,
                    [&] { return corvenna::VaultGetTagInfo(context, path, id, exists, bytes); });
}

int VaultApiGetTag(VaultContext* context, const char16_t* path, uint16_t id, void* buffer,
                   uint32_t* bytes) {
  return CApiOnPath(context, path,
                    [&] { return corvenna::VaultGetTag(context, path, id, Bytes(buffer), bytes); });
}

int VaultApiSetTag(VaultContext* context, const char16_t* path, uint16_t id, const void* data,
                   uint32_t bytes) {
  return CApiOnPath(context, path,
                    [&] { return corvenna::VaultSetTag(context, path, id, Bytes(data), bytes); });
}

int VaultApiSetTags(VaultContext* context, const char16_t* path, uint32_t count,
                    const uint16_t* ids, const void* const* data, const uint32_t* bytes) {
  return CApiOnPath(context, path, [&] {
    return corvenna::VaultSetTags(context, path, count, ids,
                                  reinterpret_cast<const uint8_t* const*>(data), bytes);
  });
}

int VaultApiDeleteTag(VaultContext* context, const char16_t* path, uint16_t id) {
  return CApiOnPath(context, path, [&] { return corvenna::VaultDeleteTag(context, path, id); });
}

int VaultApiGetNamedTagInfo(VaultContext* context, const char16_t* path, const char16_t* name,
                            uint8_t* exists, uint32_t* bytes) {
  return OnTag(context, path, name,
               [&] { return corvenna::VaultGetNamedTagInfo(context, path, name, exists, bytes); });
}

int VaultApiGetNamedTag(VaultContext* context, const char16_t* path, const char16_t* name,
                        void* buffer, uint32_t* bytes) {
  return OnTag(context, path, name, [&] {
    return corvenna::VaultGetNamedTag(context, path, name, Bytes(buffer), bytes);
  });
}

int VaultApiSetNamedTag(VaultContext* context, const char16_t* path, const char16_t* name,
                        const void* data, uint32_t bytes) {
  return OnTag(context, path, name,
               [&] { return corvenna::VaultSetNamedTag(context, path, name, Bytes(data), bytes); });
}

int VaultApiDeleteNamedTag(VaultContext* context, const char16_t* path, const char16_t* name) {
  return OnTag(context, path, name,
               [&] { return corvenna::VaultDeleteNamedTag(context, path, name); });
}

int VaultApiGetTypedTagInfo(VaultContext* context, const char16_t* path, const char16_t* name,
                            uint8_t* exists, uint8_t* data_type) {
  return OnTag(context, path, name, [&] {
    return corvenna::VaultGetTypedTagInfo(context, path, name, exists, data_type);
  });
}

int VaultApiSetBooleanTag(VaultContext* context, const char16_t* path, const char16_t* name,
                          uint8_t value) {
  return OnTag(context, path, name,
               [&] { return corvenna::VaultSetBooleanTag(context, path, name, value); });
}

int VaultApiGetBooleanTag(VaultContext* context, const char16_t* path, const char16_t* name,
                          uint8_t* value) {
  return OnTag(context, path, name,
               [&] { return corvenna::VaultGetBooleanTag(context, path, name, value); });
}

int VaultApiSetStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                         const char16_t* text) {
  return OnTag(context, path, name,
               [&] { return corvenna::VaultSetStringTag(context, path, name, text); });
}

int VaultApiGetStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                         char16_t* buffer, uint32_t* bytes) {
  return OnTag(context, path, name,
               [&] { return corvenna::VaultGetStringTag(context, path, name, buffer, bytes); });
}

int VaultApiSetAnsiStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                             const char* text) {
  return OnTag(context, path, name,
               [&] { return corvenna::VaultSetAnsiStringTag(context, path, name, text); });
}

int VaultApiGetAnsiStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                             char* buffer, uint32_t* bytes) {
  return OnTag(context, path, name,
               [&] { return corvenna::VaultGetAnsiStringTag(context, path, name, buffer, bytes); });
}

int VaultApiSetDateTag(VaultContext* context, const char16_t* path, const char16_t* name,
                       uint64_t ticks) {
  return OnTag(context, path, name,
               [&] { return corvenna::VaultSetDateTag(context, path, name, ticks); });
}

int VaultApiGetDateTag(VaultContext* context, const char16_t* path, const char16_t* name,
                       uint64_t* ticks) {
  return OnTag(context, path, name,
               [&] { return corvenna::VaultGetDateTag(context, path, name, ticks); });
}

int VaultApiSetIntegerTag(VaultContext* context, const char16_t* path, const char16_t* name,
                          int64_t value) {
  return OnTag(context, path, name,
               [&] { return corvenna::VaultSetIntegerTag(context, path, name, value); });
}

int VaultApiGetIntegerTag(VaultContext* context, const char16_t* path, const char16_t* name,
                          int64_t* value) {
  return OnTag(context, path, name,
               [&] { return corvenna::VaultGetIntegerTag(context, path, name, value); });
}

int VaultApiDeleteTypedTag(VaultContext* context, const char16_t* path, const char16_t* name) {
  return OnTag(context, path, name,
               [&] { return corvenna::VaultDeleteTypedTag(context, path, name); });
}

int VaultApiEnumNamedTags(VaultContext* context, const char16_t* path, uint32_t flags,
                          TagSearchHandle** handle, TagInfo* info) {
  if (handle != nullptr) *handle = nullptr;
  return CApiOnPath(context, path, [&] {
    return corvenna::VaultEnumNamedTags(context, path, flags, handle, info);
  });
}

int VaultApiEnumTypedTags(VaultContext* context, const char16_t* path, uint32_t flags,
                          TagSearchHandle** handle, TagInfo* info) {
  if (handle != nullptr) *handle = nullptr;
  return CApiOnPath(context, path, [&] {
    return corvenna::VaultEnumTypedTags(context, path, flags, handle, info);
  });
}

// Next and close test the handle against the context themselves: a handle
// whose vault closed must still be freed.
int VaultApiTagEnumNext(VaultContext* context, TagSearchHandle** handle, TagInfo* info) {
  return CApiGuard([&] { return corvenna::VaultTagEnumNext(context, handle, info); });
}

int VaultApiTagEnumClose(VaultContext* context, TagSearchHandle** handle, TagInfo* info) {
  return CApiGuard([&] { return corvenna::VaultTagEnumClose(context, handle, info); });
}

}  // extern "C"
