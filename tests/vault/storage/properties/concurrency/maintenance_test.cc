// The maintenance thread: it compacts what the last transaction left to it
// once a whole interval passes without a transaction starting; its start
// hook may refuse; intervals and mounts start and stop it; starts and
// stops race transactions; and a close that meets it mid-flush or
// mid-compaction waits for it and leaves a sound vault.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/vault/storage/properties/properties_fixture.h"
#include "tests/vault/support/watchdog.h"

namespace corvenna {
namespace properties_test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kPage = 512;

// The thread hooks' side: what the start hook answers, and each round.
struct Hooks {
  std::mutex mutex;
  std::condition_variable changed;
  int start_result = kVaultOk;
  int starts = 0;
  int rounds = 0;
  std::thread::id hook_thread;

  static int Start(void* data) {
    auto* hooks = static_cast<Hooks*>(data);
    std::lock_guard<std::mutex> guard(hooks->mutex);
    ++hooks->starts;
    hooks->hook_thread = std::this_thread::get_id();
    return hooks->start_result;
  }
  static void Round(void* data) {
    auto* hooks = static_cast<Hooks*>(data);
    std::lock_guard<std::mutex> guard(hooks->mutex);
    ++hooks->rounds;
    hooks->changed.notify_all();
  }
  int Rounds() {
    std::lock_guard<std::mutex> guard(mutex);
    return rounds;
  }
  int Starts() {
    std::lock_guard<std::mutex> guard(mutex);
    return starts;
  }
  bool WaitForRounds(int count, std::chrono::seconds limit = 20s) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, limit, [&] { return rounds >= count; });
  }
  void Install(VaultContext* context) {
    ASSERT_EQ(VaultSetThreadHooks(context, this, Start, Round), kVaultOk);
  }
};

bool ThreadRuns(VaultContext* context) {
  return context->maintenance_running.load() != 0;
}

TEST(MaintenanceThread, CompactsOnlyAfterAWholeQuietInterval) {
  Watchdog watchdog("quiet interval", 120s);
  ObjectVault vault(kPage, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  VaultContext* context = vault.context();
  Hooks hooks;
  hooks.Install(context);
  constexpr uint32_t kInterval = 300;
  ASSERT_EQ(VaultSetMaintenanceInterval(context, kInterval), kVaultOk);
  EXPECT_TRUE(ThreadRuns(context));
  EXPECT_NE(hooks.hook_thread, std::this_thread::get_id());
  FillAndEmpty(vault, 300);
  uint32_t filled = TotalPages(context);
  // Transactions keep starting: the compaction left to the thread waits.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 * kInterval);
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(vault.Run([](Transaction*) { return kVaultOk; }, false), kVaultOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(kInterval / 10));
  }
  EXPECT_EQ(hooks.Rounds(), 0);
  EXPECT_EQ(TotalPages(context), filled);
  ASSERT_TRUE(hooks.WaitForRounds(1));
  EXPECT_LT(TotalPages(context), filled / 2);
  ASSERT_EQ(VaultSetMaintenanceInterval(context, 0), kVaultOk);
  EXPECT_FALSE(ThreadRuns(context));
  EXPECT_TRUE(vault.Walk().empty());
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  EXPECT_TRUE(vault.Walk().empty());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(namespace_test::Exists(vault, FileName(i))) << i;
}

// Deletes enough files that a compaction falls due at the end of the last
// transaction, which leaves it to the thread.
void LeaveCompactionToTheThread(ObjectVault& vault, int first) {
  ASSERT_EQ(CreateFiles(vault, first, 200), kVaultOk);
  ASSERT_EQ(DeleteFiles(vault, first, 200), kVaultOk);
}

