// InlineBuffer<N>: the growable byte and text buffer of the class-based code.
//
// Contents of up to N bytes live in a store inside the object; longer ones
// move to one heap block of newLength + newLength / 2 usable bytes, which the
// buffer owns and frees as soon as the content fits inline again. The content
// is always followed by a NUL, and may hold NUL bytes of its own: Length(),
// not the first NUL, says where it ends. TextBuffer (N = 99) and ShortText
// (N = 20) are the two sizes in use; OwnedPointerArray<T> keeps owned object
// pointers in a TextBuffer's bytes and StringList is a list of copied byte
// strings built on it.
//
// Results: 0 success, 200 out of memory or a length the buffer cannot hold
// (the content is then unchanged), 432 an index out of range. Nothing throws.
// While ZeroMemoryEnabled is set, every store the buffer gives up (the heap
// block when it is freed or moved, and the inline store on Reset) is zeroed
// over its whole capacity first.
//
// Not thread-safe: a buffer belongs to one thread at a time or to an owner
// that locks around it. Copy only through Set or TextBuffer::Assign.
#ifndef CORVENNA_FOUNDATION_TEXT_INLINE_BUFFER_H_
#define CORVENNA_FOUNDATION_TEXT_INLINE_BUFFER_H_

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/base/result_codes.h"
#include "foundation/base/zero_memory.h"

namespace corvenna {

namespace inline_buffer_internal {

// Largest capacity whose block size (capacity + 1) still fits an int.
constexpr int kMaxCapacity = INT_MAX - 1;

// The empty text of PtrAt, as wide and aligned as a pointer slot, so that
// an element slot asked for outside an OwnedPointerArray reads as null.
alignas(8) extern const char kEmptyText[8];

int HexPairValue(const char* p);
void FormatInt64(char* dst, int room, int64_t value);
void FreeBlock(char* block, int capacity);
// memmove, out of line: inlined with a constant length the compiler cannot
// see that the content has moved to the heap block.
void MoveBytes(char* dst, const char* src, int64_t length);

}  // namespace inline_buffer_internal

template <int N>
class InlineBuffer {
  static_assert(N >= 1, "the inline store holds at least one byte");

 public:
  InlineBuffer() : heap_(nullptr), length_(0), capacity_(N) { Reset(); }
  ~InlineBuffer() { Reset(); }

  InlineBuffer(const InlineBuffer&) = delete;
  InlineBuffer& operator=(const InlineBuffer&) = delete;

  int Reset();
  // Sets the length to newLength (negative counts as 0), copying newLength
  // bytes from source when given (it may lie inside the buffer), else keeping
  // the leading bytes.
  int Resize(int newLength, const char* source);
  int Set(const char* text);
  int Set(const char* text, int length) { return Resize(length < 0 ? 0 : length, text); }

  int Length() const { return length_; }
  char* Data() { return heap_ ? heap_ : inline_; }
  const char* Data() const { return heap_ ? heap_ : inline_; }

  // data may lie inside the buffer itself.
  int Append(const char* data, int64_t length);
  int Append(const char* text) { return text ? Append(text, strlen(text)) : 0; }
  int AppendChar(char c) { return Append(&c, 1); }
  int AppendInt(int value);
  int AppendUInt(unsigned value);
  int AppendInt64(int64_t value);
  int AppendUInt64(uint64_t value);
  static void FormatInt64(char* dst, int room, int64_t value) {
    inline_buffer_internal::FormatInt64(dst, room, value);
  }

  int RemoveFront(int n);
  int RemoveLast();
  // Keeps the bytes [start, min(end, Length())); 432 for a negative start or
  // end or a start at or beyond the length.
  int KeepRange(int start, int end);
  // Strips leading and trailing bytes equal to c.
  int StripChar(char c);
  // Strips leading and trailing bytes below 33 taken as signed: control
  // bytes, the space and 0x80-0xFF.
  int Trim();
  int ToLower();

  char CharAt(int i) const { return InRange(i) ? Data()[i] : '\0'; }
  char* PtrAt(int i) {
    return InRange(i) ? Data() + i : const_cast<char*>(inline_buffer_internal::kEmptyText);
  }
  int Find(char c) const { return Find(c, 0); }
  int Find(char c, int from) const;
  // An empty text is found at 0, whatever from is.
  int Find(const char* text, int from) const;
  bool StartsWith(const char* prefix) const;
  bool EndsWith(const char* suffix) const;

  // printf-style; the result is cut at 1023 characters.
  int Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  static int HexPairValue(const char* p) { return inline_buffer_internal::HexPairValue(p); }

 protected:
  // Grows by extra bytes without a source; a source that lay inside the
  // buffer is moved along with it. 200 when the length would pass the limit.
  int Grow(int64_t extra, const char*& source);

 private:
  bool InRange(int i) const { return i >= 0 && i < length_; }
  void ReleaseHeap();

