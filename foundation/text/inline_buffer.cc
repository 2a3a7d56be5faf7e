/*
 * Holds the parts of the InlineBuffer<N> template that do not depend on N, plus the StringList
 * members, which keep each string in a ShortText that AddNew creates and Append fills.
 */
#include "foundation/text/inline_buffer.h"

#include <cinttypes>
#include <cstdio>

#include "foundation/text/text_helpers.h"

namespace corvenna {
namespace inline_buffer_internal {

alignas(8) const char kEmptyText[8] = {};

void FreeBlock(char* block, int capacity) {
  if (block == nullptr) return;
  if (IsZeroMemoryEnabled()) WipeMemory(block, static_cast<size_t>(capacity) + 1);
  free(block);
}

void MoveBytes(char* dst, const char* src, int64_t length) {
  memmove(dst, src, static_cast<size_t>(length));
}

// p[1] is read only after p[0] proved to be a digit. "4F" gives 4 * 16 + 15 = 79.
int HexPairValue(const char* p) {
  if (!IsHexDigit(p[0]) || !IsHexDigit(p[1])) return -1;
  return HexDigitValue(p[0]) * 16 + HexDigitValue(p[1]);
}

void FormatInt64(char* dst, int room, int64_t value) {
  if (room > 0) snprintf(dst, static_cast<size_t>(room), "%" PRId64, value);
}

}  // namespace inline_buffer_internal

int StringList::Append(const char* data, int length) {
  // The slot is added first, so null or empty data returns 0 and still leaves an empty item in the
  // list.
  ShortText* item = AddNew();
  if (item == nullptr) return kOutOfMemory;
  return item->Append(data, length);
}

const char* StringList::ItemData(int index) {
  if (index < 0 || index >= Count() || *ItemAt(index) == nullptr)
    return inline_buffer_internal::kEmptyText;
  return (*ItemAt(index))->Data();
}

}  // namespace corvenna
