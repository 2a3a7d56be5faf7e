// The page cache on its own: loads and write-backs with their transforms,
// eviction by score, dropping, private pages, the scratch pool, and what a
// failed load or write leaves behind.
#include "vault/storage/page_cache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/vault/storage/page_cache/page_cache_fixture.h"

namespace corvenna {
namespace {

class PageCacheTest : public PageCacheFixture {
 protected:
  PageDescriptor* Get(uint32_t page, uint8_t create = 1, uint8_t load = 1) {
    PageDescriptor* descriptor = nullptr;
    EXPECT_EQ(PageCacheGetPage(cache(), &descriptor, page, create, load), kVaultOk);
    return descriptor;
  }
  void GetAndRelease(uint32_t page, int times = 1) {
    for (int i = 0; i < times; ++i) {
      PageDescriptor* descriptor = Get(page);
      ASSERT_NE(descriptor, nullptr);
      PageCacheRelease(cache(), descriptor);
    }
  }
  // A dirty page made without loading, released unwritten.
  void MakeDirty(uint32_t page, uint32_t version, uint8_t type = kDataType, uint8_t sync = 1) {
    PageDescriptor* descriptor = Get(page, 1, 0);
    ASSERT_NE(descriptor, nullptr);
    Fill(descriptor, version, type);
    ASSERT_EQ(PageCacheMarkDirty(cache(), descriptor, 0, sync, 1, 0), kVaultOk);
  }
  std::vector<uint8_t> Image(PageDescriptor* descriptor) const {
    return std::vector<uint8_t>(descriptor->buffer, descriptor->buffer + kPage);
  }
};

TEST_F(PageCacheTest, GetWithoutCreateOfAnUncachedPageGivesNothing) {
  BuildCache();
  PageDescriptor* descriptor = reinterpret_cast<PageDescriptor*>(1);
  EXPECT_EQ(PageCacheGetPage(cache(), &descriptor, 3, 0, 1), kVaultOk);
  EXPECT_EQ(descriptor, nullptr);
  EXPECT_EQ(storage_.OperationCount(), 2u);  // create and set size: nothing was read
}

TEST_F(PageCacheTest, LoadDecryptsBeforeItVerifies) {
  BuildCache();
  PutOnStorage(4, 9, kDataType);
  PageDescriptor* page = Get(4);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(VersionOf(page->buffer, 4), 9u);
  EXPECT_EQ(decrypts_, 1);
  EXPECT_EQ(verifies_, 1);
  EXPECT_EQ(page->flags & kPageMustLoad, 0u);
  PageCacheRelease(cache(), page);

  GetAndRelease(4);  // a hit reads nothing
  EXPECT_EQ(decrypts_, 1);
}

// Each type is written and read back; only types below 0x80 pass through
// the cipher, and their page header stays clear.
TEST_F(PageCacheTest, TypesFrom0x80AreNeverEncrypted) {
  BuildCache();
  struct Case {
    uint8_t type;
    bool encrypted;
  };
  const Case cases[] = {{0x00, true},  {0x05, true},  {0x7F, true},
                        {0x80, false}, {0x81, false}, {0xFF, false}};
  uint32_t page = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type));
    MakeDirty(page, 7, c.type);
    int encrypts = encrypts_;
    ASSERT_EQ(PageCacheFlushAll(cache()), kVaultOk);
    EXPECT_EQ(encrypts_ - encrypts, c.encrypted ? 1 : 0);
    std::vector<uint8_t> stored = OnStorage(page);
    EXPECT_EQ(stored, StoredForm(page, PlainPage(page, 7, c.type)));
    EXPECT_EQ(VersionOf(stored.data(), page) == 7u, !c.encrypted);
    EXPECT_EQ(stored[kPageTypeOffset], c.type);

