// Reads, writes and resizes of an open cached file: the zeroized range a
// sparse write leaves, reads that need no block or backend, reads past what
// the backend holds, passthrough and write-through calls, local files, and
// a file grown past its remote end that a short answer must not cut.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cache/engine/cache_file.h"
#include "cache/engine/file_reader.h"
#include "cache/engine/file_writer.h"
#include "foundation/base/result_codes.h"
#include "tests/cache/engine/io/io_fixture.h"

namespace corvenna {
namespace io_test {
namespace {

// Raw results that the scripted backend hands back; the tests expect the cache to translate them,
// so this second one surfaces from reads and writes as kCacheInternalHandlerFileError.
constexpr int kRemoteEndedHere = 0x81;
constexpr int kRemoteFileFailed = 0x8E;

class FileIoTest : public IoTest {
 public:
  // The lambda captures this instead of the values because the derived constructors set mode_ and
  // readingCapabilities_ only after this body has run. It must read them when it is called; copies
  // taken here would still be zero.
  FileIoTest() {
    settings_ = [this](CacheObject& cache) {
      cache.SetReadBlockSize(kBlockSize);
      cache.SetWriteBlockSize(kBlockSize);
      if (mode_ != 0) cache.SetCacheMode(mode_);
      if (readingCapabilities_ != 0) cache.SetReadingCapabilities(readingCapabilities_);
    };
  }

  std::vector<BackendCall> Reads() { return backend_.Calls(kBackendEventReadData); }
  std::vector<BackendCall> Writes() { return backend_.Calls(kBackendEventWriteData); }

  // GetDataSizes fills both counts, and only the changed one, the bytes not yet flushed, is passed
  // on.
  int64_t ChangedBytes(CacheFile* file) {
    int64_t available = 0;
    int64_t changed = 0;
    file->GetDataSizes(available, changed);
    return changed;
  }

