// The control task's loop: the step and the round of a refresh interval,
// which round results count as errors, and the purge of an open file's
// unchanged blocks down to the per-file limit.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log/debug_log.h"
#include "tests/cache/component/control/control_fixture.h"

namespace corvenna {
namespace control_test {
namespace {

// Each status report asks for the next one, so that every step reports;
// the rounds run so far are noted with it.
struct StepLog {
  // OnStatus appends to both vectors under one lock, so index i of rounds and of times belongs to
  // the same report. The test thread polls Count while reports still come in, hence the mutex. The
  // cache pointer must be set before the first report, because OnStatus uses it without a null
  // check.
  std::mutex mutex;
  std::vector<int64_t> rounds;
  std::vector<std::chrono::steady_clock::time_point> times;
  CacheObject* cache = nullptr;

  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return rounds.size();
  }
};

int OnStatus(void* context, CacheStats*, CacheStatusInfo*) {
  auto* log = static_cast<StepLog*>(context);
  {
    std::lock_guard<std::mutex> lock(log->mutex);
    log->rounds.push_back(log->cache->GetControlRoundCount());
    log->times.push_back(std::chrono::steady_clock::now());
  }
  // Runs after the log's mutex is released, so no call into the cache is made with that lock held.
  log->cache->MarkReadActivity(nullptr);
  return 0;
}

class CacheControlLoop : public ControlTest {};

TEST_F(CacheControlLoop, RefreshIntervalOf250RunsARoundEveryFourthStep) {
  StepLog steps;
  Start([&](CacheObject& cache) {
    cache.SetStatsRefreshInterval(250);
    cache.SetStatusHook(&OnStatus, &steps);
    steps.cache = &cache;
  });
  // Reports 0 to 12 cover three full groups of four steps and the first step of the fourth.
  constexpr size_t kSteps = 13;
  ASSERT_TRUE(WaitUntil([&] { return steps.Count() >= kSteps; }, 20s));
  // Closed before the mutex is taken, so a report still under way can get the lock and finish.
  cache_->Close();
  std::lock_guard<std::mutex> lock(steps.mutex);
  // i / 4 is integer division: reports 0 to 3 expect 0 rounds, 4 to 7 expect 1, and report 12
  // expects 3.
  for (size_t i = 0; i < kSteps; i++) EXPECT_EQ(steps.rounds[i], static_cast<int64_t>(i / 4)) << i;
  // Twelve waits of 250 ms lie between the first report and the 13th.
  EXPECT_GE(steps.times[kSteps - 1] - steps.times[0], 12 * 250ms - 20ms);
}

// Hook can be called from the cache's threads while the test searches the lines, so both sides
// take the mutex.
struct LogLines {
  std::mutex mutex;
  std::vector<std::string> failures;

  static void Hook(void* context, int level, const char* text) {
    auto* lines = static_cast<LogLines*>(context);
    if (level != DebugLog::kFailure) return;
    std::lock_guard<std::mutex> lock(lines->mutex);
    lines->failures.push_back(text);
  }
  // Matches a whole line, whereas HasControlError accepts the words anywhere in a line.
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& line : failures)
      if (line == text) return true;
    return false;
  }
  bool HasControlError() {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& line : failures)
      if (line.find("control task") != std::string::npos) return true;
    return false;
  }
};

class CacheControlErrors : public ControlTest {
 protected:
  void SetUp() override {
    DebugLog::SetLogLevel(DebugLog::kFailure);
    DebugLog::SetHook(&LogLines::Hook, &lines_);
  }
  // The base teardown runs first, while the hook is still in place, so lines logged during it are
  // collected too. The hook must go before the fixture is destroyed, since it holds a pointer to
  // lines_. Removal names the same function and context that SetUp passed.
  void TearDown() override {
    ControlTest::TearDown();
    DebugLog::RemoveHook(&LogLines::Hook, &lines_);
    DebugLog::SetLogLevel(0);
  }
  LogLines lines_;
};

