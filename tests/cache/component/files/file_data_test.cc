// Reads, writes, flushes, touches, sizes, pinned state, status and purge
// through the per-file operations, down to the fake backend.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/cache/component/files/files_fixture.h"

namespace corvenna {
namespace files_test {
namespace {

using FileData = FilesTest;

TEST_F(FileData, ReadServesTheRemoteBytesIntoTheBufferAtTheIndex) {
  OpenRemote("r.bin", 5000);
  char buffer[64];
  // The fill exposes any byte written outside the requested ten: indexes 0 to 29 and 40 to 63 must
  // still hold '#'.
  std::memset(buffer, '#', sizeof(buffer));
  int result = -1;
  // Ten bytes from 4990 end exactly at the size of 5000, and they land at indexes 30 to 39.
  ASSERT_EQ(cache().ReadFile("r.bin", 4990, buffer, 64, 30, 10, result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(std::string(buffer, 30), std::string(30, '#'));
  EXPECT_EQ(std::string(buffer + 30, 10), std::string(Remote("r.bin"), 4990, 10));
  EXPECT_EQ(std::string(buffer + 40, 24), std::string(24, '#'));
}

TEST_F(FileData, WrittenBytesReachTheBackendByFlushAndClose) {
  OpenRemote("w.bin", 1000);
  ASSERT_EQ(Write("w.bin", 10, "hello"), 0);
  int state = -1;
  // The report has to come before the real flush, while the change is still waiting in the cache.
  ASSERT_EQ(cache().FlushFile("w.bin", CacheFile::kFlushReport, 0, state), 0);
  EXPECT_EQ(state, CacheFile::kHasChangedData);
  // Remote is looked at straight after this call, so the bytes must have been delivered by the
  // time it returns.
  ASSERT_EQ(cache().FlushFile("w.bin", 0, 0, state), 0);
  EXPECT_EQ(state, CacheFile::kFlushed);
  EXPECT_EQ(Remote("w.bin").substr(10, 5), "hello");
  // Past the end: the file grows, and the close sends it.
  ASSERT_EQ(Write("w.bin", 1000, "tail"), 0);
  EXPECT_EQ(Size("w.bin"), 1004);
  ASSERT_EQ(cache().CloseFile("w.bin", CacheFile::kCloseFlushAndWait, 1), 0);
  EXPECT_EQ(Remote("w.bin").size(), 1004u);
  EXPECT_EQ(Remote("w.bin").substr(1000), "tail");
}

// The range asked for is 90 to 139; with 100 bytes in the file only 90 to 99 may be sent, ten
// bytes in all.
TEST_F(FileData, TouchSendsTheRangeAgainCutAtTheSize) {
  OpenRemote("t.bin", 100);
  ASSERT_EQ(Read("t.bin", 0, 100).size(), 100u);
  // Cleared after the read and just before the touch, so that only the touch's own calls are
  // counted.
  backend_.ClearCalls();
  ASSERT_EQ(cache().TouchFile("t.bin", 90, 50, 1), 0);
  std::vector<BackendCall> writes = backend_.Calls(kBackendEventWriteData);
  ASSERT_FALSE(writes.empty());
  int64_t sent = 0;
  // The range may arrive in several calls, so each is held to the bounds 90 and 100 and their
  // counts are summed.
  for (const BackendCall& call : writes) {
    EXPECT_GE(call.position, 90);
    EXPECT_LE(call.position + call.count, 100);
    sent += call.count;
  }
  EXPECT_EQ(sent, 10);
  const std::vector<uint8_t> original = Pattern(100);
  EXPECT_EQ(Remote("t.bin"), std::string(original.begin(), original.end()));
  backend_.ClearCalls();
  // A start past the end leaves nothing to send, yet the call succeeds and the file does not grow
  // to 210.
  ASSERT_EQ(cache().TouchFile("t.bin", 200, 10, 1), 0);
  EXPECT_TRUE(backend_.Calls(kBackendEventWriteData).empty());
  EXPECT_EQ(Size("t.bin"), 100);
}

// Each round cuts the file from 100 bytes to 40 and grows it back, so bytes 40 to 99 show what
// became of the cut tail.
TEST_F(FileData, GrowthReadsAsZerosUnlessTheTailIsKept) {
  for (int keepTail : {0, 1}) {
    SCOPED_TRACE(keepTail);
    const std::string id = "s" + std::to_string(keepTail);
    OpenRemote(id.c_str(), 100);
    ASSERT_EQ(cache().SetSize(id.c_str(), 40, 0, 0, keepTail), 0);
    EXPECT_EQ(Size(id.c_str()), 40);
    ASSERT_EQ(cache().SetSize(id.c_str(), 100, 0, 0, keepTail), 0);
    EXPECT_EQ(Size(id.c_str()), 100);
    std::string expected = keepTail ? Remote(id.c_str()).substr(40) : std::string(60, '\0');
    EXPECT_EQ(Read(id.c_str(), 40, 60), expected);
  }
}

TEST_F(FileData, PinnedStateIsKeptInTheStorage) {
  OpenRemote("p.bin", 10);
  int pinned = -1;
  ASSERT_EQ(cache().GetPinned("p.bin", pinned), 0);
  EXPECT_EQ(pinned, 0);
  // The state is a flag, not the number given: 7 is read back as 1.
  ASSERT_EQ(cache().SetPinned("p.bin", 7), 0);
  ASSERT_EQ(cache().GetPinned("p.bin", pinned), 0);
  EXPECT_EQ(pinned, 1);
  ASSERT_EQ(cache().CloseFile("p.bin", 1, 1), 0);
  // After the reopening the state can come only from the storage; the query needs no open of the
  // file.
  ASSERT_EQ(Reopen(), 0);
  ASSERT_EQ(cache().GetPinned("p.bin", pinned), 0);
  EXPECT_EQ(pinned, 1);
}

TEST_F(FileData, StatusFollowsTheFile) {
  OpenRemote("st.bin", 100);
  auto status = [&](int mask) {
    int value = -1;
    EXPECT_EQ(cache().GetStatus("st.bin", mask, value), 0);
    return value != 0;
  };
  EXPECT_TRUE(status(5));   // open
  EXPECT_TRUE(status(2));   // unchanged
  EXPECT_FALSE(status(1));  // changed data
  ASSERT_EQ(Write("st.bin", 0, "x"), 0);
  EXPECT_TRUE(status(1));
  EXPECT_FALSE(status(2));
  // The close has to wait for its flush, or the changed-data status below could still be set.
  ASSERT_EQ(cache().CloseFile("st.bin", CacheFile::kCloseFlushAndWait, 1), 0);
  EXPECT_FALSE(status(5));
  EXPECT_FALSE(status(1));
}

TEST_F(FileData, PurgeDropsUnchangedDataSoTheNextReadFetchesAgain) {
  for (bool purge : {false, true}) {
    SCOPED_TRACE(purge);
    const std::string id = purge ? "purged.bin" : "kept.bin";
    OpenRemote(id.c_str(), 1000);
    // Fills the cache first; without this both rounds would have to fetch and the purge would make
    // no difference.
    ASSERT_EQ(Read(id.c_str(), 0, 1000).size(), 1000u);
    // Purge mode 1 keeps the unchanged blocks, so in the second round it is PurgeFile alone that
    // drops them.
    ASSERT_EQ(cache().CloseFile(id.c_str(), CacheFile::kCloseAtOnce, 1), 0);
    if (purge) {
      ASSERT_EQ(cache().PurgeFile(id.c_str()), 0);
    }
    backend_.ClearCalls();
    ASSERT_EQ(cache().OpenFile(id.c_str(), -1, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(Read(id.c_str(), 0, 1000), Remote(id.c_str()));
    EXPECT_EQ(backend_.Calls(kBackendEventReadData).empty(), !purge);
  }
}

TEST_F(FileData, PurgeOfAnOpenFileKeepsItUsable) {
  OpenRemote("o.bin", 1000);
  ASSERT_EQ(Read("o.bin", 0, 1000).size(), 1000u);
  ASSERT_EQ(cache().PurgeFile("o.bin"), 0);
  backend_.ClearCalls();
  // The same open is still valid after the purge: the read fetches the dropped bytes again without
  // a new OpenFile.
  EXPECT_EQ(Read("o.bin", 0, 1000), Remote("o.bin"));
  EXPECT_FALSE(backend_.Calls(kBackendEventReadData).empty());
  ASSERT_EQ(Write("o.bin", 5, "abc"), 0);
  ASSERT_EQ(cache().CloseFile("o.bin", CacheFile::kCloseFlushAndWait, 1), 0);
  EXPECT_EQ(Remote("o.bin").substr(5, 3), "abc");
}

TEST_F(FileData, ErrorResetReachesAnyKnownFile) {
  OpenRemote("e.bin", 10);
  LogLines log;
  EXPECT_EQ(cache().ResetFileErrors("e.bin"), 0);
  EXPECT_TRUE(log.Has(DebugLog::kInformation, "Resetting errors of 'e.bin'"));
  // The reset is repeated on the closed file, as it needs the file to be known but not open.
  ASSERT_EQ(cache().CloseFile("e.bin", 1, 1), 0);
  EXPECT_EQ(cache().ResetFileErrors("e.bin"), 0);
}

}  // namespace
}  // namespace files_test
}  // namespace corvenna
