// Part files: how a set is found on disk, created over an old one, resized
// and refused, part by part.
#include "vault/storage/storage_part_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "vault/storage/storage_host_file.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Checks part-file storage against the files it leaves in a scratch directory. MakeSet writes a
// set through the function table and closes it; most tests then inspect or alter the files with
// system calls and use the context again. With two pages to a part, part n holds pages 2n and 2n +
// 1, and the sizes and page limits expected below follow from that.
constexpr uint32_t kPage = 4096;
constexpr uint32_t kPartPages = 2;
constexpr uint32_t kPartSize = kPartPages * kPage;

class PartFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VaultContextCreate(&context_, 0, 0, 0, 0), kVaultOk);
    // Set before the part size is given, because a part size must be a whole number of these
    // pages.
    context_->page_size = kPage;
    ASSERT_EQ(StorageUsePartFiles(context_, kPartSize, 1, nullptr, nullptr), kVaultOk);
    ASSERT_EQ(VaultSetPath(context_, Utf16(Base()).c_str(), 1), kVaultOk);
  }
  void TearDown() override { EXPECT_EQ(VaultContextFree(context_), kVaultOk); }

  std::string Base() const { return dir_.File("vault"); }
  std::string Part(int index) const { return index == 0 ? Base() : Base() + std::to_string(index); }
  bool PartExists(int index) const { return access(Part(index).c_str(), F_OK) == 0; }
  // A missing part gives -1, which keeps it apart from an empty part of 0 bytes.
  off_t PartBytes(int index) const {
    struct stat info;
    return stat(Part(index).c_str(), &info) == 0 ? info.st_size : -1;
  }

  // A closed set of `pages` pages, each page filled with its number.
  void MakeSet(uint32_t pages) {
    ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);
    ASSERT_EQ(StorageSetPages(context_, pages), kVaultOk);
    for (uint32_t page = 0; page < pages; ++page) {
      // Page 0 is all zeros, just like a page never written, so only higher pages prove that data
      // was stored.
      std::vector<uint8_t> bytes(kPage, static_cast<uint8_t>(page));
      ASSERT_EQ(Table().write(Table().handle, uint64_t{page} * kPage, bytes.data(), kPage, 0),
                kVaultOk);
    }
    ASSERT_EQ(Table().flush(Table().handle), kVaultOk);
    ASSERT_EQ(StorageClose(context_), kVaultOk);
  }
  StorageFunctionTable& Table() { return context_->storage; }
  uint32_t Pages() {
    uint32_t pages = 0;
    EXPECT_EQ(StorageGetPages(context_, &pages), kVaultOk);
    return pages;
  }
  // Hands back one byte, which is enough because MakeSet fills a page with a single value. The
  // buffer starts zeroed, so after a failed read the byte means nothing; check the result first.
  int ReadPage(uint32_t page, uint8_t* first) {
    std::vector<uint8_t> bytes(kPage);
    int result = Table().read(Table().handle, uint64_t{page} * kPage, bytes.data(), kPage);
    *first = bytes[0];
    return result;
  }

  ScratchDir dir_;
  VaultContext* context_ = nullptr;
};

TEST_F(PartFilesTest, PartsAreThePathAndThePathWithItsNumber) {
  // Five pages split 2 + 2 + 1, so the last part is only 4096 bytes long.
  MakeSet(5);
  EXPECT_EQ(PartBytes(0), kPartSize);
  EXPECT_EQ(PartBytes(1), kPartSize);
  EXPECT_EQ(PartBytes(2), kPage);
  EXPECT_FALSE(PartExists(3));
  ASSERT_EQ(StorageOpen(context_), kVaultOk);
  EXPECT_EQ(Pages(), 5u);
  uint8_t first = 0;
  ASSERT_EQ(ReadPage(4, &first), kVaultOk);
  EXPECT_EQ(first, 4);
}

TEST_F(PartFilesTest, MissingMiddlePartEndsTheSetBeforeIt) {
  MakeSet(7);  // parts 0 to 3
  ASSERT_EQ(unlink(Part(2).c_str()), 0);
  ASSERT_EQ(StorageOpen(context_), kVaultOk);
  // Part 3 is still on disk but is not counted: the set ends at the first missing number, leaving
  // parts 0 and 1 with pages 0 to 3.
  EXPECT_EQ(Pages(), 2 * kPartPages);
  uint8_t first = 0;
  EXPECT_EQ(ReadPage(3, &first), kVaultOk);
  EXPECT_EQ(ReadPage(4, &first), kVaultInvalidParameter);
}

TEST_F(PartFilesTest, ReadAtPartSizeTimesCountIsRefused) {
  MakeSet(2 * kPartPages);  // two full parts
  ASSERT_EQ(StorageOpen(context_), kVaultOk);
  uint8_t first = 0;
  EXPECT_EQ(ReadPage(2 * kPartPages, &first), kVaultInvalidParameter);
  std::vector<uint8_t> bytes(kPage);
  // Offset 16384 is the first byte past two full parts. A write there does not extend the set;
  // growing it takes StorageSetPages.
  EXPECT_EQ(Table().write(Table().handle, 2 * kPartSize, bytes.data(), kPage, 0),
            kVaultInvalidParameter);
}

TEST_F(PartFilesTest, OverwriteOfAFivePartSetRemovesTheOldParts) {
  MakeSet(5 * kPartPages);
  ASSERT_TRUE(PartExists(4));
  ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);
  // Part 0 is emptied and stays as the start of the new set, while the higher parts are deleted.
  // Any left behind could be taken for parts of the new set at a later open.
  EXPECT_EQ(PartBytes(0), 0);
  for (int index = 1; index <= 4; ++index) EXPECT_FALSE(PartExists(index)) << index;
  EXPECT_EQ(Pages(), 0u);
}

