// Compaction on the tree type, on the harness mount: the used pages at the
// end move into the holes left by freed ones, every reference follows, and
// the vault shrinks; stops, broken links, active transactions, resize, the
// idle work and power cuts during a whole compaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tests/vault/storage/transactions/compaction_harness.h"
#include "tests/vault/support/torn_pages.h"
#include "vault/storage/compaction.h"

namespace corvenna {
namespace {

using namespace txn_test;

// A mounted vault holding a tree whose upper pages sit above a hole: the
// root and a low leaf, then filler leaves (freed at the end), then four
// inner nodes with four leaves each.
class CompactionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    tree_.Root();
    low_leaf_ = tree_.AddLeaf(kRoot);
    std::vector<uint32_t> fillers;
    for (int i = 0; i < 12; ++i) fillers.push_back(tree_.AddLeaf(kRoot));
    for (int i = 0; i < 4; ++i) {
      uint32_t inner = tree_.AddLeaf(kRoot);
      for (int j = 0; j < 4; ++j) tree_.AddLeaf(inner);
    }
    for (uint32_t filler : fillers) tree_.RemoveLeaf(filler);
    TxnManagerSetMovedPageHook(vault_.manager(), &moved_, MovedPages::Hook);
    ASSERT_FALSE(HasFatalFailure());
  }

  void ExpectSoundTree(const Tree& expected) {
    Tree tree;
    std::string problem;
    ASSERT_TRUE(ReadTree(vault_, &tree, &problem)) << problem;
    EXPECT_EQ(tree, expected) << Describe(tree) << "\nexpected " << Describe(expected);
  }

  uint32_t HighestTreePage() const { return tree_model().rbegin()->first; }
  const Tree& tree_model() const { return const_cast<TreeBuilder&>(tree_).model(); }
  std::vector<uint32_t> UsedAtOrAbove(uint32_t target) const {
    std::vector<uint32_t> pages;
    for (const auto& [page, node] : tree_model()) {
      if (page >= target) pages.push_back(page);
    }
    return pages;
  }

  MountedVault vault_;
  TreeBuilder tree_{vault_.manager()};
  uint32_t low_leaf_ = 0;
  MovedPages moved_;
};

TEST_F(CompactionTest, TheTargetIsReachedWithEveryReferenceRewrittenAndEachMoveTold) {
  uint32_t target = CompactionTargetSize(vault_.allocator());
  std::vector<uint32_t> above = UsedAtOrAbove(target);
  ASSERT_GT(vault_.PageCount(), target);
  ASSERT_GE(above.size(), 10u);
  // A small cache splits the run into several batches.
  ASSERT_EQ(PageCacheSetCapacity(vault_.manager()->cache, 12), kVaultOk);
  uint32_t moved = 0;
  uint32_t pages_left = 99;
  ASSERT_EQ(TxnManagerCompactOnRequest(vault_.manager(), kCompactRecountFirst, &moved, &pages_left,
                                       nullptr, nullptr),
            kVaultOk);
  EXPECT_EQ(moved, above.size());
  EXPECT_EQ(pages_left, 0u);
  EXPECT_EQ(vault_.PageCount(), target);
  ASSERT_EQ(moved_.moves.size(), above.size());
  std::vector<uint32_t> olds;
  for (const auto& [old_page, new_page] : moved_.moves) {
    olds.push_back(old_page);
    EXPECT_LT(new_page, target);
  }
  std::sort(olds.begin(), olds.end());
  EXPECT_EQ(olds, above);
  EXPECT_EQ(moved_.types, std::vector<uint8_t>(above.size(), kTreeType));
  ExpectSoundTree(Renumbered(tree_.model(), moved_.moves));

  // What reached the storage is the same after a remount.
  Tree before;
  std::string problem;
  ASSERT_TRUE(ReadTree(vault_, &before, &problem)) << problem;
  ASSERT_EQ(vault_.Unmount(), kVaultOk);
  MountedVault remounted(vault_.storage().Bytes());
  ASSERT_EQ(remounted.Open(), kVaultOk);
  Tree after;
  ASSERT_TRUE(ReadTree(remounted, &after, &problem)) << problem;
  EXPECT_EQ(after, before);
  EXPECT_EQ(remounted.PageCount(), target);
}

