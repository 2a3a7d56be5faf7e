// The methods on the cache's contents through the exports: enumerations
// handed out by handle and walked, and file tags passed by their byte counts.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvenna.h"
#include "tests/cache/component/front/brennic_component.h"

namespace corvenna {
namespace {

// Exercises the component through its exported calls, walking an enumeration to its end and
// storing and reading back a file tag. Both tests open the cache first, since the contents belong
// to an open cache. Methods read their arguments from a slot vector and answer in the same slots,
// while an enumeration's handle comes back in a separate 64-bit result and is later passed by
// address.
constexpr int kInvalid = ZRD_CACHE_INTERNAL_INVALID_PARAMETER;

class FrontContents : public ::testing::Test {
 protected:
  BrennicComponent component;
};

TEST_F(FrontContents, AnEnumerationOfNoFileAnswersMinusOneInTheResult) {
  ASSERT_EQ(component.OpenCache(), 0);
  int64_t result = 77;
  std::vector<void*> slots = {IntSlotValue(0)};
  EXPECT_EQ(component.Do(CORVENNA_BRENNIC_DO_ENUMERATE_CACHED_FILES, slots, nullptr, &result), 0);
  EXPECT_EQ(result, -1);
  // With no result pointer, the -1 becomes the return value and the last error.
  EXPECT_EQ(component.Do(CORVENNA_BRENNIC_DO_ENUMERATE_CACHED_FILES, slots, nullptr, nullptr), -1);
  EXPECT_EQ(component.LastErrorCode(), -1);

  ASSERT_EQ(component.OpenFile("a", 10), 0);
  ASSERT_EQ(component.OpenFile("b", 10), 0);
  ASSERT_EQ(component.Do(CORVENNA_BRENNIC_DO_ENUMERATE_CACHED_FILES, slots, nullptr, &result), 0);
  ASSERT_NE(result, -1);
  std::vector<std::string> ids;
  // Two files for three calls: one call must answer a null slot 1, which marks the end, while
  // still returning 0.
  for (int k = 0; k < 3; ++k) {
    std::vector<void*> next = {&result, IntSlotValue(1)};
    ASSERT_EQ(component.Do(CORVENNA_BRENNIC_DO_GET_NEXT_ENUMERATED_FILE, next), 0) << k;
    if (next[1]) ids.push_back(static_cast<const char*>(next[1]));
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, std::vector<std::string>({"a", "b"}));
  int64_t minusOne = -1;
  std::vector<void*> close = {&minusOne};
  EXPECT_EQ(component.Do(CORVENNA_BRENNIC_DO_CLOSE_ENUMERATION, close), kInvalid);
  EXPECT_EQ(component.CloseCache(), 0);
}

TEST_F(FrontContents, TagsTravelByTheirSlotsByteCount) {
  ASSERT_EQ(component.OpenCache(), 0);
  ASSERT_EQ(component.OpenFile("f", 10), 0);
  std::vector<int> counts;
  const char tag[] = "value";
  std::vector<void*> tagSet = {const_cast<char*>("f"), IntSlotValue(7), const_cast<char*>(tag)};
  // Byte counts lie parallel to the slots: entry 2 is the length of slot 2, here 5 for "value"
  // without its NUL.
  counts.assign(4, 0);
  counts[2] = 5;
  ASSERT_EQ(component.Do(CORVENNA_BRENNIC_DO_FILE_TAG_SET, tagSet, &counts), 0);
  std::vector<void*> tagGet = {const_cast<char*>("f"), IntSlotValue(7), nullptr};
  counts.assign(4, 0);
  ASSERT_EQ(component.Do(CORVENNA_BRENNIC_DO_FILE_TAG_GET, tagGet, &counts), 0);
  ASSERT_EQ(counts[2], 5);
  EXPECT_EQ(std::string(static_cast<const char*>(tagGet[2]), 5), "value");
  // The -1 shows that the 0 was really written.
  std::vector<void*> tagSize = {const_cast<char*>("f"), IntSlotValue(8), IntSlotValue(-1)};
  EXPECT_EQ(component.Do(CORVENNA_BRENNIC_DO_FILE_TAG_GET_SIZE, tagSize), 0);
  EXPECT_EQ(LowHalf(tagSize[2]), 0) << "a missing tag has size 0";

  ASSERT_EQ(component.CloseFile("f"), 0);
  ASSERT_EQ(component.CloseCache(), 0);
}

}  // namespace
}  // namespace corvenna
