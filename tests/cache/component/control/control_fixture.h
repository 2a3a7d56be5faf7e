// An open test cache whose control task runs on a moved clock, with the
// hooks the control tests watch (BeforeFlush, BeforePurge, StartCleanup,
// EndCleanup) recorded with the round they came in, and cached files made
// as the engine makes them: read from the fake backend and closed, kept
// open, pinned, or left an orphan with a changed block.
#ifndef CORVENNA_TESTS_CACHE_COMPONENT_CONTROL_CONTROL_FIXTURE_H_
#define CORVENNA_TESTS_CACHE_COMPONENT_CONTROL_CONTROL_FIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/cache_maps.h"
#include "tests/cache/support/fake_backend.h"
#include "tests/cache/support/moved_clock.h"
#include "tests/cache/support/test_cache.h"

namespace corvenna {
namespace control_test {

using namespace std::chrono_literals;

constexpr int64_t kMiB = 0x100000;

// One BeforeFlush or BeforePurge call.
struct HookCall {
  std::string fileId;
  int64_t round = 0;
  int64_t tick = 0;
  int64_t usedBytes = 0;
  std::chrono::steady_clock::time_point at;
};

// The hooks' records; each answers the delay set for it.
struct HookLog {
  std::mutex mutex;
  std::vector<HookCall> flushes;
  std::vector<HookCall> purges;
  std::atomic<int> flushDelay{0};
  std::atomic<int> purgeDelay{0};
  // Answered once, before purgeDelay.
  std::atomic<int> purgeDelayOnce{0};
  std::atomic<int> startCleanups{0};
  std::atomic<int> endCleanups{0};
  std::atomic<int> startCleanupResult{0};
  // The next BeforePurge cancels the cleanup request.
  std::atomic<bool> cancelCleanupOnPurge{false};
  // BeforePurge deletes the file itself.
  std::atomic<bool> deleteOnPurge{false};
  CacheObject* cache = nullptr;
  MovedClock* clock = nullptr;

  std::vector<HookCall> Flushes() {
    std::lock_guard<std::mutex> lock(mutex);
    return flushes;
  }
  std::vector<HookCall> Purges() {
    std::lock_guard<std::mutex> lock(mutex);
    return purges;
  }
};

inline int64_t UsedBytes(CacheObject& cache) {
  int64_t size = 0;
  int64_t free = 0;
  EXPECT_EQ(cache.GetVault()->GetVaultSize(size), 0);
  EXPECT_EQ(cache.GetVault()->GetFreeSpaceWithoutGrowth(free), 0);
  return size - free;
}

inline HookCall Record(HookLog& log, const char* fileId) {
  HookCall call;
  call.fileId = fileId;
  call.round = log.cache->GetControlRoundCount();
  call.tick = log.clock->TickMillis();
  call.usedBytes = UsedBytes(*log.cache);
  call.at = std::chrono::steady_clock::now();
  return call;
}

inline int OnBeforeFlush(void* context, const char* fileId, void*, int64_t, int* delay) {
  auto* log = static_cast<HookLog*>(context);
  HookCall call = Record(*log, fileId);
  std::lock_guard<std::mutex> lock(log->mutex);
  log->flushes.push_back(call);
  *delay = log->flushDelay.load();
  return 0;
}

inline int OnBeforePurge(void* context, const char* fileId, void*, int64_t, int* delay) {
  auto* log = static_cast<HookLog*>(context);
  HookCall call = Record(*log, fileId);
  if (log->deleteOnPurge.load()) {
    EXPECT_EQ(log->cache->DeleteCachedFile(fileId), 0);
  }
  if (log->cancelCleanupOnPurge.exchange(false)) {
    EXPECT_EQ(log->cache->CancelCleanup(), 0);
  }
  std::lock_guard<std::mutex> lock(log->mutex);
  log->purges.push_back(call);
  int once = log->purgeDelayOnce.exchange(0);
  *delay = once != 0 ? once : log->purgeDelay.load();
  return 0;
}

inline int OnStartCleanup(void* context) {
  auto* log = static_cast<HookLog*>(context);
  log->startCleanups++;
  return log->startCleanupResult.load();
}

inline int OnEndCleanup(void* context) {
  static_cast<HookLog*>(context)->endCleanups++;
  return 0;
}

class ControlTest : public ::testing::Test {
 public:
  using Settings = std::function<void(CacheObject&)>;

