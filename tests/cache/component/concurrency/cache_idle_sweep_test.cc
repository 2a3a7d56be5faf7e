// The sweep that closes block streams left idle: every idle stream closes
// although each close takes its block off the list being walked, a stream
// in recent use stays open, and the sweep runs beside blocks that open and
// close their streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "foundation/base/time_helpers.h"
#include "tests/support/scratch_dir.h"

namespace corvenna {
namespace {

constexpr int kBlockSize = 0x10000;

class CacheIdleSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_ = std::make_unique<CacheObject>("store.vault", dir_.File("cache").c_str());
    cache_->SetBlockSize(kBlockSize);
    ASSERT_EQ(cache_->Open(0, nullptr, 1), 0);
    LiteString id("swept");
    file_ = new CacheFile(cache_.get(), &id, 8 * kBlockSize, 0, 0, 0);
    ASSERT_EQ(cache_->GetVault()->CreateDirectory(file_->GetDirectoryPath(), 0), 0);
    ASSERT_EQ(file_->SaveProperties(), 0);
    ASSERT_EQ(cache_->GetFiles()->Add(new LiteString("swept"), file_), CacheFileMap::kAdded);
  }

  // A block of the file with its stream open after one write.
  CacheBlock* WrittenBlock(int index) {
    CacheBlock* block = nullptr;
    EXPECT_EQ(CacheBlock::Create(file_, int64_t{index} * kBlockSize, &block), 0);
    file_->Blocks().Add(block->GetStart(), block);
    char bytes[16] = {1, 2, 3};
    int written = 0;
    EXPECT_EQ(block->Write(block->GetStart(), bytes, 16, 0, 16, 1, &written), 0);
    EXPECT_EQ(written, 16);
    return block;
  }

  ScratchDir dir_;
  std::unique_ptr<CacheObject> cache_;
  CacheFile* file_ = nullptr;
};

TEST_F(CacheIdleSweep, ClosesEveryIdleStreamAndKeepsTheBusyOnes) {
  std::vector<CacheBlock*> blocks;
  for (int i = 0; i < 5; ++i) blocks.push_back(WrittenBlock(i));
  ASSERT_EQ(cache_->CountOpenBlocks(), 5);
  const int64_t now = static_cast<int64_t>(GetTickMillis());
  // Blocks 0, 1, 3 and 4 were last used long ago; block 2 just now.
  for (int i : {0, 1, 3, 4}) blocks[i]->SetLastAccessTick(now - 5000);
  blocks[2]->SetLastAccessTick(now + 60000);
  EXPECT_EQ(cache_->CloseIdleStreams(), 0);
  EXPECT_EQ(cache_->CountOpenBlocks(), 1);
  // The closed ones saved their state: still changed, data still there.
  for (CacheBlock* block : blocks) EXPECT_TRUE(block->IsChanged());
  char bytes[16] = {};
  int read = 0;
  ASSERT_EQ(blocks[4]->Read(blocks[4]->GetStart(), 16, bytes, 16, 0, &read), 0);
  EXPECT_EQ(read, 16);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(cache_->Close(1, 1), 0);
}

// The sweep holds the list while a block that opens or closes its stream
// holds its own mutex and then asks for the list: neither may wait for the
// other. Run in a child that an alarm ends should they deadlock.
TEST_F(CacheIdleSweep, RunsBesideBlocksOpeningAndClosingTheirStreams) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CacheBlock* block = WrittenBlock(0);
  EXPECT_EXIT(
      {
        alarm(60);
        std::atomic<bool> stop{false};
        std::thread sweeper([&] {
          while (!stop.load()) cache_->CloseIdleStreams();
        });
        char bytes[16] = {7};
        for (int i = 0; i < 100; ++i) {
          int written = 0;
          if (block->Write(block->GetStart(), bytes, 16, 0, 16, 1, &written) != 0) std::_Exit(2);
          block->SetLastAccessTick(0);
          if (block->Close() != 0) std::_Exit(3);
        }
        stop.store(true);
        sweeper.join();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(cache_->Close(1, 1), 0);
}

}  // namespace
}  // namespace corvenna
