// A round of the writer against a backend that takes only part of a call,
// fails it, or holds it while the application goes on writing and resizing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "foundation/base/result_codes.h"
#include "tests/cache/engine/writer/writer_fixture.h"

namespace corvenna {
namespace {

// Twelve blocks of 0x4000 and 0x100 bytes more, so the file does not end on a block boundary.
constexpr int64_t kFileSize = 0x30100;
const WriterSettings kFragments{.writing = 0x8 | 0x2000 | 0x800};

std::vector<uint8_t> Bytes(size_t count, uint8_t value) {
  return std::vector<uint8_t>(count, value);
}

int64_t ChangedBytes(CacheFile* file) {
  int64_t available = 0;
  int64_t changed = 0;
  file->GetDataSizes(available, changed);
  return changed;
}

// Runs `work` on another thread; false when it did not end within 5 s (it
// was blocked behind the held call).
bool EndsWhileHeld(const std::function<void()>& work) {
  auto done = std::async(std::launch::async, work);
  return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

TEST(CacheWriterRounds, ShortFileInOneWholeBlockCall) {
  WriterFixture fixture({.writing = 0x2428, .writeBlock = 0x100000, .readBlock = 0x100000});
  CacheFile* file = fixture.OpenFile("small", Pattern(100, 1));
  ASSERT_NE(nullptr, file);
  // Only bytes 5 to 14 become local here. The call has to carry everything up to byte 99, so the
  // round must also fetch 15 to 99.
  fixture.WriteAt(file, 5, Bytes(10, 0xEE));
  fixture.backend().ClearCalls();

  ASSERT_EQ(0, fixture.FlushAndWait(file));
  // The 95 bytes from 5 to the end, then zeros up to the write block; the
  // call ends the sequence, so no closing call follows.
  EXPECT_EQ((std::vector<WriteCall>{{5, 0x100000, 0x2300}}), fixture.WriteCalls());
  // The call reaches far past byte 100, so this also checks that whatever the remote holds beyond
  // the file's end is zero.
  fixture.ExpectRemoteMatches(file);
}

TEST(CacheWriterRounds, ShortCountOfAWholeBlockCallFailsTheRoundAndKeepsTheRest) {
  WriterFixture fixture({.writing = 0x2428, .writeBlock = 0x100000, .readBlock = 0x100000});
  CacheFile* file = fixture.OpenFile("small", Pattern(100, 1));
  ASSERT_NE(nullptr, file);
  fixture.ReadAll(file);
  fixture.WriteAt(file, 5, Bytes(10, 0xEE));
  // The backend takes 6 bytes of the call, which are 5 to 10 of the changed bytes 5 to 14.
  fixture.backend().Queue(kBackendEventWriteData, {.shortCount = 6});
  fixture.backend().ClearCalls();

  EXPECT_EQ(kCacheInternalHandlerError, fixture.FlushAndWait(file));
  // With no error kept in the writer, the next round can start without a reset.
  EXPECT_EQ(0, file->GetWriter()->GetError()) << "a backend failure is not kept";
  // Bytes 11 to 14 are left: 10 changed minus 6 taken. The zeros that fill the block never count
  // as changed.
  EXPECT_EQ(4, ChangedBytes(file));

  fixture.backend().ClearCalls();
  ASSERT_EQ(0, fixture.FlushAndWait(file));
  // The retry starts at 5 + 6 = 11 and is again one whole write block long.
  EXPECT_EQ((std::vector<WriteCall>{{11, 0x100000, 0x2300}}), fixture.WriteCalls());
  fixture.ExpectRemoteMatches(file);
  EXPECT_EQ(0, ChangedBytes(file));
}

TEST(CacheWriterRounds, PartialAcceptRequeuesExactlyTheTail) {
  WriterFixture fixture(kFragments);
  CacheFile* file = fixture.OpenFile("file", Pattern(kFileSize, 2));
  ASSERT_NE(nullptr, file);
  fixture.ReadAll(file);
  fixture.WriteAt(file, 0x1000, Bytes(64, 0x5A));
  // 24 of the 64 bytes are taken, which leaves 40 starting at 0x1000 + 0x18 = 0x1018; the second
  // round must send just those.
  fixture.backend().Queue(kBackendEventWriteData, {.shortCount = 24});
  fixture.backend().ClearCalls();

  EXPECT_EQ(kCacheInternalHandlerError, fixture.FlushAndWait(file));
  EXPECT_EQ(40, ChangedBytes(file));
  EXPECT_TRUE(file->HasChangedData());

  fixture.backend().ClearCalls();
  ASSERT_EQ(0, fixture.FlushAndWait(file));
  EXPECT_EQ((std::vector<WriteCall>{{0x1018, 40, 0x1300}}), fixture.WriteCalls());
  fixture.ExpectRemoteMatches(file);
  EXPECT_FALSE(file->HasChangedData());
}

TEST(CacheWriterRounds, FailedRoundKeepsItsErrorUntilReset) {
  WriterFixture fixture(kFragments);
  CacheFile* file = fixture.OpenFile("file", Pattern(kFileSize, 4));
  ASSERT_NE(nullptr, file);
  fixture.ReadAll(file);
  fixture.WriteAt(file, 0x2000, Bytes(32, 0x11));
  // Applies to one call only, so the flush after the reset succeeds. The round reports this result
  // as kCacheInternalHandlerFileError, unlike a short count, which gives
  // kCacheInternalHandlerError.
  fixture.backend().Queue(kBackendEventWriteData, {.result = 0x8E});
  fixture.backend().ClearCalls();

  // Starts at a value that matches neither expected state, so the check below proves that Flush
  // set it.
  int state = -1;
  // Goes through the file's own Flush and not the fixture's FlushAndWait, which asks the writer
  // directly: the refusal tested below is that of the file's Flush.
  EXPECT_EQ(kCacheInternalHandlerFileError, file->Flush(CacheFile::kFlushWait, 0, nullptr, state));
  EXPECT_EQ(CacheFile::kHasChangedData, state);
  EXPECT_EQ(1u, fixture.WriteCalls().size());
  EXPECT_EQ(32, ChangedBytes(file)) << "a failed call gives back all of its bytes";

  // The stored error refuses the next flush without calling the backend.
  state = -1;
  EXPECT_EQ(kCacheInternalHandlerFileError, file->Flush(CacheFile::kFlushWait, 0, nullptr, state));
  // The log was not cleared in between, so a count still at 1 means that the refused flush made no
  // call.
  EXPECT_EQ(1u, fixture.WriteCalls().size());

  file->ResetErrors();
  fixture.backend().ClearCalls();
  state = -1;
  ASSERT_EQ(0, file->Flush(CacheFile::kFlushWait, 0, nullptr, state));
  EXPECT_EQ(CacheFile::kFlushed, state);
  EXPECT_EQ((std::vector<WriteCall>{{0x2000, 32, 0x1300}}), fixture.WriteCalls());
  fixture.ExpectRemoteMatches(file);
}

TEST(CacheWriterRounds, WriteDuringABlockedCallReachesTheRemote) {
  WriterFixture fixture(kFragments);
  CacheFile* file = fixture.OpenFile("file", Pattern(kFileSize, 5));
  ASSERT_NE(nullptr, file);
  fixture.ReadAll(file);
  fixture.WriteAt(file, 0x1000, Bytes(16, 0x21));
  fixture.backend().Queue(kBackendEventWriteData, {.hold = true});
  // The second hold stops the round again at its next call, so that the changed bytes can be
  // counted between the two calls.
  fixture.backend().Queue(kBackendEventWriteData, {.hold = true});
  fixture.backend().ClearCalls();

  // Flush only starts the round and returns; waiting for its end here would never finish, because
  // the call is held until ReleaseHeld.
  ASSERT_EQ(0, file->GetWriter()->Flush(0));
  ASSERT_TRUE(fixture.backend().WaitUntilHeld(1, 5000));
  // What is being sent still counts as changed.
  EXPECT_TRUE(file->HasChangedData());
  EXPECT_FALSE(file->IsUnchanged());
  EXPECT_EQ(16, ChangedBytes(file));
  // Over the bytes being sent and elsewhere; neither waits for the call.
  bool ended = EndsWhileHeld([&] {
    // Covers 0x1008 to 0x1017: the last 8 bytes of the range being sent and 8 bytes after it.
    fixture.WriteAt(file, 0x1008, Bytes(16, 0x22));
    fixture.WriteAt(file, 0x8000, Bytes(16, 0x23));
  });
  fixture.backend().ReleaseHeld();
  ASSERT_TRUE(ended) << "a write waited for the backend call";
  // The first call's bytes written over during it stay changed.
  ASSERT_TRUE(fixture.backend().WaitUntilHeld(1, 5000));
  // Only 0x1000 to 0x1007 are done. The 16 bytes from 0x1008, now in the held second call, and the
  // 16 at 0x8000 make 32.
  EXPECT_EQ(32, ChangedBytes(file));
  fixture.backend().ReleaseHeld();
  file->GetWriter()->WaitIdle();

  EXPECT_EQ(0, file->GetWriter()->GetLastRoundError());
  // All three calls belong to one round: what was written during the first call is sent without
  // another Flush. The 8 bytes from 0x1008 to 0x100F go out twice, the second time with their new
  // values.
  EXPECT_EQ(
      (std::vector<WriteCall>{{0x1000, 16, 0x1300}, {0x1008, 16, 0x1100}, {0x8000, 16, 0x1200}}),
      fixture.WriteCalls());
  fixture.ExpectRemoteMatches(file);
  EXPECT_FALSE(file->HasChangedData());
}

TEST(CacheWriterRounds, TruncationDuringAFlushDropsWhatLiesPastTheNewEnd) {
  WriterFixture fixture(kFragments);
  CacheFile* file = fixture.OpenFile("file", Pattern(kFileSize, 6));
  ASSERT_NE(nullptr, file);
  fixture.ReadAll(file);
  fixture.WriteAt(file, 0x1000, Bytes(16, 0x31));
  fixture.WriteAt(file, 0x20000, Bytes(16, 0x32));
  // Holds only the first call, so the closing call that follows passes freely.
  fixture.backend().Queue(kBackendEventWriteData, {.hold = true});
  fixture.backend().ClearCalls();

  ASSERT_EQ(0, file->GetWriter()->Flush(0));
  ASSERT_TRUE(fixture.backend().WaitUntilHeld(1, 5000));
  // The new end lies between the two changes: 0x1000, which is being sent, stays inside the file,
  // while 0x20000 is still queued and falls outside.
  bool ended = EndsWhileHeld([&] { fixture.Resize(file, 0x10000); });
  fixture.backend().ReleaseHeld();
  ASSERT_TRUE(ended) << "the resize waited for the backend call";
  file->GetWriter()->WaitIdle();

  EXPECT_EQ(0, file->GetWriter()->GetLastRoundError());
  EXPECT_TRUE(file->GetWriter()->IsEmpty());
  // The open sequence is closed with the new size.
  EXPECT_EQ((std::vector<WriteCall>{{0x1000, 16, 0x1100}, {0, 0, 0x2}}), fixture.WriteCalls());
  // Resize also shortened the reference to 0x10000, so old pattern bytes left in the remote past
  // that point would fail here.
  fixture.ExpectRemoteMatches(file);
  EXPECT_FALSE(file->HasChangedData());
}

TEST(CacheWriterRounds, FailedCallInsideASequenceIsClosed) {
  WriterFixture fixture({.writing = 0x4 | 0x2000 | 0x200});
  CacheFile* file = fixture.OpenFile("file", Pattern(kFileSize, 12));
  ASSERT_NE(nullptr, file);
  // Each fragment is a whole block of 0x4000 bytes although only 32 bytes change, so the rest of
  // the block must be local.
  fixture.ReadAll(file);
  // Two aligned fragments; the first fails.
  fixture.WriteAt(file, 0x3FF0, Bytes(32, 0x13));
  // The write from 0x3FF0 to 0x400F crosses the block boundary at 0x4000, with 16 bytes on each
  // side. The block at 0 fails, and the one at 0x4000 must not be sent after it.
  fixture.backend().Queue(kBackendEventWriteData, {.result = 0x8E});
  fixture.backend().ClearCalls();

  EXPECT_EQ(kCacheInternalHandlerFileError, fixture.FlushAndWait(file));
  EXPECT_EQ((std::vector<WriteCall>{{0, 0x4000, 0x1100}, {0, 0, 0x2}}), fixture.WriteCalls());
  // Both halves stay changed: the 16 bytes of the failed block and the 16 that were never sent.
  // The count covers changed bytes, not the 0x4000 of the call.
  EXPECT_EQ(32, ChangedBytes(file));
}

TEST(CacheWriterRounds, CapabilitiesNoStrategyFitsFailTheRoundWithoutACall) {
  // Continuous flushing whose start SetSize neither fixes at 0 nor frees.
  WriterFixture fixture({.writing = 0x2, .setSizeOpen = 0x8});
  CacheFile* file = fixture.OpenFile("file", Pattern(0x1000, 13));
  ASSERT_NE(nullptr, file);
  fixture.WriteAt(file, 0x10, Bytes(4, 0x14));
  fixture.backend().ClearCalls();

  EXPECT_EQ(kCacheInternalUnsupportedCapabilities, fixture.FlushAndWait(file));
  // Unlike the backend failure after a short count, this error stays in the writer.
  EXPECT_EQ(kCacheInternalUnsupportedCapabilities, file->GetWriter()->GetError());
  EXPECT_TRUE(fixture.WriteCalls().empty());
  // The change is not lost, even though no call could be made for it.
  EXPECT_TRUE(file->HasChangedData());
}

TEST(CacheWriterRounds, EmptyQueueStartsNothing) {
  WriterFixture fixture(kFragments);
  CacheFile* file = fixture.OpenFile("file", Pattern(0x1000, 7));
  ASSERT_NE(nullptr, file);
  // Nothing was written after opening, so Flush succeeds without starting a round, and the checks
  // below need no wait.
  EXPECT_EQ(0, file->GetWriter()->Flush(0));
  EXPECT_FALSE(file->GetWriter()->IsFlushing());
  EXPECT_TRUE(fixture.WriteCalls().empty());
}

}  // namespace
}  // namespace corvenna
