/*
 * Reads, writes, deletes and lists named values, each held as one record of a node's record chain.
 * Get, set and delete share FindTag, which checks the arguments and walks the range with
 * SearchHook; the TagSearch it fills carries both the match and a bitmap of the types seen, so a
 * set needs no second walk to place a new tag. An enumeration keeps no position: each step walks
 * the range again and skips the types noted in its cursor. TagEnumOpen takes a node reference and
 * links the cursor into the node's list, and TagEnumClose undoes both.
 */
#include "vault/objects/tags.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "vault/objects/object_records.h"
#include "vault/objects/object_registry.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/vault_path.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// A stored length can reach 4095, one more than CheckName accepts, so such a record parses and can
// be listed but no asked name matches it.
constexpr uint16_t kTagLengthMask = 0x0FFF;
constexpr uint32_t kTagDataTypeShift = 12;

// One tag record's data, checked against its size.
struct TagRecord {
  uint32_t name_length;
  const uint8_t* name;  // 2 * name_length bytes, little-endian units
  uint8_t data_type;
  // Like name, this points into the record data given to ParseTag, so the hooks copy out what must
  // outlive the walk.
  const uint8_t* value;
  uint32_t value_size;
};

// Splits a record by its head: 0x3002 in a record of 10 bytes gives data type 3, a name of 2 units
// at offset 2 and a value of 4 bytes at offset 6.
int ParseTag(const uint8_t* data, uint32_t size, TagRecord* tag) {
  if (size < kTagHeadSize) return kVaultCorrupted;
  uint16_t head = LoadLe16(data);
  uint32_t name_bytes = 2u * (head & kTagLengthMask);
  // The size check above keeps this subtraction from wrapping. A record of 5 bytes has 3 left, too
  // few for a name of two units.
  if (size - kTagHeadSize < name_bytes) return kVaultCorrupted;
  tag->name_length = head & kTagLengthMask;
  tag->name = data + kTagHeadSize;
  tag->data_type = static_cast<uint8_t>(head >> kTagDataTypeShift);
  tag->value = data + kTagHeadSize + name_bytes;
  tag->value_size = size - kTagHeadSize - name_bytes;
  return kVaultOk;
}

// May throw std::bad_alloc from the resize; SearchHook catches it.
void DecodeName(const TagRecord& tag, std::u16string* name) {
  name->resize(tag.name_length);
  for (uint32_t i = 0; i < tag.name_length; ++i) (*name)[i] = LoadLe16(tag.name + 2 * i);
}

// FindTag and LowestFreeType count the types as last - first + 1 and rely on this order; equal
// ends make a range of one type.
int CheckRange(uint16_t first_type, uint16_t last_type) {
  // The fixed records above the tags are the engine's own.
  bool valid = first_type <= last_type && last_type < kRecordFirstFixed;
  return valid ? kVaultOk : kVaultInvalidParameter;
}

// A null name is valid with length 0 and stands for the empty name.
int CheckName(const char16_t* name, uint32_t name_length) {
  if (name_length >= kTagNameLimit || (name == nullptr && name_length != 0))
    return kVaultInvalidParameter;
  return kVaultOk;
}

// --- Finding a tag by name -------------------------------------------------

enum class NameMatch { kNone, kFolded, kExact };

struct TagMatch {
  bool found = false;
  uint16_t type = 0;
  uint8_t data_type = 0;
  std::vector<uint8_t> value;
};

// One walk over the range: the tag the name and case mode pick, and which
// types of the range are in use.
struct TagSearch {
  // A view of the caller's text, not a copy, so that text must last for the whole walk.
  std::u16string_view name;
  uint8_t case_mode;
  bool want_value;
  uint16_t first_type;
  std::vector<uint32_t> used;  // one bit per type of the range
  std::u16string stored;       // scratch for the record's name
  TagMatch match;
  // Has no initialiser: FindTag sets it before the walk starts.
  bool exact;
};

// Tries the exact comparison first in every mode, so mode 0 also reports kExact when the case
// agrees. The length test saves decoding names that cannot match and makes sure both texts hold n
// units.
NameMatch CompareName(TagSearch* search, const TagRecord& tag) {
  if (tag.name_length != search->name.size()) return NameMatch::kNone;
  DecodeName(tag, &search->stored);
  const char16_t* asked = search->name.data();
  size_t n = search->name.size();
  if (PathCompareNames(asked, search->stored.data(), n, true) == 0) return NameMatch::kExact;
  if (search->case_mode == 1) return NameMatch::kNone;
  return PathCompareNames(asked, search->stored.data(), n, false) == 0 ? NameMatch::kFolded
                                                                       : NameMatch::kNone;
}

