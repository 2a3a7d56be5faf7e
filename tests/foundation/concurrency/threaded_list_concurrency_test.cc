#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/containers/threaded_list.h"

namespace corvenna {
namespace {

constexpr int kThreads = 4;
constexpr int kPerThread = 2000;

TEST(ThreadedListConcurrencyTest, LockedSortedListKeepsEveryInsertFromAllThreads) {
  PlainList<int64_t> list(1);
  list.SetSorted(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&list, t] {
      for (int i = 0; i < kPerThread; ++i) list.Add(int64_t{i} * kThreads + t);
      for (int i = 0; i < kPerThread; i += 2) list.Remove(int64_t{i} * kThreads + t);
    });
  }
  for (std::thread& thread : threads) thread.join();

  ASSERT_EQ(list.Count(), kThreads * kPerThread / 2);
  for (int i = 1; i < list.Count(); ++i) ASSERT_LT(list[i - 1], list[i]);
  for (int i = 0; i < list.Count(); ++i) ASSERT_EQ(list[i] / kThreads % 2, 1);
}

// The task pool's pattern: producers Add, consumers take the head under Lock.
TEST(ThreadedListConcurrencyTest, QueueConsumersTakeEachElementOnce) {
  OwningList<int64_t> queue(1);
  std::atomic<int64_t> consumed_sum{0};
  std::atomic<int> consumed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&queue] {
      for (int i = 1; i <= kPerThread; ++i) queue.Add(i);
    });
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      while (consumed.load() < kThreads * kPerThread) {
        queue.Lock();
        if (queue.Count() > 0) {
          consumed_sum += queue.GetC(0);
          queue.RemoveAt(0);
          ++consumed;
        }
        queue.Unlock();
      }
    });
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(consumed_sum.load(), int64_t{kThreads} * kPerThread * (kPerThread + 1) / 2);
}

}  // namespace
}  // namespace corvenna
