// Transactions on several threads: lock waits and their cycle test, a
// reader behind a writer, commits that share the eight journal slots, and
// many threads retrying on -10 against a serial model.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "tests/vault/storage/transactions/txn_harness.h"

namespace corvenna {
namespace {

using namespace txn_test;
using namespace std::chrono_literals;

// Each test gets its own opened vault, and all its threads share that vault's one manager, so
// manager and transaction state is read here only under the manager's lock.
class TransactionConcurrencyTest : public testing::Test {
 protected:
  void SetUp() override { vault_.Open(); }
  TransactionManager* manager() { return vault_.manager(); }

  // Waits until the transaction sleeps on another one's end.
  void WaitUntilWaiting(Transaction* transaction) {
    // Polls up to 2000 times with 1 ms sleeps, so it fails after two seconds or more. The guard's
    // inner scope ends before the sleep, which leaves the lock free for the thread being watched.
    for (int i = 0; i < 2000; ++i) {
      {
        PlatMutexGuard guard(&manager()->lock);
        if (transaction->waits_for != nullptr) return;
      }
      std::this_thread::sleep_for(1ms);
    }
    FAIL() << "the transaction never waited";
  }

  TxnVault vault_{256, true};
};

// The first transaction holds a and the second holds b. The first then sleeps on b, so the
// second's request for a would close the cycle and is refused at once.
TEST_F(TransactionConcurrencyTest, ATwoThreadCycleGivesMinus10WithoutHanging) {
  uint32_t a = CommitNewPage(manager(), kTreeType, 1);
  uint32_t b = CommitNewPage(manager(), kTreeType, 1);
  Transaction* first = Begin(manager());
  Transaction* second = Begin(manager());
  PageDescriptor* page = nullptr;
  ASSERT_EQ(TxnGetPage(first, a, &page, 1), kVaultOk);
  TxnReleasePage(first, page, kVaultOk);
  ASSERT_EQ(RewritePage(first, a, 2), kVaultOk);
  ASSERT_EQ(RewritePage(second, b, 3), kVaultOk);

  std::atomic<int> first_result{1};
  std::thread waiter([&] { first_result = RewritePage(first, b, 2); });
  // The first must already be asleep here. Otherwise the request for a below could itself go to
  // sleep and block this thread, and the other thread would get the refusal.
  WaitUntilWaiting(first);
  EXPECT_EQ(TxnGetPage(second, a, &page, 1), kVaultSharingViolation);
  // Ending the second transaction gives up b, which wakes the waiter; the join would hang without
  // it.
  TxnRollback(second);
  waiter.join();
  ASSERT_EQ(first_result.load(), kVaultOk);
  ASSERT_EQ(Commit(first), kVaultOk);
  // Both pages carry the first transaction's 2; the 3 that the second wrote to b went with its
  // rollback.
  EXPECT_EQ(WriterOf(manager(), a), 2u);
  EXPECT_EQ(WriterOf(manager(), b), 2u);
}

TEST_F(TransactionConcurrencyTest, AReaderWaitsForAWriter) {
  uint32_t number = CommitNewPage(manager(), kTreeType, 1);
  Transaction* writer = Begin(manager());
  ASSERT_EQ(RewritePage(writer, number, 2), kVaultOk);

  std::atomic<bool> read_done{false};
  std::atomic<uint32_t> seen{0};
  std::thread reader([&] {
    Transaction* transaction = Begin(manager());
    PageDescriptor* page = nullptr;
    ASSERT_EQ(TxnGetPage(transaction, number, &page, 0), kVaultOk);
    seen = WriterIn(page->buffer);
    TxnReleasePage(transaction, page, kVaultOk);
    read_done = true;
    EXPECT_EQ(Commit(transaction), kVaultOk);
  });
  // Two active transactions show only that the reader has begun, not that it has reached its page
  // request; the 50 ms sleep below gives it time to get there.
  for (int i = 0; i < 2000; ++i) {
    {
      PlatMutexGuard guard(&manager()->lock);
      if (manager()->active_count == 2) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(read_done.load());
  ASSERT_EQ(Commit(writer), kVaultOk);
  reader.join();
  // Seeing 2 and not the earlier 1 shows that the read completed with the writer's committed
  // content.
  EXPECT_EQ(seen.load(), 2u);
}

// Eight commits sit inside their slots (their on-commit handlers block);
// the ninth sleeps in its slot add until one of them removes its slot.
TEST_F(TransactionConcurrencyTest, NineCommitsShareEightSlots) {
  // The mutex guards both fields. The one condition variable serves both directions: handlers
  // announce their arrival, and the test announces the opening.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool open = false;
  } gate;
  auto hold = [](Transaction*, void* argument) -> int {
    auto* g = static_cast<Gate*>(argument);
    std::unique_lock<std::mutex> guard(g->mutex);
    ++g->inside;
    // Wakes all, because held handlers sleep on the same variable as the test; a single wake-up
    // could go to one of them and the test would miss the arrival.
    g->changed.notify_all();
    // Waiting releases the mutex, so further handlers can enter and be counted. One that arrives
    // after the opening passes straight through.
    g->changed.wait(guard, [&] { return g->open; });
    return kVaultOk;
  };
  std::vector<std::thread> committers;
  std::atomic<int> failures{0};
  for (int i = 0; i < 9; ++i) {
    committers.emplace_back([&] {
      Transaction* transaction = Begin(manager());
      PageDescriptor* page = nullptr;
      if (TxnCreatePage(transaction, 0, &page, kTreeType, kLockCreated) != kVaultOk ||
          TxnMarkPageChanged(transaction, page, 1) != kVaultOk ||
          TxnAddCompletionHandler(transaction, &gate, hold, nullptr) != kVaultOk) {
        ++failures;
      }
      if (Commit(transaction) != kVaultOk) ++failures;
    });
  }
  {
    std::unique_lock<std::mutex> guard(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(guard, 10s, [&] { return gate.inside == 8; }));
  }
  // Gives the ninth commit time to reach its handler if nothing held it back; the count must still
  // be 8 afterwards.
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard<std::mutex> guard(gate.mutex);
    EXPECT_EQ(gate.inside, 8);
    for (uint32_t i = 0; i < kSlotCount; ++i) EXPECT_NE(vault_.Slot(i), 0u) << "slot " << i;
    gate.open = true;
  }
  gate.changed.notify_all();
  for (std::thread& committer : committers) committer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(gate.inside, 9);
  for (uint32_t i = 0; i < kSlotCount; ++i) EXPECT_EQ(vault_.Slot(i), 0u);
}

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
}

// Each transaction adds one to the counters of two random pages, locking
// them in random order and retrying from scratch on -10. The serial model:
// every page ends with the number of committed transactions that chose it.
TEST_F(TransactionConcurrencyTest, ThreadsRetryingOnMinus10EndAsASerialModelSays) {
  constexpr int kThreads = 4;
  constexpr uint32_t kCounters = 6;
  uint64_t rounds = EnvNumber("CORVENNA_TXN_ROUNDS", 60);
  // The seed is printed so that a run's page choices can be repeated; the interleaving of the
  // threads still varies.
  uint64_t seed = EnvNumber("CORVENNA_TXN_SEED", std::random_device{}());
  std::cout << "retry model: CORVENNA_TXN_SEED=" << seed << " CORVENNA_TXN_ROUNDS=" << rounds
            << "\n";
  std::vector<uint32_t> pages;
  for (uint32_t i = 0; i < kCounters; ++i) pages.push_back(CommitNewPage(manager(), kTreeType, 0));

  // One row per thread: each thread writes only its own row, and the rows are summed after the
  // joins, so plain integers are enough.
  std::vector<std::vector<uint32_t>> chosen(kThreads, std::vector<uint32_t>(kCounters));
  std::atomic<int> errors{0};
  std::atomic<int> conflicts{0};
  auto work = [&](int thread) {
    std::mt19937_64 random(seed + static_cast<uint64_t>(thread));
    for (uint64_t round = 0; round < rounds; ++round) {
      uint32_t x = static_cast<uint32_t>(random() % kCounters);
      // The offset from x is 1 to 5, so y always differs from x. With x = 4 and a remainder of 3,
      // y is (4 + 1 + 3) % 6 = 2.
      uint32_t y = static_cast<uint32_t>((x + 1 + random() % (kCounters - 1)) % kCounters);
      for (;;) {
        Transaction* transaction = Begin(manager());
        int result = kVaultOk;
        // After a failure the remaining steps are skipped for both pages, and the first failing
        // result is kept for the decision below.
        for (uint32_t index : {x, y}) {
          PageDescriptor* page = nullptr;
          if (result == kVaultOk) result = TxnGetPage(transaction, pages[index], &page, 1);
          if (result == kVaultOk) result = TxnMakePageWritable(transaction, &page);
          if (result == kVaultOk) {
            SetWriter(page->buffer, WriterIn(page->buffer) + 1);
            result = TxnMarkPageChanged(transaction, page, 1);
          } else if (page != nullptr) {
            TxnReleasePage(transaction, page, result);
          }
        }
        if (result == kVaultSharingViolation) {
          ++conflicts;
          // The rollback also undoes an increment already made to the first page, so the retry of
          // the same x and y counts once.
          TxnRollback(transaction);
          std::this_thread::yield();
          continue;
        }
        TxnFinish(transaction, &result);
        if (result != kVaultOk) ++errors;
        break;
      }
      // Reached once per round, however many retries it took, so the model counts rounds and not
      // attempts.
      ++chosen[thread][x];
      ++chosen[thread][y];
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(errors.load(), 0);
  // With 60 rounds the expected values add up to 4 * 60 * 2 = 480 over the six pages; a lost
  // update would leave a page below its sum.
  for (uint32_t i = 0; i < kCounters; ++i) {
    uint32_t expected = 0;
    for (int t = 0; t < kThreads; ++t) expected += chosen[t][i];
    EXPECT_EQ(WriterOf(manager(), pages[i]), expected) << "counter " << i;
  }
  for (uint32_t i = 0; i < kSlotCount; ++i) EXPECT_EQ(vault_.Slot(i), 0u);
  std::cout << "retry model: " << conflicts.load() << " conflicts retried\n";
}

}  // namespace
}  // namespace corvenna
