// The registry under several threads and under compaction: idle nodes
// evicted down to the limit while threads open and release objects, deletes
// on last release while compaction moves the header pages of the objects
// being deleted, and an open object whose header page a compaction moves,
// once committed and once rolled back. Each runs under a watchdog: the
// registry mutex must never be held across a transaction, a page lock or an
// object lock, or these deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/vault/support/tree_helpers.h"
#include "tests/vault/support/watchdog.h"
#include "vault/storage/compaction.h"

namespace corvenna {
namespace objects_test {
namespace {

constexpr std::chrono::seconds kWatchdogLimit{120};

bool InMap(ObjectRegistry* registry, uint32_t header_page) {
  PlatMutexGuard guard(&registry->mutex);
  HashMapU32Item* item = nullptr;
  HashMapU32Find(&registry->nodes, header_page, &item);
  return item != nullptr;
}

// Creates count files under dir_path, all held until the commit, and
// returns their nodes in creation order (still held).
std::vector<ObjectNode*> CreateHeld(ObjectVault& vault, const std::string& dir_path,
                                    const std::string& prefix, int count) {
  std::vector<ObjectNode*> nodes;
  EXPECT_EQ(vault.Run([&](Transaction* transaction) -> int {
    ObjectNode* dir = OpenPath(vault, transaction, dir_path);
    if (dir == nullptr) return kVaultPathNotFound;
    int result = kVaultOk;
    for (int i = 0; i < count && result == kVaultOk; ++i) {
      std::u16string name = U16(prefix + std::to_string(i));
      ObjectNode* child = nullptr;
      bool created = false;
      result = DirCreateEntry(dir, transaction, name.data(), static_cast<uint32_t>(name.size()),
                              kAttrFile, 0644, 0, 0, 0, &child, &created);
      if (child != nullptr) nodes.push_back(child);
    }
    ObjectRelease(dir, 0, nullptr);
    return result;
  }),
            kVaultOk);
  return nodes;
}

ObjectNode* HoldPath(ObjectVault& vault, const std::string& path) {
  ObjectNode* node = nullptr;
  vault.Run(
      [&](Transaction* transaction) -> int {
        node = OpenPath(vault, transaction, path);
        return kVaultOk;
      },
      false);
  return node;
}

int DeleteTreeAt(ObjectVault& vault, const std::string& name) {
  return vault.Run([&](Transaction* transaction) -> int {
    ObjectNode* target = OpenPath(vault, transaction, name);
    if (target == nullptr) return kVaultFileNotFound;
    std::u16string units = U16(name);
    int result =
        DirRemoveEntry(vault.root(), transaction, units.data(), static_cast<uint32_t>(units.size()),
                       0, nullptr, nullptr, nullptr, 0);
    if (result == kVaultOk) result = ObjectDeleteTree(target, transaction, 1, 1);
    ObjectRelease(target, 0, nullptr);
    return result;
  });
}

TEST(ObjectRegistryConcurrency, IdleNodesShrinkToTheLimitOldestFirst) {
  Watchdog watchdog("idle eviction", kWatchdogLimit);
  ObjectVault vault(512, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(BuildTree(vault, {"d/", "d/child"}), kVaultOk);
  ObjectNode* child = HoldPath(vault, "d/child");
  ASSERT_NE(child, nullptr);
  ObjectNode* dir = child->parent;  // idle from here on, the oldest idle node
  std::vector<ObjectNode*> files = CreateHeld(vault, "", "file-", 300);
  ASSERT_EQ(files.size(), 300u);
  std::vector<uint32_t> pages;
  for (ObjectNode* file : files) pages.push_back(file->Key());
  for (ObjectNode* file : files) ObjectRelease(file, 0, nullptr);
  uint32_t before = ObjectRegistryNodeCount(vault.registry());
  ASSERT_EQ(before, 303u);  // root, d, its child and the files
  // Threads open and release the newest files again; each open runs one
  // eviction pass.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int i = 0; i < 200; ++i) {
        ObjectNode* node = nullptr;
        uint32_t page = pages[200 + random() % 100];
        ASSERT_EQ(ObjectRegistryGetObject(vault.registry(), vault.root(), page, &node), kVaultOk);
        ObjectRelease(node, 0, nullptr);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ObjectRegistryNodeCount(vault.registry()), kRegistryIdleLimit);
  // The oldest idle files went; d, the oldest idle node, stays for its child.
  uint32_t evicted = before - kRegistryIdleLimit;
  for (uint32_t i = 0; i < pages.size(); ++i)
    EXPECT_EQ(InMap(vault.registry(), pages[i]), i >= evicted) << "file " << i;
  EXPECT_TRUE(InMap(vault.registry(), dir->Key()));
  EXPECT_EQ(dir->references, 0u);
  ObjectRelease(child, 0, nullptr);
}

// Compaction's commit calls the moved-page hook, which takes the registry
// mutex, while it holds the manager lock; each delete on last release
// begins a transaction. Neither may wait for the other.
TEST(ObjectRegistryConcurrency, FlaggedReleasesWhileCompactionMovesHeaderPages) {
  Watchdog watchdog("releases during compaction", kWatchdogLimit);
  ObjectVault vault(512, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(BuildTree(vault, {"fill/", "u/"}), kVaultOk);
  for (ObjectNode* node : CreateHeld(vault, "fill", "filler-", 150))
    ObjectRelease(node, 0, nullptr);
  std::vector<ObjectNode*> doomed = CreateHeld(vault, "u", "doomed-", 60);
  ASSERT_EQ(doomed.size(), 60u);
  ASSERT_EQ(DeleteTreeAt(vault, "fill"), kVaultOk);  // free pages below the doomed ones
  {
    PlatMutexGuard guard(&vault.registry()->mutex);
    for (ObjectNode* node : doomed) node->flags |= kNodeDeleteOnRelease;
  }
  std::atomic<bool> released{false};
  std::atomic<uint32_t> moved_total{0};
  std::thread compactor([&] {
    while (!released.load()) {
      uint32_t moved = 0;
      uint32_t left = 0;
      int result = TxnManagerCompactOnRequest(vault.manager(), 0, &moved, &left, nullptr, nullptr);
      EXPECT_TRUE(result == kVaultOk || result == kVaultSharingViolation) << result;
      moved_total += moved;
      std::this_thread::yield();
    }
  });
  int pending = kVaultOk;
  for (ObjectNode* node : doomed) {
    ObjectRelease(node, 0, &pending);
    std::this_thread::yield();
  }
  released = true;
  compactor.join();
  std::printf("compaction moved %u pages during the releases\n", moved_total.load());
  EXPECT_EQ(pending, kVaultOk);
  std::map<std::string, uint32_t> tree = ListTree(vault);
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.count("u/"), 1u);
  EXPECT_EQ(vault.Walk(), walker::Problems{});
  EXPECT_EQ(ObjectRegistryNodeCount(vault.registry()) <= kRegistryIdleLimit, true);
}

class MovedOpenObject : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    // The compactions below are the test's own: none runs when the vault
    // goes idle.
    TxnManagerSetAutoCompact(vault_.manager(), 0, nullptr, nullptr);
    ASSERT_EQ(BuildTree(vault_, {"fill/"}), kVaultOk);
    for (ObjectNode* node : CreateHeld(vault_, "fill", "filler-", 100))
      ObjectRelease(node, 0, nullptr);
    ASSERT_EQ(BuildTree(vault_, {"x"}), kVaultOk);
    ASSERT_EQ(DeleteTreeAt(vault_, "fill"), kVaultOk);
    node_ = HoldPath(vault_, "x");
    ASSERT_NE(node_, nullptr);
    old_page_ = node_->Key();
  }
  void TearDown() override {
    if (node_ != nullptr) ObjectRelease(node_, 0, nullptr);
  }

