// Type-3 node pages as the storage layer sees them: the bottom-up rebuild
// of random, sparse and crowded trees, the level capacities, the page
// methods' one reference numbering, the depth-first collection and the
// removal of one object's entries.
//
// VAULT_TEST_SEED picks the random trees, VAULT_TEST_ITERATIONS / 1000 their
// number.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "tests/support/model_seed.h"
#include "tests/vault/objects/btree/btree_test_tree.h"
#include "tests/vault/storage/transactions/harness_mount.h"
#include "tests/vault/support/recording_sink.h"
#include "vault/objects/object_records.h"
#include "vault/objects/page_chain.h"

namespace corvenna {
namespace {

using namespace btree_test;
using txn_test::Begin;
using txn_test::Commit;

// The fixture vault and its trees share this size. A page number takes four bytes, so one page
// holds at most 512 / 4 = 128 of them, which is the size of the reference arrays further down.
constexpr uint32_t kPageSize = 512;

// The two walks enclose one rebuild together with the frees that follow it. The freed list stays
// exactly as returned, duplicates included, so that CheckRebuilt can notice a page listed twice.
struct Rebuilt {
  TreeShape before;
  TreeShape after;
  std::vector<uint32_t> freed;
};

// Gives each test a newly opened vault with the node page type registered. Insert, Delete and
// Rebuild open and commit transactions of their own, so a test moves from one committed tree to
// the next, while NewPage and FreePage work inside the caller's transaction.
class BTreeRebuild : public testing::Test {
 protected:
  void SetUp() override {
    vault_.Open();
    // A fatal assertion inside Open returns only from Open, so SetUp has to ask for it before it
    // goes on.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(BtreePageTypeRegister(vault_.page_types()), kVaultOk);
  }

  // A committed stand-in for the record (type 2) or chain (type 4) page an
  // entry names.
  uint32_t NewPage(Transaction* transaction, uint8_t type) {
    // The function returns a value, which rules out ASSERT. A failed creation is recorded by
    // EXPECT and yields 0, which an entry's fields read as no page.
    PageDescriptor* page = nullptr;
    EXPECT_EQ(TxnCreatePage(transaction, 0, &page, type, kLockCreated), kVaultOk);
    if (page == nullptr) return 0;
    uint32_t number = page->PageNumber();
    EXPECT_EQ(TxnMarkPageChanged(transaction, page, 1), kVaultOk);
    return number;
  }

  // Inserts the keys in one transaction; with pages every entry names a
  // record page of its own and every third one a chain page too.
  void Insert(Tree& tree, const std::vector<uint32_t>& keys, bool with_pages) {
    Transaction* transaction = Begin(vault_.manager());
    for (uint32_t key : keys) {
      uint32_t record = with_pages ? NewPage(transaction, kBTreeRecordKind) : 0;
      // The && binds tighter than the ?:, so without pages the chain is 0 whatever the key. With
      // pages, keys 1 to 8 give chains to 3 and 6 only.
      uint32_t chain = with_pages && key % 3 == 0 ? NewPage(transaction, kBTreeChainKind) : 0;
      ASSERT_EQ(tree.Insert(transaction, key, nullptr, record, chain), kVaultOk) << key;
    }
    ASSERT_EQ(Commit(transaction), kVaultOk);
  }

  // Deletes the keys and frees the pages their entries named.
  void Delete(Tree& tree, const std::vector<uint32_t>& keys) {
    // Entries and the pages they named go in the same transaction, so no commit leaves a record or
    // chain page behind without its entry.
    Transaction* transaction = Begin(vault_.manager());
    for (uint32_t key : keys) {
      std::vector<uint8_t> removed;
      ASSERT_EQ(tree.Delete(transaction, key, &removed), kVaultOk) << key;
      // The removed entry's bytes begin with two little-endian page numbers, the record at offset
      // 0 and the chain at offset 4. Zero means the entry named no such page.
      for (uint32_t field = 0; field < 2; ++field) {
        uint32_t page = LoadLe32(removed.data() + 4 * field);
        if (page != 0) {
          ASSERT_EQ(FreePage(transaction, page), kVaultOk);
        }
      }
    }
    ASSERT_EQ(Commit(transaction), kVaultOk);
  }

  // Freeing needs a descriptor, so the number is looked up first. A failed lookup is returned
  // unchanged and nothing is freed.
  int FreePage(Transaction* transaction, uint32_t number) {
    PageDescriptor* page = nullptr;
    int result = TxnGetPage(transaction, number, &page, 1);
    return result == kVaultOk ? TxnFreePage(transaction, page) : result;
  }

  // WalkTree answers with a problem text, and an empty one means the tree is well formed. The 0
  // stands where the harness mount test passes its holder page, since the trees here hang under
  // none.
  TreeShape Shape(const Tree& tree) {
    TreeShape shape;
    EXPECT_EQ(WalkTree(vault_.manager(), tree.descriptor, tree.root, 0, &shape), "");
    return shape;
  }

