#include "foundation/mail/packed_string_list.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>

#include "foundation/text/text_helpers.h"

namespace corvenna {

namespace {

constexpr int kLengthBytes = 3;
constexpr int kItemOverhead = kLengthBytes + 1;  // length prefix and NUL
// The buffer grows by half again what is asked; keep that within an int.
constexpr int64_t kMaxBufferLength = INT_MAX / 3 * 2;

void StoreLength(char* at, int length) {
  at[0] = static_cast<char>((length >> 16) & 0xFF);
  at[1] = static_cast<char>((length >> 8) & 0xFF);
  at[2] = static_cast<char>(length & 0xFF);
}

int TextLength(const char* text) {
  return text ? static_cast<int>(std::strlen(text)) : 0;
}

}  // namespace

int PackedStringList::OffsetOf(int index) {
  int offset = 0;
  for (int i = 0; i < index; ++i) offset += ItemLengthAt(offset) + kItemOverhead;
  return offset;
}

int PackedStringList::ItemLengthAt(int offset) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(items_.Data()) + offset;
  return (at[0] << 16) | (at[1] << 8) | at[2];
}

int PackedStringList::ResizeItem(int offset, int old_length, int length) {
  const int old_size = old_length < 0 ? 0 : old_length + kItemOverhead;
  const int new_size = length < 0 ? 0 : length + kItemOverhead;
  const int total = items_.Length();
  const int64_t new_total = static_cast<int64_t>(total) - old_size + new_size;
  if (new_total > kMaxBufferLength) return kOutOfMemory;
  const int tail = total - offset - old_size;
  if (new_size > old_size) {
    int code = items_.Resize(static_cast<int>(new_total), nullptr);
    if (code != 0) return code;
  }
  char* data = items_.Data();
  std::memmove(data + offset + new_size, data + offset + old_size, tail);
  if (new_size < old_size) return items_.Resize(static_cast<int>(new_total), nullptr);
  return 0;
}

int PackedStringList::ReplaceItem(int offset, int old_length, const char* text, int length) {
  if (text == nullptr || length < 0) length = 0;
  if (length > kMaxItemLength) return kOutOfMemory;
  // The text may be one of our own items, which the resize can move.
  TextBuffer copy;
  std::less<const char*> before;
  if (length > 0 && !before(text, items_.Data()) && before(text, items_.Data() + items_.Length())) {
    int code = copy.Set(text, length);
    if (code != 0) return code;
    text = copy.Data();
  }
  int code = ResizeItem(offset, old_length, length);
  if (code != 0) return code;
  char* at = items_.Data() + offset;
  StoreLength(at, length);
  if (length > 0) std::memcpy(at + kLengthBytes, text, length);
  at[kLengthBytes + length] = '\0';
  return 0;
}

int PackedStringList::Append(const char* text, int length) {
  int code = ReplaceItem(items_.Length(), -1, text, length);
  if (code == 0) ++count_;
  return code;
}

int PackedStringList::Append(const char* text) {
  return Append(text, TextLength(text));
}

int PackedStringList::AppendInt(int value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d", value);
  return Append(text);
}

int PackedStringList::AppendInt64(int64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
  return Append(text);
}

int PackedStringList::Set(int index, const char* text, int length) {
  if (!IsValid(index)) return kIndexOutOfRange;
  const int offset = OffsetOf(index);
  return ReplaceItem(offset, ItemLengthAt(offset), text, length);
}

int PackedStringList::Set(int index, const char* text) {
  return Set(index, text, TextLength(text));
}

int PackedStringList::SetInt(int index, int value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d", value);
  return Set(index, text);
}

int PackedStringList::SetInt64(int index, int64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
  return Set(index, text);
}

int PackedStringList::AppendToLast(const char* text) {
  if (count_ == 0) return Append(text);
  const int length = TextLength(text);
  if (length == 0) return 0;
  const int offset = OffsetOf(count_ - 1);
  const int old_length = ItemLengthAt(offset);
  if (static_cast<int64_t>(old_length) + length > kMaxItemLength) return kOutOfMemory;
  TextBuffer grown;
  int code = grown.Set(items_.Data() + offset + kLengthBytes, old_length);
  if (code == 0) code = grown.Append(text, length);
  if (code != 0) return code;
  return ReplaceItem(offset, old_length, grown.Data(), grown.Length());
}

const char* PackedStringList::Data(int index) {
  if (!IsValid(index)) return "";
  return items_.Data() + OffsetOf(index) + kLengthBytes;
}

int PackedStringList::Length(int index) {
  if (!IsValid(index)) return 0;
  return ItemLengthAt(OffsetOf(index));
}

int64_t PackedStringList::IntAt(int index) {
  return ParseInt64(Data(index));
}

int64_t PackedStringList::Int64At(int index) {
  return IntAt(index);
}

int PackedStringList::SetCount(int count) {
  if (count < 0 || count == count_) return 0;
  if (count < count_) {
    int code = items_.Resize(OffsetOf(count), nullptr);
    if (code == 0) count_ = count;
    return code;
  }
  const int total = items_.Length();
  const int64_t added = static_cast<int64_t>(count - count_) * kItemOverhead;
  if (total + added > kMaxBufferLength) return kOutOfMemory;
  int code = items_.Resize(static_cast<int>(total + added), nullptr);
  if (code != 0) return code;
  std::memset(items_.Data() + total, 0, added);  // a zero length and the NUL
  count_ = count;
  return 0;
}

int PackedStringList::RemoveLast() {
  if (count_ == 0) return kListEmpty;
  return SetCount(count_ - 1);
}

int PackedStringList::Remove(int index) {
  if (!IsValid(index)) return kIndexOutOfRange;
  const int offset = OffsetOf(index);
  int code = ResizeItem(offset, ItemLengthAt(offset), -1);
  if (code == 0) --count_;
  return code;
}

int PackedStringList::Find(const char* text, int from) {
  if (from < 0) from = 0;
  const int length = TextLength(text);
  int offset = OffsetOf(from < count_ ? from : count_);
  for (int i = from; i < count_; ++i) {
    const int item_length = ItemLengthAt(offset);
    if (item_length == length &&
        std::memcmp(items_.Data() + offset + kLengthBytes, text ? text : "", length) == 0) {
      return i;
    }
    offset += item_length + kItemOverhead;
  }
  return -1;
}

}  // namespace corvenna