// A vault without a hole has target = its size; nothing moves.
TEST(CompactionEdgeTest, AVaultWithoutFreePagesBeyondTheReserveMovesNothing) {
  MountedVault vault;
  ASSERT_EQ(vault.Format(), kVaultOk);
  TreeBuilder tree(vault.manager());
  tree.Root();
  tree.AddLeaf(kRoot);
  uint32_t size = vault.PageCount();
  uint32_t moved = 1;
  uint32_t new_size = 0;
  ASSERT_EQ(TxnManagerCompact(vault.manager(), 0, CompactionTargetSize(vault.allocator()),
                              &new_size, &moved, kProgressCompactOnRequest, nullptr, nullptr),
            kVaultOk);
  EXPECT_EQ(moved, 0u);
  EXPECT_LE(new_size, size);
  // A target below every page stops where nothing finds room lower down.
  ASSERT_EQ(TxnManagerCompact(vault.manager(), 0, 0, &new_size, &moved, kProgressCompactOnRequest,
                              nullptr, nullptr),
            kVaultOk);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(new_size, vault.PageCount());
  Tree read;
  std::string problem;
  ASSERT_TRUE(ReadTree(vault, &read, &problem)) << problem;
  EXPECT_EQ(read, tree.model());
}

// A progress hook that asks to stop once the first batch committed.
struct StopAfterFirstBatch {
  MovedPages* moved;
  int calls = 0;
  static int Hook(void* context, int code, int, uint64_t done, uint64_t total, int, uint8_t* stop) {
    auto* self = static_cast<StopAfterFirstBatch*>(context);
    ++self->calls;
    EXPECT_EQ(code, kProgressCompactOnRequest);
    EXPECT_LE(done, total);
    if (!self->moved->moves.empty()) *stop = 1;
    return 0;
  }
};

TEST_F(CompactionTest, AStopAfterTheFirstBatchGivesMinus26AndAValidVault) {
  uint32_t target = CompactionTargetSize(vault_.allocator());
  size_t all = UsedAtOrAbove(target).size();
  ASSERT_EQ(PageCacheSetCapacity(vault_.manager()->cache, 8), kVaultOk);
  StopAfterFirstBatch stopper{&moved_};
  uint32_t moved = 0;
  uint32_t pages_left = 0;
  EXPECT_EQ(TxnManagerCompactOnRequest(vault_.manager(), 0, &moved, &pages_left, &stopper,
                                       StopAfterFirstBatch::Hook),
            kVaultInterrupted);
  EXPECT_GT(moved, 0u);
  EXPECT_LT(moved, all);
  EXPECT_EQ(moved, moved_.moves.size());
  EXPECT_GT(pages_left, 0u);
  EXPECT_EQ(vault_.PageCount(), target + pages_left);
  ExpectSoundTree(Renumbered(tree_.model(), moved_.moves));
  for (const auto& [page, node] : Renumbered(tree_.model(), moved_.moves)) {
    EXPECT_LT(page, vault_.PageCount());
  }
  // A later run finishes the work.
  uint32_t more = 0;
  ASSERT_EQ(TxnManagerCompactOnRequest(vault_.manager(), 0, &more, &pages_left, nullptr, nullptr),
            kVaultOk);
  EXPECT_EQ(moved + more, all);
  EXPECT_EQ(vault_.PageCount(), target);
  ExpectSoundTree(Renumbered(tree_.model(), moved_.moves));
}

