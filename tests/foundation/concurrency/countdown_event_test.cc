/*
 * Checks that the wait event inside a countdown is set exactly while the count is zero. A table of
 * steps covers the single-threaded transitions, and the later tests add blocked waiters and
 * threads that add and signal at once. Polling with Wait(0) shows the event's state without
 * blocking.
 */
#include "foundation/sync/countdown_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvenna {
namespace {

TEST(CountdownEventTest, EventIsSetExactlyWhileTheCountIsZero) {
  struct Step {
    const char* what;
    void (*apply)(CountdownEvent&);
    int count;
  };
  // The steps share one event, so each count is a running result and the order matters:
  // AddCount(2) gives 2, Signal() 1, Reset(3) replaces that with 3, TryAddCount(2) makes 5 and
  // Signal(5) ends at 0.
  const Step steps[] = {
      {"Init(0)", [](CountdownEvent& e) { e.Init(0); }, 0},
      {"AddCount(0)", [](CountdownEvent& e) { e.AddCount(0); }, 0},
      {"AddCount(2)", [](CountdownEvent& e) { e.AddCount(2); }, 2},
      {"Signal()", [](CountdownEvent& e) { e.Signal(); }, 1},
      {"Reset(3)", [](CountdownEvent& e) { e.Reset(3); }, 3},
      {"TryAddCount(2)", [](CountdownEvent& e) { EXPECT_EQ(e.TryAddCount(2), 1); }, 5},
      {"Signal(5)", [](CountdownEvent& e) { e.Signal(5); }, 0},
      {"Reset(4)", [](CountdownEvent& e) { e.Reset(4); }, 4},
      {"Reset(0)", [](CountdownEvent& e) { e.Reset(0); }, 0},
  };
  CountdownEvent event;
  for (const Step& step : steps) {
    step.apply(event);
    EXPECT_EQ(event.GetCount(), step.count) << step.what;
    EXPECT_EQ(event.IsSet(), step.count == 0) << step.what;
    EXPECT_EQ(event.GetWaitEvent()->Wait(0), step.count == 0 ? 1 : 0) << step.what;
  }
}

TEST(CountdownEventTest, SignalReportsOnlyTheCallThatReachesZero) {
  CountdownEvent event;
  event.Init(3);
  EXPECT_EQ(event.GetWaitEvent()->Wait(0), 0);
  EXPECT_EQ(event.Signal(), 0);
  EXPECT_EQ(event.Signal(), 0);
  EXPECT_EQ(event.Signal(), 1);
  event.AddCount(5);
  EXPECT_EQ(event.Signal(event.GetCount()), 1);
}

TEST(CountdownEventTest, WaitersAreReleasedExactlyAtZero) {
  constexpr int kWaiters = 6;
  constexpr int kSignals = 4;
  CountdownEvent event;
  event.Init(0);
  // Raising the count from zero must clear the event that Init(0) left set, or the waiters would
  // pass straight through.
  event.AddCount(kSignals);
  std::atomic<int> released{0};
  std::atomic<int> signals_done{0};
  std::atomic<bool> early{false};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; i++) {
    waiters.emplace_back([&] {
      event.GetWaitEvent()->Wait(-1);
      if (signals_done.load() < kSignals) early = true;
      released.fetch_add(1);
    });
  }
  int reached_zero = 0;
  for (int i = 0; i < kSignals; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(released.load(), 0);
    // Stored before the last Signal, because a waiter may wake before that call returns and would
    // then wrongly count as early.
    if (i == kSignals - 1) signals_done.store(kSignals);
    reached_zero += event.Signal();
  }
  for (auto& waiter : waiters) waiter.join();
  EXPECT_FALSE(early.load());
  EXPECT_EQ(released.load(), kWaiters);
  EXPECT_EQ(reached_zero, 1);
}

TEST(CountdownEventTest, ConcurrentAddsAndSignalsBalance) {
  CountdownEvent event;
  event.Init(0);
  constexpr int kThreads = 8, kRounds = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; i++) {
        // A refused try falls back to AddCount, so each round adds exactly one and its Signal
        // takes one away: 8 threads times 500 rounds give 4000 of each and a final count of 0.
        if (!event.TryAddCount()) event.AddCount();
        event.Signal();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(event.GetCount(), 0);
  EXPECT_EQ(event.GetWaitEvent()->Wait(0), 1);
}

}  // namespace
}  // namespace corvenna
