#include "foundation/mail/japanese_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/mail/japanese_header_encoder.h"

namespace corvenna {
namespace {

std::string Contents(TextBuffer& buffer) {
  return std::string(buffer.Data(), static_cast<size_t>(buffer.Length()));
}

int Size(const std::string& text) {
  return static_cast<int>(text.size());
}

std::string SjisToJis(const std::string& sjis) {
  JapaneseTextCodec codec;
  EXPECT_EQ(codec.AppendSjisAsJis(sjis.data(), Size(sjis)), 0);
  return Contents(codec);
}

std::string JisToSjis(const std::string& jis) {
  JapaneseTextCodec codec;
  EXPECT_EQ(codec.AppendJisAsSjis(jis.data(), Size(jis)), 0);
  return Contents(codec);
}

std::string DecodeJisWords(const std::string& text) {
  JapaneseTextCodec codec;
  EXPECT_EQ(codec.AppendDecodedWords(text.data(), Size(text)), 0);
  return Contents(codec);
}

const std::string kA = "\x82\xA0";            // HIRAGANA A in Shift-JIS
const std::string kJisA = "\x1b$B$\"\x1b(B";  // the same in ISO-2022-JP
const std::string kJisWordA = "=?ISO-2022-JP?B?GyRCJCIbKEI=?=";

TEST(JapaneseTextCodecTest, EveryShiftJisPairSurvivesTheTripThroughJis) {
  for (int lead = 0x81; lead <= 0xEF; ++lead) {
    if (!JapaneseTextCodec::IsLeadByte(static_cast<unsigned char>(lead))) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;  // no Shift-JIS character has it
      unsigned char c1 = static_cast<unsigned char>(lead);
      unsigned char c2 = static_cast<unsigned char>(trail);
      JapaneseTextCodec::SjisToJis(c1, c2);
      ASSERT_TRUE(c1 >= 0x21 && c1 <= 0x7E && c2 >= 0x21 && c2 <= 0x7E) << lead << " " << trail;
      JapaneseTextCodec::JisToSjis(c1, c2);
      ASSERT_EQ(c1, lead) << trail;
      ASSERT_EQ(c2, trail) << lead;
    }
  }
}

TEST(JapaneseTextCodecTest, KnownCharactersMapToTheirJisCodes) {
  struct Pair {
    unsigned char sjis[2];
    unsigned char jis[2];
  };
  const Pair pairs[] = {
      {{0x82, 0xA0}, {0x24, 0x22}},  // HIRAGANA A
      {{0x83, 0x41}, {0x25, 0x22}},  // KATAKANA A
      {{0x88, 0x9F}, {0x30, 0x21}},  // first kanji of level 1
      {{0x81, 0x40}, {0x21, 0x21}},  // ideographic space
      {{0xEA, 0xA4}, {0x74, 0x26}},  // last kanji of level 2
  };
  for (const Pair& pair : pairs) {
    unsigned char c1 = pair.sjis[0];
    unsigned char c2 = pair.sjis[1];
    JapaneseTextCodec::SjisToJis(c1, c2);
    EXPECT_EQ(c1, pair.jis[0]);
    EXPECT_EQ(c2, pair.jis[1]);
  }
}

TEST(JapaneseTextCodecTest, ShiftJisTextGetsEscapesAroundEachTwoByteRun) {
  struct Case {
    std::string sjis;
    std::string jis;
  };
  const Case cases[] = {
      {"a" + kA + "b", "a" + kJisA + "b"},
      {kA + kA, "\x1b$B$\"$\"\x1b(B"},
      {kA + "\r\n" + kA, kJisA + "\r\n" + kJisA},
      // A lead byte without its trail is dropped; the run is still closed.
      {kA + "\x82", kJisA},
      {"\x82", ""},
      // An invalid trail byte leaves the pair as it was, outside any run.
      {std::string("\x82\x20", 2), std::string("\x82\x20", 2)},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SjisToJis(c.sjis), c.jis);
    if (c.sjis == c.jis || c.sjis.back() == '\x82') continue;
    EXPECT_EQ(JisToSjis(c.jis), c.sjis);
  }
}