// Broken links stop the run with -3 and the diagnostic naming the page.
TEST_F(CompactionTest, AParentThatDoesNotNameThePageGives19358AndAChildThatDoesNot19362) {
  struct Case {
    const char* name;
    uint32_t site;
  };
  const Case cases[] = {{"parent", kDiagnosticSiteCheckpointParent},
                        {"child", kDiagnosticSiteCheckpointChild}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MountedVault vault;
    ASSERT_EQ(vault.Format(), kVaultOk);
    TreeBuilder tree(vault.manager());
    tree.Root();
    uint32_t low = tree.AddLeaf(kRoot);
    uint32_t filler = tree.AddLeaf(kRoot);
    tree.AddLeaf(tree.AddLeaf(kRoot));
    tree.RemoveLeaf(filler);
    // The scan meets the highest page first.
    uint32_t top = tree.model().rbegin()->first;
    uint32_t named = top;
    if (c.site == kDiagnosticSiteCheckpointChild) {
      tree.Reparent(low, top);
      named = low;
    }
    Transaction* transaction = Begin(vault.manager());
    // The top page claims the low leaf, which does not name it; or the low
    // leaf, a child of the top page, claims the root.
    ASSERT_EQ(TxnSetPageParent(transaction, named, named == top ? low : kRoot), kVaultOk);
    ASSERT_EQ(Commit(transaction), kVaultOk);
    uint32_t size = vault.PageCount();
    uint32_t moved = 9;
    uint32_t new_size = 0;
    EXPECT_EQ(TxnManagerCompact(vault.manager(), 0, kFirstDataPage + 1, &new_size, &moved,
                                kProgressCompactOnRequest, nullptr, nullptr),
              kVaultCorrupted);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(vault.PageCount(), size);
    std::array<uint32_t, 3> report = {kDiagnosticAreaCheckpoint, c.site, named};
    EXPECT_NE(std::find(vault.reports().begin(), vault.reports().end(), report),
              vault.reports().end());
    // Nothing of the failed batch stays: the top page is still used, in place.
    EXPECT_TRUE(vault.Committed(top));
    EXPECT_EQ(WriterOf(vault.manager(), top), tree.model().at(top).writer);
  }
}

// A snapshot of everything written, taken at the progress step before the
// second page: the first page's move is in its batch, not yet committed.
struct SnapshotAtSecondStep {
  MountedVault* vault;
  int calls = 0;
  std::vector<uint8_t> image;
  static int Hook(void* context, int, int, uint64_t, uint64_t, int, uint8_t*) {
    auto* self = static_cast<SnapshotAtSecondStep*>(context);
    if (++self->calls == 2) self->image = self->vault->storage().Bytes();
    return 0;
  }
};

// The old place of a move that never commits keeps no state-18 mark that a
// reader would follow to the new place: neither after its batch rolled back
// (the second page's broken parent fails it) nor in an image cut before
// the batch's journal slot, where the mark is an unfinished session's.
TEST(CompactionMoveTest, AMoveThatDoesNotCommitLeavesNothingAReaderFollows) {
  MountedVault vault;
  ASSERT_EQ(vault.Format(), kVaultOk);
  TreeBuilder tree(vault.manager());
  tree.Root();
  uint32_t low = tree.AddLeaf(kRoot);
  std::vector<uint32_t> fillers = {tree.AddLeaf(kRoot), tree.AddLeaf(kRoot), tree.AddLeaf(kRoot)};
  uint32_t second = tree.AddLeaf(kRoot);
  uint32_t first = tree.AddLeaf(kRoot);
  for (uint32_t filler : fillers) tree.RemoveLeaf(filler);
  ASSERT_EQ(tree.model().rbegin()->first, first);
  Transaction* transaction = Begin(vault.manager());
  ASSERT_EQ(TxnSetPageParent(transaction, second, low), kVaultOk);
  ASSERT_EQ(Commit(transaction), kVaultOk);
  MovedPages moved;
  TxnManagerSetMovedPageHook(vault.manager(), &moved, MovedPages::Hook);
  SnapshotAtSecondStep snapshot{&vault, 0, {}};
  uint32_t count = 9;
  uint32_t new_size = 0;
  EXPECT_EQ(TxnManagerCompact(vault.manager(), 0, kFirstDataPage + 1, &new_size, &count,
                              kProgressCompactOnRequest, &snapshot, SnapshotAtSecondStep::Hook),
            kVaultCorrupted);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(moved.moves.empty());
  ASSERT_FALSE(snapshot.image.empty());

  auto expect_in_place = [&](MountedVault& mounted, const char* where) {
    SCOPED_TRACE(where);
    PageDescriptor* page = nullptr;
    ASSERT_EQ(TxnManagerReadPage(mounted.manager(), first, 1, &page, nullptr), kVaultOk);
    EXPECT_EQ(page->PageNumber(), first);
    EXPECT_NE(page->buffer[kPageStateOffset] & kPageStateMask, kLockMovedOld);
    EXPECT_EQ(WriterIn(page->buffer), tree.model().at(first).writer);
    PageCacheRelease(mounted.manager()->cache, page);
    EXPECT_TRUE(mounted.Committed(first));
  };
  expect_in_place(vault, "after the rollback");
  ASSERT_EQ(vault.Unmount(), kVaultOk);
  MountedVault reopened(vault.storage().Bytes());
  ASSERT_EQ(reopened.Open(), kVaultOk);
  expect_in_place(reopened, "after the rollback, remounted");

  uint8_t stored_state =
      snapshot.image[uint64_t{first} * kPage + kPageStateOffset] & kPageStateMask;
  ASSERT_EQ(stored_state, kLockMovedOld);  // the cut image holds the mark
  MountedVault cut(snapshot.image);
  ASSERT_EQ(cut.Open(), kVaultOk);
  expect_in_place(cut, "in an image cut inside the batch");
}

