// The B-tree against std::map: random inserts, deletes, finds, steps and
// enumerations in transactions, some committed and some rolled back, at
// 512, 4096 and 65536-byte pages with 4, 5, 7 and the most entries a node
// holds; the tree's shape and the allocator are checked after every batch.
// Also the fixed cases of a node of 7 entries, and a table of damaged
// nodes.
//
// VAULT_TEST_SEED picks the run, VAULT_TEST_ITERATIONS sets its length per
// geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "tests/support/model_seed.h"
#include "tests/vault/objects/btree/btree_test_tree.h"
#include "tests/vault/storage/transactions/harness_mount.h"
#include "tests/vault/support/recording_sink.h"
#include "vault/objects/object_records.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/compaction.h"

namespace corvenna {
namespace {

using namespace btree_test;
using txn_test::Begin;
using txn_test::Commit;
using txn_test::TxnVault;

// Keys in the order the enumeration delivered them, with an optional limit. With stop_after left
// at SIZE_MAX the size test in CollectKey is not met, so the enumeration runs to its end.
struct Collected {
  std::vector<uint32_t> keys;
  size_t stop_after = SIZE_MAX;
};

// The key is stored before the limit is tested, so a stop_after of 10 gives exactly ten keys.
// *stop is written only to ask for the end, and the hook still returns kVaultOk, which lets the
// tests expect kVaultOk from an enumeration cut short.
int CollectKey(void* context, uint32_t, const uint8_t* entry, uint32_t, uint8_t* stop) {
  auto* collected = static_cast<Collected*>(context);
  collected->keys.push_back(KeyOf(entry));
  if (collected->keys.size() >= collected->stop_after) *stop = 1;
  return kVaultOk;
}

// std::map iterates in ascending key order, so the result can be compared directly with an
// enumeration or an in-order walk of the tree; a misplaced key fails as surely as a missing one.
std::vector<uint32_t> Keys(const std::map<uint32_t, uint32_t>& model) {
  std::vector<uint32_t> keys;
  for (const auto& [key, unused] : model) keys.push_back(key);
  return keys;
}

struct Geometry {
  uint32_t page_size;
  uint32_t n;
};

// 4, 5 and 7 entries per node, and the most a node holds with the test's
// 12-byte entries.
constexpr Geometry kGeometries[] = {{512, 4},   {512, 5},   {512, 7},   {512, 29},
                                    {4096, 4},  {4096, 5},  {4096, 7},  {4096, 253},
                                    {65536, 4}, {65536, 5}, {65536, 7}, {65536, 4093}};

// One geometry's run on the harness mount: the committed model, the tree
// under its holder page, and the random steps; after some commits a
// compaction moves the pages at the vault's end, nodes among them.
class GeometryRun {
 public:
  GeometryRun(const Geometry& geometry, uint64_t seed, uint64_t iterations)
      : random_(seed),
        iterations_(iterations),
        page_size_(geometry.page_size),
        vault_(std::make_unique<txn_test::MountedVault>(std::vector<uint8_t>{}, nullptr,
                                                        geometry.page_size)),
        tree_(geometry.page_size, geometry.n) {
    // Small enough that deletes and duplicates hit often, large enough for
    // a few levels even with the widest nodes.
    uint64_t range = std::min<uint64_t>(std::max<uint64_t>(64, iterations / 4), 4096);
    // With 1500 iterations the first bound gives 1500 / 4 = 375, which is kept for n = 4 because 3
    // x 4 is smaller. For n = 253 the range rises to 759 and for n = 4093 to 12279, since 375 keys
    // would fit in a single node there.
    key_range_ = static_cast<uint32_t>(std::max<uint64_t>(range, 3 * geometry.n));
  }

  // iterations_ counts single steps, not transactions: Batch returns how many it planned, up to
  // 64, so the last batch can overshoot by at most 63. A failed ASSERT inside a helper returns
  // only from that helper, hence the HasFatalFailure tests here.
  void Run() {
    ASSERT_EQ(vault_->Format(), kVaultOk);
    Attach();
    ASSERT_EQ(tree_.CreateHolder(vault_->manager()), kVaultOk);
    Fill();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    for (uint64_t done = 0; done < iterations_ && !testing::Test::HasFatalFailure();) {
      done += Batch();
    }
    std::printf("page size %u, n = %u: %zu keys, %u pages moved by %u compactions, %u remounts\n",
                page_size_, tree_.descriptor.max_entries, model_.size(), moved_, compactions_,
                remounts_);
    std::fflush(stdout);
  }

 private:
  using Moves = std::vector<std::pair<uint32_t, uint32_t>>;
  // Only node moves matter to the placement map, so moves of other page types are dropped here,
  // though they still count in the total that TxnManagerCompact gives back.
  static void RecordMove(void* context, uint8_t type, uint32_t old_page, uint32_t new_page) {
    if (type == kBTreePageType) static_cast<Moves*>(context)->push_back({old_page, new_page});
  }