TEST(JapaneseTextCodecTest, HalfWidthKatakanaBecomeFullWidthWithTheirMarksJoined) {
  struct Case {
    std::string half_width;
    std::string full_width;  // Shift-JIS after the trip through ISO-2022-JP
  };
  const Case cases[] = {
      {"\xA1", "\x81\x42"},  // first entry, ideographic full stop
      {"\xDF", "\x81\x4B"},  // last entry, semi-voiced mark alone
      {"\xDE", "\x81\x4A"},  // voiced mark alone
      {"\xB0", "\x81\x5B"},  // prolonged sound mark
      {"\xA6\xB1\xAF\xDD", "\x83\x92\x83\x41\x83\x62\x83\x93"},  // WO A small-TSU N
      {"\xB6\xDE", "\x83\x4B"},                                  // KA + voiced = GA
      {"\xB3\xDE", "\x83\x94"},                                  // U + voiced = VU
      {"\xC2\xDE", "\x83\x64"},                                  // TSU + voiced = DU
      {"\xCA\xDF", "\x83\x70"},                                  // HA + semi-voiced = PA
      {"\xCE\xDE\xCE\xDF", "\x83\x7B\x83\x7C"},                  // BO PO
      {"\xB1\xDE", "\x83\x41\x81\x4A"},                          // A takes no voiced mark
      {"\xB6\xDF", "\x83\x4A\x81\x4B"},                          // KA takes no semi-voiced mark
      {"x\xB6" + kA, "x\x83\x4A" + kA},                          // one run with the full-width text
  };
  for (const Case& c : cases) {
    const std::string jis = SjisToJis(c.half_width);
    EXPECT_EQ(JisToSjis(jis), c.full_width) << c.half_width;
  }
  EXPECT_EQ(SjisToJis("\xB6\xDE"), "\x1b$B%,\x1b(B");
}

TEST(JapaneseTextCodecTest, HalfWidthLookupReadsNoMarkBeyondTheText) {
  const char text[] = "\xB6\xDE";
  unsigned char c1 = 0;
  unsigned char c2 = 0;
  EXPECT_EQ(JapaneseTextCodec::HalfWidthToFullWidth(text, text + 1, c1, c2), 0);
  EXPECT_EQ(c1, 0x83);
  EXPECT_EQ(c2, 0x4A);
  EXPECT_EQ(JapaneseTextCodec::HalfWidthToFullWidth(text, text + 2, c1, c2), 1);
  EXPECT_EQ(c2, 0x4B);
}

