// The power-cut matrix on B-tree commits: random insert and delete
// transactions on the harness mount over CrashStorage; every image a cut
// can leave, once mounted (journal recovery included), holds the tree as
// it was before or after the interrupted transaction, with every node
// sound and the structure walker clean.
//
// CORVENNA_POWER_CUT_SEED picks the run, CORVENNA_POWER_CUT_COMMITS sets
// the number of transactions after the first fill, CORVENNA_CRASH_SAMPLES
// the images sampled per cut (40 here unless set: a B-tree commit writes
// many pages, so a run has many cuts).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <set>

#include "tests/vault/objects/btree/btree_test_tree.h"
#include "tests/vault/storage/transactions/harness_mount.h"
#include "tests/vault/storage/transactions/tree_workload.h"
#include "tests/vault/support/torn_pages.h"

namespace corvenna {
namespace {

using btree_test::kHolderDescriptor;
using btree_test::kHolderType;
using btree_test::Tree;
using btree_test::TreeShape;
using txn_test::kPage;
using txn_test::MountedVault;

constexpr uint32_t kEntriesPerNode = 5;  // small nodes: splits and merges at every commit

using Keys = std::set<uint32_t>;

int RegisterTypes(MountedVault& vault) {
  int result = BtreePageTypeRegister(vault.page_types());
  if (result != kVaultOk) return result;
  return PageTypeRegister(vault.page_types(), kHolderType, &kHolderDescriptor, nullptr);
}

std::string Describe(const Keys& keys) {
  std::string text;
  for (uint32_t key : keys) text += std::to_string(key) + " ";
  return text;
}

// Mounts the image and reads the tree under the holder page, checking it
// on the way; false with *problem when anything is wrong.
bool MountAndRead(const std::vector<uint8_t>& image, uint32_t holder, Keys* keys,
                  std::vector<uint8_t>* after, std::string* problem) {
  MountedVault vault(image);
  int result = vault.Open();
  if (result != kVaultOk) {
    *problem = "mount gave " + std::to_string(result);
    return false;
  }
  if (RegisterTypes(vault) != kVaultOk) {
    *problem = "page types not registered";
    return false;
  }
  Tree tree(kPage, kEntriesPerNode);
  tree.holder = holder;
  tree.root = tree.RootInHolder(vault.manager());
  TreeShape shape;
  *problem = btree_test::WalkTree(vault.manager(), tree.descriptor, tree.root, holder, &shape);
  if (!problem->empty()) return false;
  walker::Problems problems = btree_test::WalkStructures(vault, tree);
  if (!problems.empty()) {
    *problem = "walker: " + problems[0];
    return false;
  }
  keys->clear();
  keys->insert(shape.keys.begin(), shape.keys.end());
  result = vault.Unmount();
  if (result != kVaultOk) {
    *problem = "unmount gave " + std::to_string(result);
    return false;
  }
  if (after != nullptr) *after = vault.storage().Bytes();
  return true;
}

// One transaction of random inserts and deletes, committed; the model
// follows only once the commit is acknowledged.
int RandomCommit(MountedVault& vault, Tree& tree, std::mt19937_64& random, Keys* model) {
  Keys next = *model;
  Transaction* transaction = txn_test::Begin(vault.manager());
  int result = kVaultOk;
  uint32_t steps = 1 + static_cast<uint32_t>(random() % 8);
  for (uint32_t i = 0; i < steps && result == kVaultOk; ++i) {
    uint32_t key = static_cast<uint32_t>(random() % 80);
    if (next.count(key) == 0) {
      result = tree.Insert(transaction, key);
      next.insert(key);
    } else {
      result = tree.Delete(transaction, key);
      next.erase(key);
    }
  }
  TxnFinish(transaction, &result);
  if (result == kVaultOk) *model = next;
  return result;
}

TEST(BTreeCrash, EveryImageHoldsTheTreeBeforeOrAfterTheInterruptedCommit) {
  setenv("CORVENNA_CRASH_SAMPLES", "40", 0);
  uint64_t seed = txn_test::EnvNumber("CORVENNA_POWER_CUT_SEED", std::random_device{}());
  uint64_t commits = txn_test::EnvNumber("CORVENNA_POWER_CUT_COMMITS", 3);
  std::cout << "B-tree power-cut matrix: CORVENNA_POWER_CUT_SEED=" << seed
            << " CORVENNA_POWER_CUT_COMMITS=" << commits << std::endl;
  std::mt19937_64 random(seed);
  MountedVault vault;
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(RegisterTypes(vault), kVaultOk);
  Tree tree(kPage, kEntriesPerNode);
  ASSERT_EQ(tree.CreateHolder(vault.manager()), kVaultOk);
  // A first fill, so that the tree is a few levels deep when the cuts start.
  Keys model;
  Transaction* transaction = txn_test::Begin(vault.manager());
  for (uint32_t key = 0; key < 80; key += 2) {
    ASSERT_EQ(tree.Insert(transaction, key), kVaultOk);
    model.insert(key);
  }
  ASSERT_EQ(txn_test::Commit(transaction), kVaultOk);
  std::vector<Keys> trees = {model};
  size_t first_cut = vault.storage().OperationCount();
  std::vector<size_t> acked_at = {first_cut};
  for (uint64_t i = 0; i < commits; ++i) {
    ASSERT_EQ(RandomCommit(vault, tree, random, &model), kVaultOk);
    trees.push_back(model);
    acked_at.push_back(vault.storage().OperationCount());
  }
  size_t last_cut = vault.storage().OperationCount();
  std::vector<CrashStorage::Record> records = vault.storage().Records();
  size_t images = 0;
  size_t torn_bitmaps = 0;
  size_t inconsistent = 0;
  for (size_t cut = first_cut; cut <= last_cut && inconsistent < 5; ++cut) {
    size_t acked = AcknowledgedAt(acked_at, cut);
    vault.storage().ForEachCrashImageAt(cut, [&](const CrashImage& image) {
      ++images;
      Keys keys;
      std::vector<uint8_t> after;
      std::string problem;
      torn_bitmaps += TornWriteIsBitmapPage(image, records);
      bool sound = MountAndRead(image.bytes, tree.holder, &keys, &after, &problem);
      bool old_or_new =
          keys == trees[acked] || (acked + 1 < trees.size() && keys == trees[acked + 1]);
      Keys again;
      bool stable =
          sound && MountAndRead(after, tree.holder, &again, nullptr, &problem) && again == keys;
      if (sound && old_or_new && stable) return;
      ++inconsistent;
      ADD_FAILURE() << "cut " << cut << " (" << acked << " acknowledged), " << image.description
                    << ": " << (problem.empty() ? "keys " + Describe(keys) : problem)
                    << "\nexpected " << Describe(trees[acked]);
    });
  }
  std::cout << "B-tree power-cut matrix: " << images << " images over " << last_cut - first_cut + 1
            << " cuts, " << inconsistent << " inconsistent, " << torn_bitmaps
            << " with a torn bitmap page" << std::endl;
  EXPECT_GT(images, 0u);
}

}  // namespace
}  // namespace corvenna