    PageCacheDropFrom(cache(), page);
    int decrypts = decrypts_;
    PageDescriptor* descriptor = Get(page);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(decrypts_ - decrypts, c.encrypted ? 1 : 0);
    EXPECT_EQ(VersionOf(descriptor->buffer, page), 7u);
    PageCacheRelease(cache(), descriptor);
    ++page;
  }
}

TEST_F(PageCacheTest, FlushWritesCiphertextWhileTheCachedImageStaysPlain) {
  BuildCache();
  MakeDirty(1, 3);
  ASSERT_EQ(PageCacheFlushAll(cache()), kVaultOk);
  std::vector<uint8_t> stored = OnStorage(1);
  EXPECT_EQ(stored, StoredForm(1, PlainPage(1, 3, kDataType)));
  EXPECT_EQ(VersionOf(stored.data(), 1), ~0u);
  HashMapU32Item* cached = nullptr;
  HashMapU32Find(&cache()->pages, 1, &cached);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(VersionOf(reinterpret_cast<PageDescriptor*>(cached)->buffer, 1), 3u);
}

TEST_F(PageCacheTest, DirtyVictimIsWrittenAsCiphertextBeforeItIsDiscarded) {
  BuildCache();
  MakeDirty(1, 4);
  for (uint32_t other = 2; other <= 8; ++other) PutOnStorage(other, 1, kDataType);
  size_t writes = WritesSoFar();
  for (uint32_t other = 2; other <= 8; ++other) GetAndRelease(other);
  EXPECT_FALSE(Cached(1));
  EXPECT_EQ(WritesSoFar(), writes + 1);
  EXPECT_EQ(OnStorage(1), StoredForm(1, PlainPage(1, 4, kDataType)));

  PageDescriptor* page = Get(1);
  EXPECT_EQ(VersionOf(page->buffer, 1), 4u);
  PageCacheRelease(cache(), page);
}

TEST_F(PageCacheTest, ScoreDecaysWithAgeInQuartersOfTheCapacity) {
  BuildCache();
  struct Case {
    uint32_t hits, last_use, clock, capacity, score;
  };
  const Case cases[] = {
      {0, 0, 50, 7, 0},   {1, 0, 50, 7, 1},            // below 2: the hits
      {10, 5, 6, 7, 10},  {10, 5, 7, 7, 5},            // age 1 keeps, age 2 halves
      {10, 0, 3, 7, 3},   {10, 0, 15, 40, 10},         // a quarter of 40 is 10
      {10, 0, 20, 40, 5}, {10, 0, 29, 40, 5},          // truncated quarters
      {10, 1, 0, 7, 0},   {1000, 0, 0x7FFFFFFF, 7, 0}  // wrapped clock: very old
  };
  for (const Case& c : cases) {
    PageDescriptor page{};
    page.hits = c.hits;
    page.last_use = c.last_use;
    cache()->clock = c.clock;
    cache()->capacity = c.capacity;
    EXPECT_EQ(PageCacheScore(cache(), &page), c.score)
        << "hits " << c.hits << " last use " << c.last_use << " clock " << c.clock;
  }
  cache()->clock = 0;
  cache()->capacity = 7;
}

// Capacity 7: the oldest page scoring below 2 goes first; with none, the
// lowest score, the older of two equal ones; the clock ages the rest.
TEST_F(PageCacheTest, CapacitySevenEvictsInScoreOrder) {
  BuildCache();
  for (uint32_t page = 1; page <= 10; ++page) PutOnStorage(page, 1, kDataType);
  const int gets[] = {3, 3, 2, 3, 2, 3, 3};  // hits 3 or 2; pages 3 and 5 tie at 2
  for (uint32_t page = 1; page <= 7; ++page) GetAndRelease(page, gets[page - 1]);
  EXPECT_EQ(cache()->pages.count, 7u);

  GetAndRelease(8);  // lowest score: 3 before 5
  EXPECT_FALSE(Cached(3));
  EXPECT_TRUE(Cached(5));
  EXPECT_EQ(cache()->clock, 1u);

  GetAndRelease(9);  // page 8 (hits 1) is the first below 2, though newest
  EXPECT_FALSE(Cached(8));
  EXPECT_TRUE(Cached(5));

  GetAndRelease(10);  // age 2 in quarters of 1: page 1 now scores 3 / 2 = 1
  EXPECT_FALSE(Cached(1));
  for (uint32_t page : {2u, 4u, 5u, 6u, 7u, 9u, 10u}) EXPECT_TRUE(Cached(page)) << page;
  EXPECT_EQ(cache()->pages.count, 7u);
}