  // Rebuilds the tree (through the descriptor's slot 8 with slot set,
  // which reads the geometry from the root), frees what it returns and
  // checks what any rebuild must keep.
  Rebuilt Rebuild(Tree& tree, bool slot = false) {
    // The rebuild takes the manager and no transaction, and it only returns the numbers of the
    // nodes it no longer needs. Freeing them is the caller's task, done here in a separate
    // transaction before the second walk.
    Rebuilt rebuilt;
    rebuilt.before = Shape(tree);
    uint32_t* freed = nullptr;
    uint32_t freed_count = 0;
    if (slot) {
      PageDescriptor* root = nullptr;
      EXPECT_EQ(TxnManagerReadPage(vault_.manager(), tree.root, 0, &root, nullptr), kVaultOk);
      // The slot has no output parameters of its own: the freed array and its count come back
      // through this structure.
      BTreeRebuildArguments arguments{nullptr, nullptr, 0};
      EXPECT_EQ(kBTreePageDescriptor.rebuild(vault_.manager(), nullptr, root, &arguments),
                kVaultOk);
      // The cached root was read only for the call, and the reference has to be given back before
      // the frees and the second walk use the cache.
      PageCacheRelease(vault_.manager()->cache, root);
      freed = arguments.freed;
      freed_count = arguments.freed_count;
    } else {
      EXPECT_EQ(BtreeRebuild(vault_.manager(), &tree.descriptor, tree.root, &freed, &freed_count),
                kVaultOk);
    }
    // With nothing to free, the pointer may still be null with a count of 0, which makes an empty
    // vector, and std::free accepts null. The array belongs to the caller, hence the copy and the
    // free.
    rebuilt.freed.assign(freed, freed + freed_count);
    std::free(freed);
    EXPECT_EQ(RunTransaction(vault_.manager(),
                             [&](Transaction* transaction) {
                               int result = kVaultOk;
                               // The first failure stops further frees and becomes the result of
                               // the transaction.
                               for (uint32_t page : rebuilt.freed) {
                                 if (result == kVaultOk) result = FreePage(transaction, page);
                               }
                               return result;
                             }),
              kVaultOk);
    // Taken after the frees have committed, so the walk sees the tree as it stands without the
    // returned pages.
    rebuilt.after = Shape(tree);
    CheckRebuilt(tree, rebuilt);
    return rebuilt;
  }

  // Compares the entries byte for byte and in order, then accounts for each node page: one present
  // before and absent after must be in the freed list, and nothing else may be. New pages in the
  // after walk are allowed, since a crowded tree can need more nodes.
  void CheckRebuilt(const Tree& tree, const Rebuilt& rebuilt) {
    EXPECT_EQ(rebuilt.after.entries, rebuilt.before.entries);
    EXPECT_EQ(rebuilt.after.nodes.count(tree.root), 1u) << "the root keeps its page";
    std::set<uint32_t> freed(rebuilt.freed.begin(), rebuilt.freed.end());
    std::set<uint32_t> expected;
    for (const auto& [page, node] : rebuilt.before.nodes) {
      if (rebuilt.after.nodes.count(page) == 0) expected.insert(page);
    }
    EXPECT_EQ(freed, expected) << "freed = collected - reused";
    // The set has dropped duplicates, so equal sizes show that no page was listed twice. A
    // repeated number would make the caller free the same page again.
    EXPECT_EQ(freed.size(), rebuilt.freed.size());
    // A rebuild moves entries between nodes, and each record or chain page stores the number of
    // the node whose entry names it. After eight keys are rebuilt into 1-4, 5 and 6-8, the record
    // page of key 6 must name the right leaf as its parent.
    for (const std::vector<uint8_t>& entry : rebuilt.after.entries) {
      for (uint32_t field = 0; field < 2; ++field) {
        uint32_t page = LoadLe32(entry.data() + 4 * field);
        if (page != 0) {
          EXPECT_EQ(ParentOf(page), rebuilt.after.node_of.at(KeyOf(entry.data())))
              << "page " << page << " of key " << KeyOf(entry.data());
        }
      }
    }
    EXPECT_EQ(WalkStructures(vault_, tree), walker::Problems{});
  }

  // Reads the parent from the page header, copying it out before the release because the buffer is
  // not to be used afterwards. A failed read is recorded and gives 0.
  uint32_t ParentOf(uint32_t number) {
    PageDescriptor* page = nullptr;
    EXPECT_EQ(TxnManagerReadPage(vault_.manager(), number, 0, &page, nullptr), kVaultOk);
    if (page == nullptr) return 0;
    uint32_t parent = LoadLe32(page->buffer + kPageParentOffset);
    PageCacheRelease(vault_.manager()->cache, page);
    return parent;
  }

  // Both ends are included: Range(9, 16) gives eight keys.
  std::vector<uint32_t> Range(uint32_t first, uint32_t last, uint32_t step = 1) {
    std::vector<uint32_t> keys;
    for (uint32_t key = first; key <= last; key += step) keys.push_back(key);
    return keys;
  }

