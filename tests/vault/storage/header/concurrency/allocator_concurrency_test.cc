// The allocator and the held header under threads: pages handed out at
// once go to one holder each, and header writes racing journal-slot changes
// never land an older image over a newer one.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "tests/vault/support/crash_storage.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/page_allocator.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kPage = 512;
constexpr int kThreads = 4;

// Each test starts from a one-page vault holding only the header, so the first allocation already
// has to grow the storage through the callbacks given to the allocator. The vault lives in a
// CrashStorage, which lets a test read back the bytes that became durable.
class AllocatorConcurrencyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VaultContextCreate(&context_, 0, 0, 0, 0), kVaultOk);
    storage_.Install(context_);
    ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);
    ASSERT_EQ(VaultCreatePageCache(context_), kVaultOk);
    ASSERT_EQ(VaultHeaderFormat(context_, 0, 1, 0, 0, nullptr, 0), kVaultOk);
    ASSERT_EQ(StorageSetPages(context_, 1), kVaultOk);
    DiagnosticSink sink{nullptr, nullptr};
    ASSERT_EQ(
        PageAllocatorInit(&context_->page_allocator, &context_->page_cache, kPage, 1, 1, 0, 0, 1, 1,
                          0, 0, sink, context_, StorageSetPages, VaultFlushHeaderAndStorage),
        kVaultOk);
    PageAllocatorSetSession(&context_->page_allocator, 0x7777);
  }
  void TearDown() override { VaultContextFree(context_); }

  VaultContext* context_ = nullptr;
  CrashStorage storage_;
};

TEST_F(AllocatorConcurrencyTest, EveryPageHasOneHolder) {
  // Sized before the threads start and never resized, so each thread can append to its own element
  // without a lock.
  std::vector<std::vector<uint32_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TxnPageAllocator table = PageAllocatorTxnTable(&context_->page_allocator);
      for (int i = 0; i < 600; ++i) {
        uint32_t page = 0;
        ASSERT_EQ(table.alloc_one(table.context, 0, &page), kVaultOk);
        // Every third page goes back at once by clearing both bits, so another thread may rightly
        // receive it next. Only the 400 pages a thread commits out of 600 are recorded as held.
        if (i % 3 == 0) {
          ASSERT_EQ(table.set_bits(table.context, page, 0, 0), kVaultOk);
        } else {
          ASSERT_EQ(table.set_bits(table.context, page, 1, 0), kVaultOk);
          taken[t].push_back(page);
        }
        if (i % 100 == 0) {
          ASSERT_EQ(table.flush(table.context), kVaultOk);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The set drops duplicates, so it is smaller than the sum of the lists as soon as two threads
  // kept the same page.
  std::set<uint32_t> all;
  size_t count = 0;
  for (const auto& pages : taken) {
    all.insert(pages.begin(), pages.end());
    count += pages.size();
  }
  EXPECT_EQ(all.size(), count) << "a page was handed to two holders";
  PageAllocator* allocator = &context_->page_allocator;
  uint32_t free_pages = allocator->free_pages;
  // Recounting from the bitmap pages must arrive at the running total that the threads updated
  // concurrently.
  ASSERT_EQ(PageAllocatorRecount(allocator, nullptr, nullptr, 0, nullptr), kVaultOk);
  EXPECT_EQ(allocator->free_pages, free_pages);
  for (uint32_t page : all) EXPECT_FALSE(PageAllocatorIsBitmapPage(allocator, page));
}

TEST_F(AllocatorConcurrencyTest, RacingHeaderWritesKeepEverySlot) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      // Each pass flushes the allocator, which writes the header too, and then allocates, so the
      // figures in the header keep changing while the other threads edit its journal slots.
      ASSERT_EQ(PageAllocatorFlush(&context_->page_allocator), kVaultOk);
      uint32_t page = 0;
      ASSERT_EQ(PageAllocatorAllocOne(&context_->page_allocator, 0, &page), kVaultOk);
    }
  });
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t round = 1; round <= 200; ++round) {
        // The ranges do not overlap: thread 0 uses 1001 to 1200 and thread 3 uses 4001 to 4200. A
        // thread skips the removal in its last round, which leaves one known value each.
        uint32_t value = (t + 1) * 1000 + round;
        ASSERT_EQ(VaultJournalSlotAdd(context_, value), kVaultOk);
        if (round < 200) {
          ASSERT_EQ(VaultJournalSlotRemove(context_, value), kVaultOk);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The writer stops only after the slot threads are done, so its flushes compete with them for
  // the whole run.
  stop = true;
  writer.join();
  std::vector<uint8_t> image = storage_.DurableBytes();
  std::set<uint32_t> slots;
  for (uint32_t i = 0; i < 8; ++i) {
    // A zero entry is an empty slot. Each thread holds at most one value at a time, so four of the
    // eight slots are enough.
    uint32_t value = LoadLe32(image.data() + kHeaderJournal + 4 * i);
    if (value != 0) slots.insert(value);
  }
  EXPECT_EQ(slots, (std::set<uint32_t>{1200, 2200, 3200, 4200}));
}

}  // namespace
}  // namespace corvenna