TEST_F(PageCacheTest, LoweringTheCapacityEvictsOneStep) {
  BuildCache(Options{.capacity = 16});
  for (uint32_t page = 1; page <= 9; ++page) MakeDirty(page, page);
  size_t writes = WritesSoFar();
  ASSERT_EQ(PageCacheSetCapacity(cache(), 7), kVaultOk);
  EXPECT_EQ(cache()->pages.count, 8u);
  EXPECT_FALSE(Cached(1));
  EXPECT_EQ(WritesSoFar(), writes + 1);
  EXPECT_EQ(OnStorage(1), StoredForm(1, PlainPage(1, 1, kDataType)));
}

TEST_F(PageCacheTest, DropFromDiscardsUnpinnedPagesUnwritten) {
  BuildCache(Options{.capacity = 16});
  for (uint32_t page = 1; page <= 6; ++page) MakeDirty(page, 2);
  PageDescriptor* pinned = Get(5);
  size_t writes = WritesSoFar();
  PageCacheDropFrom(cache(), 4);
  EXPECT_EQ(WritesSoFar(), writes);
  for (uint32_t page : {1u, 2u, 3u, 5u}) EXPECT_TRUE(Cached(page)) << page;
  for (uint32_t page : {4u, 6u}) EXPECT_FALSE(Cached(page)) << page;
  EXPECT_NE(pinned->flags & kPageDirty, 0u);
  PageCacheRelease(cache(), pinned);
}

TEST_F(PageCacheTest, MarkingDirtyOnAReadOnlyCacheChangesNothing) {
  BuildCache(Options{.read_only = 0xFF});
  PutOnStorage(2, 1, kDataType);
  size_t writes = WritesSoFar();
  PageDescriptor* page = Get(2);
  ASSERT_NE(page, nullptr);
  uint32_t flags = page->flags;
  EXPECT_EQ(PageCacheMarkDirty(cache(), page, 1, 1, 0, 1), kVaultReadOnly);
  EXPECT_EQ(page->flags, flags);
  EXPECT_EQ(page->pins, 1u);
  EXPECT_EQ(PageCacheMarkDirty(cache(), page, 1, 1, 1, 1), kVaultReadOnly);
  EXPECT_EQ(page->flags, flags);
  EXPECT_EQ(page->pins, 0u);  // released as asked: no pin left behind
  EXPECT_TRUE(page->on_lru);
  uint8_t changed_flag = 1;
  auto change = [](void* context, PageDescriptor*, uint8_t* changed) {
    *changed = *static_cast<uint8_t*>(context);
    return 0;
  };
  EXPECT_EQ(PageCacheModifyPage(cache(), 2, &changed_flag, change), kVaultReadOnly);
  EXPECT_EQ(WritesSoFar(), writes);
}

TEST_F(PageCacheTest, DeferredWritesWaitForForceFlushOrEviction) {
  BuildCache();
  PageDescriptor* page = Get(3, 1, 0);
  Fill(page, 1, kDataType);
  ASSERT_EQ(PageCacheMarkDirty(cache(), page, 1, 0, 0, 0), kVaultOk);  // deferred
  ASSERT_EQ(PageCacheFlushPage(cache(), 3), kVaultOk);                 // deferred too
  EXPECT_EQ(WritesSoFar(), 0u);
  ASSERT_EQ(PageCacheMarkDirty(cache(), page, 1, 1, 1, 1), kVaultOk);  // forced
  EXPECT_EQ(WritesSoFar(), 1u);
  EXPECT_TRUE(storage_.Records().back().write_through);
  EXPECT_EQ(page->flags & (kPageDirty | kPageWriteSync), 0u);
}

