/*
 * Exercises events, mutexes and the switching of the threading layer through calls that return 0
 * on success. A timed wait returns 0 even when it times out; its out byte tells the cases apart,
 * 0xFF for a timeout and 0 for a set event. The layer is switched by calls that take no object, so
 * the last fixture turns it off before its test and on again afterwards.
 */
#include "vault/storage/plat_threads.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/elapsed.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

class PlatEventTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PlatEventInit(&event_), 0); }
  void TearDown() override { PlatEventDestroy(&event_); }
  PlatEvent event_;
};

TEST_F(PlatEventTest, TimedWaitOnUnsetEventTimesOutAfterItsTimeout) {
  uint8_t timed_out = 0;
  auto start = Clock::now();
  EXPECT_EQ(PlatEventWaitTimeout(&event_, 1500, &timed_out), 0);
  long elapsed = ElapsedMs(start);
  EXPECT_EQ(timed_out, 0xFF);
  EXPECT_GE(elapsed, 1500);
  EXPECT_LT(elapsed, 3500);  // generous: a loaded machine
}

TEST_F(PlatEventTest, SetEventPassesEveryWaitUntilReset) {
  PlatEventSet(&event_);
  // If a wait used up the signal, the untimed wait in the first turn would block for good.
  for (int i = 0; i < 3; ++i) {
    // 0x55 is neither answer, so the check for 0 shows that the wait wrote the byte.
    uint8_t timed_out = 0x55;
    auto start = Clock::now();
    EXPECT_EQ(PlatEventWaitTimeout(&event_, 5000, &timed_out), 0);
    EXPECT_EQ(timed_out, 0);
    EXPECT_EQ(PlatEventWait(&event_), 0);
    EXPECT_LT(ElapsedMs(start), 1000);
  }
  PlatEventReset(&event_);
  uint8_t timed_out = 0;
  EXPECT_EQ(PlatEventWaitTimeout(&event_, 20, &timed_out), 0);
  EXPECT_EQ(timed_out, 0xFF);
  EXPECT_EQ(PlatEventWaitTimeout(&event_, 0, nullptr), 0);  // null out byte allowed
}

TEST(PlatMutexTest, OwnerMayLockAgain) {
  PlatMutex mutex;
  ASSERT_EQ(PlatMutexInit(&mutex), 0);
  PlatMutexLock(&mutex);
  { PlatMutexGuard again(&mutex); }
  // The guard has undone its own lock at the end of its scope, so this unlock balances the first
  // one.
  EXPECT_EQ(PlatMutexUnlock(&mutex), 0);
  EXPECT_NE(PlatMutexUnlock(&mutex), 0);  // no longer held: refused, not undefined
  PlatMutexDestroy(&mutex);
}

// Restores the layer even when an expectation fails, for later tests.
class PlatThreadingOffTest : public ::testing::Test {
 protected:
  void SetUp() override { PlatThreadingShutdown(); }
  void TearDown() override { PlatThreadingInit(); }
};

void* DoNothing(void*) {
  return nullptr;
}

TEST_F(PlatThreadingOffTest, MutexAndThreadNeedTheLayer) {
  PlatMutex mutex;
  EXPECT_EQ(PlatMutexInit(&mutex), kVaultInternal);
  EXPECT_EQ(PlatThreadStart(DoNothing, nullptr), kVaultInternal);
  PlatThreadingShutdown();  // a second shutdown is harmless

  PlatThreadingInit();
  PlatThreadingInit();  // and so is a repeated set-up
  ASSERT_EQ(PlatMutexInit(&mutex), 0);
  PlatMutexLock(&mutex);
  PlatMutexLock(&mutex);  // still recursive
  PlatMutexUnlock(&mutex);
  PlatMutexUnlock(&mutex);
  PlatMutexDestroy(&mutex);
}

}  // namespace
}  // namespace corvenna
