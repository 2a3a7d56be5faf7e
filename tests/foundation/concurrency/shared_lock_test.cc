/*
 * Tests a shared lock with plain reads, tracked reads that their thread can upgrade to a write,
 * and recursive writes. Blocking is observed from outside: a Runner performs the lock call on its
 * own thread, and the test checks that it does not finish until the right release happens.
 * Countdown events put threads into known positions before each check, and a final stress test
 * mixes all kinds of holder.
 */
#include "foundation/sync/shared_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/sync/countdown_event.h"
#include "tests/foundation/concurrency/cpu_usage.h"

namespace corvenna {
namespace {

using std::chrono::milliseconds;

// Runs `body` on a thread and reports whether it finished within `ms`.
class Runner {
 public:
  // The thread starts in the initializer and uses `this`, so a Runner must stay where it was
  // built.
  template <typename Body>
  explicit Runner(Body body)
      : thread_([this, body] {
          body();
          done_.store(true);
        }) {}
  // Joins without a limit, so a test must release whatever the body waits for before the Runner
  // leaves its scope.
  ~Runner() { thread_.join(); }
  bool FinishesWithin(int ms) {
    // Polls every 5 ms and returns early once the body is done. With ms = 0 the loop is skipped
    // and only the flag is read.
    for (int waited = 0; waited < ms && !done_.load(); waited += 5)
      std::this_thread::sleep_for(milliseconds(5));
    return done_.load();
  }

