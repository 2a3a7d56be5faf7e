/*
 * Keeps a text through data_, which points at a heap block the object owns, at a text borrowed
 * from the caller or at the small inline store; owns_ marks the first case alone. New content is
 * put in place by SetEmpty, SetInline, Adopt or the borrowing branch of Assign, while edits in
 * place first call MakeWritable. A length_ of -1 means not counted yet, and Length() then fills it
 * in.
 */
#include "foundation/text/lite_string.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/text/text_helpers.h"

namespace corvenna {
namespace {

const char kEmptyText[] = "";

// A malloc'd copy of length bytes of text and a NUL; null when memory runs out.
char* CopyBytes(const char* text, size_t length) {
  char* block = static_cast<char*>(malloc(length + 1));
  if (block == nullptr) return nullptr;
  memcpy(block, text, length);
  block[length] = '\0';
  return block;
}

int Sign(int value) {
  return (value > 0) - (value < 0);
}

const char* OrEmpty(const char* text) {
  return text ? text : kEmptyText;
}

}  // namespace

LiteString::LiteString() : length_(0), data_(inline_), inline_{}, owns_(0) {}

LiteString::LiteString(char c) : LiteString() {
  SetInline(c);
}

LiteString::LiteString(const char* text) : LiteString() {
  Assign(text, 1);
}

LiteString::LiteString(const char* text, bool copy) : LiteString() {
  Assign(text, copy ? 1 : 0);
}

LiteString::LiteString(unsigned length, const char* text) : LiteString() {
  Assign(length, text);
}

LiteString::~LiteString() {
  ReleaseOwned();
  data_ = nullptr;
  length_ = -1;
}

// Leaves data_ pointing at the freed block, so the caller must set data_ and length_ right after.
void LiteString::ReleaseOwned() {
  if (owns_) free(data_);
  owns_ = 0;
}

void LiteString::SetEmpty() {
  ReleaseOwned();
  inline_[0] = '\0';
  data_ = inline_;
  length_ = 0;
}

void LiteString::SetInline(char c) {
  // c may be the string's only character inside its own owned block.
  char kept = c;
  ReleaseOwned();
  inline_[0] = kept;
  inline_[1] = '\0';
  data_ = inline_;
  length_ = 1;
}

void LiteString::Adopt(char* text, int64_t length) {
  ReleaseOwned();
  data_ = text;
  owns_ = 1;
  length_ = length;
}

LiteString* LiteString::Clone() const {
  auto* clone = new (std::nothrow) LiteString(CStr());
  // The constructor cannot report a failed copy, it only leaves the clone empty; an empty clone of
  // a non-empty string therefore means that memory ran out.
  if (clone != nullptr && clone->IsEmpty() != IsEmpty()) {
    delete clone;  // the text could not be copied
    return nullptr;
  }
  return clone;
}

void LiteString::Clear() {
  SetEmpty();
}

// The order of the tests matters. Borrowing comes before the one-character case, so a borrowed "x"
// stays borrowed, and a text inside the owned block falls through to the copying branches, since
// borrowing would free it. When CopyBytes fails, the old content stays.
void LiteString::Assign(const char* text, int copy) {
  if (IsNullOrEmpty(text)) {
    SetEmpty();
  } else if (!copy && !InsideOwnedBlock(text)) {
    ReleaseOwned();
    data_ = const_cast<char*>(text);
    length_ = -1;
  } else if (text[1] == '\0') {
    SetInline(text[0]);
  } else if (char* block = CopyBytes(text, strlen(text))) {
    Adopt(block, -1);
  }
}

// A NUL among the bytes counts towards Length(), yet Clone and the character searches stop at it.
void LiteString::Assign(unsigned length, const char* text) {
  if (length == 0xFFFFFFFFu) {
    Assign(text, 1);
  } else if (length == 0 || text == nullptr) {
    SetEmpty();
  } else if (length == 1) {
    SetInline(text[0]);
  } else if (char* block = CopyBytes(text, length)) {
    Adopt(block, length);
  }
}

void LiteString::SetHex64(int64_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  char text[16];
  uint64_t bits = static_cast<uint64_t>(value);
  // The lowest four bits fill the last place first, so 255 becomes fourteen zeros and "FF". text
  // gets no NUL, hence the Assign form that takes a length.
  for (int i = 15; i >= 0; --i, bits >>= 4) text[i] = kDigits[bits & 0xF];
  Assign(16, text);
}

void LiteString::SetGuidText(const Guid* guid) {
  Guid fresh;
  if (guid == nullptr) {
    fresh = NewRandomGuid();
    guid = &fresh;
  }
  char text[kGuidTextLength + 1];
  GuidToText(text, *guid);
  Assign(kGuidTextLength, text);
}

// The new block is complete before Adopt frees the old one, so an argument may point into this
// string. With "ab" held, Append("c", nullptr, "de") counts 2 + 1 + 0 + 2 = 5 characters and
// allocates 6 bytes.
void LiteString::Append(const char* a, const char* b, const char* c) {
  const char* parts[3] = {a, b, c};
  size_t lengths[3];
  size_t old_length = static_cast<size_t>(Length());
  size_t total = old_length;
  for (int i = 0; i < 3; ++i) {
    lengths[i] = parts[i] ? strlen(parts[i]) : 0;
    total += lengths[i];
  }
  if (total == 0) {
    SetEmpty();
    return;
  }
  char* block = static_cast<char*>(malloc(total + 1));
  if (block == nullptr) return;
  memcpy(block, CStr(), old_length);
  char* end = block + old_length;
  for (int i = 0; i < 3; ++i) {
    memcpy(end, parts[i] ? parts[i] : kEmptyText, lengths[i]);
    end += lengths[i];
  }
  *end = '\0';
  Adopt(block, static_cast<int64_t>(total));
}

void LiteString::Append(const LiteString* a, const LiteString* b, const LiteString* c) {
  Append(a ? a->CStr() : nullptr, b ? b->CStr() : nullptr, c ? c->CStr() : nullptr);
}

int64_t LiteString::Length() const {
  if (length_ < 0) length_ = data_ ? static_cast<int64_t>(strlen(data_)) : 0;
  return length_;
}

size_t LiteString::Length(const char* text) {
  return strlen(OrEmpty(text));
}

const char* LiteString::CStr() const {
  return OrEmpty(data_);
}

const char* LiteString::PtrAt(int index) const {
  if (data_ == nullptr) return kEmptyText;
  if (index == 0) return data_;
  if (index < 0 || index > Length()) return nullptr;
  return data_ + index;
}

int LiteString::Compare(const char* a, const char* b) {
  return strcmp(OrEmpty(a), OrEmpty(b));
}

int LiteString::Compare(const LiteString& a, const LiteString& b) {
  return Compare(a.CStr(), b.CStr());
}

int LiteString::Compare(const LiteString* a, const LiteString* b) {
  // Null differs from "" here, unlike in the C string form: against a string it gives 0 - 1 = -1.
  // As lengths are compared before characters, "b" sorts before "aa".
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  int64_t la = a->Length(), lb = b->Length();
  if (la != lb) return la < lb ? -1 : 1;
  return Sign(Compare(a->CStr(), b->CStr()));
}

int LiteString::CompareNoCase(const char* a, const char* b) {
  // The qualified name is needed: an unqualified call would find this member again and recurse
  // without end.
  return ::corvenna::CompareNoCase(OrEmpty(a), OrEmpty(b));
}

int LiteString::CompareNoCase(const LiteString& a, const LiteString& b) {
  return CompareNoCase(a.CStr(), b.CStr());
}

int LiteString::CompareNoCase(const LiteString* a, const LiteString* b) {
  return CompareNoCase(a->CStr(), b->CStr());
}

bool LiteString::StartsWith(const char* text, const char* prefix) {
  prefix = OrEmpty(prefix);
  return strncmp(OrEmpty(text), prefix, strlen(prefix)) == 0;
}

bool LiteString::StartsWithNoCase(const char* prefix) const {
  prefix = OrEmpty(prefix);
  return CompareNoCaseN(CStr(), prefix, strlen(prefix)) == 0;
}

bool LiteString::EndsWith(const char* text, const char* suffix) {
  text = OrEmpty(text);
  suffix = OrEmpty(suffix);
  size_t length = strlen(text), suffix_length = strlen(suffix);
  // The length test comes first so that the start pointer cannot fall before text. "a.txt" with
  // ".txt" compares from 5 - 4 = 1.
  return length >= suffix_length && strcmp(text + length - suffix_length, suffix) == 0;
}

const char* LiteString::FindChar(const char* text, char c) {
  return strchr(OrEmpty(text), c);
}

const char* LiteString::FindLastChar(char c) const {
  return IsEmpty() ? nullptr : strrchr(data_, c);
}

const char* LiteString::FindLastChar(const char* text, char c) {
  return strrchr(OrEmpty(text), c);
}

bool LiteString::InsideOwnedBlock(const char* text) const {
  auto address = reinterpret_cast<uintptr_t>(text);
  auto start = reinterpret_cast<uintptr_t>(data_);
  // Addresses are compared as integers because the order of pointers to unrelated objects is
  // unspecified. The end is inclusive, so the NUL counts as inside.
  return owns_ && address >= start && address <= start + static_cast<uintptr_t>(Length());
}

// A successful call may replace data_, so pointers into the text must be taken afterwards.
bool LiteString::MakeWritable() {
  if (owns_ || data_ == inline_) return true;
  // A borrowed text belongs to the caller; change a private copy instead.
  size_t length = strlen(data_);
  char* block = CopyBytes(data_, length);
  if (block == nullptr) return false;
  Adopt(block, static_cast<int64_t>(length));
  return true;
}

void LiteString::ReplaceChar(char from, char to) {
  // A borrowed text without from returns here and is not copied. NUL is refused because strchr
  // would match the terminator.
  if (IsEmpty() || from == '\0' || strchr(data_, from) == nullptr) return;
  if (!MakeWritable()) return;
  for (char* p = data_; *p != '\0'; ++p)
    if (*p == from) *p = to;
}

void LiteString::Truncate(int n) {
  if (n < 0 || n >= Length()) return;
  if (n == 0) {
    Clear();
  } else if (n == 1) {
    // One character goes to the inline store, which frees an owned block and spares a borrowed
    // text the heap copy.
    SetInline(data_[0]);
  } else if (MakeWritable()) {
    data_[n] = '\0';
    length_ = n;
  }
}

int LiteString::Remove(int start, int count) {
  int64_t length = Length();
  if (start < 0 || start >= length || count <= 0) return 0;
  // Comparing with the remainder avoids overflow in start + count. For "abcdef" with start 2 and
  // count 10, count becomes 4 and Truncate(2) does the work; with count 2 the last three bytes,
  // "ef" and the NUL, move down.
  if (count > length - start) count = static_cast<int>(length - start);
  if (start + count == length) {
    Truncate(start);
    return 1;
  }
  if (!MakeWritable()) return 0;
  // The tail and its NUL move down over the range.
  memmove(data_ + start, data_ + start + count, static_cast<size_t>(length - start - count) + 1);
  length_ = length - count;
  return 1;
}

char* LiteString::Remove(const char* text, int start, int count) {
  if (IsNullOrEmpty(text) || count <= 0 || start < 0) return nullptr;
  size_t length = strlen(text);
  if (static_cast<size_t>(start) >= length) return nullptr;
  size_t cut = static_cast<size_t>(count);
  if (cut > length - start) cut = length - start;
  char* result = new (std::nothrow) char[length - cut + 1];
  if (result == nullptr) return nullptr;
  memcpy(result, text, static_cast<size_t>(start));
  memcpy(result + start, text + start + cut, length - start - cut + 1);
  return result;
}

char* LiteString::Copy(char* dst, const char* src) {
  return strcpy(dst, OrEmpty(src));
}

char* LiteString::Copy(char* dst, int n, const char* src) {
  if (n <= 0) return dst;
  strncpy(dst, OrEmpty(src), static_cast<size_t>(n - 1));
  dst[n - 1] = '\0';
  return dst;
}

char* LiteString::Concat(char* dst, const char* src) {
  return strcat(dst, OrEmpty(src));
}

// n limits the characters taken from src, not the size of dst, which needs room for its own text,
// up to n more characters and the NUL.
char* LiteString::Concat(char* dst, int n, const char* src) {
  return n <= 0 ? dst : strncat(dst, OrEmpty(src), static_cast<size_t>(n));
}

// Null gives an allocated "" rather than null, so a null result means only that malloc failed.
char* LiteString::Duplicate(const char* text) {
  text = OrEmpty(text);
  return CopyBytes(text, strlen(text));
}

namespace {

// Raw storage and placement new tie the object's lifetime to PathSeparatorInit and
// PathSeparatorDestroy instead of to static construction.
alignas(LiteString) unsigned char g_path_separator_storage[sizeof(LiteString)];
LiteString* g_path_separator = nullptr;

}  // namespace

void PathSeparatorInit() {
  if (g_path_separator == nullptr)
    g_path_separator = new (g_path_separator_storage) LiteString('/');
}

void PathSeparatorDestroy() {
  if (g_path_separator == nullptr) return;
  g_path_separator->~LiteString();
  g_path_separator = nullptr;
}

// Valid only between PathSeparatorInit and PathSeparatorDestroy, as the pointer is not checked.
const LiteString& PathSeparator() {
  return *g_path_separator;
}

}  // namespace corvenna
