// Transactions on one thread: shadow copies, freeing, rollback, what a
// commit writes and in which order, the masks of the step handlers, and a
// commit that fails once its journal slot exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "tests/vault/storage/transactions/txn_harness.h"

namespace corvenna {
namespace {

using namespace txn_test;

// Most tests commit a few starting pages, run one or more transactions against the manager, and
// check the result from several sides: the page read back, the bytes in storage, the allocator's
// view of each number, the journal slot and the log of storage operations. The writer number in a
// page tells its versions apart: CommitNewPage stores 1 here and later rewrites store 2 or 3. A
// transaction must end in a commit, a rollback or TxnFinish before the next one changes the same
// pages. gtest builds a new fixture for each test, so no vault state carries over.
class TransactionTest : public testing::Test {
 protected:
  // gtest skips the test body when SetUp records a fatal failure, so the bodies use the manager
  // without checking that the vault opened.
  void SetUp() override { vault_.Open(); }
  TransactionManager* manager() { return vault_.manager(); }

  // 64 pages, with the journal on. The same 64 bounds the page scan in the rollback test and sizes
  // the remounted vault in the recovery test, so the three must change together.
  TxnVault vault_{64, true};
};

TEST_F(TransactionTest, MakingAPageWritableTwiceCopiesItOnce) {
  uint32_t home = CommitNewPage(manager(), kTreeType, 1);
  // Counted after the starting page is committed, so the later difference covers the shadow copy
  // alone.
  uint32_t allocations = vault_.allocator().Allocations();

  Transaction* transaction = Begin(manager());
  PageDescriptor* page = nullptr;
  ASSERT_EQ(TxnGetPage(transaction, home, &page, 1), kVaultOk);
  ASSERT_EQ(TxnMakePageWritable(transaction, &page), kVaultOk);
  // TxnMakePageWritable swaps the caller's descriptor for the copy's. It is kept here to show that
  // the second call hands back the same one.
  PageDescriptor* copy = page;
  uint32_t copy_number = copy->PageNumber();
  EXPECT_NE(copy_number, home);
  EXPECT_EQ(copy->home_page_number, home);
  ASSERT_EQ(TxnMakePageWritable(transaction, &page), kVaultOk);
  EXPECT_EQ(page, copy);
  SetWriter(page->buffer, 2);
  // With 1 as the last argument no TxnReleasePage follows the call, whereas a page obtained by
  // TxnGetPage and left unmarked is released by hand, as below.
  ASSERT_EQ(TxnMarkPageChanged(transaction, page, 1), kVaultOk);
  // Getting the page again in the same transaction gives the copy.
  ASSERT_EQ(TxnGetPage(transaction, home, &page, 1), kVaultOk);
  EXPECT_EQ(page->PageNumber(), copy_number);
  TxnReleasePage(transaction, page, kVaultOk);
  ASSERT_EQ(Commit(transaction), kVaultOk);

  EXPECT_EQ(vault_.allocator().Allocations(), allocations + 1);
  EXPECT_EQ(WriterOf(manager(), home), 2u);
  // Looks at the stored bytes too, because a read through the manager alone would not show that
  // the copy-back reached storage.
  EXPECT_EQ(WriterIn(vault_.StoredPage(home).data()), 2u);
  EXPECT_TRUE(vault_.allocator().Committed(home));
  // The copy lives only as long as the transaction: once its bytes are back in the home page, its
  // number can be handed out again.
  EXPECT_TRUE(vault_.allocator().Free(copy_number));
}

// A rolled-back copy's number, reused for a new page, must not keep naming
// the home page the copy stood for: chains link pages by their home number.
TEST_F(TransactionTest, APageCreatedOnARolledBackCopysNumberIsItsOwnHome) {
  uint32_t home = CommitNewPage(manager(), kTreeType, 1);
  Transaction* transaction = Begin(manager());
  PageDescriptor* page = nullptr;
  ASSERT_EQ(TxnGetPage(transaction, home, &page, 1), kVaultOk);
  ASSERT_EQ(TxnMakePageWritable(transaction, &page), kVaultOk);
  uint32_t copy_number = page->PageNumber();
  ASSERT_EQ(TxnMarkPageChanged(transaction, page, 1), kVaultOk);
  TxnRollback(transaction);

  transaction = Begin(manager());
  // Asks for the very number the rolled-back copy had. The other tests pass 0 and take whichever
  // number comes back.
  ASSERT_EQ(TxnCreatePage(transaction, copy_number, &page, kTreeType, kLockCreated), kVaultOk);
  EXPECT_EQ(page->home_page_number, copy_number);
  TxnReleasePage(transaction, page, kVaultOk);
  TxnRollback(transaction);
}

// The page is freed by the transaction that created it, without ever being marked changed, so its
// number must not end up committed.
TEST_F(TransactionTest, APageCreatedAndThenFreedIsFreeAfterCommit) {
  Transaction* transaction = Begin(manager());
  PageDescriptor* page = nullptr;
  ASSERT_EQ(TxnCreatePage(transaction, 0, &page, kTreeType, kLockCreated), kVaultOk);
  uint32_t number = page->PageNumber();
  EXPECT_TRUE(TxnHoldsPage(transaction, number));
  ASSERT_EQ(TxnFreePage(transaction, page), kVaultOk);
  ASSERT_EQ(Commit(transaction), kVaultOk);
  EXPECT_TRUE(vault_.allocator().Free(number));
}

// Freeing is only noted in the transaction until the commit. Giving the number up earlier would
// let another page take it while a rollback could still need the old one.
TEST_F(TransactionTest, FreeingAnExistingPageFreesItAtCommit) {
  uint32_t number = CommitNewPage(manager(), kTreeType, 1);
  Transaction* transaction = Begin(manager());
  PageDescriptor* page = nullptr;
  ASSERT_EQ(TxnGetPage(transaction, number, &page, 1), kVaultOk);
  ASSERT_EQ(TxnFreePage(transaction, page), kVaultOk);
  EXPECT_TRUE(vault_.allocator().Committed(number));  // not before the commit
  ASSERT_EQ(Commit(transaction), kVaultOk);
  EXPECT_TRUE(vault_.allocator().Free(number));
}

// Undoes one page of each kind in a single transaction: one created, one freed and one rewritten
// through a shadow copy.
TEST_F(TransactionTest, RollbackLeavesEveryPageAsItWas) {
  uint32_t kept = CommitNewPage(manager(), kTreeType, 1);
  uint32_t rewritten = CommitNewPage(manager(), kTreeType, 1);
  std::vector<uint8_t> stored = vault_.StoredPage(rewritten);

  Transaction* transaction = Begin(manager());
  PageDescriptor* page = nullptr;
  ASSERT_EQ(TxnCreatePage(transaction, 0, &page, kTreeType, kLockCreated), kVaultOk);
  uint32_t created = page->PageNumber();
  ASSERT_EQ(TxnMarkPageChanged(transaction, page, 1), kVaultOk);
  ASSERT_EQ(TxnGetPage(transaction, kept, &page, 1), kVaultOk);
  ASSERT_EQ(TxnFreePage(transaction, page), kVaultOk);
  ASSERT_EQ(RewritePage(transaction, rewritten, 2), kVaultOk);
  int result = kVaultSharingViolation;  // as a caller that met an error
  // TxnFinish chooses the outcome from the result it is given; the error set above makes it roll
  // back.
  TxnFinish(transaction, &result);

  EXPECT_TRUE(vault_.allocator().Free(created));
  EXPECT_TRUE(vault_.allocator().Committed(kept));
  EXPECT_TRUE(vault_.allocator().Committed(rewritten));
  EXPECT_EQ(WriterOf(manager(), kept), 1u);
  EXPECT_EQ(WriterOf(manager(), rewritten), 1u);
  EXPECT_EQ(vault_.StoredPage(rewritten), stored);
  // RewritePage does not tell the number of its shadow copy, so every data page is checked: only
  // the two committed ones may be in use, which covers the copy as well.
  for (uint32_t p = kFirstDataPage; p < 64; ++p) {
    if (p != kept && p != rewritten) {
      EXPECT_TRUE(vault_.allocator().Free(p)) << "page " << p;
    }
  }
  // Every lock went with the transaction.
  Transaction* next = Begin(manager());
  ASSERT_EQ(RewritePage(next, kept, 3), kVaultOk);
  ASSERT_EQ(Commit(next), kVaultOk);
  EXPECT_EQ(WriterOf(manager(), kept), 3u);
}

TEST_F(TransactionTest, ATransactionThatOnlyReadsWritesNothing) {
  uint32_t number = CommitNewPage(manager(), kTreeType, 1);
  size_t operations = vault_.storage().OperationCount();
  Transaction* transaction = Begin(manager());
  PageDescriptor* page = nullptr;
  ASSERT_EQ(TxnGetPage(transaction, number, &page, 1), kVaultOk);
  TxnReleasePage(transaction, page, kVaultOk);
  // The second read passes 0 and takes no lock, so both ways of reading are covered.
  ASSERT_EQ(TxnGetPage(transaction, number, &page, 0), kVaultOk);
  TxnReleasePage(transaction, page, kVaultOk);
  ASSERT_EQ(Commit(transaction), kVaultOk);
  // An equal count rules out flushes and slot writes as well as page writes: a commit with no
  // changes must skip the journal.
  EXPECT_EQ(vault_.storage().OperationCount(), operations);
}

TEST_F(TransactionTest, PageCallsOnAPageNotHeldOrNotWritableAreRefused) {
  uint32_t number = CommitNewPage(manager(), kTreeType, 1);
  Transaction* transaction = Begin(manager());
  PageDescriptor* page = nullptr;
  ASSERT_EQ(TxnGetPage(transaction, number, &page, 0), kVaultOk);  // read, no lock
  // A refused call leaves the page held, so the release below is still needed.
  EXPECT_EQ(TxnMakePageWritable(transaction, &page), kVaultInternal);
  EXPECT_EQ(TxnMarkPageChanged(transaction, page, 0), kVaultInternal);
  TxnReleasePage(transaction, page, kVaultOk);
  // Locked but never made writable: changing it in place is refused.
  ASSERT_EQ(TxnGetPage(transaction, number, &page, 1), kVaultOk);
  // A lock alone is not enough. Changing the home page in place would bypass the shadow copy, and
  // a rollback would have no old bytes to fall back on.
  EXPECT_EQ(TxnMarkPageChanged(transaction, page, 0), kVaultInternal);
  TxnReleasePage(transaction, page, kVaultOk);
  // The refusals do not spoil the transaction, which still commits.
  ASSERT_EQ(Commit(transaction), kVaultOk);
}

TEST(TransactionWithoutJournalTest, ACommitLeavesTheHeaderAlone) {
  TxnVault vault(64, false);
  vault.Open();
  uint32_t number = CommitNewPage(vault.manager(), kTreeType, 1);
  Transaction* transaction = Begin(vault.manager());
  ASSERT_EQ(RewritePage(transaction, number, 2), kVaultOk);
  ASSERT_EQ(Commit(transaction), kVaultOk);
  EXPECT_EQ(WriterOf(vault.manager(), number), 2u);
  EXPECT_EQ(vault.slots().adds, 0);
  // The header, where the slots live, starts at offset 0. The whole log is searched, so the commit
  // that created the page is held to the same rule.
  for (const CrashStorage::Record& record : vault.storage().Records()) {
    EXPECT_FALSE(record.op == CrashStorage::Op::kWrite && record.offset == 0);
  }
}

// The ruled order: pages, flush, slot (durable), copy-back and bitmaps,
// flush, slot removal.
TEST_F(TransactionTest, AJournaledCommitMakesItsChainDurableBeforeItsSlot) {
  uint32_t home = CommitNewPage(manager(), kTreeType, 1);
  // The commit above wrote and cleared a slot of its own. Dropping its records below keeps the
  // search from finding that slot write instead of this commit's.
  size_t first = vault_.storage().OperationCount();
  Transaction* transaction = Begin(manager());
  ASSERT_EQ(RewritePage(transaction, home, 2), kVaultOk);
  PageDescriptor* created = nullptr;
  ASSERT_EQ(TxnCreatePage(transaction, 0, &created, kTreeType, kLockCreated), kVaultOk);
  uint32_t created_number = created->PageNumber();
  ASSERT_EQ(TxnMarkPageChanged(transaction, created, 1), kVaultOk);
  ASSERT_EQ(Commit(transaction), kVaultOk);

  std::vector<CrashStorage::Record> records = vault_.storage().Records();
  records.erase(records.begin(), records.begin() + static_cast<ptrdiff_t>(first));
  auto is_slot_write = [](const CrashStorage::Record& record) {
    return record.op == CrashStorage::Op::kWrite && record.offset == 0;
  };
  auto add = std::find_if(records.begin(), records.end(), is_slot_write);
  ASSERT_NE(add, records.end());
  // Write-through makes the slot durable by itself, before any copy-back can touch the home page.
  EXPECT_TRUE(add->write_through);
  EXPECT_NE(Load32(add->bytes.data() + kSlotsOffset), 0u);
  auto remove = std::find_if(add + 1, records.end(), is_slot_write);
  ASSERT_NE(remove, records.end());
  EXPECT_EQ(Load32(remove->bytes.data() + kSlotsOffset), 0u);

  auto page_of = [](const CrashStorage::Record& record) {
    return static_cast<uint32_t>(record.offset / kPage);
  };
  // Each write clears the flag and each flush sets it, so it ends true only if a flush follows the
  // last write: write, flush, write gives false, while write, write, flush gives true.
  bool flushed_since_write = false;
  std::vector<uint32_t> before_slot;
  for (auto it = records.begin(); it != add; ++it) {
    if (it->op == CrashStorage::Op::kWrite) {
      before_slot.push_back(page_of(*it));
      flushed_since_write = false;
    }
    if (it->op == CrashStorage::Op::kFlush) flushed_since_write = true;
  }
  EXPECT_TRUE(flushed_since_write) << "the slot was written before the pages were flushed";
  // A created page has no older version to protect, so its bytes go straight to its own number and
  // must be there before the slot.
  EXPECT_NE(std::count(before_slot.begin(), before_slot.end(), created_number), 0);
  // The home page carries only its chain header before the slot; its new
  // bytes come after.
  bool home_rewritten = false;
  flushed_since_write = false;
  for (auto it = add + 1; it != remove; ++it) {
    if (it->op == CrashStorage::Op::kWrite && page_of(*it) == home) {
      // The last write to the home page decides, so a later write with other contents would fail
      // the check.
      home_rewritten = Load32(it->bytes.data() + kWriterOffset) == 2;
      flushed_since_write = false;
    }
    if (it->op == CrashStorage::Op::kFlush) flushed_since_write = true;
  }
  EXPECT_TRUE(home_rewritten);
  EXPECT_TRUE(flushed_since_write) << "the slot was removed before the copy-back was flushed";
  EXPECT_EQ(vault_.Slot(0), 0u);
}

TEST_F(TransactionTest, StepHandlersRunOnlyForTheStatesInTheirMasks) {
  uint32_t shadowed = CommitNewPage(manager(), kRecordingType, 1);
  uint32_t freed = CommitNewPage(manager(), kRecordingType, 1);
  // Forgets the handler calls made while the two starting pages were committed.
  vault_.steps().calls.clear();

  Transaction* transaction = Begin(manager());
  PageDescriptor* page = nullptr;
  ASSERT_EQ(TxnCreatePage(transaction, 0, &page, kRecordingType, kLockCreated), kVaultOk);
  uint32_t created = page->PageNumber();
  ASSERT_EQ(TxnMarkPageChanged(transaction, page, 1), kVaultOk);
  ASSERT_EQ(TxnGetPage(transaction, shadowed, &page, 1), kVaultOk);
  ASSERT_EQ(TxnMakePageWritable(transaction, &page), kVaultOk);
  uint32_t copy = page->PageNumber();
  ASSERT_EQ(TxnMarkPageChanged(transaction, page, 1), kVaultOk);
  ASSERT_EQ(TxnGetPage(transaction, freed, &page, 1), kVaultOk);
  ASSERT_EQ(TxnFreePage(transaction, page), kVaultOk);
  ASSERT_EQ(Commit(transaction), kVaultOk);

  // Orders the calls by step and then by page, so the comparison does not depend on the order of
  // pages within a step.
  auto sorted = [](std::vector<StepCall> calls) {
    std::sort(calls.begin(), calls.end(), [](const StepCall& a, const StepCall& b) {
      return a.step != b.step ? a.step < b.step : a.page < b.page;
    });
    return calls;
  };
  // Step 0: states 1 and 8; steps 1 and 2: states 1, 2, 3, 4 and 10.
  std::vector<StepCall> expected = {{0, created, 1}, {0, copy, 8},     {1, created, 1},
                                    {1, freed, 2},   {1, shadowed, 4}, {2, created, 1},
                                    {2, freed, 2},   {2, shadowed, 4}};
  EXPECT_EQ(sorted(vault_.steps().calls), sorted(expected));

  // Rollback: states 1, 3 and 8.
  vault_.steps().calls.clear();
  transaction = Begin(manager());
  ASSERT_EQ(TxnCreatePage(transaction, 0, &page, kRecordingType, kLockCreated), kVaultOk);
  uint32_t undone = page->PageNumber();
  ASSERT_EQ(TxnMarkPageChanged(transaction, page, 1), kVaultOk);
  ASSERT_EQ(TxnGetPage(transaction, created, &page, 1), kVaultOk);
  ASSERT_EQ(TxnMakePageWritable(transaction, &page), kVaultOk);
  uint32_t undone_copy = page->PageNumber();
  ASSERT_EQ(TxnMarkPageChanged(transaction, page, 1), kVaultOk);
  ASSERT_EQ(TxnGetPage(transaction, shadowed, &page, 1), kVaultOk);
  ASSERT_EQ(TxnFreePage(transaction, page), kVaultOk);
  TxnRollback(transaction);
  // Step 3 is the rollback step. The home page behind the copy and the page that was to be freed
  // get no call, since their states are outside its mask.
  expected = {{3, undone, 1}, {3, undone_copy, 8}};
  EXPECT_EQ(sorted(vault_.steps().calls), sorted(expected));
}

// Once the slot exists the commit only goes forward: a failed write keeps
// the slot and every page it names, and recovery finishes the commit.
TEST_F(TransactionTest, ACommitThatFailsInsideItsSlotIsFinishedByRecovery) {
  uint32_t home = CommitNewPage(manager(), kTreeType, 1);
  Transaction* transaction = Begin(manager());
  ASSERT_EQ(RewritePage(transaction, home, 2), kVaultOk);
  PageDescriptor* page = nullptr;
  // Getting the home page again yields the shadow copy, which is how the test learns its number.
  ASSERT_EQ(TxnGetPage(transaction, home, &page, 1), kVaultOk);
  uint32_t copy = page->PageNumber();
  TxnReleasePage(transaction, page, kVaultOk);
  // On-commit handlers run right after the slot is written.
  auto fail_writes = [](Transaction*, void* storage) -> int {
    // Fails the first write from here on and all later ones, so the slot is already stored but no
    // copy-back can succeed.
    static_cast<CrashStorage*>(storage)->FailOperation(CrashStorage::Op::kWrite, 1, EIO, true);
    return kVaultOk;
  };
  ASSERT_EQ(TxnAddCompletionHandler(transaction, &vault_.storage(), fail_writes, nullptr),
            kVaultOk);
  EXPECT_EQ(Commit(transaction), EIO);
  EXPECT_EQ(vault_.Slot(0), home);
  // The copy holds the only complete new version of the page, so its number must not be reused
  // while the slot names the chain.
  EXPECT_FALSE(vault_.allocator().Free(copy));

  Transaction* refused = Begin(manager());
  // After such a failure the manager refuses new changes, yet a transaction that changed nothing
  // can still commit.
  EXPECT_EQ(TxnCreatePage(refused, 0, &page, kTreeType, kLockCreated), kVaultReadOnly);
  ASSERT_EQ(Commit(refused), kVaultOk);

  // Taken before the failure is cleared and the vault closed, so nothing written by the close can
  // reach the image.
  std::vector<uint8_t> durable = vault_.storage().DurableBytes();
  vault_.storage().ClearFailure();
  vault_.Close();
  TxnVault remounted(64, true, durable);
  remounted.Open();
  // Both numbers are marked in use first, so finding the copy free afterwards shows that recovery
  // released it.
  remounted.allocator().MarkCommitted(home);
  remounted.allocator().MarkCommitted(copy);
  ASSERT_EQ(remounted.Recover(), kVaultOk);
  EXPECT_EQ(WriterOf(remounted.manager(), home), 2u);
  EXPECT_TRUE(remounted.allocator().Committed(home));
  EXPECT_TRUE(remounted.allocator().Free(copy));
  EXPECT_EQ(remounted.Slot(0), 0u);
}

TEST_F(TransactionTest, AFailureBeforeTheSlotRollsTheCommitBack) {
  uint32_t home = CommitNewPage(manager(), kTreeType, 1);
  Transaction* transaction = Begin(manager());
  ASSERT_EQ(RewritePage(transaction, home, 2), kVaultOk);
  // Only the next flush fails, and only once. That flush comes before the slot is written, so the
  // commit can still be undone, and the retry below needs no ClearFailure.
  vault_.storage().FailOperation(CrashStorage::Op::kFlush, 1, ENOSPC, false);
  EXPECT_EQ(Commit(transaction), ENOSPC);
  EXPECT_EQ(vault_.slots().adds, 1);  // only the first page's commit
  EXPECT_EQ(WriterOf(manager(), home), 1u);
  // Nothing is poisoned: the next change commits.
  transaction = Begin(manager());
  // Needs the lock on the home page and a manager that still accepts changes, unlike after a
  // failure inside the slot.
  ASSERT_EQ(RewritePage(transaction, home, 3), kVaultOk);
  ASSERT_EQ(Commit(transaction), kVaultOk);
  EXPECT_EQ(WriterOf(manager(), home), 3u);
}

}  // namespace
}  // namespace corvenna
