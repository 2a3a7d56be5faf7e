// The reader's edges: requests with nothing to fetch, waiters that share
// one request, the request size limit, and a reader whose tasks no pool
// worker is free to run.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "foundation/base/result_codes.h"
#include "foundation/sync/manual_reset_event.h"
#include "foundation/sync/task.h"
#include "tests/cache/engine/reader/reader_fixture.h"

namespace corvenna {
namespace reader_test {
namespace {

constexpr int64_t kSize = 3 * kRbs + 700;

TEST_F(ReaderFixture, NothingToFetchGivesNoEventAndStartsNothing) {
  Build({.capabilities = 0x818}, kSize);
  Store(kRbs, 2 * kRbs);
  ASSERT_EQ(file->AddZeroizedRange(3 * kRbs, kSize), 0);
  struct Case {
    const char* what;
    int64_t position;
    int64_t count;
  } cases[] = {
      {"present", kRbs + 5, kRbs},
      {"present across a block boundary", 2 * kRbs - 10, 20},
      {"zeroized: reads as zeros, never fetched", 3 * kRbs + 1, 100},
      {"present, then zeroized", 2 * kRbs, kRbs + 700},
      {"nothing asked", 10, 0},
      {"at the size", kSize, 10},
      {"past the size", kSize + 100, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reader->Enqueue(c.position, c.count, 0), nullptr);
    EXPECT_FALSE(reader->IsRunning());
  }
  EXPECT_TRUE(Requests().empty());
  // Only the missing part is fetched of a read that reaches into both.
  ASSERT_TRUE(Fetch(kRbs - 100, 300));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Requests(), (std::vector<Request>{{kRbs - 100, 100, 0x1300}}));
}

// Both waiters lie in the block being fetched when the second one comes:
// the one request covers both, and both are woken by it.
TEST_F(ReaderFixture, OverlappingWaitersAreWokenByOneRequest) {
  Build({.capabilities = 0x418}, kSize);
  backend.Queue(kBackendEventReadData, {.hold = true});
  CountdownEvent* first = reader->Enqueue(100, 1000, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(backend.WaitUntilHeld(1, 20000));
  CountdownEvent* second = reader->Enqueue(500, 2000, 0);
  ASSERT_NE(second, nullptr);
  backend.ReleaseHeld();
  EXPECT_EQ(first->GetWaitEvent()->Wait(20000), 1);
  EXPECT_EQ(second->GetWaitEvent()->Wait(20000), 1);
  reader->Release(first);
  reader->Release(second);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Requests(), (std::vector<Request>{{100, static_cast<int>(kRbs), 0x1300}}));
  EXPECT_EQ(Cached(100, 2400), Remote(100, 2400));
}

// Block-aligned reading: a waiter whose block became present by other means
// while it was queued is woken without a request for that block.
TEST_F(ReaderFixture, BlockThatBecamePresentIsNotRequested) {
  Build({.capabilities = 0x4 | 0x800}, kSize);
  backend.Queue(kBackendEventReadData, {.hold = true});
  CountdownEvent* first = reader->Enqueue(100, 100, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(backend.WaitUntilHeld(1, 20000));
  CountdownEvent* second = reader->Enqueue(kRbs + 100, 100, 0);
  ASSERT_NE(second, nullptr);
  Store(kRbs, kRbs);
  backend.ReleaseHeld();
  EXPECT_EQ(first->GetWaitEvent()->Wait(20000), 1);
  EXPECT_EQ(second->GetWaitEvent()->Wait(20000), 1);
  reader->Release(first);
  reader->Release(second);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Requests(), (std::vector<Request>{{0, static_cast<int>(kRbs), 0x1300}}));
  EXPECT_EQ(SeenByRead(), 0);
}

TEST_F(ReaderFixture, RequestOverTheLimitFailsWithoutABackendCall) {
  Build({.capabilities = 0x100}, kMaxRequestBytes + 1, 0);
  ASSERT_TRUE(Fetch(kRbs, 10));
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(SeenByRead(), 0x49000004);
  EXPECT_EQ(reader->GetError(), 0x49000004);
}

// Every pool worker busy: the waiting thread runs the reader's task itself,
// and a Stop does not wait for a worker either.
class BusyPoolReader : public ReaderFixture {
 protected:
  // The pool adds workers up to one past its size; the cache's control
  // task already holds one.
  void OccupyPool() {
    const int workers = static_cast<int>(TaskPool::kPoolSize + 1 - Task::Pool()->Busy());
    arrived.Init(workers);
    gate.Init();
    for (int i = 0; i < workers; ++i) {
      blockers.push_back(std::make_unique<Task>(Block, this, nullptr));
      ASSERT_EQ(blockers.back()->Start(), 0);
    }
    ASSERT_EQ(arrived.GetWaitEvent()->Wait(20000), 1);
  }
  void TearDown() override {
    gate.Set();
    for (auto& blocker : blockers) blocker->Wait();
    ReaderFixture::TearDown();
  }
  static int Block(void* self) {
    auto* fixture = static_cast<BusyPoolReader*>(self);
    fixture->arrived.Signal();
    return fixture->gate.Wait(60000);
  }
  CountdownEvent arrived;
  ManualResetEvent gate;
  std::vector<std::unique_ptr<Task>> blockers;
};

TEST_F(BusyPoolReader, WaitingThreadRunsTheQueuedTask) {
  Build({.capabilities = 0x818}, kSize);
  OccupyPool();
  CountdownEvent* event = reader->Enqueue(kRbs, 5000, 0);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(reader->IsRunning());
  EXPECT_EQ(event->GetWaitEvent()->Wait(200), 0) << "a busy pool ran the task";
  EXPECT_TRUE(reader->RunQueuedTasksHere());
  EXPECT_TRUE(event->IsSet());
  reader->Release(event);
  EXPECT_FALSE(reader->IsRunning());
  EXPECT_FALSE(reader->RunQueuedTasksHere());
  std::vector<BackendCall> calls = backend.Calls(kBackendEventReadData);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  EXPECT_EQ(Cached(kRbs, 5000), Remote(kRbs, 5000));
}

TEST_F(BusyPoolReader, StopEndsTasksNoWorkerTookAndWakesTheWaiter) {
  Build({.capabilities = 0x818}, kSize);
  OccupyPool();
  CountdownEvent* event = reader->Enqueue(kRbs, 5000, 0);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(reader->Stop(), 0);
  EXPECT_TRUE(event->IsSet());
  reader->Release(event);
  EXPECT_FALSE(reader->IsRunning());
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(reader->GetError(), 0) << "a cancel is not the reader's error";
}

}  // namespace
}  // namespace reader_test
}  // namespace corvenna
