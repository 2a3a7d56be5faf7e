#include "foundation/mail/mime_words.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/mail/header_text.h"

namespace corvenna {
namespace {

std::string Contents(TextBuffer& buffer) {
  return std::string(buffer.Data(), static_cast<size_t>(buffer.Length()));
}

std::string DecodeWords(const std::string& text) {
  TextBuffer buffer;
  EXPECT_EQ(buffer.Set(text.data(), static_cast<int>(text.size())), 0);
  EXPECT_EQ(MimeWordDecoder::DecodeMimeWords(buffer, 0), 0);
  return Contents(buffer);
}

std::string DecodeWord(const std::string& word) {
  TextBuffer buffer;
  EXPECT_EQ(buffer.Set(word.data(), static_cast<int>(word.size())), 0);
  EXPECT_EQ(MimeWordDecoder::DecodeMimeWord(buffer), 0);
  return Contents(buffer);
}

struct Case {
  const char* input;
  const char* expected;
};

TEST(MimeWordDecoderTest, WhitespaceBetweenWordsGoesAndTextAroundWordsStays) {
  const Case cases[] = {
      {"=?utf-8?Q?a_b?= =?utf-8?B?Yw==?=", "a bc"},
      {"=?utf-8?Q?a?=\r\n\t =?utf-8?Q?b?=", "ab"},
      {"=?utf-8?Q?x?= plain word", "x plain word"},
      {"before =?utf-8?q?x?=", "before x"},
      {"=?utf-8?Q?x?= \r\n", "x"},
      {"=?utf-8?Q?x?= =?not a word", "x =?not a word"},
      {"=?utf-8?B?QUJD?=def", "ABCdef"},
      {"no words at all", "no words at all"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeWords(c.input), c.expected) << c.input;
}

TEST(MimeWordDecoderTest, MalformedWordsStayAsText) {
  const char* const texts[] = {
      "=?utf-8",           // no '?' after the charset
      "=?utf-8?Q",         // no '?' after the encoding
      "=?utf-8?Q?abc",     // no closing "?="
      "=?utf-8?X?abc?=",   // unknown encoding letter
      "=?utf-8?QB?abc?=",  // encoding of two letters
      "=?a?Q?=",           // the closing "?=" would overlap the frame
      "=?ISO-2022-JP?B?=", "=?\?=", "x=?", "=",
  };
  for (const char* text : texts) EXPECT_EQ(DecodeWords(text), text) << text;
}

TEST(MimeWordDecoderTest, SingleWordDecodesItsEscapesAndLeavesBadOnesAsText) {
  const Case cases[] = {
      {"=?utf-8?Q?=41=4?=", "A=4"},
      {"=?utf-8?Q?a=zzb?=", "a=zzb"},
      {"=?utf-8?Q?ab=?=", "ab"},
      {"=?utf-8?Q?under_score?=", "under score"},
      {"=?utf-8?b?QUJD?=", "ABC"},
      {"=?utf-8?B?QU*JD=ignored?=", "ABC"},
      {"=?utf-8?Q?\?=", ""},
      {"=?utf-8?B?\?=", ""},
      // Not a whole word, or too short for its frame: unchanged.
      {"=?ISO-2022-JP?B?=", "=?ISO-2022-JP?B?="},
      {"=?a?B?=", "=?a?B?="},
      {"=?a?B?", "=?a?B?"},
      {"x=?a?B?QQ==?=", "x=?a?B?QQ==?="},
      {"=?a?Z?QQ==?=", "=?a?Z?QQ==?="},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeWord(c.input), c.expected) << c.input;
}

TEST(MimeWordDecoderTest, DecodedBytesKeepNulsAndHighBytes) {
  EXPECT_EQ(DecodeWords("=?x?B?AP8A?= ok"), std::string("\0\xff\0 ok", 6));
}

std::string AllBytes() {
  std::string data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
  return data;
}

TEST(MimeWordDecoderTest, EncodedWordsDecodeBackToTheirData) {
  const std::string all = AllBytes();
  const char* const charsets[] = {"UTF-8", "ISO-8859-1", "x"};
  const int chunks[] = {0, 1, 2, 3, 7, 1000};
  for (const char* charset : charsets) {
    for (int chunk : chunks) {
      for (size_t length : {size_t{1}, size_t{2}, size_t{44}, size_t{45}, all.size()}) {
        HeaderText encoded;
        ASSERT_EQ(encoded.EncodeWords(all.data(), static_cast<int>(length), charset, chunk), 0);
        EXPECT_EQ(DecodeWords(Contents(encoded)), all.substr(0, length))
            << charset << " chunk " << chunk << " length " << length;
      }
    }
  }
}

}  // namespace
}  // namespace corvenna
