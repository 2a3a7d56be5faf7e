// Allocation bitmaps: a model test against sets of committed and pending
// pages, the group boundaries of 512-byte pages, the size limits, and what
// becomes of pages an unfinished session left behind.
#include "vault/storage/page_allocator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "tests/vault/support/crash_storage.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/page_checksum.h"
#include "vault/storage/page_header.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kPage = 512;
// A page's 480 bytes after the 32-byte header split into 240 bytes of committed bits and 240 of
// pending bits. Each half covers 240 * 8 pages, which is the same as 480 * 4.
constexpr uint32_t kGroup = (kPage - 32) * 4;  // 1920
// A bitmap page is followed by the 1920 pages it describes, so the next ones are 1921 apart: 1,
// 1922, 3843.
constexpr uint32_t kFirstBitmap = 1;           // no boot record: header page 0

struct Report {
  uint16_t site;
  uint32_t value;
};

// The context must point to a vector of Report. Only the site and value are kept, as the tests
// compare nothing else.
void Collect(void* context, uint8_t kind, uint8_t area, uint16_t site, uint32_t value) {
  static_cast<std::vector<Report>*>(context)->push_back({site, value});
}

// Allocation callback that appends each page number in the order it is handed out; its kVaultOk
// return lets the run continue.
int KeepPages(void* context, uint32_t page) {
  static_cast<std::vector<uint32_t>*>(context)->push_back(page);
  return kVaultOk;
}

// Holds one open vault over a CrashStorage. A test imitates an interrupted session by taking the
// durable image, closing, and opening a new context over that image with another session stamp;
// the allocator then meets pages the earlier session wrote.
class PageAllocatorTest : public testing::Test {
 protected:
  void SetUp() override { Open(nullptr, 1, 0, 0x1111); }
  void TearDown() override { Close(); }

  // A vault of `total` pages over the storage (a fresh one when null).
  void Open(const std::vector<uint8_t>* image, uint32_t total, uint32_t maximum, uint32_t session) {
    // Replacing storage_ destroys the previous storage, and context_ is overwritten below, so an
    // open vault must be closed before this is called again.
    storage_ = image != nullptr ? std::make_unique<CrashStorage>(*image)
                                : std::make_unique<CrashStorage>();
    ASSERT_EQ(VaultContextCreate(&context_, 0, 0, 0, 0), kVaultOk);
    storage_->Install(context_);
    if (image != nullptr) {
      ASSERT_EQ(StorageOpen(context_), kVaultOk);
    } else {
      ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);
    }
    ASSERT_EQ(VaultCreatePageCache(context_), kVaultOk);
    // The header is formatted anew even over an existing image, so the allocator's starting
    // figures come from the arguments below and not from what the image's header stored.
    ASSERT_EQ(VaultHeaderFormat(context_, 0, 1, 0, 0, nullptr, 0), kVaultOk);
    if (image == nullptr) {
      ASSERT_EQ(StorageSetPages(context_, total), kVaultOk);
    }
    // The storage's real size replaces the argument, which is why callers that pass an image can
    // give 0 for `total`.
    ASSERT_EQ(StorageGetPages(context_, &total), kVaultOk);
    VaultHeaderSetField(context_, kHeaderVaultPages, total);
    // reports_ is not cleared here, so reports add up across a reopening within one test.
    DiagnosticSink sink{&reports_, Collect};
    // The free count starts at 0 and both group hints at the first bitmap page. A maximum of 0
    // sets no limit that these tests reach: vaults opened with it grow to 4000 pages and more.
    ASSERT_EQ(PageAllocatorInit(allocator(), &context_->page_cache, kPage, kFirstBitmap, total, 0,
                                0, kFirstBitmap, kFirstBitmap, 0, maximum, sink, context_,
                                StorageSetPages, VaultFlushHeaderAndStorage),
              kVaultOk);
    PageAllocatorSetSession(allocator(), session);
  }
  void Close() {
    VaultContextFree(context_);
    context_ = nullptr;
  }
  // Returns a copy of the durable bytes. Tests take it before Close, so it shows the vault as an
  // unfinished session would leave it, whatever closing does.
  std::vector<uint8_t> FlushAndImage() {
    EXPECT_EQ(PageAllocatorFlush(allocator()), kVaultOk);
    return storage_->DurableBytes();
  }

  PageAllocator* allocator() { return &context_->page_allocator; }

  // The returned pages are pending, not committed; a test that needs a committed page sets its
  // bits afterwards.
  std::vector<uint32_t> Allocate(uint32_t count) {
    std::vector<uint32_t> pages;
    EXPECT_EQ(PageAllocatorAllocate(allocator(), count, &pages, KeepPages), kVaultOk);
    return pages;
  }

  struct Group {
    uint32_t free_count = 0;
    uint32_t pending_count = 0;
    std::vector<bool> committed, pending;
  };
  // Decodes a group through the page cache, so it sees changes not yet flushed, and loading the
  // page runs the same read checks as any other access. Bit i stands for page bitmap + 1 + i: for
  // i = 10 in group 1, that is bit 2 of byte 33 for committed, bit 2 of byte 273 for pending, and
  // page 11. All 1920 bits are returned, including those past the end of a short last group.
  Group ReadGroup(uint32_t bitmap) {
    Group group;
    PageDescriptor* page = nullptr;
    EXPECT_EQ(PageCacheGetPage(&context_->page_cache, &page, bitmap, 1, 1), kVaultOk);
    if (page == nullptr) return group;
    const uint8_t* bytes = page->buffer;
    group.free_count = LoadLe32(bytes + kBitmapFreeOffset);
    group.pending_count = LoadLe32(bytes + kBitmapPendingOffset);
    for (uint32_t i = 0; i < kGroup; ++i) {
      group.committed.push_back((bytes[32 + i / 8] >> (i % 8) & 1) != 0);
      group.pending.push_back((bytes[32 + 240 + i / 8] >> (i % 8) & 1) != 0);
    }
    // The group was copied out of the buffer, so the page can be given back before the caller
    // looks at the result.
    PageCacheRelease(&context_->page_cache, page);
    return group;
  }

  VaultContext* context_ = nullptr;
  std::unique_ptr<CrashStorage> storage_;
  std::vector<Report> reports_;
};

