/*
 * Compares, parses, formats and splits C strings without allocating memory. The signed integer
 * parsers share ParseSignedDigits and differ in base and final cast, while CompareNoCase and
 * FindNoCase rest on CompareNoCaseN. SplitAtChar and NextToken write NULs into the text they are
 * given, so it must be writable. ParseDouble first scans the number, then builds its value from at
 * most 18 digits and a power of ten.
 */
#include "foundation/text/text_helpers.h"

#include <cstring>

namespace corvenna {
namespace {

// Digits in base 10 or 16 after an optional sign, accumulated unsigned so
// that overflow wraps instead of being undefined.
uint64_t ParseSignedDigits(const char* text, int base) {
  if (text == nullptr) return 0;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  uint64_t value = 0;
  for (; base == 16 ? IsHexDigit(*text) : IsDecimalDigit(*text); ++text)
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(HexDigitValue(*text));
  // Unsigned wraparound gives the two's complement: "-5" yields 2^64 - 5, which the callers' casts
  // turn into -5.
  return negative ? 0 - value : value;
}

}  // namespace

int CompareNoCaseN(const char* a, const char* b, uint64_t n) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (uint64_t i = 0; i < n; ++i) {
    int ca = static_cast<unsigned char>(FoldAsciiCase(a[i]));
    int cb = static_cast<unsigned char>(FoldAsciiCase(b[i]));
    // Stopping at a NUL that both texts share keeps the loop from reading beyond them, even with n
    // = UINT64_MAX.
    if (ca != cb || ca == 0) return ca - cb;
  }
  return 0;
}

int CompareNoCase(const char* a, const char* b) {
  return CompareNoCaseN(a, b, UINT64_MAX);
}

const char* FindNoCase(const char* text, const char* pattern) {
  if (text == nullptr || *text == '\0') return nullptr;
  size_t length = pattern ? strlen(pattern) : 0;
  for (const char* p = text; *p != '\0'; ++p)
    if (CompareNoCaseN(p, pattern, length) == 0) return p;
  return nullptr;
}

int32_t ParseInt32(const char* text) {
  // The cast keeps the low 32 bits, so "4294967297" gives 1 and is not clamped.
  return static_cast<int32_t>(ParseSignedDigits(text, 10));
}
int64_t ParseInt64(const char* text) {
  return static_cast<int64_t>(ParseSignedDigits(text, 10));
}
int32_t ParseHexInt32(const char* text) {
  return static_cast<int32_t>(ParseSignedDigits(text, 16));
}
int64_t ParseHexInt64(const char* text) {
  return static_cast<int64_t>(ParseSignedDigits(text, 16));
}

bool ParseHex64(const char* text, int64_t& value) {
  value = 0;
  if (text == nullptr) return false;
  uint64_t bits = 0;
  for (; *text != '\0'; ++text) {
    if (!IsHexDigit(*text)) break;
    bits = (bits << 4) | static_cast<uint64_t>(HexDigitValue(*text));
  }
  // value holds the digits read so far even on failure: "1G" gives 1 and false. Beyond 16 digits
  // the leading ones are shifted out.
  value = static_cast<int64_t>(bits);
  return *text == '\0';
}

// width is a minimum: 7 with width 3 and pad '0' gives "007", while 1234 stays whole. *out ends on
// the NUL, ready for the next piece.
char* FormatUIntPadded(char** out, unsigned value, int width, char pad) {
  char digits[16];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char* p = *out;
  for (int i = count; i < width; ++i) *p++ = pad;
  while (count > 0) *p++ = digits[--count];
  *p = '\0';
  *out = p;
  return p;
}

char* SplitAtChar(char* text, char c) {
  char* found = strchr(text, c);
  // Searching for NUL finds the terminator, and found + 1 would then lie past the text.
  if (found == nullptr || c == '\0') return text + strlen(text);
  *found = '\0';
  return found + 1;
}

