#include "foundation/log/debug_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/log_buffer_pool.h"
#include "foundation/sync/manual_reset_event.h"

namespace corvenna {
namespace {

struct Line {
  int level;
  std::string text;
};

// Collects the lines its hook receives; removes the hook when destroyed.
class CapturedLog {
 public:
  explicit CapturedLog(int level) {
    DebugLog::SetLogLevel(level);
    DebugLog::SetHook(&CapturedLog::Hook, this);
  }
  ~CapturedLog() {
    DebugLog::RemoveHook(&CapturedLog::Hook, this);
    DebugLog::SetLogLevel(0);
  }
  std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  static void Hook(void* context, int level, const char* text) {
    auto* self = static_cast<CapturedLog*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({level, text ? text : "<null>"});
  }
  std::mutex mutex_;
  std::vector<Line> lines_;
};

TEST(DebugLogTest, LinesAboveTheLevelProduceNothing) {
  CapturedLog log(3);
  DebugLog::Write(4, "detail");
  DebugLog::WriteFormat(4, "detail %lld", 1LL);
  DebugLog::Write(3, "information");
  DebugLog::WriteFormat(1, "failure %lld of %s", 2LL, "two");
  DebugLog::SetLogLevel(0);
  DebugLog::Write(1, "after level 0");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 3);
  EXPECT_EQ(lines[0].text, "information");
  EXPECT_EQ(lines[1].level, 1);
  EXPECT_EQ(lines[1].text, "failure 2 of two");
}

TEST(DebugLogTest, FormsFormatTheirArguments) {
  CapturedLog log(4);
  // Read through volatile so that the compiler cannot see the null text a
  // caller may hold, nor the formats that write nothing.
  const char* volatile unknown_text = nullptr;
  const char* no_text = unknown_text;
  const char* empty_format = "";
  const char* no_format = nullptr;
  DebugLog::WriteFormat(4, "[%s]", no_text);
  DebugLog::WriteFormat(4, "%s=%s", "key", no_text);
  DebugLog::WriteFormat(4, "%lld-%lld", -1LL, 9223372036854775807LL);
  DebugLog::WriteFormat(4, "%lld:%s", 5LL, "x");
  DebugLog::WriteFormat(4, "%016llX %lld %lld", 0x7f00deadbeefLL, 16LL, 17LL);
  DebugLog::WriteFormat(4, empty_format, "ignored", "format");  // empty format: nothing
  DebugLog::WriteFormat(4, no_format, 1LL);
  DebugLog::Write(4, "");  // an empty text goes through as it is
  std::vector<std::string> expected = {
      "[(null)]", "key=(null)", "-1-9223372036854775807", "5:x", "00007F00DEADBEEF 16 17", ""};
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(lines[i].text, expected[i]);
}

TEST(DebugLogTest, LongLinesAreFormattedWhole) {
  CapturedLog log(4);
  std::vector<std::string> expected;
  for (size_t length : {2046u, 2047u, 2048u, 5000u}) {
    std::string text(length, 'x');
    DebugLog::WriteFormat(4, "%s%s", text.c_str(), "!");
    expected.push_back(text + "!");
    // Wide fields are not allowed for by any estimate from the arguments.
    DebugLog::WriteFormat(4, "%5000lld", 7LL);
    expected.push_back(std::string(4999, ' ') + "7");
  }
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(lines[i].text, expected[i]) << i;
}

TEST(DebugLogTest, WithoutHookNothingIsCalled) {
  DebugLog::SetLogLevel(4);
  DebugLog::SetHook(nullptr, nullptr);
  DebugLog::Write(1, "nowhere");
  DebugLog::WriteFormat(1, "%s", "nowhere");
  DebugLog::SetLogLevel(0);
  SUCCEED();
}

TEST(DebugLogTest, SetHookReplacesHookAndContextTogether) {
  CapturedLog first(4);
  DebugLog::Write(4, "to first");
  {
    CapturedLog second(4);
    DebugLog::Write(4, "to second");
    EXPECT_EQ(second.lines().size(), 1u);
  }
  // The second owner removed only its own hook; the first was replaced.
  DebugLog::SetLogLevel(4);
  DebugLog::Write(4, "to nobody");
  EXPECT_EQ(first.lines().size(), 1u);
}

// Many threads log while the hook is swapped; every line must reach a hook
// with its own context, and RemoveHook must not return while a call is in it.
TEST(DebugLogTest, RemoveHookWaitsForCallsInFlight) {
  struct Owner {
    std::atomic<int> inside{0};
    std::atomic<bool> removed{false};
    std::atomic<bool> late_call{false};
    ManualResetEvent entered;  // set by every call: several may enter at once
  };
  Owner owner;
  owner.entered.Init();
  auto hook = [](void* context, int, const char*) {
    auto* self = static_cast<Owner*>(context);
    if (self->removed.load()) self->late_call = true;
    self->inside.fetch_add(1);
    self->entered.Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    self->inside.fetch_sub(1);
  };
  DebugLog::SetLogLevel(2);
  DebugLog::SetHook(hook, &owner);
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int i = 0; i < 4; i++)
    loggers.emplace_back([&] {
      while (!stop.load()) DebugLog::WriteFormat(2, "line %lld", 1LL);
    });
  owner.entered.Wait(-1);
  DebugLog::RemoveHook(hook, &owner);
  EXPECT_EQ(owner.inside.load(), 0);
  owner.removed = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  for (auto& logger : loggers) logger.join();
  EXPECT_FALSE(owner.late_call.load());
  DebugLog::SetLogLevel(0);
}

TEST(LogBufferPoolTest, KeepsAtMostItsMaximumAndReusesBuffers) {
  LogBufferPool pool(64, 2);
  char* a = pool.Acquire(10);
  char* b = pool.Acquire(64);
  char* large = pool.Acquire(500);
  ASSERT_TRUE(a && b && large);
  pool.Release(a);
  pool.Release(large);  // kept too: at least as large as the pooled size
  pool.Release(b);      // the pool is full: freed
  EXPECT_EQ(pool.KeptCount(), 2);
  char* reused = pool.Acquire(64);
  EXPECT_EQ(reused, large);  // the last kept buffer comes back first
  EXPECT_EQ(pool.KeptCount(), 1);
  pool.Release(reused);
  pool.Release(nullptr);
  EXPECT_EQ(pool.KeptCount(), 2);
}

TEST(LogBufferPoolTest, UnusableParametersKeepNothing) {
  for (auto [size, kept] : {std::pair{0, 4}, std::pair{64, -1}, std::pair{64, 0}}) {
    LogBufferPool pool(size, kept);
    char* buffer = pool.Acquire(32);
    ASSERT_NE(buffer, nullptr);
    pool.Release(buffer);
    EXPECT_EQ(pool.KeptCount(), 0);
  }
}

}  // namespace
}  // namespace corvenna
