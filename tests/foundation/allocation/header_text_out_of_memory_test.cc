/*
 * Runs mail header operations while allocation fails and expects the return code 200 from each,
 * with the earlier content kept where an object lives on. Inputs are built before a
 * FailingAllocations guard starts, and the guard's scope is closed before the test needs the heap
 * again. The inputs are long so that the operations have to ask for a block.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/mail/header_text.h"
#include "foundation/mail/japanese_header_encoder.h"
#include "foundation/mail/japanese_text.h"
#include "foundation/mail/mime_words.h"
#include "foundation/mail/packed_string_list.h"
#include "tests/foundation/allocation/wrapped_allocator.h"

namespace corvenna {
namespace {

using wrapped_allocator::FailingAllocations;

// Every operation needs a heap block for a 300-byte result; each must say
// 200 instead of returning a cut result as a success.
TEST(HeaderTextOutOfMemoryTest, EveryOperationReportsTheFailedAllocation) {
  const std::string ascii(300, 'a');
  std::string sjis;
  // 150 pairs of bytes make 300 bytes, the same length as the ASCII input.
  for (int i = 0; i < 150; ++i) sjis += "\x82\xA0";
  // Wrapped in the =?charset?encoding?text?= form of an encoded word, so the decoder meets a word
  // to decode and not just plain text.
  const std::string words = std::string("=?x?Q?") + ascii + "?=";
  const std::string jis_word = std::string("=?ISO-2022-JP?Q?") + ascii + "?=";
  const std::string folded = std::string("a\r\n ") + ascii;
  struct Case {
    const char* what;
    std::function<int()> run;
  } cases[] = {
      {"Fold", [&] { return HeaderText().Fold(ascii.c_str(), 300, 10); }},
      {"Fold with charset", [&] { return HeaderText().Fold(sjis.c_str(), 20, "x"); }},
      {"EncodeWords", [&] { return HeaderText().EncodeWords(ascii.c_str(), 300, "x", 0); }},
      {"Unfold", [&] { return HeaderText().Unfold(folded.c_str()); }},
      {"SetDotStuffed", [&] { return HeaderText().SetDotStuffed(ascii.c_str()); }},
      {"AppendSjisAsJis", [&] { return JapaneseTextCodec().AppendSjisAsJis(sjis.c_str()); }},
      {"AppendJisAsSjis", [&] { return JapaneseTextCodec().AppendJisAsSjis(ascii.c_str()); }},
      {"AppendJisWord", [&] { return JapaneseTextCodec().AppendJisWord(sjis.c_str(), true); }},
      {"AppendDecodedWords",
       [&] { return JapaneseTextCodec().AppendDecodedWords(jis_word.c_str()); }},
      {"AppendParameter",
       [&] { return JapaneseTextCodec().AppendParameter("n", sjis.c_str(), 300, 1, "", 0); }},
      {"SetDecodedMimeWords",
       [&] { return JapaneseTextCodec().SetDecodedMimeWords(words.c_str(), 0); }},
      {"EncodeStructured",
       [&] { return JapaneseHeaderEncoder().EncodeStructured(sjis.c_str(), 76, 1, ""); }},
      {"JapaneseHeaderEncoder::Fold",
       [&] { return JapaneseHeaderEncoder().Fold(sjis.c_str(), 76, 1, ""); }},
      {"PackedStringList::Append", [&] { return PackedStringList().Append(ascii.c_str()); }},
  };
  for (const Case& c : cases) {
    // The object under test is a temporary made inside run, so its constructor also runs under the
    // failure and no state passes from one case to the next.
    FailingAllocations failing;
    EXPECT_EQ(c.run(), 200) << c.what;
  }
}

TEST(HeaderTextOutOfMemoryTest, DecodingInPlaceKeepsTheTextWhenMemoryRunsOut) {
  // 5 + 6 + 300 + 2 = 313 characters. The 300 letters are valid Base64 for 225 bytes, so there is
  // a real result to store, yet the undecoded text has to be found afterwards.
  const std::string text = std::string("keep =?x?B?") + std::string(300, 'Q') + "?=";
  TextBuffer buffer;
  ASSERT_EQ(buffer.Set(text.c_str()), 0);
  {
    FailingAllocations failing;
    EXPECT_EQ(MimeWordDecoder::DecodeMimeWords(buffer, 0), 200);
  }
  EXPECT_EQ(std::string(buffer.Data(), static_cast<size_t>(buffer.Length())), text);
}

TEST(HeaderTextOutOfMemoryTest, PackedStringListStaysUsableAfterAFailedGrowth) {
  PackedStringList list;
  ASSERT_EQ(list.Append("small"), 0);
  const std::string big(200, 'b');
  {
    FailingAllocations failing;
    EXPECT_EQ(list.Append(big.c_str()), 200);
    // Replacing the entry needs room for 200 characters where 5 were; the old text must not be
    // lost when that room is refused.
    EXPECT_EQ(list.Set(0, big.c_str()), 200);
    EXPECT_EQ(list.SetCount(100), 200);
  }
  EXPECT_EQ(list.Count(), 1);
  EXPECT_STREQ(list.Data(0), "small");
  ASSERT_EQ(list.Append(big.c_str()), 0);
  // Here 200 is the length of big, not the error code.
  EXPECT_EQ(list.Length(1), 200);
}

}  // namespace
}  // namespace corvenna