// A write with sync that returned 0 is in every image a power cut can
// leave; one without sync may still be lost until the storage is flushed.
TEST_F(PageCacheTest, ForcedSyncWriteSurvivesEveryCrash) {
  BuildCache();
  ASSERT_EQ(context_->storage.flush(context_->storage.handle), kVaultOk);  // the vault's size
  PageDescriptor* page = Get(4, 1, 0);
  Fill(page, 7, kDataType);
  ASSERT_EQ(PageCacheMarkDirty(cache(), page, 1, 1, 0, 1), kVaultOk);
  Fill(page, 8, kDataType);
  ASSERT_EQ(PageCacheMarkDirty(cache(), page, 1, 0, 1, 1), kVaultOk);
  const std::vector<uint8_t> synced = StoredForm(4, PlainPage(4, 7, kDataType));
  const std::vector<uint8_t> unsynced = StoredForm(4, PlainPage(4, 8, kDataType));
  bool unsynced_lost = false;
  storage_.ForEachCrashImage([&](const CrashImage& image) {
    ASSERT_GE(image.bytes.size(), 5 * kPage) << image.description;
    std::vector<uint8_t> stored(image.bytes.begin() + 4 * kPage, image.bytes.begin() + 5 * kPage);
    EXPECT_TRUE(stored == synced || stored == unsynced) << image.description;
    unsynced_lost |= stored == synced;
  });
  EXPECT_TRUE(unsynced_lost);  // the model does drop unsynced writes
}

TEST_F(PageCacheTest, ForcedPrivatePageRefreshesTheCachedImage) {
  BuildCache(Options{.defer_writes = 0});
  PutOnStorage(6, 1, kDataType);
  PageDescriptor* cached = Get(6);
  PageCacheRelease(cache(), cached);
  PageDescriptor* fresh = nullptr;
  ASSERT_EQ(PageCacheAllocPage(cache(), &fresh, 6, 0), kVaultOk);
  EXPECT_EQ(cache()->pages.count, 1u);  // private: not in the cache
  Fill(fresh, 2, kDataType);
  ASSERT_EQ(PageCacheMarkDirty(cache(), fresh, 1, 1, 0, 1), kVaultOk);
  EXPECT_EQ(OnStorage(6), StoredForm(6, PlainPage(6, 2, kDataType)));
  PageCacheFreePage(cache(), fresh);
  cached = Get(6);
  EXPECT_EQ(VersionOf(cached->buffer, 6), 2u);
  PageCacheRelease(cache(), cached);
}

TEST_F(PageCacheTest, ShadowPageIsLoadedAndStandsForItsHome) {
  BuildCache();
  PutOnStorage(9, 2, kDataType);
  PageDescriptor* shadow = nullptr;
  ASSERT_EQ(PageCacheGetShadowPage(cache(), &shadow, 9, 4), kVaultOk);
  EXPECT_EQ(shadow->PageNumber(), 9u);
  EXPECT_EQ(shadow->home_page_number, 4u);
  EXPECT_EQ(VersionOf(shadow->buffer, 9), 2u);
  PageCacheRelease(cache(), shadow);
  PageDescriptor* plain = Get(9);
  EXPECT_EQ(plain, shadow);  // one cached image per page number
  PageCacheRelease(cache(), plain);
}

