#include "foundation/base/random_seed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "foundation/base/time_helpers.h"

namespace corvenna {
namespace {

TEST(RandomTest, Random32TakesItsBitsFromThreeRandCalls) {
  srand(12345);
  uint32_t first = static_cast<uint32_t>(rand());
  uint32_t second = static_cast<uint32_t>(rand());
  uint32_t third = static_cast<uint32_t>(rand());
  srand(12345);
  EXPECT_EQ(Random32(), ((first & 0x3) << 30) | ((second & 0x7FFF) << 15) | (third & 0x7FFF));
}

TEST(RandomTest, SeedFollowsTheClock) {
  RandomSeed();
  uint32_t a = Random32();
  SleepMillis(2);
  RandomSeed();
  uint32_t b = Random32();
  EXPECT_NE(a, b);
}

TEST(RandomTest, FillRandomBytesGivesFreshBytesEachCall) {
  unsigned char a[32], b[32];
  memset(a, 0, sizeof(a));
  memset(b, 0, sizeof(b));
  ASSERT_TRUE(FillRandomBytes(a, sizeof(a)));
  ASSERT_TRUE(FillRandomBytes(b, sizeof(b)));
  EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
  EXPECT_TRUE(FillRandomBytes(a, 0));
}

}  // namespace
}  // namespace corvenna
