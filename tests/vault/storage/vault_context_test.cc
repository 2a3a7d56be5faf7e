// The vault context's creation defaults, its path and the generic storage
// calls that every back-end is reached through.
#include "vault/storage/vault_context.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "tests/vault/support/crash_storage.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

struct CreateCase {
  uint8_t case_mode;
  char16_t separator;
  uint8_t stored_mode;
  char16_t stored_separator;
};

class VaultContextCreateTest : public testing::TestWithParam<CreateCase> {};

TEST_P(VaultContextCreateTest, StoresModeAndSeparatorWithDefaults) {
  VaultContext* context = nullptr;
  ASSERT_EQ(VaultContextCreate(&context, GetParam().case_mode, 1, 0, GetParam().separator),
            kVaultOk);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(context) % 32, 0u);
  EXPECT_EQ(context->name_case_mode, GetParam().stored_mode);
  EXPECT_EQ(context->separator, GetParam().stored_separator);
  EXPECT_EQ(context->full_journaling, 1);
  EXPECT_EQ(context->journaling, 0);
  EXPECT_EQ(context->page_size, kVaultInitialPageSize);
  EXPECT_EQ(context->storage_mode, kStorageNone);
  EXPECT_GT(context->creation_time, UnixToFileTicks(1700000000));
  EXPECT_EQ(VaultContextFree(context), kVaultOk);
}

INSTANTIATE_TEST_SUITE_P(Defaults, VaultContextCreateTest,
                         testing::Values(CreateCase{0, 0, 0, u'/'}, CreateCase{2, u'\\', 2, u'\\'},
                                         CreateCase{7, u'|', 1, u'|'}));

TEST(VaultContextTest, CopiedPathIsPrivateAndBorrowedPathIsNot) {
  VaultContext* context = nullptr;
  ASSERT_EQ(VaultContextCreate(&context, 0, 0, 0, 0), kVaultOk);
  char16_t path[] = u"/tmp/v";
  ASSERT_EQ(VaultSetPath(context, path, 1), kVaultOk);
  path[1] = u'x';
  EXPECT_EQ(std::u16string(context->path), u"/tmp/v");
  ASSERT_EQ(VaultSetPath(context, path, 0), kVaultOk);
  EXPECT_EQ(context->path, path);
  VaultClearPath(context);
  EXPECT_EQ(context->path, nullptr);
  EXPECT_EQ(VaultContextFree(context), kVaultOk);
}

TEST(VaultContextTest, FreeOfANeverMountedContextClosesAndReleasesTheStorage) {
  VaultContext* context = nullptr;
  ASSERT_EQ(VaultContextCreate(&context, 0, 0, 0, 0), kVaultOk);
  CrashStorage storage;
  storage.Install(context);
  ASSERT_EQ(StorageCreate(context, 0), kVaultOk);
  EXPECT_EQ(VaultContextFree(context), kVaultOk);
  auto records = storage.Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().op, CrashStorage::Op::kClose);
}

TEST(VaultContextTest, DetachEmptiesTheTableAndCallsRelease) {
  VaultContext* context = nullptr;
  ASSERT_EQ(VaultContextCreate(&context, 0, 0, 0, 0), kVaultOk);
  CrashStorage storage;
  storage.Install(context);
  StorageDetach(context);
  EXPECT_EQ(context->storage_mode, kStorageNone);
  EXPECT_EQ(context->storage.read, nullptr);
  EXPECT_EQ(context->storage.release, nullptr);
  EXPECT_EQ(StorageCreate(context, 0), kVaultInvalidParameter);
  EXPECT_EQ(StorageClose(context), kVaultOk);
  EXPECT_EQ(VaultContextFree(context), kVaultOk);
}

TEST(VaultContextTest, PageCountFailureReportsZeroPages) {
  VaultContext* context = nullptr;
  ASSERT_EQ(VaultContextCreate(&context, 0, 0, 0, 0), kVaultOk);
  CrashStorage storage;
  storage.Install(context);
  ASSERT_EQ(StorageCreate(context, 0), kVaultOk);
  ASSERT_EQ(StorageSetPages(context, 3), kVaultOk);
  uint32_t pages = 99;
  ASSERT_EQ(StorageGetPages(context, &pages), kVaultOk);
  EXPECT_EQ(pages, 3u);
  storage.FailOperation(CrashStorage::Op::kGetSize, 1, EIO, false);
  pages = 99;
  EXPECT_EQ(StorageGetPages(context, &pages), EIO);
  EXPECT_EQ(pages, 0u);
  EXPECT_EQ(VaultContextFree(context), kVaultOk);
}

}  // namespace
}  // namespace corvenna