TEST_F(PageAllocatorTest, BitmapPagesOf512BytePages) {
  ASSERT_EQ(PageAllocatorResize(allocator(), 4000, 0, nullptr, nullptr), kVaultOk);
  for (uint32_t page : {1u, 1922u, 3843u})
    EXPECT_TRUE(PageAllocatorIsBitmapPage(allocator(), page));
  for (uint32_t page : {0u, 2u, 1921u, 1923u}) {
    EXPECT_FALSE(PageAllocatorIsBitmapPage(allocator(), page)) << page;
  }
  // Page 1921 is the last one of the first group, 1 + 1920, and 1923 is the first page of the
  // second.
  EXPECT_EQ(PageAllocatorBitmapPageOf(allocator(), 1921), 1u);
  EXPECT_EQ(PageAllocatorBitmapPageOf(allocator(), 1923), 1922u);
  uint8_t committed = 0, pending = 0;
  // A bitmap page has no bits of its own: asking for them is reported as corruption with 0xFF as
  // the committed value. The header page lies before the first group and is an invalid parameter
  // instead.
  EXPECT_EQ(PageAllocatorGetBits(allocator(), 1922, &committed, &pending), kVaultCorrupted);
  EXPECT_EQ(committed, 0xFF);
  EXPECT_EQ(PageAllocatorGetBits(allocator(), 0, &committed, &pending), kVaultInvalidParameter);
}

TEST_F(PageAllocatorTest, VaultEndingAtFirstBitmapPageGrowsByTwo) {
  uint32_t page = 0;
  ASSERT_EQ(PageAllocatorAllocOne(allocator(), 0, &page), kVaultOk);
  // Page 1 has to become the bitmap page before anything can be handed out, so one allocation
  // takes the vault from 1 page to 3.
  EXPECT_EQ(page, 2u);
  EXPECT_EQ(allocator()->total_pages, 3u);
  uint32_t stored = 0;
  ASSERT_EQ(StorageGetPages(context_, &stored), kVaultOk);
  EXPECT_EQ(stored, 3u);
  uint8_t committed = 0, pending = 0;
  ASSERT_EQ(PageAllocatorGetBits(allocator(), 2, &committed, &pending), kVaultOk);
  EXPECT_EQ(committed, 0);
  EXPECT_EQ(pending, 1);
}

TEST_F(PageAllocatorTest, RunAcrossGroupsSkipsTheBitmapPage) {
  // 1925 pages are 1920 from the first group and 5 from the second. Page 1922 in between is the
  // second group's bitmap page and must be missing from the run.
  std::vector<uint32_t> pages = Allocate(kGroup + 5);
  std::vector<uint32_t> expected;
  for (uint32_t p = 2; p <= 1921; ++p) expected.push_back(p);
  for (uint32_t p = 1923; p <= 1927; ++p) expected.push_back(p);
  EXPECT_EQ(pages, expected);
  EXPECT_EQ(allocator()->total_pages, 1928u);
  Group second = ReadGroup(1922);
  EXPECT_EQ(second.pending_count, 5u);
  // The vault grew only as far as the request needed. It ends with page 1927, so the new group has
  // no free page left.
  EXPECT_EQ(second.free_count, 0u);
  EXPECT_EQ(allocator()->highest_used_group, 1922u);
}

