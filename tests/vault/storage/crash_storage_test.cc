// The crash back-end itself: its durability model, its failure injection
// and its contract checks, on which every later vault test relies.
#include "tests/vault/support/crash_storage.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kPage = 4096;

class CrashStorageTest : public testing::Test {
 protected:
  // Leaves every test with a storage of four pages that nothing has flushed yet, so a test that
  // wants the size to be durable has to flush first.
  void SetUp() override {
    ASSERT_EQ(VaultContextCreate(&context_, 0, 0, 0, 0), kVaultOk);
    context_->page_size = kPage;
    storage_.Install(context_);
    ASSERT_EQ(StorageCreate(context_, 0), kVaultOk);
    ASSERT_EQ(StorageSetPages(context_, 4), kVaultOk);
  }
  void TearDown() override { VaultContextFree(context_); }

  // Fills the whole page with one value, so a page whose first and last bytes differ can only be a
  // torn write.
  int Write(uint32_t page, uint8_t fill, bool write_through = false) {
    std::vector<uint8_t> bytes(kPage, fill);
    return context_->storage.write(context_->storage.handle, uint64_t{page} * kPage, bytes.data(),
                                   kPage, write_through ? 1 : 0);
  }
  int Flush() { return context_->storage.flush(context_->storage.handle); }

  // A byte past the end of the image reads as 0, because an image may be shorter than four pages
  // while the size change is still unflushed.
  static uint8_t PageByte(const CrashImage& image, uint32_t page, uint32_t at = 0) {
    uint64_t offset = uint64_t{page} * kPage + at;
    return offset < image.bytes.size() ? image.bytes[offset] : 0;
  }
  // Gathers the images first, so that a test can ask whether some image has a property as well as
  // whether all of them do.
  std::vector<CrashImage> Images() {
    std::vector<CrashImage> images;
    storage_.ForEachCrashImage([&](const CrashImage& image) { images.push_back(image); });
    return images;
  }

  VaultContext* context_ = nullptr;
  CrashStorage storage_;
};

TEST_F(CrashStorageTest, FlushedWriteSurvivesEveryImage) {
  ASSERT_EQ(Write(1, 0xAA), kVaultOk);
  ASSERT_EQ(Flush(), kVaultOk);
  ASSERT_EQ(Write(2, 0xBB), kVaultOk);
  ASSERT_EQ(Write(1, 0xCC), kVaultOk);  // a later unflushed version of page 1
  for (const CrashImage& image : Images()) {
    uint8_t page1 = PageByte(image, 1);
    // Zero is not allowed: the flushed 0xAA is the oldest version that a crash can bring back.
    EXPECT_TRUE(page1 == 0xAA || page1 == 0xCC) << image.description;
    EXPECT_EQ(image.bytes.size(), 4u * kPage) << image.description;
  }
}

TEST_F(CrashStorageTest, UnflushedWriteMayBeMissingOrTorn) {
  // Makes the size durable, so that the write below is the only thing in doubt.
  ASSERT_EQ(Flush(), kVaultOk);
  ASSERT_EQ(Write(2, 0xBB), kVaultOk);
  bool missing = false, landed = false, torn = false;
  for (const CrashImage& image : Images()) {
    uint8_t first = PageByte(image, 2, 0), last = PageByte(image, 2, kPage - 1);
    // The flags collect over all images. No single image has to show a given outcome, but each of
    // the three must turn up in at least one.
    missing |= first == 0 && last == 0;
    landed |= first == 0xBB && last == 0xBB;
    torn |= first != last;
  }
  EXPECT_TRUE(missing);
  EXPECT_TRUE(landed);
  EXPECT_TRUE(torn);
}

TEST_F(CrashStorageTest, WriteThroughSurvivesEveryImage) {
  ASSERT_EQ(Flush(), kVaultOk);
  ASSERT_EQ(Write(3, 0x11), kVaultOk);  // volatile, then hidden by the durable one
  ASSERT_EQ(Write(3, 0x77, true), kVaultOk);
  // Leaves a write in doubt, so there are still different images to go through while page 3 must
  // stay the same in all of them.
  ASSERT_EQ(Write(0, 0x22), kVaultOk);
  for (const CrashImage& image : Images()) {
    EXPECT_EQ(PageByte(image, 3), 0x77) << image.description;
    EXPECT_EQ(PageByte(image, 3, kPage - 1), 0x77) << image.description;
  }
}