// A request gets one round: quiet intervals after it do nothing until a
// transaction leaves new work. A round whose flush fails leaves the thread
// running, and the next request is served.
TEST(MaintenanceThread, EachRequestGetsOneRoundAndAFailedRoundKeepsTheThread) {
  Watchdog watchdog("one round per request", 120s);
  ObjectVault vault(kPage, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  VaultContext* context = vault.context();
  Hooks hooks;
  hooks.Install(context);
  // Long enough that no pause between the transactions of one batch, even
  // under a sanitizer on a loaded machine, passes for a quiet interval.
  constexpr uint32_t kInterval = 200;
  constexpr auto kQuietWhile = std::chrono::milliseconds(5 * kInterval);
  ASSERT_EQ(VaultSetMaintenanceInterval(context, kInterval), kVaultOk);
  ASSERT_EQ(CreateFiles(vault, 0, 4), kVaultOk);
  LeaveCompactionToTheThread(vault, 100);
  ASSERT_TRUE(hooks.WaitForRounds(1));
  std::this_thread::sleep_for(kQuietWhile);
  EXPECT_EQ(hooks.Rounds(), 1);

  LeaveCompactionToTheThread(vault, 1000);
  const uint32_t filled = TotalPages(context);
  vault.storage().FailOperation(CrashStorage::Op::kFlush, 1, EIO, false);
  ASSERT_TRUE(hooks.WaitForRounds(2));
  std::this_thread::sleep_for(kQuietWhile);
  EXPECT_EQ(hooks.Rounds(), 2);
  EXPECT_TRUE(ThreadRuns(context));
  EXPECT_EQ(TotalPages(context), filled);  // the flush failed before the compaction

  ASSERT_EQ(CreateFiles(vault, 2000, 1), kVaultOk);
  ASSERT_TRUE(hooks.WaitForRounds(3));
  EXPECT_LT(TotalPages(context), filled / 2);
  ASSERT_EQ(VaultSetMaintenanceInterval(context, 0), kVaultOk);
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  EXPECT_TRUE(vault.Walk().empty());
  for (int i : {0, 1, 2, 3, 2000}) EXPECT_TRUE(namespace_test::Exists(vault, FileName(i))) << i;
}

// The starter waits for the thread to run or to end; a refusing hook's
// result is returned and nothing is left registered.
TEST(MaintenanceThread, AStartHookThatRefusesIsReturnedAndLeavesNoThread) {
  Watchdog watchdog("refused start", 60s);
  ObjectVault vault(kPage, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  VaultContext* context = vault.context();
  Hooks hooks;
  hooks.Install(context);
  hooks.start_result = 77;
  EXPECT_EQ(VaultSetMaintenanceInterval(context, 20), 77);
  EXPECT_FALSE(ThreadRuns(context));
  EXPECT_EQ(context->maintenance_thread, 0);
  EXPECT_EQ(context->transactions.compaction_request.load(), nullptr);
  EXPECT_EQ(context->transactions.activity.load(), nullptr);
  hooks.start_result = kVaultOk;
  EXPECT_EQ(VaultSetMaintenanceInterval(context, 30), kVaultOk);
  EXPECT_TRUE(ThreadRuns(context));
  EXPECT_EQ(context->transactions.activity.load(), &context->maintenance_timer);
  EXPECT_EQ(hooks.Starts(), 2);
  // A refusal at open fails the open.
  ASSERT_EQ(vault.Close(), kVaultOk);
  CrashStorage storage(vault.storage().DurableBytes());
  ContextPtr reopened = NewContext();
  storage.Install(reopened.get());
  hooks.Install(reopened.get());
  hooks.start_result = 5;
  ASSERT_EQ(VaultSetMaintenanceInterval(reopened.get(), 20), kVaultOk);
  EXPECT_EQ(VaultOpen(reopened.get(), 0), 5);
}

TEST(MaintenanceThread, MountsAndIntervalsStartAndStopIt) {
  Watchdog watchdog("mounts and intervals", 60s);
  Hooks hooks;
  // An interval set before the open: the mount starts the thread.
  CrashStorage storage;
  {
    ContextPtr context = NewContext();
    storage.Install(context.get());
    ASSERT_EQ(VaultFormat(context.get(), 0, kPage, nullptr, 0, 1), kVaultOk);
  }
  ContextPtr context = NewContext();
  storage.Install(context.get());
  hooks.Install(context.get());
  ASSERT_EQ(VaultSetMaintenanceInterval(context.get(), 25), kVaultOk);
  EXPECT_FALSE(ThreadRuns(context.get()));
  ASSERT_EQ(VaultOpen(context.get(), 0), kVaultOk);
  EXPECT_TRUE(ThreadRuns(context.get()));
  // Unchanged: nothing to do; a new value keeps the one thread.
  EXPECT_EQ(VaultSetMaintenanceInterval(context.get(), 25), kVaultOk);
  EXPECT_EQ(VaultSetMaintenanceInterval(context.get(), 40), kVaultOk);
  EXPECT_EQ(hooks.Starts(), 1);
  ASSERT_EQ(VaultSetMaintenanceInterval(context.get(), 0), kVaultOk);
  EXPECT_FALSE(ThreadRuns(context.get()));
  EXPECT_EQ(context->transactions.compaction_request.load(), nullptr);
  ASSERT_EQ(VaultSetMaintenanceInterval(context.get(), 10), kVaultOk);
  EXPECT_TRUE(ThreadRuns(context.get()));
  ASSERT_EQ(VaultClose(context.get()), kVaultOk);
  EXPECT_FALSE(ThreadRuns(context.get()));

  // A fixed size leaves no thread, even with an interval set first.
  CrashStorage fixed_storage;
  ContextPtr fixed = NewContext();
  fixed_storage.Install(fixed.get());
  ASSERT_EQ(VaultSetMaintenanceInterval(fixed.get(), 25), kVaultOk);
  ASSERT_EQ(VaultFormatFixed(fixed.get(), kPage, 100 * kPage, nullptr, 0, nullptr, nullptr),
            kVaultOk);
  EXPECT_FALSE(ThreadRuns(fixed.get()));
}

template <typename Call>
int Retrying(Call call) {
  int result = call();
  while (result == kVaultSharingViolation) result = call();
  return result;
}

// Threads create and delete files with automatic compaction due all the
// while, as another starts and stops the thread with short intervals.
TEST(MaintenanceThread, StartsAndStopsRaceTransactions) {
  Watchdog watchdog("start and stop race", 240s);
  ObjectVault vault(kPage, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  VaultContext* context = vault.context();
  Hooks hooks;
  hooks.Install(context);
  ASSERT_EQ(VaultSetAutoCompact(context, 5, nullptr, nullptr), kVaultOk);
  constexpr int kWorkers = 3;
  constexpr int kRounds = 100;
  constexpr int kFilesPerRound = 6;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      int first = w * 1000;
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kFilesPerRound; ++i) {
          if (Retrying([&] { return namespace_test::CreateFile(vault, FileName(first + i)); }) !=
              kVaultOk)
            ++failures;
        }
        for (int i = 0; i < kFilesPerRound; ++i) {
          std::u16string name = FileName(first + i);
          if (Retrying([&] { return VaultDeleteFile(context, name.c_str()); }) != kVaultOk)
            ++failures;
        }
        // Now and then a pause long enough for a round.
        if (round % 10 == w) std::this_thread::sleep_for(8ms);
      }
    });
  }
  std::thread toggler([&] {
    // Enough starts even when the workers finish early.
    constexpr uint32_t kLeastToggles = 60;
    uint32_t interval = 1;
    while (!done.load() || interval < kLeastToggles) {
      if (VaultSetMaintenanceInterval(context, interval % 3 == 0 ? 0 : interval % 5 + 1) !=
          kVaultOk)
        ++failures;
      ++interval;
      std::this_thread::sleep_for(interval % 2 == 0 ? 1ms : 12ms);
    }
  });
  for (std::thread& worker : workers) worker.join();
  done.store(true);
  toggler.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(VaultSetMaintenanceInterval(context, 0), kVaultOk);
  EXPECT_GT(hooks.Starts(), 10);
  EXPECT_FALSE(ThreadRuns(context));
  EXPECT_TRUE(vault.Walk().empty());
  for (int w = 0; w < kWorkers; ++w)
    EXPECT_FALSE(namespace_test::Exists(vault, FileName(w * 1000)));
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  EXPECT_TRUE(vault.Walk().empty());
}