  // Page types and the move hook belong to one mounted vault, so this runs after the format and
  // again for every vault that replaces it. The hook keeps the address of moves_, so this object
  // must stay where it is while the vault is in use.
  void Attach() {
    ASSERT_EQ(BtreePageTypeRegister(vault_->page_types()), kVaultOk);
    ASSERT_EQ(PageTypeRegister(vault_->page_types(), kHolderType, &kHolderDescriptor, nullptr),
              kVaultOk);
    TxnManagerSetMovedPageHook(vault_->manager(), &moves_, RecordMove);
  }

  // The crash storage keeps every write it saw: a long run unmounts and
  // mounts its image afresh before that history grows large.
  void RemountWhenHistoryIsLarge() {
    // Each operation is counted as one whole page, so the limit of 64 MiB is reached after 131072
    // operations at 512-byte pages and after 1024 at 65536.
    if (uint64_t{vault_->storage().OperationCount()} * page_size_ < (64u << 20)) return;
    ASSERT_EQ(vault_->Unmount(), kVaultOk);
    // The image is copied out after the unmount and before vault_ is assigned, because the
    // assignment destroys the old vault together with its storage. tree_ needs no change: its
    // holder, root and placements are page numbers, and the image keeps those.
    std::vector<uint8_t> image = vault_->storage().Bytes();
    vault_ = std::make_unique<txn_test::MountedVault>(std::move(image), nullptr, page_size_);
    ASSERT_EQ(vault_->Open(), kVaultOk);
    Attach();
    ++remounts_;
  }

  // Half the key range, committed, so that every run starts a few levels deep.
  void Fill() {
    Transaction* transaction = Begin(vault_->manager());
    // The keys are drawn with repeats, so at most key_range_ / 2 distinct ones end up in the tree;
    // a repeat has to be refused with kVaultNameExists. The expected result is worked out before
    // model_ takes the key.
    for (uint32_t i = 0; i < key_range_ / 2; ++i) {
      uint32_t key = RandomKey();
      int expected = model_.count(key) != 0 ? kVaultNameExists : kVaultOk;
      ASSERT_EQ(tree_.Insert(transaction, key), expected) << "insert " << key;
      model_[key] = 1;
    }
    ASSERT_EQ(Commit(transaction), kVaultOk);
    CheckTree();
  }

  // Runs one transaction against two copies: next follows the steps and becomes the model only
  // after a commit, while before restores the root and placements held in memory, which a rollback
  // of the pages cannot bring back.
  uint32_t Batch() {
    std::map<uint32_t, uint32_t> next = model_;
    Tree before = tree_;
    Transaction* transaction = Begin(vault_->manager());
    uint32_t steps = 1 + static_cast<uint32_t>(random_() % 64);
    for (uint32_t i = 0; i < steps && !testing::Test::HasFatalFailure(); ++i) {
      Step(transaction, next);
    }
    // After a fatal failure the tree and next may disagree, so the transaction is only closed and
    // the remaining checks are skipped. Run's loop then ends on the same flag.
    if (testing::Test::HasFatalFailure()) {
      TxnRollback(transaction);
      return steps;
    }
    Collected collected;
    // The enumeration runs inside the open transaction, so it has to show the uncommitted steps
    // and is compared with next, not with model_. Batches about to be rolled back are checked this
    // way too.
    EXPECT_EQ(BtreeEnumerate(&tree_.descriptor, transaction, tree_.root, tree_.holder, CollectKey,
                             &collected),
              kVaultOk);
    EXPECT_EQ(collected.keys, Keys(next));
    bool roll_back = random_() % 4 == 0;
    // TxnFinish takes its direction from the result passed in: an error such as kVaultInterrupted
    // rolls back, kVaultOk commits.
    int result = roll_back ? kVaultInterrupted : kVaultOk;
    TxnFinish(transaction, &result);
    if (roll_back) {
      tree_ = before;
    } else {
      EXPECT_EQ(result, kVaultOk);
      model_ = next;
      // Compaction comes only after the commit, with no transaction open and model_ up to date.
      // One commit in three gets one, about a quarter of all batches.
      if (random_() % 3 == 0) Compact();
    }
    // Run for both outcomes: after a rollback this shows that pages, root and placements are all
    // back at the old model.
    CheckTree();
    RemountWhenHistoryIsLarge();
    return steps;
  }

