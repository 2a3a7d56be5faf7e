/*
 * Checks AtomicOps first on one thread, where the result of each swap is predictable, and then
 * with eight threads stepping shared counters, where a lost update would change the totals.
 */
#include "foundation/sync/atomic_ops.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace corvenna {
namespace {

TEST(AtomicOpsTest, CompareAndSwapStoresOnlyOnMatchAndReturnsWhatItFound) {
  volatile uint64_t word = 5;
  EXPECT_EQ(AtomicOps::CompareAndSwap(&word, 4, 9), 5u);
  EXPECT_EQ(word, 5u);
  EXPECT_EQ(AtomicOps::CompareAndSwap(&word, 5, 9), 5u);
  EXPECT_EQ(word, 9u);
}

TEST(AtomicOpsTest, CountersFromManyThreadsLoseNoStep) {
  constexpr int kThreads = 8, kSteps = 5000;
  // The counters are plain variables, so while the threads run they may be touched only through
  // AtomicOps; the direct reads come after the joins.
  uint64_t unsigned_count = 0;
  int64_t signed_count = 0;
  long long wide_count = 0;
  volatile uint64_t claimed = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < kSteps; i++) {
        AtomicOps::Increment(unsigned_count);
        AtomicOps::Increment(signed_count);
        AtomicOps::Decrement(wide_count);
        // A lost race returns the current value to retry with.
        uint64_t seen = 0;
        // If claimed is 7 and seen is 0, the swap fails and returns 7, and the retry tries 7 to 8.
        for (uint64_t found; (found = AtomicOps::CompareAndSwap(&claimed, seen, seen + 1)) != seen;)
          seen = found;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unsigned_count, uint64_t{kThreads * kSteps});
  EXPECT_EQ(signed_count, int64_t{kThreads * kSteps});
  EXPECT_EQ(wide_count, -1LL * kThreads * kSteps);
  EXPECT_EQ(claimed, uint64_t{kThreads * kSteps});
  // Decrement returns the new value, 39999.
  EXPECT_EQ(AtomicOps::Decrement(unsigned_count), uint64_t{kThreads * kSteps - 1});
}

}  // namespace
}  // namespace corvenna