TEST_F(PageCacheTest, FlushPageWritesOnlyACachedDirtyPage) {
  BuildCache(Options{.defer_writes = 0});
  EXPECT_EQ(PageCacheFlushPage(cache(), 3), kVaultOk);  // not cached
  MakeDirty(3, 5);
  PageDescriptor* held = Get(3);
  ASSERT_EQ(PageCacheFlushPage(cache(), 3), kVaultOk);  // held pages are written too
  EXPECT_EQ(WritesSoFar(), 1u);
  EXPECT_EQ(OnStorage(3), StoredForm(3, PlainPage(3, 5, kDataType)));
  ASSERT_EQ(PageCacheFlushPage(cache(), 3), kVaultOk);  // clean now
  EXPECT_EQ(WritesSoFar(), 1u);
  PageCacheRelease(cache(), held);
}

// Descriptors are recycled with their buffers: a page that is not loaded
// must not start with the bytes of the page that used the buffer before.
TEST_F(PageCacheTest, RecycledBufferOfAPageNotLoadedStartsZeroed) {
  BuildCache();
  const std::vector<uint8_t> zeros(kPage, 0);
  PageDescriptor* first = nullptr;
  ASSERT_EQ(PageCacheAllocPage(cache(), &first, 2, 0), kVaultOk);
  std::memset(first->buffer, 0xAB, kPage);
  PageCacheFreePage(cache(), first);
  PageDescriptor* again = nullptr;
  ASSERT_EQ(PageCacheAllocPage(cache(), &again, 3, 0), kVaultOk);
  ASSERT_EQ(again, first);
  EXPECT_EQ(Image(again), zeros);
  std::memset(again->buffer, 0xCD, kPage);
  PageCacheFreePage(cache(), again);

  PageDescriptor* created = Get(4, 1, 0);
  ASSERT_EQ(created, first);
  EXPECT_EQ(Image(created), zeros);
  PageCacheRelease(cache(), created);
}

TEST_F(PageCacheTest, ModifyPageMarksOnlyAChangedPageDirty) {
  BuildCache();
  PutOnStorage(2, 1, kDataType);
  struct Change {
    uint32_t version;
    uint8_t changed;
  };
  auto hook = [](void* context, PageDescriptor* page, uint8_t* changed) {
    const Change* change = static_cast<const Change*>(context);
    if (change->changed != 0) Fill(page, change->version, kDataType);
    *changed = change->changed;
    return 0;
  };
  Change unchanged{5, 0};
  ASSERT_EQ(PageCacheModifyPage(cache(), 2, &unchanged, hook), kVaultOk);
  PageDescriptor* page = Get(2, 0);
  EXPECT_EQ(page->flags & kPageDirty, 0u);
  PageCacheRelease(cache(), page);
  Change changed{5, 1};
  ASSERT_EQ(PageCacheModifyPage(cache(), 2, &changed, hook), kVaultOk);
  page = Get(2, 0);
  EXPECT_EQ(page->flags & (kPageDirty | kPageWriteSync), kPageDirty | kPageWriteSync);
  EXPECT_EQ(page->pins, 1u);
  PageCacheRelease(cache(), page);
}

TEST_F(PageCacheTest, ScratchBufferNotTakenAgainIsFreedOnThe129thLaterReturn) {
  BuildCache();
  uint8_t* idle = nullptr;
  uint8_t* busy = nullptr;
  ASSERT_EQ(PageCacheTakeScratch(cache(), &idle), kVaultOk);
  ASSERT_EQ(PageCacheTakeScratch(cache(), &busy), kVaultOk);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(idle) % kPageBufferAlignment, 0u);
  PageCacheReturnScratch(cache(), idle);
  auto pooled = [&](const uint8_t* buffer) {
    for (uint8_t* at = cache()->scratch_pool; at != nullptr;
         at = reinterpret_cast<PooledScratch*>(at)->next) {
      if (at == buffer) return true;
    }
    return false;
  };
  for (int later = 1; later <= 129; ++later) {
    PageCacheReturnScratch(cache(), busy);
    EXPECT_EQ(pooled(idle), later <= 128) << "return " << later;
    uint8_t* again = nullptr;
    ASSERT_EQ(PageCacheTakeScratch(cache(), &again), kVaultOk);
    ASSERT_EQ(again, busy);  // the pool hands out its newest buffer
  }
  PageCacheReturnScratch(cache(), busy);
}

