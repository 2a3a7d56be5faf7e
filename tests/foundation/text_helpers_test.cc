/*
 * Pins down the exact results of the text helpers: case folding, digit classes, number parsing,
 * padded formatting and splitting text in place. The parsing tests are mostly tables whose loop
 * prints the failing input. They fix where parsing stops and what comes back for null, empty,
 * malformed or overflowing text.
 */
#include "foundation/text/text_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace corvenna {
namespace {

int SignOf(int value) {
  return (value > 0) - (value < 0);
}

TEST(CompareNoCaseTest, FoldsOnlyAsciiLettersAndReturnsByteDifference) {
  EXPECT_EQ(CompareNoCase("TRUE", "true"), 0);
  // Letters are folded to lower case before the subtraction. Unfolded, 'a' - 'B' would be 97 - 66
  // = 31 and the order would flip.
  EXPECT_EQ(CompareNoCase("a", "B"), 97 - 98);
  EXPECT_LT(CompareNoCase("\xC4", "\xE4"), 0);  // bytes above 0x7F compared unfolded
  EXPECT_GT(CompareNoCase("ab", "a"), 0);
  EXPECT_LT(CompareNoCase("a", "ab"), 0);
  EXPECT_EQ(CompareNoCaseN("LogLevelX", "loglevelY", 8), 0);
  EXPECT_NE(CompareNoCaseN("LogLevelX", "loglevelY", 9), 0);
  EXPECT_EQ(CompareNoCaseN("a", "b", 0), 0);
  EXPECT_EQ(SignOf(CompareNoCaseN("ab", "abc", 5)), -1);
}

TEST(FindNoCaseTest, FindsKeyIgnoringCase) {
  const char* text = "CodePage=65001 zeromemory=true";
  EXPECT_EQ(FindNoCase(text, "ZeroMemory"), text + 15);
  EXPECT_EQ(FindNoCase(text, "codepage"), text);
  EXPECT_EQ(FindNoCase(text, "LogLevel"), nullptr);
  // An empty key matches at the start of a text that has characters, but in an empty text it is
  // not found.
  EXPECT_EQ(FindNoCase(text, ""), text);
  EXPECT_EQ(FindNoCase("", ""), nullptr);
  EXPECT_EQ(FindNoCase("ab", "abc"), nullptr);
}

TEST(DigitClassesTest, AsciiOnly) {
  for (int c = 0; c < 256; ++c) {
    // Where char is signed, the values from 128 up become negative here, so a class lookup indexed
    // by plain char would fail.
    char ch = static_cast<char>(c);
    EXPECT_EQ(IsDecimalDigit(ch), c >= '0' && c <= '9') << c;
    EXPECT_EQ(IsHexDigit(ch),
              (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
        << c;
    EXPECT_EQ(IsBlank(ch), c == ' ' || c == '\r' || c == '\n' || c == '\t') << c;
  }
}

TEST(ParseIntTest, DecimalAndHexTable) {
  struct Case {
    const char* text;
    int64_t decimal;
    int64_t hex;
  } cases[] = {
      {"-12x", -12, -0x12}, {"+", 0, 0},
      {nullptr, 0, 0},      {"", 0, 0},
      {"ff", 0, 255},       {"-10", -10, -16},
      {"0x1F", 0, 0},       {" 5", 0, 0},
      {"+42", 42, 0x42},    {"7FFFFFFF", 7, 0x7FFFFFFF},
  };
  // Parsing takes an optional sign and stops at the first character that is no digit in the base:
  // "0x1F" gives 0 because x ends it, and " 5" gives 0 because blanks are not skipped.
  for (const Case& c : cases) {
    const char* shown = c.text ? c.text : "(null)";
    EXPECT_EQ(ParseInt64(c.text), c.decimal) << shown;
    EXPECT_EQ(ParseInt32(c.text), static_cast<int32_t>(c.decimal)) << shown;
    EXPECT_EQ(ParseHexInt64(c.text), c.hex) << shown;
    EXPECT_EQ(ParseHexInt32(c.text), static_cast<int32_t>(c.hex)) << shown;
  }
}

TEST(ParseIntTest, OverflowWrapsWithoutUndefinedBehaviour) {
  // 2^32 + 1 keeps its low 32 bits, which are 1; 2^63 below wraps to INT64_MIN in the same way.
  EXPECT_EQ(ParseInt32("4294967297"), 1);
  EXPECT_EQ(ParseInt32("-2147483648"), INT32_MIN);
  EXPECT_EQ(ParseInt64("9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ParseHexInt32("100000001"), 1);
  EXPECT_EQ(ParseHexInt64("FFFFFFFFFFFFFFFF"), -1);
}

TEST(ParseHex64Test, WholeTextMustBeHex) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {{"1A2b", true, 6699},          {"12 ", false, 18}, {"", true, 0},
               {nullptr, false, 0},           {"0x10", false, 0}, {"0000000000001000", true, 4096},
               {"FFFFFFFFFFFFFFFF", true, -1}};
  for (const Case& c : cases) {
    // A start value that no case expects shows that value is written on failure too: null stores
    // 0, and "12 " stores 0x12 = 18 though the result is false.
    int64_t value = 12345;
    EXPECT_EQ(ParseHex64(c.text, value), c.ok) << (c.text ? c.text : "(null)");
    EXPECT_EQ(value, c.value) << (c.text ? c.text : "(null)");
  }
}

TEST(FormatUIntPaddedTest, PadsToWidthAndAdvances) {
  struct Case {
    unsigned value;
    int width;
    char pad;
    const char* expected;
  } cases[] = {{42, 5, '0', "00042"},
               {12345, 3, '0', "12345"},
               {0, 1, ' ', "0"},
               {4294967295u, 12, ' ', "  4294967295"}};
  for (const Case& c : cases) {
    char area[32];
    char* out = area;
    char* end = FormatUIntPadded(&out, c.value, c.width, c.pad);
    EXPECT_STREQ(area, c.expected);
    EXPECT_EQ(end, area + strlen(c.expected));
    EXPECT_EQ(out, end);
    EXPECT_EQ(*end, '\0');
  }
}

TEST(TokenTest, SplitAtCharAndNextToken) {
  char pair[] = "Name=Value";
  char* value = SplitAtChar(pair, '=');
  EXPECT_STREQ(pair, "Name");
  EXPECT_STREQ(value, "Value");
  char alone[] = "Name";
  EXPECT_EQ(SplitAtChar(alone, '='), alone + 4);

  char list[] = "a,b;c";
  char* next = nullptr;
  // The return value is the delimiter that was overwritten with a terminator, or 0 when the text
  // ran out, and next is where the following token starts.
  EXPECT_EQ(NextToken(list, ",;", next), ',');
  EXPECT_STREQ(list, "a");
  char* second = next;
  EXPECT_EQ(NextToken(second, ",;", next), ';');
  EXPECT_STREQ(second, "b");
  char* third = next;
  EXPECT_EQ(NextToken(third, ",;", next), 0);
  EXPECT_STREQ(third, "c");
  EXPECT_EQ(next, third + 1);
}

TEST(ParseDoubleTest, ValuesAndEndPositions) {
  struct Case {
    const char* text;
    double value;
    // An exponent without digits is not consumed, so "12.5e+" ends at 4, and text with no number
    // at all ends at 0 even after blanks or a sign.
    int end;  // offset of *end in text
  } cases[] = {
      {"  -1.5e2x", -150.0, 8},
      {"12.5e", 12.5, 4},
      {"12.5e+", 12.5, 4},
      {"abc", 0.0, 0},
      {"  -", 0.0, 0},
      {".", 0.0, 0},
      {"+.25", 0.25, 4},
      {"3.", 3.0, 2},
      {"1.2.3", 1.2, 3},
      {"2E-3", 0.002, 4},
      {"\t\r\n7", 7.0, 4},
      {"123456789012", 123456789012.0, 12},
      {"1e-5", 1e-5, 4},
      // Leading zeros do not count among the 18 exact digits; a zero stays
      // zero whatever the exponent.
      {"0.0000000000000000001", 1e-19, 21},
      {"0000000000000000000012", 12.0, 22},
      {"00000000000000000001234567890123456789", 1234567890123456780.0, 38},
      {"000e5", 0.0, 5},
      {"0e999", 0.0, 5},
  };
  for (const Case& c : cases) {
    char* end = nullptr;
    double value = ParseDouble(c.text, &end);
    EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    EXPECT_EQ(end - c.text, c.end) << c.text;
  }
  EXPECT_EQ(ParseDouble("1.5", nullptr), 1.5);
}

TEST(ParseDoubleTest, LongMantissaKeepsEighteenDigitsAndHugeExponentsCap) {
  char* end = nullptr;
  const char* long_mantissa = "1234567890123456789012345";
  // The first 18 digits are kept and the other 7 just raise the exponent, hence the factor 1e7;
  // the end still lies past all 25.
  EXPECT_DOUBLE_EQ(ParseDouble(long_mantissa, &end), 123456789012345678.0 * 1e7);
  EXPECT_EQ(end, long_mantissa + 25);
  EXPECT_TRUE(std::isinf(ParseDouble("1e999", nullptr)));
  EXPECT_EQ(ParseDouble("1e-999", nullptr), 0.0);
  // Beyond 511 the exponent is capped: 10^511 / 10^400 would be finite otherwise.
  EXPECT_TRUE(std::isinf(ParseDouble("1e99999999999999999999", nullptr)));
  // -0.0 == 0.0 holds, so the sign has to be read from the sign bit.
  EXPECT_TRUE(std::signbit(ParseDouble("-0", nullptr)));
}

}  // namespace
}  // namespace corvenna
