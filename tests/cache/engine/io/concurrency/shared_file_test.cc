// Several threads write and read their own interleaved stripes of one
// cached file while its reader fetches the rest from a slow backend and its
// writer flushes: every read sees the thread's own bytes and the remote
// ends up equal to all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "cache/engine/cache_file.h"
#include "tests/cache/engine/io/io_fixture.h"
#include "tests/support/model_seed.h"

namespace corvenna {
namespace io_test {
namespace {

constexpr int kThreads = 4;
constexpr int kStripe = 700;  // not a divisor of the block size
constexpr int64_t kFileSize = 6 * kBlockSize;

class SharedFileTest : public IoTest {
 public:
  SharedFileTest() {
    settings_ = [](CacheObject& cache) {
      cache.SetReadBlockSize(kBlockSize);
      cache.SetWriteBlockSize(kBlockSize);
    };
  }
};

// One thread's steps over the bytes it owns; false at the first mismatch.
bool RunStripe(CacheFile* file, std::vector<char>& model, int owner, uint64_t seed, int steps) {
  std::mt19937_64 rng(seed + owner);
  for (int step = 0; step < steps; step++) {
    int64_t stripe =
        owner + kThreads * static_cast<int64_t>(rng() % (kFileSize / kStripe / kThreads));
    int64_t start = stripe * kStripe;
    int64_t position = start + static_cast<int64_t>(rng() % kStripe);
    int count = 1 + static_cast<int>(rng() % (start + kStripe - position));
    count = static_cast<int>(std::min<int64_t>(count, kFileSize - position));
    if (count < 1) continue;
    std::vector<char> bytes(count);
    int result = -1;
    if (rng() % 2) {
      for (char& byte : bytes) byte = static_cast<char>(rng());
      if (file->WriteData(position, bytes.data(), count, 0, count, result) != 0) return false;
      std::copy(bytes.begin(), bytes.end(), model.begin() + position);
    } else {
      if (file->ReadData(position, bytes.data(), count, 0, count, result) != 0) return false;
      if (!std::equal(bytes.begin(), bytes.end(), model.begin() + position)) return false;
    }
  }
  return true;
}

TEST_F(SharedFileTest, StripedWritersAndReadersMeetTheReaderAndTheWriter) {
  ModelRun run = ModelRunFromEnvironment(150);
  std::vector<char> model = Pattern(kFileSize, 23);
  backend_.SetStanding(kBackendEventReadData, BackendStep{.latencyMs = 5});
  CacheFile* file = OpenFile(model);
  ASSERT_NE(file, nullptr);

  std::atomic<bool> done{false};
  std::atomic<int> failed{0};
  std::thread flusher([&] {
    while (!done.load()) {
      int state = 0;
      file->Flush(CacheFile::kFlushStart, 0, nullptr, state);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  // Each thread touches only its stripes of the shared model.
  std::vector<std::thread> threads;
  for (int owner = 0; owner < kThreads; owner++) {
    threads.emplace_back([&, owner] {
      if (!RunStripe(file, model, owner, run.seed, static_cast<int>(run.iterations)))
        failed.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  done.store(true);
  flusher.join();

  EXPECT_EQ(failed.load(), 0);
  ASSERT_EQ(FlushAndWait(file), 0);
  EXPECT_EQ(RemoteBytes(), model);
  EXPECT_EQ(Read(file, 0, static_cast<int>(kFileSize)), model);
}

}  // namespace
}  // namespace io_test
}  // namespace corvenna