TEST_F(PageAllocatorTest, ResizeKeepsTheLastPageOffBitmapPositions) {
  // Refused although the vault has exactly this size already.
  EXPECT_EQ(PageAllocatorResize(allocator(), 1, 0, nullptr, nullptr), kVaultInvalidParameter);
  ASSERT_EQ(PageAllocatorResize(allocator(), 1923, 0, nullptr, nullptr), kVaultOk);
  EXPECT_EQ(allocator()->total_pages, 1922u);  // page 1922 would be a bitmap page
  // Of the 1922 pages, one is the header and one the bitmap page, which leaves the full group of
  // 1920.
  EXPECT_EQ(allocator()->free_pages, kGroup);
  ASSERT_EQ(PageAllocatorResize(allocator(), 100, 0, nullptr, nullptr), kVaultOk);
  EXPECT_EQ(allocator()->total_pages, 100u);
  // Shrinking takes the cut-off pages out of the free count as well: 100 pages less header and
  // bitmap page leave 98.
  EXPECT_EQ(allocator()->free_pages, 98u);
  EXPECT_EQ(ReadGroup(1).free_count, 98u);
}

TEST_F(PageAllocatorTest, ShrinkNeverCutsOffAPageInUse) {
  ASSERT_EQ(PageAllocatorResize(allocator(), 50, 0, nullptr, nullptr), kVaultOk);
  ASSERT_EQ(PageAllocatorSetBits(allocator(), 40, 1, 0), kVaultOk);
  // A size of 30 would end with page 29 and lose committed page 40. A size of 41 is the smallest
  // that still contains it.
  EXPECT_EQ(PageAllocatorResize(allocator(), 30, 0, nullptr, nullptr), kVaultInvalidParameter);
  EXPECT_EQ(allocator()->total_pages, 50u);
  ASSERT_EQ(PageAllocatorResize(allocator(), 41, 0, nullptr, nullptr), kVaultOk);
}

TEST_F(PageAllocatorTest, ReserveAtTheMaximumServesOnlyThoseAllowedIt) {
  Close();
  Open(nullptr, 1, 10, 0x2222);
  ASSERT_EQ(PageAllocatorResize(allocator(), 10, 0, nullptr, nullptr), kVaultOk);
  EXPECT_EQ(PageAllocatorResize(allocator(), 11, 0, nullptr, nullptr), kVaultFull);
  // Pages 2 to 9 are free at the maximum of 10, so growth can no longer refill the reserve.
  ASSERT_EQ(allocator()->free_pages, 8u);
  ASSERT_EQ(PageAllocatorSetReserve(allocator(), 2), kVaultOk);
  // Takes pages 2 to 7 and leaves exactly the two reserved ones, 8 and 9.
  EXPECT_EQ(Allocate(6).size(), 6u);
  uint32_t page = 0;
  // The second argument says whether the caller may use the reserve. Without it the call fails and
  // the page number stays 0; with it pages 8 and 9 are handed out, and then the vault is full for
  // everyone.
  EXPECT_EQ(PageAllocatorAllocOne(allocator(), 0, &page), kVaultFull);
  EXPECT_EQ(page, 0u);
  EXPECT_EQ(PageAllocatorAllocOne(allocator(), 1, &page), kVaultOk);
  EXPECT_EQ(page, 8u);
  EXPECT_EQ(PageAllocatorAllocOne(allocator(), 1, &page), kVaultOk);
  EXPECT_EQ(PageAllocatorAllocOne(allocator(), 1, &page), kVaultFull);
}

TEST_F(PageAllocatorTest, ReserveBelowTheFreeCountGrowsTheVault) {
  ASSERT_EQ(PageAllocatorSetReserve(allocator(), 5), kVaultOk);
  EXPECT_EQ(allocator()->free_pages, 5u);
  // Header page, bitmap page and the five reserved pages make 7.
  EXPECT_EQ(allocator()->total_pages, 7u);
  EXPECT_EQ(ReadGroup(1).free_count, 5u);
}

