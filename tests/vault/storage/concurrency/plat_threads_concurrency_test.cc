/*
 * Exercises the event, mutex, read-write lock and thread start wrappers with real threads. The
 * event tests share a fixture that owns one event; the lock tests make their own. Exclusion is
 * checked by plain counters that lose increments if two threads get in together, and sharing by
 * readers that wait for each other inside the lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "vault/storage/plat_threads.h"

namespace corvenna {
namespace {

using namespace std::chrono_literals;

class PlatEventTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PlatEventInit(&event_), 0); }
  void TearDown() override { PlatEventDestroy(&event_); }
  PlatEvent event_;
};

// Has the void* signature that PlatThreadStart takes; the argument is the event to set.
void* SetEventFromThread(void* event) {
  PlatEventSet(static_cast<PlatEvent*>(event));
  return nullptr;
}

TEST_F(PlatEventTest, DetachedThreadRunsItsFunction) {
  ASSERT_EQ(PlatThreadStart(SetEventFromThread, &event_), 0);
  uint8_t timed_out = 0;
  // A detached thread cannot be joined, so the event is the only sign that it ran. The timeout
  // keeps a thread that never starts from hanging the test.
  EXPECT_EQ(PlatEventWaitTimeout(&event_, 10000, &timed_out), 0);
  EXPECT_EQ(timed_out, 0);
}

TEST_F(PlatEventTest, SetWakesPlainAndTimedWaiters) {
  int plain_result = -1, timed_result = -1;
  // Starts non-zero so that the 0 checked below must have been written by the wait.
  uint8_t timed_out = 0x55;
  std::thread plain([&] { plain_result = PlatEventWait(&event_); });
  std::thread timed([&] { timed_result = PlatEventWaitTimeout(&event_, 30000, &timed_out); });
  // Gives both threads time to be waiting, as a single set has to wake the two of them.
  std::this_thread::sleep_for(50ms);
  PlatEventSet(&event_);
  plain.join();
  timed.join();
  EXPECT_EQ(plain_result, 0);
  EXPECT_EQ(timed_result, 0);
  EXPECT_EQ(timed_out, 0);
}

TEST(PlatMutexTest, OtherThreadWaitsUntilEveryLockIsReleased) {
  PlatMutex mutex;
  ASSERT_EQ(PlatMutexInit(&mutex), 0);
  std::atomic<bool> taken{false};
  PlatMutexLock(&mutex);
  // The mutex is recursive: the owner may lock it again, and each lock needs its own unlock.
  PlatMutexLock(&mutex);
  std::thread other([&] {
    PlatMutexGuard guard(&mutex);
    taken = true;
  });
  PlatMutexUnlock(&mutex);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(taken.load());  // one level is still held
  PlatMutexUnlock(&mutex);
  other.join();
  EXPECT_TRUE(taken.load());
  PlatMutexDestroy(&mutex);
}

TEST(PlatMutexTest, CountsStayExactUnderContention) {
  PlatMutex mutex;
  ASSERT_EQ(PlatMutexInit(&mutex), 0);
  long count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        PlatMutexGuard guard(&mutex);
        // A plain long on purpose: only the mutex keeps the 4 x 20000 increments from being lost.
        ++count;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count, 80000);
  PlatMutexDestroy(&mutex);
}

TEST(PlatRwLockTest, ReadersShareAndWritersExclude) {
  PlatRwLock lock;
  ASSERT_EQ(PlatRwLockInit(&lock), 0);
  constexpr int kReaders = 4;
  std::atomic<int> inside{0};
  std::atomic<bool> all_inside{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t)
    readers.emplace_back([&] {
      PlatRwLockRead(&lock);
      ++inside;
      // If readers shut each other out, the first would wait here forever; the deadline turns that
      // into a failed check.
      auto deadline = std::chrono::steady_clock::now() + 10s;
      while (inside.load() < kReaders && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      // Each reader stays inside until it has seen all four or run out of time, so the count
      // reaches four only if they hold the lock together.
      if (inside.load() == kReaders) all_inside = true;
      PlatRwLockReadUnlock(&lock);
    });
  for (auto& reader : readers) reader.join();
  EXPECT_TRUE(all_inside.load());

  long count = 0;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        PlatRwLockWrite(&lock);
        ++count;
        PlatRwLockWriteUnlock(&lock);
      }
    });
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(count, 80000);
  PlatRwLockDestroy(&lock);
}

}  // namespace
}  // namespace corvenna
