// Deleting objects and trees: the outcomes for each shape and flag, open
// objects refusing the delete, a kept root left empty and usable, deletes
// on the last release of a flagged node, and a tree too deep for recursion.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/vault/support/tree_helpers.h"
#include "tests/vault/support/watchdog.h"
#include "vault/objects/block_map.h"

namespace corvenna {
namespace objects_test {
namespace {

// Builds trees in freshly formatted vaults, deletes from them, then compares the paths still
// listed and the pages still allocated with what should remain. Rows of this struct drive the
// table test: tree is built, target is deleted with the two flags, and left is compared before and
// after a reopen. A trailing slash in a path marks a directory. The LastRelease tests share one
// prepared tree and take node references that outlive their transaction, so a later release
// decides what happens. The remaining tests build their own vault for damage, file data and depth.
struct DeleteCase {
  const char* label;
  std::vector<std::string> tree;
  std::string target;
  // An empty string means no second reference is taken.
  std::string held_open;  // another reference on this path during the delete
  uint8_t recursive;
  uint8_t delete_root;
  int expected;
  // May be listed in any order, since the test sorts it before comparing. Rows expecting an error
  // repeat the whole starting tree, because a failed delete rolls back.
  std::vector<std::string> left;  // the tree afterwards
};

// Puts a file, a subdirectory with a file, and an empty subdirectory below d, with x beside it to
// show that a delete of d stays inside d.
const std::vector<std::string> kTree = {"d/", "d/f", "d/e/", "d/e/g", "d/e/h/", "x"};

const DeleteCase kDeleteCases[] = {
    {"EmptyDirectory", {"d/", "x"}, "d", "", 0, 1, kVaultOk, {"x"}},
    {"File", {"d/", "x"}, "x", "", 0, 1, kVaultOk, {"d/"}},
    {"DirectoryWithChild", {"d/", "d/f"}, "d", "", 0, 1, kVaultDirectoryNotEmpty, {"d/", "d/f"}},
    {"Recursive", kTree, "d", "", 1, 1, kVaultOk, {"x"}},
    {"RecursiveKeepingRoot", kTree, "d", "", 1, 0, kVaultOk, {"d/", "x"}},
    {"KeepingRootNotRecursive", kTree, "d", "", 0, 0, kVaultDirectoryNotEmpty, kTree},
    {"OpenGrandchild", kTree, "d", "d/e/g", 1, 1, kVaultSharingViolation, kTree},
    {"OpenChildDirectory", kTree, "d", "d/e", 1, 1, kVaultSharingViolation, kTree},
    {"OpenRoot", kTree, "d", "d", 1, 1, kVaultSharingViolation, kTree},
};

class DeleteTable : public testing::TestWithParam<DeleteCase> {};

// The map iterates in key order, so the result is already sorted; expected lists must be sorted to
// match.
std::vector<std::string> Paths(const std::map<std::string, uint32_t>& tree) {
  std::vector<std::string> paths;
  for (const auto& [path, page] : tree) paths.push_back(path);
  return paths;
}

// The namespace's delete: the name goes with the object, the kept root
// keeps its name; the transaction rolls back on failure.
int DeleteTarget(ObjectVault& vault, const DeleteCase& row) {
  return vault.Run([&](Transaction* transaction) -> int {
    ObjectNode* held =
        row.held_open.empty() ? nullptr : OpenPath(vault, transaction, row.held_open);
    ObjectNode* target = OpenPath(vault, transaction, row.target);
    if (target == nullptr) return kVaultFileNotFound;
    int result = kVaultOk;
    // The whole target string is used as one name in the vault's root directory, so a row that
    // deletes its root can only name a top-level object. With delete_root 0 the entry stays, as
    // the directory itself survives.
    if (row.delete_root != 0) {
      std::u16string name = U16(row.target);
      result = DirRemoveEntry(vault.root(), transaction, name.data(),
                              static_cast<uint32_t>(name.size()), 0, nullptr, nullptr, nullptr, 0);
    }
    if (result == kVaultOk) {
      // The guard's block ends before target is released below, so the unlock happens while this
      // function still holds its reference.
      ObjectLockGuard guard(target);
      result = ObjectDeleteTree(target, transaction, row.recursive, row.delete_root);
    }
    ObjectRelease(target, 0, nullptr);
    if (held != nullptr) ObjectRelease(held, 0, nullptr);
    return result;
  });
}

TEST_P(DeleteTable, EndsAsTheTableSays) {
  const DeleteCase& row = GetParam();
  ObjectVault vault(512, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(BuildTree(vault, row.tree), kVaultOk);
  EXPECT_EQ(DeleteTarget(vault, row), row.expected);
  std::vector<std::string> left = row.left;
  std::sort(left.begin(), left.end());
  // For error rows this also proves the rollback: DirectoryWithChild has its name removed from the
  // root before the delete is refused, yet d/ must be listed again.
  EXPECT_EQ(Paths(ListTree(vault)), left);
  EXPECT_EQ(vault.Walk(), walker::Problems{});
  // Whatever is left takes new children, and reads the same after a reopen.
  if (row.delete_root == 0 && row.expected == kVaultOk) {
    // RecursiveKeepingRoot is the row that gets here: left grows from d/, x to d/, d/again, x once
    // sorted. The insert shows that the emptied directory can start an index anew.
    ASSERT_EQ(BuildTree(vault, {row.target + "/again"}), kVaultOk);
    left.push_back(row.target + "/again");
    std::sort(left.begin(), left.end());
  }
  // Reopening mounts the durable bytes with a new registry, so the second comparison can't be
  // satisfied by nodes still in memory.
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  EXPECT_EQ(Paths(ListTree(vault)), left);
  EXPECT_EQ(vault.Walk(), walker::Problems{});
}

INSTANTIATE_TEST_SUITE_P(ObjectDelete, DeleteTable, testing::ValuesIn(kDeleteCases),
                         [](const testing::TestParamInfo<DeleteCase>& info) {
                           // GoogleTest needs parameter names that are unique and made of letters,
                           // digits or underscores, so labels must keep to that.
                           return std::string(info.param.label);
                         });

class LastRelease : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    // Counted after Format but before the tree is built, so it covers the empty root directory
    // alone.
    pages_at_start_ = vault_.UsedPages();
    ASSERT_EQ(BuildTree(vault_, {"u/", "u/file-with-a-name-longer-than-the-inline-part-of-an-entry",
                                 "u/d/", "u/d/inner"}),
              kVaultOk);
  }

