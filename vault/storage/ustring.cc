#include "vault/storage/ustring.h"

#include <array>
#include <limits>

#include "foundation/base/fatal.h"

namespace corvenna {
namespace {

// Simple lower-case mappings of Unicode 3.2 within the folded ranges, as runs
// of units first..last (every step-th unit) that map to unit + delta. Only
// pairs whose both letters Unicode 3.2 had are listed; the test checks them
// against the Unicode Character Database.
struct FoldRun {
  char16_t first, last;
  int delta;
  int step;
};
constexpr FoldRun kFoldRuns[] = {
    {0x0041, 0x005A, 32, 1},    {0x00C0, 0x00D6, 32, 1},    {0x00D8, 0x00DE, 32, 1},
    {0x0100, 0x012E, 1, 2},     {0x0130, 0x0130, -199, 1},  {0x0132, 0x0136, 1, 2},
    {0x0139, 0x0147, 1, 2},     {0x014A, 0x0176, 1, 2},     {0x0178, 0x0178, -121, 1},
    {0x0179, 0x017D, 1, 2},     {0x0181, 0x0181, 210, 1},   {0x0182, 0x0184, 1, 2},
    {0x0186, 0x0186, 206, 1},   {0x0187, 0x0187, 1, 1},     {0x0189, 0x018A, 205, 1},
    {0x018B, 0x018B, 1, 1},     {0x018E, 0x018E, 79, 1},    {0x018F, 0x018F, 202, 1},
    {0x0190, 0x0190, 203, 1},   {0x0191, 0x0191, 1, 1},     {0x0193, 0x0193, 205, 1},
    {0x0194, 0x0194, 207, 1},   {0x0196, 0x0196, 211, 1},   {0x0197, 0x0197, 209, 1},
    {0x0198, 0x0198, 1, 1},     {0x019C, 0x019C, 211, 1},   {0x019D, 0x019D, 213, 1},
    {0x019F, 0x019F, 214, 1},   {0x01A0, 0x01A4, 1, 2},     {0x01A6, 0x01A6, 218, 1},
    {0x01A7, 0x01A7, 1, 1},     {0x01A9, 0x01A9, 218, 1},   {0x01AC, 0x01AC, 1, 1},
    {0x01AE, 0x01AE, 218, 1},   {0x01AF, 0x01AF, 1, 1},     {0x01B1, 0x01B2, 217, 1},
    {0x01B3, 0x01B5, 1, 2},     {0x01B7, 0x01B7, 219, 1},   {0x01B8, 0x01B8, 1, 1},
    {0x01BC, 0x01BC, 1, 1},     {0x01C4, 0x01C4, 2, 1},     {0x01C5, 0x01C5, 1, 1},
    {0x01C7, 0x01C7, 2, 1},     {0x01C8, 0x01C8, 1, 1},     {0x01CA, 0x01CA, 2, 1},
    {0x01CB, 0x01DB, 1, 2},     {0x01DE, 0x01EE, 1, 2},     {0x01F1, 0x01F1, 2, 1},
    {0x01F2, 0x01F4, 1, 2},     {0x01F6, 0x01F6, -97, 1},   {0x01F7, 0x01F7, -56, 1},
    {0x01F8, 0x021E, 1, 2},     {0x0220, 0x0220, -130, 1},  {0x0222, 0x0232, 1, 2},
    {0x0386, 0x0386, 38, 1},    {0x0388, 0x038A, 37, 1},    {0x038C, 0x038C, 64, 1},
    {0x038E, 0x038F, 63, 1},    {0x0391, 0x03A1, 32, 1},    {0x03A3, 0x03AB, 32, 1},
    {0x03D8, 0x03EE, 1, 2},     {0x03F4, 0x03F4, -60, 1},   {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1},    {0x0460, 0x0480, 1, 2},     {0x048A, 0x04BE, 1, 2},
    {0x04C1, 0x04CD, 1, 2},     {0x04D0, 0x04F4, 1, 2},     {0x04F8, 0x04F8, 1, 1},
    {0x0500, 0x050E, 1, 2},     {0x0531, 0x0556, 48, 1},    {0x1E00, 0x1E94, 1, 2},
    {0x1EA0, 0x1EF8, 1, 2},     {0x1F08, 0x1F0F, -8, 1},    {0x1F18, 0x1F1D, -8, 1},
    {0x1F28, 0x1F2F, -8, 1},    {0x1F38, 0x1F3F, -8, 1},    {0x1F48, 0x1F4D, -8, 1},
    {0x1F59, 0x1F5F, -8, 2},    {0x1F68, 0x1F6F, -8, 1},    {0x1F88, 0x1F8F, -8, 1},
    {0x1F98, 0x1F9F, -8, 1},    {0x1FA8, 0x1FAF, -8, 1},    {0x1FB8, 0x1FB9, -8, 1},
    {0x1FBA, 0x1FBB, -74, 1},   {0x1FBC, 0x1FBC, -9, 1},    {0x1FC8, 0x1FCB, -86, 1},
    {0x1FCC, 0x1FCC, -9, 1},    {0x1FD8, 0x1FD9, -8, 1},    {0x1FDA, 0x1FDB, -100, 1},
    {0x1FE8, 0x1FE9, -8, 1},    {0x1FEA, 0x1FEB, -112, 1},  {0x1FEC, 0x1FEC, -7, 1},
    {0x1FF8, 0x1FF9, -128, 1},  {0x1FFA, 0x1FFB, -126, 1},  {0x1FFC, 0x1FFC, -9, 1},
    {0x2126, 0x2126, -7517, 1}, {0x212A, 0x212A, -8383, 1}, {0x212B, 0x212B, -8262, 1},
    {0x2160, 0x216F, 16, 1},    {0x24B6, 0x24CF, 26, 1},    {0xFF21, 0xFF3A, 32, 1},
};

template <size_t Size>
constexpr std::array<char16_t, Size> BuildFoldTable(char16_t first) {
  std::array<char16_t, Size> table{};
  for (size_t i = 0; i < Size; ++i) table[i] = static_cast<char16_t>(first + i);
  for (const FoldRun& run : kFoldRuns) {
    for (int unit = run.first; unit <= run.last; unit += run.step) {
      if (unit >= first && unit < first + static_cast<int>(Size))
        table[unit - first] = static_cast<char16_t>(unit + run.delta);
    }
  }
  return table;
}

constexpr auto kFoldBasic = BuildFoldTable<0x600>(0x0000);
constexpr auto kFoldLatinGreekExtended = BuildFoldTable<0x200>(0x1E00);
constexpr auto kFoldLetterlike = BuildFoldTable<0x100>(0x2100);
constexpr auto kFoldEnclosed = BuildFoldTable<0x100>(0x2400);
constexpr auto kFoldFullwidth = BuildFoldTable<0x100>(0xFF00);

int UnitDifference(char16_t a, char16_t b) {
  return static_cast<int>(a) - static_cast<int>(b);
}

// The first difference within n units, compared through fold.
template <typename Fold>
int CompareUnits(const char16_t* a, const char16_t* b, size_t n, Fold fold) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) {
      const int difference = UnitDifference(fold(a[i]), fold(b[i]));
      if (difference != 0) return difference;
    }
    if (a[i] == 0) return 0;
  }
  return 0;
}

