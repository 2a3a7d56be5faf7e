#include "foundation/mail/packed_string_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvenna {
namespace {

std::vector<std::string> Items(PackedStringList& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.Count(); ++i) {
    items.emplace_back(list.Data(i), static_cast<size_t>(list.Length(i)));
  }
  return items;
}

using Strings = std::vector<std::string>;

TEST(PackedStringListTest, SetMovesTheItemsAfterTheReplacedOne) {
  PackedStringList list;
  ASSERT_EQ(list.Append("alpha"), 0);
  ASSERT_EQ(list.Append(std::string("b\0b", 3).data(), 3), 0);
  ASSERT_EQ(list.Append(""), 0);
  ASSERT_EQ(list.Append("omega"), 0);
  EXPECT_EQ(Items(list), (Strings{"alpha", std::string("b\0b", 3), "", "omega"}));

  const std::string longer(150, 'L');  // moves the list to the heap
  ASSERT_EQ(list.Set(1, longer.c_str()), 0);
  EXPECT_EQ(Items(list), (Strings{"alpha", longer, "", "omega"}));
  ASSERT_EQ(list.Set(1, "s"), 0);
  ASSERT_EQ(list.Set(2, "filled"), 0);
  EXPECT_EQ(Items(list), (Strings{"alpha", "s", "filled", "omega"}));
  EXPECT_STREQ(list.Data(3), "omega");  // every item is also a C string
}

TEST(PackedStringListTest, RemoveAndSetCountKeepTheRemainingItems) {
  PackedStringList list;
  for (const char* item : {"a", "bb", "ccc", "dddd"}) ASSERT_EQ(list.Append(item), 0);
  ASSERT_EQ(list.Remove(1), 0);
  EXPECT_EQ(Items(list), (Strings{"a", "ccc", "dddd"}));
  ASSERT_EQ(list.Remove(2), 0);
  EXPECT_EQ(Items(list), (Strings{"a", "ccc"}));

  ASSERT_EQ(list.SetCount(4), 0);
  EXPECT_EQ(Items(list), (Strings{"a", "ccc", "", ""}));
  ASSERT_EQ(list.Append("after"), 0);
  ASSERT_EQ(list.SetCount(-1), 0);
  EXPECT_EQ(list.Count(), 5);
  ASSERT_EQ(list.SetCount(2), 0);
  EXPECT_EQ(Items(list), (Strings{"a", "ccc"}));
  ASSERT_EQ(list.RemoveLast(), 0);
  ASSERT_EQ(list.RemoveLast(), 0);
  EXPECT_EQ(list.RemoveLast(), 433);
  EXPECT_EQ(list.Count(), 0);
  ASSERT_EQ(list.Append("fresh"), 0);
  EXPECT_EQ(Items(list), (Strings{"fresh"}));
}

TEST(PackedStringListTest, IndexesOutsideTheListAreRejected) {
  PackedStringList list;
  ASSERT_EQ(list.Append("only"), 0);
  for (int index : {-1, 1, 1000}) {
    EXPECT_EQ(list.Set(index, "x"), 432) << index;
    EXPECT_EQ(list.SetInt(index, 1), 432) << index;
    EXPECT_EQ(list.Remove(index), 432) << index;
    EXPECT_STREQ(list.Data(index), "") << index;
    EXPECT_EQ(list.Length(index), 0) << index;
    EXPECT_EQ(list.IntAt(index), 0) << index;
  }
  EXPECT_EQ(Items(list), (Strings{"only"}));
}

TEST(PackedStringListTest, NumbersAreStoredAsDecimalText) {
  PackedStringList list;
  ASSERT_EQ(list.AppendInt(-42), 0);
  ASSERT_EQ(list.AppendInt64(INT64_MIN), 0);
  ASSERT_EQ(list.Append("12abc"), 0);
  ASSERT_EQ(list.SetInt64(2, INT64_MAX), 0);
  ASSERT_EQ(list.Append("x"), 0);
  ASSERT_EQ(list.SetInt(3, 7), 0);
  EXPECT_EQ(Items(list), (Strings{"-42", "-9223372036854775808", "9223372036854775807", "7"}));
  EXPECT_EQ(list.IntAt(0), -42);
  EXPECT_EQ(list.Int64At(2), INT64_MAX);
  ASSERT_EQ(list.Set(3, "12abc"), 0);
  EXPECT_EQ(list.IntAt(3), 12);
}

TEST(PackedStringListTest, AppendToLastGrowsTheLastItemOrStartsTheList) {
  PackedStringList list;
  ASSERT_EQ(list.AppendToLast("first"), 0);
  ASSERT_EQ(list.Append("sec"), 0);
  ASSERT_EQ(list.AppendToLast("ond"), 0);
  ASSERT_EQ(list.AppendToLast(""), 0);
  EXPECT_EQ(Items(list), (Strings{"first", "second"}));
}

TEST(PackedStringListTest, FindComparesWholeItemsFromTheGivenIndex) {
  PackedStringList list;
  for (const char* item : {"x", "xy", "x", ""}) ASSERT_EQ(list.Append(item), 0);
  EXPECT_EQ(list.Find("x", 0), 0);
  EXPECT_EQ(list.Find("x", 1), 2);
  EXPECT_EQ(list.Find("x", -5), 0);
  EXPECT_EQ(list.Find("x", 3), -1);
  EXPECT_EQ(list.Find("x", 99), -1);
  EXPECT_EQ(list.Find("", 0), 3);
  EXPECT_EQ(list.Find("y", 0), -1);
}

TEST(PackedStringListTest, TextFromTheListItselfSurvivesTheListGrowing) {
  PackedStringList list;
  ASSERT_EQ(list.Append(std::string(90, 'a').c_str()), 0);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(list.Append(list.Data(i)), 0);
  ASSERT_EQ(list.Set(0, list.Data(6)), 0);
  ASSERT_EQ(list.AppendToLast(list.Data(0)), 0);
  Strings expected(6, std::string(90, 'a'));
  expected.push_back(std::string(180, 'a'));
  EXPECT_EQ(Items(list), expected);
}

TEST(PackedStringListTest, ItemsAreLimitedToSixteenMegabytesLessOne) {
  const int kMax = PackedStringList::kMaxItemLength;
  ASSERT_EQ(kMax, 0xFFFFFF);
  const std::string big(static_cast<size_t>(kMax) + 1, 'b');
  PackedStringList list;
  EXPECT_EQ(list.Append(big.data(), kMax + 1), 200);
  EXPECT_EQ(list.Count(), 0);
  ASSERT_EQ(list.Append(big.data(), kMax), 0);
  EXPECT_EQ(list.Length(0), kMax);
  EXPECT_EQ(list.AppendToLast("b"), 200);
  EXPECT_EQ(list.Length(0), kMax);

  ASSERT_EQ(list.Append("small"), 0);
  EXPECT_EQ(list.Set(1, big.data(), kMax + 1), 200);
  EXPECT_EQ(list.AppendToLast(big.c_str()), 200);
  EXPECT_STREQ(list.Data(1), "small");
  ASSERT_EQ(list.Set(1, big.data(), kMax), 0);
  EXPECT_EQ(list.Length(1), kMax);
  EXPECT_EQ(list.Data(1)[kMax], '\0');
}

}  // namespace
}  // namespace corvenna
