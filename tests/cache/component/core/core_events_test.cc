// The hooks the core hands the cache object and the process-wide log: each
// raises its event on the sink with the arguments in slot order, and an
// event handler's error comes back as the hook's result and the calling
// thread's last error.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "cache/component/cache_component_core.h"
#include "foundation/base/result_codes.h"
#include "foundation/base/time_helpers.h"
#include "foundation/log/debug_log.h"
#include "tests/cache/support/test_cache_core.h"

namespace corvenna {
namespace {

constexpr int kDoneSlot = 6;
constexpr int kResultSlot = 8;
constexpr int kDelaySlot = 3;

// The Log events of one line; the cache's workers log lines of their own.
std::vector<RecordedCacheEvent> LogLines(RecordingCacheSink& sink, const std::string& text) {
  std::vector<RecordedCacheEvent> found;
  for (const RecordedCacheEvent& event : sink.Events(CORVENNA_BRENNIC_EVENT_LOG))
    if (event.texts == std::vector<std::string>{text}) found.push_back(event);
  return found;
}

class CoreEvents : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(core_.OpenCache("", 1), 0) << core_.GetLastError(); }

  CacheObject& cache() { return *core_.GetCacheObjectForTest(); }

  // A handler that reports code through the event error, as the front does
  // for a failing application handler.
  void FailEvents(int id, int code) {
    h_.sink.SetHandler([this, id, code](const EventSchema& event, EventParams) {
      if (event.id != id) return 0;
      core_.SetEventErrorAndCode(code, "");
      return code;
    });
  }

  CoreHarness h_;
  CacheComponentCore& core_ = h_.core;
};

TEST_F(CoreEvents, ReadDataCarriesItsSlotsAndCopiesTheAnswers) {
  h_.sink.SetHandler([](const EventSchema& event, EventParams params) {
    if (event.id != CORVENNA_BRENNIC_EVENT_READ_DATA) return 0;
    *static_cast<int*>(params[kDoneSlot]) = 3;
    *static_cast<int*>(params[kResultSlot]) = 0x81;
    return 0;
  });
  char buffer[8] = {};
  int context = 0;
  int done = 1;
  int result = -1;
  EXPECT_EQ(cache().CallReadData("file-a", &context, 100, 40, buffer, 8, 2, &done, &result), 0);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(result, 0x81);
  auto events = h_.sink.Events(CORVENNA_BRENNIC_EVENT_READ_DATA);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].texts.size(), 1u);
  EXPECT_EQ(events[0].texts[0], "file-a");
  // Size, position, flags, count, done as raised, result as raised.
  EXPECT_EQ(events[0].values, (std::vector<int64_t>{100, 40, 2, 8, 1, 0}));
}

TEST_F(CoreEvents, AHandlerErrorOfMinusOneBecomes14AndDoneStays) {
  for (int id : {CORVENNA_BRENNIC_EVENT_READ_DATA, CORVENNA_BRENNIC_EVENT_WRITE_DATA}) {
    SCOPED_TRACE(id);
    h_.sink.SetHandler([this, id](const EventSchema& event, EventParams params) {
      if (event.id != id) return 0;
      *static_cast<int*>(params[kDoneSlot]) = 8;
      core_.SetEventErrorAndCode(-1, "");
      return -1;
    });
    char buffer[8] = {};
    int done = 2;
    int result = 0;
    int code = id == CORVENNA_BRENNIC_EVENT_READ_DATA
                   ? cache().CallReadData("f", nullptr, 8, 0, buffer, 8, 0, &done, &result)
                   : cache().CallWriteData("f", nullptr, 8, 0, buffer, 8, 0, &done, &result);
    EXPECT_EQ(code, 14);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(core_.GetLastErrorCode(), 14);
    EXPECT_STREQ(core_.GetLastError(), strerror(14));
  }
}

TEST_F(CoreEvents, HandlerCodesGoToTheLastErrorWithTheirTexts) {
  FailEvents(CORVENNA_BRENNIC_EVENT_START_CLEANUP, 0x4800000D);
  EXPECT_EQ(cache().FireStartCleanup(), 0x4800000D);
  EXPECT_EQ(core_.GetLastErrorCode(), 0x4800000D);
  EXPECT_STREQ(core_.GetLastError(),
               "The requested operation cannot be completed because the specified file is not "
               "found");
  // The next event starts from a clear event error.
  h_.sink.SetHandler({});
  EXPECT_EQ(cache().FireStartCleanup(), 0);
  EXPECT_EQ(cache().FireEndCleanup(), 0);
  EXPECT_EQ(h_.sink.Events(CORVENNA_BRENNIC_EVENT_START_CLEANUP).size(), 2u);
  EXPECT_EQ(h_.sink.Events(CORVENNA_BRENNIC_EVENT_END_CLEANUP).size(), 1u);
}

TEST_F(CoreEvents, BeforeFlushAndPurgeCarryTheTimeAndReturnTheDelay) {
  for (int id : {CORVENNA_BRENNIC_EVENT_BEFORE_FLUSH, CORVENNA_BRENNIC_EVENT_BEFORE_PURGE}) {
    SCOPED_TRACE(id);
    h_.sink.ClearEvents();
    h_.sink.SetHandler([id](const EventSchema& event, EventParams params) {
      if (event.id == id) *static_cast<int*>(params[kDelaySlot]) = 5;
      return 0;
    });
    int delay = 0;
    int code = id == CORVENNA_BRENNIC_EVENT_BEFORE_FLUSH
                   ? cache().FireBeforeFlush("file-b", nullptr, 1700000000, &delay)
                   : cache().FireBeforePurge("file-b", nullptr, 1700000000, &delay);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(delay, 5);
    auto events = h_.sink.Events(id);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].texts, std::vector<std::string>{"file-b"});
    EXPECT_EQ(events[0].values,
              (std::vector<int64_t>{static_cast<int64_t>(UnixToFileTicks(1700000000)), 0}));
  }
}