TEST(JapaneseTextCodecTest, JisReaderFollowsEscapesAndStopsAtIncompleteInput) {
  struct Case {
    std::string jis;
    std::string sjis;
  };
  const Case cases[] = {
      {"\x1b$@$\"\x1b(Jx", kA + "x"},  // JIS C 6226 in, JIS Roman out
      {"\x1b$B$\"\nx", kA + "\nx"},    // a line break ends the run
      {"\x1bK$\"\x1bHx", kA + "x"},    // the two-letter forms
      {"\x1b$B$", ""},                 // half a pair
      {"\x1b$", ""},                   // half an escape
      {"\x1b", ""},
      {std::string("ab\0cd", 5), "ab"},  // the text ends at a NUL
      {std::string("\x1b$B$\0\"", 6), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(JisToSjis(c.jis), c.sjis);
}

TEST(JapaneseTextCodecTest, JisWordsDecodeBackToShiftJis) {
  JapaneseTextCodec word;
  ASSERT_EQ(word.AppendJisWord(kA.c_str(), false), 0);
  EXPECT_EQ(Contents(word), kJisWordA);
}

std::string Repeat(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// With line breaks a long text becomes words of at most 48 ISO-2022-JP bytes
// (one 64-character base64 line) on folded lines, cut between characters.
// Each word is decoded alone here, so one that leans on the shift state of
// the word before it, or splits a character, reads wrong.
TEST(JapaneseTextCodecTest, LongJisWordsSplitIntoWordsThatDecodeAlone) {
  const std::string kKatakanaGa = "\x83\x4b";
  const std::string kHalfWidthGa = "\xb6\xde";  // KA and the voiced mark
  struct Case {
    std::string text;
    std::vector<std::string> words;  // each word decoded alone
  };
  const Case cases[] = {
      // 21 characters take 3 + 42 + 3 bytes: one word, as before.
      {Repeat(kA, 21), {Repeat(kA, 21)}},
      {Repeat(kA, 22), {Repeat(kA, 21), kA}},
      // Each kana between letters takes its own escapes: 8 bytes, 9 with
      // the letter.
      {Repeat("a" + kA, 11), {Repeat("a" + kA, 5) + "a", kA + Repeat("a" + kA, 4) + "a", kA}},
      {Repeat(kHalfWidthGa, 22), {Repeat(kKatakanaGa, 21), kKatakanaGa}},
      {Repeat("x", 49), {Repeat("x", 48), "x"}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    JapaneseTextCodec codec;
    ASSERT_EQ(codec.AppendJisWord(c.text.c_str(), true), 0);
    const std::string text = Contents(codec);
    std::vector<std::string> words;
    for (size_t start = 0;;) {
      const size_t end = text.find("\r\n ", start);
      const std::string word = text.substr(start, end - start);
      EXPECT_LE(word.size(), 16u + 64u + 2u) << word;  // prefix, one base64 line, "?="
      words.push_back(DecodeJisWords(word));
      if (end == std::string::npos) break;
      start = end + 3;
    }
    EXPECT_EQ(words, c.words) << c.text;
  }
}

TEST(JapaneseTextCodecTest, JisWordDecodingJoinsWordsAndLeavesOtherTextAlone) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {kJisWordA + " \r\n\t" + kJisWordA, kA + kA},
      {"Re: " + kJisWordA + " x", "Re: " + kA + " x"},
      {"=?iso-2022-jp?q?=1B$B$\"=1B(B?=", kA},
      {"=?ISO-2022-JP?Q?a_b=3Dc=zz?=", "a b=c=zz"},
      {"=?ISO-2022-JP?X?abc?=after", "after"},  // unknown encoding: the word goes
      {"=?UTF-8?B?YQ==?=", "=?UTF-8?B?YQ==?="},
      {"=?ISO-2022-JP?B?GyRCJCIbKEI=", "=?ISO-2022-JP?B?GyRCJCIbKEI="},
      // Too short for the fixed frame: left as text.
      {"=?ISO-2022-JP?B?=", "=?ISO-2022-JP?B?="},
      {"=?ISO-2022-JP?Q?=", "=?ISO-2022-JP?Q?="},
      {"=?ISO-2022-JP?=", "=?ISO-2022-JP?="},
      {"=?ISO-2022-JP", "=?ISO-2022-JP"},
      {"=?ISO-2022-JP?B?\?=", ""},
      {"=?ISO-2022-JP?B?=?=", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeJisWords(c.text), c.decoded) << c.text;
}

TEST(JapaneseTextCodecTest, SingleWordDecodersIgnoreWordsShorterThanTheirFrame) {
  JapaneseTextCodec codec;
  const std::string shorts[] = {"=?ISO-2022-JP?B?=", "=?", ""};
  for (const std::string& word : shorts) {
    EXPECT_EQ(codec.AppendDecodedBWord(word.data(), Size(word)), 0);
    EXPECT_EQ(codec.AppendDecodedQWord(word.data(), Size(word)), 0);
  }
  EXPECT_EQ(codec.Length(), 0);
  ASSERT_EQ(codec.AppendDecodedBWord(kJisWordA.data(), Size(kJisWordA)), 0);
  EXPECT_EQ(Contents(codec), kA);
}

TEST(JapaneseTextCodecTest, ParametersWithEightBitValuesBecomeEncodedWords) {
  JapaneseTextCodec plain;
  ASSERT_EQ(plain.AppendParameter("name", "file.txt", 8, 0, "utf-8", 0), 0);
  ASSERT_EQ(plain.AppendParameter("x", "\xC3\xA9", 2, 0, "", 0), 0);
  ASSERT_EQ(plain.AppendParameter("y", "\xC3\xA9", 2, 0, "utf-8", 0), 0);
  EXPECT_EQ(Contents(plain), " name=\"file.txt\" x=\"\xC3\xA9\" y=\"=?utf-8?B?w6k=?=\"");

  // Mode 1: Shift-JIS in ISO-2022-JP words, the first one short enough to
  // share its line with the name.
  std::string value;
  for (int i = 0; i < 60; ++i) value += kA;
  JapaneseTextCodec jis;
  ASSERT_EQ(jis.AppendParameter("filename", value.data(), Size(value), 1, nullptr, 0), 0);
  const std::string text = Contents(jis);
  const std::string head = "\r\n\tfilename=\"";
  ASSERT_EQ(text.substr(0, head.size()), head);
  ASSERT_EQ(text.back(), '"');
  const std::string words = text.substr(head.size(), text.size() - head.size() - 1);
  EXPECT_EQ(words.find("\r\n\t=?ISO-2022-JP?B?"), words.find("\r\n"));
  EXPECT_EQ(DecodeJisWords(words), value);
  // 18 characters (36 bytes) go into the first word, 23 (46 bytes) into
  // each later one, the rest into the last.
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    const size_t end = words.find("\r\n\t", start);
    lines.push_back(DecodeJisWords(words.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 3;
  }
  EXPECT_EQ(lines, (std::vector<std::string>{value.substr(0, 36), value.substr(36, 46),
                                             value.substr(82)}));
}

TEST(JapaneseTextCodecTest, MimeWordsOfAnyCharsetDecodeIntoTheCodec) {
  JapaneseTextCodec codec;
  ASSERT_EQ(codec.SetDecodedMimeWords("=?utf-8?Q?a?= b", 0), 0);
  ASSERT_EQ(codec.AppendDecodedMimeWords(" =?x?B?Yw==?=", 0), 0);
  EXPECT_EQ(Contents(codec), "a b c");
  ASSERT_EQ(codec.SetDecodedWords(kJisWordA.c_str()), 0);
  EXPECT_EQ(Contents(codec), kA);
}

TEST(JapaneseHeaderEncoderTest, StructuredValuesEncodeShiftJisRunsAndQuotedStrings) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"\"" + kA + "\" <a@b>", kJisWordA + " <a@b>"},
      {"\"plain\" " + kA + " <a@b>", "\"plain\" " + kJisWordA + " <a@b>"},
      {kA + "x", kJisWordA + "x"},
      {"<a@b> \"" + kA, "<a@b> " + kJisWordA},  // unterminated quote
  };
  for (const Case& c : cases) {
    JapaneseHeaderEncoder encoder;
    ASSERT_EQ(encoder.EncodeStructured(c.text.c_str(), 0, 1, nullptr), 0);
    EXPECT_EQ(Contents(encoder), c.encoded) << c.text;
  }
  // The encoded text is folded as plain text at the line length.
  JapaneseHeaderEncoder folded;
  ASSERT_EQ(folded.EncodeStructured(("\"" + kA + "\" <a@b>").c_str(), 10, 1, nullptr), 0);
  EXPECT_EQ(Contents(folded), kJisWordA + "\r\n <a@b>");

  JapaneseHeaderEncoder not_japanese;
  ASSERT_EQ(not_japanese.EncodeStructured(("x " + kA).c_str(), 1, 0, "Shift_JIS"), 0);
  EXPECT_EQ(Contents(not_japanese), "x\r\n =?Shift_JIS?B?gqA=?=");
}

TEST(JapaneseHeaderEncoderTest, FoldKeepsAsciiPiecesAndBreaksLongShiftJisRuns) {
  JapaneseHeaderEncoder subject;
  ASSERT_EQ(subject.Fold(("Re: a,b " + kA).c_str(), 76, 1, nullptr), 0);
  EXPECT_EQ(Contents(subject), "Re: a,b " + kJisWordA);

  std::string run;
  for (int i = 0; i < 30; ++i) run += kA;
  // A piece goes out once it passes lineLength - 50 bytes, or 10 bytes for
  // short lines: 6 characters a word at 50, 14 at 76.
  const struct {
    int line_length;
    size_t breaks;
  } runs[] = {{0, 4}, {50, 4}, {76, 2}};
  for (const auto& r : runs) {
    ASSERT_EQ(subject.Fold(run.c_str(), r.line_length, 1, nullptr), 0);
    const std::string folded = Contents(subject);
    size_t breaks = 0;
    for (size_t at = folded.find("\r\n\t"); at != std::string::npos;
         at = folded.find("\r\n\t", at + 1)) {
      ++breaks;
    }
    EXPECT_EQ(breaks, r.breaks) << r.line_length;
    EXPECT_EQ(DecodeJisWords(folded), run) << r.line_length;
  }

  // A blank or comma that ends a long piece at the end of the text starts
  // no line of its own.
  ASSERT_EQ(subject.Fold((kA + " abcdefghij ").c_str(), 0, 1, nullptr), 0);
  EXPECT_EQ(Contents(subject), kJisWordA + " abcdefghij");
  ASSERT_EQ(subject.Fold((kA + " abcdefghij,").c_str(), 0, 1, nullptr), 0);
  EXPECT_EQ(Contents(subject), kJisWordA + " abcdefghij,");
  ASSERT_EQ(subject.Fold((kA + " abcdefghijk").c_str(), 0, 1, nullptr), 0);
  EXPECT_EQ(Contents(subject), kJisWordA + " abcdefghij\r\n\tk");

  ASSERT_EQ(subject.Fold("ascii only", 76, 1, nullptr), 0);
  EXPECT_EQ(Contents(subject), "ascii only");
}

}  // namespace
}  // namespace corvenna