TEST_F(PageCacheTest, FailedLoadIsLoadedAgainByTheNextGet) {
  BuildCache();
  PutOnStorage(5, 2, kDataType);
  storage_.FailOperation(CrashStorage::Op::kRead, 1, EIO, false);
  PageDescriptor* page = reinterpret_cast<PageDescriptor*>(1);
  EXPECT_EQ(PageCacheGetPage(cache(), &page, 5, 1, 1), EIO);
  EXPECT_EQ(page, nullptr);
  EXPECT_FALSE(Cached(5));

  fail_verify_ = 1;  // a page that reads but fails its check is not kept either
  EXPECT_EQ(PageCacheGetPage(cache(), &page, 5, 1, 1), kVaultCorrupted);
  EXPECT_EQ(PageCacheGetPage(cache(), &page, 5, 0, 0), kVaultOk);
  EXPECT_EQ(page, nullptr);

  page = Get(5);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(VersionOf(page->buffer, 5), 2u);
  PageCacheRelease(cache(), page);
}

// 10 to 12 and 15 go as two runs; 13 is clean, 14 syncs and goes alone,
// 16 is not cached. Each stored image is checksummed and encrypted.
TEST_F(PageCacheTest, WriteRunSendsEachRunOfDirtyPagesInOneCall) {
  BuildCache(Options{.capacity = 32, .defer_writes = 0, .runs = true});
  for (uint32_t page : {10u, 11u, 12u, 15u}) MakeDirty(page, page + 1, kDataType, 0);
  MakeDirty(14, 15);
  PutOnStorage(13, 14, kDataType);
  GetAndRelease(13);
  size_t before = WritesSoFar();
  std::vector<uint8_t> staging(7 * kPage);
  ASSERT_EQ(PageCacheWriteRun(cache(), 10, 7, staging.data()), kVaultOk);
  EXPECT_EQ(run_writes_, 2);
  EXPECT_EQ(WritesSoFar() - before, 5u);
  for (uint32_t page : {10u, 11u, 12u, 14u, 15u})
    EXPECT_EQ(OnStorage(page), StoredForm(page, PlainPage(page, page + 1, kDataType))) << page;
  ASSERT_EQ(PageCacheFlushAll(cache()), kVaultOk);  // nothing left dirty
  EXPECT_EQ(WritesSoFar() - before, 5u);
}

// The run holds no page lock while storage writes it: a holder changes a
// page meanwhile, and that change is not taken for written.
TEST_F(PageCacheTest, APageChangedWhileItsRunIsWrittenStaysDirty) {
  BuildCache(Options{.capacity = 32, .defer_writes = 0, .runs = true});
  MakeDirty(50, 1, kDataType, 0);
  MakeDirty(51, 2, kDataType, 0);
  during_run_ = [this] {
    during_run_ = nullptr;
    MakeDirty(51, 3, kDataType, 0);
  };
  std::vector<uint8_t> staging(2 * kPage);
  ASSERT_EQ(PageCacheWriteRun(cache(), 50, 2, staging.data()), kVaultOk);
  EXPECT_EQ(OnStorage(51), StoredForm(51, PlainPage(51, 2, kDataType)));
  ASSERT_EQ(PageCacheFlushAll(cache()), kVaultOk);
  EXPECT_EQ(OnStorage(50), StoredForm(50, PlainPage(50, 1, kDataType)));
  EXPECT_EQ(OnStorage(51), StoredForm(51, PlainPage(51, 3, kDataType)));
}