  // Moves the pages at the end into the holes; the holder's root and the
  // placements follow the moves.
  void Compact() {
    // Page numbers are reused, so a move left over from an earlier compaction would send a node's
    // placement to the wrong page.
    moves_.clear();
    uint32_t new_size = 0;
    uint32_t moved = 0;
    ASSERT_EQ(TxnManagerCompact(vault_->manager(), 0, CompactionTargetSize(vault_->allocator()),
                                &new_size, &moved, kProgressCompactOnRequest, nullptr, nullptr),
              kVaultOk);
    // Each placement is looked up once by its old number: if page 90 moved to 12, keys recorded at
    // 90 are now recorded at 12. Without this, CheckTree's comparison of the placements would fail
    // after a compaction.
    std::map<uint32_t, uint32_t> to(moves_.begin(), moves_.end());
    for (auto& [key, node] : tree_.placed.node_of) {
      if (to.count(node) != 0) node = to[node];
    }
    // The root may itself have moved; the holder page carries its current number, while the copy
    // in tree_ is still the old one.
    tree_.root = tree_.RootInHolder(vault_->manager());
    moved_ += moved;
    ++compactions_;
  }

  // Of ten draws, five insert, three delete, one finds and one steps, so the tree tends to fill
  // while deletes still reach it. The expected result is taken from next before next changes,
  // which makes duplicates and missing keys ordinary cases.
  void Step(Transaction* transaction, std::map<uint32_t, uint32_t>& next) {
    uint32_t key = RandomKey();
    uint32_t action = static_cast<uint32_t>(random_() % 10);
    if (action < 5) {
      int expected = next.count(key) != 0 ? kVaultNameExists : kVaultOk;
      ASSERT_EQ(tree_.Insert(transaction, key), expected) << "insert " << key;
      // For a refused duplicate this stores the same 1 again, and the erase below does nothing for
      // a missing key, so neither outcome needs a branch of its own.
      next[key] = 1;
    } else if (action < 8) {
      std::vector<uint8_t> removed;
      int expected = next.count(key) != 0 ? kVaultOk : kVaultFileNotFound;
      ASSERT_EQ(tree_.Delete(transaction, key, &removed), expected) << "delete " << key;
      if (expected == kVaultOk) {
        // The whole entry is compared, not just its key, so a delete that hands back a neighbour's
        // bytes or a partly shifted entry shows.
        EXPECT_EQ(removed, EntryFor(key, tree_.descriptor.entry_size));
      }
      next.erase(key);
    } else if (action == 8) {
      Find(transaction, key, next.count(key) != 0);
    } else {
      StepFrom(transaction, key, next);
    }
  }

  void Find(Transaction* transaction, uint32_t key, bool present) {
    PageDescriptor* node = nullptr;
    uint16_t position = 0;
    uint8_t found = 0;
    ASSERT_EQ(BtreeFind(&tree_.descriptor, transaction, 1, tree_.root, tree_.holder, &key, nullptr,
                        0, &node, &position, &found, 0),
              kVaultOk);
    EXPECT_EQ(found != 0, present) << "find " << key;
    // found has been compared by now, so when no node came back there is nothing left to check and
    // no page to release.
    if (node == nullptr) return;
    if (found != 0) {
      // Entries follow the 32-byte header and one more child number than the node holds entries.
      // With n = 7 and 64-byte entries they start at 32 + 8 x 4 = 64, so position 2 lies at byte
      // 192.
      uint32_t at = 32 + (tree_.descriptor.max_entries + 1) * 4;
      EXPECT_EQ(KeyOf(node->buffer + at + position * tree_.descriptor.entry_size), key);
    }
    TxnReleasePage(transaction, node, kVaultOk);
  }

  // A few steps on from the key: the entries at or after it, in order.
  void StepFrom(Transaction* transaction, uint32_t key, const std::map<uint32_t, uint32_t>& next) {
    std::vector<uint8_t> last(tree_.descriptor.entry_size);
    // The state points into last, where each step leaves the entry it reached, so the buffer has
    // to outlive the whole loop.
    BTreeStepState state{last.data(), 0};
    uint32_t node_page = 0;
    bool skip = random_() % 2 == 0;
    int result = BtreeFindAndStep(&tree_.descriptor, transaction, 1, tree_.root, tree_.holder, &key,
                                  skip ? 1 : 0, &state, &node_page, 0);
    auto expected = skip ? next.upper_bound(key) : next.lower_bound(key);
    // At most four entries are compared. When the map ends sooner, the tree must answer
    // kVaultNoMoreFiles at that same step.
    for (int step = 0; step < 4; ++step) {
      if (expected == next.end()) {
        EXPECT_EQ(result, kVaultNoMoreFiles);
        return;
      }
      ASSERT_EQ(result, kVaultOk);
      EXPECT_EQ(last, EntryFor(expected->first, tree_.descriptor.entry_size));
      // The step also names the node it stopped in, which must be the one the tree recorded for
      // this key, including after splits and merges earlier in this transaction.
      EXPECT_EQ(tree_.placed.node_of[expected->first], node_page);
      ++expected;
      result = BtreeStep(&tree_.descriptor, transaction, 1, tree_.root, tree_.holder, &state,
                         &node_page, 0);
    }
  }