  int Compact() {
    uint32_t new_size = 0;
    uint32_t moved = 0;
    return TxnManagerCompact(vault_.manager(), 0, CompactionTargetSize(vault_.allocator()),
                             &new_size, &moved, kProgressCompactOnRequest, nullptr, nullptr);
  }

  // The object is reachable by name and by its node's key, as one node.
  void ExpectReachable() {
    ASSERT_EQ(vault_.Run(
                  [&](Transaction* transaction) -> int {
                    ObjectNode* found = OpenPath(vault_, transaction, "x");
                    EXPECT_EQ(found, node_);
                    ObjectInfoRecord info{};
                    int result = ObjectReadInfo(node_, transaction, &info);
                    EXPECT_EQ(info.attributes, kAttrFile);
                    if (found != nullptr) ObjectRelease(found, 0, nullptr);
                    ObjectNode* by_key = nullptr;
                    if (result == kVaultOk)
                      result = ObjectRegistryGetObject(vault_.registry(), vault_.root(),
                                                       node_->Key(), &by_key);
                    EXPECT_EQ(by_key, node_);
                    if (by_key != nullptr) ObjectRelease(by_key, 0, nullptr);
                    return result;
                  },
                  false),
              kVaultOk);
    EXPECT_EQ(vault_.Walk(), walker::Problems{});
  }

