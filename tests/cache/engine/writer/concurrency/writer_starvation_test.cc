// Writers never starve the pool: flushes waiting for their delay hold no
// worker, and flushes that need data missing locally get it even when every
// worker runs such a flush.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/base/time_helpers.h"
#include "tests/cache/engine/writer/writer_fixture.h"

namespace corvenna {
namespace {

// More files than the pool has workers.
constexpr int kFiles = 20;
// Every position used below stays inside this size: the read ends at 0x18000, and the last write
// of the second test ends at 0x18000 + 19 + 8 = 0x1801B.
constexpr int64_t kFileSize = 0x20100;

std::string FileId(int i) {
  return "file" + std::to_string(i);
}

TEST(CacheWriterStarvation, DelayedFlushesLeaveWorkersToReaders) {
  WriterFixture fixture({.writing = 0x8 | 0x2000 | 0x800, .closeFlushDelay = 30});
  for (int i = 0; i < kFiles; ++i) {
    CacheFile* file = fixture.OpenFile(FileId(i), Pattern(kFileSize, static_cast<uint8_t>(i)));
    ASSERT_NE(nullptr, file);
    fixture.WriteAt(file, 0x100 * i, std::vector<uint8_t>(8, 0x77));
    ASSERT_EQ(0, file->Close(CacheFile::kCloseFlushInBackground, 1));
  }
  // Never read before, so nothing of it is local and the read below has to go to the backend.
  CacheFile* other = fixture.OpenFile("other", Pattern(kFileSize, 99));
  ASSERT_NE(nullptr, other);
  fixture.backend().SetStanding(kBackendEventReadData, {.latencyMs = 10});

  const auto started = std::chrono::steady_clock::now();
  std::vector<char> buffer(0x8000);
  int result = -1;
  ASSERT_EQ(0, other->ReadData(0x10000, buffer.data(), static_cast<int>(buffer.size()), 0,
                               static_cast<int>(buffer.size()), result));
  const auto took = std::chrono::steady_clock::now() - started;
  // A few backend reads of 10 ms each stay far below this limit, while a read stuck behind flushes
  // delayed by 30 would pass it.
  EXPECT_LT(took, std::chrono::seconds(5)) << "the read waited for the delayed flushes";
  // char may be signed: a byte of 0x90 would then compare as -112 against 144, so the predicate
  // casts it back to uint8_t first.
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), fixture.Expected("other").begin() + 0x10000,
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
  EXPECT_TRUE(fixture.WriteCalls().empty()) << "a flush started before its delay ended";
}

TEST(CacheWriterStarvation, FlushesThatNeedMissingDataAllFinish) {
  WriterFixture fixture({.writing = 0x1 | 0x400});
  fixture.backend().SetStanding(kBackendEventReadData, {.latencyMs = 10});
  std::vector<CacheFile*> files;
  for (int i = 0; i < kFiles; ++i) {
    CacheFile* file = fixture.OpenFile(FileId(i), Pattern(kFileSize, static_cast<uint8_t>(i)));
    ASSERT_NE(nullptr, file);
    // Sent from position 0, so every byte before it must be fetched first.
    fixture.WriteAt(file, 0x18000 + i, std::vector<uint8_t>(8, 0x66));
    files.push_back(file);
  }
  // Starts every round before waiting for one, so that all 20 compete for the workers; waiting
  // inside this loop would run them one after another.
  for (CacheFile* file : files) ASSERT_EQ(0, file->GetWriter()->Flush(0));

  // One deadline covers all files together. The loop polls instead of calling WaitIdle, so a round
  // that never ends fails the assertion.
  const uint64_t deadline = GetTickMillis() + 60000;
  for (CacheFile* file : files) {
    while (file->GetWriter()->IsFlushing() && GetTickMillis() < deadline) SleepMillis(10);
    ASSERT_FALSE(file->GetWriter()->IsFlushing()) << file->GetFileId() << " never finished";
  }
  // A round that failed is idle too, so its error and the remote's bytes are checked as well.
  for (CacheFile* file : files) {
    SCOPED_TRACE(file->GetFileId());
    EXPECT_EQ(0, file->GetWriter()->GetLastRoundError());
    fixture.ExpectRemoteMatches(file);
  }
}

}  // namespace
}  // namespace corvenna