  // Compares the stored tree with model_, so it must run with no transaction open. WalkTree
  // returns a description of the first trouble, empty when there is none; keys and placements are
  // compared only once the shape has passed.
  void CheckTree() {
    TreeShape shape;
    ASSERT_EQ(WalkTree(vault_->manager(), tree_.descriptor, tree_.root, tree_.holder, &shape), "");
    ASSERT_EQ(shape.keys, Keys(model_));
    ASSERT_EQ(shape.node_of, tree_.placed.node_of);
    ASSERT_EQ(WalkStructures(*vault_, tree_), walker::Problems{});
    // An intact tree must not set off a corruption report along the way. The message reads
    // reports()[0] only when the assertion fails, when there is at least one.
    ASSERT_TRUE(vault_->reports().empty())
        << "corruption reported, site " << vault_->reports()[0][1];
  }

  uint32_t RandomKey() { return static_cast<uint32_t>(random_() % key_range_); }

  std::mt19937_64 random_;
  uint64_t iterations_;
  uint32_t page_size_;
  // Held by pointer so that a remount can replace the vault in the middle of a run.
  std::unique_ptr<txn_test::MountedVault> vault_;
  Tree tree_;
  uint32_t key_range_ = 0;
  std::map<uint32_t, uint32_t> model_;  // key to 1: the committed state
  // Filled by RecordMove through the address given in Attach and emptied at the start of each
  // compaction.
  Moves moves_;
  uint32_t moved_ = 0;
  uint32_t compactions_ = 0;
  uint32_t remounts_ = 0;
};

// Fixed cases on a tree with no holder page: the root's number lives only in tree_.root, and 0
// stands as the root's parent in the walks. Seven entries a node, with a minimum of three outside
// the root, keep every split and borrow small enough to write out by hand.
class BTreeModel : public testing::Test {
 protected:
  // A vault of 512-byte pages and a tree of 64-byte entries: n = 7.
  void SetUp() override {
    vault_.Open();
    // A fatal failure inside Open does not return from SetUp, so it is tested for here before
    // anything relies on the vault.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(tree_.descriptor.entry_size, 64u);
  }

  // Uses EXPECT because ASSERT needs a function returning void. After a failure the caller still
  // gets whatever part of the shape was decoded.
  TreeShape Shape() {
    TreeShape shape;
    EXPECT_EQ(WalkTree(vault_.manager(), tree_.descriptor, tree_.root, 0, &shape), "");
    EXPECT_EQ(WalkStructures(vault_, tree_), walker::Problems{});
    return shape;
  }
  // The bytes are copied before the release, since the buffer belongs to the cache. A page that
  // cannot be read gives an empty vector and a test failure.
  std::vector<uint8_t> PageBytes(uint32_t number) {
    PageDescriptor* page = nullptr;
    EXPECT_EQ(PageCacheGetPage(vault_.manager()->cache, &page, number, 1, 1), kVaultOk);
    if (page == nullptr) return {};
    std::vector<uint8_t> bytes(page->buffer, page->buffer + kPageSize);
    PageCacheRelease(vault_.manager()->cache, page);
    return bytes;
  }
  // Writes bytes over the page, as damage on storage would leave it.
  void StorePage(uint32_t number, const std::vector<uint8_t>& bytes) {
    // This goes through the page cache outside any transaction, so no rollback restores the old
    // bytes. A caller that wants them back has to save them first with PageBytes.
    PageDescriptor* page = nullptr;
    ASSERT_EQ(PageCacheGetPage(vault_.manager()->cache, &page, number, 1, 1), kVaultOk);
    std::memcpy(page->buffer, bytes.data(), kPageSize);
    ASSERT_EQ(PageCacheMarkDirty(vault_.manager()->cache, page, 1, 1, 1, 0), kVaultOk);
  }
  // The order of the keys matters: ascending runs give the shapes the tests spell out, so 1 to 8
  // leaves 5 in the root over {1, 2, 3, 4} and {6, 7, 8}.
  void InsertCommitted(std::initializer_list<uint32_t> keys) {
    Transaction* transaction = Begin(vault_.manager());
    for (uint32_t key : keys) ASSERT_EQ(tree_.Insert(transaction, key), kVaultOk);
    ASSERT_EQ(Commit(transaction), kVaultOk);
  }

