// LiteString: the string value of the class-based code.
//
// A string either owns a heap copy of its text, borrows a text that the
// caller keeps alive (a text inside the string's own block is copied
// instead), or keeps a text of at most one character in a small store inside
// the object, so that such texts need no allocation. The length is computed
// lazily and kept. A missing text reads as empty.
//
// The string never writes into a borrowed text: changing one in place first
// takes a private copy. Allocation failures are not reported; the string then
// keeps its previous content.
//
// Not thread-safe, not even for reading: Length() stores the length it
// computes. A string belongs to one thread at a time or to an owner that
// locks around it.
#ifndef CORVENNA_FOUNDATION_TEXT_LITE_STRING_H_
#define CORVENNA_FOUNDATION_TEXT_LITE_STRING_H_

#include <cstddef>
#include <cstdint>

#include "foundation/text/guid.h"

namespace corvenna {

// True when text is null or "".
inline bool IsNullOrEmpty(const char* text) {
  return text == nullptr || text[0] == '\0';
}

class LiteString {
 public:
  LiteString();
  explicit LiteString(char c);
  explicit LiteString(const char* text);
  // copy false borrows text, whatever its length.
  LiteString(const char* text, bool copy);
  // length 0xFFFFFFFF takes the whole text; otherwise exactly length bytes.
  LiteString(unsigned length, const char* text);
  ~LiteString();

  LiteString(const LiteString&) = delete;
  LiteString& operator=(const LiteString&) = delete;

  // A new heap copy (delete it); null when memory runs out.
  LiteString* Clone() const;
  void Clear();

  // The old owned block is freed only after the new content is in place, so
  // the new text may lie inside it.
  void Assign(const char* text, int copy);
  void Assign(const char* text) { Assign(text, 1); }
  void Assign(unsigned length, const char* text);
  void CopyTo(LiteString& dst) const { dst.Assign(CStr()); }

  // 16 upper-case hexadecimal digits, leading zeros kept.
  void SetHex64(int64_t value);
  // The 36-character lower-case text of guid without braces, or of a new
  // random version-4 GUID when guid is null.
  void SetGuidText(const Guid* guid);

  // Appends the non-empty arguments with one allocation.
  void Append(const char* a, const char* b = nullptr, const char* c = nullptr);
  void Append(const LiteString* a, const LiteString* b, const LiteString* c);
  void Append(const LiteString& a) { Append(&a, nullptr, nullptr); }
  void Append(const LiteString& a, const LiteString& b) { Append(&a, &b, nullptr); }

  int64_t Length() const;
  static size_t Length(const char* text);
  const char* CStr() const;
  // data for 0, data + index up to Length() (the NUL), null otherwise.
  const char* PtrAt(int index) const;
  char operator[](int index) const { return data_[index]; }  // unchecked
  bool IsEmpty() const { return data_ == nullptr || data_[0] == '\0'; }

  // strcmp of the texts; a null text counts as "".
  static int Compare(const char* a, const char* b);
  static int Compare(const LiteString& a, const LiteString& b);
  // Total order of the case-sensitive file map: null first, then the shorter
  // text, then strcmp.
  static int Compare(const LiteString* a, const LiteString* b);
  // Case folding touches only A-Z. The pointer form needs two strings.
  static int CompareNoCase(const char* a, const char* b);
  static int CompareNoCase(const LiteString& a, const LiteString& b);
  static int CompareNoCase(const LiteString* a, const LiteString* b);
  bool Equals(const char* text) const { return Compare(CStr(), text) == 0; }
  bool EqualsNoCase(const char* text) const { return CompareNoCase(CStr(), text) == 0; }

  static bool StartsWith(const char* text, const char* prefix);
  bool StartsWith(const char* prefix) const { return StartsWith(CStr(), prefix); }
  bool StartsWithNoCase(const char* prefix) const;
  static bool EndsWith(const char* text, const char* suffix);
  bool EndsWith(const char* suffix) const { return EndsWith(CStr(), suffix); }
  static const char* FindChar(const char* text, char c);
  const char* FindLastChar(char c) const;
  static const char* FindLastChar(const char* text, char c);

  // Every from becomes to; the kept length stays.
  void ReplaceChar(char from, char to);
  // Keeps the first n characters; nothing when n < 0 or n >= Length().
  void Truncate(int n);
  // Removes count characters at start (cut at the end); 1 when it did.
  int Remove(int start, int count);
  // A new array (delete[]) holding text without the range; null when there
  // is nothing to remove.
  static char* Remove(const char* text, int start, int count);

  // Copies at most n - 1 characters into the n-byte field dst, zero-fills
  // the rest of it and always leaves a terminating NUL.
  static char* Copy(char* dst, const char* src);
  static char* Copy(char* dst, int n, const char* src);
  static char* Concat(char* dst, const char* src);
  static char* Concat(char* dst, int n, const char* src);
  // malloc'd copy (free it); null when memory runs out.
  static char* Duplicate(const char* text);

 private:
  void SetEmpty();
  void SetInline(char c);
  // Takes ownership of the malloc'd block text of the given length (-1:
  // unknown), then frees the previous owned block.
  void Adopt(char* text, int64_t length);
  void ReleaseOwned();
  // Borrowing a text inside the block about to be freed would dangle.
  bool InsideOwnedBlock(const char* text) const;
  bool MakeWritable();

  mutable int64_t length_;
  char* data_;
  char inline_[4];
  uint32_t owns_;
};

// The process-wide path separator "/", built with the library's statics.
const LiteString& PathSeparator();
void PathSeparatorInit();
void PathSeparatorDestroy();

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_TEXT_LITE_STRING_H_