  // The first argument is the number of pages. 4096 leaves room for many trees with record pages,
  // where the full-vault test below makes do with 5.
  txn_test::TxnVault vault_{4096, false, {}, false, kPageSize};
};

// One node holds seven entries, so eight need a second level. One entry becomes the root's
// separator and the other seven are dealt as evenly as possible, 4 and 3, which puts key 5 in the
// root.
TEST_F(BTreeRebuild, EightEntriesOfSevenGiveARootOfTwoChildrenFourAndThree) {
  Tree tree(kPageSize, 7);
  // Built wide, then thinned: three leaves under the root before.
  Insert(tree, Range(1, 16), true);
  Delete(tree, Range(9, 16));
  uint32_t root = tree.root;
  Rebuilt rebuilt = Rebuild(tree);
  EXPECT_EQ(tree.root, root);
  // Looking up a page that the walk did not meet inserts an empty node, so a wrong root would show
  // as a key mismatch and not as a crash.
  const DecodedNode& top = rebuilt.after.nodes[root];
  EXPECT_EQ(top.keys, std::vector<uint32_t>({5}));
  ASSERT_EQ(top.children.size(), 2u);
  EXPECT_EQ(rebuilt.after.nodes[top.children[0]].keys, std::vector<uint32_t>({1, 2, 3, 4}));
  EXPECT_EQ(rebuilt.after.nodes[top.children[1]].keys, std::vector<uint32_t>({6, 7, 8}));
}

TEST_F(BTreeRebuild, FifteenEntriesInThreeNodesTakeAFourthPage) {
  Tree tree(kPageSize, 7);
  // The first eight keys split into 10-40, the separator 50 and 60-80. The later seven fill both
  // leaves to 7 without another split, so 7 + 1 + 7 = 15 entries sit in three completely full
  // nodes.
  Insert(tree, {10, 20, 30, 40, 50, 60, 70, 80, 11, 12, 13, 61, 62, 63, 64}, false);
  TreeShape crowded = Shape(tree);
  ASSERT_EQ(crowded.nodes.size(), 3u);
  // Read after the inserts, so that the difference below counts the rebuild's allocations alone.
  uint32_t allocations = vault_.allocator().Allocations();
  Rebuilt rebuilt = Rebuild(tree, /*slot=*/true);
  EXPECT_EQ(vault_.allocator().Allocations(), allocations + 1);
  EXPECT_TRUE(rebuilt.freed.empty());
  ASSERT_EQ(rebuilt.after.nodes.size(), 4u);
  const DecodedNode& top = rebuilt.after.nodes[tree.root];
  // In order the keys are 10 11 12 13 20, 30, 40 50 60 61, 62, 63 64 70 80. Two separators leave
  // 13 entries for three leaves, dealt 5, 4 and 4, and with the root that makes four nodes against
  // three before.
  EXPECT_EQ(top.keys, std::vector<uint32_t>({30, 62}));
  ASSERT_EQ(top.children.size(), 3u);
  EXPECT_EQ(rebuilt.after.nodes[top.children[0]].keys, std::vector<uint32_t>({10, 11, 12, 13, 20}));
  EXPECT_EQ(rebuilt.after.nodes[top.children[1]].keys, std::vector<uint32_t>({40, 50, 60, 61}));
  EXPECT_EQ(rebuilt.after.nodes[top.children[2]].keys, std::vector<uint32_t>({63, 64, 70, 80}));
}

// With no page left for the fourth node the rebuild fails before it
// writes anything: the three nodes stay as they were.
TEST_F(BTreeRebuild, AFullVaultRefusesTheRebuildBeforeAnyPageChanges) {
  txn_test::TxnVault full(5, false, {}, false, kPageSize);  // header, bitmap, 3 nodes
  full.Open();
  ASSERT_FALSE(HasFatalFailure());
  Tree tree(kPageSize, 7);
  Transaction* transaction = Begin(full.manager());
  for (uint32_t key : {10, 20, 30, 40, 50, 60, 70, 80, 11, 12, 13, 61, 62, 63, 64}) {
    ASSERT_EQ(tree.Insert(transaction, key), kVaultOk);
  }
  ASSERT_EQ(Commit(transaction), kVaultOk);
  // The flush brings the stored bytes up to date with the cache. The second flush after the
  // refused rebuild then writes out any page it had changed, so comparing the two images covers
  // the cache as well as the storage.
  ASSERT_EQ(PageCacheFlushAll(full.manager()->cache), kVaultOk);
  std::vector<uint8_t> stored = full.storage().Bytes();
  uint32_t* freed = nullptr;
  uint32_t freed_count = 0;
  EXPECT_EQ(BtreeRebuild(full.manager(), &tree.descriptor, tree.root, &freed, &freed_count),
            kVaultFull);
  // On failure no array is handed over, so there is nothing to free.
  EXPECT_EQ(freed, nullptr);
  ASSERT_EQ(PageCacheFlushAll(full.manager()->cache), kVaultOk);
  // Compared through EXPECT_TRUE, so a mismatch does not print two whole vault images.
  EXPECT_TRUE(full.storage().Bytes() == stored);
  TreeShape shape;
  EXPECT_EQ(WalkTree(full.manager(), tree.descriptor, tree.root, 0, &shape), "");
  EXPECT_EQ(shape.nodes.size(), 3u);
  EXPECT_EQ(WalkStructures(full, tree), walker::Problems{});
}

TEST_F(BTreeRebuild, AnEmptyLeafRootStaysAnEmptyLeafRoot) {
  Tree tree(kPageSize, 7);
  // The node is created directly because deletes cannot lead here: removing the last key leaves
  // the root number 0, as the random test checks, and not an empty leaf.
  ASSERT_EQ(RunTransaction(vault_.manager(),
                           [&](Transaction* transaction) {
                             return BtreeCreateNode(&tree.descriptor, transaction, 0, 0, &tree.root,
                                                    nullptr);
                           }),
            kVaultOk);
  Rebuilt rebuilt = Rebuild(tree);
  ASSERT_EQ(rebuilt.after.nodes.size(), 1u);
  EXPECT_EQ(rebuilt.after.nodes[tree.root].level, 0u);
  EXPECT_TRUE(rebuilt.after.keys.empty());
  EXPECT_TRUE(rebuilt.freed.empty());
}

// Every size from empty to a few levels, each as dense as inserts leave
// it, then random trees with pages, thinned to sparse and rebuilt again.
TEST_F(BTreeRebuild, RandomAndSparseTreesKeepTheirEntriesAndBalance) {
  // One random tree per thousand iterations: a run of 200000 stays short.
  corvenna::ModelRun run = ModelRunFromEnvironment(12000);
  // The default of 12000 gives 12 trees, 200000 gives 200, and anything below 1000 still gives
  // one.
  const uint64_t trials = std::max<uint64_t>(1, run.iterations / 1000);
  // Each random choice below draws from this one generator in order, so the traced seed is enough
  // to repeat a failing run with the same library and iteration count.
  std::mt19937_64 random(run.seed);
  SCOPED_TRACE("VAULT_TEST_SEED=" + std::to_string(run.seed));
  for (uint32_t n : {4u, 5u, 7u}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    // With n = 4 the level capacities are 4, 24 and 124, so 120 entries reach a third level, and
    // so they do with 5 and 7. Stopping at the first failure leaves the smallest failing size in
    // the trace.
    for (uint32_t m = 1; m <= 120 && !HasFailure(); ++m) {
      SCOPED_TRACE("m = " + std::to_string(m));
      Tree tree(kPageSize, n);
      Insert(tree, Range(1, m), false);
      Rebuild(tree);
      // All sizes share one vault, so each tree is emptied before the next is built.
      Delete(tree, Range(1, m));
    }
  }
  uint32_t freed_total = 0;
  for (uint64_t trial = 0; trial < trials && !HasFailure(); ++trial) {
    // Gives 4 to 7 entries per node, and the next range gives 100 to 399 keys.
    uint32_t n = 4 + static_cast<uint32_t>(random() % 4);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", n = " + std::to_string(n));
    Tree tree(kPageSize, n);
    std::vector<uint32_t> keys = Range(1, 100 + static_cast<uint32_t>(random() % 300));
    std::shuffle(keys.begin(), keys.end(), random);
    Insert(tree, keys, true);
    Rebuild(tree);
    // Sparse: most keys gone, the nodes left near half full.
    std::vector<uint32_t> gone(keys.begin(), keys.begin() + keys.size() * 3 / 4);
    // The keys are shuffled, so the first three quarters are spread over the whole tree. The
    // integer division rounds down, 101 keys losing 75, and the last delete starts at the same
    // index, so the two parts cover each key once.
    Delete(tree, gone);
    // Only the sparse rebuild is counted. One tree alone might return nothing, so the check after
    // the loop is on the sum.
    freed_total += static_cast<uint32_t>(Rebuild(tree).freed.size());
    Delete(tree, std::vector<uint32_t>(keys.begin() + keys.size() * 3 / 4, keys.end()));
    EXPECT_EQ(tree.root, 0u);
  }
  EXPECT_GT(freed_total, 0u) << "sparse trees give pages back";
}

TEST_F(BTreeRebuild, LevelCapacitiesStopAtNineLevels) {
  uint64_t capacities[kBTreeRebuildMaxLevel + 1] = {};
  uint32_t top = 0;
  // The top level is the lowest whose capacity holds the count. A leaf holds 7, and a root of 7
  // entries over 8 full leaves holds 7 + 8 * 7 = 63, so 8 entries need level 1 while exactly 7
  // still fit level 0.
  EXPECT_EQ(BtreeLevelCapacities(7, 8, capacities, &top), kVaultOk);
  EXPECT_EQ(top, 1u);
  EXPECT_EQ(capacities[0], 7u);
  EXPECT_EQ(capacities[1], 63u);
  EXPECT_EQ(BtreeLevelCapacities(7, 7, capacities, &top), kVaultOk);
  EXPECT_EQ(top, 0u);
  // n = 4: c(8) = 5^9 - 1 entries fill nine levels; one more does not fit.
  EXPECT_EQ(BtreeLevelCapacities(4, 1953124, capacities, &top), kVaultOk);
  EXPECT_EQ(top, 8u);
  EXPECT_EQ(BtreeLevelCapacities(4, 1953125, capacities, &top), kVaultInvalidParameter);
}

// Slots 4, 5, 6, 7, 9 and 10 on one leaf and one inner node: the non-zero
// children first, then each entry's record and chain page.
TEST_F(BTreeRebuild, PageMethodsShareOneReferenceNumbering) {
  Tree tree(kPageSize, 7);
  Insert(tree, Range(1, 8), true);  // chains on 3 and 6
  // The eight keys stand as 1-4 in the left leaf, 5 in the root and 6-8 in the right leaf.
  TreeShape shape = Shape(tree);
  const DecodedNode& root = shape.nodes[tree.root];
  const DecodedNode& right = shape.nodes[root.children[1]];  // keys 6, 7, 8
  // Reads an entry's page number from the walk, index 0 for the record and 1 for the chain. The
  // key must be in the tree, since a miss would index past the entries. The values stay those of
  // the stored tree even after the copies below are changed.
  auto field = [&](uint32_t key, uint32_t index) {
    auto at = std::find(shape.keys.begin(), shape.keys.end(), key) - shape.keys.begin();
    return LoadLe32(shape.entries[at].data() + 4 * index);
  };
  PageCache* cache = vault_.manager()->cache;
  // Replace and repair write into the page they are given, so the methods work on a separate
  // descriptor holding the same bytes under the same number. The caller owns the copy and ends it
  // with PageCacheFreePage.
  auto copy_of = [&](uint32_t number) {
    PageDescriptor* stored = nullptr;
    EXPECT_EQ(TxnManagerReadPage(vault_.manager(), number, 0, &stored, nullptr), kVaultOk);
    PageDescriptor* copy = nullptr;
    EXPECT_EQ(PageCacheAllocPage(cache, &copy, number, 0), kVaultOk);
    std::memcpy(copy->buffer, stored->buffer, kPageSize);
    PageCacheRelease(cache, stored);
    return copy;
  };
  const PageTypeDescriptor& methods = kBTreePageDescriptor;
  TransactionManager* manager = vault_.manager();

  PageDescriptor* leaf = copy_of(right.page);
  // Kind 2 is a record page, 4 a chain page and 3 a child node. Zero fields take no position, so
  // key 7, which has no chain, is followed directly by key 8.
  std::vector<std::pair<uint32_t, uint8_t>> expected = {
      {field(6, 0), 2}, {field(6, 1), 4}, {field(7, 0), 2}, {field(8, 0), 2}};
  std::vector<uint32_t> pages(kPageSize / 4);
  std::vector<uint8_t> kinds(kPageSize / 4);
  uint32_t count = 0;
  ASSERT_EQ(methods.list_references(manager, nullptr, leaf, pages.data(), kinds.data(), &count),
            kVaultOk);
  ASSERT_EQ(count, expected.size());
  // Runs one step past the end on purpose: asking for position count succeeds and gives page 0 of
  // kind 0. Both outputs start at 1 so that a method leaving them unset would be noticed.
  for (uint32_t i = 0; i <= count; ++i) {
    uint32_t page = 1;
    uint8_t kind = 1;
    ASSERT_EQ(methods.get_reference(manager, nullptr, leaf, i, &page, &kind), kVaultOk);
    auto want = i < count ? expected[i] : std::pair<uint32_t, uint8_t>{0, 0};
    EXPECT_EQ(std::make_pair(page, kind), want) << "get " << i;
    if (i == count) break;
    EXPECT_EQ(std::make_pair(pages[i], kinds[i]), want) << "list " << i;
    uint8_t found = 0;
    uint16_t position = 99;
    ASSERT_EQ(
        methods.find_reference(manager, nullptr, leaf, want.first, want.second, &found, &position),
        kVaultOk);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(position, i);
    // The page number is right but the kind is not. Both have to match for a reference to be
    // found.
    ASSERT_EQ(methods.find_reference(manager, nullptr, leaf, want.first, 3, &found, &position),
              kVaultOk);
    EXPECT_EQ(found, 0) << "a reference of another kind is not found";
  }
  // Groups: each entry's pages together, record first.
  BTreeReferenceGroup group{0, {}, {}, 0, 0};
  // The index here counts entries, not single references: group 0 is the record and chain of key
  // 6, and group 2 is key 8, while reference 2 is the record of key 7. The more flag says whether
  // a further group follows, and an index past the last gives an empty group.
  ASSERT_EQ(methods.check(manager, nullptr, leaf, &group), kVaultOk);
  EXPECT_EQ(group.count, 2u);
  EXPECT_EQ(group.pages[1], field(6, 1));
  EXPECT_EQ(group.more, 1);
  group.index = 2;
  ASSERT_EQ(methods.check(manager, nullptr, leaf, &group), kVaultOk);
  EXPECT_EQ(group.count, 1u);
  EXPECT_EQ(group.pages[0], field(8, 0));
  EXPECT_EQ(group.more, 0);
  group.index = 3;
  ASSERT_EQ(methods.check(manager, nullptr, leaf, &group), kVaultOk);
  EXPECT_EQ(group.count, 0u);
  // Replace at a position only while it holds the old page.
  EXPECT_EQ(methods.replace_reference(manager, nullptr, leaf, 2, field(7, 0), 4000), kVaultOk);
  uint32_t page = 0;
  uint8_t kind = 0;
  ASSERT_EQ(methods.get_reference(manager, nullptr, leaf, 2, &page, &kind), kVaultOk);
  EXPECT_EQ(page, 4000u);
  // Position 2 now holds 4000, so the old number no longer matches and the call is refused.
  EXPECT_EQ(methods.replace_reference(manager, nullptr, leaf, 2, field(7, 0), 4001),
            kVaultCorrupted);
  // Clearing the chain of key 6 clears the whole entry's pair; the index
  // goes back to the record, where the next reference now stands.
  BTreeClearReference clear{1, {}, {}, 0};
  ASSERT_EQ(methods.repair(manager, nullptr, leaf, &clear), kVaultOk);
  EXPECT_EQ(clear.index, 0u);
  ASSERT_EQ(clear.count, 2u);
  EXPECT_EQ(clear.pages[0], field(6, 0));
  EXPECT_EQ(clear.pages[1], field(6, 1));
  // Four references have become two. The record of key 7, replaced by 4000 above, moves from
  // position 2 to 0, so a caller that goes on from the returned index skips nothing.
  ASSERT_EQ(methods.get_reference(manager, nullptr, leaf, 0, &page, &kind), kVaultOk);
  EXPECT_EQ(std::make_pair(page, kind), std::make_pair(4000u, uint8_t{2}));
  PageCacheFreePage(cache, leaf);

  PageDescriptor* inner = copy_of(tree.root);
  ASSERT_EQ(methods.list_references(manager, nullptr, inner, pages.data(), kinds.data(), &count),
            kVaultOk);
  // Key 5 is not a multiple of 3, so its entry adds a record and no chain.
  ASSERT_EQ(count, 3u);  // both children, then the record of key 5
  EXPECT_EQ(std::vector<uint32_t>(pages.begin(), pages.begin() + 3),
            std::vector<uint32_t>({root.children[0], root.children[1], field(5, 0)}));
  EXPECT_EQ(std::vector<uint8_t>(kinds.begin(), kinds.begin() + 3),
            std::vector<uint8_t>({3, 3, 2}));
  // Clearing a child takes that child alone. The separator's record stays, unlike in the leaf,
  // where a whole entry's pair went together.
  clear = {0, {}, {}, 0};
  ASSERT_EQ(methods.repair(manager, nullptr, inner, &clear), kVaultOk);
  EXPECT_EQ(clear.count, 1u);
  EXPECT_EQ(clear.pages[0], root.children[0]);
  ASSERT_EQ(methods.get_reference(manager, nullptr, inner, 0, &page, &kind), kVaultOk);
  EXPECT_EQ(page, root.children[1]) << "a cleared child no longer counts";
  PageCacheFreePage(cache, inner);
}

// A node whose count or entry size no page can hold is refused by every
// method, with the site logged.
TEST_F(BTreeRebuild, PageMethodsRefuseImpossibleNodes) {
  // The tree only supplies a valid entry size and a page number; the node bytes themselves are
  // written anew for each case.
  Tree tree(kPageSize, 7);
  Insert(tree, Range(1, 3), false);
  PageDescriptor* copy = nullptr;
  ASSERT_EQ(PageCacheAllocPage(vault_.manager()->cache, &copy, tree.root, 0), kVaultOk);
  RecordingSink sink;
  vault_.context()->diagnostics = sink.sink();
  // Offset 26 holds the entry size and 28 the entry count. Eight entries of this size do not fit a
  // page made for seven. The entry size cases leave the count at 0, so the size alone must cause
  // the refusal.
  struct Case {
    uint32_t offset;
    uint16_t value;
    uint16_t site;
  } cases[] = {{28, 8, kDiagnosticSiteBTreeCount},
               {26, 200, kDiagnosticSiteBTreeEntrySize},
               {26, 0, kDiagnosticSiteBTreeEntrySize}};
  for (const Case& c : cases) {
    std::memset(copy->buffer, 0, kPageSize);
    copy->buffer[8] = kBTreePageType;
    // The valid size goes in first and the case's value after it, so that a case at offset 26
    // overwrites it and a case at 28 keeps it.
    StoreLe16(copy->buffer + 26, tree.descriptor.entry_size);
    StoreLe16(copy->buffer + c.offset, c.value);
    sink.Clear();
    uint32_t pages[128];
    uint8_t kinds[128];
    uint32_t count = 0;
    EXPECT_EQ(
        kBTreePageDescriptor.list_references(vault_.manager(), nullptr, copy, pages, kinds, &count),
        kVaultCorrupted);
    EXPECT_EQ(count, 0u);
    // Exactly one report is expected per case. It names the root's number because the copy was
    // allocated under it.
    EXPECT_EQ(sink.reports(),
              (std::vector<RecordedReport>{{kDiagnosticAreaBTreeNode, c.site, tree.root}}));
  }
  // The context would otherwise keep pointing at a sink that ends with this test.
  DiagnosticSinkInit(&vault_.context()->diagnostics, nullptr, nullptr);
  PageCacheFreePage(vault_.manager()->cache, copy);
}

TEST_F(BTreeRebuild, CollectReadsDepthFirstWithEntriesInOrder) {
  Tree tree(kPageSize, 4);
  std::vector<uint32_t> keys = Range(1, 60);
  // A fixed seed, unlike the random test, so VAULT_TEST_SEED does not change this tree.
  std::shuffle(keys.begin(), keys.end(), std::mt19937_64(7));
  Insert(tree, keys, false);
  TreeShape shape = Shape(tree);
  // Two levels of n = 4 hold at most 24 entries, so 60 keys need a third. Without it, depth-first
  // and level order would give the same list of nodes.
  ASSERT_GE(shape.root_level, 2u);
  std::vector<uint32_t> preorder;
  // A node comes before its children, and the children go left to right. The std::function is
  // needed because the lambda calls itself.
  std::function<void(uint32_t)> visit = [&](uint32_t page) {
    preorder.push_back(page);
    for (uint32_t child : shape.nodes[page].children) visit(child);
  };
  visit(tree.root);
  BTreeCollection collection;
  ASSERT_EQ(BtreeCollect(vault_.manager(), &tree.descriptor, tree.root, &collection), kVaultOk);
  EXPECT_EQ(std::vector<uint32_t>(collection.nodes, collection.nodes + collection.node_count),
            preorder);
  ASSERT_EQ(collection.entry_count, shape.entries.size());
  // Nodes come in preorder but entries in key order, so a separator stands between the entries of
  // its two subtrees. The entries lie back to back, each entry_size bytes long.
  for (uint32_t i = 0; i < collection.entry_count; ++i) {
    const uint8_t* entry = collection.entries + i * tree.descriptor.entry_size;
    EXPECT_EQ(std::vector<uint8_t>(entry, entry + tree.descriptor.entry_size), shape.entries[i]);
  }
  BtreeCollectionFree(&collection);
}

// The entries whose first field is an object's header page all go; an
// object with none left is corruption.
TEST_F(BTreeRebuild, RemoveMatchingDeletesEveryEntryOfTheObject) {
  Tree tree(kPageSize, 5);
  constexpr uint32_t kHeader = 3000;  // stands for the object's header page
  // No page 3000 is created here, so the descriptor's hook for placed entries is taken out before
  // entries naming that number go in.
  tree.descriptor.entry_placed = nullptr;
  Transaction* transaction = Begin(vault_.manager());
  for (uint32_t key = 1; key <= 40; ++key) {
    // Keys 7, 14, 21, 28 and 35 name the header, five entries spread over the tree, so the removal
    // has to go on after its first match.
    uint32_t record = key % 7 == 0 ? kHeader : 0;
    std::vector<uint8_t> entry = EntryFor(key, tree.descriptor.entry_size, record);
    uint8_t changed = 0;
    ASSERT_EQ(
        BtreeInsert(&tree.descriptor, transaction, &tree.root, 0, &changed, entry.data(), 0, 0),
        kVaultOk);
  }
  ASSERT_EQ(Commit(transaction), kVaultOk);
  RecordingSink sink;
  vault_.context()->diagnostics = sink.sink();
  transaction = Begin(vault_.manager());
  uint8_t changed = 0;
  ASSERT_EQ(BtreeRemoveMatching(&tree.descriptor, transaction, &tree.root, 0, &changed, kHeader),
            kVaultOk);
  // The first call took all five, so the second finds none. That failure has changed nothing, and
  // the commit still keeps the first call's removals.
  EXPECT_EQ(BtreeRemoveMatching(&tree.descriptor, transaction, &tree.root, 0, &changed, kHeader),
            kVaultCorrupted);
  ASSERT_EQ(Commit(transaction), kVaultOk);
  EXPECT_EQ(sink.reports(), (std::vector<RecordedReport>{{kDiagnosticAreaBTreeCollect,
                                                          kDiagnosticSiteBTreeCollect, kHeader}}));
  DiagnosticSinkInit(&vault_.context()->diagnostics, nullptr, nullptr);
  std::vector<uint32_t> left;
  for (uint32_t key = 1; key <= 40; ++key) {
    if (key % 7 != 0) left.push_back(key);
  }
  EXPECT_EQ(Shape(tree).keys, left);
}

// An object's index is found through its 0xF101 record, whose page is
// the root's parent; an object without one gives -12.
TEST_F(BTreeRebuild, TheIndexRecordNamesTheRootAndItsParent) {
  ASSERT_EQ(ObjectPageTypesRegister(vault_.page_types()), kVaultOk);
  // The node is set up by hand with just a mutex and a key, the key being the number of its header
  // page.
  ObjectNode node{};
  PlatMutexInit(&node.mutex);
  Tree tree(kPageSize, 7);
  ASSERT_EQ(RunTransaction(vault_.manager(),
                           [&](Transaction* transaction) {
                             PageDescriptor* header = nullptr;
                             int result = TxnCreatePage(transaction, 0, &header,
                                                        kPageTypeRecordChain, kLockCreated);
                             if (result != kVaultOk) return result;
                             // Marks the record list as empty, so the first lookup reads a valid
                             // header page and finds no record in it.
                             StoreLe16(header->buffer + kRecordFirstOffset, kRecordNoneBegins);
                             node.item.key = header->PageNumber();
                             return TxnMarkPageChanged(transaction, header, 1);
                           }),
            kVaultOk);
  uint32_t root = 0;
  uint32_t record_page = 0;
  ASSERT_EQ(RunTransaction(vault_.manager(),
                           [&](Transaction* transaction) {
                             int result =
                                 BtreeIndexRecordLookup(&node, transaction, &root, &record_page);
                             EXPECT_EQ(result, kVaultNoMoreFiles);
                             // The missing record is the expected answer here, so it is turned
                             // into success and RunTransaction does not report a failure. Any
                             // other error passes through.
                             return result == kVaultNoMoreFiles ? kVaultOk : result;
                           }),
            kVaultOk);
  // The inserts come before the record is set because the root has no page number until the first
  // key is in.
  Insert(tree, Range(1, 3), false);
  ASSERT_EQ(RunTransaction(vault_.manager(),
                           [&](Transaction* transaction) {
                             return ObjectSetReferenceRecord(&node, transaction,
                                                             kRecordDirectoryIndex, tree.root);
                           }),
            kVaultOk);
  ASSERT_EQ(RunTransaction(vault_.manager(),
                           [&](Transaction* transaction) {
                             return BtreeIndexRecordLookup(&node, transaction, &root, &record_page);
                           }),
            kVaultOk);
  EXPECT_EQ(root, tree.root);
  EXPECT_EQ(record_page, node.Key());
  // Setting the record did two things: it stored the root's number in the header page and made
  // that page the root's parent.
  EXPECT_EQ(ParentOf(tree.root), node.Key());
  PlatMutexDestroy(&node.mutex);
}

// On the harness mount the page the rebuild adds comes from the vault's
// own allocator, marked used; the rebuilt tree survives an unmount.
TEST_F(BTreeRebuild, OnTheHarnessMountTheAddedPageIsTheAllocatorsAndSurvivesARemount) {
  // The fixture's Rebuild helper works on vault_, so this test calls BtreeRebuild itself on a
  // vault of its own.
  txn_test::MountedVault vault;
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(BtreePageTypeRegister(vault.page_types()), kVaultOk);
  ASSERT_EQ(PageTypeRegister(vault.page_types(), kHolderType, &kHolderDescriptor, nullptr),
            kVaultOk);
  Tree tree(txn_test::kPage, 7);
  // The holder page is the root's parent here, and the walks below are given its number to check
  // against.
  ASSERT_EQ(tree.CreateHolder(vault.manager()), kVaultOk);
  Transaction* transaction = Begin(vault.manager());
  for (uint32_t key : {10, 20, 30, 40, 50, 60, 70, 80, 11, 12, 13, 61, 62, 63, 64}) {
    ASSERT_EQ(tree.Insert(transaction, key), kVaultOk);
  }
  ASSERT_EQ(Commit(transaction), kVaultOk);
  uint32_t* freed = nullptr;
  uint32_t freed_count = 0;
  ASSERT_EQ(BtreeRebuild(vault.manager(), &tree.descriptor, tree.root, &freed, &freed_count),
            kVaultOk);
  std::free(freed);
  // The same fifteen keys as above go from three full nodes to four, so nothing is left over to
  // free.
  EXPECT_EQ(freed_count, 0u);
  TreeShape shape;
  ASSERT_EQ(WalkTree(vault.manager(), tree.descriptor, tree.root, tree.holder, &shape), "");
  EXPECT_EQ(shape.nodes.size(), 4u);
  EXPECT_EQ(WalkStructures(vault, tree), walker::Problems{});
  ASSERT_EQ(vault.Unmount(), kVaultOk);

  // A second mount starts from a copy of the stored bytes, so only what the unmount wrote out is
  // seen. The page types belong to the mount and have to be registered again before the tree is
  // read.
  txn_test::MountedVault again(vault.storage().Bytes());
  ASSERT_EQ(again.Open(), kVaultOk);
  ASSERT_EQ(BtreePageTypeRegister(again.page_types()), kVaultOk);
  ASSERT_EQ(PageTypeRegister(again.page_types(), kHolderType, &kHolderDescriptor, nullptr),
            kVaultOk);
  TreeShape reread;
  // The root and holder numbers are those from before the unmount. They still hold because a
  // rebuild keeps the root on its page.
  ASSERT_EQ(WalkTree(again.manager(), tree.descriptor, tree.root, tree.holder, &reread), "");
  EXPECT_EQ(reread.keys, shape.keys);
  EXPECT_EQ(WalkStructures(again, tree), walker::Problems{});
  EXPECT_TRUE(again.reports().empty());
}

}  // namespace
}  // namespace corvenna
