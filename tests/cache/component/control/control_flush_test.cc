// Automatic flushes of open files: which files a round flushes by the flush
// policy, and how a BeforeFlush delay postpones one on the tick clock.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/cache/component/control/control_fixture.h"

namespace corvenna {
namespace control_test {
namespace {

constexpr int kSizeThresholdMiB = 2;
constexpr int kIdleSeconds = 5;

class CacheControlFlush : public ControlTest {
 protected:
  void StartFlushing(int policy, int autoFlush = 1) {
    Start([=](CacheObject& cache) {
      cache.SetAutoFlush(autoFlush);
      cache.SetFlushPolicy(policy);
      cache.SetFlushSizeThreshold(kSizeThresholdMiB);
      cache.SetFlushTimeThreshold(kIdleSeconds);
    });
  }

  // An open file of 2 MiB with one changed block, or two when big.
  CacheFile* Changed(const std::string& fileId, bool big) {
    CacheFile* file = OpenRead(fileId, 2 * kMiB);
    if (file == nullptr) return nullptr;
    const char bytes[8] = "written";
    int result = 0;
    EXPECT_EQ(file->WriteData(0, bytes, 8, 0, 8, result), 0);
    if (big) {
      EXPECT_EQ(file->WriteData(kMiB, bytes, 8, 0, 8, result), 0);
    }
    EXPECT_EQ(file->GetChangedBlockCount(), big ? 2 : 1);
    return file;
  }

  std::set<std::string> WrittenFiles() {
    std::set<std::string> ids;
    for (const BackendCall& call : backend_.Calls(kBackendEventWriteData)) ids.insert(call.fileId);
    return ids;
  }
};

struct PolicyCase {
  int policy;
  int autoFlush;
  // Of the files "small-idle", "big-idle", "small-fresh", "big-fresh".
  std::set<std::string> flushed;
};

// Size: two changed blocks reach the 2 MiB threshold, one does not. Time:
// the idle files were written 5 s of the tick clock before the round.
TEST_F(CacheControlFlush, PolicyDecidesWhichOpenFilesAreFlushed) {
  const std::vector<PolicyCase> cases = {
      {0, 1, {}},
      {1, 1, {"big-idle", "big-fresh"}},
      {2, 1, {"small-idle", "big-idle"}},
      {3, 1, {"small-idle", "big-idle", "big-fresh"}},
      {4, 1, {"big-idle"}},
      {3, 0, {}},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE("policy " + std::to_string(c.policy) + " autoFlush " +
                 std::to_string(c.autoFlush));
    backend_.ClearCalls();
    StartFlushing(c.policy, c.autoFlush);
    ASSERT_NE(Changed("small-idle", false), nullptr);
    ASSERT_NE(Changed("big-idle", true), nullptr);
    clock_.AdvanceSeconds(kIdleSeconds);
    ASSERT_NE(Changed("small-fresh", false), nullptr);
    ASSERT_NE(Changed("big-fresh", true), nullptr);
    ASSERT_TRUE(WaitForRounds(2));
    // Started flushes send on the writers' tasks.
    WaitUntil([&] { return WrittenFiles() == c.flushed; }, 10s);
    ASSERT_TRUE(WaitForRounds(1));
    EXPECT_EQ(WrittenFiles(), c.flushed);
    std::set<std::string> asked;
    for (const HookCall& call : log_.Flushes()) asked.insert(call.fileId);
    EXPECT_EQ(asked, c.flushed);
    {
      std::lock_guard<std::mutex> lock(log_.mutex);
      log_.flushes.clear();
    }
    EXPECT_EQ(cache_->Close(1, 1), 0);
    cache_.reset();
  }
}

TEST_F(CacheControlFlush, BeforeFlushDelayPostponesOnTheTickClock) {
  StartFlushing(2);
  CacheFile* file = Changed("late", false);
  ASSERT_NE(file, nullptr);
  log_.flushDelay = 5;
  clock_.AdvanceSeconds(kIdleSeconds);
  ASSERT_TRUE(WaitUntil([&] { return log_.Flushes().size() == 1; }));
  const int64_t asked = log_.Flushes()[0].tick;
  EXPECT_EQ(file->GetNextFlushTick(), asked + 5000);
  log_.flushDelay = 0;
  // One millisecond short of the delay: rounds come and go, nothing is sent.
  clock_.AdvanceMillis(4999);
  ASSERT_TRUE(WaitForRounds(2));
  EXPECT_EQ(log_.Flushes().size(), 1u);
  EXPECT_TRUE(WrittenFiles().empty());
  clock_.AdvanceMillis(1);
  ASSERT_TRUE(WaitUntil([&] { return !WrittenFiles().empty(); }));
  std::vector<HookCall> flushes = log_.Flushes();
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_EQ(flushes[1].tick - asked, 5000);
  EXPECT_EQ(WrittenFiles(), std::set<std::string>{"late"});
}

// A file that nothing changed, or a cache that is offline, is not flushed.
TEST_F(CacheControlFlush, NothingIsFlushedWhileOffline) {
  StartFlushing(3);
  ASSERT_NE(Changed("kept", true), nullptr);
  ASSERT_NE(OpenRead("clean", kMiB), nullptr);
  cache().SetOffline(1);
  clock_.AdvanceSeconds(kIdleSeconds);
  ASSERT_TRUE(WaitForRounds(2));
  EXPECT_TRUE(log_.Flushes().empty());
  EXPECT_TRUE(WrittenFiles().empty());
  cache().SetOffline(0);
  ASSERT_TRUE(WaitUntil([&] { return !WrittenFiles().empty(); }));
  EXPECT_EQ(WrittenFiles(), std::set<std::string>{"kept"});
}

}  // namespace
}  // namespace control_test
}  // namespace corvenna
