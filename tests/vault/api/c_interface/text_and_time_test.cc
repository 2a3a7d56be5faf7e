// The text and time functions of the C interface against the system's own
// tools: iconv(1) for UTF-8 to UTF-16LE, date(1) for Unix seconds. The
// binary runs under LC_ALL=C.UTF-8, so the locale's code set is UTF-8.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/vault/api/c_interface/c_interface_fixture.h"

namespace corvenna {
namespace c_interface_test {
namespace {

// stdout of a shell command, or an empty text when it fails.
std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  // The byte count is passed to append, so zero bytes in the output are kept; UTF-16LE output of
  // plain ASCII is half zeros.
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  // Output of a command that ended with a nonzero status is dropped, so partial text is never
  // compared.
  return pclose(pipe) == 0 ? out : std::string();
}

std::u16string IconvUtf16(const std::string& utf8) {
  // The text goes through a file and so needs no shell quoting. mkstemp replaces the six X
  // characters in path itself, which therefore holds the real name afterwards.
  std::string path = testing::TempDir() + "/iconv_input_XXXXXX";
  int descriptor = mkstemp(path.data());
  // This text differs from any sample, so the comparison in the calling test fails with a readable
  // reason.
  if (descriptor < 0) return u"mkstemp failed";
  EXPECT_EQ(write(descriptor, utf8.data(), utf8.size()), static_cast<ssize_t>(utf8.size()));
  close(descriptor);
  // Naming the byte order in the target encoding keeps iconv from putting a byte order mark in
  // front.
  std::string bytes = Run("iconv -f UTF-8 -t UTF-16LE " + path);
  unlink(path.c_str());
  // Two bytes make one unit. The raw copy relies on a little-endian host, matching the order iconv
  // was asked for.
  std::u16string text(bytes.size() / 2, 0);
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

// CallerBufferGetsAtMostItsCapacityAndTheNeededSize picks its sample by position, index 2, so new
// texts belong after that entry.
const std::vector<std::string> kTexts = {
    "plain ascii",
    "accents: \xC3\xA9t\xC3\xA9 \xC3\xB1 \xC3\xBC",  // été ñ ü
    "CJK \xE6\xBC\xA2\xE5\xAD\x97 \xE3\x81\x8B\xE3\x81\xAA",
    "beyond U+FFFF: \xF0\x9F\x98\x80 \xF0\x90\x8D\x88",
    "  leading and trailing spaces  ",
    "",
};

TEST(TextConversionTest, LocaleTextsConvertAsIconvDoesBothWays) {
  for (const std::string& utf8 : kTexts) {
    SCOPED_TRACE(utf8);
    std::u16string expected = IconvUtf16(utf8);
    char16_t* wide = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(VaultApiTextFromLocale(utf8.c_str(), &wide, &bytes, 1), kVaultOk);
    EXPECT_EQ(std::u16string(wide), expected);
    // The size is in bytes and includes the terminator: the 11 letters of "plain ascii" give 24,
    // and the empty text gives 2. VaultApiTextLength counts units without it.
    EXPECT_EQ(bytes, (expected.size() + 1) * 2);
    EXPECT_EQ(VaultApiTextLength(wide), expected.size());

    char* narrow = nullptr;
    // With a last argument of 1 the function allocates the result, which is released through
    // VaultApiFree. The size output may be null.
    ASSERT_EQ(VaultApiTextToLocale(wide, &narrow, nullptr, 1), kVaultOk);
    EXPECT_EQ(std::string(narrow), utf8);
    EXPECT_EQ(VaultApiFree(narrow), kVaultOk);

    char32_t* ucs4 = nullptr;
    // The trip through UCS-4 matters for the characters beyond U+FFFF, which take two UTF-16 units
    // but a single UCS-4 one.
    ASSERT_EQ(VaultApiTextToUcs4(wide, &ucs4, nullptr, 1), kVaultOk);
    char16_t* back = nullptr;
    ASSERT_EQ(VaultApiTextFromUcs4(ucs4, &back, nullptr, 1), kVaultOk);
    EXPECT_EQ(std::u16string(back), expected);
    VaultApiFree(ucs4);
    VaultApiFree(back);
    VaultApiFree(wide);
  }
}

TEST(TextConversionTest, CallerBufferGetsAtMostItsCapacityAndTheNeededSize) {
  std::u16string expected = IconvUtf16(kTexts[2]);
  // The sample has nine units, so with the terminator 20 bytes are needed. The loop then tries 20,
  // 18 and 6 bytes.
  uint32_t needed = static_cast<uint32_t>((expected.size() + 1) * 2);
  for (uint32_t capacity : {needed, needed - 2, 6u}) {
    SCOPED_TRACE(capacity);
    std::vector<char16_t> buffer(needed / 2 + 4, u'#');
    char16_t* out = buffer.data();
    uint32_t bytes = capacity;
    // A last argument of 0 writes into the caller's buffer. A cut text still returns kVaultOk, so
    // callers must compare the size reported with their capacity.
    ASSERT_EQ(VaultApiTextFromLocale(kTexts[2].c_str(), &out, &bytes, 0), kVaultOk);
    EXPECT_EQ(bytes, needed);
    size_t copied = capacity / 2;
    std::u16string full = expected + u'\0';
    // Capacities 20, 18 and 6 copy 10, 9 and 3 units. The terminator arrives only in the first
    // case, so the text is read by length.
    EXPECT_EQ(std::u16string(buffer.data(), copied), full.substr(0, copied));
    EXPECT_EQ(buffer[copied], u'#');
  }
}

TEST(TextConversionTest, InvalidUtf8FailsWithoutAnyText) {
  for (const char* bad :
       {"cut \xE6\xBC", "stray \x80 byte", "overlong \xC0\xAF", "surrogate \xED\xA0\x80"}) {
    SCOPED_TRACE(bad);
    char16_t* wide = nullptr;
    uint32_t bytes = 77;
    int result = VaultApiTextFromLocale(bad, &wide, &bytes, 1);
    // Either errno value is accepted, as a sequence cut short and an illegal one can be told apart
    // by the converter.
    EXPECT_TRUE(result == EILSEQ || result == EINVAL) << result;
    EXPECT_EQ(wide, nullptr);
    EXPECT_EQ(bytes, 77u);

    std::vector<char16_t> buffer(64, u'#');
    char16_t* out = buffer.data();
    bytes = static_cast<uint32_t>(buffer.size() * 2);
    EXPECT_NE(VaultApiTextFromLocale(bad, &out, &bytes, 0), kVaultOk);
    // The samples start with valid letters, yet the first unit stays as it was, so failure comes
    // before anything is copied.
    EXPECT_EQ(buffer[0], u'#');
  }
}

TEST(TextHelperTest, LengthCopyDuplicateFreeAndSeparators) {
  EXPECT_EQ(VaultApiTextLength(nullptr), 0u);
  EXPECT_EQ(VaultApiFree(nullptr), kVaultOk);

  char16_t buffer[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
  EXPECT_EQ(VaultApiTextCopy(buffer, u"abcdef", 3), kVaultOk);
  EXPECT_EQ(std::u16string(buffer, 4), u"abc#");  // n copied: no terminator
  // Here 6 exceeds the two letters, so the copy stops at the text's end and the terminator is
  // written.
  EXPECT_EQ(VaultApiTextCopy(buffer, u"xy", 6), kVaultOk);
  EXPECT_EQ(std::u16string(buffer), u"xy");

  // n beyond the text's end copies the text only: no read past it.
  std::vector<char16_t> short_text = {u'h', u'i', 0};
  char16_t* copy = nullptr;
  EXPECT_EQ(VaultApiTextDuplicate(&copy, short_text.data(), 1000), kVaultOk);
  EXPECT_EQ(std::u16string(copy), u"hi");
  VaultApiFree(copy);
  // Unlike VaultApiTextCopy, a duplicate cut to 4 units does get a terminator.
  EXPECT_EQ(VaultApiTextDuplicate(&copy, u"abcdef", 4), kVaultOk);
  EXPECT_EQ(std::u16string(copy), u"abcd");
  VaultApiFree(copy);

  const char16_t* plain = u"name";
  const char16_t* converted = nullptr;
  EXPECT_EQ(VaultApiConvertSeparators(plain, &converted, u'|'), kVaultOk);
  // With nothing to convert the input pointer itself comes back and must not be freed. A converted
  // text is a new allocation, so callers compare the pointers before freeing.
  EXPECT_EQ(converted, plain);
  const char16_t* mixed = u"/a\\b|c/d";
  EXPECT_EQ(VaultApiConvertSeparators(mixed, &converted, u'|'), kVaultOk);
  EXPECT_EQ(std::u16string(converted), u"|a|b|c|d");
  VaultApiFree(const_cast<char16_t*>(converted));
}

TEST(ReservedTest, EntriesAndQueriesGiveEmptyResults) {
  EXPECT_EQ(VaultApiReserved(u"anything"), kVaultOk);
  EXPECT_EQ(VaultApiReservedContext1(nullptr), kVaultOk);
  EXPECT_EQ(VaultApiReservedContext2(nullptr), kVaultOk);
  uint32_t value = 9;
  EXPECT_EQ(VaultApiReservedQuery(nullptr, &value), kVaultOk);
  EXPECT_EQ(value, 0u);
  value = 9;
  EXPECT_EQ(VaultApiReservedQuery2(nullptr, &value), kVaultOk);
  EXPECT_EQ(value, 0u);
  uint64_t wide = 9;
  EXPECT_EQ(VaultApiReservedQuery64(nullptr, &wide), kVaultOk);
  EXPECT_EQ(wide, 0u);
  char16_t text[4] = {u'x', u'y', u'z', 0};
  EXPECT_EQ(VaultApiReservedQueryText(nullptr, text, sizeof text), kVaultOk);
  EXPECT_EQ(text[0], 0);
  // Emptying the text writes just the first unit; the rest of the buffer stays.
  EXPECT_EQ(text[1], u'y');
}

// Shifts Unix seconds by the 11644473600 seconds between 1601 and 1970 and scales to ticks of 100
// nanoseconds. The sum is signed because earlier dates are negative: 1601-01-01 is -11644473600
// and gives 0. If date fails, stoll throws on the empty text.
uint64_t DateTicks(const std::string& date) {
  std::string seconds = Run("date -u -d '" + date + "' +%s");
  return static_cast<uint64_t>(std::stoll(seconds) + 11644473600ll) * 10000000ull;
}

TEST(TicksTest, DatesAgreeWithDateAndRoundTrip) {
  struct Case {
    uint16_t year, month, day, hour, minute, second, millisecond;
    const char* date;
  };
  const Case cases[] = {
      {1601, 1, 1, 0, 0, 0, 0, "1601-01-01 00:00:00"},
      {1970, 1, 1, 0, 0, 0, 0, "1970-01-01 00:00:00"},
      {2000, 2, 29, 12, 30, 45, 0, "2000-02-29 12:30:45"},
      {2024, 12, 31, 23, 59, 59, 0, "2024-12-31 23:59:59"},
      {9999, 12, 31, 23, 59, 59, 999, "9999-12-31 23:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    uint64_t ticks = 1;
    EXPECT_EQ(VaultApiTicksFromDate(c.year, c.month, c.day, c.hour, c.minute, c.second,
                                    c.millisecond, &ticks),
              kVaultOk);
    // One millisecond is 10000 ticks, so the 999 of the last case adds 9990000 to what date gives
    // for whole seconds.
    EXPECT_EQ(ticks, DateTicks(c.date) + c.millisecond * 10000ull);
    uint16_t parts[7] = {};
    EXPECT_EQ(VaultApiTicksToDate(ticks, &parts[0], &parts[1], &parts[2], &parts[3], &parts[4],
                                  &parts[5], &parts[6]),
              kVaultOk);
    const uint16_t expected[7] = {c.year,   c.month,  c.day,        c.hour,
                                  c.minute, c.second, c.millisecond};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(parts[i], expected[i]) << "part " << i;
  }
  // Fixed figures check the two epochs without date(1), so an error shared with DateTicks would
  // show.
  uint64_t ticks = 1;
  VaultApiTicksFromDate(1601, 1, 1, 0, 0, 0, 0, &ticks);
  EXPECT_EQ(ticks, 0u);
  VaultApiTicksFromDate(1970, 1, 1, 0, 0, 0, 0, &ticks);
  EXPECT_EQ(ticks, 116444736000000000ull);
}

TEST(TicksTest, InvalidDatesGiveMinusOneAndSucceed) {
  struct Case {
    uint16_t year, month, day, hour, minute, second, millisecond;
  };
  // Each row breaks one limit. 1900 is divisible by 100 but not by 400 and so has no 29 February,
  // unlike 2000 in the test above; 1600 lies before the first tick.
  const Case cases[] = {
      {1900, 2, 29, 0, 0, 0, 0}, {2023, 2, 29, 0, 0, 0, 0},   {2023, 13, 1, 0, 0, 0, 0},
      {2023, 0, 1, 0, 0, 0, 0},  {1600, 12, 31, 0, 0, 0, 0},  {2023, 1, 1, 24, 0, 0, 0},
      {2023, 1, 1, 0, 60, 0, 0}, {2023, 1, 1, 0, 0, 0, 1000},
  };
  for (const Case& c : cases) {
    uint64_t ticks = 5;
    EXPECT_EQ(VaultApiTicksFromDate(c.year, c.month, c.day, c.hour, c.minute, c.second,
                                    c.millisecond, &ticks),
              kVaultOk);
    // The call still returns kVaultOk, so a caller learns of a bad date only by comparing the
    // ticks with UINT64_MAX.
    EXPECT_EQ(ticks, UINT64_MAX) << c.year << "-" << c.month << "-" << c.day << " " << c.hour;
  }
}

}  // namespace
}  // namespace c_interface_test
}  // namespace corvenna
