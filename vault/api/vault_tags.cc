#include "vault/api/vault_tags.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "vault/api/path_frame.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/object_records.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/file_times.h"

namespace corvenna {
namespace {

constexpr uint8_t kYes = 0xFF;

struct TagRange {
  uint16_t first;
  uint16_t last;
};
constexpr TagRange kNamed{kNamedTagFirst, kNamedTagLast};
constexpr TagRange kTyped{kTypedTagFirst, kTypedTagLast};

// Numbered tags never reach the named tags or the engine's own records
// (information, data, keys, references): written, read or deleted as raw
// bytes they would break the object or show its password hash.
int CheckId(uint16_t id) {
  return id < kNumberedTagLimit ? kVaultOk : kVaultInvalidParameter;
}

template <typename Step>
int Read(VaultContext* context, const char16_t* path, Step step) {
  return OnObject(context, path, false, FrameKind::kRead, step);
}

template <typename Step>
int Change(VaultContext* context, const char16_t* path, Step step) {
  return OnObject(context, path, false, FrameKind::kChange, step);
}

// A value into a caller buffer of *size bytes: -22 (nothing copied) when it
// does not fit; *size becomes the value's size.
int CopyWhole(std::span<const uint8_t> value, uint8_t* buffer, uint32_t* size) {
  uint32_t room = buffer != nullptr ? *size : 0;
  *size = static_cast<uint32_t>(value.size());
  if (room < value.size()) return kVaultBufferTooSmall;
  if (!value.empty()) std::memcpy(buffer, value.data(), value.size());
  return kVaultOk;
}

// --- Named tags ---------------------------------------------------------------

struct TagName {
  const char16_t* text;
  uint32_t length;
};

int NameOf(const char16_t* name, TagName* out) {
  if (name == nullptr) return kVaultInvalidParameter;
  size_t length = std::char_traits<char16_t>::length(name);
  if (length >= kTagNameLimit) return kVaultInvalidParameter;
  *out = {name, static_cast<uint32_t>(length)};
  return kVaultOk;
}

uint8_t CaseMode(const VaultContext* context) {
  return context->name_case_mode;
}

// Whether the tag exists, its data type and value size; a missing tag is
// no error.
struct TagFacts {
  bool found = false;
  uint8_t data_type = 0;
  uint32_t value_size = 0;
};

int TagFactsOf(VaultContext* context, const char16_t* path, const char16_t* name, TagRange range,
               TagFacts* facts) {
  TagName tag{};
  int result = NameOf(name, &tag);
  if (result != kVaultOk) return result;
  return Read(context, path, [&](Transaction* transaction, ObjectNode* node) {
    return ObjectGetTag(node, transaction, tag.text, tag.length, CaseMode(context), range.first,
                        range.last, &facts->found, &facts->data_type, &facts->value_size, nullptr,
                        nullptr, 0);
  });
}

int SetNamed(VaultContext* context, const char16_t* path, const char16_t* name, TagRange range,
             uint8_t data_type, const uint8_t* value, uint32_t length) {
  TagName tag{};
  int result = NameOf(name, &tag);
  if (result != kVaultOk) return result;
  return Change(context, path, [&](Transaction* transaction, ObjectNode* node) {
    return ObjectSetTag(node, transaction, tag.text, tag.length, CaseMode(context), range.first,
                        range.last, data_type, value, length);
  });
}

int DeleteNamed(VaultContext* context, const char16_t* path, const char16_t* name, TagRange range) {
  TagName tag{};
  int result = NameOf(name, &tag);
  if (result != kVaultOk) return result;
  return Change(context, path, [&](Transaction* transaction, ObjectNode* node) {
    return ObjectDeleteTag(node, transaction, tag.text, tag.length, CaseMode(context), range.first,
                           range.last);
  });
}

// The whole value of a typed tag stored with data_type.
int ReadTyped(VaultContext* context, const char16_t* path, const char16_t* name, uint8_t data_type,
              std::vector<uint8_t>* value) {
  TagName tag{};
  int result = NameOf(name, &tag);
  if (result != kVaultOk) return result;
  return Read(context, path, [&](Transaction* transaction, ObjectNode* node) {
    uint8_t type = data_type;
    uint8_t* grown = nullptr;
    uint32_t grown_size = 0;
    uint32_t value_size = 0;
    int read =
        ObjectGetTag(node, transaction, tag.text, tag.length, CaseMode(context), kTyped.first,
                     kTyped.last, nullptr, &type, &value_size, &grown, &grown_size, 1);
    // Grown from nothing, the buffer holds the whole value though -22 says
    // it was larger than the size passed in.
    if (read == kVaultBufferTooSmall && grown_size >= value_size) read = kVaultOk;
    grown_size = std::min(grown_size, value_size);
    if (read == kVaultOk) {
      try {
        value->assign(grown, grown + grown_size);
      } catch (const std::bad_alloc&) {
        read = kVaultOutOfMemory;
      }
    }
    free(grown);
    return read;
  });
}

// A fixed-width value; another width was not written by its setter.
int ReadFixed(VaultContext* context, const char16_t* path, const char16_t* name, uint8_t data_type,
              std::span<uint8_t> out) {
  std::vector<uint8_t> value;
  int result = ReadTyped(context, path, name, data_type, &value);
  if (result != kVaultOk) return result;
  if (value.size() != out.size()) return kVaultCorrupted;
  std::memcpy(out.data(), value.data(), out.size());
  return kVaultOk;
}

// A text value of unit_bytes per unit: its units up to the first 0 and a
// terminator, whatever the record holds.
int ReadText(VaultContext* context, const char16_t* path, const char16_t* name, uint8_t data_type,
             size_t unit_bytes, std::vector<uint8_t>* text) {
  int result = ReadTyped(context, path, name, data_type, text);
  if (result != kVaultOk) return result;
  size_t units = text->size() / unit_bytes;
  size_t length = 0;
  auto unit_is_zero = [&](size_t index) {
    return std::all_of(text->begin() + index * unit_bytes, text->begin() + (index + 1) * unit_bytes,
                       [](uint8_t b) { return b == 0; });
  };
  while (length < units && !unit_is_zero(length)) ++length;
  try {
    text->resize((length + 1) * unit_bytes);
  } catch (const std::bad_alloc&) {
    return kVaultOutOfMemory;
  }
  std::fill(text->begin() + length * unit_bytes, text->end(), 0);
  return kVaultOk;
}

template <typename T>
int SetFixed(VaultContext* context, const char16_t* path, const char16_t* name, uint8_t data_type,
             T value) {
  uint8_t bytes[sizeof(T)];
  if constexpr (sizeof(T) == 1)
    bytes[0] = static_cast<uint8_t>(value);
  else
    StoreLe64(bytes, static_cast<uint64_t>(value));
  return SetNamed(context, path, name, kTyped, data_type, bytes, sizeof(T));
}

// --- Enumeration ----------------------------------------------------------------

bool HandleValid(const VaultContext* context, const TagSearchHandle* handle) {
  return handle->context == context && handle->stamp == context->creation_time &&
         handle->cursor != nullptr;
}

// Closes what is left of the enumeration and frees the handle. A cursor
// still named is alive: the vault's close would have cleared it.
void EndEnumeration(TagSearchHandle** handle, TagInfo* info) {
  TagSearchHandle* ending = *handle;
  *handle = nullptr;
  TagCursor* cursor = ending != nullptr ? ending->cursor : nullptr;
  if (cursor != nullptr) cursor->holder = nullptr;
  TagEnumClose(info, cursor);
  delete ending;
}

int OpenEnumeration(VaultContext* context, const char16_t* path, uint32_t flags, TagRange range,
                    TagSearchHandle** handle, TagInfo* info) {
  if (handle == nullptr || info == nullptr) return kVaultInvalidParameter;
  *handle = nullptr;
  *info = {};
  auto* opened = new (std::nothrow) TagSearchHandle{context, context->creation_time, nullptr};
  if (opened == nullptr) return kVaultOutOfMemory;
  int result = OnPath(context, path, ObjectRequest(false), FrameKind::kRead,
                      [&](Transaction* transaction, const ResolvedPath& resolved) {
                        int open = TagEnumOpen(resolved.node, info, &opened->cursor, range.first,
                                               range.last, flags);
                        if (open != kVaultOk) return open;
                        opened->cursor->holder = &opened->cursor;
                        return TagEnumNext(info, &opened->cursor, transaction);
                      });
  if (result != kVaultOk) {
    EndEnumeration(&opened, info);
    return result;
  }
  *handle = opened;
  return kVaultOk;
}

}  // namespace

// --- Numbered tags --------------------------------------------------------------

int VaultGetTagInfo(VaultContext* context, const char16_t* path, uint16_t id, uint8_t* exists,
                    uint32_t* size) {
  int result = CheckId(id);
  if (result != kVaultOk) return result;
  bool found = false;
  std::vector<uint8_t> value;
  result = Read(context, path, [&](Transaction* transaction, ObjectNode* node) {
    return ObjectReadRecordAlloc(node, transaction, id, &found, &value);
  });
  if (result != kVaultOk) return result;
  if (exists != nullptr) *exists = found ? kYes : 0;
  if (size != nullptr) *size = static_cast<uint32_t>(value.size());
  return kVaultOk;
}

int VaultGetTag(VaultContext* context, const char16_t* path, uint16_t id, uint8_t* buffer,
                uint32_t* size) {
  if (size == nullptr) return kVaultInvalidParameter;
  int result = CheckId(id);
  if (result != kVaultOk) return result;
  bool found = false;
  std::vector<uint8_t> value;
  result = Read(context, path, [&](Transaction* transaction, ObjectNode* node) {
    return ObjectReadRecordAlloc(node, transaction, id, &found, &value);
  });
  if (result != kVaultOk) return result;
  if (!found) return kVaultTagNotFound;
  return CopyWhole(value, buffer, size);
}

int VaultSetTag(VaultContext* context, const char16_t* path, uint16_t id, const uint8_t* data,
                uint32_t size) {
  int result = CheckId(id);
  if (result != kVaultOk) return result;
  if (data == nullptr && size != 0) return kVaultInvalidParameter;
  return Change(context, path, [&](Transaction* transaction, ObjectNode* node) {
    return ObjectSetRecord(node, transaction, id, std::span<const uint8_t>(data, size), 1);
  });
}

int VaultSetTags(VaultContext* context, const char16_t* path, uint32_t count, const uint16_t* ids,
                 const uint8_t* const* data, const uint32_t* sizes) {
  if (count != 0 && (ids == nullptr || data == nullptr || sizes == nullptr))
    return kVaultInvalidParameter;
  for (uint32_t i = 0; i < count; ++i) {
    if (CheckId(ids[i]) != kVaultOk || (data[i] == nullptr && sizes[i] != 0))
      return kVaultInvalidParameter;
  }
  return Change(context, path, [&](Transaction* transaction, ObjectNode* node) {
    int result = kVaultOk;
    for (uint32_t i = 0; i < count && result == kVaultOk; ++i)
      result = ObjectSetRecord(node, transaction, ids[i],
                               std::span<const uint8_t>(data[i], sizes[i]), 0);
    if (result == kVaultOk) result = ObjectUpdateTimes(node, transaction, kTimeChange, TicksNow());
    return result;
  });
}

int VaultDeleteTag(VaultContext* context, const char16_t* path, uint16_t id) {
  int result = CheckId(id);
  if (result != kVaultOk) return result;
  return Change(context, path, [&](Transaction* transaction, ObjectNode* node) {
    return ObjectDeleteRecord(node, transaction, id, 1, kVaultTagNotFound);
  });
}

// --- Untyped named tags ---------------------------------------------------------

int VaultGetNamedTagInfo(VaultContext* context, const char16_t* path, const char16_t* name,
                         uint8_t* exists, uint32_t* size) {
  TagFacts facts;
  int result = TagFactsOf(context, path, name, kNamed, &facts);
  if (result != kVaultOk) return result;
  if (exists != nullptr) *exists = facts.found ? kYes : 0;
  if (size != nullptr) *size = facts.value_size;
  return kVaultOk;
}

int VaultGetNamedTag(VaultContext* context, const char16_t* path, const char16_t* name,
                     uint8_t* buffer, uint32_t* size) {
  if (size == nullptr) return kVaultInvalidParameter;
  TagName tag{};
  int result = NameOf(name, &tag);
  if (result != kVaultOk) return result;
  uint32_t value_size = 0;
  result = Read(context, path, [&](Transaction* transaction, ObjectNode* node) {
    uint8_t* into = buffer;
    uint32_t room = buffer != nullptr ? *size : 0;
    return ObjectGetTag(node, transaction, tag.text, tag.length, CaseMode(context), kNamed.first,
                        kNamed.last, nullptr, nullptr, &value_size, &into, &room, 0);
  });
  if (result == kVaultOk || result == kVaultBufferTooSmall) *size = value_size;
  return result;
}

int VaultSetNamedTag(VaultContext* context, const char16_t* path, const char16_t* name,
                     const uint8_t* data, uint32_t size) {
  return SetNamed(context, path, name, kNamed, kTagUntyped, data, size);
}

int VaultDeleteNamedTag(VaultContext* context, const char16_t* path, const char16_t* name) {
  return DeleteNamed(context, path, name, kNamed);
}

// --- Typed named tags -----------------------------------------------------------

int VaultGetTypedTagInfo(VaultContext* context, const char16_t* path, const char16_t* name,
                         uint8_t* exists, uint8_t* data_type) {
  TagFacts facts;
  int result = TagFactsOf(context, path, name, kTyped, &facts);
  if (result != kVaultOk) return result;
  if (exists != nullptr) *exists = facts.found ? kYes : 0;
  if (data_type != nullptr) *data_type = facts.found ? facts.data_type : 0;
  return kVaultOk;
}

int VaultSetBooleanTag(VaultContext* context, const char16_t* path, const char16_t* name,
                       uint8_t value) {
  return SetFixed(context, path, name, kTagBoolean, value);
}

int VaultGetBooleanTag(VaultContext* context, const char16_t* path, const char16_t* name,
                       uint8_t* value) {
  if (value == nullptr) return kVaultInvalidParameter;
  return ReadFixed(context, path, name, kTagBoolean, std::span<uint8_t>(value, 1));
}

int VaultSetStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                      const char16_t* text) {
  if (text == nullptr) return kVaultInvalidParameter;
  size_t units = std::char_traits<char16_t>::length(text) + 1;
  if (units > kRecordMaximumData / 2) return kVaultInvalidParameter;
  std::vector<uint8_t> bytes(units * 2);
  for (size_t i = 0; i < units; ++i) StoreLe16(bytes.data() + 2 * i, text[i]);
  return SetNamed(context, path, name, kTyped, kTagText, bytes.data(),
                  static_cast<uint32_t>(bytes.size()));
}

int VaultGetStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                      char16_t* buffer, uint32_t* size) {
  if (size == nullptr) return kVaultInvalidParameter;
  std::vector<uint8_t> text;
  int result = ReadText(context, path, name, kTagText, 2, &text);
  if (result != kVaultOk) return result;
  std::vector<uint8_t> units(text.size());
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    char16_t unit = LoadLe16(text.data() + i);
    std::memcpy(units.data() + i, &unit, 2);
  }
  return CopyWhole(units, reinterpret_cast<uint8_t*>(buffer), size);
}

int VaultSetAnsiStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                          const char* text) {
  if (text == nullptr) return kVaultInvalidParameter;
  size_t bytes = std::strlen(text) + 1;
  if (bytes > kRecordMaximumData) return kVaultInvalidParameter;
  return SetNamed(context, path, name, kTyped, kTagAnsiText, reinterpret_cast<const uint8_t*>(text),
                  static_cast<uint32_t>(bytes));
}

int VaultGetAnsiStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                          char* buffer, uint32_t* size) {
  if (size == nullptr) return kVaultInvalidParameter;
  std::vector<uint8_t> text;
  int result = ReadText(context, path, name, kTagAnsiText, 1, &text);
  if (result != kVaultOk) return result;
  return CopyWhole(text, reinterpret_cast<uint8_t*>(buffer), size);
}

