// Tags: named values attached to a vault object. Each tag is one record of
// the object's record chain (object_records.h) whose type the caller picks
// from a range it passes: a tag takes the lowest type of the range that no
// record uses, so a range of 1024 types holds at most 1024 tags.
//
// Tag record data (little-endian):
//   offset 0        u16 low 12 bits: name length n in UTF-16 units (below
//                   4095); high 4 bits: data type (0 to 15)
//   offset 2        2n bytes: the name, UTF-16, no terminator
//   offset 2 + 2n   the value bytes, up to the record's end
// Record data read back is outside input: a record shorter than its name
// claims fails with -3.
//
// Names compare by length first, then unit by unit with the call's case
// mode: 0 without case, 1 exactly, 2 exactly first and, when no tag
// matches, without case; another mode is -24. A range must lie below
// the fixed records (0xF000), else -24.
//
// ObjectGetTag, ObjectSetTag and ObjectDeleteTag take the node with its
// object lock held by the caller and the running transaction. An
// enumeration's cursor is used by one thread at a time; open, next and
// close take the object lock themselves for the node's cursor list and its
// records.
#ifndef CORVENNA_VAULT_OBJECTS_TAGS_H_
#define CORVENNA_VAULT_OBJECTS_TAGS_H_

#include <cstdint>
#include <vector>

#include "vault/objects/object_node.h"
#include "vault/objects/tag_info.h"
#include "vault/storage/transactions.h"

namespace corvenna {

constexpr uint32_t kTagNameLimit = 4095;  // names are shorter
constexpr uint8_t kTagLastDataType = 15;
constexpr uint32_t kTagHeadSize = 2;
constexpr uint32_t kTagTypesGrowth = 16;

enum TagEnumFlag : uint32_t {
  kTagEnumFetchValues = 1,
};

// An open enumeration, registered in its node's list of tag cursors. It
// holds one reference on the node. The record types already reported keep
// it from reporting a tag twice while records move between steps.
struct TagCursor {
  TagCursor* next;
  ObjectNode* node;
  uint16_t first_type;
  uint16_t last_type;
  uint32_t flags;                  // TagEnumFlag
  std::vector<uint16_t> returned;  // sorted
  std::vector<uint8_t> value;
  bool found;
  // The caller's slot that names the cursor, if any: the node's close
  // clears it when it frees the cursor.
  TagCursor** holder = nullptr;
};

// Finds the tag. A stored data type other than a non-zero *data_type gives
// -39; *data_type receives the stored type and *value_size the full value
// size. Up to *buffer_size bytes of the value are copied to *buffer; with
// grow the buffer is first allocated or enlarged (realloc; the caller
// frees it) to the value size and *buffer_size follows. A value larger than
// the size passed in gives -22 after the copy, grown or not; without
// buffer or buffer_size nothing is copied and none is. A missing tag
// gives -27, or, with found given, 0 and *found false.
int ObjectGetTag(ObjectNode* node, Transaction* transaction, const char16_t* name,
                 uint32_t name_length, uint8_t case_mode, uint16_t first_type, uint16_t last_type,
                 bool* found, uint8_t* data_type, uint32_t* value_size, uint8_t** buffer,
                 uint32_t* buffer_size, uint8_t grow);

// Replaces the tag of that name, else writes a new one under the lowest
// free type of the range (-27 when none is free). The change time follows.
int ObjectSetTag(ObjectNode* node, Transaction* transaction, const char16_t* name,
                 uint32_t name_length, uint8_t case_mode, uint16_t first_type, uint16_t last_type,
                 uint8_t data_type, const uint8_t* value, uint32_t length);

// -27 when no tag of that name exists. The change time follows.
int ObjectDeleteTag(ObjectNode* node, Transaction* transaction, const char16_t* name,
                    uint32_t name_length, uint8_t case_mode, uint16_t first_type,
                    uint16_t last_type);

// Clears *info and opens an enumeration of the range's tags in *cursor.
int TagEnumOpen(ObjectNode* node, TagInfo* info, TagCursor** cursor, uint16_t first_type,
                uint16_t last_type, uint32_t flags);
// Fills *info with the first tag, in sequence order, whose record type was
// not reported yet. When none is left, or the walk fails, the enumeration
// closes itself (*cursor becomes null) and -27 or the failure is returned.
int TagEnumNext(TagInfo* info, TagCursor** cursor, Transaction* transaction);
// Frees the cursor (may be null) and gives back its node reference; frees
// info's texts and clears it.
void TagEnumClose(TagInfo* info, TagCursor* cursor);

// Node close at registry shut-down: frees every cursor of the node, object
// lock held, keeping their node references (the registry frees the node).
// Their callers' TagInfo keep their names, to be freed by
// TagEnumClose(info, nullptr); their holders are cleared.
void TagCursorsFree(ObjectNode* node);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_TAGS_H_