TEST_F(CrashStorageTest, UnflushedSizeChangeLandsOrNotAndGrowsWithZeros) {
  ASSERT_EQ(Write(1, 0xAA), kVaultOk);
  ASSERT_EQ(Flush(), kVaultOk);
  // Grows from four pages to eight with no flush after it, so both sizes are possible after a
  // crash.
  ASSERT_EQ(StorageSetPages(context_, 8), kVaultOk);
  bool grown = false, kept = false;
  for (const CrashImage& image : Images()) {
    grown |= image.bytes.size() == 8u * kPage;
    kept |= image.bytes.size() == 4u * kPage;
    // A grown file must read as zeros beyond the old end, since no page there was written.
    for (size_t i = 4u * kPage; i < image.bytes.size(); ++i) ASSERT_EQ(image.bytes[i], 0);
  }
  EXPECT_TRUE(grown);
  EXPECT_TRUE(kept);
}

TEST_F(CrashStorageTest, EachPageKeepsAnyOneOfItsVersions) {
  ASSERT_EQ(Flush(), kVaultOk);
  ASSERT_EQ(Write(1, 1), kVaultOk);
  ASSERT_EQ(Write(1, 2), kVaultOk);
  ASSERT_EQ(Write(2, 3), kVaultOk);
  // Pairs of the contents of page 1 and page 2, collected over all images.
  std::set<std::pair<uint8_t, uint8_t>> seen;
  for (const CrashImage& image : Images()) {
    // Images with a torn page 1 are skipped, as they show a mixture and not one version. A torn
    // page 2 does no harm, for its first byte is still 0 or 3.
    if (PageByte(image, 1) == PageByte(image, 1, kPage - 1)) {
      seen.insert({PageByte(image, 1), PageByte(image, 2)});
    }
  }
  // Page 1 can be 0, 1 or 2 and page 2 can be 0 or 3, independently of each other, which makes 3 x
  // 2 = 6 pairs.
  std::set<std::pair<uint8_t, uint8_t>> all = {{0, 0}, {1, 0}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  EXPECT_EQ(seen, all);
}

TEST_F(CrashStorageTest, CutAfterAnEarlierOperationSeesOnlyWhatCameBefore) {
  ASSERT_EQ(Write(1, 0xAA), kVaultOk);
  ASSERT_EQ(Flush(), kVaultOk);
  // The count taken here marks the crash point: the write and the flush lie before it, the next
  // write after it.
  size_t cut = storage_.OperationCount();
  // Written through, so it would be in every image of a crash at the end; only the earlier cut
  // keeps it out.
  ASSERT_EQ(Write(1, 0xBB, true), kVaultOk);
  storage_.ForEachCrashImageAt(cut, [&](const CrashImage& image) {
    EXPECT_EQ(PageByte(image, 1), 0xAA) << image.description;
  });
}

TEST_F(CrashStorageTest, ManyVolatileWritesAreSampledFromAPrintedSeed) {
  ASSERT_EQ(Flush(), kVaultOk);
  ASSERT_EQ(StorageSetPages(context_, 16), kVaultOk);
  // Sixteen pages that each land or not already give 2^16 = 65536 combinations, before torn pages
  // and the size are counted.
  for (uint32_t page = 0; page < 16; ++page) ASSERT_EQ(Write(page, 0x40 + page), kVaultOk);
  // The images have to be made while stdout is captured, because the seed is printed during that
  // call.
  testing::internal::CaptureStdout();
  size_t count = Images().size();
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_GT(count, 0u);
  EXPECT_NE(log.find("CORVENNA_CRASH_SEED="), std::string::npos) << log;
}

TEST_F(CrashStorageTest, ImageOpensAsANewStorage) {
  ASSERT_EQ(Write(2, 0x5A), kVaultOk);
  ASSERT_EQ(Flush(), kVaultOk);
  CrashImage image = Images().front();
  // Starts from the bytes of the image, with a context of its own, as a restart after the crash
  // would. Everything was flushed, so any image will do and the first is taken.
  CrashStorage reopened(image.bytes);
  VaultContext* context = nullptr;
  ASSERT_EQ(VaultContextCreate(&context, 0, 0, 0, 0), kVaultOk);
  context->page_size = kPage;
  reopened.Install(context);
  ASSERT_EQ(StorageOpen(context), kVaultOk);
  std::vector<uint8_t> page(kPage);
  ASSERT_EQ(context->storage.read(context->storage.handle, 2 * kPage, page.data(), kPage),
            kVaultOk);
  EXPECT_EQ(page[100], 0x5A);
  EXPECT_EQ(VaultContextFree(context), kVaultOk);
}

struct FailCase {
  bool persistent;
  std::vector<int> expected;  // results of writes 1 to 5
};

// Takes the set-up and helpers of the plain fixture and adds only the parameter.
class CrashStorageFailTest : public CrashStorageTest,
                             public testing::WithParamInterface<FailCase> {};

TEST_P(CrashStorageFailTest, ThirdWriteFails) {
  // Counts from this call on and counts writes only.
  storage_.FailOperation(CrashStorage::Op::kWrite, 3, EIO, GetParam().persistent);
  std::vector<int> results;
  for (uint32_t i = 0; i < 5; ++i) {
    uint64_t size = 0;
    // A size query before each write shows that other operations neither use up the count nor
    // fail, even once writes fail for good.
    ASSERT_EQ(context_->storage.get_size(context_->storage.handle, &size), kVaultOk);
    // The pages are 0, 1, 2, 3 and 0 again, so the third write is the only one to touch page 2 and
    // the check below can look for its fill of 2 there.
    results.push_back(Write(i % 4, static_cast<uint8_t>(i)));
  }
  EXPECT_EQ(results, GetParam().expected);
  // A failed write leaves nothing behind.
  EXPECT_EQ(storage_.Bytes()[2 * kPage], 0);
}

// The first case fails once and then recovers; the second fails the third write and each one after
// it.
INSTANTIATE_TEST_SUITE_P(OnceOrFromThenOn, CrashStorageFailTest,
                         testing::Values(FailCase{false, {0, 0, EIO, 0, 0}},
                                         FailCase{true, {0, 0, EIO, EIO, EIO}}));

TEST_F(CrashStorageTest, FailsTheNthOperationOfAnyKindWithTheChosenCode) {
  // With kAny the kinds share one count: the write is the first operation and the flush the
  // second.
  storage_.FailOperation(CrashStorage::Op::kAny, 2, ENOSPC, false);
  EXPECT_EQ(Write(0, 1), kVaultOk);
  EXPECT_EQ(Flush(), ENOSPC);
  EXPECT_EQ(Flush(), kVaultOk);
}

TEST_F(CrashStorageTest, HeldOperationWaitsForRelease) {
  storage_.HoldOperation(CrashStorage::Op::kFlush, 1);
  int result = -1;
  std::thread flusher([&] { result = Flush(); });
  // Returns once the flush has reached the hold, so the write below is certain to run while the
  // flush is stopped inside the back-end.
  ASSERT_TRUE(storage_.WaitUntilHeld(5000));
  EXPECT_EQ(Write(0, 9), kVaultOk);  // other operations go on meanwhile
  // Must come before the join, which would otherwise wait for a flush that nobody lets go.
  storage_.ReleaseHeld();
  flusher.join();
  EXPECT_EQ(result, kVaultOk);
}

TEST_F(CrashStorageTest, ContractBreachesFailTheTest) {
  // Two pages long, so that the oversized write below has a buffer to match its length.
  std::vector<uint8_t> bytes(2 * kPage);
  auto& table = context_->storage;
  // EXPECT_NONFATAL_FAILURE passes only if the statement reports exactly one non-fatal failure
  // whose message contains the given text, so the breach is expected here and does not fail this
  // test.
  EXPECT_NONFATAL_FAILURE(table.read(table.handle, 100, bytes.data(), kPage), "not a multiple");
  EXPECT_NONFATAL_FAILURE(table.write(table.handle, 0, bytes.data(), 2 * kPage, 0), "one page");
  // Page 4 starts at 16384, exactly the size of the storage, so this is the first aligned offset
  // out of range.
  EXPECT_NONFATAL_FAILURE(table.read(table.handle, 4 * kPage, bytes.data(), kPage),
                          "past the size");
  // The checks above need an open storage; those below use the same table after the close.
  ASSERT_EQ(StorageClose(context_), kVaultOk);
  EXPECT_NONFATAL_FAILURE(table.read(table.handle, 0, bytes.data(), kPage), "closed storage");
  EXPECT_NONFATAL_FAILURE(table.flush(table.handle), "closed storage");
}

}  // namespace
}  // namespace corvenna
