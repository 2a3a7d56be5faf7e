// Misuse of the synchronisation objects that must stop the process rather
// than corrupt their state.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/sync/countdown_event.h"
#include "foundation/sync/manual_reset_event.h"
#include "foundation/sync/recursive_mutex.h"
#include "foundation/sync/shared_lock.h"

namespace corvenna {
namespace {

// Each object is a temporary on which Init was not called, so its first operation must abort with
// a message that names the class. EXPECT_DEATH runs the statement in a child process, which leaves
// the test itself running.
TEST(SyncMisuseDeathTest, UseBeforeInitStops) {
  EXPECT_DEATH(RecursiveMutex().Lock(), "RecursiveMutex used before Init");
  EXPECT_DEATH(ManualResetEvent().Set(), "ManualResetEvent used before Init");
  EXPECT_DEATH(SharedLock().LockRead(), "SharedLock used before Init");
  EXPECT_DEATH(CountdownEvent().Signal(), "CountdownEvent used before Init");
  EXPECT_DEATH(
      {
        ManualResetEvent never_built;
        ManualResetEvent* events[1] = {&never_built};
        ManualResetEvent::WaitForEvents(events, 1, 0, 0);
      },
      "before Init");
}

TEST(SyncMisuseDeathTest, ReleaseByAThreadThatHoldsNothingStops) {
  // The owner is checked by thread: the lock is held, but by another thread than the one that
  // unlocks it. The join keeps the child alive until that thread has reached the abort.
  EXPECT_DEATH(
      {
        RecursiveMutex mutex;
        mutex.Init();
        mutex.Lock();
        std::thread([&] { mutex.Unlock(); }).join();
      },
      "does not hold it");
  EXPECT_DEATH(
      {
        SharedLock lock;
        lock.Init();
        lock.LockWrite();
        std::thread([&] { lock.UnlockWrite(); }).join();
      },
      "does not hold it");
  EXPECT_DEATH(
      {
        SharedLock lock;
        lock.Init();
        lock.UnlockRead();
      },
      "nobody holds");
  // LockRead and UnlockReadTracked do not pair: the tracked release finds no hold even though a
  // read lock is out.
  EXPECT_DEATH(
      {
        SharedLock lock;
        lock.Init();
        lock.LockRead();
        lock.UnlockReadTracked();
      },
      "not held");
}

TEST(SyncMisuseDeathTest, CountdownBelowZeroStops) {
  // Signalling 2 on a count of 1 would leave -1.
  EXPECT_DEATH(
      {
        CountdownEvent event;
        event.Init(1);
        event.Signal(2);
      },
      "more than its count");
  EXPECT_DEATH(
      {
        CountdownEvent event;
        event.Init(0);
        event.AddCount(-1);
      },
      "below 0");
}

}  // namespace
}  // namespace corvenna
