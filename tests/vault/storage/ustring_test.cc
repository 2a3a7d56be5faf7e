#include "vault/storage/ustring.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace corvenna {
namespace {

std::u16string Widen(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

std::string UpperDigits(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// The value's text in the radix by std::to_chars, when it has at most 33
// digits.
bool ReferenceText(int64_t value, int radix, std::string* text) {
  char digits[80];
  auto [end, error] = std::to_chars(digits, digits + sizeof(digits), value, radix);
  EXPECT_EQ(error, std::errc());
  *text = UpperDigits(std::string(digits, end));
  return text->size() - (value < 0) <= 33;
}

TEST(UStrFromIntTest, AgreesWithToCharsInEveryRadix) {
  std::mt19937_64 random(20241231);
  std::vector<int64_t> values = {0,
                                 1,
                                 -1,
                                 35,
                                 -36,
                                 4294967296,
                                 std::numeric_limits<int64_t>::max(),
                                 std::numeric_limits<int64_t>::min()};
  for (int i = 0; i < 400; ++i) values.push_back(static_cast<int64_t>(random()) >> (i % 64));
  for (int radix = 2; radix <= 36; ++radix) {
    for (int64_t value : values) {
      std::string expected;
      if (!ReferenceText(value, radix, &expected)) continue;
      char16_t buffer[kUStrFromIntUnits];
      EXPECT_EQ(UStrFromInt(value, buffer, radix), buffer);
      EXPECT_EQ(std::u16string(buffer), Widen(expected)) << value << " in radix " << radix;
    }
  }
}

TEST(UStrFromIntTest, NamedValuesAndTheDigitLimit) {
  char16_t buffer[kUStrFromIntUnits];
  EXPECT_EQ(std::u16string(UStrFromInt(-255, buffer, 16)), u"-FF");
  EXPECT_EQ(std::u16string(UStrFromInt(12345678901234, buffer, 10)), u"12345678901234");
  EXPECT_EQ(std::u16string(UStrFromInt(INT64_MIN, buffer, 10)), u"-9223372036854775808");
  // 64 binary digits: the 33 lowest are kept, inside the buffer.
  EXPECT_EQ(std::u16string(UStrFromInt(INT64_MIN, buffer, 2)), u"-" + std::u16string(33, u'0'));
  EXPECT_EQ(std::u16string(UStrFromInt(-1 - (int64_t{1} << 40), buffer, 2)),
            u"-" + std::u16string(32, u'0') + u"1");
}

TEST(UStrToIntTest, SignDigitsAndLimits) {
  struct Case {
    const char16_t* text;
    int64_t value;
  };
  const Case cases[] = {
      {u"", 0},
      {u"42", 42},
      {u"+42", 42},
      {u"-42", -42},
      {u"12ab", 12},
      {u"x12", 0},
      {u"9223372036854775807", INT64_MAX},
      {u"-9223372036854775808", INT64_MIN},
      {u"9223372036854775808", INT64_MAX},
      {u"99999999999999999999999", INT64_MAX},
      {u"-99999999999999999999999", INT64_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(UStrToInt(c.text), c.value);
  EXPECT_EQ(UStrToInt(nullptr), 0);
}

// Code points and their ages, and simple lower-case mappings, from the
// Unicode Character Database.
std::map<uint32_t, double> ReadAges() {
  std::map<uint32_t, double> ages;
  std::ifstream file("/usr/share/unicode/DerivedAge.txt");
  EXPECT_TRUE(file.is_open()) << "install the unicode-data package (scripts/deps)";
  std::string line;
  while (std::getline(file, line)) {
    line = line.substr(0, line.find('#'));
    size_t semicolon = line.find(';');
    if (semicolon == std::string::npos) continue;
    std::string range = line.substr(0, semicolon);
    uint32_t first = std::stoul(range, nullptr, 16), last = first;
    if (size_t dots = range.find(".."); dots != std::string::npos)
      last = std::stoul(range.substr(dots + 2), nullptr, 16);
    double age = std::stod(line.substr(semicolon + 1));
    for (uint32_t c = first; c <= last; ++c) ages[c] = age;
  }
  return ages;
}

std::map<uint32_t, uint32_t> ReadLowerCaseMappings() {
  std::map<uint32_t, uint32_t> lower;
  std::ifstream file("/usr/share/unicode/UnicodeData.txt");
  EXPECT_TRUE(file.is_open()) << "install the unicode-data package (scripts/deps)";
  std::string line;
  while (std::getline(file, line)) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, ';');) fields.push_back(field);
    if (fields.size() > 13 && !fields[13].empty())
      lower[std::stoul(fields[0], nullptr, 16)] = std::stoul(fields[13], nullptr, 16);
  }
  return lower;
}

bool InFoldedRange(uint32_t c) {
  return c < 0x0600 || (c >= 0x1E00 && c < 0x2000) || (c >= 0x2100 && c < 0x2200) ||
         (c >= 0x2400 && c < 0x2500) || c >= 0xFF00;
}

TEST(UStrFoldCharTest, MatchesUnicode32LowerCaseMappings) {
  const auto ages = ReadAges();
  const auto lower = ReadLowerCaseMappings();
  ASSERT_FALSE(ages.empty());
  ASSERT_FALSE(lower.empty());
  auto assigned_by_3_2 = [&](uint32_t c) {
    auto age = ages.find(c);
    return age != ages.end() && age->second <= 3.2 + 1e-9;
  };
  int mapped = 0;
  for (uint32_t c = 0; c <= 0xFFFF; ++c) {
    uint32_t expected = c;
    auto mapping = lower.find(c);
    if (InFoldedRange(c) && mapping != lower.end() && assigned_by_3_2(c) &&
        assigned_by_3_2(mapping->second))
      expected = mapping->second;
    mapped += expected != c;
    ASSERT_EQ(UStrFoldChar(static_cast<char16_t>(c)), expected) << std::hex << "U+" << c;
  }
  EXPECT_GT(mapped, 600);
}

TEST(UStrFoldCharTest, NamedLetters) {
  const std::pair<char16_t, char16_t> cases[] = {
      {u'A', u'a'},     {0x0130, u'i'},   {0x2160, 0x2170}, {0x24B6, 0x24D0},
      {0xFF21, 0xFF41}, {0x03A9, 0x03C9}, {u'a', u'a'},     {0x023A, 0x023A},
      {0x0370, 0x0370}, {0x1E9E, 0x1E9E}, {0x2132, 0x2132}, {0x10A0, 0x10A0},
  };
  for (auto [unit, folded] : cases)
    EXPECT_EQ(UStrFoldChar(unit), folded) << std::hex << "U+" << static_cast<int>(unit);
}

int Sign(int value) {
  return (value > 0) - (value < 0);
}

TEST(UStrCompareTest, ExactAndCaselessOrders) {
  struct Case {
    const char16_t *a, *b;
    int exact, caseless;
  };
  const Case cases[] = {
      {u"abc", u"abc", 0, 0},   {u"Abc", u"abc", -1, 0}, {u"\u03A9", u"\u03C9", -1, 0},
      {u"B", u"a", -1, 1},  // caseless order is by the folded units
      {u"ab", u"abc", -1, -1},  {u"", u"", 0, 0},        {nullptr, u"", -1, -1},
      {nullptr, nullptr, 0, 0}, {u"\uFFFF", u"a", 1, 1},  // units are unsigned
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(UStrCompare(c.a, c.b)), c.exact);
    EXPECT_EQ(Sign(UStrCompare(c.b, c.a)), -c.exact);
    EXPECT_EQ(Sign(UStrCompareNoCase(c.a, c.b)), c.caseless);
    EXPECT_EQ(Sign(UStrCompareNoCase(c.b, c.a)), -c.caseless);
  }
  EXPECT_EQ(UStrCompareN(u"abcX", u"abcY", 3), 0);
  EXPECT_LT(UStrCompareN(u"abcX", u"abcY", 4), 0);
  EXPECT_EQ(UStrCompareNoCaseN(u"ABCx", u"abcY", 3), 0);
  EXPECT_LT(UStrCompareNoCaseN(u"ABCx", u"abcY", 4), 0);
  EXPECT_EQ(UStrCompareN(u"ab", u"ab", 10), 0);  // stops at the terminator
}

TEST(UStrCopyTest, CopiesFindsAndMeasures) {
  char16_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  UStrCopyN(buffer, u"abcdef", 3);
  EXPECT_EQ(std::u16string(buffer, 4), u"abc#");  // n units copied: no terminator
  UStrCopyN(buffer, u"xy", 6);
  EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"xy\0#", 4));  // stops after the terminator
  UStrCopy(buffer, u"hello");
  EXPECT_EQ(std::u16string(buffer), u"hello");
  EXPECT_EQ(UStrLength(buffer), 5u);
  EXPECT_EQ(UStrLength(nullptr), 0u);
  EXPECT_EQ(UStrFindChar(buffer, u'l'), buffer + 2);
  EXPECT_EQ(UStrFindChar(buffer, 0), buffer + 5);
  EXPECT_EQ(UStrFindChar(buffer, u'z'), nullptr);
}

}  // namespace
}  // namespace corvenna