int VaultSetDateTag(VaultContext* context, const char16_t* path, const char16_t* name,
                    FileTicks value) {
  return SetFixed(context, path, name, kTagDateTime, value);
}

int VaultGetDateTag(VaultContext* context, const char16_t* path, const char16_t* name,
                    FileTicks* value) {
  if (value == nullptr) return kVaultInvalidParameter;
  uint8_t bytes[8];
  int result = ReadFixed(context, path, name, kTagDateTime, bytes);
  if (result == kVaultOk) *value = LoadLe64(bytes);
  return result;
}

int VaultSetIntegerTag(VaultContext* context, const char16_t* path, const char16_t* name,
                       int64_t value) {
  return SetFixed(context, path, name, kTagInteger, value);
}

int VaultGetIntegerTag(VaultContext* context, const char16_t* path, const char16_t* name,
                       int64_t* value) {
  if (value == nullptr) return kVaultInvalidParameter;
  uint8_t bytes[8];
  int result = ReadFixed(context, path, name, kTagInteger, bytes);
  if (result == kVaultOk) *value = static_cast<int64_t>(LoadLe64(bytes));
  return result;
}

int VaultDeleteTypedTag(VaultContext* context, const char16_t* path, const char16_t* name) {
  return DeleteNamed(context, path, name, kTyped);
}

