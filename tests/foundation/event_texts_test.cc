#include "foundation/component/event_texts.h"

#include <gtest/gtest.h>

#include <cstring>

namespace corvenna {
namespace {

TEST(EventString, CopyFromInsideItsOwnCopyDoesNotReadFreedMemory) {
  EventString text;
  text.SetCopy("prefix-tail");
  char* held = text.GetText();
  text.SetCopy(held + 7);  // ASan reports a use after free if released first
  EXPECT_STREQ(text.GetText(), "tail");
  EXPECT_TRUE(text.OwnsText());
}

TEST(EventString, BorrowingTheHeldCopyKeepsIt) {
  EventString text;
  text.SetCopy("kept");
  char* held = text.GetText();
  text.SetBorrowed(held);
  EXPECT_EQ(text.GetText(), held);
  EXPECT_TRUE(text.OwnsText());  // still freed by the handle
}

TEST(EventString, BorrowingPartOfItsOwnCopyDoesNotHoldFreedMemory) {
  EventString text;
  text.SetCopy("prefix-tail");
  text.SetBorrowed(text.GetText() + 7);  // ASan reports a use after free if the copy was freed
  EXPECT_STREQ(text.GetText(), "tail");
  EXPECT_TRUE(text.OwnsText());
}

TEST(EventStringArray, ReleasesItsHandlesAndTheirCopies) {
  EventStringArray array(3);
  ASSERT_EQ(array.Count(), 3);
  EventString* first = array.GetOrCreate(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(array.GetOrCreate(0), first);
  first->SetCopy("owned");
  array.GetOrCreate(2)->SetCopy("also owned");
  EXPECT_EQ(array.GetOrCreate(3), nullptr);
  EXPECT_EQ(array.GetOrCreate(-1), nullptr);
  array.Reset();  // LeakSanitizer reports the copies if they were kept
  EXPECT_EQ(array.Count(), 3);
  EXPECT_EQ(array.GetOrCreate(0)->GetText(), nullptr);
}

TEST(EventStringArray, NoSlotsForANonPositiveCount) {
  EventStringArray array(0);
  EXPECT_EQ(array.Count(), 0);
  EXPECT_EQ(array.GetOrCreate(0), nullptr);
}

}  // namespace
}  // namespace corvenna
