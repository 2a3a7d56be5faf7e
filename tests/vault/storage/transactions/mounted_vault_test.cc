// The power-cut matrix again, on the harness mount: the vault's own header
// with its journal slots, the allocator's bitmap pages and checksums, a
// vault that grows as the tree does, and recovery as a mount runs it.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/vault/storage/transactions/harness_mount.h"
#include "tests/vault/storage/transactions/tree_workload.h"
#include "tests/vault/support/torn_pages.h"

namespace corvenna {
namespace {

using namespace txn_test;

// A mount refused with -3 and a checksum diagnostic naming this page.
struct Refusal {
  bool refused = false;
  uint32_t page = 0;
};

bool MountAndRead(const std::vector<uint8_t>& image, const KeyPair* keys, Tree* tree,
                  std::vector<uint8_t>* after, std::string* problem, Refusal* refusal = nullptr) {
  MountedVault vault(image, keys);
  int result = vault.Open();
  if (result != kVaultOk) {
    *problem = "mount gave " + std::to_string(result);
    if (refusal != nullptr && ChecksumRefusal(result, vault.reports(), &refusal->page)) {
      refusal->refused = true;
    }
    return false;
  }
  if (!ReadTree(vault, tree, problem)) return false;
  result = vault.Unmount();
  if (result != kVaultOk) {
    *problem = "unmount gave " + std::to_string(result);
    return false;
  }
  if (after != nullptr) *after = vault.storage().Bytes();
  return true;
}

class MountedMatrixTest : public testing::TestWithParam<bool> {
 protected:
  ~MountedMatrixTest() override { KeyPairFree(&keys_); }
  KeyPair keys_{};
};

TEST_P(MountedMatrixTest, EveryImageMountsWithTheAcknowledgedCommitsAndNothingHalfDone) {
  bool encrypted = GetParam();
  uint64_t seed = EnvNumber("CORVENNA_POWER_CUT_SEED", std::random_device{}());
  uint64_t commits = EnvNumber("CORVENNA_POWER_CUT_COMMITS", 12);
  std::cout << "power-cut matrix (mounted" << (encrypted ? ", encrypted" : "")
            << "): CORVENNA_POWER_CUT_SEED=" << seed << " CORVENNA_POWER_CUT_COMMITS=" << commits
            << std::endl;
  // The keys are derived on a first format, then every vault of the run
  // (the same image's descendants) reuses them.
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
  Tree model;
  {
    Transaction* transaction = Begin(vault.manager());
    PageDescriptor* root = nullptr;
    ASSERT_EQ(TxnCreatePage(transaction, 0, &root, kTreeType, kLockCreated), kVaultOk);
    ASSERT_EQ(root->PageNumber(), kRoot);
    ASSERT_EQ(TxnMarkPageChanged(transaction, root, 1), kVaultOk);
    ASSERT_EQ(Commit(transaction), kVaultOk);
    model[kRoot] = {};
  }
  std::vector<Tree> trees = {model};
  size_t first_cut = vault.storage().OperationCount();
  std::vector<size_t> acked_at = {first_cut};
  Workload workload(seed);
  for (uint32_t id = 1; id <= commits; ++id) {
    ASSERT_EQ(workload.RunOne(vault.manager(), id, &model), kVaultOk);
    trees.push_back(model);
    acked_at.push_back(vault.storage().OperationCount());
  }
  size_t last_cut = vault.storage().OperationCount();
  std::vector<uint8_t> stored = vault.storage().Bytes();
  bool root_in_clear =
      WriterIn(stored.data() + uint64_t{kRoot} * kPage) == WriterOf(vault.manager(), kRoot);
  EXPECT_EQ(root_in_clear, !encrypted);
  std::vector<CrashStorage::Record> records = vault.storage().Records();
  auto torn_bitmap_page = [&](const CrashImage& image) {
    return TornBitmapPageOf(image, records, kPage);
  };
  size_t images = 0;
  size_t inconsistent = 0;
  size_t refused = 0;
  for (size_t cut = first_cut; cut <= last_cut; ++cut) {
    size_t acked = AcknowledgedAt(acked_at, cut);
    vault.storage().ForEachCrashImageAt(cut, [&](const CrashImage& image) {
      ++images;
      Tree tree;
      std::vector<uint8_t> after;
      std::string problem;
      Refusal refusal;
      bool sound = MountAndRead(image.bytes, keys, &tree, &after, &problem, &refusal);
      if (!sound && refusal.refused && torn_bitmap_page(image) == refusal.page) {
        ++refused;
        return;
      }
      bool old_or_new =
          tree == trees[acked] || (acked + 1 < trees.size() && tree == trees[acked + 1]);
      Tree again;
      bool stable = sound && MountAndRead(after, keys, &again, nullptr, &problem) && again == tree;
      if (sound && old_or_new && stable) return;
      ++inconsistent;
      ADD_FAILURE() << "cut " << cut << " (" << acked << " acknowledged), " << image.description
                    << ": " << (problem.empty() ? "tree " + Describe(tree) : problem)
                    << "\nexpected " << Describe(trees[acked]);
    });
  }
  std::cout << "power-cut matrix (mounted" << (encrypted ? ", encrypted" : "") << "): " << images
            << " images, " << inconsistent << " inconsistent, " << refused
            << " refused with -3 naming a torn bitmap page" << std::endl;
  EXPECT_GT(images, 0u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, MountedMatrixTest, testing::Bool());

// The allocator hands a page that an unfinished session wrote to the
// clean-up method of its type, where the type has one.
TEST(MountedVaultTest, APageLeftByAnUnfinishedSessionGoesToItsTypesCleanUp) {
  MountedVault vault;
  ASSERT_EQ(vault.Format(), kVaultOk);
  uint32_t tree_page = CommitNewPage(vault.manager(), kTreeType, 1);
  uint32_t stale_page = CommitNewPage(vault.manager(), kStaleRecordingType, 1);
  ASSERT_EQ(PageAllocatorFlush(vault.allocator()), kVaultOk);
  std::vector<uint8_t> cut = vault.storage().DurableBytes();  // no clean unmount

  MountedVault remounted(cut);
  ASSERT_EQ(remounted.Open(), kVaultOk);
  EXPECT_EQ(WriterOf(remounted.manager(), tree_page), 1u);
  EXPECT_EQ(WriterOf(remounted.manager(), stale_page), 1u);
  EXPECT_EQ(remounted.stale_pages(), std::vector<uint32_t>{stale_page});
}

}  // namespace
}  // namespace corvenna