 private:
  // Must stay above thread_: members are initialized in declaration order, and the new thread may
  // write this flag at once.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class SharedLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(lock.Init(), 1); }
  // Expects another thread's read to wait until the one UnlockWrite that
  // frees the lock.
  void ExpectReadersWaitForLastUnlockWrite() {
    // The caller must hold exactly one write level on entry. With two, the single UnlockWrite
    // would leave the reader blocked and the second check would fail.
    Runner reader([&] {
      lock.LockRead();
      lock.UnlockRead();
    });
    EXPECT_FALSE(reader.FinishesWithin(100));
    lock.UnlockWrite();
    EXPECT_TRUE(reader.FinishesWithin(20000));
  }
  SharedLock lock;
};

TEST_F(SharedLockTest, WriterReadsInsideItsOwnWriteLock) {
  ASSERT_EQ(lock.LockWrite(), 1);
  ASSERT_EQ(lock.LockRead(), 1);
  ASSERT_EQ(lock.LockReadTracked(), 1);
  // A further write level over the writer's own nested reads must not wait
  // for them to drain.
  ASSERT_EQ(lock.LockWrite(), 1);
  // Undoes the nested levels in reverse order, leaving only the first write level for the helper
  // to release.
  lock.UnlockWrite();
  lock.UnlockReadTracked();
  lock.UnlockRead();
  ExpectReadersWaitForLastUnlockWrite();
}

TEST_F(SharedLockTest, WriteLockIsRecursiveForItsOwner) {
  ASSERT_EQ(lock.LockWrite(), 1);
  ASSERT_EQ(lock.LockWrite(), 1);
  ASSERT_EQ(lock.TryLockWrite(), 1);
  // Three levels were taken, the try included, so two releases leave one.
  lock.UnlockWrite();
  lock.UnlockWrite();
  ExpectReadersWaitForLastUnlockWrite();
}

TEST_F(SharedLockTest, TryLockWriteFailsWhileAnyReadIsHeld) {
  ASSERT_EQ(lock.LockReadTracked(), 1);
  EXPECT_EQ(lock.TryLockWrite(), 0);  // even the caller's own tracked read
  lock.UnlockReadTracked();
  // A plain read belongs to no thread: this one outlives the thread that took it and is released
  // further down by another.
  std::thread([&] { lock.LockRead(); }).join();
  EXPECT_EQ(lock.TryLockWrite(), 0);
  EXPECT_EQ(lock.TryLockRead(), 1);
  lock.UnlockRead();
  std::thread([&] { lock.UnlockRead(); }).join();
  EXPECT_EQ(lock.TryLockWrite(), 1);
  EXPECT_EQ(lock.TryLockReadTracked(), 1);  // nested in its own write lock
  lock.UnlockReadTracked();
  lock.UnlockWrite();
}

TEST_F(SharedLockTest, TrackedReaderUpgradesOverItsOwnReads) {
  ASSERT_EQ(lock.LockReadTracked(), 1);
  ASSERT_EQ(lock.LockReadTracked(), 1);
  ASSERT_EQ(lock.LockWrite(), 1);
  lock.UnlockWrite();
  lock.UnlockReadTracked();
  lock.UnlockReadTracked();
  // Succeeds only if the upgrade and both tracked reads were given back in full.
  EXPECT_EQ(lock.TryLockWrite(), 1);
  lock.UnlockWrite();
}

TEST_F(SharedLockTest, UpgradeWaitsForAnotherThreadsRead) {
  CountdownEvent read_taken, release;
  read_taken.Init(1);
  release.Init(1);
  std::thread reader([&] {
    lock.LockRead();
    read_taken.Signal();
    release.GetWaitEvent()->Wait(-1);
    lock.UnlockRead();
  });
  // Makes sure the plain read is held before the writer starts, so that the writer faces two reads
  // on two threads and must outwait both.
  read_taken.GetWaitEvent()->Wait(-1);
  ASSERT_EQ(lock.LockReadTracked(), 1);
  {
    Runner writer([&] {
      lock.LockWrite();
      lock.UnlockWrite();
    });
    EXPECT_FALSE(writer.FinishesWithin(100));
    release.Signal();
    // The claimed writer still waits for this thread's tracked read.
    EXPECT_FALSE(writer.FinishesWithin(100));
    lock.UnlockReadTracked();
    EXPECT_TRUE(writer.FinishesWithin(20000));
  }
  reader.join();
}

TEST_F(SharedLockTest, TwoTrackedReadersUpgradingBothGetTheWriteLock) {
  CountdownEvent both_read;
  both_read.Init(2);
  std::atomic<int> writers_inside{0};
  std::atomic<int> upgrades{0};
  auto upgrader = [&] {
    lock.LockReadTracked();
    both_read.Signal();
    // Neither thread upgrades until both hold a tracked read. Each gives up its read only after
    // its write, so a lock that waited for the other's read to be released would deadlock here.
    both_read.GetWaitEvent()->Wait(-1);
    lock.LockWrite();
    // fetch_add returns the earlier value, so anything but 0 means that two writers were inside
    // together.
    EXPECT_EQ(writers_inside.fetch_add(1), 0);
    std::this_thread::sleep_for(milliseconds(20));
    writers_inside.fetch_sub(1);
    upgrades.fetch_add(1);
    lock.UnlockWrite();
    lock.UnlockReadTracked();
  };
  Runner first(upgrader);
  Runner second(upgrader);
  EXPECT_TRUE(first.FinishesWithin(10000));
  EXPECT_TRUE(second.FinishesWithin(10000));
  EXPECT_EQ(upgrades.load(), 2);
}

TEST_F(SharedLockTest, SeventeenthTrackedReaderWaitsForAFreeSlot) {
  CountdownEvent holding, release;
  holding.Init(SharedLock::kTrackedThreads);
  release.Init(1);
  std::vector<std::thread> holders;
  // Holder 0 waits on an event of its own, so that exactly one slot can be freed while the others
  // stay taken.
  CountdownEvent first_release;
  first_release.Init(1);
  for (int i = 0; i < SharedLock::kTrackedThreads; i++) {
    holders.emplace_back([&, i] {
      lock.LockReadTracked();
      holding.Signal();
      (i == 0 ? first_release : release).GetWaitEvent()->Wait(-1);
      lock.UnlockReadTracked();
    });
  }
  holding.GetWaitEvent()->Wait(-1);
  {
    Runner seventeenth([&] {
      lock.LockReadTracked();
      lock.UnlockReadTracked();
    });
    EXPECT_FALSE(seventeenth.FinishesWithin(150));
    // The try must report the full table instead of waiting as LockReadTracked does.
    EXPECT_EQ(lock.TryLockReadTracked(), 0);  // this thread too finds the table full
    first_release.Signal();
    EXPECT_TRUE(seventeenth.FinishesWithin(20000));
  }
  release.Signal();
  for (auto& holder : holders) holder.join();
}

// Readers, tracked readers that upgrade and plain writers hammer one pair of
// values; every reader checks that they never change while it holds a read,
// every writer that it is alone.
TEST_F(SharedLockTest, MixedReadersUpgradersAndWritersKeepValuesConsistent) {
  constexpr int kRounds = 300;
  constexpr int kEachKind = 3;
  long long first = 0, second = 0;
  std::atomic<int> writers_inside{0};
  std::atomic<int> readers_inside{0};
  std::atomic<bool> failed{false};
  auto check_read = [&] {
    long long a = first;
    // Yields between the two looks at `first` to give a wrongly admitted writer the chance to
    // change it.
    std::this_thread::yield();
    if (a != first || first != second || writers_inside.load() != 0) failed = true;
  };
  auto write = [&] {
    // readers_inside counts plain readers only. Upgrading threads still hold their tracked reads
    // while they write, so counting those would make this check fail for a correct lock.
    if (writers_inside.fetch_add(1) != 0 || readers_inside.load() != 0) failed = true;
    first++;
    std::this_thread::yield();
    second++;
    writers_inside.fetch_sub(1);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kEachKind; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; i++) {
        lock.LockRead();
        readers_inside.fetch_add(1);
        check_read();
        readers_inside.fetch_sub(1);
        lock.UnlockRead();
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; i++) {
        lock.LockReadTracked();
        check_read();
        // Other upgraders may write while this call waits, so values read before it may be out of
        // date afterwards. That is why write() increments afresh and relies on nothing from
        // check_read().
        lock.LockWrite();
        write();
        lock.UnlockWrite();
        lock.UnlockReadTracked();
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; i++) {
        lock.LockWrite();
        write();
        lock.LockRead();  // nested read inside the write lock
        if (first != second) failed = true;
        lock.UnlockRead();
        lock.UnlockWrite();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(failed.load());
  // Two of the three kinds of thread write: 2 * 3 threads * 300 rounds = 1800 increments, fewer if
  // any update was lost.
  EXPECT_EQ(first, 2LL * kEachKind * kRounds);
  EXPECT_EQ(second, first);
  // The lock must end with no read or write level left over, or this try would fail.
  EXPECT_EQ(lock.TryLockWrite(), 1);
  lock.UnlockWrite();
}

TEST_F(SharedLockTest, BlockedWriterUsesNoMeasurableCpu) {
  ASSERT_EQ(lock.LockRead(), 1);
  Runner writer([&] {
    lock.LockWrite();
    lock.UnlockWrite();
  });
  // Lets the writer start and block first, so that its start-up cost stays out of the measurement.
  std::this_thread::sleep_for(milliseconds(50));
  double before = ProcessCpuSeconds();
  std::this_thread::sleep_for(milliseconds(kIdleMeasureMs));
  double used = ProcessCpuSeconds() - before;
  EXPECT_LT(used, kIdleCpuBoundSeconds);
  // Confirms that the writer was still blocked throughout the measured time, without which the low
  // CPU figure would prove nothing.
  EXPECT_FALSE(writer.FinishesWithin(0));
  lock.UnlockRead();
  EXPECT_TRUE(writer.FinishesWithin(20000));
}

}  // namespace
}  // namespace corvenna
