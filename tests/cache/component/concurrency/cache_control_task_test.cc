// The control task of an open cache: its status reports, and that close
// stops it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "tests/support/scratch_dir.h"

namespace corvenna {
namespace {

using namespace std::chrono_literals;

struct StatusLog {
  std::mutex mutex;
  std::vector<int> codes;
  std::vector<std::chrono::steady_clock::time_point> times;

  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return codes.size();
  }
  std::vector<int> Codes() {
    std::lock_guard<std::mutex> lock(mutex);
    return codes;
  }
  // Waits until at least n reports arrived or the time-out passed.
  bool WaitFor(size_t n, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (Count() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    return Count() >= n;
  }
};

int LogStatus(void* context, CacheStats*, CacheStatusInfo* info) {
  auto* log = static_cast<StatusLog*>(context);
  std::lock_guard<std::mutex> lock(log->mutex);
  log->codes.push_back(info->GetErrorCode());
  log->times.push_back(std::chrono::steady_clock::now());
  return 0;
}

class CacheControlTask : public ::testing::Test {
 protected:
  void Open(int refreshInterval) {
    cache_ = std::make_unique<CacheObject>("store.vault", dir_.File("cache").c_str());
    cache_->SetStatsRefreshInterval(refreshInterval);
    cache_->SetStatusHook(&LogStatus, &log_);
    ASSERT_EQ(cache_->Open(0, nullptr, 1), 0);
    ASSERT_TRUE(cache_->HasControlTask());
  }

  ScratchDir dir_;
  StatusLog log_;
  std::unique_ptr<CacheObject> cache_;
};

TEST_F(CacheControlTask, ReportsActivityAtTheRefreshStep) {
  Open(50);
  ASSERT_TRUE(log_.WaitFor(1, 2000ms));  // the idle state
  cache_->MarkReadActivity(nullptr);
  ASSERT_TRUE(log_.WaitFor(3, 2000ms));  // the read, then idle again
  cache_->MarkWriteActivity(nullptr);
  ASSERT_TRUE(log_.WaitFor(5, 2000ms));
  EXPECT_EQ(log_.Codes(), (std::vector<int>{0, 4, 0, 5, 0}));
  std::lock_guard<std::mutex> lock(log_.mutex);
  // The write was reported at the next step, not a second later.
  EXPECT_LT(log_.times[3] - log_.times[2], 900ms);
}

TEST_F(CacheControlTask, NoRefreshIntervalMeansNoReports) {
  Open(0);
  std::this_thread::sleep_for(300ms);
  cache_->MarkReadActivity(nullptr);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log_.Count(), 0u);
}

TEST_F(CacheControlTask, CloseStopsTheTask) {
  Open(20);
  ASSERT_TRUE(log_.WaitFor(1, 2000ms));
  EXPECT_EQ(cache_->Close(1, 1), 0);
  EXPECT_FALSE(cache_->HasControlTask());
  size_t seen = log_.Count();
  cache_->MarkWriteActivity(nullptr);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log_.Count(), seen);
  // A cancel without a task is no error.
  EXPECT_EQ(cache_->CancelControlTask(), 0);
  // Reopened, the cache runs a task again.
  ASSERT_EQ(cache_->Open(0, nullptr, 1), 0);
  EXPECT_TRUE(cache_->HasControlTask());
  EXPECT_EQ(cache_->StartControlTask(), 0);  // already running
  EXPECT_TRUE(log_.WaitFor(seen + 1, 2000ms));
  EXPECT_EQ(cache_->Close(1, 1), 0);
}

// The round, which sweeps idle streams, comes once a second whatever the
// step: with a 250 ms step, every fourth step.
TEST_F(CacheControlTask, SweepsIdleStreamsAtTheSecondRound) {
  auto opened = std::chrono::steady_clock::now();
  Open(250);
  LiteString id("swept");
  auto* file = new CacheFile(cache_.get(), &id, 0x100000, 0, 0, 0);
  ASSERT_EQ(cache_->GetVault()->CreateDirectory(file->GetDirectoryPath(), 0), 0);
  ASSERT_EQ(cache_->GetFiles()->Add(new LiteString("swept"), file), CacheFileMap::kAdded);
  CacheBlock* block = nullptr;
  ASSERT_EQ(CacheBlock::Create(file, 0, &block), 0);
  file->Blocks().Add(0, block);
  char bytes[16] = {1};
  int written = 0;
  ASSERT_EQ(block->Write(0, bytes, 16, 0, 16, 1, &written), 0);
  block->SetLastAccessTick(0);
  ASSERT_EQ(cache_->CountOpenBlocks(), 1);
  auto until = opened + 5000ms;
  while (cache_->CountOpenBlocks() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  auto swept = std::chrono::steady_clock::now();
  EXPECT_EQ(cache_->CountOpenBlocks(), 0);
  EXPECT_GE(swept - opened, 900ms);
  EXPECT_TRUE(block->IsChanged());
  EXPECT_EQ(cache_->Close(1, 1), 0);
}

}  // namespace
}  // namespace corvenna