TEST_F(PageCacheTest, AFailedRunStaysDirtyForTheNextFlush) {
  BuildCache(Options{.capacity = 32, .defer_writes = 0, .runs = true});
  MakeDirty(20, 1, kDataType, 0);
  MakeDirty(21, 2, kDataType, 0);
  storage_.FailOperation(CrashStorage::Op::kWrite, 1, EIO, false);
  std::vector<uint8_t> staging(2 * kPage);
  EXPECT_EQ(PageCacheWriteRun(cache(), 20, 2, staging.data()), EIO);
  ASSERT_EQ(PageCacheFlushAll(cache()), kVaultOk);
  EXPECT_EQ(OnStorage(20), StoredForm(20, PlainPage(20, 1, kDataType)));
  EXPECT_EQ(OnStorage(21), StoredForm(21, PlainPage(21, 2, kDataType)));
}

// Pages read ahead are decrypted and checked only by the get that uses them,
// so a bad one fails that get alone; got without load one starts zeroed.
// The read stops at the first cached page.
TEST_F(PageCacheTest, ReadAheadLeavesDecryptionAndChecksToTheGet) {
  BuildCache(Options{.capacity = 32, .runs = true});
  for (uint32_t page = 30; page < 36; ++page) PutOnStorage(page, page, kDataType);
  std::vector<uint8_t> torn = StoredForm(32, PlainPage(32, 32, kDataType));
  torn[100] ^= 1;
  ASSERT_EQ(context_->storage.write(context_->storage.handle, 32 * kPage, torn.data(), kPage, 0),
            kVaultOk);
  GetAndRelease(35);
  int verified = verifies_;
  PageCacheReadAhead(cache(), 30, 6);
  EXPECT_EQ(run_reads_, 1);
  EXPECT_EQ(verifies_, verified);
  for (uint32_t page = 30; page < 35; ++page) EXPECT_TRUE(Cached(page)) << page;

  PageDescriptor* page = Get(31);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(VersionOf(page->buffer, 31), 31u);
  PageCacheRelease(cache(), page);
  EXPECT_EQ(PageCacheGetPage(cache(), &page, 32, 1, 1), kVaultCorrupted);
  EXPECT_FALSE(Cached(32));
  page = Get(33, 1, 0);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Image(page), std::vector<uint8_t>(kPage, 0));
  PageCacheRelease(cache(), page);
  EXPECT_EQ(verifies_, verified + 2);
}

// A page read ahead and then used once ages like a page loaded by its get:
// the least recently used goes first.
TEST_F(PageCacheTest, APageReadAheadIsEvictedLikeOneLoadedByItsGet) {
  BuildCache(Options{.capacity = 8, .runs = true});
  for (uint32_t page = 10; page < 19; ++page) PutOnStorage(page, page, kDataType);
  PageCacheReadAhead(cache(), 10, 2);
  for (uint32_t page = 10; page < 18; ++page) GetAndRelease(page);
  GetAndRelease(18);
  EXPECT_FALSE(Cached(10));
  for (uint32_t page = 11; page < 19; ++page) EXPECT_TRUE(Cached(page)) << page;
}

// While the run is read, 61 is got without load and rewritten, and a
// forced private image of 62 is written: neither gets the older bytes read.
TEST_F(PageCacheTest, PagesChangedDuringTheirReadAheadKeepTheNewerImage) {
  BuildCache(Options{.capacity = 32, .defer_writes = 0, .runs = true});
  for (uint32_t page = 60; page < 63; ++page) PutOnStorage(page, 1, kDataType);
  during_run_ = [this] {
    during_run_ = nullptr;
    MakeDirty(61, 5, kDataType, 0);
    PageDescriptor* fresh = nullptr;
    ASSERT_EQ(PageCacheAllocPage(cache(), &fresh, 62, 0), kVaultOk);
    Fill(fresh, 6, kDataType);
    ASSERT_EQ(PageCacheMarkDirty(cache(), fresh, 1, 0, 0, 1), kVaultOk);
    PageCacheFreePage(cache(), fresh);
  };
  PageCacheReadAhead(cache(), 60, 3);
  EXPECT_EQ(run_reads_, 1);
  for (auto [page, version] : {std::pair{60u, 1u}, {61u, 5u}, {62u, 6u}}) {
    PageDescriptor* got = Get(page);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(VersionOf(got->buffer, page), version) << page;
    PageCacheRelease(cache(), got);
  }
}

