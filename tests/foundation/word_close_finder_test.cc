#include "foundation/mail/word_close_finder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace corvenna {
namespace {

TEST(WordCloseFinderTest, RememberedAnswersMatchAFreshSearch) {
  const char* text = "a?=bc?=d?";
  const int length = static_cast<int>(std::strlen(text));
  // Starts in the order a walk asks, then out of order.
  const int starts[] = {0, 1, 2, 3, 5, 6, 7, 9, 12, 4, 0};
  const int expected[] = {1, 1, 5, 5, 5, -1, -1, -1, -1, 5, 1};
  WordCloseFinder finder(text, length);
  for (size_t i = 0; i < sizeof(starts) / sizeof(starts[0]); ++i) {
    EXPECT_EQ(finder.Find(starts[i]), expected[i]) << "from " << starts[i];
  }
}

}  // namespace
}  // namespace corvenna