// Compaction and resize leave a vault alone while a transaction runs.
TEST_F(CompactionTest, WithATransactionActiveCompactionDoesNothingAndResizeGivesMinus10) {
  std::promise<void> begun;
  std::promise<void> done;
  std::thread holder([&] {
    Transaction* transaction = Begin(vault_.manager());
    begun.set_value();
    done.get_future().wait();
    EXPECT_EQ(Commit(transaction), kVaultOk);
  });
  begun.get_future().wait();
  uint32_t size = vault_.PageCount();
  uint32_t moved = 7;
  uint32_t pages_left = 0;
  EXPECT_EQ(TxnManagerCompactOnRequest(vault_.manager(), kCompactRecountFirst | kCompactYield,
                                       &moved, &pages_left, nullptr, nullptr),
            kVaultOk);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(pages_left, 1u);
  EXPECT_EQ(TxnManagerResize(vault_.manager(), size + 8, nullptr, nullptr), kVaultSharingViolation);
  uint32_t new_size = 0;
  EXPECT_EQ(TxnManagerCompact(vault_.manager(), 0, kFirstDataPage + 1, &new_size, &moved,
                              kProgressCompactOnRequest, nullptr, nullptr),
            kVaultSharingViolation);
  done.set_value();
  holder.join();
  EXPECT_EQ(vault_.PageCount(), size);
  EXPECT_TRUE(moved_.moves.empty());
}

// A hook that, inside a running compaction, tries another and a resize.
struct Reentrant {
  TransactionManager* manager;
  std::vector<int> results;
  static int Hook(void* context, int, int, uint64_t, uint64_t, int, uint8_t*) {
    auto* self = static_cast<Reentrant*>(context);
    if (!self->results.empty()) return 0;
    uint32_t moved = 0;
    uint32_t pages_left = 0;
    self->results.push_back(
        TxnManagerCompactOnRequest(self->manager, 0, &moved, &pages_left, nullptr, nullptr));
    self->results.push_back(TxnManagerResize(self->manager, 1000, nullptr, nullptr));
    return 0;
  }
};

