/*
 * Checks that TextBuffer, OwnedPointerArray, StringList and LiteString cope with a failed
 * allocation. Calls with a result code have to return 200, AddNew and Clone have to return null,
 * and for LiteString's changes the test looks at whether the old text is still there. Inputs are
 * prepared before a FailingAllocations guard starts, and its scope ends before the results are
 * compared with new strings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "foundation/base/zero_memory.h"
#include "foundation/mail/base64.h"
#include "foundation/text/inline_buffer.h"
#include "foundation/text/lite_string.h"
#include "tests/foundation/allocation/wrapped_allocator.h"

namespace corvenna {
namespace {

using wrapped_allocator::FailingAllocations;

std::string Content(const TextBuffer& b) {
  return std::string(b.Data(), static_cast<size_t>(b.Length()));
}

TEST(OutOfMemoryTest, BufferReportsTwoHundredAndKeepsItsContent) {
  std::string big(500, 'b');
  struct Case {
    const char* what;
    std::function<int(TextBuffer&)> grow;
  } cases[] = {
      {"Set", [&](TextBuffer& b) { return b.Set(big.c_str()); }},
      {"Append", [&](TextBuffer& b) { return b.Append(big.c_str()); }},
      {"AppendInt64", [](TextBuffer& b) { return b.AppendInt64(INT64_MIN); }},
      {"AppendUInt64", [](TextBuffer& b) { return b.AppendUInt64(UINT64_MAX); }},
      {"AppendBase64",
       [&](TextBuffer& b) { return AppendBase64(b, big.data(), 300, true, 64, false); }},
      {"Resize", [](TextBuffer& b) { return b.Resize(10000, nullptr); }},
      {"Assign",
       [&](TextBuffer& b) {
         // The source needs memory for its 500 characters, so it is filled before the failure
         // starts; this case therefore carries its own guard and the loop below adds none.
         TextBuffer other;
         other.Set(big.c_str());
         FailingAllocations failing;
         return b.Assign(other);
       }},
  };
  // Starting inline just below the edge, and on a full heap block (which
  // grows with realloc while ZeroMemory is off, with a fresh block while on).
  for (int start_length : {98, 150}) {
    for (bool zero_memory : {false, true}) {
      // The setting belongs to no single buffer, so it outlasts the loop and is turned off at the
      // end for the tests that follow.
      SetZeroMemoryEnabled(zero_memory);
      for (const Case& c : cases) {
        TextBuffer b;
        // INT64_MIN and UINT64_MAX both print as 20 characters, so even the shortest additions
        // take 98 to 118 and 150 to 170.
        std::string before(static_cast<size_t>(start_length), 'k');
        b.Resize(100, big.data());  // a block of capacity 150 for the heap case
        b.Set(before.c_str());
        int result;
        if (std::string(c.what) == "Assign") {
          result = c.grow(b);
        } else {
          FailingAllocations failing;
          result = c.grow(b);
        }
        EXPECT_EQ(result, 200) << c.what << " from " << start_length;
        EXPECT_EQ(Content(b), before) << c.what << " from " << start_length;
        // Checked apart, since Content copies by length and wouldn't notice a missing terminator.
        EXPECT_EQ(b.Data()[b.Length()], '\0');
      }
    }
  }
  SetZeroMemoryEnabled(false);
}

// Counts living objects, so one that the array leaves behind or destroys twice shows in live.
struct Counted {
  static int live;
  Counted() { ++live; }
  ~Counted() { --live; }
};
int Counted::live = 0;

TEST(OutOfMemoryTest, PointerArrayAddNewFailsCleanly) {
  {
    OwnedPointerArray<Counted> array;
    for (int i = 0; i < 12; ++i) ASSERT_NE(array.AddNew(), nullptr);
    {
      FailingAllocations failing;  // the 13th pointer needs the first heap block
      EXPECT_EQ(array.AddNew(), nullptr);
    }
    EXPECT_EQ(array.Count(), 12);
    // Still 12: the failed AddNew has left no 13th object without an owner.
    EXPECT_EQ(Counted::live, 12);
  }
  EXPECT_EQ(Counted::live, 0);

  StringList list;
  std::string text(30, 't');
  int result;
  {
    FailingAllocations failing;
    result = list.Append(text.data(), 30);  // the item's copy needs a block
  }
  EXPECT_EQ(result, 200);
}

TEST(OutOfMemoryTest, LiteStringKeepsItsOldText) {
  LiteString s("original text");
  LiteString appended("start");
  std::unique_ptr<LiteString> clone;
  {
    FailingAllocations failing;
    // If one of the three changes to s took effect, even in part, the comparison with the old text
    // and length below would fail.
    s.Assign("replacement text");
    s.Assign(5u, "other");
    s.SetHex64(255);
    appended.Append("-", "more");
    clone.reset(s.Clone());
  }
  EXPECT_STREQ(s.CStr(), "original text");
  EXPECT_EQ(s.Length(), 13);
  EXPECT_STREQ(appended.CStr(), "start");
  EXPECT_EQ(clone, nullptr);
  {
    FailingAllocations failing;
    s.Assign("x");  // one character needs no block
  }
  EXPECT_STREQ(s.CStr(), "x");
}

}  // namespace
}  // namespace corvenna
