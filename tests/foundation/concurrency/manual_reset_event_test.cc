/*
 * Exercises the manual reset event alone, in pairs through WaitForEvents, and then the recursive
 * mutex. Helper threads set events after a short sleep while the test thread waits, and elapsed
 * time shows whether a wait blocked, returned early or ran to its limit. Upper time bounds are
 * wide, while lower bounds are what prove that a wait really waited.
 */
#include "foundation/sync/manual_reset_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

#include "foundation/sync/recursive_mutex.h"
#include "tests/support/elapsed.h"

namespace corvenna {
namespace {

// Gives each test two fresh, unset events. The order in `both` fixes the indexes that
// WaitForEvents reports: 0 for first, 1 for second.
class EventPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(first.Init(), 1);
    ASSERT_EQ(second.Init(), 1);
  }
  ManualResetEvent first, second;
  ManualResetEvent* both[2] = {&first, &second};
};

TEST_F(EventPair, ZeroWaitTestsWithoutChangingTheEvent) {
  EXPECT_EQ(first.Wait(0), 0);
  first.Set();
  EXPECT_EQ(first.Wait(0), 1);
  EXPECT_EQ(first.Wait(0), 1);  // a wait never clears it
  first.Reset();
  EXPECT_EQ(first.Wait(0), 0);
}

TEST_F(EventPair, TimedWaitOnUnsetEventEndsAfterItsTimeout) {
  for (long timeout : {100L, 350L}) {
    auto start = Clock::now();
    EXPECT_EQ(first.Wait(timeout), 0);
    long elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, timeout);
    EXPECT_LT(elapsed, timeout + 2000);  // generous: loaded machines
  }
}

TEST_F(EventPair, SetReleasesEveryUnlimitedWaiter) {
  int results[2] = {-1, -1};
  std::thread a([&] { results[0] = first.Wait(-1); });
  std::thread b([&] { results[1] = first.Wait(-1); });
  // Gives both threads time to block. If one is late the result is still 1, because the event
  // stays set.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  first.Set();
  a.join();
  b.join();
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 1);
}

TEST_F(EventPair, SetDuringTimedWaitReturnsBeforeTheTimeout) {
  auto start = Clock::now();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    first.Set();
  });
  EXPECT_EQ(first.Wait(5000), 1);
  // Well under the 5000 ms limit, so a wait that noticed the event only when its time ran out
  // would fail here.
  EXPECT_LT(ElapsedMs(start), 2000);
  setter.join();
}

TEST_F(EventPair, WaitForEventsRejectsCountsOutsideOneToFifteen) {
  // The entries are all null, so a count must be rejected before any event is touched. The time
  // check below shows that the 1000 ms limit is not waited out either.
  ManualResetEvent* many[16] = {};
  for (int count : {-1, 0, 16}) {
    auto start = Clock::now();
    EXPECT_EQ(ManualResetEvent::WaitForEvents(many, count, 0, 1000), -1) << count;
    EXPECT_LT(ElapsedMs(start), 500);
  }
}

TEST_F(EventPair, WaitForAnyTimesOutAfterItsLimit) {
  auto start = Clock::now();
  EXPECT_EQ(ManualResetEvent::WaitForEvents(both, 2, 0, 1000), -1);
  long elapsed = ElapsedMs(start);
  EXPECT_GE(elapsed, 1000);
  EXPECT_LT(elapsed, 2500);
}

TEST_F(EventPair, WaitForAnyReturnsTheIndexOfTheEventSet) {
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    second.Set();
  });
  auto start = Clock::now();
  // The third argument selects the mode: 0 waits for any event and returns its index, 1 waits for
  // all and returns 1. With 0, a result of 1 therefore means `second`.
  EXPECT_EQ(ManualResetEvent::WaitForEvents(both, 2, 0, -1), 1);
  EXPECT_LT(ElapsedMs(start), 1000);
  setter.join();
  first.Set();  // both set: the lower index wins
  EXPECT_EQ(ManualResetEvent::WaitForEvents(both, 2, 0, 0), 0);
}

// The largest time-outs must wait, not overflow into a deadline in the past.
TEST_F(EventPair, LargestTimeoutsWaitForTheEvent) {
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    second.Set();
  });
  EXPECT_EQ(ManualResetEvent::WaitForEvents(both, 2, 0, LONG_MAX), 1);
  // The event is still set from the wait above, so this returns at once unless the huge limit is
  // miscomputed.
  EXPECT_EQ(second.Wait(LONG_MAX), 1);
  setter.join();
}

TEST_F(EventPair, WaitForAllAcceptsEventsSetOneAfterTheOther) {
  // Each event need only have been seen set once: the first is reset again
  // before the second is set. The wait starts at once and sees the first in
  // its first pass, long before the reset.
  first.Set();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    first.Reset();
    second.Set();
  });
  EXPECT_EQ(ManualResetEvent::WaitForEvents(both, 2, 1, 20000), 1);
  setter.join();
}

TEST_F(EventPair, WaitForAllWithNegativeTimeoutWaitsUntilTheLastIsSet) {
  first.Set();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    second.Set();
  });
  auto start = Clock::now();
  EXPECT_EQ(ManualResetEvent::WaitForEvents(both, 2, 1, -1), 1);
  // Below the setter's 400 ms because the clock starts after that thread does, so part of its
  // sleep may already be over.
  EXPECT_GE(ElapsedMs(start), 350);
  setter.join();
}

// TryLock from another thread, released again at once when it succeeded.
int TakenByAnotherThread(RecursiveMutex& mutex) {
  int taken = 0;
  // The probe needs its own thread, since the owner could simply lock again. Joining at once makes
  // `taken` readable and ends the probe before the caller goes on.
  std::thread([&] {
    taken = mutex.TryLock();
    if (taken) mutex.Unlock();
  }).join();
  return taken;
}

TEST(RecursiveMutexTest, OwnerMustUnlockAsOftenAsItLockedBeforeOthersGetIt) {
  RecursiveMutex mutex;
  ASSERT_EQ(mutex.Init(), 1);
  ASSERT_EQ(mutex.Lock(), 1);
  ASSERT_EQ(mutex.Lock(), 1);
  EXPECT_EQ(TakenByAnotherThread(mutex), 0);
  mutex.Unlock();
  EXPECT_EQ(TakenByAnotherThread(mutex), 0);
  mutex.Unlock();
  EXPECT_EQ(TakenByAnotherThread(mutex), 1);
}

TEST(RecursiveMutexTest, NestedGuardsReleaseOneLevelEachOnEveryReturnPath) {
  RecursiveMutex mutex;
  ASSERT_EQ(mutex.Init(), 1);
  // Probes while the inner guard is alive, once or twice depending on the path. Each return value
  // is computed before the guard's destructor runs, so 0 means that the mutex was held at every
  // probe.
  auto inner = [&](bool leave_early) {
    RecursiveMutexGuard guard(mutex);
    const int taken = TakenByAnotherThread(mutex);
    if (leave_early) return taken;
    return taken + TakenByAnotherThread(mutex);
  };
  for (bool leave_early : {true, false}) {
    {
      RecursiveMutexGuard outer(mutex);
      EXPECT_EQ(inner(leave_early), 0);
      EXPECT_EQ(TakenByAnotherThread(mutex), 0);  // the outer guard still holds it
    }
    // Both guards are gone here, so another thread gets the mutex only if each one released its
    // own level.
    EXPECT_EQ(TakenByAnotherThread(mutex), 1) << leave_early;
  }
}

}  // namespace
}  // namespace corvenna