TEST_F(CompactionTest, ResizeShrinksByCompactionGrowsAndRefusesWhatTheDataCannotFit) {
  uint32_t target = CompactionTargetSize(vault_.allocator());
  uint32_t size = vault_.PageCount();
  EXPECT_EQ(TxnManagerResize(vault_.manager(), target - 1, nullptr, nullptr), kVaultFull);
  EXPECT_EQ(vault_.PageCount(), size);
  EXPECT_TRUE(moved_.moves.empty());

  Reentrant reentrant{vault_.manager(), {}};
  ASSERT_EQ(TxnManagerResize(vault_.manager(), target, &reentrant, Reentrant::Hook), kVaultOk);
  EXPECT_EQ(reentrant.results, (std::vector<int>{kVaultSharingViolation, kVaultSharingViolation}));
  EXPECT_EQ(vault_.PageCount(), target);
  ExpectSoundTree(Renumbered(tree_.model(), moved_.moves));

  ASSERT_EQ(TxnManagerResize(vault_.manager(), target + 40, nullptr, nullptr), kVaultOk);
  EXPECT_EQ(vault_.PageCount(), target + 40);
  ExpectSoundTree(Renumbered(tree_.model(), moved_.moves));
}

struct Veto {
  int asked = 0;
  uint8_t go = 1;
  static void Hook(void* context, uint8_t* go) {
    auto* self = static_cast<Veto*>(context);
    ++self->asked;
    *go = self->go;
  }
};

// The last transaction to end compacts a vault with enough free pages,
// unless the hook vetoes it or the maintenance thread is to do it.
TEST_F(CompactionTest, IdleWorkCompactsWhenDueAndItsHookCanVetoIt) {
  enum class Mode { kCompact, kVeto, kMaintenance };
  uint32_t target = CompactionTargetSize(vault_.allocator());
  uint32_t size = vault_.PageCount();
  for (Mode mode : {Mode::kVeto, Mode::kMaintenance, Mode::kCompact}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Veto veto;
    veto.go = mode == Mode::kVeto ? 0 : 1;
    PlatEvent request{};
    PlatEvent activity{};
    ASSERT_EQ(PlatEventInit(&request), kVaultOk);
    ASSERT_EQ(PlatEventInit(&activity), kVaultOk);
    if (mode == Mode::kMaintenance) {
      TxnManagerSetMaintenanceEvents(vault_.manager(), &request, &activity);
    }
    TxnManagerSetAutoCompact(vault_.manager(), 25, &veto, Veto::Hook);
    Transaction* transaction = Begin(vault_.manager());
    EXPECT_EQ(Commit(transaction), kVaultOk);
    TxnManagerSetAutoCompact(vault_.manager(), 0, nullptr, nullptr);
    TxnManagerSetMaintenanceEvents(vault_.manager(), nullptr, nullptr);
    EXPECT_EQ(veto.asked, 1);
    EXPECT_EQ(PlatEventIsSet(&request), mode == Mode::kMaintenance);
    EXPECT_EQ(PlatEventIsSet(&activity), mode == Mode::kMaintenance);
    EXPECT_EQ(vault_.PageCount(), mode == Mode::kCompact ? target : size);
    PlatEventDestroy(&request);
    PlatEventDestroy(&activity);
  }
  ExpectSoundTree(Renumbered(tree_.model(), moved_.moves));
  // Below the threshold nothing is asked.
  Veto veto;
  TxnManagerSetAutoCompact(vault_.manager(), 25, &veto, Veto::Hook);
  EXPECT_EQ(Commit(Begin(vault_.manager())), kVaultOk);
  EXPECT_EQ(veto.asked, 0);
}

// --- Power cuts during a whole compaction ----------------------------------

struct SweepOutcome {
  bool sound = false;
  Tree tree;
  std::vector<uint8_t> after;
  std::string problem;
};

SweepOutcome MountAndRead(const std::vector<uint8_t>& image, const KeyPair* keys) {
  SweepOutcome outcome;
  MountedVault vault(image, keys);
  int result = vault.Open();
  if (result != kVaultOk) {
    outcome.problem = "mount gave " + std::to_string(result);
    return outcome;
  }
  if (!ReadTree(vault, &outcome.tree, &outcome.problem)) return outcome;
  result = vault.Unmount();
  if (result != kVaultOk) {
    outcome.problem = "unmount gave " + std::to_string(result);
    return outcome;
  }
  outcome.after = vault.storage().Bytes();
  outcome.sound = true;
  return outcome;
}

