// A cached file's ranges at block level: writes and backend data against
// the zeroized range, availability queries, zero filling after a short
// answer, changed marks, resizes, the end of the remote, and purging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/cache_maps.h"
#include "tests/cache/engine/io/io_fixture.h"

namespace corvenna {
namespace io_test {
namespace {

using BlockRangesTest = IoTest;

// Checks the block layer of a cached file against plain byte vectors. A test puts in remote bytes,
// changed bytes or a zeroized range, runs an operation on the file, and compares the bytes, the
// availability answers or the counters with what it expects. Blocks are 4096 bytes here.
// AddZeroizedRange takes an exclusive end, while Zeroized reports an inclusive one, or -1 and -1
// when there is no range. The file keeps a running count of its changed blocks, and
// CountChangedBlocks counts them afresh so that a drift between the two shows.
int CountChangedBlocks(CacheFile* file) {
  int changed = 0;
  for (int i = 0; i < file->Blocks().Count(); i++)
    changed += file->Blocks().ValueAt(i)->IsChanged();
  return changed;
}

// Covers bytes held in blocks; a zeroized range adds nothing until parts of it are written out as
// real zeros.
int64_t ChangedBytes(CacheFile* file) {
  int64_t available = 0;
  int64_t changed = 0;
  file->GetDataSizes(available, changed);
  return changed;
}

// The vector is laid out like the file, so from is both the file position and the offset into the
// data; to is exclusive.
void StoreRemote(CacheFile* file, const std::vector<char>& remote, int64_t from, int64_t to) {
  ASSERT_EQ(
      file->StoreReadData(from, remote.data(), static_cast<int>(from), static_cast<int>(to - from)),
      0);
}

// Sends changed bytes to the file and copies them into model, which keeps the two comparable; the
// range has to end within model.
void Write(CacheFile* file, std::vector<char>& model, int64_t position, int count, int seed) {
  std::vector<char> data = Pattern(count, seed);
  ASSERT_EQ(file->WriteToBlocks(position, data.data(), 0, count, 1), 0);
  std::copy(data.begin(), data.end(), model.begin() + position);
}

void Zero(std::vector<char>& model, int64_t from, int64_t to) {
  std::fill(model.begin() + from, model.begin() + to, 0);
}

struct ZeroizedWriteCase {
  const char* name;
  int64_t position;
  int count;
  int64_t start;  // the zeroized range afterwards
  int64_t end;
  int64_t changedBytes;
};

// The file is 10000 bytes, zeroized over [2000, 5999], the rest present as
// remote bytes.
TEST_F(BlockRangesTest, WritesCutTheZeroizedRangeAndKeepItOnePiece) {
  // A file holds one zeroized range, so a write inside it must not leave two pieces. For 100 bytes
  // at 3000 the zeros from 2000 to 2999 are written out as changed bytes, 1000 + 100 = 1100, and
  // the range goes on from 3100. A write that reaches the end needs no such zeros: at 5900 the
  // range just stops at 5899.
  const ZeroizedWriteCase cases[] = {
      {"strictly inside", 3000, 100, 3100, 5999, 1100},
      {"from inside to its end", 5900, 100, 2000, 5899, 100},
      {"from inside past its end", 5900, 300, 2000, 5899, 300},
      {"from before into it", 1500, 1000, 2500, 5999, 1000},
      {"over all of it", 1000, 6000, -1, -1, 6000},
      {"exactly over it", 2000, 4000, -1, -1, 4000},
      {"before it", 100, 50, 2000, 5999, 50},
      {"ending right before it", 1900, 100, 2000, 5999, 100},
      {"starting right after it", 6000, 100, 2000, 5999, 100},
  };
  int index = 0;
  for (const ZeroizedWriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    CacheFile* file = cache_->AddFile(("remote/" + std::to_string(index++)).c_str(), 10000);
    std::vector<char> remote = Pattern(10000, 1);
    ASSERT_EQ(file->AddZeroizedRange(2000, 6000), 0);
    // Offers remote bytes for the whole file once the range is set; those from 2000 to 5999 have
    // to be ignored, which is why model zeroes them.
    StoreRemote(file, remote, 0, 10000);
    std::vector<char> model = remote;
    Zero(model, 2000, 6000);

    Write(file, model, c.position, c.count, 2);

    EXPECT_EQ(Zeroized(file), std::make_pair(c.start, c.end));
    EXPECT_EQ(Copy(file, 0, 10000), model);
    EXPECT_EQ(ChangedBytes(file), c.changedBytes);
    EXPECT_EQ(file->GetChangedBlockCount(), CountChangedBlocks(file));
  }
}

TEST_F(BlockRangesTest, BackendDataFillsOnlyMissingBytesInsideTheFile) {
  CacheFile* file = AddFile(3 * kBlockSize - 100);
  std::vector<char> model(3 * kBlockSize - 100, 0);
  std::vector<char> remote = Pattern(3 * kBlockSize, 5);
  ASSERT_EQ(file->AddZeroizedRange(5000, 6000), 0);
  Write(file, model, 1000, 100, 6);

  // Offers 12288 bytes to a file of 12188. Bytes 1000 to 1099 are changed, 5000 to 5999 are
  // zeroized and the last 100 lie past the end, so three separate pieces are taken.
  ASSERT_EQ(file->StoreReadData(0, remote.data(), 0, 3 * kBlockSize), 0);

  std::copy(remote.begin(), remote.begin() + 1000, model.begin());
  std::copy(remote.begin() + 1100, remote.begin() + 5000, model.begin() + 1100);
  std::copy(remote.begin() + 6000, remote.end() - 100, model.begin() + 6000);
  EXPECT_EQ(Copy(file, 0, 3 * kBlockSize - 100), model);
  EXPECT_EQ(ChangedBytes(file), 100);
  EXPECT_EQ(file->GetBlockCount(), 3);
}

// The field lastMissing is the highest offset in the asked range that is neither in a block nor
// zeroized, or -1 when nothing is missing.
struct AvailabilityCase {
  int64_t position;
  int64_t count;
  int available;
  int64_t lastMissing;
};

// Four blocks: [100, 4145] and block 3 present, [8202, 12287] zeroized.
TEST_F(BlockRangesTest, AvailabilityCountsZeroizedBytesAsPresent) {
  CacheFile* file = AddFile(4 * kBlockSize);
  std::vector<char> remote = Pattern(4 * kBlockSize, 3);
  ASSERT_EQ(file->AddZeroizedRange(8202, 12288), 0);
  StoreRemote(file, remote, 100, 4146);
  StoreRemote(file, remote, 12288, 16384);
  // Of the 10 bytes at 8200, the first two are missing and the rest are zeroized, so the answer is
  // 8201. The range from 10000 is complete although it runs from zeroized bytes into block 3.
  const AvailabilityCase cases[] = {
      {100, 4046, 1, -1},  {0, 200, 0, 99},     {4000, 200, 0, 4199}, {4100, 100, 0, 4199},
      {8202, 4086, 1, -1}, {8200, 10, 0, 8201}, {10000, 6384, 1, -1}, {4146, 4056, 0, 8201},
      {0, 16384, 0, 8201}, {16383, 1, 1, -1},   {8191, 11, 0, 8201},
  };
  for (const AvailabilityCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + "+" + std::to_string(c.count));
    EXPECT_EQ(file->IsRangeAvailable(c.position, c.count), c.available);
    EXPECT_EQ(file->FindLastUnavailable(c.position, c.count), c.lastMissing);
  }
  // Asking makes no block.
  EXPECT_EQ(file->GetBlockCount(), 3);
}

TEST_F(BlockRangesTest, ZeroFillReachesTheEndAroundChangedAndZeroizedBytes) {
  CacheFile* file = AddFile(3 * kBlockSize);
  std::vector<char> remote = Pattern(3 * kBlockSize, 7);
  std::vector<char> model(3 * kBlockSize, 0);
  StoreRemote(file, remote, 0, 5000);
  std::copy(remote.begin(), remote.begin() + 5000, model.begin());
  Write(file, model, 6000, 100, 8);
  ASSERT_EQ(file->AddZeroizedRange(9000, 10000), 0);

  // Fills from 5000 to the file's end at 12287, stepping round the changed bytes 6000 to 6099 and
  // the zeroized ones 9000 to 9999.
  ASSERT_EQ(file->ZeroFillFrom(5000), 0);

  EXPECT_EQ(file->IsRangeAvailable(0, 3 * kBlockSize), 1);
  EXPECT_EQ(Copy(file, 0, 3 * kBlockSize), model);
  // The fill is data from the backend; the zeroized range is still to send.
  EXPECT_EQ(ChangedBytes(file), 100);
  EXPECT_EQ(Zeroized(file), std::make_pair(int64_t{9000}, int64_t{9999}));
}

TEST_F(BlockRangesTest, ChangedMarksKeepTheChangedBlockCount) {
  CacheFile* file = AddFile(3 * kBlockSize);
  std::vector<char> model(3 * kBlockSize, 0);
  StoreRemote(file, Pattern(3 * kBlockSize, 9), 0, 2 * kBlockSize);
  // The 200 bytes put 96 into block 0 and 104 into block 1, so both turn changed; the zeroized
  // range over block 2 adds none to the count.
  Write(file, model, 4000, 200, 10);
  ASSERT_EQ(file->AddZeroizedRange(2 * kBlockSize, 3 * kBlockSize), 0);
  EXPECT_EQ(file->GetChangedBlockCount(), 2);

  // These 96 bytes are all the changes that block 0 has, so it leaves the count, and marking them
  // again brings it back.
  ASSERT_EQ(file->MarkRangeUnchanged(4000, 96), 0);
  EXPECT_EQ(file->GetChangedBlockCount(), 1);
  ASSERT_EQ(file->MarkRangeChanged(4000, 96), 0);
  EXPECT_EQ(file->GetChangedBlockCount(), 2);

  // Sent zeroized bytes become present unchanged zeros.
  ASSERT_EQ(file->MarkRangeUnchanged(0, 2 * kBlockSize + 1000), 0);
  EXPECT_EQ(file->GetChangedBlockCount(), 0);
  EXPECT_EQ(ChangedBytes(file), 0);
  EXPECT_EQ(Zeroized(file),
            std::make_pair(int64_t{2 * kBlockSize + 1000}, int64_t{3 * kBlockSize - 1}));
  // The first 1000 bytes of block 2 are now real zeros in a block. The byte after them is covered
  // by the range alone, which this query does not count.
  EXPECT_EQ(file->IsRangeAvailableInBlocks(2 * kBlockSize, 1000), 1);
  EXPECT_EQ(file->IsRangeAvailableInBlocks(2 * kBlockSize + 1000, 1), 0);
  EXPECT_EQ(file->GetChangedBlockCount(), CountChangedBlocks(file));
}

struct ShrinkCase {
  const char* name;
  int64_t newSize;
  int64_t start;  // the zeroized range afterwards
  int64_t end;
};

// 10000 bytes: [2000, 7999] zeroized, 100 changed bytes at 8500, the rest
// remote. Each shrink is grown back as zeros: no byte past the cut returns.
TEST_F(BlockRangesTest, ShrinkCutsTheZeroizedRangeAndTheBlocks) {
  // Every size here is below 8500, so the changed bytes fall past the cut each time and must not
  // come back.
  const ShrinkCase cases[] = {
      {"inside the range", 5000, 2000, 4999},
      {"to its start", 2000, -1, -1},
      {"below it", 1500, -1, -1},
      {"past its end", 8200, 2000, 7999},
      {"on a block boundary", 2 * kBlockSize, 2000, 7999},
      {"to nothing", 0, -1, -1},
  };
  int index = 0;
  for (const ShrinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    CacheFile* file = cache_->AddFile(("remote/" + std::to_string(index++)).c_str(), 10000);
    std::vector<char> model = Pattern(10000, 11);
    ASSERT_EQ(file->AddZeroizedRange(2000, 8000), 0);
    StoreRemote(file, model, 0, 10000);
    Zero(model, 2000, 8000);
    Write(file, model, 8500, 100, 12);

    ASSERT_EQ(file->ResizeCached(c.newSize, 0, 0, 0), 0);
    EXPECT_EQ(file->GetSize(), c.newSize);
    EXPECT_EQ(Zeroized(file), std::make_pair(c.start, c.end));
    // Rounds up to whole blocks: 5000 bytes keep 2, 8200 keep 3 and 0 keep none.
    EXPECT_EQ(file->GetBlockCount(), (c.newSize + kBlockSize - 1) / kBlockSize);
    EXPECT_EQ(file->GetChangedBlockCount(), CountChangedBlocks(file));

    // The last argument of 1 makes the grown part present as zeros; with 0 it would be missing and
    // still have to be fetched.
    ASSERT_EQ(file->ResizeCached(10000, 0, 0, 1), 0);
    Zero(model, c.newSize, 10000);
    EXPECT_EQ(Copy(file, 0, 10000), model);
  }
}

TEST_F(BlockRangesTest, GrowthWithoutZerosLeavesTheCutTailMissing) {
  CacheFile* file = AddFile(10000);
  StoreRemote(file, Pattern(10000, 13), 0, 10000);
  ASSERT_EQ(file->ResizeCached(5000, 0, 0, 0), 0);
  // The remote bytes past 5000 were in the cache before the cut, and growing back must not bring
  // them to life again.
  ASSERT_EQ(file->ResizeCached(10000, 0, 0, 0), 0);
  EXPECT_EQ(file->IsRangeAvailable(0, 5000), 1);
  EXPECT_EQ(file->FindLastUnavailable(0, 10000), 9999);
  EXPECT_EQ(file->IsRangeAvailable(5000, 1), 0);
}

// Remote bytes [0, 3000) present, the file 10000 bytes long.
TEST_F(BlockRangesTest, EndOfRemoteCutsTheFileUnlessChangesLieBeyond) {
  struct Case {
    const char* name;
    int64_t changedAt;  // -1: none
    int64_t zeroizedFrom;
    int64_t sizeAfter;
  };
  // A change at 8000 lies beyond the remote's end at 3000, so the file stays at 10000 and the
  // missing bytes become zeros. A change at 1000 lies before that end and does not hold the size
  // up.
  const Case cases[] = {
      {"nothing changed", -1, -1, 3000},
      {"a change beyond the end", 8000, -1, 10000},
      {"a zeroized tail", -1, 5000, 10000},
      {"a change before the end only", 1000, -1, 3000},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheFile* file = cache_->AddFile(("remote/" + std::to_string(index++)).c_str(), 10000);
    std::vector<char> model(10000, 0);
    std::vector<char> remote = Pattern(3000, 14);
    StoreRemote(file, remote, 0, 3000);
    std::copy(remote.begin(), remote.end(), model.begin());
    if (c.changedAt >= 0) Write(file, model, c.changedAt, 100, 15);
    if (c.zeroizedFrom >= 0) {
      ASSERT_EQ(file->AddZeroizedRange(c.zeroizedFrom, 10000), 0);
    }

    ASSERT_EQ(file->EndRemoteAt(3000), 0);

    EXPECT_EQ(file->GetSize(), c.sizeAfter);
    EXPECT_EQ(file->IsRangeAvailable(0, c.sizeAfter), 1);
    model.resize(c.sizeAfter);
    EXPECT_EQ(Copy(file, 0, static_cast<int>(c.sizeAfter)), model);
  }
}

TEST_F(BlockRangesTest, EndOfRemoteDropsUnchangedBlocksPastIt) {
  CacheFile* file = AddFile(3 * kBlockSize);
  StoreRemote(file, Pattern(3 * kBlockSize, 16), 0, 3 * kBlockSize);
  // The end falls inside block 0, so blocks 1 and 2 go whole and block 0 keeps its first 100
  // bytes.
  ASSERT_EQ(file->EndRemoteAt(100), 0);
  EXPECT_EQ(file->GetSize(), 100);
  EXPECT_EQ(file->GetBlockCount(), 1);
  EXPECT_EQ(file->IsRangeAvailable(0, 100), 1);
}

// Blocks 0..5 with ticks 50, never used, changed, never used, 20, 20: the
// never-used ones go first (the last in key order first), then the oldest
// (the first on ties); a changed block never goes.
TEST_F(BlockRangesTest, PurgeTakesNeverUsedThenOldestUnchangedBlocks) {
  CacheFile* file = AddFile(6 * kBlockSize);
  std::vector<char> model(6 * kBlockSize, 0);
  StoreRemote(file, Pattern(6 * kBlockSize, 17), 0, 6 * kBlockSize);
  Write(file, model, 2 * kBlockSize, 10, 18);
  // Here 0 stands for a block never used, and -1 marks block 2, changed by the write above, whose
  // tick is left alone.
  const int64_t ticks[] = {50, 0, -1, 0, 20, 20};
  for (int i = 0; i < 6; i++) {
    if (ticks[i] >= 0) {
      file->Blocks().ValueAt(i)->SetLastAccessTick(ticks[i]);
    }
  }
  std::vector<int64_t> purged;
  // Lowering keep by one at a time lets no more than one block go per call, so purged records
  // their order. Six calls take five blocks, since the changed one stays even at 0.
  for (int64_t keep = 5; keep >= 0; keep--) {
    std::vector<int64_t> before;
    for (int i = 0; i < file->Blocks().Count(); i++)
      before.push_back(file->Blocks().KeyAt(i) / kBlockSize);
    ASSERT_EQ(file->PurgeUnchangedBlocks(keep), 0);
    for (int64_t key : before)
      if (file->Blocks().IndexOf(key * kBlockSize) < 0) purged.push_back(key);
  }
  EXPECT_EQ(purged, (std::vector<int64_t>{3, 1, 4, 5, 0}));
  EXPECT_EQ(file->GetBlockCount(), 1);
  EXPECT_EQ(file->GetChangedBlockCount(), 1);
}

TEST_F(BlockRangesTest, ReadsTouchOnlyTheBlocksTheyCover) {
  CacheFile* file = AddFile(3 * kBlockSize);
  std::vector<char> remote = Pattern(3 * kBlockSize, 19);
  StoreRemote(file, remote, 0, kBlockSize);
  ASSERT_EQ(file->AddZeroizedRange(kBlockSize, 3 * kBlockSize), 0);

  // Up to the block's last byte: the next block is never looked at.
  std::vector<char> tail(remote.begin() + 100, remote.begin() + kBlockSize);
  EXPECT_EQ(Copy(file, 100, kBlockSize - 100), tail);
  // Inside the zeroized range: zeros without any block.
  EXPECT_EQ(Copy(file, kBlockSize + 10, 2 * kBlockSize - 10),
            std::vector<char>(2 * kBlockSize - 10, 0));
  EXPECT_EQ(file->GetBlockCount(), 1);
}

TEST_F(BlockRangesTest, BlockWritesStopAtTheFileSize) {
  CacheFile* file = AddFile(1000);
  std::vector<char> data = Pattern(100, 20);
  // The write would end at 1050, 50 bytes past the size. It is refused as a whole, and no block is
  // made for the part that fits.
  EXPECT_EQ(file->WriteBlocksRange(950, data.data(), 0, 100, 1), kCacheInternalIoFailed);
  EXPECT_EQ(file->GetBlockCount(), 0);
}

TEST_F(BlockRangesTest, LocalBlocksCountAsChangedFromTheirBirth) {
  LiteString id("local/file.bin");
  // Built by hand because the file has to be local, which zeroizes it from 0 to 12287 at once.
  auto* file = new CacheFile(&cache_->object(), &id, 3 * kBlockSize, 1, 0, 0);
  ASSERT_EQ(cache_->object().GetFiles()->Add(id.Clone(), file), CacheFileMap::kAdded);
  ASSERT_EQ(cache_->object().GetVault()->CreateDirectory(file->GetDirectoryPath(), 1), 0);
  std::vector<char> model(3 * kBlockSize, 0);
  // The zeros before the write go into block 0 too.
  Write(file, model, kBlockSize + 100, 10, 21);
  // The write at 4196 lies inside the range, so the zeros from 0 to 4195 are written out with it;
  // they fill block 0 and the start of block 1, and both count as changed.
  EXPECT_EQ(file->GetChangedBlockCount(), 2);
  EXPECT_EQ(CountChangedBlocks(file), 2);
  ASSERT_EQ(file->ResizeCached(50, 0, 0, 1), 0);
  EXPECT_EQ(file->GetChangedBlockCount(), CountChangedBlocks(file));
  EXPECT_EQ(Copy(file, 0, 50), std::vector<char>(50, 0));
}

}  // namespace
}  // namespace io_test
}  // namespace corvenna