  // The node of path, held outside any transaction.
  ObjectNode* Hold(const std::string& path) {
    ObjectNode* node = nullptr;
    // The step reports success whatever OpenPath gave, so a failed open shows up as a null node.
    // Passing false rolls the transaction back, while the reference stays with the caller, who
    // must release it.
    vault_.Run(
        [&](Transaction* transaction) -> int {
          node = OpenPath(vault_, transaction, path);
          return kVaultOk;
        },
        false);
    return node;
  }

  ObjectVault vault_{512, 0};
  uint32_t pages_at_start_ = 0;
};

TEST_F(LastRelease, FlaggedNodeLosesItsNameAndEveryPage) {
  const std::string file = "u/file-with-a-name-longer-than-the-inline-part-of-an-entry";
  ObjectNode* node = Hold(file);
  ObjectNode* dir = Hold("u/d");
  ASSERT_NE(node, nullptr);
  ASSERT_NE(dir, nullptr);
  {
    // The flags are changed under the registry mutex, as they belong to nodes the registry shares.
    PlatMutexGuard guard(&vault_.registry()->mutex);
    node->flags |= kNodeDeleteOnRelease;
    dir->flags |= kNodeDeleteOnRelease;
  }
  int pending = kVaultOk;
  // No transaction is passed or open here, so an error from the delete can reach the test only
  // through pending.
  ObjectRelease(node, 0, &pending);
  ObjectRelease(dir, 0, &pending);
  EXPECT_EQ(pending, kVaultOk);
  // u/d/inner was never flagged; it goes because the flagged directory takes its contents along.
  EXPECT_EQ(Paths(ListTree(vault_)), (std::vector<std::string>{"u/"}));
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
  ObjectNode* u = Hold("u");
  // Starts at 1 so that the 0 checked below must have been written by DirIndexRoot.
  uint32_t root = 1;
  vault_.Run([&](Transaction* t) -> int { return DirIndexRoot(u, t, &root, nullptr); }, false);
  ObjectRelease(u, 0, nullptr);
  EXPECT_EQ(root, 0u);  // the emptied index went with its record
  // Left: u's header page and the root's index node naming it.
  EXPECT_EQ(vault_.UsedPages(), pages_at_start_ + 2);
}

TEST_F(LastRelease, WithoutTheFlagTheNodeOnlyGoesIdle) {
  ObjectNode* node = Hold("u/d/inner");
  // Read after Hold, so that nodes made idle by the path walk are already counted and the
  // difference is this one release.
  uint32_t idle = ObjectRegistryIdleCount(vault_.registry());
  ObjectRelease(node, 0, nullptr);
  EXPECT_EQ(ObjectRegistryIdleCount(vault_.registry()), idle + 1);
  EXPECT_EQ(Paths(ListTree(vault_)).size(), 4u);
}

TEST_F(LastRelease, AncestorsLoseExactlyOneReferenceEach) {
  ObjectNode* inner = Hold("u/d/inner");
  ASSERT_NE(inner, nullptr);
  ObjectNode* d = inner->parent;
  ObjectNode* u = d->parent;
  ASSERT_EQ(u->parent, vault_.root());
  // A path walk that kept every component holds one reference on each;
  // a second user holds one more on u and d.
  for (ObjectNode* node : {d, u, vault_.root()}) ObjectAddRef(node);
  ObjectAddRef(d);
  ObjectAddRef(u);
  // Must be read after the references above: u and d are in use at this point, so they add to the
  // count only when released at the end.
  uint32_t idle = ObjectRegistryIdleCount(vault_.registry());
  // The 1 makes the release climb the parent chain. The root goes from the vault's own reference
  // plus one back to 1; d and u got two each here and keep one, so inner alone becomes idle.
  ObjectRelease(inner, 1, nullptr);
  EXPECT_EQ(inner->references, 0u);
  EXPECT_EQ(d->references, 1u);
  EXPECT_EQ(u->references, 1u);
  EXPECT_EQ(vault_.root()->references, 1u);
  EXPECT_EQ(ObjectRegistryIdleCount(vault_.registry()), idle + 1);
  ObjectRelease(d, 0, nullptr);
  ObjectRelease(u, 0, nullptr);
  EXPECT_EQ(ObjectRegistryIdleCount(vault_.registry()), idle + 3);
}

// A reference taken straight on an idle node, as a stream takes on its
// file, takes the node off the idle list: left there, its release links it
// twice and eviction frees it while held.
TEST_F(LastRelease, AReferenceOnAnIdleNodeTakesItOffTheIdleList) {
  ObjectRegistry* registry = vault_.registry();
  ObjectNode* inner = Hold("u/d/inner");
  ObjectRelease(inner, 0, nullptr);
  uint32_t idle = ObjectRegistryIdleCount(registry);
  ObjectAddRef(inner);
  EXPECT_EQ(ObjectRegistryIdleCount(registry), idle - 1);
  {
    PlatMutexGuard guard(&registry->mutex);
    // A limit this low gives the eviction passes below a reason to free idle nodes.
    registry->limit = 1;
  }
  // Runs as many passes as there were idle nodes, so that inner would have been reached if it were
  // still listed.
  for (uint32_t i = 0; i < idle; ++i) ObjectRegistryEvict(registry, nullptr);
  uint32_t left_idle = ObjectRegistryIdleCount(registry);
  ObjectNode* again = Hold("u/d/inner");
  ASSERT_EQ(again, inner);
  // A matching address alone could be reused memory; a count of 2 shows that this is the node
  // still held, as a newly loaded one would start with a single reference.
  EXPECT_EQ(inner->references, 2u);
  ObjectRelease(again, 0, nullptr);
  ObjectRelease(inner, 0, nullptr);
  // Two releases add one idle node, because the first merely lowers the count from 2 to 1.
  EXPECT_EQ(ObjectRegistryIdleCount(registry), left_idle + 1);
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
}

TEST_F(LastRelease, ClosedCheckSeesAnObjectOpenBelow) {
  auto closed = [&] {
    bool result = false;
    EXPECT_EQ(vault_.Run(
                  [&](Transaction* transaction) -> int {
                    ObjectNode* u = OpenPath(vault_, transaction, "u");
                    // The lambda's own reference on u doesn't count as open: the first check must
                    // give true while u is held here. Since result starts false, that true has to
                    // come from the check.
                    int code = ObjectTreeCheckClosed(u, transaction, &result);
                    ObjectRelease(u, 0, nullptr);
                    return code;
                  },
                  false),
              kVaultOk);
    return result;
  };
  EXPECT_TRUE(closed());
  ObjectNode* inner = Hold("u/d/inner");
  EXPECT_FALSE(closed());
  ObjectRelease(inner, 0, nullptr);
  EXPECT_TRUE(closed());
}

// The move's completion handler holds the last reference of a flagged node
// when its commit ends: a delete begun there would wait for that very
// commit's page locks. It waits for the next release instead.
TEST_F(LastRelease, MovedFlaggedNodeIsNotDeletedInsideTheCommit) {
  // A delete that waited for its own commit's locks would hang, so the watchdog bounds the test.
  Watchdog watchdog("flagged move", std::chrono::seconds(60));
  ASSERT_EQ(vault_.Run([&](Transaction* transaction) -> int {
    ObjectNode* from = OpenPath(vault_, transaction, "u/d");
    ObjectNode* to = OpenPath(vault_, transaction, "u");
    ObjectNode* node = nullptr;
    std::vector<uint8_t> entry(vault_.index().tree.entry_size);
    uint32_t owner = 0;
    // Hands back the node, the raw entry bytes and the owner, which the insert below passes on
    // unchanged. The entry therefore moves from u/d to u without the object being rebuilt.
    int result = DirRemoveEntry(from, transaction, u"inner", 5, 0, &node, entry.data(), &owner, 0);
    if (result == kVaultOk)
      result = DirInsertEntry(to, transaction, node, entry.data(), owner, nullptr, 0);
    if (node != nullptr) {
      PlatMutexGuard guard(&vault_.registry()->mutex);
      node->flags |= kNodeDeleteOnRelease;
    }
    // These drop the test's references before Run commits, which leaves the completion handler
    // with the last one.
    for (ObjectNode* held : {node, to, from})
      if (held != nullptr) ObjectRelease(held, 0, nullptr);
    return result;
  }),
            kVaultOk);
  // Still there, under its new name, and still flagged.
  ObjectNode* node = Hold("u/inner");
  ASSERT_NE(node, nullptr);
  EXPECT_NE(node->flags & kNodeDeleteOnRelease, 0u);
  int pending = kVaultOk;
  // This is the next release, outside any commit, so the postponed delete happens here.
  ObjectRelease(node, 0, &pending);
  EXPECT_EQ(pending, kVaultOk);
  EXPECT_EQ(ListTree(vault_).count("u/inner"), 0u);
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
}

// What refuses moving a directory below itself.
TEST_F(LastRelease, SelfOrAncestorFollowsTheParentChain) {
  ObjectNode* inner = Hold("u/d/inner");
  ObjectNode* u = Hold("u");
  ObjectNode* d = Hold("u/d");
  // The climb starts at the first argument and looks for the second: from inner it passes d and
  // reaches u. In the failing case it goes from u to the root and never meets d.
  EXPECT_TRUE(ObjectIsSelfOrAncestor(inner, u));
  EXPECT_TRUE(ObjectIsSelfOrAncestor(inner, inner));
  EXPECT_TRUE(ObjectIsSelfOrAncestor(d, vault_.root()));
  EXPECT_FALSE(ObjectIsSelfOrAncestor(u, d));
  for (ObjectNode* node : {inner, u, d}) ObjectRelease(node, 0, nullptr);
}

// A damaged index whose entry names a directory above it: the delete
// meets that directory again and reports corruption instead of looping.
TEST(DamagedTree, EntryNamingAnAncestorIsCorruption) {
  ObjectVault vault(512, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(BuildTree(vault, {"d/", "d/e/", "d/e/f"}), kVaultOk);
  ASSERT_EQ(vault.Run([&](Transaction* transaction) -> int {
    ObjectNode* d = OpenPath(vault, transaction, "d");
    ObjectNode* e = OpenPath(vault, transaction, "d/e");
    std::vector<uint8_t> entry(vault.index().tree.entry_size, 0);
    // The entry z in e carries the key of d, which closes a loop: d, e, z, then d again.
    StoreLe32(entry.data(), d->Key());
    StoreLe16(entry.data() + kDirEntryNameOffset, u'z');
    uint32_t root = 0;
    uint32_t record_page = 0;
    uint8_t changed = 0;
    int result = DirIndexRoot(e, transaction, &root, &record_page);
    if (result == kVaultOk)
      result = BtreeInsert(&vault.index().tree, transaction, &root, record_page, &changed,
                           entry.data(), 0, 0);
    // An insert can give the index a new root page. The record in e must then name it, or the
    // planted entry would not be found.
    if (result == kVaultOk && changed != 0)
      result = ObjectSetReferenceRecord(e, transaction, kRecordDirectoryIndex, root);
    ObjectRelease(e, 0, nullptr);
    ObjectRelease(d, 0, nullptr);
    return result;
  }),
            kVaultOk);
  EXPECT_EQ(vault.Run([&](Transaction* transaction) -> int {
    ObjectNode* d = OpenPath(vault, transaction, "d");
    // The failed step rolls back, so the damage is still in place for the closed check that
    // follows.
    int result = ObjectDeleteTree(d, transaction, 1, 0);
    ObjectRelease(d, 0, nullptr);
    return result;
  }),
            kVaultCorrupted);
  bool closed = true;
  EXPECT_EQ(vault.Run(
                [&](Transaction* transaction) -> int {
                  ObjectNode* d = OpenPath(vault, transaction, "d");
                  int result = ObjectTreeCheckClosed(d, transaction, &closed);
                  ObjectRelease(d, 0, nullptr);
                  return result;
                },
                false),
            kVaultCorrupted);
}

// A file whose data lives in a block map of several levels: its delete
// frees every index and data page with the record chain.
TEST(FileWithData, DeleteFreesTheBlockMap) {
  ObjectVault vault(512, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  // The vault's own setup registers the record, chain and B-tree page types but not those of block
  // maps, so this has to come after Format and before the map is used.
  BlockmapRegisterPageTypes(&vault.context()->page_types);
  uint32_t pages_at_start = vault.UsedPages();
  ASSERT_EQ(BuildTree(vault, {"data"}), kVaultOk);
  constexpr uint32_t kBlocks = 300;  // past one 106-entry index page
  ASSERT_EQ(vault.Run([&](Transaction* transaction) -> int {
    ObjectNode* file = OpenPath(vault, transaction, "data");
    ObjectLockGuard guard(file);
    BlockMap map{};
    map.owner = file->Key();
    int result = BlockmapResize(transaction, &map, uint64_t{kBlocks} * (512 - 32));
    // Stores every third block, 0, 3 and so on to 297: 100 data pages, with holes between them
    // that the delete must cope with.
    for (uint32_t block = 0; block < kBlocks && result == kVaultOk; block += 3) {
      PageDescriptor* page = nullptr;
      result = BlockmapGetBlockPage(transaction, &map, block, 1, &page);
      if (result == kVaultOk) result = BlockmapWriteBlockPage(transaction, page, 0);
    }
    // Built after the loop, because writing blocks changes the counts held in map. The 480 is the
    // same payload per page as 512 - 32 above, giving 144000 bytes.
    DataStreamRecord stream{
        uint64_t{kBlocks} * 480, map.block_count, map.stored_blocks, 0, 0, 0, 0};
    if (result == kVaultOk)
      result = ObjectSetRecordImage(file, transaction, EncodeStreamRecord(stream), 0);
    // Ties the map to the file; without this record the delete would have no way from the object
    // to the map's pages.
    if (result == kVaultOk)
      result = ObjectSetReferenceRecord(file, transaction, kRecordBlockMap, map.root);
    ObjectRelease(file, 0, nullptr);
    return result;
  }),
            kVaultOk);
  EXPECT_EQ(vault.Walk(), walker::Problems{});
  // The 100 data pages alone would only equal this bound; the index pages and the file's own page
  // push the count past it.
  EXPECT_GT(vault.UsedPages(), pages_at_start + kBlocks / 3);
  ASSERT_EQ(vault.Run([&](Transaction* transaction) -> int {
    ObjectNode* file = nullptr;
    int result =
        DirRemoveEntry(vault.root(), transaction, u"data", 4, 0, &file, nullptr, nullptr, 0);
    if (result == kVaultOk) result = ObjectDeleteTree(file, transaction, 0, 1);
    if (file != nullptr) ObjectRelease(file, 0, nullptr);
    return result;
  }),
            kVaultOk);
  // The root's index page must be gone too, as data was its single entry.
  EXPECT_EQ(vault.UsedPages(), pages_at_start);
  EXPECT_EQ(vault.Walk(), walker::Problems{});
}

TEST(DeepTree, TenThousandLevelsDeleteWithoutRecursion) {
  constexpr int kDepth = 10000;
  ObjectVault vault(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  uint32_t pages_at_start = vault.UsedPages();
  ObjectNode* top = nullptr;
  ASSERT_EQ(vault.Run([&](Transaction* transaction) -> int {
    ObjectNode* at = vault.root();
    // The loop releases each parent in turn, starting with the root, so this extra reference keeps
    // the vault's own one intact.
    ObjectAddRef(at);
    int result = kVaultOk;
    for (int level = 0; level < kDepth && result == kVaultOk; ++level) {
      ObjectNode* child = nullptr;
      bool created = false;
      result = DirCreateEntry(at, transaction, u"level", 5, kAttrDirectory, 0755, 0, 0, 0, &child,
                              &created);
      if (level == 0 && result == kVaultOk) {
        top = child;
        // The loop gives up its reference to this child in the next round; top needs its own to
        // last into the second transaction.
        ObjectAddRef(top);
      }
      ObjectRelease(at, 0, nullptr);
      // After a failed create child may be null, which ends the loop and is why the release below
      // tests for it.
      at = child;
    }
    if (at != nullptr) ObjectRelease(at, 0, nullptr);
    return result;
  }),
            kVaultOk);
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(vault.Run([&](Transaction* transaction) -> int {
    int result =
        DirRemoveEntry(vault.root(), transaction, u"level", 5, 0, nullptr, nullptr, nullptr, 0);
    // One call per level would need 10000 nested frames here.
    if (result == kVaultOk) result = ObjectDeleteTree(top, transaction, 1, 1);
    ObjectRelease(top, 0, nullptr);
    return result;
  }),
            kVaultOk);
  EXPECT_EQ(vault.UsedPages(), pages_at_start);
  EXPECT_EQ(vault.Walk(), walker::Problems{});
  // Besides freeing the pages, the delete must leave no node behind in the registry for any of the
  // 10000 objects.
  EXPECT_EQ(ObjectRegistryNodeCount(vault.registry()), 1u);  // the root
}

}  // namespace
}  // namespace objects_test
}  // namespace corvenna