// Every image a cut anywhere in a compaction can leave mounts with the
// tree whole (its shape by writers; the checker finds every reference,
// parent and bit right), and a second mount changes nothing: a torn bitmap
// page, which the allocator rewrites in place, included. A moved page's
// parent, copied back from its shadow copy, recovers like any shadowed page.
class CompactionPowerCutTest : public testing::TestWithParam<bool> {
 protected:
  ~CompactionPowerCutTest() override { KeyPairFree(&keys_); }
  KeyPair keys_{};
};

TEST_P(CompactionPowerCutTest, EveryImageOfACutDuringACompactionMountsWithTheTreeWhole) {
  bool encrypted = GetParam();
  const char* label =
      encrypted ? "compaction power-cut sweep (encrypted): " : "compaction power-cut sweep: ";
  uint64_t seed = EnvNumber("CORVENNA_POWER_CUT_SEED", std::random_device{}());
  uint64_t inner_nodes = EnvNumber("CORVENNA_COMPACTION_INNER_NODES", 4);
  std::cout << label << "CORVENNA_POWER_CUT_SEED=" << seed
            << " CORVENNA_COMPACTION_INNER_NODES=" << inner_nodes << std::endl;
  // The keys are derived once, on a first format whose image every vault
  // of the run descends from.
  const KeyPair* keys = nullptr;
  MountedVault probe;
  ASSERT_EQ(probe.Format(), kVaultOk);
  if (encrypted) {
    ASSERT_EQ(probe.DeriveKeys(&keys_), kVaultOk);
    keys = &keys_;
  }
  MountedVault vault(probe.storage().Bytes(), keys);
  probe.Unmount();
  ASSERT_EQ(vault.Open(), kVaultOk);
  TreeBuilder tree(vault.manager());
  BuildHoleyTree(tree, seed, inner_nodes);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  MovedPages moved;
  TxnManagerSetMovedPageHook(vault.manager(), &moved, MovedPages::Hook);
  ASSERT_EQ(PageCacheSetCapacity(vault.manager()->cache, 10), kVaultOk);
  std::string shape = Shape(tree.model());
  size_t first_cut = vault.storage().OperationCount();
  uint32_t count = 0;
  uint32_t pages_left = 0;
  ASSERT_EQ(TxnManagerCompactOnRequest(vault.manager(), 0, &count, &pages_left, nullptr, nullptr),
            kVaultOk);
  ASSERT_GT(count, 0u);
  size_t last_cut = vault.storage().OperationCount();
  Tree compacted = Renumbered(tree.model(), moved.moves);
  {
    SweepOutcome now = MountAndRead(vault.storage().DurableBytes(), keys);
    ASSERT_TRUE(now.sound) << now.problem;
    EXPECT_EQ(now.tree, compacted);
  }
  std::vector<CrashStorage::Record> records = vault.storage().Records();
  size_t images = 0;
  size_t inconsistent = 0;
  size_t torn_bitmaps = 0;
  for (size_t cut = first_cut; cut <= last_cut; ++cut) {
    vault.storage().ForEachCrashImageAt(cut, [&](const CrashImage& image) {
      ++images;
      torn_bitmaps += TornWriteIsBitmapPage(image, records);
      SweepOutcome outcome = MountAndRead(image.bytes, keys);
      bool whole = outcome.sound && Shape(outcome.tree) == shape;
      SweepOutcome again;
      if (whole) again = MountAndRead(outcome.after, keys);
      if (whole && again.sound && again.tree == outcome.tree) return;
      ++inconsistent;
      ADD_FAILURE() << "cut " << cut << ", " << image.description << ": "
                    << (outcome.problem.empty() ? "tree " + Describe(outcome.tree)
                                                : outcome.problem)
                    << (again.problem.empty() ? "" : "; again: " + again.problem);
    });
  }
  std::cout << label << count << " moves, " << images << " images, " << inconsistent
            << " inconsistent, " << torn_bitmaps << " with a torn bitmap page" << std::endl;
  EXPECT_GT(images, 0u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, CompactionPowerCutTest, testing::Bool());

}  // namespace
}  // namespace corvenna
