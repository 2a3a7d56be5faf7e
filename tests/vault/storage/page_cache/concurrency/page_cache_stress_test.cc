// Many threads reading and changing pages through a small cache, so that
// eviction, flushes and write-back race with gets. Every page carries its
// number and a version in every word of its body; each thread checks the
// version it reads against a model, and at the end storage must hold every
// page's last version. A lost write, a torn or misplaced image, or a page
// handed out before its load finished shows as a wrong version.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/vault/storage/page_cache/page_cache_fixture.h"

namespace corvenna {
namespace {

constexpr uint32_t kStressPages = 40;
constexpr int kThreads = 6;
constexpr int kStepsPerThread = 4000;

class PageCacheStressTest : public PageCacheFixture, public testing::WithParamInterface<uint8_t> {
 protected:
  // Stands in for the transaction layer's page locks: one thread at a time
  // reads or changes a page's bytes.
  struct Slot {
    std::mutex lock;
    uint32_t version = 0;
  };

  static uint8_t TypeOf(uint32_t page) { return page % 3 == 0 ? kBitmapType : kDataType; }

  void Fail(const char* what, uint32_t page, int result) {
    if (failures_++ == 0) ADD_FAILURE() << what << " of page " << page << " gave " << result;
  }

  void Read(uint32_t page, uint8_t create) {
    std::lock_guard<std::mutex> guard(slots_[page].lock);
    PageDescriptor* descriptor = nullptr;
    int result = PageCacheGetPage(cache(), &descriptor, page, create, 1);
    if (result != kVaultOk) return Fail("get", page, result);
    if (descriptor == nullptr) return;  // not cached, and not asked to be
    uint32_t seen = VersionOf(descriptor->buffer, page);
    if (seen != slots_[page].version) Fail("version read", page, int(seen));
    PageCacheRelease(cache(), descriptor);
  }

  void Change(uint32_t page, std::mt19937& random) {
    std::lock_guard<std::mutex> guard(slots_[page].lock);
    PageDescriptor* descriptor = nullptr;
    int result = PageCacheGetPage(cache(), &descriptor, page, 1, 1);
    if (result != kVaultOk) return Fail("get for change", page, result);
    Fill(descriptor, ++slots_[page].version, TypeOf(page));
    result =
        PageCacheMarkDirty(cache(), descriptor, random() % 4 == 0, random() % 2, 1, random() % 2);
    if (result != kVaultOk) Fail("mark dirty", page, result);
  }

  // A private buffer written with force, as the allocator writes bitmaps.
  void WritePrivately(uint32_t page) {
    std::lock_guard<std::mutex> guard(slots_[page].lock);
    PageDescriptor* descriptor = nullptr;
    int result = PageCacheAllocPage(cache(), &descriptor, page, 0);
    if (result != kVaultOk) return Fail("private page", page, result);
    Fill(descriptor, ++slots_[page].version, TypeOf(page));
    result = PageCacheMarkDirty(cache(), descriptor, 1, 1, 0, 1);
    if (result != kVaultOk) Fail("forced write", page, result);
    PageCacheFreePage(cache(), descriptor);
  }

  void Flush(uint32_t page) {
    std::lock_guard<std::mutex> guard(slots_[page].lock);
    int result = PageCacheFlushPage(cache(), page);
    if (result != kVaultOk) Fail("flush", page, result);
  }

  void Step(std::mt19937& random) {
    uint32_t page = 1 + random() % kStressPages;
    uint32_t choice = random() % 100;
    if (choice < 50) return Read(page, 1);
    if (choice < 58) return Read(page, 0);
    if (choice < 84) return Change(page, random);
    if (choice < 89) return WritePrivately(page);
    if (choice < 94) return Flush(page);
    if (choice < 97) {
      int result = PageCacheFlushAll(cache());
      if (result != kVaultOk) Fail("flush all", 0, result);
      return;
    }
    int result = PageCacheSetCapacity(cache(), 7 + random() % 8);
    if (result != kVaultOk) Fail("capacity", 0, result);
  }

  void ExpectStorageHoldsTheLastVersions() {
    for (uint32_t page = 1; page <= kStressPages; ++page) {
      std::vector<uint8_t> bytes = OnStorage(page);
      if (bytes[kPageTypeOffset] < kFirstClearPageType) Transform(page, bytes.data());
      uint32_t sum = 0;
      std::memcpy(&sum, bytes.data(), 4);
      EXPECT_EQ(sum, Checksum(bytes.data())) << "page " << page;
      EXPECT_EQ(VersionOf(bytes.data(), page), slots_[page].version) << "page " << page;
    }
  }

  Slot slots_[kStressPages + 1];
  std::atomic<int> failures_{0};
};

// With writes deferred, only forced writes, flushes of all and eviction
// write; without, every write-now mark and page flush does too.
TEST_P(PageCacheStressTest, PagesKeepTheirNumberAndLastVersion) {
  BuildCache(Options{.defer_writes = GetParam()});
  for (uint32_t page = 1; page <= kStressPages; ++page) PutOnStorage(page, 0, TypeOf(page));
  uint32_t seed = std::random_device{}();
  std::cout << "page cache stress seed " << seed << "\n";
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, seed, t] {
      std::mt19937 random(seed + t);
      for (int step = 0; step < kStepsPerThread && failures_ == 0; ++step) Step(random);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures_, 0);
  EXPECT_LE(cache()->pages.count, 14u);  // the largest capacity set, and no pin left behind
  EXPECT_EQ(cache()->lru_count, cache()->pages.count);
  EXPECT_EQ(PageCacheDestroy(cache()), kVaultOk);
  cache_built_ = false;
  ExpectStorageHoldsTheLastVersions();
}

INSTANTIATE_TEST_SUITE_P(DeferredAndNot, PageCacheStressTest, testing::Values(1, 0),
                         [](const testing::TestParamInfo<uint8_t>& info) {
                           return info.param != 0 ? "Deferred" : "WrittenAtOnce";
                         });

TEST_F(PageCacheStressTest, WaitSoleReturnsOnceTheOtherHoldersLetGo) {
  BuildCache();
  PutOnStorage(4, 1, kDataType);
  PageDescriptor* mine = nullptr;
  ASSERT_EQ(PageCacheGetPage(cache(), &mine, 4, 1, 1), kVaultOk);
  EXPECT_EQ(PageDescriptorWaitSole(mine), kVaultOk);  // alone already

  std::atomic<int> released{0};
  std::vector<std::thread> others;
  for (int t = 0; t < 2; ++t) {
    PageDescriptor* theirs = nullptr;
    ASSERT_EQ(PageCacheGetPage(cache(), &theirs, 4, 1, 1), kVaultOk);
    others.emplace_back([this, theirs, t, &released] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * (t + 1)));
      released++;
      PageCacheRelease(cache(), theirs);
    });
  }
  EXPECT_EQ(PageDescriptorWaitSole(mine), kVaultOk);
  EXPECT_EQ(released, 2);
  for (std::thread& other : others) other.join();
  {
    PlatMutexGuard guard(&cache()->lock);
    EXPECT_EQ(mine->pins, 1u);
    EXPECT_FALSE(mine->on_lru);
  }
  PageCacheRelease(cache(), mine);
  EXPECT_TRUE(Cached(4));
  EXPECT_EQ(cache()->lru_count, 1u);  // back on the list once nobody holds it
}

}  // namespace
}  // namespace corvenna