  static constexpr uint32_t kPageSize = 512;
  TxnVault vault_{256, false, {}, false, kPageSize};
  Tree tree_{kPageSize, 7};
};

TEST_F(BTreeModel, MatchesAMapThroughCommitsAndRollbacksAtEveryGeometry) {
  corvenna::ModelRun run = ModelRunFromEnvironment(1500);
  for (size_t i = 0; i < std::size(kGeometries); ++i) {
    const Geometry& geometry = kGeometries[i];
    // Each geometry gets its own sequence from one run seed: with a run seed of 100 the third
    // geometry uses 102. To repeat it, set VAULT_TEST_SEED to 100, not 102, as the index is added
    // again.
    uint64_t seed = run.seed + i;
    SCOPED_TRACE("VAULT_TEST_SEED=" + std::to_string(run.seed) + " (geometry seed " +
                 std::to_string(seed) + ") page size " + std::to_string(geometry.page_size) +
                 ", n = " + std::to_string(geometry.n));
    GeometryRun(geometry, seed, run.iterations).Run();
    if (HasFatalFailure()) return;
  }
}

TEST_F(BTreeModel, GeometryGivesEntriesPerNodeAndTheWidenedEntry) {
  // A node needs 32 + 4 x (n + 1) + n x size bytes. Four entries of 120 would take 532 of 512, so
  // that size is refused. For size 100, n = 4 leaves 460 bytes, or 115 each. At 4096, 253 entries
  // of 12 leave 12 bytes over, too few to widen them. At 65536, 65484 / 4 = 16371.
  struct Case {
    uint32_t page_size;
    uint16_t entry_size;
    int result;
    uint16_t widened;
  } cases[] = {
      {512, 64, kVaultOk, 64},                  // n = 7: 32 + 8 x 4 + 7 x 64 = 512 exactly
      {512, 120, kVaultInvalidParameter, 120},  // n = 3
      {512, 100, kVaultOk, 115},                // n = 4, widened to fill the node
      {4096, 12, kVaultOk, 12},
      {65536, 16000, kVaultOk, 16371},
  };
  for (const Case& c : cases) {
    // The size is both input and output, so a copy is passed and the table keeps the size asked
    // for. A refused size must come back unchanged, as the 120 does.
    uint16_t size = c.entry_size;
    EXPECT_EQ(BtreeCheckGeometry(c.page_size, &size), c.result)
        << c.page_size << "/" << c.entry_size;
    EXPECT_EQ(size, c.widened) << c.page_size << "/" << c.entry_size;
    if (c.result == kVaultOk) {
      // Widening may use up spare bytes but must not cost an entry: 100 and 115 both give four per
      // node.
      EXPECT_EQ(BtreeMaxEntries(c.page_size, size), BtreeMaxEntries(c.page_size, c.entry_size));
    }
  }
}

TEST_F(BTreeModel, TheEighthAscendingInsertSplitsTheRootFourAndThree) {
  InsertCommitted({1, 2, 3, 4, 5, 6, 7});
  // This page stays in use as the left child after the split, so the new root must be a different
  // page.
  uint32_t leaf_root = tree_.root;
  Transaction* transaction = Begin(vault_.manager());
  uint8_t changed = 0;
  ASSERT_EQ(tree_.Insert(transaction, 8, &changed), kVaultOk);
  ASSERT_EQ(Commit(transaction), kVaultOk);
  // The flag tells the owner of the tree that the root's page number changed and has to be stored
  // again.
  EXPECT_EQ(changed, 0xFF);
  TreeShape shape = Shape();
  const DecodedNode& root = shape.nodes[tree_.root];
  EXPECT_EQ(root.keys, std::vector<uint32_t>({5}));
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0], leaf_root);
  EXPECT_EQ(shape.nodes[root.children[0]].keys, std::vector<uint32_t>({1, 2, 3, 4}));
  EXPECT_EQ(shape.nodes[root.children[1]].keys, std::vector<uint32_t>({6, 7, 8}));
  EXPECT_EQ(shape.node_of, tree_.placed.node_of);
}

TEST_F(BTreeModel, DeletingAnInnerEntryTakesItsSuccessor) {
  InsertCommitted({1, 2, 3, 4, 5, 6, 7, 8});
  Transaction* transaction = Begin(vault_.manager());
  std::vector<uint8_t> removed;
  ASSERT_EQ(tree_.Delete(transaction, 5, &removed), kVaultOk);
  ASSERT_EQ(Commit(transaction), kVaultOk);
  // The entry handed back must be the 5 that sat in the root, not the 6 lifted from the leaf to
  // replace it.
  EXPECT_EQ(KeyOf(removed.data()), 5u);
  TreeShape shape = Shape();
  // 6 leaves the right leaf with 2 of the 3 it needs: it borrows through
  // the root from the left leaf, which gives up 4.
  const DecodedNode& root = shape.nodes[tree_.root];
  EXPECT_EQ(root.keys, std::vector<uint32_t>({4}));
  EXPECT_EQ(shape.nodes[root.children[0]].keys, std::vector<uint32_t>({1, 2, 3}));
  EXPECT_EQ(shape.nodes[root.children[1]].keys, std::vector<uint32_t>({6, 7, 8}));
  EXPECT_EQ(shape.keys, std::vector<uint32_t>({1, 2, 3, 4, 6, 7, 8}));
  EXPECT_EQ(shape.node_of, tree_.placed.node_of);
}

