#include "foundation/mail/header_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace corvenna {
namespace {

std::string Contents(TextBuffer& buffer) {
  return std::string(buffer.Data(), static_cast<size_t>(buffer.Length()));
}

struct SplitCase {
  const char* line;
  const char* head;   // the buffer's text up to its first NUL afterwards
  const char* value;  // what SplitLine points at
};

TEST(HeaderTextTest, SplitLineCutsAtTheFirstColonOutsideQuotes) {
  const SplitCase cases[] = {
      {"Subject: \t hello: world", "Subject", "hello: world"},
      {"\"a:b\" c: d", "\"a:b\" c", "d"},
      {"NoColon", "NoColon", ""},
      {"Trailing:", "Trailing", ""},
      {" continued line", "", "continued line"},
      {"\tx", "", "x"},
      {"\xC3\xA9t\xC3\xA9: v", "\xC3\xA9t\xC3\xA9", "v"},  // an 8-bit byte is above 32
  };
  for (const SplitCase& c : cases) {
    HeaderText line;
    ASSERT_EQ(line.Set(c.line), 0);
    const char* value = line.SplitLine();
    ASSERT_NE(value, nullptr) << c.line;
    EXPECT_STREQ(line.Data(), c.head) << c.line;
    EXPECT_STREQ(value, c.value) << c.line;
  }
  HeaderText empty;
  EXPECT_EQ(empty.SplitLine(), nullptr);
}

struct FoldCase {
  const char* text;
  int line_length;
  const char* expected;
};

TEST(HeaderTextTest, PlainFoldBreaksBeforeTheBlankThatPassesTheLineLength) {
  const FoldCase cases[] = {
      {"aaa bbb ccc", 4, "aaa\r\n bbb\r\n ccc"},
      {"aaa bbb ccc", 100, "aaa bbb ccc"},
      {"aaa ", 4, "aaa"},  // a break would end the value: the blank goes instead
      {"ab\r\ncd", 100, "ab  cd"},
      {"ab\r\ncd", 0, "ab\r\ncd"},
      {"abcdefgh ij", 3, "abcdefgh\r\n ij"},
      // Only 0 means "do not fold": a negative length is passed at once.
      {"aa bb\tcc", -1, "aa\r\n bb\r\n\tcc"},
      {"a b", INT_MIN, "a\r\n b"},
  };
  for (const FoldCase& c : cases) {
    HeaderText folded;
    ASSERT_EQ(folded.Set("stale"), 0);
    ASSERT_EQ(folded.Fold(c.text, static_cast<int>(std::strlen(c.text)), c.line_length), 0);
    EXPECT_EQ(Contents(folded), c.expected) << c.text << " / " << c.line_length;
  }
}

TEST(HeaderTextTest, FoldWithCharsetEncodesOnlyThePiecesWithEightBitBytes) {
  const std::string text = "plain \xC3\xA9t\xC3\xA9 end";
  HeaderText folded;
  ASSERT_EQ(folded.Fold(text.data(), static_cast<int>(text.size()), 3, "utf-8", 0), 0);
  EXPECT_EQ(Contents(folded), "plain\r\n =?utf-8?B?w6l0w6k=?=\r\n end");

  // Without 8-bit bytes, or without a charset, it is plain folding.
  ASSERT_EQ(folded.Fold("aaa bbb", 3, "utf-8"), 0);
  EXPECT_EQ(Contents(folded), "aaa\r\n bbb");
  ASSERT_EQ(folded.Fold(text.data(), static_cast<int>(text.size()), 100, "", 0), 0);
  EXPECT_EQ(Contents(folded), text);
}

TEST(HeaderTextTest, FoldWithCharsetEndsOnNoLineOfOnlyWhitespace) {
  const FoldCase cases[] = {
      // The blank that ends the text splits after an encoded piece...
      {"\xC3\xA9\xC3\xA9\xC3\xA9 ", 3, "=?utf-8?B?w6nDqcOp?="},
      // ...and after a plain one.
      {"\xC3\xA9 abcd efg ", 3, "=?utf-8?B?w6kgYWJjZA==?=\r\n efg"},
  };
  for (const FoldCase& c : cases) {
    HeaderText folded;
    ASSERT_EQ(folded.Fold(c.text, c.line_length, "utf-8"), 0);
    EXPECT_EQ(Contents(folded), c.expected) << c.text;
  }
}

TEST(HeaderTextTest, UnfoldUndoesFoldWithEncodedWords) {
  const char* const texts[] = {
      "plain \xC3\xA9t\xC3\xA9 end",
      "\xC3\xA9 \xC3\xA9 \xC3\xA9 words after words",
      "one two three \xE2\x82\xAC four  five \xE2\x82\xAC",
      "\xC3\xA9",
  };
  for (const char* text : texts) {
    for (int line_length : {1, 5, 12, 200}) {
      HeaderText folded;
      ASSERT_EQ(folded.Fold(text, line_length, "utf-8"), 0);
      HeaderText unfolded;
      ASSERT_EQ(unfolded.Unfold(folded.Data()), 0);
      EXPECT_EQ(Contents(unfolded), text) << line_length << ": " << folded.Data();
    }
  }
}

TEST(HeaderTextTest, FoldWithCharsetReadsLineBreaksAsSpacesWithoutChangingTheText) {
  char text[] = "\xC3\xA9\r\nx";
  HeaderText folded;
  ASSERT_EQ(folded.Fold(text, 200, "utf-8"), 0);
  HeaderText unfolded;
  ASSERT_EQ(unfolded.Unfold(folded.Data()), 0);
  EXPECT_EQ(Contents(unfolded), "\xC3\xA9  x");
  EXPECT_STREQ(text, "\xC3\xA9\r\nx");
}

TEST(HeaderTextTest, EncodeWordsCutsDefaultChunksByTheCharsetName) {
  const std::string data(89, 'z');
  HeaderText words;
  ASSERT_EQ(words.EncodeWords(data.data(), 88, "UTF-8", 0), 0);
  // 44 bytes a word: two words of 60 base64 characters each.
  const std::string word = "=?UTF-8?B?" + std::string(60, '?') + "?=";
  std::string text = Contents(words);
  ASSERT_EQ(text.size(), 2 * word.size() + 3);
  EXPECT_EQ(text.substr(word.size(), 3), "\r\n ");

  words.Reset();
  ASSERT_EQ(words.EncodeWords(data.data(), 89, "UTF-8", 0), 0);
  text = Contents(words);
  const std::string last = "\r\n =?UTF-8?B?eg==?=";  // the 89th byte alone
  ASSERT_EQ(text.size(), 2 * word.size() + 3 + last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last);

  // A charset name too long for the default still gets one byte a word.
  const std::string long_charset(100, 'c');
  words.Reset();
  ASSERT_EQ(words.EncodeWords("ab", 2, long_charset.c_str(), 0), 0);
  EXPECT_EQ(Contents(words), "=?" + long_charset + "?B?YQ==?=\r\n =?" + long_charset + "?B?Yg==?=");
}

TEST(HeaderTextTest, EncodeWordsAppendsAndPassesDataThroughWithoutCharset) {
  HeaderText words;
  ASSERT_EQ(words.Set("To: "), 0);
  ASSERT_EQ(words.EncodeWords("abc", 3, "utf-8", 0), 0);
  ASSERT_EQ(words.EncodeWords("\xff", 1, "", 0), 0);
  EXPECT_EQ(Contents(words), "To: =?utf-8?B?YWJj?=\xff");
}

struct UnfoldCase {
  const char* text;
  const char* expected;
};

TEST(HeaderTextTest, UnfoldKeepsTheLastBlankOfEachLineBreak) {
  const UnfoldCase cases[] = {
      {"a\r\n b", "a b"},
      {"a\r\n\t \tb", "a\tb"},
      {"a\r\nb", "a\nb"},
      {"a\r\n  ", "a"},
      {"a\r\n", "a"},
      {"a\rb\nc", "a\rb\nc"},
      {"=?x?Q?a?=\r\n =?x?Q?b?=", "ab"},
  };
  for (const UnfoldCase& c : cases) {
    HeaderText unfolded;
    ASSERT_EQ(unfolded.Unfold(c.text), 0);
    EXPECT_EQ(Contents(unfolded), c.expected) << c.text;
  }
}

TEST(HeaderTextTest, DotStuffingDoublesEveryDotThatStartsALine) {
  const char* text = ".one\n.two\nthree.\n";
  EXPECT_EQ(HeaderText::CountDotLines(text, static_cast<int>(std::strlen(text))), 2);
  EXPECT_EQ(HeaderText::CountDotLines("a.\n", 3), 0);

  HeaderText stuffed;
  ASSERT_EQ(stuffed.SetDotStuffed(text), 0);
  EXPECT_EQ(Contents(stuffed), "..one\n..two\nthree.\n");
  ASSERT_EQ(stuffed.AppendDotStuffed(".x"), 0);
  EXPECT_EQ(Contents(stuffed), "..one\n..two\nthree.\n..x");
  ASSERT_EQ(stuffed.SetDotStuffed("."), 0);
  EXPECT_EQ(Contents(stuffed), "..");
}

TEST(HeaderTextTest, HasEightBitLooksAtEveryByte) {
  EXPECT_FALSE(HeaderText::HasEightBit("plain\x7f"));
  EXPECT_TRUE(HeaderText::HasEightBit("pla\x80in"));
  EXPECT_TRUE(HeaderText::HasEightBit("\0\xff", 2));
  EXPECT_FALSE(HeaderText::HasEightBit(nullptr));
}

}  // namespace
}  // namespace corvenna
