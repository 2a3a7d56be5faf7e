// Power cuts and I/O errors under journaled commits of a tree of test
// pages. A serial workload records the tree after every commit; every image
// a cut can leave is then mounted, recovered and checked: the commits
// acknowledged before the cut are all there, the one in flight is all old
// or all new, the tree is sound and the allocator agrees with it, and a
// second mount changes nothing.
//
// CORVENNA_POWER_CUT_SEED picks the workload, CORVENNA_POWER_CUT_COMMITS
// lengthens it; CrashStorage's own variables set the image sampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include "tests/vault/storage/transactions/tree_workload.h"

namespace corvenna {
namespace {

using namespace txn_test;

constexpr uint32_t kVaultPages = 64;

// Mounts an image with recovery; the tree it holds, or a problem.
bool MountAndRead(const std::vector<uint8_t>& image, Tree* tree, std::vector<uint8_t>* after,
                  std::string* problem) {
  TxnVault vault(kVaultPages, true, image, true);
  vault.Open();
  if (testing::Test::HasFatalFailure()) return false;
  int result = vault.Recover();
  if (result != kVaultOk) {
    *problem = "recovery gave " + std::to_string(result);
    return false;
  }
  if (!ReadTree(vault, tree, problem)) return false;
  result = vault.Close();
  if (result != kVaultOk) {
    *problem = "unmount gave " + std::to_string(result);
    return false;
  }
  if (after != nullptr) *after = vault.storage().Bytes();
  return true;
}

// A fresh vault holding the root, committed and flushed.
void Format(TxnVault& vault, Tree* model) {
  vault.Open();
  Transaction* transaction = Begin(vault.manager());
  PageDescriptor* root = nullptr;
  ASSERT_EQ(TxnCreatePage(transaction, 0, &root, kTreeType, kLockCreated), kVaultOk);
  ASSERT_EQ(root->PageNumber(), kRoot);
  ASSERT_EQ(TxnMarkPageChanged(transaction, root, 1), kVaultOk);
  ASSERT_EQ(Commit(transaction), kVaultOk);
  (*model)[kRoot] = {};
}

struct WorkloadRun {
  std::vector<Tree> trees;       // after each acknowledged commit, from the format on
  std::vector<size_t> acked_at;  // operation count when each commit returned
};

TEST(PowerCutTest, EveryImageMountsWithTheAcknowledgedCommitsAndNothingHalfDone) {
  uint64_t seed = EnvNumber("CORVENNA_POWER_CUT_SEED", std::random_device{}());
  uint64_t commits = EnvNumber("CORVENNA_POWER_CUT_COMMITS", 16);
  std::cout << "power-cut matrix: CORVENNA_POWER_CUT_SEED=" << seed
            << " CORVENNA_POWER_CUT_COMMITS=" << commits << std::endl;
  TxnVault vault(kVaultPages, true, {}, true);
  Tree model;
  Format(vault, &model);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  WorkloadRun run;
  run.trees.push_back(model);
  size_t first_cut = vault.storage().OperationCount();
  run.acked_at.push_back(first_cut);
  Workload workload(seed);
  for (uint32_t id = 1; id <= commits; ++id) {
    ASSERT_EQ(workload.RunOne(vault.manager(), id, &model), kVaultOk);
    run.trees.push_back(model);
    run.acked_at.push_back(vault.storage().OperationCount());
  }
  size_t last_cut = vault.storage().OperationCount();

  size_t images = 0;
  size_t inconsistent = 0;
  for (size_t cut = first_cut; cut <= last_cut; ++cut) {
    size_t acked = AcknowledgedAt(run.acked_at, cut);
    vault.storage().ForEachCrashImageAt(cut, [&](const CrashImage& image) {
      ++images;
      Tree tree;
      std::vector<uint8_t> after;
      std::string problem;
      bool sound = MountAndRead(image.bytes, &tree, &after, &problem);
      bool old_or_new = tree == run.trees[acked] ||
                        (acked + 1 < run.trees.size() && tree == run.trees[acked + 1]);
      Tree again;
      bool stable = sound && MountAndRead(after, &again, nullptr, &problem) && again == tree;
      if (sound && old_or_new && stable) return;
      ++inconsistent;
      ADD_FAILURE() << "cut " << cut << " (" << acked << " acknowledged), " << image.description
                    << ": " << (problem.empty() ? "tree " + Describe(tree) : problem)
                    << "\nexpected " << Describe(run.trees[acked]);
    });
  }
  std::cout << "power-cut matrix: " << images << " images, " << inconsistent << " inconsistent"
            << std::endl;
  EXPECT_GT(images, 0u);
}

// An image whose commit stopped inside its slot: the slot and the chain
// are durable, no copy-back is.
std::vector<uint8_t> ImageWithAKeptSlot(Tree* committed) {
  TxnVault vault(kVaultPages, true, {}, true);
  Tree model;
  Format(vault, &model);
  Transaction* transaction = Begin(vault.manager());
  PageDescriptor* child = nullptr;
  EXPECT_EQ(TxnCreatePage(transaction, 0, &child, kTreeType, kLockCreated), kVaultOk);
  uint32_t number = child->PageNumber();
  Store32(child->buffer + kPageParentOffset, kRoot);
  SetWriter(child->buffer, 7);
  EXPECT_EQ(TxnMarkPageChanged(transaction, child, 1), kVaultOk);
  PageDescriptor* root = nullptr;
  EXPECT_EQ(TxnGetPage(transaction, kRoot, &root, 1), kVaultOk);
  EXPECT_EQ(TxnMakePageWritable(transaction, &root), kVaultOk);
  SetWriter(root->buffer, 7);
  Store32(root->buffer + kChildCountOffset, 1);
  Store32(root->buffer + kChildrenOffset, number);
  EXPECT_EQ(TxnMarkPageChanged(transaction, root, 1), kVaultOk);
  auto cut_power = [](Transaction*, void* storage) -> int {
    static_cast<CrashStorage*>(storage)->FailOperation(CrashStorage::Op::kAny, 1, EIO, true);
    return kVaultOk;
  };
  EXPECT_EQ(TxnAddCompletionHandler(transaction, &vault.storage(), cut_power, nullptr), kVaultOk);
  EXPECT_EQ(Commit(transaction), EIO);
  EXPECT_EQ(vault.Slot(0), kRoot);
  (*committed)[kRoot] = {7, 0, {number}};
  (*committed)[number] = {7, kRoot, {}};
  std::vector<uint8_t> image = vault.storage().DurableBytes();
  vault.storage().ClearFailure();
  return image;
}

// Recovery itself is cut at every operation, or meets a failing write:
// the slot stays and the next mount finishes the commit.
TEST(PowerCutTest, ACutOrAnErrorInsideRecoveryIsFinishedAtTheNextMount) {
  Tree committed;
  std::vector<uint8_t> image = ImageWithAKeptSlot(&committed);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  TxnVault recovering(kVaultPages, true, image, true);
  recovering.Open();
  ASSERT_EQ(recovering.Recover(), kVaultOk);
  Tree tree;
  std::string problem;
  ASSERT_TRUE(ReadTree(recovering, &tree, &problem)) << problem;
  EXPECT_EQ(tree, committed) << Describe(tree);
  size_t images = 0;
  for (size_t cut = 0; cut <= recovering.storage().OperationCount(); ++cut) {
    recovering.storage().ForEachCrashImageAt(cut, [&](const CrashImage& cut_image) {
      ++images;
      Tree after;
      std::string why;
      EXPECT_TRUE(MountAndRead(cut_image.bytes, &after, nullptr, &why)) << why;
      EXPECT_EQ(after, committed) << "cut " << cut << ", " << cut_image.description;
    });
  }
  EXPECT_GT(images, 0u);

  for (int nth = 1; nth <= 8; ++nth) {
    TxnVault failing(kVaultPages, true, image, true);
    failing.Open();
    failing.storage().FailOperation(CrashStorage::Op::kWrite, nth, EIO, true);
    int result = failing.Recover();
    failing.storage().ClearFailure();
    if (result == kVaultOk) break;  // no nth write in recovery
    EXPECT_EQ(result, EIO);
    EXPECT_EQ(Load32(failing.StoredPage(0).data() + kSlotsOffset), kRoot) << "write " << nth;
    failing.Close();
    Tree after;
    std::string why;
    EXPECT_TRUE(MountAndRead(failing.storage().Bytes(), &after, nullptr, &why)) << why;
    EXPECT_EQ(after, committed) << "write " << nth;
  }
}

// A chain page that fails its checksum: a shadowed home (torn during its
// copy-back) is rewritten from its copy; any other page fails the mount
// with -3 and a diagnostic naming it.
TEST(PowerCutTest, ADamagedChainPageRecoversOnlyWhenItIsAShadowedHome) {
  Tree committed;
  std::vector<uint8_t> image = ImageWithAKeptSlot(&committed);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  uint32_t child = committed.at(kRoot).children.at(0);
  auto damaged = [&](uint32_t page) {
    std::vector<uint8_t> bytes = image;
    bytes[uint64_t{page} * kPage + kPage - 100] ^= 0x5A;  // in its second sector
    return bytes;
  };
  Tree tree;
  std::string problem;
  EXPECT_TRUE(MountAndRead(damaged(kRoot), &tree, nullptr, &problem)) << problem;
  EXPECT_EQ(tree, committed) << Describe(tree);

  TxnVault vault(kVaultPages, true, damaged(child), true);
  vault.Open();
  EXPECT_EQ(vault.Recover(), kVaultCorrupted);
  std::array<uint32_t, 3> report = {kDiagnosticAreaPageChecksum, kDiagnosticSitePageChecksum,
                                    child};
  EXPECT_NE(std::find(vault.reports().begin(), vault.reports().end(), report),
            vault.reports().end());
  EXPECT_EQ(vault.Slot(0), kRoot);  // kept for a later try
}

// Every n-th write, flush or size change fails, once or from then on, with
// EIO or ENOSPC; the operation that met it fails, and a remount holds the
// acknowledged commits with the failed one all old or all new.
TEST(IoErrorTest, EveryFailedOperationLeavesAConsistentVault) {
  uint64_t seed = EnvNumber("CORVENNA_POWER_CUT_SEED", std::random_device{}());
  uint64_t commits = EnvNumber("CORVENNA_POWER_CUT_COMMITS", 16);
  std::cout << "io-error matrix: CORVENNA_POWER_CUT_SEED=" << seed
            << " CORVENNA_POWER_CUT_COMMITS=" << commits << std::endl;
  size_t runs = 0;
  size_t inconsistent = 0;
  const CrashStorage::Op kinds[] = {CrashStorage::Op::kWrite, CrashStorage::Op::kFlush,
                                    CrashStorage::Op::kSetSize};
  for (CrashStorage::Op kind : kinds) {
    for (int code : {EIO, ENOSPC}) {
      for (bool persistent : {false, true}) {
        for (int nth = 1;; ++nth) {
          TxnVault vault(kVaultPages, true, {}, true);
          Tree model;
          Format(vault, &model);
          ASSERT_FALSE(testing::Test::HasFatalFailure());
          std::vector<Tree> trees = {model};
          vault.storage().FailOperation(kind, nth, code, persistent);
          Workload workload(seed);
          bool failed = false;
          Tree attempted;
          for (uint32_t id = 1; id <= commits && !failed; ++id) {
            int result = workload.RunOne(vault.manager(), id, &model, &attempted);
            failed = result != kVaultOk;
            if (!failed) trees.push_back(model);
          }
          std::vector<CrashStorage::Record> records = vault.storage().Records();
          bool fired = std::any_of(records.begin(), records.end(), [&](const auto& record) {
            return record.op == kind && record.result == code;
          });
          vault.storage().ClearFailure();
          vault.Close();
          if (!fired) break;  // the workload has fewer such operations
          ++runs;
          Tree tree;
          std::string problem;
          bool sound = MountAndRead(vault.storage().Bytes(), &tree, nullptr, &problem);
          // A failed operation that no commit reported would be a lost commit.
          bool old_or_new = tree == trees.back() || tree == attempted;
          if (sound && old_or_new && failed) continue;
          ++inconsistent;
          ADD_FAILURE() << "failing operation " << nth << " of kind " << static_cast<int>(kind)
                        << " with " << code << (persistent ? " from then on" : " once") << ": "
                        << (problem.empty() ? "tree " + Describe(tree) : problem);
        }
      }
    }
  }
  std::cout << "io-error matrix: " << runs << " runs, " << inconsistent << " inconsistent"
            << std::endl;
  EXPECT_GT(runs, 0u);
}

}  // namespace
}  // namespace corvenna