TEST_F(BTreeModel, ALeafRootDeletedToEmptyIsFreed) {
  InsertCommitted({10, 20, 30});
  uint32_t old_root = tree_.root;
  Transaction* transaction = Begin(vault_.manager());
  // Takes the middle, then the first, then the last entry. A root has no minimum count, so the
  // leaf shrinks from three entries to none without a borrow or merge.
  for (uint32_t key : {20u, 10u, 30u}) ASSERT_EQ(tree_.Delete(transaction, key), kVaultOk);
  ASSERT_EQ(Commit(transaction), kVaultOk);
  // Root 0 stands for an empty tree; the old page's number was saved above so that the allocator
  // can be asked about it after the commit.
  EXPECT_EQ(tree_.root, 0u);
  EXPECT_TRUE(vault_.allocator().Free(old_root));
}

TEST_F(BTreeModel, DuplicateAndMissingEntriesChangeNothing) {
  InsertCommitted({1, 2, 3});
  Transaction* transaction = Begin(vault_.manager());
  // Both refusals happen inside a transaction that then commits, so they must leave it usable and
  // the tree as it was. The 9 lies past the last key, where the search runs off the end of the
  // leaf.
  EXPECT_EQ(tree_.Insert(transaction, 2), kVaultNameExists);
  EXPECT_EQ(tree_.Delete(transaction, 9), kVaultFileNotFound);
  ASSERT_EQ(Commit(transaction), kVaultOk);
  EXPECT_EQ(Shape().keys, std::vector<uint32_t>({1, 2, 3}));
}

TEST_F(BTreeModel, EnumerationStopsWhenTheHookAsksAndFreeTreeFreesEveryNode) {
  Transaction* transaction = Begin(vault_.manager());
  for (uint32_t key = 0; key < 100; ++key) ASSERT_EQ(tree_.Insert(transaction, key), kVaultOk);
  ASSERT_EQ(Commit(transaction), kVaultOk);
  TreeShape shape = Shape();
  // Leaves are level 0, so a root above level 1 means at least three levels, and freeing the tree
  // has to pass through inner nodes below the root.
  ASSERT_GT(shape.root_level, 1u);
  transaction = Begin(vault_.manager());
  Collected collected;
  collected.stop_after = 10;
  ASSERT_EQ(BtreeEnumerate(&tree_.descriptor, transaction, tree_.root, 0, CollectKey, &collected),
            kVaultOk);
  EXPECT_EQ(collected.keys, std::vector<uint32_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_EQ(BtreeFreeTree(&tree_.descriptor, transaction, tree_.root, 0), kVaultOk);
  ASSERT_EQ(Commit(transaction), kVaultOk);
  // The page numbers come from the shape taken before the tree was freed. tree_.root still holds
  // the old number, so the tree must not be walked again here.
  for (const auto& [page, node] : shape.nodes) EXPECT_TRUE(vault_.allocator().Free(page)) << page;
}

// Each check of a node: the damaged field, the code logged and its value
// (the expected parent for 7567, else the node), -3 from every operation
// that reaches the node, and no byte of the vault changed.
TEST_F(BTreeModel, EachDamagedFieldIsReportedWithItsValueAndNothingChanges) {
  InsertCommitted({1, 2, 3, 4, 5, 6, 7, 8});
  TreeShape shape = Shape();
  uint32_t root = tree_.root;
  // The right leaf, holding 6, 7 and 8. Deleting 7, inserting 9 and enumerating all lead to it,
  // which is why each case expects exactly three reports.
  uint32_t leaf = shape.nodes[root].children[1];
  // Each value is wrong for this leaf in one field only: a count of 8 exceeds the 7 a node holds,
  // and level 1 contradicts a parent that is itself at level 1.
  struct Case {
    const char* what;
    uint32_t offset;
    uint16_t value;
    uint16_t site;
    uint32_t logged;
  } cases[] = {
      {"parent", 12, 77, kDiagnosticSiteBTreeParent, root},
      {"kind", 8, 4, kDiagnosticSiteBTreeKind, leaf},
      {"entry size", 26, 12, kDiagnosticSiteBTreeEntrySize, leaf},
      {"count", 28, 8, kDiagnosticSiteBTreeCount, leaf},
      {"level", 24, 1, kDiagnosticSiteBTreeLevel, leaf},
  };
  RecordingSink sink;
  vault_.context()->diagnostics = sink.sink();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> saved = PageBytes(leaf);
    std::vector<uint8_t> damaged = saved;
    // The fields differ in width: the parent takes four bytes, the kind one and the others two. A
    // wider store would damage the neighbouring field and add reports of its own.
    if (c.offset == 12) {
      StoreLe32(damaged.data() + 12, c.value);
    } else if (c.offset == 8) {
      damaged[8] = static_cast<uint8_t>(c.value);
    } else {
      StoreLe16(damaged.data() + c.offset, c.value);
    }
    StorePage(leaf, damaged);
    std::vector<uint8_t> root_before = PageBytes(root);
    sink.Clear();
    Transaction* transaction = Begin(vault_.manager());
    uint32_t saved_root = tree_.root;
    EXPECT_EQ(tree_.Delete(transaction, 7), kVaultCorrupted);
    EXPECT_EQ(tree_.Insert(transaction, 9), kVaultCorrupted);
    Collected collected;
    EXPECT_EQ(BtreeEnumerate(&tree_.descriptor, transaction, tree_.root, 0, CollectKey, &collected),
              kVaultCorrupted);
    // Handing in the error makes TxnFinish roll back, so the comparisons below show that the
    // failed operations left nothing behind.
    int result = kVaultCorrupted;
    TxnFinish(transaction, &result);
    EXPECT_EQ(tree_.root, saved_root);
    ASSERT_EQ(sink.reports().size(), 3u);
    for (const RecordedReport& report : sink.reports()) {
      EXPECT_EQ(report, (RecordedReport{kDiagnosticAreaBTreeNode, c.site, c.logged}));
    }
    // Byte 9 is the transaction layer's lock state, not the node's.
    std::vector<uint8_t> after = PageBytes(leaf);
    after[kPageStateOffset] = damaged[kPageStateOffset];
    EXPECT_TRUE(after == damaged);
    std::vector<uint8_t> root_after = PageBytes(root);
    root_after[kPageStateOffset] = root_before[kPageStateOffset];
    EXPECT_TRUE(root_after == root_before);
    // The sound bytes go back before the next case; otherwise the damage would add up and the
    // count of three reports would no longer hold.
    StorePage(leaf, saved);
  }
  // The recording sink is a local of this test, so the vault's diagnostics are detached from it
  // before it goes out of scope.
  DiagnosticSinkInit(&vault_.context()->diagnostics, nullptr, nullptr);
  EXPECT_EQ(Shape().keys, std::vector<uint32_t>({1, 2, 3, 4, 5, 6, 7, 8}));
}