  // Prefetch returns before its data has arrived, so this polls up to 500 times with 10 ms pauses,
  // about five seconds, and gives false if the range is still incomplete.
  bool WaitUntilAvailable(CacheFile* file, int64_t position, int64_t count) {
    for (int i = 0; i < 500; i++) {
      if (file->IsRangeAvailable(position, count)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Zero means that the matching setter is not called and the cache keeps its own default.
  int mode_ = 0;
  int readingCapabilities_ = 0;
};

// In this mode calls go straight to the backend and leave no blocks behind.
class PassthroughTest : public FileIoTest {
 public:
  PassthroughTest() { mode_ = 2; }
};

// In this mode a write goes to the backend within the call and is then kept in blocks as changed
// data.
class WriteThroughTest : public FileIoTest {
 public:
  WriteThroughTest() { mode_ = 3; }
};

class BlockAlignedReadTest : public FileIoTest {
 public:
  BlockAlignedReadTest() { readingCapabilities_ = kReadBlockAligned | kReadWholeBlocks; }
};

TEST_F(FileIoTest, SparseWriteLeavesZerosBeforeItThatReadWithoutTheBackend) {
  CacheFile* file = OpenFile({});
  std::vector<char> data = Pattern(10, 1);

  WriteAt(file, 1000, data);

  EXPECT_EQ(file->GetSize(), 1010);
  // The pair holds the first and last byte, not a count: a write at 1000 into an empty file leaves
  // 1000 zeros, {0, 999}. Those zeros do not count as changed, so the next check expects just the
  // 10 written bytes.
  EXPECT_EQ(Zeroized(file), std::make_pair(int64_t{0}, int64_t{999}));
  EXPECT_EQ(ChangedBytes(file), 10);
  std::vector<char> model(1000, 0);
  model.insert(model.end(), data.begin(), data.end());
  EXPECT_EQ(Read(file, 0, 1010), model);
  EXPECT_TRUE(Reads().empty());
  // All of [0, 1010) was queued: the flush sends the zeros too.
  ASSERT_EQ(FlushAndWait(file), 0);
  EXPECT_EQ(RemoteBytes(), model);
}

TEST_F(FileIoTest, EmptyReadsTouchNothingAndReportAReaderError) {
  CacheFile* file = OpenFile(Pattern(3 * kBlockSize, 2));
  char byte = 0;
  int result = -1;
  EXPECT_EQ(file->ReadData(0, &byte, 0, 0, 0, result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(file->GetBlockCount(), 0);

  // This brings the first 100 bytes into a block before the error is set, so the later reads can
  // tell present bytes from missing ones.
  std::vector<char> present = Read(file, 0, 100);
  file->GetReader()->SetError(kCacheInternalHandlerFileError);
  // Even a read of no bytes reports the reader's error, but as a warning: the call returns 0 and
  // result becomes 1.
  EXPECT_EQ(file->ReadData(0, &byte, 0, 0, 0, result), 0);
  EXPECT_EQ(result, 1);
  // Present bytes are still served, with a warning; missing ones fail.
  std::vector<char> again(100);
  EXPECT_EQ(file->ReadData(0, again.data(), 100, 0, 100, result), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(again, present);
  // Block 2 has not been fetched, so this read depends on the failed reader and returns its error
  // instead of a warning.
  EXPECT_EQ(file->ReadData(2 * kBlockSize, again.data(), 100, 0, 100, result),
            kCacheInternalHandlerFileError);
  EXPECT_EQ(result, 1);
}

TEST_F(FileIoTest, ReadInsideTheZeroizedRangeNeedsNoBlockOrBackend) {
  CacheFile* file = OpenFile({});
  // The last argument asks for the new tail to be zeroized, so the whole file becomes a range of
  // known zeros. The read below starts at 100 and touches three blocks, yet none may be created.
  ASSERT_EQ(file->SetSize(3 * kBlockSize, 0, 0, 1), 0);
  EXPECT_EQ(Read(file, 100, 2 * kBlockSize), std::vector<char>(2 * kBlockSize, 0));
  EXPECT_EQ(file->GetBlockCount(), 0);
  EXPECT_TRUE(Reads().empty());
}

TEST_F(FileIoTest, ReadToTheLastByteOfABlockLeavesTheNextAlone) {
  std::vector<char> remote = Pattern(3 * kBlockSize, 3);
  CacheFile* file = OpenFile(remote);
  std::vector<char> expected(remote.begin() + 100, remote.begin() + kBlockSize);
  // The range ends exactly at kBlockSize, exclusive. Taking that end as inclusive would pull in
  // block 1, which the call ends and the block count would both reveal.
  EXPECT_EQ(Read(file, 100, kBlockSize - 100), expected);
  for (const BackendCall& call : Reads()) {
    EXPECT_LE(call.position + call.count, kBlockSize);
  }
  EXPECT_EQ(file->GetBlockCount(), 1);
}

TEST_F(FileIoTest, ReadPastWhatTheBackendHoldsGivesZeros) {
  std::vector<char> remote = Pattern(5000, 4);
  backend_.SetRemote(kFileId, AsUnsigned(remote));
  // The cache is told a size larger than the 5000 bytes the backend holds, so the read has to fill
  // the rest with zeros and still succeed.
  CacheFile* file = cache_->AddFile(kFileId, 3 * kBlockSize);
  ASSERT_EQ(file->Open(nullptr), 0);
  std::vector<char> expected = remote;
  expected.resize(3 * kBlockSize, 0);
  EXPECT_EQ(Read(file, 0, 3 * kBlockSize), expected);
}

TEST_F(FileIoTest, ClosedFileRefusesReadsWritesAndResizes) {
  // The file is added but not opened. Each call must fail with the same code, and the refused
  // write and resize must leave the size at 100.
  CacheFile* file = AddFile(100);
  char bytes[10] = {};
  int result = 0;
  EXPECT_EQ(file->ReadData(0, bytes, 10, 0, 10, result), kCacheInternalFileNotOpen);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(file->WriteData(0, bytes, 10, 0, 10, result), kCacheInternalFileNotOpen);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(file->SetSize(50, 0, 0, 1), kCacheInternalFileNotOpen);
  EXPECT_EQ(file->Prefetch(CacheFile::kPrefetchAll), kCacheInternalFileNotOpen);
  EXPECT_EQ(file->GetSize(), 100);
}

TEST_F(FileIoTest, BufferThatCannotHoldTheRangeIsRefused) {
  CacheFile* file = OpenFile(Pattern(100, 22));
  char bytes[10] = {};
  struct Case {
    char* buffer;
    int size;
    int offset;
    int count;
  };
  // Fields are buffer, size, offset and count. The first case ends at 5 + 6 = 11 in a buffer of
  // 10; the last has a negative size and is refused although it asks for no bytes.
  const Case cases[] = {
      {bytes, 10, 5, 6},  {bytes, 10, -1, 2}, {bytes, 10, 0, -1},
      {nullptr, 0, 0, 1}, {bytes, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
    int result = 0;
    EXPECT_EQ(file->ReadData(0, c.buffer, c.size, c.offset, c.count, result),
              kCacheInternalInvalidParameter);
    EXPECT_EQ(file->WriteData(0, c.buffer, c.size, c.offset, c.count, result),
              kCacheInternalInvalidParameter);
  }
  // A refused write must fail before it changes anything: neither a longer file nor a new block
  // may remain.
  EXPECT_EQ(file->GetSize(), 100);
  EXPECT_EQ(file->GetBlockCount(), 0);
}

TEST_F(FileIoTest, PrefetchFetchesTheWholeFileWithoutWaiting) {
  std::vector<char> remote = Pattern(3 * kBlockSize, 5);
  CacheFile* file = OpenFile(remote);
  EXPECT_EQ(file->Prefetch(CacheFile::kPrefetchNothing), 0);
  EXPECT_TRUE(Reads().empty());
  EXPECT_EQ(file->Prefetch(CacheFile::kPrefetchAll), 0);
  ASSERT_TRUE(WaitUntilAvailable(file, 0, 3 * kBlockSize));
  // Clearing the log after the wait means that a read recorded from here on would be a second
  // fetch of bytes the prefetch already brought in.
  backend_.ClearCalls();
  EXPECT_EQ(Read(file, 0, 3 * kBlockSize), remote);
  EXPECT_TRUE(Reads().empty());
}

TEST_F(FileIoTest, LocalFileRefusesPrefetchAndGrowsAsZeros) {
  CacheFile* file = OpenLocalFile(100);
  EXPECT_EQ(file->Prefetch(CacheFile::kPrefetchNothing), 0);
  EXPECT_EQ(file->Prefetch(CacheFile::kPrefetchAll), kCacheInternalInvalidContext);
  std::vector<char> data = Pattern(50, 6);
  WriteAt(file, 0, data);

  // Without zeroizeTail too: no backend could fill the gap.
  ASSERT_EQ(file->SetSize(2 * kBlockSize, 0, 0, 0), 0);
  std::vector<char> expected = data;
  expected.resize(2 * kBlockSize, 0);
  EXPECT_EQ(Read(file, 0, 2 * kBlockSize), expected);
  // Shrinking to 20 and growing to 100 must not bring back bytes 20 to 49 of the first write; they
  // now read as zeros.
  ASSERT_EQ(file->SetSize(20, 0, 0, 0), 0);
  ASSERT_EQ(file->SetSize(100, 0, 0, 0), 0);
  expected.assign(data.begin(), data.begin() + 20);
  expected.resize(100, 0);
  EXPECT_EQ(Read(file, 0, 100), expected);
  EXPECT_TRUE(Reads().empty());
  EXPECT_TRUE(Writes().empty());
}

// Bytes written 100 KiB past the remote's end, the file read in whole
// blocks: the backend rightly answers the block at the remote's end short,
// and the flush must still send the grown file.
TEST_F(BlockAlignedReadTest, ShortAnswerInsideGrowthKeepsTheWrittenFile) {
  std::vector<char> remote = Pattern(3000, 7);
  CacheFile* file = OpenFile(remote);
  std::vector<char> data = Pattern(10, 8);
  const int64_t at = 3000 + 100 * 1024;
  WriteAt(file, at, data);
  // Queued after the write, so the one scripted answer is there for the read below.
  backend_.Queue(kBackendEventReadData, BackendStep{.result = kRemoteEndedHere});

  std::vector<char> model = remote;
  model.resize(at, 0);
  model.insert(model.end(), data.begin(), data.end());
  EXPECT_EQ(Read(file, 0, static_cast<int>(model.size())), model);
  // The file is 3000 + 102400 + 10 = 105410 bytes long. Taking the short answer for the file's end
  // would cut it back to the remote's 3000 and lose the written bytes.
  EXPECT_EQ(file->GetSize(), static_cast<int64_t>(model.size()));

  ASSERT_EQ(FlushAndWait(file), 0);
  EXPECT_EQ(RemoteBytes(), model);
}

// The part of a backend call that the sequence test compares; its expected list fills the fields
// by position, so their order matters.
struct CallSeen {
  int event;
  int64_t position;
  int count;
  int flags;
};

std::vector<CallSeen> Seen(const std::vector<BackendCall>& calls) {
  std::vector<CallSeen> seen;
  for (const BackendCall& call : calls)
    seen.push_back({call.event, call.position, call.count, call.flags});
  return seen;
}

// Comparing two vectors of CallSeen looks this operator up through the element type, so it has to
// stay in the same namespace as CallSeen.
bool operator==(const CallSeen& a, const CallSeen& b) {
  return a.event == b.event && a.position == b.position && a.count == b.count && a.flags == b.flags;
}

// GoogleTest finds this by argument type and uses it in failure messages. Flags print in hex, and
// the stream is set back to decimal for what follows.
void PrintTo(const CallSeen& call, std::ostream* out) {
  *out << "{" << call.event << ", " << call.position << ", " << call.count << ", 0x" << std::hex
       << call.flags << std::dec << "}";
}

// A write past the end sends the gap's zeros first (in chunks of the block
// size here), then the bytes; the first call of each kind opens the
// sequence with 0x100, later ones carry 0x1.
TEST_F(PassthroughTest, CallsGoStraightToTheBackendWithSequenceFlags) {
  std::vector<char> remote = Pattern(100, 9);
  CacheFile* file = OpenFile(remote);
  std::vector<char> data = Pattern(10, 10);

  EXPECT_EQ(Read(file, 0, 50), std::vector<char>(remote.begin(), remote.begin() + 50));
  EXPECT_EQ(Read(file, 50, 50), std::vector<char>(remote.begin() + 50, remote.end()));
  WriteAt(file, 5000, data);
  WriteAt(file, 0, data);

  // The zeros run to the new end 5010, not just to 5000, and the third write then covers the last
  // ten. They fill 4910 bytes in two calls, which holds only while kBlockSize is at least 2455 and
  // below 4910.
  const std::vector<CallSeen> expected = {
      {kBackendEventReadData, 0, 50, kRequestFirstOfSequence},
      {kBackendEventReadData, 50, 50, kRequestInside},
      {kBackendEventWriteData, 100, kBlockSize, kRequestFirstOfSequence},
      {kBackendEventWriteData, 100 + kBlockSize, 5010 - 100 - kBlockSize, kRequestInside},
      {kBackendEventWriteData, 5000, 10, kRequestInside},
      {kBackendEventWriteData, 0, 10, kRequestInside},
  };
  EXPECT_EQ(Seen(backend_.Calls()), expected);
  std::vector<char> model = remote;
  model.resize(5000, 0);
  model.insert(model.end(), data.begin(), data.end());
  std::copy(data.begin(), data.end(), model.begin());
  EXPECT_EQ(RemoteBytes(), model);
  EXPECT_EQ(file->GetSize(), 5010);
  EXPECT_EQ(file->GetBlockCount(), 0);
}

TEST_F(PassthroughTest, HookFailuresAreMapped) {
  CacheFile* file = OpenFile(Pattern(100, 11));
  char bytes[10] = {};
  int result = 0;
  // Each queued step serves one call, so the read and the write below get different backend
  // results and must return different cache errors.
  backend_.Queue(kBackendEventReadData, BackendStep{.result = kRemoteFileFailed});
  EXPECT_EQ(file->ReadData(0, bytes, 10, 0, 10, result), kCacheInternalHandlerFileError);
  EXPECT_EQ(result, 1);
  backend_.Queue(kBackendEventWriteData, BackendStep{.result = kBackendResultPermanentFailure});
  EXPECT_EQ(file->WriteData(0, bytes, 10, 0, 10, result), kCacheInternalHandlerError);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(file->Prefetch(CacheFile::kPrefetchAll), kCacheInternalInvalidContext);
}

TEST_F(WriteThroughTest, WriteReachesTheBackendFirstAndStaysChangedInBlocks) {
  std::vector<char> remote = Pattern(3 * kBlockSize, 12);
  CacheFile* file = OpenFile(remote);
  std::vector<char> data = Pattern(100, 13);

  WriteAt(file, 1000, data);

  // No flush has run yet, so this single call was made by the write itself. The 100 bytes
  // nevertheless still count as changed.
  ASSERT_EQ(Writes().size(), 1u);
  EXPECT_EQ(Writes()[0].position, 1000);
  EXPECT_EQ(Writes()[0].count, 100);
  EXPECT_EQ(ChangedBytes(file), 100);
  std::vector<char> model = remote;
  std::copy(data.begin(), data.end(), model.begin() + 1000);
  EXPECT_EQ(RemoteBytes(), model);
  // With the log cleared, the read back shows that the bytes come from the block the write filled
  // and not from the backend.
  backend_.ClearCalls();
  EXPECT_EQ(Read(file, 1000, 100), data);
  EXPECT_TRUE(Reads().empty());
}

TEST_F(WriteThroughTest, RefusedWriteIsNeitherStoredNorQueued) {
  std::vector<char> remote = Pattern(3 * kBlockSize, 14);
  CacheFile* file = OpenFile(remote);
  std::vector<char> data = Pattern(100, 15);
  backend_.Queue(kBackendEventWriteData, BackendStep{.result = kRemoteFileFailed});
  int result = 0;
  EXPECT_EQ(file->WriteData(1000, data.data(), 100, 0, 100, result),
            kCacheInternalHandlerFileError);
  EXPECT_EQ(result, 1);
  // The backend is asked before anything is stored, so its refusal leaves no changed bytes, no
  // block and nothing for the writer to send.
  EXPECT_EQ(ChangedBytes(file), 0);
  EXPECT_EQ(file->GetBlockCount(), 0);
  EXPECT_TRUE(file->GetWriter()->IsEmpty());
}

TEST_F(WriteThroughTest, ShrinkThenGrowReadsZerosNotTheOldBytes) {
  std::vector<char> remote = Pattern(3 * kBlockSize, 16);
  CacheFile* file = OpenFile(remote);
  // Written through, these bytes are both in the blocks and on the backend, so after the shrink
  // and growth old data could come back from either place.
  WriteAt(file, 0, Pattern(3 * kBlockSize, 17));
  ASSERT_EQ(file->SetSize(100, 0, 0, 0), 0);
  ASSERT_EQ(file->SetSize(3 * kBlockSize, 0, 0, 1), 0);
  std::vector<char> expected = Pattern(100, 17);
  expected.resize(3 * kBlockSize, 0);
  EXPECT_EQ(Read(file, 0, 3 * kBlockSize), expected);
}

}  // namespace
}  // namespace io_test
}  // namespace corvenna