// The StartCleanup answer is the round's result.
TEST_F(CacheControlErrors, InvalidContextInARoundIsNoError) {
  Start();
  // Set before the cleanup is requested, so the round that serves the request gets this answer.
  log_.startCleanupResult = 0x48000007;
  ASSERT_EQ(cache().RequestCleanup(0), 0);
  // EndCleanup is raised even though StartCleanup answered with an error.
  ASSERT_TRUE(WaitUntil([&] { return log_.endCleanups.load() == 1; }));
  ASSERT_TRUE(WaitForRounds(1));
  EXPECT_EQ(log_.startCleanups.load(), 1);
  // The code is not kept as the task's last error either: Close returns 0 here, but 5 in the next
  // test.
  EXPECT_EQ(cache_->Close(), 0);
  EXPECT_FALSE(lines_.HasControlError());
}

TEST_F(CacheControlErrors, OtherRoundErrorsAreLoggedAndEndTheTaskWithTheLast) {
  Start();
  log_.startCleanupResult = 5;
  ASSERT_EQ(cache().RequestCleanup(0), 0);
  ASSERT_TRUE(WaitUntil([&] { return log_.endCleanups.load() == 1; }));
  ASSERT_TRUE(WaitForRounds(1));
  EXPECT_TRUE(lines_.Has("Error 0x5 happened in control task"));
  // Close hands back the error the control task ended with. The two lines checked below are looked
  // for only after it has returned.
  EXPECT_EQ(cache_->Close(), 5);
  EXPECT_TRUE(lines_.Has("Last error in control task: '' (error code 0x5)"));
  EXPECT_TRUE(lines_.Has("Control task finished with an error 5"));
}

class CacheControlBlockPurge : public ControlTest {
 protected:
  // A limit of 2 * kMiB comes out as 2 blocks, so a block is kMiB bytes and the 4 * kMiB file of
  // the tests fills 4. A failed ASSERT here leaves only this helper, not the calling test.
  void StartLimited() {
    Start([](CacheObject& cache) { cache.SetMaxFileCacheSize(2 * kMiB); });
    ASSERT_EQ(cache().GetMaxFileCacheBlocks(), 2);
  }
};

TEST_F(CacheControlBlockPurge, OpenFileKeepsAtMostTheLimitOfBlocks) {
  StartLimited();
  CacheFile* file = OpenRead("wide", 4 * kMiB);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->GetBlockCount(), 4);
  // The wait also ends below the limit, so that the exact check after it can tell a purge that
  // went too far from one that stopped at 2.
  ASSERT_TRUE(WaitUntil([&] { return file->GetBlockCount() <= 2; }));
  EXPECT_EQ(file->GetBlockCount(), 2);
  EXPECT_TRUE(file->IsOpen());
  std::vector<HookCall> purges = log_.Purges();
  ASSERT_FALSE(purges.empty());
  EXPECT_EQ(purges[0].fileId, "wide");
  // The purged bytes come back from the backend.
  std::vector<char> buffer(static_cast<size_t>(4 * kMiB));
  int result = 0;
  ASSERT_EQ(file->ReadData(0, buffer.data(), static_cast<int>(4 * kMiB), 0,
                           static_cast<int>(4 * kMiB), result),
            0);
  EXPECT_EQ(result, 0);
  // This is the first byte of the fourth block. With only two of four blocks left, the full read
  // has to fetch the other two again.
  EXPECT_EQ(buffer[3 * kMiB], 0x5A);
}

TEST_F(CacheControlBlockPurge, BeforePurgeDelayPostponesTheBlockPurge) {
  StartLimited();
  // Must be set before the file is opened, so that the first purge event already answers with the
  // delay.
  log_.purgeDelay = 10;
  CacheFile* file = OpenRead("wide", 4 * kMiB);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return log_.Purges().size() == 1; }));
  EXPECT_EQ(file->GetNextPurgeTime(), clock_.UnixSeconds() + 10);
  // The hook would now allow the purge, so only the time already stored in the file can hold it
  // back during the next rounds.
  log_.purgeDelay = 0;
  ASSERT_TRUE(WaitForRounds(2));
  EXPECT_EQ(log_.Purges().size(), 1u);
  EXPECT_EQ(file->GetBlockCount(), 4);
  // One second past the stored time of now + 10.
  clock_.AdvanceSeconds(11);
  ASSERT_TRUE(WaitUntil([&] { return file->GetBlockCount() == 2; }));
  // One call was postponed and one let the purge through; the rounds in between made none.
  EXPECT_EQ(log_.Purges().size(), 2u);
}

}  // namespace
}  // namespace control_test
}  // namespace corvenna
