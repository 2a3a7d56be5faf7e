/*
 * Exercises byte buffers that hold short content inside the object and longer content in a heap
 * block, then a pointer array and a string list with similar storage. Two helpers serve the tests:
 * one tells from the data address where the content lies, the other copies it out by length so
 * that NUL bytes count. Capacity is inferred from whether Data() moves between calls, which
 * depends on the zero-memory mode a ZeroMemoryScope sets for its block. The array test also relies
 * on a static count of live objects, which must be zero when it starts.
 */
#include "foundation/text/inline_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base/zero_memory.h"
#include "tests/foundation/buffer_test_helpers.h"

namespace corvenna {
namespace {

// Passes the current data pointer to the two-argument form, so the answer holds only until the
// next call that may move the content.
template <typename Buffer>
bool UsesInlineStore(const Buffer& b) {
  return UsesInlineStore(b, b.Data());
}

template <typename Buffer>
std::string Content(const Buffer& b) {
  return std::string(b.Data(), static_cast<size_t>(b.Length()));
}

// The first Set gives the null Set something to clear. A negative length counts as empty too, and
// the terminating NUL must be there in both cases.
TEST(InlineBufferTest, NullOrNegativeSetGivesEmptyInlineBuffer) {
  TextBuffer b;
  b.Set("something");
  b.Set(nullptr);
  EXPECT_EQ(b.Length(), 0);
  EXPECT_TRUE(UsesInlineStore(b));
  EXPECT_EQ(b.Data()[0], '\0');
  b.Set("abc", -5);
  EXPECT_EQ(b.Length(), 0);
  EXPECT_EQ(b.Data()[0], '\0');
}

// Finding 'b' at index 2 shows that the search runs by length and does not stop at the NUL inside
// the content.
TEST(InlineBufferTest, ContentMayHoldNulBytes) {
  ShortText b;
  ASSERT_EQ(b.Set("a\0b", 3), 0);
  EXPECT_EQ(b.Length(), 3);
  EXPECT_EQ(b.Find('b'), 2);
  EXPECT_EQ(b.Data()[3], '\0');
  EXPECT_TRUE(b.EndsWith("b"));
}

// A grown block is a fresh one while ZeroMemory is on (the old one must be
// wiped), so a changed address shows where the capacity ran out.
template <typename Buffer>
void ExpectGrowthSchedule(int inline_size, int first_capacity, int second_capacity) {
  ZeroMemoryScope zero(true);
  // Long enough for the largest Resize below, which reads second_capacity bytes from it.
  std::string text(static_cast<size_t>(second_capacity + 1), 'q');
  Buffer b;
  ASSERT_EQ(b.Resize(inline_size, text.data()), 0);
  EXPECT_TRUE(UsesInlineStore(b));
  ASSERT_EQ(b.Resize(inline_size + 1, text.data()), 0);
  EXPECT_FALSE(UsesInlineStore(b));
  const char* first = b.Data();
  // Without a source the size changes but the bytes are not supplied, so only the address is
  // checked here; the later calls write the whole text again before the content is compared.
  ASSERT_EQ(b.Resize(first_capacity, nullptr), 0);
  EXPECT_EQ(b.Data(), first) << "capacity " << first_capacity << " kept";
  ASSERT_EQ(b.Resize(first_capacity + 1, text.data()), 0);
  const char* second = b.Data();
  EXPECT_NE(second, first);
  ASSERT_EQ(b.Resize(second_capacity, text.data()), 0);
  EXPECT_EQ(b.Data(), second);
  EXPECT_EQ(Content(b), text.substr(0, static_cast<size_t>(second_capacity)));

  ASSERT_EQ(b.Resize(inline_size, nullptr), 0);  // back inline, block freed
  EXPECT_TRUE(UsesInlineStore(b));
  EXPECT_EQ(Content(b), text.substr(0, static_cast<size_t>(inline_size)));
}

// A new block holds one and a half times the requested length, rounded down. For ShortText, 21
// bytes no longer fit the 20 inline and get 31, then 32 bytes get 48; for TextBuffer, 100 gets 150
// and 151 gets 226.
TEST(InlineBufferTest, GrowsByHalfAgainAndReturnsInline) {
  ExpectGrowthSchedule<TextBuffer>(99, 150, 226);
  ExpectGrowthSchedule<ShortText>(20, 31, 48);
}

// 300 single appends cross the limits of 99, 150 and 226 in both memory modes. Comparing after
// every append names the exact step at which a move lost bytes.
TEST(InlineBufferTest, GrowthWithoutSourceKeepsContent) {
  for (bool zero_memory : {false, true}) {
    ZeroMemoryScope zero(zero_memory);
    TextBuffer b;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
      char c = static_cast<char>('a' + i % 26);
      ASSERT_EQ(b.AppendChar(c), 0);
      expected += c;
      ASSERT_EQ(Content(b), expected) << "after " << i + 1 << " appends";
      ASSERT_EQ(b.Data()[b.Length()], '\0');
    }
  }
}

TEST(InlineBufferTest, AppendNothingChangesNothing) {
  ShortText b;
  b.Set("abc");
  EXPECT_EQ(b.Append("xyz", 0), 0);
  EXPECT_EQ(b.Append(nullptr, 5), 0);
  EXPECT_EQ(b.Append(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(Content(b), "abc");
}

// The source points into the buffer that is growing, so its bytes must be copied before the old
// block is wiped or freed. Lengths go 90, 180, 360: 90 fits inline, 180 gets a block of 270, and
// 360 outgrows that. The 'A' marks where each copy starts, so a shifted copy shows.
TEST(InlineBufferTest, AppendOfOwnContentAcrossGrowth) {
  for (bool zero_memory : {false, true}) {
    ZeroMemoryScope zero(zero_memory);
    TextBuffer b;
    std::string text(90, 'k');
    text[0] = 'A';
    b.Set(text.c_str());
    ASSERT_EQ(b.Append(b.Data(), b.Length()), 0);  // inline -> heap
    ASSERT_EQ(b.Append(b.Data(), b.Length()), 0);  // heap -> larger heap
    EXPECT_EQ(Content(b), text + text + text + text);
  }
}

// The minimum values have no positive counterpart in their own type, so a formatter that simply
// negates them would overflow.
TEST(InlineBufferTest, NumbersAppendInFull) {
  TextBuffer b;
  b.AppendInt(INT_MIN);
  b.AppendChar(' ');
  b.AppendUInt(UINT_MAX);
  b.AppendChar(' ');
  b.AppendInt64(INT64_MIN);
  b.AppendChar(' ');
  b.AppendUInt64(UINT64_MAX);
  EXPECT_EQ(Content(b), "-2147483648 4294967295 -9223372036854775808 18446744073709551615");
  char area[40];
  TextBuffer::FormatInt64(area, sizeof(area), -42);
  EXPECT_STREQ(area, "-42");
}

// The calls run in order while the table is built, so the loop sees the content after all three.
// The lengths far exceed the source array, so refusal must come before any byte is read. With 4
// bytes held, adding INT_MAX - 1 passes INT_MAX by 3; INT_MAX itself fits an int, but a NUL after
// it would not.
TEST(InlineBufferTest, OverflowingLengthsAreRefused) {
  TextBuffer b;
  b.Set("keep");
  const char bytes[] = "0123456789";
  struct Case {
    const char* what;
    int result;
  } cases[] = {
      {"append beyond 64 bits of int", b.Append(bytes, INT64_MAX)},
      {"append past int", b.Append(bytes, static_cast<int64_t>(INT_MAX) - 1)},
      {"resize to INT_MAX", b.Resize(INT_MAX, nullptr)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, 200) << c.what;
    EXPECT_EQ(Content(b), "keep") << c.what;
  }
}

TEST(InlineBufferTest, RemovingAndKeepingRanges) {
  struct Case {
    const char* text;
    const char* op;
    // For "keep" a is the start and b the end, exclusive; for "front" a is the number of bytes to
    // drop; for "strip" it is the character. The other operations ignore both. An end or count
    // beyond the content is cut to its length, and a start after the end gives empty content, but
    // a negative bound or a start at the length returns 432 and changes nothing.
    int a;
    int b;
    int result;
    const char* expected;
  } cases[] = {
      {"abcdefg", "keep", 2, 5, 0, "cde"},
      {"abcdefg", "keep", 2, 99, 0, "cdefg"},
      {"abcdefg", "keep", 5, 2, 0, ""},
      {"abcdefg", "keep", 7, 9, 432, "abcdefg"},
      {"abcdefg", "keep", -1, 3, 432, "abcdefg"},
      {"abcdefg", "keep", 1, -1, 432, "abcdefg"},
      {"abcdefg", "front", 3, 0, 0, "defg"},
      {"abcdefg", "front", 99, 0, 0, ""},
      {"abcdefg", "front", 0, 0, 0, "abcdefg"},
      {"abc", "last", 0, 0, 0, "ab"},
      {"", "last", 0, 0, 0, ""},
      {"\"\"", "strip", '"', 0, 0, ""},
      {"\"a\"b\"\"", "strip", '"', 0, 0, "a\"b"},
      {" \t\xA0value\x01\x7F \r\n", "trim", 0, 0, 0, "value\x01\x7F"},
      {"   ", "trim", 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    TextBuffer b;
    b.Set(c.text);
    // A std::string makes the comparisons below compare text, not literal addresses.
    std::string op = c.op;
    // Trim is the fallback, so a misspelt operation name in the table would run it silently.
    int result = op == "keep"    ? b.KeepRange(c.a, c.b)
                 : op == "front" ? b.RemoveFront(c.a)
                 : op == "last"  ? b.RemoveLast()
                 : op == "strip" ? b.StripChar(static_cast<char>(c.a))
                                 : b.Trim();
    EXPECT_EQ(result, c.result) << op << " " << c.text;
    EXPECT_EQ(Content(b), c.expected) << op << " " << c.text;
    EXPECT_EQ(b.Data()[b.Length()], '\0');
  }
}

// The end 200 is cut to the length 154, leaving 10 + 4 bytes, which fit inline. They come from the
// heap block, so they must be copied out before it is released.
TEST(InlineBufferTest, RangesOnHeapContentMoveBackInline) {
  TextBuffer b;
  std::string text(150, 'x');
  text += "tail";
  b.Set(text.c_str());
  ASSERT_FALSE(UsesInlineStore(b));
  EXPECT_EQ(b.KeepRange(140, 200), 0);
  EXPECT_EQ(Content(b), "xxxxxxxxxxtail");
  EXPECT_TRUE(UsesInlineStore(b));
}

// '@' and '[' are the neighbours of 'A' and 'Z' and catch a range that is off by one. The bytes C4
// and E4 differ by 0x20 just as ASCII cases do, so a fold that depends on the locale could change
// them.
TEST(InlineBufferTest, ToLowerFoldsOnlyAscii) {
  ShortText b;
  b.Set("AbZ[\xC4\xE4@");
  b.ToLower();
  EXPECT_EQ(Content(b), "abz[\xC4\xE4@");
}

TEST(InlineBufferTest, ReadingOutsideTheContent) {
  TextBuffer b;
  b.Set("abcabc");
  EXPECT_EQ(b.CharAt(0), 'a');
  EXPECT_EQ(b.CharAt(6), '\0');
  EXPECT_EQ(b.CharAt(-1), '\0');
  EXPECT_STREQ(b.PtrAt(-1), "");
  EXPECT_STREQ(b.PtrAt(6), "");
  EXPECT_STREQ(b.PtrAt(4), "bc");
  struct Case {
    const char* text;  // null: the character form with c
    char c;
    // Results count from the start of the content, not from here: "bc" from 2 is found at 4. A
    // negative start finds nothing, while an empty text gives 0 even from 7, past the end.
    int from;
    int expected;
  } cases[] = {
      {nullptr, 'c', 0, 2}, {nullptr, 'c', 3, 5}, {nullptr, 'c', -1, -1}, {nullptr, 'z', 0, -1},
      {"", 0, 7, 0},        {"bc", 0, 0, 1},      {"bc", 0, 2, 4},        {"bca", 0, 4, -1},
      {"abc", 0, -1, -1},   {"cabcab", 0, 0, -1}, {"abcabc", 0, 0, 0},
  };
  for (const Case& c : cases) {
    int found = c.text ? b.Find(c.text, c.from) : b.Find(c.c, c.from);
    EXPECT_EQ(found, c.expected) << (c.text ? c.text : std::string(1, c.c)) << " from " << c.from;
  }
  EXPECT_TRUE(b.StartsWith("abca"));
  EXPECT_FALSE(b.StartsWith("abcabcd"));
  EXPECT_TRUE(b.EndsWith(""));
  EXPECT_FALSE(b.EndsWith("xabcabc"));
}

// Format replaces the content, so the second length is 1023 and not the sum of both. The 2001
// characters lose their tail, including the '!'.
TEST(InlineBufferTest, FormatCutsAt1023Characters) {
  TextBuffer b;
  b.Format("An unhandled error occurred in the %s event handler", "ReadData");
  EXPECT_EQ(Content(b), "An unhandled error occurred in the ReadData event handler");
  std::string big(2000, 'z');
  b.Format("%s!", big.c_str());
  EXPECT_EQ(b.Length(), 1023);
  EXPECT_EQ(Content(b), big.substr(0, 1023));
}

// Zero is a valid value, so -1 marks failure. The one-character and empty texts require checking
// the first byte before reading the second, which may lie past the NUL.
TEST(InlineBufferTest, HexPairValue) {
  struct Case {
    const char* p;
    int value;
  } cases[] = {{"41", 0x41}, {"fF", 255}, {"00", 0}, {"4", -1}, {"g1", -1}, {"1g", -1}, {"", -1}};
  for (const Case& c : cases) EXPECT_EQ(TextBuffer::HexPairValue(c.p), c.value) << c.p;
}

// 120 bytes force a heap block, and the NUL at 60 would shorten a copy made by string length.
// Assigning a buffer to itself must not clear it first.
TEST(TextBufferTest, AssignIsByteExact) {
  TextBuffer source;
  std::string text(120, 'a');
  text[60] = '\0';
  source.Set(text.data(), static_cast<int>(text.size()));
  TextBuffer copy;
  ASSERT_EQ(copy.Assign(source), 0);
  EXPECT_EQ(Content(copy), text);
  EXPECT_NE(copy.Data(), source.Data());
  ASSERT_EQ(copy.Assign(copy), 0);
  EXPECT_EQ(Content(copy), text);
}

// Counts construction and destruction. The implicit copy constructor does not add to the count
// although the copy's destructor subtracts, so use it only in objects created in place.
struct LiveCount {
  static int live;
  LiveCount() { ++live; }
  ~LiveCount() { --live; }
};
int LiveCount::live = 0;

// value has no initialiser: it is zero only if the array creates elements with value
// initialisation, as in new Tracked(); a plain new Tracked would leave it unset.
struct Tracked {
  LiveCount count;
  int value;  // zero on creation
};

// With 8-byte pointers, 12 take 96 bytes and fit the 99 inline; 13 take 104 and get a block of
// 156; 19 take 152 and still fit, while 20 need 160 and move.
TEST(OwnedPointerArrayTest, OwnsItsElementsAndGrowsPastTwelveInline) {
  ZeroMemoryScope zero(true);  // fresh blocks on growth show the capacity
  {
    // The inner block destroys the array before the final live count is read, and while zeroing is
    // still on.
    OwnedPointerArray<Tracked> array;
    EXPECT_EQ(array.Last(), nullptr);
    std::vector<Tracked*> made;
    for (int i = 0; i < 12; ++i) made.push_back(array.AddNew());
    EXPECT_TRUE(UsesInlineStore(array));
    made.push_back(array.AddNew());
    EXPECT_FALSE(UsesInlineStore(array));
    const char* block = array.Data();
    for (int i = 13; i < 19; ++i) made.push_back(array.AddNew());
    EXPECT_EQ(array.Data(), block) << "19 pointers fit a capacity of 156";
    made.push_back(array.AddNew());
    EXPECT_NE(array.Data(), block);
    ASSERT_EQ(array.Count(), 20);
    EXPECT_EQ(LiveCount::live, 20);
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(*array.ItemAt(i), made[i]);
      EXPECT_EQ(made[i]->value, 0);
    }
    EXPECT_EQ(*array.Last(), made.back());
    // Outside the array ItemAt gives the address of a null slot, so it can be dereferenced,
    // whereas Last on an empty array is itself null.
    EXPECT_EQ(*array.ItemAt(20), nullptr);
    EXPECT_EQ(*array.ItemAt(-1), nullptr);
    *array.ItemAt(3) = nullptr;  // a null slot is skipped
    // Clearing the slot took the object away from the array, so the test must delete it; the
    // array's destructor frees the other 19.
    delete made[3];
  }
  EXPECT_EQ(LiveCount::live, 0);
}

TEST(StringListTest, KeepsCopiesAndAnswersEmptyOutsideTheList) {
  StringList list;
  char text[] = "first";
  ASSERT_EQ(list.Append(text, 5), 0);
  ASSERT_EQ(list.Append("a\0b", 3), 0);
  std::string long_text(64, 'L');
  ASSERT_EQ(list.Append(long_text.data(), 64), 0);
  // Changing the source after Append shows that the list holds its own copy.
  text[0] = 'X';
  ASSERT_EQ(list.Count(), 3);
  EXPECT_STREQ(list.ItemData(0), "first");
  EXPECT_EQ((*list.ItemAt(1))->Length(), 3);
  EXPECT_EQ(std::string(list.ItemData(2)), long_text);
  EXPECT_STREQ(list.ItemData(3), "");
  EXPECT_STREQ(list.ItemData(-1), "");
  // After Reset index 0 is outside the list and must read as empty, not as the old text, and the
  // list must accept new items.
  list.Reset();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_STREQ(list.ItemData(0), "");
  ASSERT_EQ(list.Append("again", 5), 0);
  EXPECT_STREQ(list.ItemData(0), "again");
}

}  // namespace
}  // namespace corvenna