// Can run twice in one walk: in mode 2 an exact match overwrites the folded one taken earlier,
// value included.
void TakeMatch(TagSearch* search, uint16_t type, const TagRecord& tag) {
  search->match.found = true;
  search->match.type = type;
  search->match.data_type = tag.data_type;
  if (search->want_value) search->match.value.assign(tag.value, tag.value + tag.value_size);
}

// Marks the type as used, then tests the name. With first_type 0x1000, type 0x1025 is bit 37: word
// 1, bit 5. A walk that stops at a match leaves later types unmarked, which does no harm because
// the bitmap is read only when nothing matched.
int SearchHook(Transaction*, void* context, uint32_t, uint16_t type, uint32_t data_size,
               const uint8_t* data, bool* stop) {
  auto* search = static_cast<TagSearch*>(context);
  uint32_t bit = type - search->first_type;
  search->used[bit / 32] |= uint32_t{1} << (bit % 32);
  TagRecord tag{};
  // A malformed record fails the whole search, even if it is not the tag asked for.
  int result = ParseTag(data, data_size, &tag);
  if (result != kVaultOk) return result;
  try {
    NameMatch match = CompareName(search, tag);
    // Mode 2 keeps the first match without case until an exact one shows.
    if (match == NameMatch::kExact || (match == NameMatch::kFolded && !search->match.found))
      TakeMatch(search, type, tag);
    // An exact match ends the walk in every mode, a folded one only in mode 0.
    if (match == NameMatch::kExact) search->exact = true;
  } catch (const std::bad_alloc&) {
    return kVaultOutOfMemory;
  }
  *stop = search->exact || (search->match.found && search->case_mode != 2);
  return kVaultOk;
}

// Does not reset search->match, so each call needs a fresh TagSearch.
int FindTag(ObjectNode* node, Transaction* transaction, const char16_t* name, uint32_t name_length,
            uint8_t case_mode, uint16_t first_type, uint16_t last_type, bool want_value,
            TagSearch* search) {
  int result = CheckName(name, name_length);
  if (result == kVaultOk) result = CheckRange(first_type, last_type);
  if (result == kVaultOk && case_mode > 2) result = kVaultInvalidParameter;
  if (result != kVaultOk) return result;
  search->name = std::u16string_view(name_length != 0 ? name : u"", name_length);
  search->case_mode = case_mode;
  search->want_value = want_value;
  search->first_type = first_type;
  search->exact = false;
  try {
    // Rounds up to whole words: a range of 40 types needs (40 + 31) / 32 = 2.
    search->used.assign((uint32_t{last_type} - first_type + 1 + 31) / 32, 0);
  } catch (const std::bad_alloc&) {
    return kVaultOutOfMemory;
  }
  return RecordIterate(node, transaction, 1, first_type, last_type, search, SearchHook);
}

// The lowest type of the range no record uses; false when all are.
bool LowestFreeType(const TagSearch& search, uint16_t last_type, uint16_t* type) {
  // Gives a true answer only after a walk that reached the end of the range.
  uint32_t count = uint32_t{last_type} - search.first_type + 1;
  for (uint32_t bit = 0; bit < count; ++bit) {
    if ((search.used[bit / 32] & (uint32_t{1} << (bit % 32))) != 0) continue;
    *type = static_cast<uint16_t>(search.first_type + bit);
    return true;
  }
  return false;
}

// Copies the value into the caller's buffer, growing it first when asked.
int CopyValue(const std::vector<uint8_t>& value, uint8_t** buffer, uint32_t* buffer_size,
              uint8_t grow) {
  if (buffer == nullptr || buffer_size == nullptr) return kVaultOk;
  uint32_t size = static_cast<uint32_t>(value.size());
  // A null *buffer counts as capacity 0, whatever *buffer_size says; realloc then acts as malloc.
  uint32_t passed = *buffer != nullptr ? *buffer_size : 0;
  if (grow != 0 && size > passed) {
    // On failure the old buffer stays valid and still belongs to the caller, as *buffer and
    // *buffer_size are not yet changed.
    void* grown = std::realloc(*buffer, size);
    if (grown == nullptr) return kVaultOutOfMemory;
    *buffer = static_cast<uint8_t*>(grown);
    *buffer_size = size;
  }
  uint32_t room = *buffer != nullptr ? *buffer_size : 0;
  if (size != 0 && room != 0) std::memcpy(*buffer, value.data(), std::min(size, room));
  // Compares with the capacity passed in, not the grown one: a 10-byte value with a 4-byte buffer
  // and grow is copied whole, yet gives kVaultBufferTooSmall.
  return size > passed ? kVaultBufferTooSmall : kVaultOk;
}

