// The core's cache object against CloseCache: no call through the core
// ever meets a deleted object, and CloseCache waits for the calls in
// flight.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "cache/component/cache_component_core.h"
#include "foundation/base/result_codes.h"
#include "foundation/log/debug_log.h"
#include "tests/cache/support/test_cache_core.h"

namespace corvenna {
namespace {

using namespace std::chrono_literals;

constexpr char kFile[] = "remote-file";
// 1 << 20 is 1048576 bytes, so the highest read offset used below, 2 * 65536 = 131072, lies well
// inside the file.
constexpr int kFileSize = 1 << 20;

class CoreCloseRace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The remote content is in place before the file is opened, so later reads have bytes to
    // fetch.
    h_.backend.SetRemote(kFile, std::vector<uint8_t>(kFileSize, 0x5A));
    ASSERT_EQ(core_.OpenCache("", 1), 0) << core_.GetLastError();
    ASSERT_EQ(core_.FileOpen(kFile, kFileSize, 0, nullptr), 0) << core_.GetLastError();
  }

  CoreHarness h_;
  // Declared after h_ because members are initialised in order and this reference binds to a part
  // of h_.
  CacheComponentCore& core_ = h_.core;
};

TEST_F(CoreCloseRace, CallsDuringCloseSucceedOrFindTheCacheClosed) {
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  // Guards against an empty pass: without it, a run in which every call found the cache closed
  // would look fine.
  std::atomic<int> succeeded{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      std::vector<char> buffer(4096);
      int64_t position = t * 65536;
      while (!stop.load()) {
        int complete = 0;
        int64_t size = 0;
        // Threads 0 and 2 read at offsets 0 and 131072, threads 1 and 3 ask for the size.
        int code = (t % 2 == 0)
                       ? core_.FileRead(kFile, position, buffer.data(), 4096, 0, 4096, complete)
                       : core_.FileGetSize(kFile, size);
        if (code == 0) {
          succeeded.fetch_add(1);
        } else if (code != kCacheInternalCacheNotOpen) {
          unexpected.fetch_add(1);
        }
      }
    });
  }
  // Gives the callers time to succeed before the close. The shorter sleep after it lets them go on
  // calling into the closed cache, as the loop ends only on stop.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(core_.CloseCache(0, 0), 0) << core_.GetLastError();
  std::this_thread::sleep_for(20ms);
  stop = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(succeeded.load(), 0);
  EXPECT_EQ(core_.GetActive(), 0);
}

TEST_F(CoreCloseRace, CloseWaitsForAReadHeldInTheBackend) {
  // Queued before the read starts, so that the read is the call that gets held.
  h_.backend.Queue(kBackendEventReadData, BackendStep{.hold = true});
  auto read = std::async(std::launch::async, [&] {
    std::vector<char> buffer(4096);
    int complete = 0;
    return core_.FileRead(kFile, 0, buffer.data(), 4096, 0, 4096, complete);
  });
  // The read must be inside the backend before the close starts; otherwise the close could win and
  // the read would find no cache.
  ASSERT_TRUE(h_.backend.WaitUntilHeld(1, 5000));
  auto close = std::async(std::launch::async, [&] { return core_.CloseCache(0, 0); });
  // Taken out at once: new calls find no cache, the close itself waits.
  EXPECT_EQ(close.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(core_.GetActive(), 0);
  int64_t size = 0;
  EXPECT_EQ(core_.FileGetSize(kFile, size), kCacheInternalCacheNotOpen);
  h_.backend.ReleaseHeld();
  // A read that began before the close still completes normally.
  EXPECT_EQ(read.get(), 0);
  EXPECT_EQ(close.get(), 0);
}

TEST_F(CoreCloseRace, CloseFromAnEventHandlerIsRefused) {
  std::promise<int> fromHandler;
  std::atomic<bool> once{false};
  h_.sink.SetHandler([&](const EventSchema& event, EventParams params) {
    // A promise takes one value only and a second set_value would throw, so the exchange lets just
    // the first read event try the close.
    if (event.id == CORVENNA_BRENNIC_EVENT_READ_DATA && !once.exchange(true))
      fromHandler.set_value(core_.CloseCache(0, 0));
    return 0;
  });
  std::vector<char> buffer(4096);
  int complete = 0;
  core_.FileRead(kFile, 0, buffer.data(), 4096, 0, 4096, complete);
  // Taking the future after the value was set is fine, since the promise's shared state keeps it.
  auto result = fromHandler.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), kCacheInternalInvalidContext);
  EXPECT_EQ(core_.GetActive(), 1);
  // The handler refers to locals of this test, which are destroyed before the fixture's sink.
  h_.sink.SetHandler({});
  // The refused attempt left the cache open, and the same call succeeds from outside a handler.
  EXPECT_EQ(core_.CloseCache(0, 0), 0);
}

}  // namespace
}  // namespace corvenna
