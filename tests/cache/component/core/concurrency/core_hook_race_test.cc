// Destruction and settings against other threads: no log line reaches a
// destroyed core, and setters may run beside an open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "cache/component/cache_component_core.h"
#include "foundation/base/result_codes.h"
#include "foundation/log/debug_log.h"
#include "tests/cache/support/test_cache_core.h"

namespace corvenna {
namespace {

using namespace std::chrono_literals;

TEST(CoreLogHookRace, DestroyedCoresGetNoLinesFromOtherThreads) {
  int level = DebugLog::GetLogLevel();
  DebugLog::SetLogLevel(DebugLog::kDetail);
  std::atomic<bool> stop{false};
  std::thread logger([&] {
    while (!stop.load()) DebugLog::Write(DebugLog::kFailure, "from another thread");
  });
  for (int round = 0; round < 10; ++round) {
    auto harness = std::make_unique<CoreHarness>();
    ASSERT_EQ(harness->core.OpenCache("", 1), 0);
    std::this_thread::sleep_for(2ms);
    harness.reset();  // an open cache: closed and deleted, hook removed
  }
  stop = true;
  logger.join();
  DebugLog::SetLogLevel(level);
}

TEST(CoreSettingsRace, SettersBesideOpenAndClose) {
  CoreHarness h;
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    int i = 0;
    while (!stop.load()) {
      h.core.SetFlushPolicy(i % 5);
      h.core.SetAutoFlush(i % 2);
      h.core.SetOffline(0);
      h.core.SetUserData(i);
      h.core.SetCacheLocation(h.dir.path().c_str());
      ++i;
    }
  });
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(h.core.OpenCache("", 1), 0) << h.core.GetLastError();
    EXPECT_EQ(h.core.CloseCache(0, 0), 0);
  }
  stop = true;
  setter.join();
}

}  // namespace
}  // namespace corvenna
