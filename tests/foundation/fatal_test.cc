#include "foundation/base/fatal.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(FatalAssertionTest, BrokenInvariantStopsWithLocationAndText) {
  EXPECT_DEATH(CORVENNA_ASSERT(1 + 1 == 3, "Index out of bounds in AbstractThreadedList.GetC"),
               "fatal_test\\.cc:[0-9]+: 1 \\+ 1 == 3: Index out of bounds in "
               "AbstractThreadedList\\.GetC");
}

TEST(FatalAssertionTest, HoldingConditionContinues) {
  int evaluated = 0;
  CORVENNA_ASSERT(++evaluated == 1, "never printed");
  EXPECT_EQ(evaluated, 1);
}

}  // namespace
}  // namespace corvenna