  ObjectVault vault_{512, 0};
  ObjectNode* node_ = nullptr;
  uint32_t old_page_ = 0;
};

TEST_F(MovedOpenObject, CommittedMoveRekeysTheNode) {
  Watchdog watchdog("committed move", kWatchdogLimit);
  ASSERT_EQ(Compact(), kVaultOk);
  EXPECT_LT(node_->Key(), old_page_);
  EXPECT_EQ(node_->saved_key, old_page_);
  EXPECT_FALSE(InMap(vault_.registry(), old_page_));
  ASSERT_NO_FATAL_FAILURE(ExpectReachable());
}

TEST_F(MovedOpenObject, RolledBackMoveKeepsTheKey) {
  Watchdog watchdog("rolled-back move", kWatchdogLimit);
  // The second write is the mark of the old place, written at once: the
  // batch fails before its commit and rolls back.
  vault_.storage().FailOperation(CrashStorage::Op::kWrite, 2, EIO, false);
  EXPECT_EQ(Compact(), EIO);
  vault_.storage().ClearFailure();
  ASSERT_FALSE(vault_.manager()->commit_failed.load());
  EXPECT_EQ(node_->Key(), old_page_);
  ASSERT_NO_FATAL_FAILURE(ExpectReachable());
  // The next compaction moves it after all.
  ASSERT_EQ(Compact(), kVaultOk);
  EXPECT_LT(node_->Key(), old_page_);
  ASSERT_NO_FATAL_FAILURE(ExpectReachable());
}

TEST(ObjectRegistryConcurrency, EnterOperationFailsOnceDestroyStarts) {
  Watchdog watchdog("destroy", kWatchdogLimit);
  ObjectVault vault(512, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ObjectRegistry* registry = vault.registry();
  ASSERT_EQ(EnterOperation(registry), kVaultOk);
  ObjectRelease(vault.root(), 0, nullptr);
  vault.ForgetRoot();
  std::atomic<bool> destroyed{false};
  std::thread closer([&] {
    ObjectRegistryDestroy(registry);
    destroyed = true;
  });
  while (EnterOperation(registry) == kVaultOk) {
    LeaveOperation(registry);
    std::this_thread::yield();
  }
  EXPECT_FALSE(destroyed.load());  // still waiting for the first operation
  LeaveOperation(registry);
  closer.join();
  EXPECT_TRUE(destroyed.load());
}

}  // namespace
}  // namespace objects_test
}  // namespace corvenna