TEST_F(PageCacheTest, AFailedReadAheadLeavesNothingCached) {
  BuildCache(Options{.capacity = 32, .runs = true});
  PutOnStorage(40, 1, kDataType);
  PutOnStorage(41, 2, kDataType);
  storage_.FailOperation(CrashStorage::Op::kRead, 1, EIO, false);
  PageCacheReadAhead(cache(), 40, 2);
  EXPECT_FALSE(Cached(40));
  EXPECT_FALSE(Cached(41));
  PageDescriptor* page = Get(41);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(VersionOf(page->buffer, 41), 2u);
  PageCacheRelease(cache(), page);
}

TEST_F(PageCacheTest, FailedWriteStaysDirtyAndFlushReportsIt) {
  BuildCache();
  MakeDirty(2, 6);
  MakeDirty(3, 6);
  storage_.FailOperation(CrashStorage::Op::kWrite, 1, EIO, true);
  EXPECT_EQ(PageCacheFlushAll(cache()), EIO);
  EXPECT_EQ(PageCacheFlushAll(cache()), EIO);  // still dirty, still failing
  PageDescriptor* page = Get(3, 0);
  EXPECT_EQ(page->flags & (kPageDirty | kPageWriteSync), kPageDirty | kPageWriteSync);
  PageCacheRelease(cache(), page);

  storage_.ClearFailure();
  ASSERT_EQ(PageCacheFlushAll(cache()), kVaultOk);
  for (uint32_t written : {2u, 3u}) {
    EXPECT_EQ(OnStorage(written), StoredForm(written, PlainPage(written, 6, kDataType)));
  }
  EXPECT_TRUE(storage_.Records().back().write_through);
}

TEST_F(PageCacheTest, FailedVictimWriteFailsTheGetAndTheVictimStaysCached) {
  BuildCache();
  MakeDirty(1, 8);
  for (uint32_t page = 2; page <= 7; ++page) PutOnStorage(page, 1, kDataType);
  for (uint32_t page = 2; page <= 7; ++page) GetAndRelease(page, 2);
  PutOnStorage(8, 1, kDataType);
  PutOnStorage(9, 1, kDataType);
  storage_.FailOperation(CrashStorage::Op::kWrite, 1, ENOSPC, false);
  PageDescriptor* page = nullptr;
  EXPECT_EQ(PageCacheGetPage(cache(), &page, 8, 1, 1), ENOSPC);
  EXPECT_EQ(page, nullptr);
  EXPECT_TRUE(Cached(1));
  EXPECT_EQ(cache()->lru_count, cache()->pages.count);  // nothing left pinned

  GetAndRelease(9);  // storage works again: the victim is written, then let go
  EXPECT_FALSE(Cached(1));
  EXPECT_EQ(OnStorage(1), StoredForm(1, PlainPage(1, 8, kDataType)));
}

TEST_F(PageCacheTest, DestroyWritesEveryDirtyPageAndReportsAFailedWrite) {
  BuildCache();
  MakeDirty(1, 4);
  MakeDirty(2, 4);
  storage_.FailOperation(CrashStorage::Op::kWrite, 1, EIO, false);
  EXPECT_EQ(PageCacheDestroy(cache()), EIO);
  cache_built_ = false;
  // The page after the failed one was still written.
  EXPECT_EQ(WritesSoFar(), 1u);
}

}  // namespace
}  // namespace corvenna
