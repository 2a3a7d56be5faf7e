/*
 * Checks random words for repeats and stuck bits, and random byte fills for writing within their
 * count and differing between calls.
 */
#include "vault/storage/random_numbers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace corvenna {
namespace {

TEST(RandomNumbersTest, U32UsesEveryBitAndRepeatsNothing) {
  std::set<uint32_t> seen;
  uint32_t any = 0, all = ~0u;
  for (int i = 0; i < 256; ++i) {
    const uint32_t value = RandomU32();
    seen.insert(value);
    any |= value;
    all &= value;
  }
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(any, ~0u);  // each bit set at least once
  EXPECT_EQ(all, 0u);   // and clear at least once
}

TEST(RandomNumbersTest, BytesFillExactlyTheCountAndDifferEachCall) {
  for (size_t count : {0, 1, 3, 4, 7, 64}) {
    unsigned char a[72], b[72];
    std::memset(a, 0xA5, sizeof(a));
    std::memset(b, 0xA5, sizeof(b));
    RandomBytes(a, count);
    RandomBytes(b, count);
    for (size_t i = count; i < sizeof(a); ++i) ASSERT_EQ(a[i], 0xA5) << "count " << count;
    // Shorter fills may match by chance, a single byte once in 256 times, so only counts of 7 and
    // 64 are compared.
    if (count >= 7) {
      EXPECT_NE(std::memcmp(a, b, count), 0) << "count " << count;
    }
  }
}

}  // namespace
}  // namespace corvenna
