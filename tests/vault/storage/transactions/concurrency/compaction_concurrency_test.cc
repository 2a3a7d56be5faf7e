// Compaction against user transactions on other threads: a compaction
// with the yield flag stops at its next progress step once a transaction
// waits to start, commits what it moved and returns -26; without the flag
// it runs to the end while the starter waits; the last transaction to end
// runs the idle compaction on its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/vault/storage/transactions/compaction_harness.h"

namespace corvenna {
namespace {

using namespace txn_test;
using namespace std::chrono_literals;

uint32_t WaitingStarters(TransactionManager* manager) {
  PlatMutexGuard guard(&manager->compaction_lock);
  return manager->waiting_starters;
}

// At the first progress step a thread begins a transaction, which waits
// for the manager lock; the hook returns once it counts as a starter.
struct StarterAtFirstStep {
  TransactionManager* manager;
  std::thread starter;
  std::atomic<bool> committed{false};
  int calls = 0;
  static int Hook(void* context, int, int, uint64_t, uint64_t, int, uint8_t*) {
    auto* self = static_cast<StarterAtFirstStep*>(context);
    if (++self->calls != 1) return 0;
    self->starter = std::thread([self] {
      Transaction* transaction = Begin(self->manager);
      EXPECT_EQ(Commit(transaction), kVaultOk);
      self->committed = true;
    });
    while (WaitingStarters(self->manager) == 0) std::this_thread::sleep_for(1ms);
    return 0;
  }
};

class CompactionConcurrencyTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    BuildHoleyTree(tree_, 7, 4);
    TxnManagerSetMovedPageHook(vault_.manager(), &moved_, MovedPages::Hook);
    ASSERT_FALSE(HasFatalFailure());
  }

  MountedVault vault_;
  TreeBuilder tree_{vault_.manager()};
  MovedPages moved_;
};

TEST_P(CompactionConcurrencyTest, AWaitingStarterStopsAYieldingCompactionAtItsNextStep) {
  bool yield = GetParam();
  uint32_t target = CompactionTargetSize(vault_.allocator());
  size_t all = 0;
  for (const auto& [page, node] : tree_.model()) all += page >= target ? 1 : 0;
  ASSERT_GE(all, 3u);
  StarterAtFirstStep starter{vault_.manager(), {}};
  uint32_t moved = 0;
  uint32_t pages_left = 0;
  int result = TxnManagerCompactOnRequest(vault_.manager(), yield ? kCompactYield : 0, &moved,
                                          &pages_left, &starter, StarterAtFirstStep::Hook);
  starter.starter.join();
  EXPECT_TRUE(starter.committed);
  if (yield) {
    // The first page moved before the starter counted; the second step stops.
    EXPECT_EQ(result, kVaultInterrupted);
    EXPECT_EQ(moved, 1u);
  } else {
    EXPECT_EQ(result, kVaultOk);
    EXPECT_EQ(moved, all);
    EXPECT_EQ(vault_.PageCount(), target);
  }
  EXPECT_EQ(moved_.moves.size(), moved);
  Tree read;
  std::string problem;
  ASSERT_TRUE(ReadTree(vault_, &read, &problem)) << problem;
  EXPECT_EQ(read, Renumbered(tree_.model(), moved_.moves));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutYield, CompactionConcurrencyTest, testing::Bool());

// Transactions on several threads; the one that ends last compacts.
TEST(CompactionIdleTest, TheLastOfSeveralConcurrentTransactionsRunsTheIdleCompaction) {
  MountedVault vault;
  ASSERT_EQ(vault.Format(), kVaultOk);
  TreeBuilder tree(vault.manager());
  BuildHoleyTree(tree, 11, 4);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  MovedPages moved;
  TxnManagerSetMovedPageHook(vault.manager(), &moved, MovedPages::Hook);
  uint32_t target = CompactionTargetSize(vault.allocator());
  ASSERT_GT(vault.PageCount(), target);
  // Due while any page beyond the reserve is free: the last end finishes
  // what runs interrupted by starters left.
  TxnManagerSetAutoCompact(vault.manager(), 1, nullptr, nullptr);
  std::vector<std::thread> readers;
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        Transaction* transaction = Begin(vault.manager());
        PageDescriptor* page = nullptr;
        EXPECT_EQ(TxnGetPage(transaction, kRoot, &page, 0), kVaultOk);
        if (page != nullptr) TxnReleasePage(transaction, page, kVaultOk);
        EXPECT_EQ(Commit(transaction), kVaultOk);
      }
      ++done;
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(done, 4);
  // Each last end may compact again: once only the reserve is left free,
  // the target counts the reserve's pages too, so a later run goes lower.
  EXPECT_LE(vault.PageCount(), target);
  Tree read;
  std::string problem;
  ASSERT_TRUE(ReadTree(vault, &read, &problem)) << problem;
  EXPECT_EQ(read, Renumbered(tree.model(), moved.moves));
}

}  // namespace
}  // namespace corvenna