TEST(CoreStatus, StoresTheFiguresAndTheTextOnlyWhenValid) {
  // No open cache: its control task would report figures of its own.
  CacheComponentCore core_;
  CacheStats stats;
  stats.storageSize = 1000;
  stats.presentDataSize = 600;
  stats.changedDataSize = 200;
  stats.changedFileCount = 2;
  CacheStatusInfo info;
  info.SetErrorCode(5);
  info.SetErrorText("remote gone");
  info.SetFlags(CacheStatusInfo::kTextValid);
  core_.StoreStatus(&stats, &info);
  EXPECT_EQ(core_.GetStorageSize(), 1000);
  EXPECT_EQ(core_.GetPresentDataSize(), 600);
  EXPECT_EQ(core_.GetChangedDataSize(), 200);
  EXPECT_EQ(core_.GetChangedFileCount(), 2);
  EXPECT_EQ(core_.GetStatusErrorCode(), 5);
  EXPECT_STREQ(core_.GetStatusErrorText(), "remote gone");
  // Without the valid flag the code changes and the text stays.
  info.SetErrorCode(0);
  info.SetErrorText("ignored");
  info.SetFlags(0);
  core_.StoreStatus(nullptr, &info);
  EXPECT_EQ(core_.GetStatusErrorCode(), 0);
  EXPECT_STREQ(core_.GetStatusErrorText(), "remote gone");
  EXPECT_EQ(core_.GetStorageSize(), 1000);
}

TEST_F(CoreEvents, RefreshStatisticsStoresTheCachesFigures) {
  ASSERT_EQ(core_.RefreshStatistics(), 0) << core_.GetLastError();
  CacheStats stats = cache().GetStatsSnapshot();
  EXPECT_GT(stats.storageSize, 0);
  // The control task may report newer figures meanwhile; none are empty.
  EXPECT_GT(core_.GetStorageSize(), 0);
  EXPECT_EQ(core_.GetChangedFileCount(), 0);
}

TEST(CoreStatus, TextCopiesBelongToTheirThreads) {
  CacheComponentCore core_;
  CacheStatusInfo info;
  info.SetFlags(CacheStatusInfo::kTextValid);
  info.SetErrorText("first");
  core_.StoreStatus(nullptr, &info);
  const char* mine = core_.GetStatusErrorText();
  std::string theirs;
  std::thread other([&] {
    info.SetErrorText("second");
    core_.StoreStatus(nullptr, &info);
    theirs = core_.GetStatusErrorText();
  });
  other.join();
  EXPECT_EQ(theirs, "second");
  EXPECT_STREQ(mine, "first");  // untouched until this thread asks again
  EXPECT_STREQ(core_.GetStatusErrorText(), "second");
}

TEST_F(CoreEvents, LogLinesRaiseLogAndAFailingHandlerSetsTheLastError) {
  int level = DebugLog::GetLogLevel();
  DebugLog::SetLogLevel(DebugLog::kFailure);
  h_.sink.ClearEvents();
  DebugLog::Write(DebugLog::kFailure, "line one");
  auto events = LogLines(h_.sink, "line one");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].values, std::vector<int64_t>{1});

  FailEvents(CORVENNA_BRENNIC_EVENT_LOG, -1);
  core_.ClearLastError();
  DebugLog::Write(DebugLog::kFailure, "line two");
  EXPECT_EQ(core_.GetLastErrorCode(), 14);
  DebugLog::SetLogLevel(level);
}

TEST_F(CoreEvents, ADestroyedCoreGetsNoMoreLines) {
  int level = DebugLog::GetLogLevel();
  DebugLog::SetLogLevel(DebugLog::kDetail);
  {
    CoreHarness second;
    ASSERT_EQ(second.core.OpenCache("", 1), 0);  // the hook is now the second core's
    second.sink.ClearEvents();
    DebugLog::Write(DebugLog::kFailure, "to second");
    EXPECT_EQ(LogLines(second.sink, "to second").size(), 1u);
  }
  // Gone with it, not handed back: this core sees nothing and nothing
  // reaches the freed one (ASan).
  h_.sink.ClearEvents();
  DebugLog::Write(DebugLog::kFailure, "after");
  EXPECT_TRUE(LogLines(h_.sink, "after").empty());
  // A core that is not the hook's owner leaves the hook alone.
  ASSERT_EQ(core_.CloseCache(0, 0), 0);
  ASSERT_EQ(core_.OpenCache("", 1), 0);
  { CacheComponentCore bystander; }
  DebugLog::Write(DebugLog::kFailure, "still mine");
  EXPECT_EQ(LogLines(h_.sink, "still mine").size(), 1u);
  DebugLog::SetLogLevel(level);
}

TEST_F(CoreEvents, RaisersWithoutASinkRaiseNothing) {
  CacheComponentCore lone;
  int answer = 0;
  EXPECT_EQ(lone.FireBeforeFlush("x", nullptr, 0, answer), 0);
  EXPECT_EQ(lone.FireError(5, "text"), 0);
  int64_t value = 0;
  EXPECT_EQ(lone.FireRequest2000(value), 0);
}

}  // namespace
}  // namespace corvenna
