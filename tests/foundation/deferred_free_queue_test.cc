#include "foundation/sync/deferred_free_queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace corvenna {
namespace {

uint64_t g_now_ms = 0;
std::vector<void*> g_freed;

uint64_t FakeClock() {
  return g_now_ms;
}
void RecordFree(void* block) {
  g_freed.push_back(block);
}

class DeferredFreeQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now_ms = 1000000;
    g_freed.clear();
    queue.SetFreeHook(RecordFree);
  }
  // Queues `n` blocks at the current time and returns them.
  std::vector<void*> Fill(int n) {
    std::vector<void*> blocks;
    for (int i = 0; i < n; i++) {
      blocks.push_back(malloc(8));
      EXPECT_EQ(queue.Enqueue(blocks.back()), 1);
    }
    return blocks;
  }
  DeferredFreeQueue queue{FakeClock};
};

TEST_F(DeferredFreeQueueTest, NewQueueCountsOneAndIgnoresNull) {
  EXPECT_EQ(queue.Capacity(), 128u);
  EXPECT_EQ(queue.Count(), 1u);
  EXPECT_EQ(queue.Enqueue(nullptr), 1);
  EXPECT_EQ(queue.Count(), 1u);
  EXPECT_FALSE(queue.IsFull());
}

std::vector<void*> Concat(std::initializer_list<std::vector<void*>> parts) {
  std::vector<void*> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(DeferredFreeQueueTest, YoungBlocksMakeTheRingGrowInsteadOfBeingFreed) {
  Fill(127);
  EXPECT_EQ(queue.Capacity(), 128u);
  g_now_ms += 10000;  // exactly ten seconds: still kept
  Fill(1);
  EXPECT_EQ(queue.Capacity(), 256u);
  EXPECT_TRUE(g_freed.empty());
  EXPECT_EQ(queue.Count(), 128u);
}

TEST_F(DeferredFreeQueueTest, PurgeFreesOldBlocksInOrderAndStopsAtTheFirstYoungOne) {
  std::vector<void*> old_blocks = Fill(100);
  g_now_ms += 5000;
  std::vector<void*> young = Fill(26);
  g_now_ms += 5001;                     // the first hundred are older than ten seconds
  std::vector<void*> newest = Fill(1);  // finds one slot left and purges
  EXPECT_EQ(g_freed, old_blocks);
  EXPECT_EQ(queue.Count(), 27u);
  EXPECT_EQ(queue.Capacity(), 64u);  // fewer than a quarter of the slots in use
  g_now_ms += 5000;
  queue.Purge(false);
  EXPECT_EQ(g_freed, Concat({old_blocks, young}));
  EXPECT_EQ(queue.Count(), 1u);
  EXPECT_EQ(queue.Capacity(), 32u);
}

TEST_F(DeferredFreeQueueTest, WrappedRingIsPurgedAcrossItsEnd) {
  std::vector<void*> a = Fill(40);
  g_now_ms += 5000;
  std::vector<void*> b = Fill(86);
  g_now_ms += 5001;
  std::vector<void*> c = Fill(1);  // frees `a`; the ring stays at 128
  EXPECT_EQ(g_freed, a);
  g_now_ms += 10001;
  std::vector<void*> d = Fill(30);  // wraps past the end of the ring
  EXPECT_EQ(queue.Capacity(), 128u);
  queue.Purge(false);
  EXPECT_EQ(g_freed, Concat({a, b, c}));
  EXPECT_EQ(queue.Count(), 30u);
  g_now_ms += 10001;
  queue.Purge(false);
  EXPECT_EQ(g_freed, Concat({a, b, c, d}));
}

TEST_F(DeferredFreeQueueTest, BlocksKeepTheirAgeAcrossGrowth) {
  std::vector<void*> old_blocks = Fill(126);
  g_now_ms += 3000;
  Fill(2);  // grows to 256
  EXPECT_EQ(queue.Capacity(), 256u);
  g_now_ms += 7001;
  Fill(128);  // the last one finds one slot left: only the first 126 are old enough
  EXPECT_EQ(g_freed, old_blocks);
}

TEST_F(DeferredFreeQueueTest, DestroyingFreesEveryBlockThroughTheHook) {
  std::vector<void*> blocks;
  {
    DeferredFreeQueue doomed(FakeClock);
    doomed.SetFreeHook(RecordFree);
    for (int i = 0; i < 5; i++) {
      blocks.push_back(malloc(16));
      doomed.Enqueue(blocks.back());
    }
  }
  EXPECT_EQ(g_freed, blocks);
}

TEST_F(DeferredFreeQueueTest, ForcedPurgeReleasesTheRingAndEnqueueBuildsANewOne) {
  std::vector<void*> blocks = Fill(3);
  queue.Purge(true);
  EXPECT_EQ(g_freed, blocks);
  EXPECT_EQ(queue.Capacity(), 0u);
  EXPECT_EQ(queue.Count(), 0u);
  Fill(1);
  EXPECT_EQ(queue.Capacity(), 128u);
}

TEST_F(DeferredFreeQueueTest, ResizeRefusesARingTooSmallForTheBlocks) {
  Fill(10);
  EXPECT_FALSE(queue.Resize(8));
  EXPECT_TRUE(queue.Resize(16));
  EXPECT_EQ(queue.Count(), 11u);
  EXPECT_EQ(queue.Capacity(), 16u);
}

}  // namespace
}  // namespace corvenna
