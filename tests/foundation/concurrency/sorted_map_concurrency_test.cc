#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/containers/sorted_map.h"

namespace corvenna {
namespace {

// Each thread adds, renames and removes its own keys while the others do the
// same; look-up-then-change steps hold the map's lock as owners do.
TEST(SortedMapConcurrencyTest, ThreadsChangingOneLockedMapKeepItConsistent) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 1000;
  OwningMap<int64_t, int64_t> map(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&map, t] {
      for (int64_t i = 0; i < kKeys; ++i) map.Add(i * kThreads + t, i);
      for (int64_t i = 0; i < kKeys; i += 2) {
        map.Lock();
        if (map.GetC(i * kThreads + t) == i)
          map.RenameKey(i * kThreads + t, -(i * kThreads + t) - 1);
        map.Unlock();
      }
      for (int64_t i = 1; i < kKeys; i += 4) map.Remove(i * kThreads + t, 0);
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(map.Count(), kThreads * (kKeys - kKeys / 4));
  for (int i = 1; i < map.Count(); ++i) ASSERT_LT(map.KeyAt(i - 1), map.KeyAt(i));
  for (int i = 0; i < map.Count(); ++i) {
    int64_t key = map.KeyAt(i);
    int64_t original = key < 0 ? -key - 1 : key;
    ASSERT_EQ(map.ValueAt(i), original / kThreads);
    ASSERT_EQ(key < 0, map.ValueAt(i) % 2 == 0);
  }
}

}  // namespace
}  // namespace corvenna
