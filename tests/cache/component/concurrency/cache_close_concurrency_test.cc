// Closing a cache while other threads are inside operations and backend
// calls, and the serialisation of backend calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "cache/component/cache_object.h"
#include "foundation/base/result_codes.h"
#include "tests/support/scratch_dir.h"

namespace corvenna {
namespace {

using namespace std::chrono_literals;

// Counts the threads inside the hook and remembers the most at once. A call
// lingers until a second call is inside or its patience runs out, so that
// calls that may overlap do.
struct OverlapProbe {
  // Threads between the hook's entry and exit right now; a lingering call polls it to see a second
  // one arrive.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> calls{0};
  // The longest one call lingers. When calls are serialised no second one can arrive, so each
  // spends all of it.
  std::chrono::milliseconds patience{40};
};

int ProbeHook(void* context, const char*, void*, int64_t, int64_t, void*, int count, int* done, int,
              int* result) {
  auto* probe = static_cast<OverlapProbe*>(context);
  int now = probe->inside.fetch_add(1) + 1;
  int most = probe->most.load();
  // A failed exchange reloads most, so the loop ends once this thread has stored its count or
  // another has stored one at least as high. A plain store could lower the maximum.
  while (now > most && !probe->most.compare_exchange_weak(most, now)) {
  }
  auto until = std::chrono::steady_clock::now() + probe->patience;
  // The second call finds 2 and leaves without lingering. The first may sleep through that visit
  // and wait on, but most has recorded the 2 by then.
  while (probe->inside.load() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  probe->calls.fetch_add(1);
  probe->inside.fetch_sub(1);
  *done = count;
  *result = 0;
  return 0;
}

class CacheCloseWhileBusy : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_ = std::make_unique<CacheObject>("store.vault", dir_.File("cache").c_str());
  }

  ScratchDir dir_;
  // Declared after dir_, so it is destroyed first, while its directory still exists.
  std::unique_ptr<CacheObject> cache_;
};

TEST_F(CacheCloseWhileBusy, CloseWaitsForRunningOperationsAndRefusesNewOnes) {
  OverlapProbe probe;
  probe.patience = 2ms;
  cache_->SetReadDataHook(&ProbeHook, &probe);
  ASSERT_EQ(cache_->Open(0, nullptr, 1), 0);
  std::atomic<int> inside{0};
  std::atomic<int> entered{0};
  std::atomic<bool> closed{false};
  std::atomic<int> entered_after_close{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      // There is no stop flag: a thread leaves only when an operation is refused, so the joins
      // below depend on Close.
      for (;;) {
        // Declared first in the loop body, so it is destroyed last: inside is lowered while the
        // operation still runs. That is why inside must be 0 once Close has waited for the
        // operations.
        CacheOperation operation(*cache_);
        if (operation.result() != 0) {
          EXPECT_EQ(operation.result(), kCacheInternalCacheNotOpen);
          return;
        }
        // closed is set only after Close has returned, so a thread that reads true here was let in
        // too late.
        if (closed.load()) entered_after_close.fetch_add(1);
        inside.fetch_add(1);
        entered.fetch_add(1);
        char buffer[64];
        int done = 0;
        int result = 0;
        EXPECT_EQ(cache_->CallReadData("f", nullptr, 64, 0, buffer, 64, 0, &done, &result), 0);
        std::this_thread::sleep_for(1ms);
        inside.fetch_sub(1);
      }
    });
  }
  while (entered.load() < 30) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(cache_->Close(1, 1), 0);
  closed.store(true);
  // Every operation that had begun has ended; none begins any more.
  EXPECT_EQ(inside.load(), 0);
  // The late entries can be judged only after the join, since a thread might still be on its way
  // in.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(entered_after_close.load(), 0);
  EXPECT_EQ(cache_->BeginOperation(), kCacheInternalCacheNotOpen);
  EXPECT_FALSE(cache_->HasControlTask());
}

TEST_F(CacheCloseWhileBusy, ConcurrentClosesCloseOnce) {
  ASSERT_EQ(cache_->Open(0, nullptr, 1), 0);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Closes that find the cache already closed, or being closed, must return 0 too.
      if (cache_->Close(1, 1) != 0) failures.fetch_add(1);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(cache_->GetVault(), nullptr);
  EXPECT_FALSE(cache_->HasControlTask());
}

// Several threads call the backend at once; the mode decides whether two
// hook calls may overlap.
int MostOverlapping(int serializationMode) {
  // The cache is never opened: the backend calls reach the hooks without it, so no storage is
  // needed at this path.
  CacheObject cache("name", "/nowhere");
  cache.SetSerializationMode(serializationMode);
  OverlapProbe probe;
  cache.SetReadDataHook(&ProbeHook, &probe);
  cache.SetWriteDataHook(&ProbeHook, &probe);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 3; ++i) {
        char buffer[64];
        int done = 0;
        int result = 0;
        // Thread 0 reads, writes, reads while thread 1 writes, reads, writes. Reads thus meet
        // writes, and mode 1 has to keep the two kinds apart as well.
        if ((t + i) % 2 == 0)
          cache.CallReadData("f", nullptr, 64, 0, buffer, 64, 0, &done, &result);
        else
          cache.CallWriteData("f", nullptr, 64, 0, buffer, 64, 0, &done, &result);
      }
    });
  for (std::thread& thread : threads) thread.join();
  // Four threads with three calls each; a call that skipped its hook would make the maximum
  // meaningless.
  EXPECT_EQ(probe.calls.load(), 12);
  return probe.most.load();
}

TEST(CacheBackendSerialisation, ModeOneNeverOverlapsHookCalls) {
  EXPECT_EQ(MostOverlapping(1), 1);
}

TEST(CacheBackendSerialisation, OtherModesLetHookCallsOverlap) {
  EXPECT_GE(MostOverlapping(3), 2);
  EXPECT_GE(MostOverlapping(0), 2);
}

}  // namespace
}  // namespace corvenna
