// A continuous pass that the application changes under it: data written
// behind the pass, data written after a pass from position 0 ended, and a
// truncation below the pass; each restarts or ends the pass as the backend
// needs, and the remote ends equal to the cache.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <vector>

#include "tests/cache/engine/writer/writer_fixture.h"

namespace corvenna {
namespace {

constexpr int64_t kFileSize = 0x30100;
constexpr int kBlock = 0x4000;

std::vector<uint8_t> Bytes(size_t count, uint8_t value) {
  return std::vector<uint8_t>(count, value);
}

// Holds the backend's call number `held` (0-based), runs `during` while it
// is held, then lets the round finish.
void FlushHoldingCall(WriterFixture& fixture, CacheFile* file, int held,
                      const std::function<void()>& during) {
  for (int i = 0; i < held; ++i) fixture.backend().Queue(kBackendEventWriteData, {});
  fixture.backend().Queue(kBackendEventWriteData, {.hold = true});
  fixture.backend().ClearCalls();
  ASSERT_EQ(0, file->GetWriter()->Flush(0));
  ASSERT_TRUE(fixture.backend().WaitUntilHeld(1, 5000));
  auto done = std::async(std::launch::async, during);
  bool ended = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  fixture.backend().ReleaseHeld();
  ASSERT_TRUE(ended) << "the application waited for the backend call";
  file->GetWriter()->WaitIdle();
  EXPECT_EQ(0, file->GetWriter()->GetLastRoundError());
}

TEST(CacheWriterContinuous, DataWrittenBehindThePassRestartsItThere) {
  WriterFixture fixture({.writing = 0x8 | 0x1000 | 0x800, .writeBlock = kBlock});
  CacheFile* file = fixture.OpenFile("file", Pattern(kFileSize, 9));
  ASSERT_NE(nullptr, file);
  fixture.ReadAll(file);
  fixture.WriteAt(file, 0x14010, Bytes(16, 0x51));

  FlushHoldingCall(fixture, file, 1, [&] { fixture.WriteAt(file, 0x14020, Bytes(16, 0x52)); });
  EXPECT_EQ(Join({{{0x14000, kBlock, 0x2010}, {0x18000, kBlock, 0x2001}},
                  {{0x14000, kBlock, 0x2020}},
                  BlockCalls(0x18000, 6, kBlock, 0x2001),
                  {{0x30000, 0x100, 0x2040}}}),
            fixture.WriteCalls());
  fixture.ExpectRemoteMatches(file);
  EXPECT_FALSE(file->HasChangedData());
}

TEST(CacheWriterContinuous, DataWrittenAfterAPassFromZeroEndedStartsAnotherFromZero) {
  WriterFixture fixture({.writing = 0x1 | 0x400, .writeBlock = kBlock});
  CacheFile* file = fixture.OpenFile("file", Pattern(kFileSize, 10));
  ASSERT_NE(nullptr, file);
  fixture.ReadAll(file);
  fixture.WriteAt(file, 0x4010, Bytes(16, 0x61));

  // The pass ends with the call that empties the queue; a write past it
  // arrives during that call.
  FlushHoldingCall(fixture, file, 1, [&] { fixture.WriteAt(file, 0xC010, Bytes(16, 0x62)); });
  EXPECT_EQ(Join({{{0, kBlock, 0x1010}, {0x4000, kBlock, 0x1040}},
                  {{0, kBlock, 0x1010}},
                  BlockCalls(0x4000, 2, kBlock, 0x1001),
                  {{0xC000, kBlock, 0x1040}}}),
            fixture.WriteCalls());
  fixture.ExpectRemoteMatches(file);
  EXPECT_FALSE(file->HasChangedData());
}

TEST(CacheWriterContinuous, TruncationBelowThePassEndsItWithAClosingCall) {
  WriterFixture fixture({.writing = 0x8 | 0x1000 | 0x800, .writeBlock = kBlock});
  CacheFile* file = fixture.OpenFile("file", Pattern(kFileSize, 11));
  ASSERT_NE(nullptr, file);
  fixture.ReadAll(file);
  fixture.WriteAt(file, 0x14010, Bytes(16, 0x71));

  FlushHoldingCall(fixture, file, 1, [&] { fixture.Resize(file, 0x16000); });
  EXPECT_EQ(
      (std::vector<WriteCall>{{0x14000, kBlock, 0x2010}, {0x18000, kBlock, 0x2001}, {0, 0, 0x2}}),
      fixture.WriteCalls());
  EXPECT_TRUE(file->GetWriter()->IsEmpty());
  fixture.ExpectRemoteMatches(file);
  EXPECT_FALSE(file->HasChangedData());
}

}  // namespace
}  // namespace corvenna
