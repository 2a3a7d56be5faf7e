// The power-cut matrix again, on the harness mount: the vault's own header
// with its journal slots, the allocator's bitmap pages and checksums, a
// vault that grows as the tree does, and recovery as a mount runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "tests/vault/storage/transactions/harness_mount.h"
#include "tests/vault/storage/transactions/tree_workload.h"
#include "tests/vault/support/torn_pages.h"

namespace corvenna {
namespace {

using namespace txn_test;

bool MountAndRead(const std::vector<uint8_t>& image, const KeyPair* keys, Tree* tree,
                  std::vector<uint8_t>* after, std::string* problem) {
  MountedVault vault(image, keys);
  int result = vault.Open();
  if (result != kVaultOk) {
    *problem = "mount gave " + std::to_string(result);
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
  size_t images = 0;
  size_t inconsistent = 0;
  size_t torn_bitmaps = 0;
  for (size_t cut = first_cut; cut <= last_cut; ++cut) {
    size_t acked = AcknowledgedAt(acked_at, cut);
    vault.storage().ForEachCrashImageAt(cut, [&](const CrashImage& image) {
      ++images;
      Tree tree;
      std::vector<uint8_t> after;
      std::string problem;
      torn_bitmaps += TornWriteIsBitmapPage(image, records);
      bool sound = MountAndRead(image.bytes, keys, &tree, &after, &problem);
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
            << " images, " << inconsistent << " inconsistent, " << torn_bitmaps
            << " with a torn bitmap page" << std::endl;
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

constexpr uint32_t kFirstBitmapPage = 1;

// The first bitmap page's image with its second sector taken from
// `older`: a cut during its in-place write.
std::vector<uint8_t> TearFirstBitmapPage(std::vector<uint8_t> newer,
                                         const std::vector<uint8_t>& older) {
  uint64_t second_sector = uint64_t{kFirstBitmapPage} * kPage + CrashStorage::kSectorSize;
  std::copy_n(older.begin() + second_sector, kPage - CrashStorage::kSectorSize,
              newer.begin() + second_sector);
  return newer;
}

bool ReportsChecksumOf(const MountedVault& vault, uint32_t page) {
  std::array<uint32_t, 3> report = {kDiagnosticAreaPageChecksum, kDiagnosticSitePageChecksum, page};
  const auto& reports = vault.reports();
  return std::find(reports.begin(), reports.end(), report) != reports.end();
}

// A session cut off while an allocation rewrote the bitmap page leaves it
// torn: recovery rebuilds it from its committed half, so the committed
// pages stay in use, the dead session's pending page is free again, and no
// checksum failure is reported. A vault closed cleanly has no such excuse:
// the same tear there is still refused with -3 naming the page.
TEST(MountedVaultTest, ATornBitmapPageIsMendedByRecoveryAndRefusedAfterACleanClose) {
  MountedVault vault;
  ASSERT_EQ(vault.Format(), kVaultOk);
  uint32_t first = CommitNewPage(vault.manager(), kTreeType, 1);
  uint32_t second = CommitNewPage(vault.manager(), kTreeType, 2);
  ASSERT_EQ(PageAllocatorFlush(vault.allocator()), kVaultOk);
  std::vector<uint8_t> committed = vault.storage().DurableBytes();
  Transaction* open = Begin(vault.manager());
  PageDescriptor* page = nullptr;
  ASSERT_EQ(TxnCreatePage(open, 0, &page, kTreeType, kLockCreated), kVaultOk);
  uint32_t pending = page->PageNumber();
  TxnReleasePage(open, page, kVaultOk);
  ASSERT_EQ(PageAllocatorFlush(vault.allocator()), kVaultOk);
  std::vector<uint8_t> allocating = vault.storage().DurableBytes();
  TxnRollback(open);
  uint32_t free_pages = vault.allocator()->free_pages;
  ASSERT_EQ(vault.Unmount(), kVaultOk);
  {
    MountedVault recovered(TearFirstBitmapPage(allocating, committed));
    ASSERT_EQ(recovered.Open(), kVaultOk);
    EXPECT_TRUE(recovered.Committed(first));
    EXPECT_TRUE(recovered.Committed(second));
    EXPECT_TRUE(recovered.Free(pending));
    EXPECT_EQ(recovered.allocator()->free_pages, free_pages);
    EXPECT_FALSE(ReportsChecksumOf(recovered, kFirstBitmapPage));
    EXPECT_EQ(WriterOf(recovered.manager(), second), 2u);
    ASSERT_EQ(recovered.Unmount(), kVaultOk);
    MountedVault again(recovered.storage().Bytes());
    ASSERT_EQ(again.Open(), kVaultOk);
    EXPECT_TRUE(again.Free(pending));
    EXPECT_EQ(again.allocator()->free_pages, free_pages);
    EXPECT_TRUE(again.reports().empty());
  }
  MountedVault refused(TearFirstBitmapPage(vault.storage().Bytes(), allocating));
  ASSERT_EQ(refused.Open(), kVaultOk);
  Transaction* transaction = Begin(refused.manager());
  EXPECT_EQ(TxnCreatePage(transaction, 0, &page, kTreeType, kLockCreated), kVaultCorrupted);
  TxnRollback(transaction);
  EXPECT_TRUE(ReportsChecksumOf(refused, kFirstBitmapPage));
}

}  // namespace
}  // namespace corvenna
