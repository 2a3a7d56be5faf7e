// Closing a cached file, and closing the whole cache, while other threads
// are in the middle of reads, writes and flushes of it over a slow backend:
// nothing crashes, no backend call comes after the close, and every write
// that was acknowledged reaches the remote once the file is flushed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cache/engine/cache_file.h"
#include "cache/engine/file_writer.h"
#include "foundation/base/result_codes.h"
#include "tests/cache/engine/lifecycle/lifecycle_fixture.h"

namespace corvenna {
namespace lifecycle_test {
namespace {

constexpr int kWorkers = 4;
constexpr int kSlot = 4096;
constexpr int64_t kFileSize = 4 * kBlock;

// Each worker writes its own slot, reads its neighbour's (often missing
// locally) and starts flushes; acked holds its last acknowledged bytes.
struct Worker {
  int index = 0;
  std::string acked;
  int unexpected = 0;
};

std::string Stamp(int worker, int sequence) {
  char text[16];
  std::snprintf(text, sizeof text, "w%d:%06d", worker, sequence);
  return text;
}

int64_t SlotOf(int worker) {
  return kBlock / 2 + static_cast<int64_t>(worker) * kBlock / 2;
}

class TeardownTest : public LifecycleTest {
 public:
  void StartSlowBackend() {
    Start([](CacheObject& cache) { cache.SetCloseFlushDelay(60); });
    BackendStep slow;
    slow.latencyMs = 3;
    backend_.SetStanding(kBackendEventReadData, slow);
    backend_.SetStanding(kBackendEventWriteData, slow);
    file_ = AddRemoteFile("f", kFileSize);
    ASSERT_EQ(file_->Open(nullptr), 0);
  }

  // guarded: every call runs as one operation of the cache, as the cache's
  // per-file calls do, and the loop ends when the cache refuses one.
  void Run(Worker& worker, bool guarded) {
    for (int sequence = 0;; sequence++) {
      std::unique_ptr<CacheOperation> operation;
      if (guarded) {
        operation = std::make_unique<CacheOperation>(cache());
        if (operation->result() != 0) return;
      }
      if (!Step(worker, sequence)) return;
    }
  }

  // false once the file is closed.
  bool Step(Worker& worker, int sequence) {
    std::string stamp = Stamp(worker.index, sequence);
    int written = Write(file_, SlotOf(worker.index), stamp);
    if (written == kCacheInternalFileNotOpen) return false;
    if (written == 0)
      worker.acked = stamp;
    else
      worker.unexpected++;
    std::string bytes(kSlot, '\0');
    int result = 0;
    int64_t neighbour = SlotOf((worker.index + 1) % kWorkers) + kSlot;
    int read = file_->ReadData(neighbour, bytes.data(), kSlot, 0, kSlot, result);
    if (read == kCacheInternalFileNotOpen) return false;
    if (read != 0) worker.unexpected++;
    int state = 0;
    int flushed = file_->Flush(CacheFile::kFlushStart, 0, nullptr, state);
    return flushed != kCacheInternalFileNotOpen;
  }

  std::vector<Worker> RunWorkersAndThen(bool guarded, const std::function<void()>& close) {
    std::vector<Worker> workers(kWorkers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; i++) {
      workers[i].index = i;
      threads.emplace_back([this, &workers, i, guarded] { Run(workers[i], guarded); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    close();
    for (std::thread& thread : threads) thread.join();
    return workers;
  }

  // After the close: no call any more, then a flush that sends everything.
  void ExpectQuietThenEverythingAcknowledgedFlushed(const std::vector<Worker>& workers) {
    // A worker's flush of the closed file may have opened it for a flush in
    // the background, which unloads it when it ends.
    if (cache().IsOpen()) {
      ASSERT_TRUE(WaitUntil([this] {
        return file_->IsUnloaded() || file_->GetWriter() == nullptr ||
               !file_->GetWriter()->IsFlushing();
      }));
    }
    const size_t calls = backend_.Calls().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(backend_.Calls().size(), calls);
    if (!cache().IsOpen()) {
      ASSERT_EQ(cache_->Open(), 0);
      file_ = cache_->FindFile("f");
      ASSERT_NE(file_, nullptr);
    }
    ASSERT_EQ(file_->Open(nullptr), 0);
    ASSERT_EQ(file_->Close(CacheFile::kCloseFlushAndWait, 1), 0);
    std::string remote = Remote("f");
    ASSERT_EQ(remote.size(), static_cast<size_t>(kFileSize));
    for (const Worker& worker : workers) {
      EXPECT_EQ(worker.unexpected, 0) << worker.index;
      ASSERT_FALSE(worker.acked.empty()) << worker.index;
      EXPECT_EQ(remote.substr(static_cast<size_t>(SlotOf(worker.index)), worker.acked.size()),
                worker.acked)
          << worker.index;
    }
  }

  CacheFile* file_ = nullptr;
};

TEST_F(TeardownTest, ClosingAFileWhileOthersUseIt) {
  for (int closeMode : {CacheFile::kCloseAtOnce, CacheFile::kCloseFlushAndWait,
                        CacheFile::kCloseFlushInBackground}) {
    SCOPED_TRACE(closeMode);
    StartSlowBackend();
    // A worker's flush of the closed file opens it for a moment again.
    std::vector<Worker> workers =
        RunWorkersAndThen(false, [&] { EXPECT_EQ(file_->Close(closeMode, 1), 0); });
    if (closeMode == CacheFile::kCloseFlushInBackground) {
      // Not flushed within the close delay: the cache's close keeps it all.
      EXPECT_EQ(cache_->Close(0, 0), 0);
    }
    ExpectQuietThenEverythingAcknowledgedFlushed(workers);
    ASSERT_EQ(cache_->Close(), 0);
  }
}

TEST_F(TeardownTest, ClosingTheCacheWhileOthersUseAFile) {
  for (int flushMode : {0, 1, 2}) {
    SCOPED_TRACE(flushMode);
    StartSlowBackend();
    std::vector<Worker> workers = RunWorkersAndThen(true, [&] {
      EXPECT_EQ(cache_->Close(flushMode, 0), 0);
      EXPECT_EQ(cache().GetFlushScheduler(), nullptr);
    });
    ExpectQuietThenEverythingAcknowledgedFlushed(workers);
    ASSERT_EQ(cache_->Close(), 0);
  }
}

}  // namespace
}  // namespace lifecycle_test
}  // namespace corvenna
