// Many threads and one reader: requests for the same missing bytes share
// the backend calls, a waiter wakes only when all of its range is there,
// and the application's write wins over bytes the backend is still
// fetching.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/cache/engine/reader/reader_fixture.h"

namespace corvenna {
namespace reader_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int64_t kSize = 4 * kRbs + 300;

struct ThreadsCase {
  int threads;
  int serialization;
};

class CacheReaderConcurrency : public ReaderFixture,
                               public ::testing::WithParamInterface<ThreadsCase> {};

TEST_P(CacheReaderConcurrency, ThreadsAskingForOneMissingRangeShareTheCalls) {
  const ThreadsCase& c = GetParam();
  Build({.capabilities = 0x818, .serialization = c.serialization, .readerThreads = 4}, kSize);
  backend.SetStanding(kBackendEventReadData, {.latencyMs = 30});
  const int64_t position = 123;
  const int64_t count = 3 * kRbs;
  std::vector<std::vector<uint8_t>> seen(c.threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < c.threads; ++t) {
    threads.emplace_back([&, t] {
      EXPECT_TRUE(Fetch(position, count));
      seen[t] = Cached(position, count);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(SeenByRead(), 0);
  for (int t = 0; t < c.threads; ++t) EXPECT_EQ(seen[t], Remote(position, count)) << "thread " << t;
  // No byte was asked for twice.
  std::vector<Request> requests = Requests();
  int64_t asked = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    asked += requests[i].count;
    for (size_t j = i + 1; j < requests.size(); ++j) {
      const Request& a = requests[i];
      const Request& b = requests[j];
      EXPECT_FALSE(a.count > 0 && b.count > 0 && a.position < b.position + b.count &&
                   b.position < a.position + a.count)
          << a << " and " << b << " overlap";
    }
  }
  EXPECT_EQ(asked, count);
}

INSTANTIATE_TEST_SUITE_P(Threads, CacheReaderConcurrency,
                         ::testing::Values(ThreadsCase{2, 3}, ThreadsCase{4, 3}, ThreadsCase{8, 3},
                                           ThreadsCase{2, 4}, ThreadsCase{8, 4}),
                         [](const ::testing::TestParamInfo<ThreadsCase>& info) {
                           return std::to_string(info.param.threads) + "_threads_mode_" +
                                  std::to_string(info.param.serialization);
                         });

// Reads of an open file through its own reader, each thread a range of its
// own that overlaps the others': every thread gets the remote's bytes and
// no byte is asked for twice.
TEST_F(ReaderFixture, ThreadsReadingAnOpenFileShareItsReader) {
  Build({.capabilities = 0x818}, kSize);
  backend.SetStanding(kBackendEventReadData, {.latencyMs = 10});
  ASSERT_EQ(file->Open(nullptr), 0);
  constexpr int kThreads = 8;
  const int count = static_cast<int>(kRbs + 3000);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int64_t position = 1000 + t * 20011;
      std::vector<uint8_t> bytes(count, 0xEE);
      int result = -1;
      EXPECT_EQ(
          file->ReadData(position, reinterpret_cast<char*>(bytes.data()), count, 0, count, result),
          0);
      EXPECT_EQ(result, 0);
      EXPECT_EQ(bytes, Remote(position, count)) << "thread " << t;
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<Request> requests = Requests();
  for (size_t i = 0; i < requests.size(); ++i)
    for (size_t j = i + 1; j < requests.size(); ++j)
      EXPECT_FALSE(requests[i].position < requests[j].position + requests[j].count &&
                   requests[j].position < requests[i].position + requests[i].count)
          << requests[i] << " and " << requests[j] << " overlap";
  EXPECT_EQ(file->Close(1, 0), 0);
}

// A waiter for [0, 400) comes while [100, 200) is being fetched: it waits
// for the parts on both sides and wakes only when the second of them
// arrived.
TEST_F(ReaderFixture, WaiterSpanningADeliveredRangeWakesAfterBothParts) {
  Build({.capabilities = 0x818}, kSize);
  for (int i = 0; i < 3; ++i) backend.Queue(kBackendEventReadData, {.hold = true});
  CountdownEvent* inner = reader->Enqueue(100, 100, 0);
  ASSERT_NE(inner, nullptr);
  ASSERT_TRUE(backend.WaitUntilHeld(1, 20000));
  CountdownEvent* spanning = reader->Enqueue(0, 400, 0);
  ASSERT_NE(spanning, nullptr);
  backend.ReleaseHeld();  // [100, 200) arrives
  EXPECT_EQ(inner->GetWaitEvent()->Wait(20000), 1);
  ASSERT_TRUE(backend.WaitUntilHeld(1, 20000));  // the part before it
  EXPECT_EQ(spanning->GetCount(), 2);
  backend.ReleaseHeld();
  ASSERT_TRUE(backend.WaitUntilHeld(1, 20000));  // the part after it
  EXPECT_FALSE(spanning->IsSet()) << "woken with [200, 400) missing";
  backend.ReleaseHeld();
  EXPECT_EQ(spanning->GetWaitEvent()->Wait(20000), 1);
  reader->Release(inner);
  reader->Release(spanning);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Requests(),
            (std::vector<Request>{{100, 100, 0x1300}, {0, 100, 0x1100}, {200, 200, 0x1200}}));
  EXPECT_EQ(Cached(0, 400), Remote(0, 400));
}

// The application writes into the range while the backend takes 200 ms to
// deliver it: the written bytes stay, the rest is the backend's.
TEST_F(ReaderFixture, WriteDuringASlowFetchWinsOverTheBackendsBytes) {
  Build({.capabilities = 0x818}, kSize);
  backend.Queue(kBackendEventReadData, {.latencyMs = 200});
  const int64_t position = kRbs - 1000;
  const int64_t count = 3000;
  std::thread fetcher([&] { EXPECT_TRUE(Fetch(position, count)); });
  std::this_thread::sleep_for(milliseconds(40));
  const std::vector<uint8_t> written(500, 0x5A);
  const int64_t writeAt = kRbs - 200;  // across the block boundary
  const auto writeTime = steady_clock::now();
  EXPECT_EQ(file->WriteToBlocks(writeAt, reinterpret_cast<const char*>(written.data()), 0,
                                static_cast<int>(written.size()), 1),
            0);
  reader->Exclude(writeAt, static_cast<int64_t>(written.size()));
  fetcher.join();
  ASSERT_TRUE(Settled());
  std::vector<BackendCall> calls = backend.Calls(kBackendEventReadData);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_LT(calls[0].started, writeTime) << "the write came before the fetch began";
  EXPECT_GT(calls[0].ended, writeTime) << "the write came after the fetch ended";
  std::vector<uint8_t> expected = Remote(position, count);
  std::copy(written.begin(), written.end(), expected.begin() + (writeAt - position));
  EXPECT_EQ(Cached(position, count), expected);
}

}  // namespace
}  // namespace reader_test
}  // namespace corvenna