char16_t SameUnit(char16_t unit) {
  return unit;
}

char16_t DigitUnit(unsigned digit) {
  return static_cast<char16_t>(digit < 10 ? u'0' + digit : u'A' + (digit - 10));
}

}  // namespace

size_t UStrLength(const char16_t* text) {
  if (text == nullptr) return 0;
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

int UStrCompare(const char16_t* a, const char16_t* b) {
  return CompareUnits(a, b, std::numeric_limits<size_t>::max(), SameUnit);
}

int UStrCompareN(const char16_t* a, const char16_t* b, size_t n) {
  return CompareUnits(a, b, n, SameUnit);
}

int UStrCompareNoCase(const char16_t* a, const char16_t* b) {
  return CompareUnits(a, b, std::numeric_limits<size_t>::max(), UStrFoldChar);
}

int UStrCompareNoCaseN(const char16_t* a, const char16_t* b, size_t n) {
  return CompareUnits(a, b, n, UStrFoldChar);
}

void UStrCopy(char16_t* destination, const char16_t* source) {
  while ((*destination++ = *source++) != 0) {
  }
}

void UStrCopyN(char16_t* destination, const char16_t* source, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    destination[i] = source[i];
    if (source[i] == 0) return;
  }
}

const char16_t* UStrFindChar(const char16_t* text, char16_t unit) {
  for (;; ++text) {
    if (*text == unit) return text;
    if (*text == 0) return nullptr;
  }
}

char16_t UStrFoldChar(char16_t unit) {
  if (unit < 0x0600) return kFoldBasic[unit];
  if (unit >= 0x1E00 && unit < 0x2000) return kFoldLatinGreekExtended[unit - 0x1E00];
  if (unit >= 0x2100 && unit < 0x2200) return kFoldLetterlike[unit - 0x2100];
  if (unit >= 0x2400 && unit < 0x2500) return kFoldEnclosed[unit - 0x2400];
  if (unit >= 0xFF00) return kFoldFullwidth[unit - 0xFF00];
  return unit;
}

char16_t* UStrFromInt(int64_t value, char16_t* buffer, int radix) {
  CORVENNA_ASSERT(radix >= 2 && radix <= 36, "UStrFromInt radix out of range");
  // The magnitude in unsigned arithmetic: negating INT64_MIN would overflow.
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) magnitude = 0 - magnitude;
  char16_t digits[33];
  size_t count = 0;
  do {
    digits[count++] = DigitUnit(static_cast<unsigned>(magnitude % radix));
    magnitude /= radix;
  } while (magnitude != 0 && count < sizeof(digits) / sizeof(digits[0]));
  char16_t* out = buffer;
  if (value < 0) *out++ = u'-';
  while (count > 0) *out++ = digits[--count];
  *out = 0;
  return buffer;
}

int64_t UStrToInt(const char16_t* text) {
  if (text == nullptr) return 0;
  const bool negative = *text == u'-';
  if (*text == u'-' || *text == u'+') ++text;
  // Accumulates the magnitude up to one past INT64_MAX, which only a
  // negative value may reach.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + negative;
  uint64_t magnitude = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    const unsigned digit = *text - u'0';
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  return magnitude == limit ? std::numeric_limits<int64_t>::min()
                            : -static_cast<int64_t>(magnitude);
}

}  // namespace corvenna
