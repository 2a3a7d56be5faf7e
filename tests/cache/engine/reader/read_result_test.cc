// What a backend answer does to the read that waits for it: the code the
// read sees once woken, whether the reader keeps the code until
// ResetError, and what the file holds afterwards.
#include <gtest/gtest.h>

#include "foundation/base/result_codes.h"
#include "tests/cache/engine/reader/reader_fixture.h"

namespace corvenna {
namespace reader_test {
namespace {

constexpr int64_t kSize = 3 * kRbs + 500;
constexpr int64_t kReadAt = 10;
constexpr int64_t kReadCount = 100;

struct ResultCase {
  const char* what;
  BackendStep step;
  int seen;         // by the woken read
  bool stays;       // until ResetError
  bool afterReset;  // still reported after ResetError
};

class ReadResultTest : public ReaderFixture, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ReadResultTest, ReadSeesTheRoundsCode) {
  const ResultCase& c = GetParam();
  Build({.capabilities = 0x818}, kSize);
  backend.Queue(kBackendEventReadData, c.step);
  ASSERT_TRUE(Fetch(kReadAt, kReadCount)) << "the waiter was never woken";
  ASSERT_TRUE(Settled());
  EXPECT_EQ(SeenByRead(), c.seen);
  EXPECT_EQ(reader->HasError(), c.stays);
  EXPECT_EQ(reader->GetError(), c.stays ? c.seen : 0);
  reader->ResetError();
  EXPECT_EQ(reader->HasError(), c.afterReset);
  EXPECT_EQ(file->GetSize(), kSize) << "only an end-of-file answer may cut the file";
  if (c.afterReset) return;
  // Nothing the failed round left stands in the way of the next one.
  const int64_t next = kReadAt + kRbs;
  ASSERT_TRUE(Fetch(next, kReadCount));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(SeenByRead(), 0);
  EXPECT_EQ(Cached(next, kReadCount), Remote(next, kReadCount));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReadResultTest,
    ::testing::Values(
        ResultCase{"success_0x80", {.result = 0x80}, 0, false, false},
        ResultCase{"success_0x83", {.result = 0x83}, 0, false, false},
        // Result 0 with fewer bytes than the buffer: a general failure.
        ResultCase{
            "short_count_0x8D", {.shortCount = 40}, kCacheInternalHandlerError, false, false},
        ResultCase{"file_failure_0x8E",
                   {.result = 0x8E, .shortCount = 0},
                   kCacheInternalHandlerFileError,
                   true,
                   false},
        // The backend is marked failed for the rest of the cache's life.
        ResultCase{"permanent_failure_0x8F",
                   {.result = 0x8F, .shortCount = 0},
                   kCacheInternalHandlerError,
                   true,
                   true},
        ResultCase{"other_result", {.result = 0x55}, kCacheInternalHandlerError, false, false},
        ResultCase{"non_zero_return", {.returnCode = 0x1234}, 0x1234, true, false}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return info.param.what; });

// An end-of-file answer with fewer bytes: the remote ends there, the file
// is cut to what arrived, every waiter past it is woken, and the sequence
// that did not reach its last request is closed.
TEST_F(ReaderFixture, EndOfFileAnswerCutsTheFileAndWakesWaitersBeyond) {
  const int64_t size = 3 * kRbs + 500;
  const int64_t remoteEnd = kRbs + 300;
  Build({.capabilities = 0x818}, size, remoteEnd);
  backend.Queue(kBackendEventReadData, {.hold = true});
  CountdownEvent* spanning = reader->Enqueue(kRbs, kRbs + 1000, 0);
  ASSERT_NE(spanning, nullptr);
  ASSERT_TRUE(backend.WaitUntilHeld(1, 20000));
  CountdownEvent* beyond = reader->Enqueue(2 * kRbs + 2000, 100, 0);
  ASSERT_NE(beyond, nullptr);
  backend.ReleaseHeld();
  EXPECT_EQ(spanning->GetWaitEvent()->Wait(20000), 1);
  EXPECT_EQ(beyond->GetWaitEvent()->Wait(20000), 1) << "a waiter past the end stayed asleep";
  reader->Release(spanning);
  reader->Release(beyond);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(file->GetSize(), remoteEnd);
  EXPECT_EQ(SeenByRead(), 0);
  EXPECT_EQ(Requests(),
            (std::vector<Request>{{kRbs, static_cast<int>(kRbs), 0x1100}, {0, 0, 0x2}}));
  EXPECT_EQ(backend.Calls(kBackendEventReadData).back().size, remoteEnd)
      << "the closing call names the cut size";
  EXPECT_EQ(Cached(kRbs, remoteEnd - kRbs), Remote(kRbs, remoteEnd - kRbs));
}

// A failure of the closing call is the round's failure.
TEST_F(ReaderFixture, FailedClosingCallFailsTheRound) {
  Build({.capabilities = 0x818}, 3 * kRbs, kRbs + 300);
  backend.Queue(kBackendEventReadData, {});
  backend.Queue(kBackendEventReadData, {.result = 0x8E});
  ASSERT_TRUE(Fetch(kRbs, kRbs + 1000));
  ASSERT_TRUE(Settled());
  std::vector<Request> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests.back().flags, 0x2);
  EXPECT_EQ(reader->GetError(), kCacheInternalHandlerFileError);
}

}  // namespace
}  // namespace reader_test
}  // namespace corvenna
