// Tag operations of the namespace, on the object a path names (a last link
// is not followed), each in its own transaction:
//   - numbered tags: the record of the object whose type is the tag id;
//     ids from 0xD000 up are the named tags' and the engine's own records
//     and are refused with -24;
//   - untyped named tags in the record types 0xD400..0xD7FF;
//   - typed named tags in 0xD000..0xD3FF, whose data type tells how the
//     value reads.
// Names compare under the vault's name case mode. A missing tag is -27
// except for the information calls, which report it through their flag.
// Buffers come with their size in bytes, in and out: -22 when the value
// does not fit, the size then being what it needs.
//
// An enumeration keeps a tag cursor in a TagSearchHandle that names its
// vault; a handle of another vault, or one whose vault closed (the close
// frees the cursors), is refused with -29 and freed.
#ifndef CORVENNA_VAULT_API_VAULT_TAGS_H_
#define CORVENNA_VAULT_API_VAULT_TAGS_H_

#include <cstdint>

#include "foundation/base/time_helpers.h"
#include "vault/objects/tags.h"
#include "vault/storage/vault_context.h"

namespace corvenna {

constexpr uint16_t kTypedTagFirst = 0xD000;
constexpr uint16_t kTypedTagLast = 0xD3FF;
constexpr uint16_t kNamedTagFirst = 0xD400;
constexpr uint16_t kNamedTagLast = 0xD7FF;
// Numbered tag ids lie below the named tags.
constexpr uint32_t kNumberedTagLimit = kTypedTagFirst;

enum TagDataType : uint8_t {
  kTagUntyped = 0,
  kTagBoolean = 1,
  kTagText = 2,
  kTagDateTime = 3,
  kTagInteger = 4,
  kTagAnsiText = 5,
};

// Numbered tags.
int VaultGetTagInfo(VaultContext* context, const char16_t* path, uint16_t id, uint8_t* exists,
                    uint32_t* size);
int VaultGetTag(VaultContext* context, const char16_t* path, uint16_t id, uint8_t* buffer,
                uint32_t* size);
// The object's times follow.
int VaultSetTag(VaultContext* context, const char16_t* path, uint16_t id, const uint8_t* data,
                uint32_t size);
// All or none: the first failure rolls every one back. The change time
// moves once.
int VaultSetTags(VaultContext* context, const char16_t* path, uint32_t count, const uint16_t* ids,
                 const uint8_t* const* data, const uint32_t* sizes);
int VaultDeleteTag(VaultContext* context, const char16_t* path, uint16_t id);

// Untyped named tags.
int VaultGetNamedTagInfo(VaultContext* context, const char16_t* path, const char16_t* name,
                         uint8_t* exists, uint32_t* size);
// The value up to *size bytes; -22 after the copy when it is larger.
int VaultGetNamedTag(VaultContext* context, const char16_t* path, const char16_t* name,
                     uint8_t* buffer, uint32_t* size);
int VaultSetNamedTag(VaultContext* context, const char16_t* path, const char16_t* name,
                     const uint8_t* data, uint32_t size);
int VaultDeleteNamedTag(VaultContext* context, const char16_t* path, const char16_t* name);

// Typed named tags. A get of another type than the stored one is -39. A
// stored value of the wrong width for its type is -3; texts read back are
// always terminated.
int VaultGetTypedTagInfo(VaultContext* context, const char16_t* path, const char16_t* name,
                         uint8_t* exists, uint8_t* data_type);
int VaultSetBooleanTag(VaultContext* context, const char16_t* path, const char16_t* name,
                       uint8_t value);
int VaultGetBooleanTag(VaultContext* context, const char16_t* path, const char16_t* name,
                       uint8_t* value);
int VaultSetStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                      const char16_t* text);
int VaultGetStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                      char16_t* buffer, uint32_t* size);
int VaultSetAnsiStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                          const char* text);
int VaultGetAnsiStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                          char* buffer, uint32_t* size);
int VaultSetDateTag(VaultContext* context, const char16_t* path, const char16_t* name,
                    FileTicks value);
int VaultGetDateTag(VaultContext* context, const char16_t* path, const char16_t* name,
                    FileTicks* value);
int VaultSetIntegerTag(VaultContext* context, const char16_t* path, const char16_t* name,
                       int64_t value);
int VaultGetIntegerTag(VaultContext* context, const char16_t* path, const char16_t* name,
                       int64_t* value);
int VaultDeleteTypedTag(VaultContext* context, const char16_t* path, const char16_t* name);

// Enumerations. *handle is set only when a first tag was found (-27 when
// none); info then holds it (flags: TagEnumFlag). Next fills info with the
// next tag; after the last, -27 and the handle is freed and cleared.
// Close frees the handle and info's texts.
struct TagSearchHandle {
  VaultContext* context;
  FileTicks stamp;  // the context's creation time when the enumeration began
  TagCursor* cursor;
};

int VaultEnumNamedTags(VaultContext* context, const char16_t* path, uint32_t flags,
                       TagSearchHandle** handle, TagInfo* info);
int VaultEnumTypedTags(VaultContext* context, const char16_t* path, uint32_t flags,
                       TagSearchHandle** handle, TagInfo* info);
int VaultTagEnumNext(VaultContext* context, TagSearchHandle** handle, TagInfo* info);
int VaultTagEnumClose(VaultContext* context, TagSearchHandle** handle, TagInfo* info);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_VAULT_TAGS_H_
