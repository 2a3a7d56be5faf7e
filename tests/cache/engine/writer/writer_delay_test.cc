// When a round starts: after its delay, earlier when asked again with a
// shorter one, never after a stop; and the background flush of a close
// unloads the file once when it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "foundation/base/time_helpers.h"
#include "tests/cache/engine/writer/writer_fixture.h"

namespace corvenna {
namespace {

constexpr int64_t kFileSize = 0x10100;
const WriterSettings kFragments{.writing = 0x8 | 0x2000 | 0x800, .closeFlushDelay = 0};

// Waits up to timeoutMs for the writer to be idle; the milliseconds taken,
// or -1.
int64_t WaitIdleFor(FileWriter* writer, int timeoutMs) {
  const uint64_t started = GetTickMillis();
  while (writer->IsFlushing()) {
    // The timeout is looked at only while the writer is still flushing, so a round that ends
    // during the last sleep counts as finished.
    if (GetTickMillis() - started > static_cast<uint64_t>(timeoutMs)) return -1;
    SleepMillis(5);
  }
  return static_cast<int64_t>(GetTickMillis() - started);
}

bool WaitUnloaded(CacheFile* file, int timeoutMs) {
  const uint64_t started = GetTickMillis();
  while (!file->IsUnloaded()) {
    if (GetTickMillis() - started > static_cast<uint64_t>(timeoutMs)) return false;
    SleepMillis(5);
  }
  return true;
}

// Each test gets its own cache with one open file and one change of 16 bytes at 0x800 that no
// round has been asked to send yet.
class CacheWriterDelay : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = fixture_.OpenFile("file", Pattern(kFileSize, 8));
    ASSERT_NE(nullptr, file_);
    fixture_.WriteAt(file_, 0x800, std::vector<uint8_t>(16, 0x42));
    writer_ = file_->GetWriter();
  }

  WriterFixture fixture_{kFragments};
  // Borrowed from the cache inside fixture_, whose destructor closes it; neither pointer is freed
  // here.
  CacheFile* file_ = nullptr;
  FileWriter* writer_ = nullptr;
};

TEST_F(CacheWriterDelay, FlushWithoutDelayStartsAWaitingRoundAtOnce) {
  ASSERT_EQ(0, writer_->Flush(30));
  // Far shorter than the delay: a waiting round already counts as flushing although the backend
  // has seen no call.
  SleepMillis(200);
  EXPECT_TRUE(writer_->IsFlushing());
  EXPECT_TRUE(fixture_.WriteCalls().empty());

  ASSERT_EQ(0, writer_->Flush(0));
  EXPECT_NE(-1, WaitIdleFor(writer_, 5000)) << "the round still waited for its delay";
  fixture_.ExpectRemoteMatches(file_);
}

// The earliest start wins: 30 is replaced by 1, and the later request for 60 changes nothing.
TEST_F(CacheWriterDelay, ShorterDelayMovesTheStartUpAndLongerOneDoesNot) {
  ASSERT_EQ(0, writer_->Flush(30));
  ASSERT_EQ(0, writer_->Flush(1));
  ASSERT_EQ(0, writer_->Flush(60));
  int64_t took = WaitIdleFor(writer_, 10000);
  ASSERT_NE(-1, took) << "the shorter delay was not taken";
  // The clock starts only after the three Flush calls, so slightly less than the full second may
  // be measured; 800 ms leaves room for that.
  EXPECT_GE(took, 800) << "the round started before its delay ended";
  fixture_.ExpectRemoteMatches(file_);
}

TEST_F(CacheWriterDelay, StopDropsAWaitingRoundAndKeepsTheQueue) {
  ASSERT_EQ(0, writer_->Flush(1));
  EXPECT_EQ(0, writer_->Stop());
  EXPECT_FALSE(writer_->IsFlushing());
  // Longer than the delay of 1, so a round that was merely left waiting would have started by now.
  SleepMillis(1500);
  EXPECT_TRUE(fixture_.WriteCalls().empty()) << "a stopped round started";
  EXPECT_FALSE(writer_->IsEmpty());

  // Stop is not final: the change from SetUp is still queued, and a new Flush sends it.
  ASSERT_EQ(0, fixture_.FlushAndWait(file_));
  fixture_.ExpectRemoteMatches(file_);
}

TEST_F(CacheWriterDelay, BackgroundCloseUnloadsOnceEachTime) {
  // The second pass shows that a file loaded again is unloaded by its next close too. Each close
  // has something to flush: the bytes at 0x800 first, then the 4 bytes written at 0x900.
  for (int close = 0; close < 2; ++close) {
    SCOPED_TRACE(close);
    ASSERT_EQ(0, file_->Close(CacheFile::kCloseFlushInBackground, 1));
    ASSERT_TRUE(WaitUnloaded(file_, 10000)) << "the flush's end did not unload the file";
    fixture_.ExpectRemoteMatches(file_);

    // Loaded again: no second unload from the flush that ended.
    ASSERT_EQ(0, file_->Open(nullptr));
    // Gives a late second unload time to show itself before the state is checked.
    SleepMillis(300);
    EXPECT_FALSE(file_->IsUnloaded());
    fixture_.WriteAt(file_, 0x900 + close, std::vector<uint8_t>(4, 0x43));
  }
  // The last pass wrote at 0x901 after reopening, so one change is still left to send.
  ASSERT_EQ(0, fixture_.FlushAndWait(file_));
  fixture_.ExpectRemoteMatches(file_);
}

}  // namespace
}  // namespace corvenna