// A node can fail several checks at once: each is logged before -3.
TEST_F(BTreeModel, EveryFailedCheckOfOneNodeIsLogged) {
  InsertCommitted({1, 2, 3, 4, 5, 6, 7, 8});
  // The left leaf this time, since key 0 sorts before 1. The kind byte is left intact, so the four
  // other checks are the ones that fail.
  uint32_t leaf = Shape().nodes[tree_.root].children[0];
  std::vector<uint8_t> damaged = PageBytes(leaf);
  StoreLe32(damaged.data() + 12, 99);
  StoreLe16(damaged.data() + 26, 60);
  StoreLe16(damaged.data() + 28, 9);
  StoreLe16(damaged.data() + 24, 3);
  StorePage(leaf, damaged);
  RecordingSink sink;
  vault_.context()->diagnostics = sink.sink();
  Transaction* transaction = Begin(vault_.manager());
  EXPECT_EQ(tree_.Insert(transaction, 0), kVaultCorrupted);
  TxnRollback(transaction);
  // The vectors are compared in order: parent, entry size, count, level. That is the order of the
  // checks, not of the writes above, and the parent's report carries the expected parent where the
  // others carry the leaf.
  EXPECT_EQ(sink.reports(), (std::vector<RecordedReport>{
                                {kDiagnosticAreaBTreeNode, kDiagnosticSiteBTreeParent, tree_.root},
                                {kDiagnosticAreaBTreeNode, kDiagnosticSiteBTreeEntrySize, leaf},
                                {kDiagnosticAreaBTreeNode, kDiagnosticSiteBTreeCount, leaf},
                                {kDiagnosticAreaBTreeNode, kDiagnosticSiteBTreeLevel, leaf}}));
  DiagnosticSinkInit(&vault_.context()->diagnostics, nullptr, nullptr);
}