  // The cache with the test's settings; the clock and the hooks are set on
  // every object Reopen builds.
  void Start(Settings settings = {}) {
    settings_ = std::move(settings);
    cache_ = std::make_unique<TestCache>(&backend_, [this](CacheObject& cache) {
      cache.SetClock(&clock_);
      cache.SetStatsRefreshInterval(0);
      cache.SetBeforeFlushHook(&OnBeforeFlush, &log_);
      cache.SetBeforePurgeHook(&OnBeforePurge, &log_);
      cache.SetStartCleanupHook(&OnStartCleanup, &log_);
      cache.SetEndCleanupHook(&OnEndCleanup, &log_);
      if (settings_) settings_(cache);
      log_.cache = &cache;
    });
    log_.clock = &clock_;
    ASSERT_EQ(cache_->Open(), 0);
  }

  void TearDown() override {
    if (cache_ && cache().IsOpen()) cache_->Close();
  }

  CacheObject& cache() { return cache_->object(); }

  // A file of `bytes` bytes, read whole from the backend and left open.
  CacheFile* OpenRead(const std::string& fileId, int64_t bytes) {
    backend_.SetRemote(fileId, std::vector<uint8_t>(static_cast<size_t>(bytes), 0x5A));
    CacheFile* file = cache_->AddFile(fileId.c_str(), bytes);
    if (file == nullptr) return nullptr;
    EXPECT_EQ(file->Open(nullptr), 0);
    std::vector<char> buffer(static_cast<size_t>(bytes));
    int result = 0;
    EXPECT_EQ(file->ReadData(0, buffer.data(), static_cast<int>(bytes), 0, static_cast<int>(bytes),
                             result),
              0);
    EXPECT_EQ(result, 0);
    return file;
  }

  // The same, closed with its blocks kept: last used now on the clock.
  CacheFile* AddClosed(const std::string& fileId, int64_t bytes) {
    CacheFile* file = OpenRead(fileId, bytes);
    if (file != nullptr) {
      EXPECT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
    }
    return file;
  }

  // Open, written over its first bytes, closed without a flush: the change
  // stays in the storage only.
  CacheFile* AddOrphan(const std::string& fileId, int64_t bytes) {
    CacheFile* file = OpenRead(fileId, bytes);
    if (file == nullptr) return nullptr;
    const char changed[16] = "changed";
    int result = 0;
    EXPECT_EQ(file->WriteData(0, changed, 16, 0, 16, result), 0);
    EXPECT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
    EXPECT_TRUE(file->IsOrphan());
    return file;
  }

  // Waits until the control task ran n more rounds than `from`.
  bool WaitForRounds(int64_t from, int64_t n, std::chrono::milliseconds timeout = 15s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (cache().GetControlRoundCount() < from + n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  bool WaitForRounds(int64_t n) { return WaitForRounds(cache().GetControlRoundCount(), n); }

  template <typename Condition>
  bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = 30s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Under the table's lock, taking no reference that would keep the file.
  CacheFile* Find(const std::string& fileId) {
    LiteString id(fileId.c_str());
    LockableGuard guard(*cache().GetFiles());
    CacheFile** file = cache().GetFiles()->Get(&id);
    return file != nullptr ? *file : nullptr;
  }
  bool InTable(const std::string& fileId) { return Find(fileId) != nullptr; }

  MovedClock clock_;
  FakeBackend backend_;
  HookLog log_;
  Settings settings_;
  std::unique_ptr<TestCache> cache_;
};

}  // namespace control_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_COMPONENT_CONTROL_CONTROL_FIXTURE_H_
