// Text and number helpers: free functions on plain C strings for keywords,
// decimal and hexadecimal numbers, tokens and doubles.
//
// They never allocate and never fail with a code. Texts are 8-bit bytes:
// case folding and digit tests touch only the ASCII letters and digits,
// whatever the locale. All functions are thread-safe.
#ifndef CORVENNA_FOUNDATION_TEXT_TEXT_HELPERS_H_
#define CORVENNA_FOUNDATION_TEXT_TEXT_HELPERS_H_

#include <cstdint>

namespace corvenna {

// Byte-wise comparison after folding A-Z to a-z (bytes unsigned); the
// difference of the first two folded bytes that differ, 0 when equal.
int CompareNoCase(const char* a, const char* b);
// The same over at most n characters.
int CompareNoCaseN(const char* a, const char* b, uint64_t n);
// First position in text where pattern begins, ignoring case; null for an
// empty text or when there is none. An empty pattern matches at the start.
const char* FindNoCase(const char* text, const char* pattern);

inline char FoldAsciiCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
inline bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// 0-15 for a hexadecimal digit of either case, -1 for any other byte.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
inline bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}
inline bool IsBlank(char c) {
  return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

// An optional sign, then digits up to the first other character. No "0x"
// prefix is read; the value wraps instead of overflowing. Null gives 0.
int32_t ParseInt32(const char* text);
int64_t ParseInt64(const char* text);
int32_t ParseHexInt32(const char* text);
int64_t ParseHexInt64(const char* text);
// Every character must be a hexadecimal digit: false at the first other one
// (value keeps the digits read so far) and for a null text.
bool ParseHex64(const char* text, int64_t& value);

// Writes pad characters up to width, then the digits of value, at *out and
// a NUL after them; advances *out to that NUL and returns it.
char* FormatUIntPadded(char** out, unsigned value, int width, char pad);
// Replaces the first c by NUL and returns the position after it, or the
// position of the terminating NUL when there is no c.
char* SplitAtChar(char* text, char c);
// Cuts text at its first delimiter, which it returns (0 when there is none);
// next is set after the delimiter or to the terminating NUL.
char NextToken(char* text, const char* delimiters, char*& next);
// Decimal text to double with up to 18 exact significant digits; end, when
// not null, receives the position after the number (the start of the text
// when there is no number).
double ParseDouble(const char* text, char** end);

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_TEXT_TEXT_HELPERS_H_