// Merges length and type without masking, so both must be checked beforehand: length 5 and type 3
// make the head 0x3005.
std::vector<uint8_t> TagRecordData(const char16_t* name, uint32_t name_length, uint8_t data_type,
                                   const uint8_t* value, uint32_t length) {
  std::vector<uint8_t> data(kTagHeadSize + 2 * size_t{name_length} + length);
  StoreLe16(data.data(), static_cast<uint16_t>(name_length | data_type << kTagDataTypeShift));
  for (uint32_t i = 0; i < name_length; ++i) StoreLe16(data.data() + kTagHeadSize + 2 * i, name[i]);
  if (length != 0) std::memcpy(data.data() + kTagHeadSize + 2 * name_length, value, length);
  return data;
}

// --- Enumeration -----------------------------------------------------------

void FreeTexts(TagInfo* info) {
  // info->value is not freed here because FillInfo points it into the cursor's own vector.
  // Clearing the struct afterwards makes a second call harmless.
  std::free(info->name);
  std::free(info->text);
  *info = {};
}

bool WasReturned(const TagCursor& cursor, uint16_t type) {
  return std::binary_search(cursor.returned.begin(), cursor.returned.end(), type);
}

void NoteReturned(TagCursor* cursor, uint16_t type) {
  std::vector<uint16_t>& returned = cursor->returned;
  if (returned.size() == returned.capacity()) returned.reserve(returned.size() + kTagTypesGrowth);
  // The walk does not follow type order, so the type is inserted at its place; WasReturned's
  // binary search needs the list sorted.
  returned.insert(std::lower_bound(returned.begin(), returned.end(), type), type);
}

// Overwrites the pointers in info, so TagEnumNext frees the old texts first. The name comes from
// malloc, to match the free in FreeTexts, and has one extra unit for the terminator.
int FillInfo(TagCursor* cursor, TagInfo* info, const TagRecord& tag) {
  auto* name = static_cast<char16_t*>(std::malloc((size_t{tag.name_length} + 1) * 2));
  if (name == nullptr) return kVaultOutOfMemory;
  for (uint32_t i = 0; i < tag.name_length; ++i) name[i] = LoadLe16(tag.name + 2 * i);
  name[tag.name_length] = 0;
  info->name = name;
  info->data_type = tag.data_type;
  info->value_size = tag.value_size;
  if ((cursor->flags & kTagEnumFetchValues) == 0) return kVaultOk;
  // The value stays in the cursor and lasts until the next step or the close. If this throws, the
  // name already in info is freed when TagEnumNext closes the enumeration.
  cursor->value.assign(tag.value, tag.value + tag.value_size);
  info->value = cursor->value.data();
  info->typed_value = info->value;
  return kVaultOk;
}

struct EnumStep {
  TagCursor* cursor;
  TagInfo* info;
};

int NextTagHook(Transaction*, void* context, uint32_t, uint16_t type, uint32_t data_size,
                const uint8_t* data, bool* stop) {
  auto* step = static_cast<EnumStep*>(context);
  // Returning without setting stop lets the walk go on to the next record.
  if (WasReturned(*step->cursor, type)) return kVaultOk;
  TagRecord tag{};
  int result = ParseTag(data, data_size, &tag);
  if (result != kVaultOk) return result;
  try {
    result = FillInfo(step->cursor, step->info, tag);
    // Noted only once info is filled; a failure here leaves found false and ends the enumeration.
    if (result == kVaultOk) NoteReturned(step->cursor, type);
  } catch (const std::bad_alloc&) {
    result = kVaultOutOfMemory;
  }
  step->cursor->found = result == kVaultOk;
  *stop = true;
  return result;
}

// Walks the links rather than the cursors, so the head needs no special case; a cursor not in the
// list changes nothing.
void UnlinkCursor(ObjectNode* node, TagCursor* cursor) {
  for (TagCursor** link = &node->tag_cursors; *link != nullptr; link = &(*link)->next) {
    if (*link != cursor) continue;
    *link = cursor->next;
    return;
  }
}

}  // namespace

int ObjectGetTag(ObjectNode* node, Transaction* transaction, const char16_t* name,
                 uint32_t name_length, uint8_t case_mode, uint16_t first_type, uint16_t last_type,
                 bool* found, uint8_t* data_type, uint32_t* value_size, uint8_t** buffer,
                 uint32_t* buffer_size, uint8_t grow) {
  if (found != nullptr) *found = false;
  if (value_size != nullptr) *value_size = 0;
  TagSearch search;
  int result = FindTag(node, transaction, name, name_length, case_mode, first_type, last_type, true,
                       &search);
  if (result != kVaultOk) return result;
  if (!search.match.found) return found != nullptr ? kVaultOk : kVaultTagNotFound;
  if (found != nullptr) *found = true;
  if (value_size != nullptr) *value_size = static_cast<uint32_t>(search.match.value.size());
  // Read before *data_type is overwritten. On a type mismatch the caller still learns the stored
  // type and the full size, but no value is copied.
  uint8_t asked = data_type != nullptr ? *data_type : 0;
  if (data_type != nullptr) *data_type = search.match.data_type;
  if (asked != 0 && asked != search.match.data_type) return kVaultInvalidTagType;
  return CopyValue(search.match.value, buffer, buffer_size, grow);
}