// --- Enumeration ----------------------------------------------------------------

int VaultEnumNamedTags(VaultContext* context, const char16_t* path, uint32_t flags,
                       TagSearchHandle** handle, TagInfo* info) {
  return OpenEnumeration(context, path, flags, kNamed, handle, info);
}

int VaultEnumTypedTags(VaultContext* context, const char16_t* path, uint32_t flags,
                       TagSearchHandle** handle, TagInfo* info) {
  return OpenEnumeration(context, path, flags, kTyped, handle, info);
}

int VaultTagEnumNext(VaultContext* context, TagSearchHandle** handle, TagInfo* info) {
  if (handle == nullptr || *handle == nullptr || info == nullptr) return kVaultInvalidParameter;
  TagSearchHandle* open = *handle;
  if (!HandleValid(context, open)) {
    EndEnumeration(handle, info);
    return kVaultFileClosedUnexpectedly;
  }
  Transaction* transaction = nullptr;
  int result = VaultBeginTransaction(context, &transaction);
  if (result != kVaultOk) return result;
  result = TagEnumNext(info, &open->cursor, transaction);
  TxnRollback(transaction);
  // A failed step closed the enumeration itself.
  if (open->cursor == nullptr) EndEnumeration(handle, nullptr);
  return result;
}

int VaultTagEnumClose(VaultContext*, TagSearchHandle** handle, TagInfo* info) {
  if (handle == nullptr) return kVaultInvalidParameter;
  EndEnumeration(handle, info);
  return kVaultOk;
}

}  // namespace corvenna