// The storage holds the thread's flush or the set-size of its compaction;
// a close on another thread waits for it, and the vault it leaves reopens
// with every file it had.
TEST(MaintenanceThread, ACloseThatMeetsItMidFlushOrCompactionWaitsForIt) {
  for (CrashStorage::Op held : {CrashStorage::Op::kFlush, CrashStorage::Op::kSetSize}) {
    SCOPED_TRACE(held == CrashStorage::Op::kFlush ? "flush" : "compaction");
    Watchdog watchdog("close under load", 120s);
    ObjectVault vault(kPage, 0);
    ASSERT_EQ(vault.Format(), kVaultOk);
    VaultContext* context = vault.context();
    Hooks hooks;
    hooks.Install(context);
    ASSERT_EQ(VaultSetMaintenanceInterval(context, 200), kVaultOk);
    FillAndEmpty(vault, 200);
    vault.storage().HoldOperation(held, 1);
    ASSERT_TRUE(vault.storage().WaitUntilHeld(20000));
    std::atomic<bool> closed{false};
    int close_result = -1;
    std::thread closer([&] {
      close_result = vault.Close();
      closed.store(true);
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(closed.load());
    vault.storage().ReleaseHeld();
    closer.join();
    EXPECT_EQ(close_result, kVaultOk);
    ASSERT_EQ(vault.Reopen(), kVaultOk);
    EXPECT_TRUE(vault.Walk().empty());
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(namespace_test::Exists(vault, FileName(i))) << i;
  }
}

}  // namespace
}  // namespace properties_test
}  // namespace corvenna