// Compaction moves nodes and the record and chain pages their entries
// name: every entry then names the new places, every moved node's pages
// name it as their parent, and the walker, decoding the record and chain
// pages too, finds nothing astray.
TEST_F(BTreeModel, CompactionMovesNodesAndThePagesTheirEntriesName) {
  txn_test::MountedVault mounted;
  ASSERT_EQ(mounted.Format(), kVaultOk);
  ASSERT_EQ(BtreePageTypeRegister(mounted.page_types()), kVaultOk);
  ASSERT_EQ(ObjectPageTypesRegister(mounted.page_types()), kVaultOk);
  ASSERT_EQ(PageTypeRegister(mounted.page_types(), kHolderType, &kHolderDescriptor, nullptr),
            kVaultOk);
  std::vector<std::pair<uint32_t, uint32_t>> moves;
  TxnManagerSetMovedPageHook(
      mounted.manager(), &moves, [](void* context, uint8_t type, uint32_t from, uint32_t to) {
        if (type == kBTreePageType) {
          static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(context)->push_back({from, to});
        }
      });
  Tree tree(txn_test::kPage, 7);
  ASSERT_EQ(tree.CreateHolder(mounted.manager()), kVaultOk);
  // Creates one page of the given type and returns its number for an entry to name, or 0 on
  // failure. The 0u matters: both returns of the lambda must have the same type, uint32_t.
  auto new_page = [&](Transaction* transaction, uint8_t type) {
    PageDescriptor* page = nullptr;
    EXPECT_EQ(TxnCreatePage(transaction, 0, &page, type, kLockCreated), kVaultOk);
    if (page == nullptr) return 0u;
    if (type == kPageTypeRecordChain)
      StoreLe16(page->buffer + kRecordFirstOffset, kRecordNoneBegins);
    // The number is read before the page is marked as changed, which is the last use the lambda
    // makes of it.
    uint32_t number = page->PageNumber();
    EXPECT_EQ(TxnMarkPageChanged(transaction, page, 1), kVaultOk);
    return number;
  };
  Transaction* transaction = Begin(mounted.manager());
  for (uint32_t key = 0; key < 120; ++key) {
    uint32_t record = new_page(transaction, kPageTypeRecordChain);
    // Every entry names a record page and every third one a chain page as well, 120 and 40 pages
    // in all. A chain of 0 means none.
    uint32_t chain = key % 3 == 0 ? new_page(transaction, kBTreeChainKind) : 0;
    ASSERT_EQ(tree.Insert(transaction, key, nullptr, record, chain), kVaultOk);
  }
  ASSERT_EQ(Commit(transaction), kVaultOk);
  // Holes low in the vault: most entries go, with their pages.
  transaction = Begin(mounted.manager());
  for (uint32_t key = 0; key < 120; ++key) {
    // Keeps the multiples of 5, 24 of the 120 keys, so many of the pages freed lie below pages
    // that are still in use.
    if (key % 5 == 0) continue;
    std::vector<uint8_t> removed;
    ASSERT_EQ(tree.Delete(transaction, key, &removed), kVaultOk);
    // The first two 32-bit fields of an entry name its record page and its chain page. Deleting
    // the entry does not free them, so this loop does; otherwise they would stay allocated with
    // nothing naming them, and the comparison with the vault would show them.
    for (uint32_t field = 0; field < 2; ++field) {
      uint32_t number = LoadLe32(removed.data() + 4 * field);
      if (number == 0) continue;
      PageDescriptor* page = nullptr;
      ASSERT_EQ(TxnGetPage(transaction, number, &page, 1), kVaultOk);
      ASSERT_EQ(TxnFreePage(transaction, page), kVaultOk);
    }
  }
  ASSERT_EQ(Commit(transaction), kVaultOk);
  uint32_t new_size = 0;
  uint32_t moved = 0;
  ASSERT_EQ(TxnManagerCompact(mounted.manager(), 0, CompactionTargetSize(mounted.allocator()),
                              &new_size, &moved, kProgressCompactOnRequest, nullptr, nullptr),
            kVaultOk);
  EXPECT_GT(moves.size(), 0u) << "nodes moved";
  // moves holds nodes only while moved counts pages of every type, so a larger total shows that
  // more than nodes changed place.
  EXPECT_GT(moved, moves.size()) << "record and chain pages moved too";
  std::map<uint32_t, uint32_t> to(moves.begin(), moves.end());
  for (auto& [key, node] : tree.placed.node_of) {
    if (to.count(node) != 0) node = to[node];
  }
  tree.root = tree.RootInHolder(mounted.manager());
  TreeShape shape;
  ASSERT_EQ(WalkTree(mounted.manager(), tree.descriptor, tree.root, tree.holder, &shape), "");
  EXPECT_EQ(shape.keys.size(), 24u);
  EXPECT_EQ(shape.node_of, tree.placed.node_of);
  // Starting at the holder, the walk needs a decoder for each page type on the way to follow the
  // references to the record and chain pages. WalkTree above covers only the nodes.
  walker::StructureWalker structures(txn_test::kPage, walker::ReaderOf(mounted.manager()));
  structures.SetDecoder(kBTreePageType, walker::DecodeBTreeNode);
  walker::SetRecordDecoders(&structures);
  structures.SetDecoder(kHolderType, DecodeHolder);
  EXPECT_EQ(structures.Walk({{tree.holder, kHolderType, 0}}), walker::Problems{});
  // The walk alone shows that the references hold together; this sets the pages it reached against
  // the vault, which also brings out a page left allocated that nothing names.
  EXPECT_EQ(walker::CompareWithVault(structures, mounted), walker::Problems{});
  EXPECT_TRUE(mounted.reports().empty());
}

}  // namespace
}  // namespace corvenna
