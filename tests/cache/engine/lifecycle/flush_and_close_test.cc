// Flushes and the closes that flush: a close in the background and the
// writer's unload at its end, an open that cancels that unload, waiting
// flushes and what a failed one reports, flushes of closed files, and the
// cache's close by flush mode.
#include <cstdint>
#include <string>

#include "cache/engine/cache_file.h"
#include "cache/engine/file_writer.h"
#include "foundation/base/result_codes.h"
#include "tests/cache/engine/file/stored_file_fixture.h"
#include "tests/cache/engine/lifecycle/lifecycle_fixture.h"

namespace corvenna {
namespace lifecycle_test {
namespace {

using stored_file_test::LogCapture;

std::string Expected(std::string remote, int64_t position, const std::string& bytes) {
  remote.replace(static_cast<size_t>(position), bytes.size(), bytes);
  return remote;
}

TEST_F(LifecycleTest, OneOfTwoClosesInTheBackgroundSchedulesAFlushWithTheCloseDelay) {
  Start([](CacheObject& cache) { cache.SetCloseFlushDelay(60); });
  CacheFile* file = AddRemoteFile("f", 100);
  ASSERT_EQ(file->Open(nullptr), 0);
  ASSERT_EQ(file->Open(nullptr), 0);
  ASSERT_EQ(Write(file, 10, "abc"), 0);
  ASSERT_EQ(file->Close(CacheFile::kCloseFlushInBackground, 1), 0);
  EXPECT_TRUE(file->IsOpen());
  ASSERT_NE(file->GetWriter(), nullptr);
  EXPECT_TRUE(file->GetWriter()->IsFlushing());
  ASSERT_NE(cache().GetFlushScheduler(), nullptr);
  EXPECT_TRUE(cache().GetFlushScheduler()->IsScheduled(file->GetWriter()));
  EXPECT_TRUE(backend_.Calls(kBackendEventWriteData).empty());
  // The last close flushes at once and waits.
  ASSERT_EQ(file->Close(CacheFile::kCloseFlushAndWait, 1), 0);
  EXPECT_TRUE(file->IsUnloaded());
  EXPECT_EQ(Remote("f"), Expected(std::string(100, 'r'), 10, "abc"));
  EXPECT_FALSE(file->HasChangedData());
}

// The writer unloads the file when the flush that the close started ends;
// a later load starts afresh, so the next background close unloads again.
TEST_F(LifecycleTest, EveryBackgroundCloseUnloadsWhenItsFlushEnds) {
  Start([](CacheObject& cache) { cache.SetCloseFlushDelay(0); });
  CacheFile* file = AddRemoteFile("f", 100);
  std::string remote(100, 'r');
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_EQ(file->Open(nullptr), 0);
    std::string bytes = "round" + std::to_string(round);
    ASSERT_EQ(Write(file, 20 * round, bytes), 0);
    remote = Expected(remote, 20 * round, bytes);
    ASSERT_EQ(file->Close(CacheFile::kCloseFlushInBackground, 1), 0);
    EXPECT_FALSE(file->IsOpen());
    ASSERT_TRUE(WaitUntil([&] { return file->IsUnloaded() != 0; }));
    EXPECT_EQ(Remote("f"), remote);
    EXPECT_FALSE(file->IsOrphan());
  }
}

TEST_F(LifecycleTest, AnOpenDuringABackgroundFlushKeepsTheFileLoaded) {
  Start([](CacheObject& cache) { cache.SetCloseFlushDelay(1); });
  CacheFile* file = AddRemoteFile("f", 100);
  ASSERT_EQ(file->Open(nullptr), 0);
  ASSERT_EQ(Write(file, 0, "xy"), 0);
  ASSERT_EQ(file->Close(CacheFile::kCloseFlushInBackground, 1), 0);
  ASSERT_EQ(file->Open(nullptr), 0);
  FileWriter* writer = file->GetWriter();
  ASSERT_NE(writer, nullptr);
  writer->WaitIdle();
  EXPECT_EQ(Remote("f"), Expected(std::string(100, 'r'), 0, "xy"));
  EXPECT_TRUE(file->IsOpen());
  EXPECT_FALSE(file->IsUnloaded());
  EXPECT_EQ(Read(file, 0, 4), "xyrr");
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
}

// A waiting flush reports the round it waited for: its error with state 1,
// and the changes stay until a flush after ResetErrors gets them through.
TEST_F(LifecycleTest, AFailedWaitingFlushReportsItsRoundAndKeepsTheChanges) {
  Start();
  CacheFile* file = AddRemoteFile("f", 100);
  ASSERT_EQ(file->Open(nullptr), 0);
  ASSERT_EQ(Write(file, 50, "zz"), 0);
  BackendStep failing;
  failing.returnCode = 1;
  backend_.Queue(kBackendEventWriteData, failing);
  LogCapture log;
  int state = -1;
  EXPECT_NE(file->Flush(CacheFile::kFlushWait, 0, nullptr, state), 0);
  EXPECT_EQ(state, CacheFile::kHasChangedData);
  EXPECT_FALSE(log.Contains("\tdata flushed"));
  EXPECT_TRUE(file->HasChangedData());
  EXPECT_FALSE(file->IsOrphan());
  EXPECT_EQ(Remote("f"), std::string(100, 'r'));
  file->ResetErrors();
  ASSERT_EQ(file->Flush(CacheFile::kFlushWait, 0, nullptr, state), 0);
  EXPECT_EQ(state, CacheFile::kFlushed);
  EXPECT_TRUE(log.Contains("\tdata flushed"));
  EXPECT_EQ(Remote("f"), Expected(std::string(100, 'r'), 50, "zz"));
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
}

TEST_F(LifecycleTest, AFlushWhileOfflineWithoutDelayFails) {
  Start();
  CacheFile* file = AddRemoteFile("f", 100);
  ASSERT_EQ(file->Open(nullptr), 0);
  ASSERT_EQ(Write(file, 1, "q"), 0);
  cache().SetOffline(1);
  int state = -1;
  EXPECT_EQ(file->Flush(CacheFile::kFlushWait, 0, nullptr, state), kCacheInternalStorageOffline);
  EXPECT_EQ(state, CacheFile::kHasChangedData);
  cache().SetOffline(0);
  ASSERT_EQ(file->Close(CacheFile::kCloseFlushAndWait, 1), 0);
  EXPECT_EQ(Remote("f"), Expected(std::string(100, 'r'), 1, "q"));
}

// A file whose changes live only in the storage is found an orphan at the
// next open of the cache: a report does not open it, a waiting flush opens
// it, sends its changes and closes it again.
TEST_F(LifecycleTest, AnOrphanIsReportedUnopenedAndFlushedThroughAnOpen) {
  Start();
  CacheFile* file = AddRemoteFile("f", 3 * kBlock);
  ASSERT_EQ(file->Open(nullptr), 0);
  ASSERT_EQ(Write(file, 7, "head"), 0);
  ASSERT_EQ(Write(file, 2 * kBlock + 1, "tail"), 0);
  ASSERT_EQ(cache_->Close(0, 0), 0);
  EXPECT_TRUE(backend_.Calls(kBackendEventWriteData).empty());
  ASSERT_EQ(cache_->Open(), 0);
  file = cache_->FindFile("f");
  ASSERT_NE(file, nullptr);
  backend_.ClearCalls();
  int state = -1;
  ASSERT_EQ(file->Flush(CacheFile::kFlushReport, 0, nullptr, state), 0);
  EXPECT_EQ(state, CacheFile::kHasChangedData);
  EXPECT_FALSE(file->IsOpen());
  EXPECT_TRUE(file->IsUnloaded());
  EXPECT_TRUE(backend_.Calls().empty());
  ASSERT_EQ(file->Flush(CacheFile::kFlushWait, 0, nullptr, state), 0);
  EXPECT_EQ(state, CacheFile::kFlushed);
  EXPECT_FALSE(file->IsOpen());
  EXPECT_TRUE(file->IsUnloaded());
  EXPECT_FALSE(file->IsOrphan());
  std::string remote = Expected(std::string(3 * kBlock, 'r'), 7, "head");
  EXPECT_EQ(Remote("f"), Expected(remote, 2 * kBlock + 1, "tail"));
}

// A close whose flush failed leaves the file loaded with its changes
// queued; a report on it neither opens nor unloads it.
TEST_F(LifecycleTest, AReportOnAClosedFileWithQueuedChangesLeavesItAsItIs) {
  Start();
  CacheFile* file = AddRemoteFile("f", 100);
  ASSERT_EQ(file->Open(nullptr), 0);
  ASSERT_EQ(Write(file, 3, "abc"), 0);
  BackendStep failing;
  failing.returnCode = 1;
  backend_.Queue(kBackendEventWriteData, failing);
  EXPECT_NE(file->Close(CacheFile::kCloseFlushAndWait, 1), 0);
  EXPECT_FALSE(file->IsOpen());
  ASSERT_FALSE(file->IsUnloaded());
  backend_.ClearCalls();
  int state = -1;
  ASSERT_EQ(file->Flush(CacheFile::kFlushReport, 0, nullptr, state), 0);
  EXPECT_EQ(state, CacheFile::kHasChangedData);
  EXPECT_FALSE(file->IsOpen());
  EXPECT_FALSE(file->IsUnloaded());
  EXPECT_TRUE(backend_.Calls().empty());
  // The cache's close keeps the changes for the next open.
  ASSERT_EQ(cache_->Close(0, 0), 0);
  ASSERT_EQ(cache_->Open(), 0);
  file = cache_->FindFile("f");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->IsOrphan());
}

// flushMode 2 flushes open files and closed ones still waiting for their
// background flush; flushMode 0 sends nothing and leaves no task behind.
TEST_F(LifecycleTest, CacheCloseByFlushMode) {
  for (int flushMode : {0, 2}) {
    SCOPED_TRACE(flushMode);
    Start([](CacheObject& cache) { cache.SetCloseFlushDelay(60); });
    CacheFile* open = AddRemoteFile("open", 100);
    CacheFile* closing = AddRemoteFile("closing", 100);
    ASSERT_EQ(open->Open(nullptr), 0);
    ASSERT_EQ(closing->Open(nullptr), 0);
    ASSERT_EQ(Write(open, 0, "o"), 0);
    ASSERT_EQ(Write(closing, 0, "c"), 0);
    ASSERT_EQ(closing->Close(CacheFile::kCloseFlushInBackground, 1), 0);
    ASSERT_EQ(cache_->Close(flushMode, 0), 0);
    EXPECT_EQ(cache().GetFlushScheduler(), nullptr);
    const size_t calls = backend_.Calls().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(backend_.Calls().size(), calls);
    const bool flushed = flushMode == 2;
    const std::string untouched(100, 'r');
    EXPECT_EQ(Remote("open"), flushed ? Expected(untouched, 0, "o") : untouched);
    EXPECT_EQ(Remote("closing"), flushed ? Expected(untouched, 0, "c") : untouched);
    ASSERT_EQ(cache_->Open(), 0);
    for (const char* id : {"open", "closing"}) {
      CacheFile* file = cache_->FindFile(id);
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->IsOrphan(), !flushed) << id;
    }
    ASSERT_EQ(cache_->Close(), 0);
  }
}

}  // namespace
}  // namespace lifecycle_test
}  // namespace corvenna
