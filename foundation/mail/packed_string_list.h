// PackedStringList: a list of byte strings kept back to back in one buffer.
//
// Each item is stored as a 3-byte big-endian length, its bytes and a NUL, so
// an item holds at most 0xFFFFFF bytes and Data() of an item is also a C
// string. Items are found by walking from the start, so indexed access costs
// time linear in the index. The list owns its buffer; pointers returned by
// Data() stay valid until the next change. Text arguments may point into the
// list itself. Not thread-safe: one thread at a time per object.
//
// Codes: 0, 200 (out of memory, or an item longer than 0xFFFFFF bytes),
// 432 (index out of range), 433 (RemoveLast on an empty list).
#ifndef CORVENNA_FOUNDATION_MAIL_PACKED_STRING_LIST_H_
#define CORVENNA_FOUNDATION_MAIL_PACKED_STRING_LIST_H_

#include <cstdint>

#include "foundation/base/result_codes.h"
#include "foundation/text/inline_buffer.h"

namespace corvenna {

class PackedStringList {
 public:
  static constexpr int kMaxItemLength = 0xFFFFFF;

  int Count() const { return count_; }

  int Append(const char* text, int length);
  int Append(const char* text);
  int AppendInt(int value);
  int AppendInt64(int64_t value);

  // Replaces item `index`; 432 when there is no such item.
  int Set(int index, const char* text, int length);
  int Set(int index, const char* text);
  int SetInt(int index, int value);
  int SetInt64(int index, int64_t value);

  // Extends the last item by the text; on an empty list, Append.
  int AppendToLast(const char* text);

  // The item's bytes, "" for an index out of range.
  const char* Data(int index);
  // The item's length, 0 for an index out of range.
  int Length(int index);
  // The item read as a decimal integer (0 when it is not one).
  int64_t IntAt(int index);
  int64_t Int64At(int index);

  // Appends empty items or drops items from the end; a negative count does
  // nothing.
  int SetCount(int count);
  int RemoveLast();
  int Remove(int index);

  // Index of the first item at or after `from` equal to the text, or -1.
  int Find(const char* text, int from);

 private:
  bool IsValid(int index) const { return index >= 0 && index < count_; }
  // Byte offset of item `index`, 0 <= index <= count_.
  int OffsetOf(int index);
  int ItemLengthAt(int offset);
  // Makes the item at `offset`, now `old_length` bytes long, hold `length`
  // bytes, moving the items after it; the new bytes are left for the caller.
  int ResizeItem(int offset, int old_length, int length);
  int ReplaceItem(int offset, int old_length, const char* text, int length);

  int count_ = 0;
  TextBuffer items_;
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_MAIL_PACKED_STRING_LIST_H_
