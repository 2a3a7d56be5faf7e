#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/containers/thread_local.h"

namespace corvenna {
namespace {

struct Counted {
  static inline std::atomic<int> live{0};
  explicit Counted(int v) : value(v) { ++live; }
  ~Counted() { --live; }
  int value;
};

constexpr int kThreads = 8;

TEST(ThreadLocalConcurrencyTest, EachThreadReadsItsOwnValueAndItsEndDropsThem) {
  Counted::live = 0;
  ThreadLocal<int> number;
  ThreadLocal<Counted*> object;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 1; t <= kThreads; ++t) {
    threads.emplace_back([&, t] {
      if (number.Get() != 0 || object.Get() != nullptr) ++mismatches;
      for (int round = 0; round < 200; ++round) {
        number = t * 1000 + round;
        object = new Counted(t * 1000 + round);
        std::this_thread::yield();
        if (number.Get() != t * 1000 + round || object.Get()->value != t * 1000 + round)
          ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(Counted::live.load(), 0);

  // New threads (which may reuse the identifiers) find nothing left over.
  for (int t = 0; t < kThreads; ++t) {
    std::thread([&] {
      if (number.Get() != 0 || object.Get() != nullptr) ++mismatches;
    }).join();
  }
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ThreadLocalConcurrencyTest, DestroyedValueReleasesAllThreadsAndTheirEndsSkipIt) {
  Counted::live = 0;
  auto object = std::make_unique<ThreadLocal<Counted*>>();
  ThreadLocal<Counted*> survivor;
  std::latch stored(2);
  std::latch destroyed(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      *object = new Counted(t);
      survivor = new Counted(t);
      stored.count_down();
      destroyed.wait();
    });
  }
  stored.wait();
  EXPECT_EQ(Counted::live.load(), 4);
  object.reset();
  EXPECT_EQ(Counted::live.load(), 2);
  destroyed.count_down();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Counted::live.load(), 0);
}

// Thread ends (registry lock, then each value's lock) race with values being
// created, used and destroyed (registration, then a value's lock).
TEST(ThreadLocalConcurrencyTest, ThreadEndsRacingWithValueLifetimesLoseNothing) {
  Counted::live = 0;
  ThreadLocal<Counted*> shared;
  std::atomic<bool> done{false};
  std::thread churn([&] {
    while (!done.load()) {
      ThreadLocal<Counted*> temporary;
      temporary = new Counted(0);
      shared = new Counted(1);
    }
  });
  for (int wave = 0; wave < 20; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        ThreadLocal<int> own;
        own = 1;
        shared = new Counted(2);
      });
    for (std::thread& thread : threads) thread.join();
  }
  done = true;
  churn.join();
  EXPECT_EQ(Counted::live.load(), 0);
}

}  // namespace
}  // namespace corvenna