TEST_F(PageAllocatorTest, PendingPagesOfAnUnfinishedSessionAreFreeAgain) {
  std::vector<uint32_t> pages = Allocate(3);
  ASSERT_EQ(PageAllocatorSetBits(allocator(), pages[0], 1, 0), kVaultOk);  // committed
  std::vector<uint8_t> image = FlushAndImage();
  ASSERT_EQ(LoadLe32(image.data() + kPage + 4), 0x1111u);  // the bitmap page's stamp
  Close();

  // The stamp differs from the image's 0x1111, so loading the bitmap page must drop the pending
  // bits while the committed bit of pages[0] stays.
  Open(&image, 0, 0, 0x3333);
  uint8_t committed = 0, pending = 0;
  ASSERT_EQ(PageAllocatorGetBits(allocator(), pages[0], &committed, &pending), kVaultOk);
  EXPECT_EQ(committed, 1);
  for (uint32_t page : {pages[1], pages[2]}) {
    ASSERT_EQ(PageAllocatorGetBits(allocator(), page, &committed, &pending), kVaultOk);
    EXPECT_EQ(committed, 0);
    EXPECT_EQ(pending, 0) << page;
  }
  EXPECT_EQ(ReadGroup(1).pending_count, 0u);
  PageDescriptor* bitmap = nullptr;
  ASSERT_EQ(PageCacheGetPage(&context_->page_cache, &bitmap, 1, 1, 1), kVaultOk);
  // The loaded copy already carries the new stamp. Without it, a later load could not tell this
  // session's pending bits from abandoned ones.
  EXPECT_EQ(PageSessionStamp(bitmap->buffer), 0x3333u);
  PageCacheRelease(&context_->page_cache, bitmap);
}

// Stale-page handler that records the page numbers in the order of the calls, so a test can see
// both which pages came and how often.
int CountStale(void* context, PageDescriptor* page) {
  static_cast<std::vector<uint32_t>*>(context)->push_back(page->PageNumber());
  return kVaultOk;
}

TEST_F(PageAllocatorTest, OtherPagesOfAnUnfinishedSessionGoToTheStaleHandler) {
  std::vector<uint32_t> pages = Allocate(2);
  PageDescriptor* page = nullptr;
  ASSERT_EQ(PageCacheGetPage(&context_->page_cache, &page, pages[0], 1, 0), kVaultOk);
  page->buffer[kPageTypeOffset] = 3;
  ASSERT_EQ(PageCacheMarkDirty(&context_->page_cache, page, 0, 0, 1, 0), kVaultOk);
  std::vector<uint8_t> image = FlushAndImage();
  Close();

  Open(&image, 0, 0, 0x4444);
  std::vector<uint32_t> stale;
  // The handler has to be in place before the page is loaded, because it is called during that
  // load.
  PageAllocatorSetStaleHandler(allocator(), &stale, CountStale);
  ASSERT_EQ(PageCacheGetPage(&context_->page_cache, &page, pages[0], 1, 1), kVaultOk);
  // Exactly one call for the loaded page. The bitmap pages are not passed to this handler.
  EXPECT_EQ(stale, std::vector<uint32_t>{pages[0]});
  EXPECT_EQ(PageSessionStamp(page->buffer), 0x4444u);
  PageCacheRelease(&context_->page_cache, page);
}

// Recovery reads bitmap pages under the old session's stamp; once the new
// session has begun, such a page leaves with the new stamp, so read again
// after its eviction it keeps what the new session allocated.
TEST_F(PageAllocatorTest, PageCachedBeforeTheSessionLeavesWithTheSessionsStamp) {
  Allocate(1);
  std::vector<uint8_t> image = FlushAndImage();
  Close();
  // With the stamp unchanged, loading the bitmap page keeps the pending bit, and the page stays
  // cached across the session change that follows.
  Open(&image, 0, 0, 0x1111);  // the old marker, as recovery sets it
  ReadGroup(1);
  PageAllocatorSetSession(allocator(), 0x2222);
  std::vector<uint32_t> pages = Allocate(2);
  ASSERT_EQ(PageCacheFlushAll(&context_->page_cache), kVaultOk);
  EXPECT_EQ(PageSessionStamp(storage_->Bytes().data() + kFirstBitmap * kPage), 0x2222u);
  // Empties the cache from page 0 on, so the checks below must read the bitmap page from storage
  // again.
  PageCacheDropFrom(&context_->page_cache, 0);
  for (uint32_t page : pages) {
    uint8_t committed = 0, pending = 0;
    ASSERT_EQ(PageAllocatorGetBits(allocator(), page, &committed, &pending), kVaultOk);
    EXPECT_EQ(pending, 1) << page;
  }
  // One page pending from before the session change and two allocated after it. Had the page left
  // with the old stamp, the reload would have cleared all three.
  EXPECT_EQ(ReadGroup(1).pending_count, 3u);
}

