/*
 * Checks the conversions between UTF-16, UCS-4 and the locale's code set, including their byte
 * counts, buffer ownership and error codes. The converters belong to the process and take their
 * code set from LC_ALL when opened, so the fixture closes and reopens them around each change of
 * the variable. Most tests let the function allocate and free the result themselves; one passes
 * its own buffer. The reported sizes include the terminator.
 */
#include "vault/storage/charset.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Opens the converters for the locale named by LC_ALL; restores the
// environment and the converters of the process afterwards.
class CharsetTest : public ::testing::Test {
 protected:
  // The shutdown has to come first: CharsetInit does nothing when the converters are already open,
  // so the old code set would stay in use.
  void UseLocale(const char* name) {
    CharsetShutdown();
    setenv("LC_ALL", name, 1);
    CharsetInit();
  }
  void SetUp() override {
    const char* saved = getenv("LC_ALL");
    // An unset variable and an empty one are kept apart, so TearDown can put back exactly what was
    // there.
    had_lc_all_ = saved != nullptr;
    // Copied into a string because the setenv in UseLocale may invalidate the pointer from getenv.
    if (had_lc_all_) saved_lc_all_ = saved;
    UseLocale("C.UTF-8");
  }
  void TearDown() override {
    CharsetShutdown();
    if (had_lc_all_) {
      setenv("LC_ALL", saved_lc_all_.c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
    // Reopens under the restored environment, so later tests in the process do not inherit
    // C.UTF-8.
    CharsetInit();
  }

  bool had_lc_all_ = false;
  std::string saved_lc_all_;
};

TEST_F(CharsetTest, EmptyTextGivesOnlyTheTerminator) {
  char* out = nullptr;
  size_t bytes = 0;
  ASSERT_EQ(CharsetUStrToLocale(u"", &out, &bytes, true), 0);
  EXPECT_EQ(bytes, 1u);
  EXPECT_EQ(out[0], 0);
  free(out);
}

TEST_F(CharsetTest, AccentedLetterTakesTwoBytesInUtf8) {
  char* out = nullptr;
  size_t bytes = 0;
  ASSERT_EQ(CharsetUStrToLocale(u"\u00E9", &out, &bytes, true), 0);
  // Two bytes for the letter and one for the terminator.
  EXPECT_EQ(bytes, 3u);
  EXPECT_STREQ(out, "\xC3\xA9");
  free(out);
}

TEST_F(CharsetTest, CharacterBeyondBmpRoundTripsAsSurrogatePair) {
  const char* locale_text = "a\xF0\x9F\x98\x80z";  // a U+1F600 z
  char16_t* utf16 = nullptr;
  size_t bytes = 0;
  ASSERT_EQ(CharsetLocaleToUStr(locale_text, &utf16, &bytes, true), 0);
  EXPECT_EQ(bytes, 10u);  // four units and a 2-byte terminator
  EXPECT_EQ(std::u16string(utf16), u"a\U0001F600z");
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00.
  EXPECT_EQ(utf16[1], 0xD83D);
  EXPECT_EQ(utf16[2], 0xDE00);

  char* back = nullptr;
  ASSERT_EQ(CharsetUStrToLocale(utf16, &back, &bytes, true), 0);
  EXPECT_STREQ(back, locale_text);
  EXPECT_EQ(bytes, strlen(locale_text) + 1);

  char32_t* ucs4 = nullptr;
  ASSERT_EQ(CharsetUStrToUcs4(utf16, &ucs4, &bytes, true), 0);
  EXPECT_EQ(std::u32string(ucs4), U"a\U0001F600z");
  EXPECT_EQ(bytes, 4 * 4u);  // three characters and a 4-byte terminator
  char16_t* again = nullptr;
  ASSERT_EQ(CharsetUcs4ToUStr(ucs4, &again, &bytes, true), 0);
  EXPECT_EQ(std::u16string(again), u"a\U0001F600z");
  // The same four units that counted 10 bytes from the locale text count 12 here, as this
  // direction reports a four-byte terminator.
  EXPECT_EQ(bytes, 4 * 2 + 4u);
  free(utf16);
  free(back);
  free(ucs4);
  free(again);
}

TEST_F(CharsetTest, CallerBufferGetsWhatFitsAndTheFullLength) {
  char buffer[8];
  memset(buffer, '#', sizeof(buffer));
  char* out = buffer;
  // On entry this is the room in the buffer, on return the full length needed. Three bytes take
  // "hel" with no terminator, the fourth keeps its '#', and 6 comes back for "hello" and its
  // terminator.
  size_t bytes = 3;
  ASSERT_EQ(CharsetUStrToLocale(u"hello", &out, &bytes, false), 0);
  EXPECT_EQ(bytes, 6u);
  EXPECT_EQ(std::string(buffer, 4), "hel#");

  // Set again, because the last call overwrote it with the needed length.
  bytes = sizeof(buffer);
  ASSERT_EQ(CharsetUStrToLocale(u"hello", &out, &bytes, false), 0);
  EXPECT_STREQ(buffer, "hello");

  char* none = nullptr;  // no buffer: only the length
  bytes = 0;
  ASSERT_EQ(CharsetUStrToLocale(u"hello", &none, &bytes, false), 0);
  EXPECT_EQ(bytes, 6u);
}

TEST_F(CharsetTest, LongTextGrowsTheBuffer) {
  // The result takes 3 x 5000 + 1 = 15001 bytes, three times the number of characters, so a buffer
  // sized by the character count would not do.
  std::u16string text(5000, u'\u20AC');  // three bytes each in UTF-8
  char* out = nullptr;
  size_t bytes = 0;
  ASSERT_EQ(CharsetUStrToLocale(text.c_str(), &out, &bytes, true), 0);
  ASSERT_EQ(bytes, 3 * text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) ASSERT_EQ(std::string(out + 3 * i, 3), "\xE2\x82\xAC");
  free(out);
}

TEST_F(CharsetTest, AllocatingReplacesTheBufferOutHeld) {
  char16_t* out = static_cast<char16_t*>(malloc(64));  // a leak if it is not freed
  size_t bytes = 0;
  ASSERT_EQ(CharsetLocaleToUStr("x", &out, &bytes, true), 0);
  EXPECT_EQ(std::u16string(out), u"x");
  char16_t* kept = out;
  // 0xFF never occurs in UTF-8. The old block may be freed only after the conversion has
  // succeeded, or out would be left dangling.
  EXPECT_EQ(CharsetLocaleToUStr("\xFF", &out, &bytes, true), EILSEQ);
  EXPECT_EQ(out, kept);  // a failed conversion leaves it alone
  free(out);
}

TEST_F(CharsetTest, BadArgumentsAndBadText) {
  char* out = nullptr;
  size_t bytes = 0;
  EXPECT_EQ(CharsetUStrToLocale(nullptr, &out, &bytes, true), kVaultInvalidParameter);
  EXPECT_EQ(CharsetUStrToLocale(u"a", nullptr, &bytes, true), kVaultInvalidParameter);
  EXPECT_EQ(CharsetUStrToLocale(u"a", &out, nullptr, false), kVaultInvalidParameter);
  EXPECT_EQ(CharsetUStrToLocale(u"a\xD800z", &out, &bytes, true), EILSEQ);  // lone surrogate
  char32_t* ucs4 = nullptr;
  // A low surrogate with no high one before it is as invalid as the lone high one above.
  EXPECT_EQ(CharsetUStrToUcs4(u"\xDC00", &ucs4, &bytes, true), EILSEQ);
  char16_t* utf16 = nullptr;
  // 0xC3 starts a two-byte sequence that never ends, which gives EINVAL for incomplete input
  // rather than EILSEQ for invalid input.
  EXPECT_EQ(CharsetLocaleToUStr("\xC3", &utf16, &bytes, true), EINVAL);  // cut short
  // One past U+10FFFF, the last code point.
  EXPECT_EQ(CharsetUcs4ToUStr(U"\x110000", &utf16, &bytes, true), EILSEQ);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ucs4, nullptr);
  EXPECT_EQ(utf16, nullptr);
}

TEST_F(CharsetTest, CodeSetFollowsTheEnvironmentAndLeavesTheProcessLocale) {
  // A null locale only queries. The name is copied because later setlocale calls may overwrite the
  // returned string.
  const std::string process_locale = setlocale(LC_CTYPE, nullptr);
  UseLocale("C");  // ASCII
  char* out = nullptr;
  size_t bytes = 0;
  // ASCII has no such letter, so the conversion fails instead of putting in a substitute.
  EXPECT_EQ(CharsetUStrToLocale(u"\u00E9", &out, &bytes, true), EILSEQ);
  ASSERT_EQ(CharsetUStrToLocale(u"plain", &out, &bytes, true), 0);
  EXPECT_STREQ(out, "plain");
  free(out);
  EXPECT_EQ(setlocale(LC_CTYPE, nullptr), process_locale);
}

TEST_F(CharsetTest, ConversionsNeedTheConverters) {
  CharsetShutdown();
  CharsetShutdown();  // a second shutdown is harmless
  char* locale_text = nullptr;
  char16_t* utf16 = nullptr;
  char32_t* ucs4 = nullptr;
  size_t bytes = 0;
  // The text and arguments are valid, so the error can only come from the closed converters.
  EXPECT_EQ(CharsetUStrToLocale(u"a", &locale_text, &bytes, true), kVaultExternalLibrary);
  EXPECT_EQ(CharsetLocaleToUStr("a", &utf16, &bytes, true), kVaultExternalLibrary);
  EXPECT_EQ(CharsetUcs4ToUStr(U"a", &utf16, &bytes, true), kVaultExternalLibrary);
  EXPECT_EQ(CharsetUStrToUcs4(u"a", &ucs4, &bytes, true), kVaultExternalLibrary);

  CharsetInit();
  CharsetInit();  // a repeat opens nothing more
  ASSERT_EQ(CharsetUStrToUcs4(u"a", &ucs4, &bytes, true), 0);
  EXPECT_EQ(ucs4[0], U'a');
  free(ucs4);
}

}  // namespace
}  // namespace corvenna
