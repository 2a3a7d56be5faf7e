// The single host file: which descriptors each set-up opens, and a file
// that only allows reading.
#include "vault/storage/storage_host_file.h"

#include <sys/fsuid.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/support/scratch_dir.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Runs the single-file storage through create, close and reopen, once for each set-up in the list
// at the end. SetUp makes a context and gives it its mode and path, the tests drive it through the
// Storage calls and its function table, and TearDown frees it. The open descriptors are seen
// through the context's host_file and host_sync_file, where 0 means none.
constexpr uint32_t kPage = 4096;

struct DescriptorCase {
  bool buffered;
  bool journaling;
  // The expected outcome, not an input: true only where buffered and journaling are both true.
  bool sync_descriptor;
};

class HostFileTest : public testing::TestWithParam<DescriptorCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(VaultContextCreate(&context_, 0, 0, GetParam().journaling ? 1 : 0, 0), kVaultOk);
    context_->page_size = kPage;
    StorageUseHostFile(context_, GetParam().buffered ? 1 : 0);
    ASSERT_EQ(VaultSetPath(context_, Utf16(dir_.File("vault")).c_str(), 1), kVaultOk);
    // The skip comes after the context is made, and TearDown still runs after it, so the context
    // is freed either way.
    if (!GetParam().buffered) {
      std::string refusal = dir_.DirectIoRefusal();
      if (!refusal.empty()) {
        GTEST_SKIP() << refusal;
      }
    }
  }
  void TearDown() override { EXPECT_EQ(VaultContextFree(context_), kVaultOk); }

  ScratchDir dir_;
  VaultContext* context_ = nullptr;
};

TEST_P(HostFileTest, WriteThroughDescriptorOnlyForABufferedJournaledFile) {
  ASSERT_EQ(StorageCreate(context_, 0), kVaultOk);
  EXPECT_NE(context_->host_file, 0);
  EXPECT_EQ(context_->host_sync_file != 0, GetParam().sync_descriptor);
  ASSERT_EQ(StorageClose(context_), kVaultOk);
  EXPECT_EQ(context_->host_file, 0);
  EXPECT_EQ(context_->host_sync_file, 0);
  // Opening must choose the same descriptors as creating did.
  ASSERT_EQ(StorageOpen(context_), kVaultOk);
  EXPECT_EQ(context_->host_sync_file != 0, GetParam().sync_descriptor);
}

TEST_P(HostFileTest, FileThatOnlyAllowsReadingOpensReadOnlyAndRefusesWrites) {
  ASSERT_EQ(StorageCreate(context_, 0), kVaultOk);
  ASSERT_EQ(StorageSetPages(context_, 1), kVaultOk);
  ASSERT_EQ(StorageClose(context_), kVaultOk);
  ASSERT_EQ(chmod(dir_.File("vault").c_str(), 0444), 0);
  // The other user needs search permission on the directory, or the open would fail before the
  // file's own mode mattered.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  setfsuid(65534);  // drops root's right to write anything
  int result = StorageOpen(context_);
  // Restored before the assertion, so that a failed open cannot leave the thread without its
  // rights for the cleanup.
  setfsuid(0);
  ASSERT_EQ(result, kVaultOk);
  EXPECT_EQ(context_->read_only, kReadOnlyStorage);
  // Holds for the buffered journaled set-up too, which has a second descriptor when the file is
  // writable.
  EXPECT_EQ(context_->host_sync_file, 0);
  // Aligned for direct I/O.
  std::unique_ptr<uint8_t, decltype(&free)> page(static_cast<uint8_t*>(AlignedAlloc(kPage, 4096)),
                                                 &free);
  auto& table = context_->storage;
  EXPECT_EQ(table.read(table.handle, 0, page.get(), kPage), kVaultOk);
  EXPECT_EQ(table.write(table.handle, 0, page.get(), kPage, 0), kVaultReadOnly);
  EXPECT_EQ(StorageSetPages(context_, 2), kVaultReadOnly);
  EXPECT_EQ(table.flush(table.handle), kVaultOk);
}

INSTANTIATE_TEST_SUITE_P(SetUps, HostFileTest,
                         testing::Values(DescriptorCase{true, false, false},
                                         DescriptorCase{true, true, true},
                                         DescriptorCase{false, false, false},
                                         DescriptorCase{false, true, false}));

}  // namespace
}  // namespace corvenna
