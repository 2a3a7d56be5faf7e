/*
 * Exercises Base64Decode, which replaces a TextBuffer's text with the decoded bytes, and
 * AppendBase64, which adds encoded text behind what the buffer already holds. Tables pin down
 * padding, alphabet, strictness and line breaks. The later tests cover a source inside the growing
 * buffer, a request too large for it, and encoding followed by decoding for lengths 0 to 150.
 */
#include "foundation/mail/base64.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "tests/foundation/buffer_test_helpers.h"

namespace corvenna {
namespace {

// Copies by Length rather than up to the first NUL, so decoded binary data with zero bytes
// compares in full.
std::string Content(const TextBuffer& b) {
  return std::string(b.Data(), static_cast<size_t>(b.Length()));
}

// Strict decoding refuses incomplete groups and foreign characters; lenient decoding keeps the
// whole bytes it can form. "QQ" is 010000 010000, whose first eight bits are 0x41, "A", while a
// single "Q" has only six bits and gives nothing. Lenient decoding also ends at the padding, so
// "trailing" adds no bytes.
TEST(Base64Test, DecodeTable) {
  struct Case {
    const char* text;
    bool url_safe;
    bool strict;
    bool skip_whitespace;
    int result;
    std::string expected;  // when result is 0
  } cases[] = {
      {"QQ==", false, true, false, 0, "A"},
      {"Q", false, true, false, -1, ""},
      {"QQ", false, true, false, -1, ""},
      {"Q", false, false, false, 0, ""},
      {"QQ", false, false, false, 0, "A"},
      {"QUI=", false, true, false, 0, "AB"},
      {"QUI", false, true, false, -1, ""},
      {"QUI", false, false, false, 0, "AB"},
      {"QUJD", false, true, false, 0, "ABC"},
      {"QQ==\n", false, true, true, -1, ""},  // the padding test sees the trailing LF
      {"QU\r\nJD", false, true, true, 0, "ABC"},
      {"Q Q==", false, false, false, 0, "A"},  // invalid characters are skipped
      {"Q Q==", false, true, false, -1, ""},
      {"+/8=", false, true, false, 0, "\xFB\xFF"},
      {"-_8=", true, true, false, 0, "\xFB\xFF"},
      {"+/8=", true, true, false, -1, ""},
      {"QUJDRA==trailing", false, false, false, 0, "ABCD"},
  };
  for (const Case& c : cases) {
    TextBuffer b;
    b.Set(c.text);
    int result = Base64Decode(b, c.url_safe, c.strict, c.skip_whitespace);
    EXPECT_EQ(result, c.result) << c.text;
    // The content is compared only after success; the table makes no promise about the buffer
    // after a failure.
    if (result == 0) {
      EXPECT_EQ(Content(b), c.expected) << c.text;
    }
  }
}

TEST(Base64Test, AppendTable) {
  struct Case {
    std::string data;
    bool url_safe;
    std::string expected;
  } cases[] = {
      {"A", false, "QQ=="},   {"A", true, "QQ"},           {"AB", false, "QUI="},
      {"ABC", false, "QUJD"}, {"\xFB\xFF", false, "+/8="}, {"\xFB\xFF", true, "-_8"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    TextBuffer b;
    // The prefix shows that encoding appends and leaves earlier text alone.
    b.Set("pre:");
    EXPECT_EQ(
        AppendBase64(b, c.data.data(), static_cast<int>(c.data.size()), false, 64, c.url_safe), 0);
    EXPECT_EQ(Content(b), "pre:" + c.expected) << c.data;
  }
}

// A 64-character line holds 16 groups, or 48 bytes. 48 bytes therefore need no break, since none
// follows the last line, and 97 bytes break at 64 and at 64 + 2 + 64 = 130, the 2 being the CR LF
// itself.
TEST(Base64Test, AppendBreaksLinesBetweenGroups) {
  std::string data(97, '\x5A');
  struct Case {
    int bytes;
    int line_length;
    std::vector<size_t> breaks;  // offsets of CR LF in the text
  } cases[] = {
      {48, 64, {}},        {49, 64, {64}},
      {97, 64, {64, 130}}, {49, 0, {64}},  // not a positive multiple of 4: 48 bytes per line
      {7, 4, {4, 10}},                     // 3 bytes per line
  };
  for (const Case& c : cases) {
    TextBuffer b;
    ASSERT_EQ(AppendBase64(b, data.data(), c.bytes, true, c.line_length, false), 0);
    std::string text = Content(b);
    std::vector<size_t> breaks;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
      breaks.push_back(at);
    EXPECT_EQ(breaks, c.breaks) << c.bytes << " bytes, line " << c.line_length;
  }
}

// The source lies inside the buffer, whose store moves as it grows.
TEST(Base64Test, AppendOfOwnContentAcrossGrowth) {
  // With the flag on, a store left behind is zeroed, so reading the source from it after the move
  // would encode the wrong bytes.
  for (bool zero_memory : {false, true}) {
    ZeroMemoryScope zero(zero_memory);
    TextBuffer b;
    std::string text(98, 'k');
    text[0] = 'A';
    b.Set(text.c_str());
    ASSERT_EQ(AppendBase64(b, b.Data(), 3, false, 0, false), 0);  // inline -> heap
    EXPECT_EQ(Content(b), text + "QWtr");                         // "Akk"
    const std::string before = Content(b);
    // Encodes a separate copy of the same bytes, which gives the expected text without any
    // overlap.
    TextBuffer apart;
    ASSERT_EQ(AppendBase64(apart, before.data(), b.Length(), false, 0, false), 0);
    ASSERT_EQ(AppendBase64(b, b.Data(), b.Length(), false, 0, false), 0);  // a larger block
    EXPECT_EQ(Content(b), before + Content(apart));
  }
}

TEST(Base64Test, TextPastTheBufferLimitIsRefused) {
  TextBuffer b;
  b.Set("keep");
  const char bytes[] = "0123456789";
  // The array has 11 bytes, so the refusal must come before the source is read. The encoded text
  // would need about 2.86 billion characters, more than an int can count.
  EXPECT_EQ(AppendBase64(b, bytes, INT_MAX, false, 0, false), 200);
  EXPECT_EQ(Content(b), "keep");
}

TEST(Base64Test, RoundTripsEveryLength) {
  // The fixed seed gives the same bytes on every run, so a failing length can be reproduced.
  std::mt19937 random(7);
  for (int length = 0; length <= 150; ++length) {
    std::string data;
    for (int i = 0; i < length; ++i) data += static_cast<char>(random());
    for (bool url_safe : {false, true}) {
      TextBuffer b;
      // Lines are broken here, so text from more than 48 bytes contains CR LF, and the decode must
      // skip whitespace even when strict.
      ASSERT_EQ(AppendBase64(b, data.data(), length, true, 64, url_safe), 0);
      // url-safe text carries no padding, so only the standard form is strict.
      ASSERT_EQ(Base64Decode(b, url_safe, !url_safe, true), 0) << length;
      EXPECT_EQ(Content(b), data) << length << " url " << url_safe;
    }
  }
}

}  // namespace
}  // namespace corvenna