  // First, so that pointer slots stored in it are aligned.
  alignas(8) char inline_[N + 1];
  char* heap_;
  int32_t length_;
  int32_t capacity_;
};

class TextBuffer : public InlineBuffer<99> {
 public:
  TextBuffer() { Reset(); }
  // A byte-exact copy of other.
  int Assign(const TextBuffer& other) { return Resize(other.Length(), other.Data()); }
};

class ShortText : public InlineBuffer<20> {};

// Owned T pointers kept 8 bytes each in a TextBuffer's bytes. Deleting the
// array (or Reset) deletes every element.
template <typename T>
class OwnedPointerArray : public TextBuffer {
 public:
  ~OwnedPointerArray() { Reset(); }

  int Count() const { return Length() / 8; }
  // The slot of element index; check the index against Count() first (a
  // slot outside the array reads as null and must not be written).
  T** ItemAt(int index) { return reinterpret_cast<T**>(PtrAt(index * 8)); }
  T** Last() { return Length() < 8 ? nullptr : ItemAt(Count() - 1); }
  // A new value-initialised T (members without a constructor of their own
  // are zero) in a new last slot; null when memory runs out.
  T* AddNew();
  int Reset();
};

// A list of copied byte strings.
class StringList : public OwnedPointerArray<ShortText> {
 public:
  // 0, or 200 when the item or its copy could not be made.
  int Append(const char* data, int length);
  // The item's bytes, or "" when index is outside [0, Count()).
  const char* ItemData(int index);
};

// ---------------------------------------------------------------------------

template <int N>
void InlineBuffer<N>::ReleaseHeap() {
  inline_buffer_internal::FreeBlock(heap_, capacity_);
  heap_ = nullptr;
}

template <int N>
int InlineBuffer<N>::Reset() {
  inline_[0] = inline_[1] = inline_[N] = '\0';
  if (IsZeroMemoryEnabled()) WipeMemory(inline_, sizeof(inline_));
  ReleaseHeap();
  length_ = 0;
  capacity_ = N;
  return 0;
}

template <int N>
int InlineBuffer<N>::Resize(int newLength, const char* source) {
  if (newLength < 0) newLength = 0;
  if (newLength <= N) {
    if (heap_) {
      memmove(inline_, source ? source : heap_, static_cast<size_t>(newLength));
      ReleaseHeap();
      capacity_ = N;
    } else if (source) {
      memmove(inline_, source, static_cast<size_t>(newLength));
    }
    inline_[newLength] = '\0';
  } else if (heap_ && capacity_ >= newLength) {
    if (source) memmove(heap_, source, static_cast<size_t>(newLength));
    heap_[newLength] = '\0';
  } else {
    if (newLength > inline_buffer_internal::kMaxCapacity) return kOutOfMemory;
    int64_t wanted = static_cast<int64_t>(newLength) + newLength / 2;
    int capacity = wanted > inline_buffer_internal::kMaxCapacity
                       ? inline_buffer_internal::kMaxCapacity
                       : static_cast<int>(wanted);
    size_t size = static_cast<size_t>(capacity) + 1;
    if (!source && heap_ && !IsZeroMemoryEnabled()) {
      char* grown = static_cast<char*>(realloc(heap_, size));
      if (!grown) return kOutOfMemory;
      heap_ = grown;
    } else {
      // A fresh block, so that the old one can be wiped; the source may lie
      // inside the old block, which is released only after the copy.
      char* block = static_cast<char*>(malloc(size));
      if (!block) return kOutOfMemory;
      if (source)
        memcpy(block, source, static_cast<size_t>(newLength));
      else
        memcpy(block, Data(), static_cast<size_t>(length_));
      ReleaseHeap();
      heap_ = block;
    }
    capacity_ = capacity;
    heap_[newLength] = '\0';
  }
  length_ = newLength;
  return 0;
}

template <int N>
int InlineBuffer<N>::Set(const char* text) {
  size_t length = text ? strlen(text) : 0;
  if (length > static_cast<size_t>(inline_buffer_internal::kMaxCapacity)) return kOutOfMemory;
  return Resize(static_cast<int>(length), text);
}

template <int N>
int InlineBuffer<N>::Grow(int64_t extra, const char*& source) {
  if (extra > inline_buffer_internal::kMaxCapacity - static_cast<int64_t>(length_))
    return kOutOfMemory;
  auto start = reinterpret_cast<uintptr_t>(Data());
  auto address = reinterpret_cast<uintptr_t>(source);
  bool inside = source && address >= start && address <= start + static_cast<uintptr_t>(capacity_);
  size_t offset = inside ? address - start : 0;
  int result = Resize(length_ + static_cast<int>(extra), nullptr);
  if (result == 0 && inside) source = Data() + offset;
  return result;
}

template <int N>
int InlineBuffer<N>::Append(const char* data, int64_t length) {
  if (data == nullptr || length <= 0) return 0;
  int old_length = length_;
  int result = Grow(length, data);
  if (result == 0) inline_buffer_internal::MoveBytes(Data() + old_length, data, length);
  return result;
}

template <int N>
int InlineBuffer<N>::AppendInt(int value) {
  char area[16];
  snprintf(area, sizeof(area), "%d", value);
  return Append(area);
}

template <int N>
int InlineBuffer<N>::AppendUInt(unsigned value) {
  char area[16];
  snprintf(area, sizeof(area), "%u", value);
  return Append(area);
}

template <int N>
int InlineBuffer<N>::AppendInt64(int64_t value) {
  char area[40];
  FormatInt64(area, sizeof(area), value);
  return Append(area);
}

template <int N>
int InlineBuffer<N>::AppendUInt64(uint64_t value) {
  char area[40];
  snprintf(area, sizeof(area), "%llu", static_cast<unsigned long long>(value));
  return Append(area);
}

template <int N>
int InlineBuffer<N>::RemoveFront(int n) {
  if (n < 1) return 0;
  if (n > length_) n = length_;
  memmove(Data(), Data() + n, static_cast<size_t>(length_ - n));
  return Resize(length_ - n, nullptr);
}

template <int N>
int InlineBuffer<N>::RemoveLast() {
  if (length_ > 0) Data()[--length_] = '\0';
  return 0;
}

template <int N>
int InlineBuffer<N>::KeepRange(int start, int end) {
  if (start < 0 || end < 0 || start >= length_) return kIndexOutOfRange;
  int keep = (end < length_ ? end : length_) - start;
  int result = RemoveFront(start);
  if (result != 0) return result;
  return Resize(keep, nullptr);
}

template <int N>
int InlineBuffer<N>::StripChar(char c) {
  int leading = 0;
  while (leading < length_ && Data()[leading] == c) ++leading;
  int result = RemoveFront(leading);
  while (result == 0 && length_ > 0 && Data()[length_ - 1] == c) RemoveLast();
  return result;
}

template <int N>
int InlineBuffer<N>::Trim() {
  auto trimmed = [](char c) { return static_cast<signed char>(c) < 33; };
  int leading = 0;
  while (leading < length_ && trimmed(Data()[leading])) ++leading;
  int result = RemoveFront(leading);
  while (result == 0 && length_ > 0 && trimmed(Data()[length_ - 1])) RemoveLast();
  return result;
}

template <int N>
int InlineBuffer<N>::ToLower() {
  char* data = Data();
  for (int i = 0; i < length_; ++i)
    if (data[i] >= 'A' && data[i] <= 'Z') data[i] = static_cast<char>(data[i] + 32);
  return 0;
}

template <int N>
int InlineBuffer<N>::Find(char c, int from) const {
  if (from < 0) return -1;
  const char* data = Data();
  for (int i = from; i < length_; ++i)
    if (data[i] == c) return i;
  return -1;
}

template <int N>
int InlineBuffer<N>::Find(const char* text, int from) const {
  if (from < 0) return -1;
  if (text == nullptr || *text == '\0') return 0;
  int64_t text_length = static_cast<int64_t>(strlen(text));
  const char* data = Data();
  for (int64_t i = from; i + text_length <= length_; ++i)
    if (memcmp(data + i, text, static_cast<size_t>(text_length)) == 0) return static_cast<int>(i);
  return -1;
}

template <int N>
bool InlineBuffer<N>::StartsWith(const char* prefix) const {
  size_t prefix_length = prefix ? strlen(prefix) : 0;
  return prefix_length <= static_cast<size_t>(length_) &&
         memcmp(Data(), prefix ? prefix : "", prefix_length) == 0;
}

template <int N>
bool InlineBuffer<N>::EndsWith(const char* suffix) const {
  size_t suffix_length = suffix ? strlen(suffix) : 0;
  return suffix_length <= static_cast<size_t>(length_) &&
         memcmp(Data() + length_ - suffix_length, suffix ? suffix : "", suffix_length) == 0;
}

template <int N>
int InlineBuffer<N>::Format(const char* format, ...) {
  char area[1024] = {};
  va_list args;
  va_start(args, format);
  vsnprintf(area, sizeof(area), format, args);
  va_end(args);
  return Set(area);
}

template <typename T>
T* OwnedPointerArray<T>::AddNew() {
  T* item = new (std::nothrow) T();
  if (item == nullptr) return nullptr;
  const char* no_source = nullptr;
  if (Grow(8, no_source) != 0) {
    delete item;
    return nullptr;
  }
  memcpy(Data() + Length() - 8, &item, sizeof(item));
  return item;
}

template <typename T>
int OwnedPointerArray<T>::Reset() {
  for (int i = 0; i < Count(); ++i) {
    T* item = nullptr;
    memcpy(&item, Data() + i * 8, sizeof(item));
    delete item;
    memset(Data() + i * 8, 0, sizeof(item));
  }
  return TextBuffer::Reset();
}

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_TEXT_INLINE_BUFFER_H_