// With ",;" as delimiters, "a,b" returns ',' and leaves next at "b"; the last token returns 0.
// Adjacent delimiters yield empty tokens.
char NextToken(char* text, const char* delimiters, char*& next) {
  next = text;
  char* found = text + strcspn(text, delimiters);
  if (*found == '\0') {
    next = found;
    return 0;
  }
  char delimiter = *found;
  *found = '\0';
  next = found + 1;
  return delimiter;
}

double ParseDouble(const char* text, char** end) {
  // Entry k is 10 to the power 2^k, so an exponent of 13 = 1 + 4 + 8 scales by 10 * 1e4 * 1e8. The
  // nine entries serve bits 0 to 8, which makes 511 the largest exponent they can express.
  static const double kPowersOfTen[] = {10.,    100.,   1.0e4,   1.0e8,  1.0e16,
                                        1.0e32, 1.0e64, 1.0e128, 1.0e256};
  constexpr int kMaxDigits = 18;
  constexpr int kMaxExponent = 511;
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';

  const char* mantissa = p;
  int digits = 0;
  int leading_zeros = 0;
  int before_point = -1;
  for (;; ++p) {
    if (IsDecimalDigit(*p)) {
      if (*p == '0' && leading_zeros == digits) ++leading_zeros;
      ++digits;
    } else if (*p == '.' && before_point < 0) {
      before_point = digits;
    } else {
      break;
    }
  }
  if (before_point < 0) before_point = digits;
  if (digits == 0) {
    if (end) *end = const_cast<char*>(text);
    return negative ? -0.0 : 0.0;
  }
  const char* after_mantissa = p;
  // Leading zeros carry no value: counted among the exact digits they would
  // push out the ones that matter, and "0.0000000000000000001" would read 0.
  int significant = digits - leading_zeros;
  int used = significant > kMaxDigits ? kMaxDigits : significant;
  // For "0.0025", before_point is 1, leading_zeros 3 and used 2, so the exponent is 1 - 3 - 2 = -4
  // and the digits 25 stand for 25e-4.
  int fraction_exponent = before_point - leading_zeros - used;

  const char* q = mantissa;
  for (int skipped = 0; skipped < leading_zeros; ++q)
    if (*q != '.') ++skipped;
  // Each half stays below 10^9 and so converts to double exactly.
  int64_t high = 0, low = 0;
  for (int i = 0; i < used; ++q) {
    if (*q == '.') continue;
    if (i < used - 9)
      high = high * 10 + (*q - '0');
    else
      low = low * 10 + (*q - '0');
    ++i;
  }
  double fraction = 1.0e9 * static_cast<double>(high) + static_cast<double>(low);

  p = after_mantissa;
  int64_t exponent = 0;
  bool exponent_negative = false;
  if (*p == 'E' || *p == 'e') {
    const char* e = p + 1;
    if (*e == '-' || *e == '+') exponent_negative = *e++ == '-';
    // An e without digits is not part of the number: "2e+" leaves end at the e.
    if (IsDecimalDigit(*e)) {
      for (; IsDecimalDigit(*e); ++e)
        if (exponent < 100000) exponent = exponent * 10 + (*e - '0');
      p = e;
    } else {
      exponent_negative = false;
    }
  }
  int64_t scale_exponent =
      exponent_negative ? fraction_exponent - exponent : fraction_exponent + exponent;
  bool divide = scale_exponent < 0;
  if (divide) scale_exponent = -scale_exponent;
  if (scale_exponent > kMaxExponent) scale_exponent = kMaxExponent;
  // Zero stays zero: an overflowing scale would turn it into NaN.
  if (fraction == 0.0) scale_exponent = 0;
  double scale = 1.0;
  for (int bit = 0; scale_exponent != 0; scale_exponent >>= 1, ++bit)
    if (scale_exponent & 1) scale *= kPowersOfTen[bit];
  fraction = divide ? fraction / scale : fraction * scale;

  if (end) *end = const_cast<char*>(p);
  return negative ? -fraction : fraction;
}

}  // namespace corvenna