int ObjectSetTag(ObjectNode* node, Transaction* transaction, const char16_t* name,
                 uint32_t name_length, uint8_t case_mode, uint16_t first_type, uint16_t last_type,
                 uint8_t data_type, const uint8_t* value, uint32_t length) {
  // Checked before anything is allocated for the record.
  uint64_t data_size = kTagHeadSize + 2 * uint64_t{name_length} + length;
  // The sum is 64-bit, so large lengths cannot wrap past the limit.
  if (data_type > kTagLastDataType || (value == nullptr && length != 0) ||
      data_size > kRecordMaximumData)
    return kVaultInvalidParameter;
  TagSearch search;
  int result = FindTag(node, transaction, name, name_length, case_mode, first_type, last_type,
                       false, &search);
  if (result != kVaultOk) return result;
  uint16_t type = search.match.type;
  // A match keeps its record type, but the record is rebuilt with the caller's spelling: setting
  // "ABC" in mode 0 over "abc" leaves "ABC".
  if (!search.match.found && !LowestFreeType(search, last_type, &type)) return kVaultTagNotFound;
  try {
    std::vector<uint8_t> data = TagRecordData(name, name_length, data_type, value, length);
    return RecordWrite(node, transaction, type, data, false, nullptr, 1, kVaultOk);
  } catch (const std::bad_alloc&) {
    return kVaultOutOfMemory;
  }
}

int ObjectDeleteTag(ObjectNode* node, Transaction* transaction, const char16_t* name,
                    uint32_t name_length, uint8_t case_mode, uint16_t first_type,
                    uint16_t last_type) {
  TagSearch search;
  int result = FindTag(node, transaction, name, name_length, case_mode, first_type, last_type,
                       false, &search);
  if (result != kVaultOk) return result;
  if (!search.match.found) return kVaultTagNotFound;
  return ObjectDeleteRecord(node, transaction, search.match.type, 1, kVaultTagNotFound);
}

int TagEnumOpen(ObjectNode* node, TagInfo* info, TagCursor** cursor, uint16_t first_type,
                uint16_t last_type, uint32_t flags) {
  *info = {};
  *cursor = nullptr;
  int result = CheckRange(first_type, last_type);
  if (result != kVaultOk) return result;
  auto* opened = new (std::nothrow) TagCursor{};
  if (opened == nullptr) return kVaultOutOfMemory;
  opened->node = node;
  opened->first_type = first_type;
  opened->last_type = last_type;
  opened->flags = flags;
  // The cursor's own reference, given back at the end of TagEnumClose.
  ObjectAddRef(node);
  ObjectLockGuard guard(node);
  opened->next = node->tag_cursors;
  node->tag_cursors = opened;
  *cursor = opened;
  return kVaultOk;
}

int TagEnumNext(TagInfo* info, TagCursor** cursor, Transaction* transaction) {
  TagCursor* open = *cursor;
  if (open == nullptr) return kVaultInvalidParameter;
  // Frees the name from the previous step, so a caller that wants to keep it must copy it first.
  FreeTexts(info);
  open->found = false;
  EnumStep step{open, info};
  int result = kVaultOk;
  {
    // The scope ends before TagEnumClose below, which takes the object lock itself and releases
    // the node outside it.
    ObjectLockGuard guard(open->node);
    result = RecordIterate(open->node, transaction, 1, open->first_type, open->last_type, &step,
                           NextTagHook);
  }
  // A walk that finds nothing new also ends with kVaultOk; found tells the two cases apart.
  if (result == kVaultOk && !open->found) result = kVaultTagNotFound;
  if (result == kVaultOk) return kVaultOk;
  TagEnumClose(info, open);
  *cursor = nullptr;
  return result;
}

void TagEnumClose(TagInfo* info, TagCursor* cursor) {
  if (info != nullptr) FreeTexts(info);
  if (cursor == nullptr) return;
  // Saved because the node is still needed after the cursor is deleted.
  ObjectNode* node = cursor->node;
  {
    ObjectLockGuard guard(node);
    UnlinkCursor(node, cursor);
  }
  delete cursor;
  // Outside the object lock: the registry mutex comes first.
  ObjectRelease(node, 0, nullptr);
}

void TagCursorsFree(ObjectNode* node) {
  while (node->tag_cursors != nullptr) {
    TagCursor* cursor = node->tag_cursors;
    // The head moves on before the delete, as next lies in the cursor being freed.
    node->tag_cursors = cursor->next;
    if (cursor->holder != nullptr) *cursor->holder = nullptr;
    delete cursor;
  }
}

}  // namespace corvenna