TEST_F(PartFilesTest, CreateWithoutOverwriteRefusesAnExistingSetAndLeavesItAlone) {
  MakeSet(5);
  // The refusal must come before anything is truncated or deleted, and the context must still be
  // able to open the old set.
  EXPECT_EQ(StorageCreate(context_, 0), EEXIST);
  EXPECT_EQ(PartBytes(0), kPartSize);
  EXPECT_EQ(PartBytes(2), kPage);
  ASSERT_EQ(StorageOpen(context_), kVaultOk);
  EXPECT_EQ(Pages(), 5u);
}

TEST_F(PartFilesTest, ExistingPartThatCannotBeOpenedFailsTheOpen) {
  MakeSet(7);
  ASSERT_EQ(unlink(Part(2).c_str()), 0);
  // A directory under the part's name exists but cannot be opened as a file. Only an absent part
  // ends the set quietly; this error has to reach the caller, or the set would look shorter than
  // it is.
  ASSERT_EQ(mkdir(Part(2).c_str(), 0755), 0);
  EXPECT_EQ(StorageOpen(context_), EISDIR);
  ASSERT_EQ(rmdir(Part(2).c_str()), 0);
  EXPECT_EQ(StorageOpen(context_), kVaultOk);
}

TEST_F(PartFilesTest, PartLargerThanThePartSizeIsAnInvalidFile) {
  MakeSet(3);
  // Part 0 was already full at 8192 bytes, so one more page makes it 12288, more than a part may
  // hold.
  ASSERT_EQ(truncate(Part(0).c_str(), kPartSize + kPage), 0);
  EXPECT_EQ(StorageOpen(context_), kVaultInvalidFile);
}

TEST_F(PartFilesTest, ResizingAddsAndDeletesWholeParts) {
  MakeSet(3);
  ASSERT_EQ(StorageOpen(context_), kVaultOk);
  // Nine pages need four full parts and one page in part 4. Part 1, which held a single page, has
  // to be filled up on the way.
  ASSERT_EQ(StorageSetPages(context_, 9), kVaultOk);
  EXPECT_EQ(PartBytes(3), kPartSize);
  EXPECT_EQ(PartBytes(4), kPage);
  // Starts as non-zero so that the 0 expected below must come from the read of the new page.
  uint8_t first = 0xFF;
  ASSERT_EQ(ReadPage(8, &first), kVaultOk);
  EXPECT_EQ(first, 0);
  ASSERT_EQ(StorageSetPages(context_, 2), kVaultOk);
  EXPECT_EQ(PartBytes(0), kPartSize);
  EXPECT_FALSE(PartExists(1));
  // A size of 0 is refused here, and the set keeps its two pages.
  EXPECT_EQ(Table().set_size(Table().handle, 0), kVaultInvalidParameter);
  EXPECT_EQ(Pages(), 2u);
}

TEST_F(PartFilesTest, OpenHostFileBecomesPartZero) {
  MakeSet(5);
  VaultContext* host = nullptr;
  ASSERT_EQ(VaultContextCreate(&host, 0, 0, 0, 0), kVaultOk);
  host->page_size = kPage;
  StorageUseHostFile(host, 1);
  ASSERT_EQ(VaultSetPath(host, Utf16(Base()).c_str(), 1), kVaultOk);
  ASSERT_EQ(StorageOpen(host), kVaultOk);
  // Switching modes closes the host file, so the storage has to be opened again before use.
  ASSERT_EQ(StorageUsePartFiles(host, kPartSize, 1, nullptr, nullptr), kVaultOk);
  EXPECT_EQ(host->host_file, 0);
  EXPECT_EQ(host->storage_mode, kStoragePartFiles);
  ASSERT_EQ(StorageOpen(host), kVaultOk);
  uint32_t pages = 0;
  ASSERT_EQ(StorageGetPages(host, &pages), kVaultOk);
  // The host file alone held just the two pages of part 0; a count of five shows that parts 1 and
  // 2 were found as well.
  EXPECT_EQ(pages, 5u);
  EXPECT_EQ(VaultContextFree(host), kVaultOk);
}

TEST(PartNameTest, DefaultNameIsThePathFollowedByTheDecimalNumber) {
  char16_t buffer[64];
  ASSERT_EQ(PartDefaultName(nullptr, u"/v/x", 3, buffer, sizeof(buffer)), kVaultOk);
  EXPECT_EQ(std::u16string(buffer), u"/v/x3");
  // This number is above 2147483647, so formatting it as a signed 32-bit value would give a wrong
  // name. The buffer length is passed in bytes, 128 here, not in characters.
  ASSERT_EQ(PartDefaultName(nullptr, u"/v/x", 4000000000u, buffer, sizeof(buffer)), kVaultOk);
  EXPECT_EQ(std::u16string(buffer), u"/v/x4000000000");
}

TEST(PartNameTest, PartSizeMustBeWholePages) {
  VaultContext* context = nullptr;
  ASSERT_EQ(VaultContextCreate(&context, 0, 0, 0, 0), kVaultOk);
  context->page_size = kPage;
  EXPECT_EQ(StorageUsePartFiles(context, kPage + 512, 1, nullptr, nullptr), kVaultInvalidParameter);
  // Zero divides evenly into pages, so it needs a refusal of its own.
  EXPECT_EQ(StorageUsePartFiles(context, 0, 1, nullptr, nullptr), kVaultInvalidParameter);
  EXPECT_EQ(VaultContextFree(context), kVaultOk);
}

}  // namespace
}  // namespace corvenna