// Growth formats each new bitmap page dirty: the next flush stores it even
// when nothing in its group is allocated, and the stored groups recount to
// the same free pages.
TEST_F(PageAllocatorTest, EveryNewBitmapPageReachesStorageAtTheNextFlush) {
  ASSERT_EQ(PageAllocatorResize(allocator(), 4000, 0, nullptr, nullptr), kVaultOk);
  // 4000 pages less the header and three bitmap pages leave 3996: two full groups and 156 pages in
  // the third.
  uint32_t free_pages = allocator()->free_pages;
  std::vector<uint8_t> image = FlushAndImage();
  for (uint32_t bitmap : {1u, 1922u, 3843u}) {
    std::vector<uint8_t> page(image.begin() + bitmap * kPage, image.begin() + (bitmap + 1) * kPage);
    EXPECT_EQ(PageType(page.data()), kPageTypeBitmap) << bitmap;
    EXPECT_TRUE(PageChecksumAccept(page.data(), kPage)) << bitmap;
  }
  Close();
  Open(&image, 0, 0, 0x2222);
  // The reopened allocator started with a free count of 0, so an equal figure can only come from
  // the stored bitmap pages.
  ASSERT_EQ(PageAllocatorRecount(allocator(), nullptr, nullptr, 0, nullptr), kVaultOk);
  EXPECT_EQ(allocator()->free_pages, free_pages);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(PageAllocatorTest, DamagedPageIsRefusedOnItsWayIn) {
  std::vector<uint32_t> pages = Allocate(2);
  std::vector<uint8_t> image = FlushAndImage();
  // Byte 612 of the image is byte 100 of page 1. The flip happens after the checksum was stored,
  // so the load must detect it.
  image[kPage + 100] ^= 0x10;  // inside the first bitmap page
  Close();
  Open(&image, 0, 0, 0x5555);
  EXPECT_EQ(PageAllocatorRecount(allocator(), nullptr, nullptr, 0, nullptr), kVaultCorrupted);
  uint8_t committed = 0, pending = 0;
  EXPECT_EQ(PageAllocatorGetBits(allocator(), pages[0], &committed, &pending), kVaultCorrupted);
  // One report for the recount and one for the bit query.
  ASSERT_EQ(reports_.size(), 2u);  // a failed load is tried again, never handed out
  EXPECT_EQ(reports_[0].site, kDiagnosticSitePageChecksum);
  EXPECT_EQ(reports_[0].value, 1u);
}

TEST_F(PageAllocatorTest, HeaderWrittenInASessionCarriesTheAllocatorFigures) {
  // The 1923 pages reach into the second group. The later growth to 4000 adds a third group with
  // nothing in use, so the highest used group stays 1922.
  Allocate(kGroup + 3);
  ASSERT_EQ(PageAllocatorResize(allocator(), 4000, 0, nullptr, nullptr), kVaultOk);
  ASSERT_EQ(VaultHeaderWrite(context_), kVaultOk);
  std::vector<uint8_t> image = storage_->DurableBytes();
  EXPECT_EQ(LoadLe32(image.data() + kHeaderVaultPages), allocator()->total_pages);
  EXPECT_EQ(LoadLe32(image.data() + kHeaderFreePages), allocator()->free_pages);
  EXPECT_EQ(LoadLe32(image.data() + kHeaderLowestFreeGroup), allocator()->lowest_free_group);
  EXPECT_EQ(LoadLe32(image.data() + kHeaderHighestUsedGroup), 1922u);

  // Without a session, a header write no longer takes over the allocator's figures, so the five
  // pages allocated next make the stored free count differ from the one in memory.
  PageAllocatorClearSession(allocator());
  Allocate(5);  // outside a session the header keeps what it had
  ASSERT_EQ(VaultHeaderWrite(context_), kVaultOk);
  image = storage_->DurableBytes();
  EXPECT_NE(LoadLe32(image.data() + kHeaderFreePages), allocator()->free_pages);
}

TEST_F(PageAllocatorTest, FlushMakesPagesDurableBeforeTheHeaderCountsThem) {
  Allocate(kGroup + 3);  // a new bitmap page, dirty from its formatting on
  size_t before = storage_->Records().size();
  ASSERT_EQ(PageAllocatorFlush(allocator()), kVaultOk);
  std::vector<CrashStorage::Record> records = storage_->Records();
  // At least the write of the bitmap page, the storage flush and the header write.
  ASSERT_GE(records.size(), before + 3);
  // The header comes last and is written through, directly after a flush. In the opposite order, a
  // crash could leave a header that counts pages the storage never received.
  const CrashStorage::Record& last = records.back();
  EXPECT_EQ(last.op, CrashStorage::Op::kWrite);
  EXPECT_EQ(last.offset, 0u);
  EXPECT_TRUE(last.write_through);
  EXPECT_EQ(records[records.size() - 2].op, CrashStorage::Op::kFlush);
  bool wrote_bitmap = false;
  for (size_t i = before; i < records.size(); ++i) {
    wrote_bitmap |= records[i].op == CrashStorage::Op::kWrite && records[i].offset == 1922 * kPage;
  }
  EXPECT_TRUE(wrote_bitmap);

  // Changes the bitmap again, so the flush that is made to fail has a page to write.
  Allocate(1);
  storage_->FailOperation(CrashStorage::Op::kFlush, 1, EIO, false);
  before = storage_->Records().size();
  EXPECT_EQ(PageAllocatorFlush(allocator()), EIO);
  records = storage_->Records();
  EXPECT_EQ(records.back().op, CrashStorage::Op::kFlush) << "no header after a failed flush";
}

TEST_F(PageAllocatorTest, HintsFromADamagedHeaderAreReplaced) {
  ASSERT_EQ(PageAllocatorResize(allocator(), 3000, 0, nullptr, nullptr), kVaultOk);
  PageAllocator again{};
  DiagnosticSink sink{nullptr, nullptr};
  // Page 5 is no bitmap page and 9999 lies past the end.
  ASSERT_EQ(PageAllocatorInit(&again, &context_->page_cache, kPage, kFirstBitmap, 3000, 5000, 0, 5,
                              9999, 0, 0, sink, context_, StorageSetPages, nullptr),
            kVaultOk);
  EXPECT_EQ(again.lowest_free_group, kFirstBitmap);
  // 3000 pages hold two groups, starting at 1 and 1922, so the hint past the end is replaced by
  // the last existing group.
  EXPECT_EQ(again.highest_used_group, 1922u);
  EXPECT_LE(again.free_pages, again.total_pages);
  PageAllocatorDestroy(&again);
  // The second allocator shares the fixture's cache. The hooks are pointed back at the fixture's
  // allocator because `again` is destroyed and about to go out of scope.
  PageCacheSetHooks(&context_->page_cache, allocator(), PageAllocatorAfterRead,
                    PageAllocatorBeforeWrite);
}

struct ProgressLog {
  std::vector<std::pair<uint64_t, uint64_t>> calls;
};

// Records how far the operation has come and returns 0, which lets it go on. The data pointer must
// be a ProgressLog.
int LogProgress(void* data, int operation, int, uint64_t done, uint64_t total, int, uint8_t*) {
  static_cast<ProgressLog*>(data)->calls.push_back({done, total});
  return 0;
}

TEST_F(PageAllocatorTest, GrowthReportsProgressPerGroup) {
  ProgressLog log;
  // This is 3853 pages: the header, two full groups with their bitmap pages, and a third bitmap
  // page followed by 9 pages.
  ASSERT_EQ(PageAllocatorResize(allocator(), 1 + 2 * (kGroup + 1) + 10, 7, &log, LogProgress),
            kVaultOk);
  uint64_t pages = 2 * kGroup + 9;  // the third group holds the last 9
  // Progress counts data pages only. There is one call at the start, one after each group at 1920,
  // 3840 and 3849, and a closing call that repeats the total.
  std::vector<std::pair<uint64_t, uint64_t>> expected = {
      {0, pages}, {kGroup, pages}, {2 * kGroup, pages}, {pages, pages}, {pages, pages}};
  EXPECT_EQ(log.calls, expected);
  EXPECT_EQ(allocator()->free_pages, pages);
}

// Visitor for the walk over used pages. It notes the page number and reports the page as
// unchanged.
int MarkVisited(void* context, PageDescriptor* page, uint8_t* changed) {
  static_cast<std::vector<uint32_t>*>(context)->push_back(page->PageNumber());
  *changed = 0;
  return kVaultOk;
}

TEST_F(PageAllocatorTest, UsedPagesWalkSkipsPendingAndFreePages) {
  // The six pages are 2 to 7. Pages 3 and 6 are committed, 7 is freed, and 2, 4 and 5 stay
  // pending, so the walk should visit 3 and 6 in that order.
  std::vector<uint32_t> pages = Allocate(6);
  ASSERT_EQ(PageAllocatorSetBits(allocator(), pages[1], 1, 0), kVaultOk);
  ASSERT_EQ(PageAllocatorSetBits(allocator(), pages[4], 1, 0), kVaultOk);
  ASSERT_EQ(PageAllocatorFree(allocator(), pages[5]), kVaultOk);
  for (uint32_t page : {pages[1], pages[4]}) {  // written by their transactions
    PageDescriptor* descriptor = nullptr;
    ASSERT_EQ(PageCacheGetPage(&context_->page_cache, &descriptor, page, 1, 0), kVaultOk);
    ASSERT_EQ(PageCacheMarkDirty(&context_->page_cache, descriptor, 0, 0, 1, 0), kVaultOk);
  }
  std::vector<uint32_t> visited;
  ASSERT_EQ(PageAllocatorForEachUsedPage(allocator(), &visited, MarkVisited, 0, nullptr), kVaultOk);
  EXPECT_EQ(visited, (std::vector<uint32_t>{pages[1], pages[4]}));
}

TEST_F(PageAllocatorTest, RecountFromReplacementsRebuildsEveryGroup) {
  Allocate(kGroup + 10);
  // A replacement is the committed half of one bitmap page, 240 bytes, and the array lists them in
  // group order.
  std::vector<uint8_t> first((kPage - 32) / 2, 0);
  std::vector<uint8_t> second((kPage - 32) / 2, 0);
  first[0] = 0x05;   // pages 2 and 4
  second[0] = 0x01;  // page 1923
  const uint8_t* replacements[] = {first.data(), second.data()};
  ASSERT_EQ(PageAllocatorRecount(allocator(), replacements, nullptr, 0, nullptr), kVaultOk);
  // 1930 data pages exist, of which the replacements mark only three as used.
  EXPECT_EQ(allocator()->free_pages, kGroup + 10 - 3);
  Group one = ReadGroup(1);
  // The 1930 pending pages are gone: a rebuild from replacements keeps nothing of the old bits.
  EXPECT_EQ(one.pending_count, 0u);
  EXPECT_TRUE(one.committed[0] && !one.committed[1] && one.committed[2]);
  Group two = ReadGroup(1922);
  // The second group has 10 pages in this vault and one is in use. Bits past the vault's end must
  // not count as free.
  EXPECT_EQ(two.free_count, 9u);
  EXPECT_EQ(allocator()->lowest_free_group, kFirstBitmap);
  EXPECT_EQ(allocator()->highest_used_group, 1922u);
}

// Random steps against a model; after each, every group's counts must equal
// its bits, the total the sum, the hints stay in range and no bitmap page is
// ever handed out.
TEST_F(PageAllocatorTest, ModelOfRandomSteps) {
  const char* fixed = std::getenv("CORVENNA_MODEL_SEED");
  // The seed is random unless the environment variable fixes it. It is printed so that a failing
  // run can be repeated exactly.
  uint32_t seed = fixed != nullptr ? std::strtoul(fixed, nullptr, 10) : std::random_device{}();
  std::printf("allocator model seed %u\n", seed);
  std::mt19937 random(seed);
  // The model: a page is in one set or the other, never in both, and a data page in neither is
  // free.
  std::set<uint32_t> committed, pending;
  auto is_bitmap = [&](uint32_t page) { return PageAllocatorIsBitmapPage(allocator(), page); };
  // Picks a random member. The set must not be empty, as the remainder would divide by zero; the
  // branches below test for that first.
  auto pick = [&](const std::set<uint32_t>& pages) {
    auto it = pages.begin();
    std::advance(it, random() % pages.size());
    return *it;
  };
  // Recomputes everything from the bitmap pages and compares it with the model, the allocator's
  // running figures and the storage size.
  auto check = [&](int step) {
    PageAllocator* a = allocator();
    uint64_t free_sum = 0;
    uint64_t data_pages = 0;
    uint32_t first_free_group = 0, last_used_group = 0;
    for (uint32_t group = kFirstBitmap; group < a->total_pages; group += kGroup + 1) {
      Group bits = ReadGroup(group);
      // The last group may be short: with 1928 pages, group 1922 has only 1928 - 1922 - 1 = 5
      // usable pages.
      uint32_t usable = std::min(kGroup, a->total_pages - group - 1);
      uint32_t free = 0, pend = 0;
      for (uint32_t i = 0; i < usable; ++i) {
        uint32_t page = group + 1 + i;
        ASSERT_EQ(bits.committed[i], committed.count(page) == 1)
            << "step " << step << " page " << page;
        ASSERT_EQ(bits.pending[i], pending.count(page) == 1) << "step " << step << " page " << page;
        free += !bits.committed[i] && !bits.pending[i];
        pend += bits.pending[i];
      }
      ASSERT_EQ(bits.free_count, free) << "step " << step << " group " << group;
      ASSERT_EQ(bits.pending_count, pend) << "step " << step << " group " << group;
      if (free != 0 && first_free_group == 0) first_free_group = group;
      if (free != usable) last_used_group = group;
      free_sum += free;
      data_pages += usable;
    }
    ASSERT_EQ(a->free_pages, free_sum) << "step " << step;
    // Catches a page marked as used that the model does not know, as well as a used page counted
    // as free.
    ASSERT_EQ(data_pages - free_sum, committed.size() + pending.size()) << "step " << step;
    // A resize can leave only the header page. Then no bitmap page exists that the hints could
    // name.
    if (a->total_pages > kFirstBitmap) {
      ASSERT_TRUE(is_bitmap(a->lowest_free_group) && a->lowest_free_group < a->total_pages);
      ASSERT_TRUE(is_bitmap(a->highest_used_group) && a->highest_used_group < a->total_pages);
      if (first_free_group != 0) {
        // The hints are bounds, not exact positions. The lowest free group may point too low,
        // which only costs searching, but pointing too high would hide free pages; the highest
        // used group is bounded the other way round.
        ASSERT_LE(a->lowest_free_group, first_free_group) << step;
      }
      if (last_used_group != 0) {
        ASSERT_GE(a->highest_used_group, last_used_group) << step;
      }
    }
    uint32_t stored = 0;
    ASSERT_EQ(StorageGetPages(context_, &stored), kVaultOk);
    ASSERT_EQ(stored, a->total_pages);
  };

  // Of 100 draws, 35 allocate, 20 commit, 20 free, 7 set the reserve, 12 resize and 6 recount.
  // When the sets a branch needs are empty, its draws fall through to a later one.
  for (int step = 0; step < 400; ++step) {
    uint32_t choice = random() % 100;
    if (choice < 35) {
      // One request in eight may ask for up to 2500 pages, more than a group of 1920 holds, so
      // that runs cross bitmap pages.
      uint32_t count = random() % 8 == 0 ? 1 + random() % 2500 : 1 + random() % 40;
      std::vector<uint32_t> pages = Allocate(count);
      ASSERT_EQ(pages.size(), count);
      for (uint32_t page : pages) {
        ASSERT_FALSE(is_bitmap(page)) << page;
        ASSERT_LT(page, allocator()->total_pages);
        ASSERT_TRUE(committed.count(page) == 0 && pending.count(page) == 0) << page;
        pending.insert(page);
      }
    } else if (choice < 55 && !pending.empty()) {
      uint32_t page = pick(pending);
      ASSERT_EQ(PageAllocatorSetBits(allocator(), page, 1, 0), kVaultOk);
      pending.erase(page);
      committed.insert(page);
    } else if (choice < 75 && !(committed.empty() && pending.empty())) {
      // Takes the set that has pages, or either one at random when both do, since freeing must
      // work on committed and pending pages alike.
      bool from_committed = pending.empty() || (!committed.empty() && random() % 2 == 0);
      std::set<uint32_t>& from = from_committed ? committed : pending;
      uint32_t page = pick(from);
      ASSERT_EQ(PageAllocatorFree(allocator(), page), kVaultOk);
      from.erase(page);
    } else if (choice < 82) {
      uint32_t reserve = random() % 60;
      ASSERT_EQ(PageAllocatorSetReserve(allocator(), reserve), kVaultOk);
      // Setting the reserve may grow the vault but leaves surplus free pages alone, so the free
      // count can be higher than asked.
      ASSERT_GE(allocator()->free_pages, reserve);
    } else if (choice < 94) {
      uint32_t total = allocator()->total_pages;
      // Computed in 64 bits so that a small vault cannot wrap around: 100 pages with a draw of 50
      // gives -150, which becomes 2.
      uint32_t target = std::max<int64_t>(2, int64_t{total} - 300 + random() % 2500);
      uint32_t highest = 0;
      if (!committed.empty()) highest = std::max(highest, *committed.rbegin());
      if (!pending.empty()) highest = std::max(highest, *pending.rbegin());
      // Mirrors the rule that a vault does not end on a bitmap page: 1923 becomes 1922, and 2
      // becomes 1, the header page alone.
      uint32_t expected = is_bitmap(target - 1) ? target - 1 : target;
      int result = PageAllocatorResize(allocator(), target, 0, nullptr, nullptr);
      // The last page of the resized vault would be expected - 1, so a used page at or beyond
      // `expected` must make the call fail and leave the size as it was.
      if (expected <= highest) {
        ASSERT_EQ(result, kVaultInvalidParameter);
        ASSERT_EQ(allocator()->total_pages, total);
      } else {
        ASSERT_EQ(result, kVaultOk);
        ASSERT_EQ(allocator()->total_pages, expected);
      }
    } else {
      // A recount without replacements only reads what is there, so a correct running total comes
      // out the same.
      uint32_t free = allocator()->free_pages;
      ASSERT_EQ(PageAllocatorRecount(allocator(), nullptr, nullptr, 0, nullptr), kVaultOk);
      ASSERT_EQ(allocator()->free_pages, free);
    }
    check(step);
    // A failed ASSERT inside the lambda leaves only the lambda, so the loop has to stop itself
    // before it goes on with a model that no longer fits.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace corvenna
