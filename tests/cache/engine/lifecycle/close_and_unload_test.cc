// Opening and closing a cached file: the open count, what the purge mode of
// a close leaves in the storage (pinned files keep everything), the unload
// modes, and the delete of a file's data.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "cache/engine/cache_file.h"
#include "foundation/base/result_codes.h"
#include "foundation/base/time_helpers.h"
#include "tests/cache/engine/lifecycle/lifecycle_fixture.h"

namespace corvenna {
namespace lifecycle_test {
namespace {

// Two opens need two closes: the count goes 1, 2, 1, 0, and the unload comes with the drop to 0.
// The second open passes a different context, yet the file still answers with the first one.
TEST_F(LifecycleTest, OnlyTheLastCloseUnloadsAndTheFirstOpenKeepsTheContext) {
  Start();
  CacheFile* file = AddFile("f", 10);
  int first = 0;
  int second = 0;
  ASSERT_EQ(file->Open(&first), 0);
  ASSERT_EQ(file->Open(&second), 0);
  EXPECT_EQ(file->GetFileContext(), &first);
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
  EXPECT_TRUE(file->IsOpen());
  EXPECT_FALSE(file->IsUnloaded());
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
  EXPECT_FALSE(file->IsOpen());
  EXPECT_TRUE(file->IsUnloaded());
  // With the count at 0, a further close and a new operation are both refused with the same code.
  EXPECT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), kCacheInternalFileNotOpen);
  EXPECT_EQ(file->BeginOperation(), kCacheInternalFileNotOpen);
}

// The directory is deleted behind the file's back, so the size tag of 77 read afterwards can only
// have been written by the open.
TEST_F(LifecycleTest, TheFirstOpenMakesAMissingDirectoryWithTheProperties) {
  Start();
  CacheFile* file = AddFile("f", 77);
  ASSERT_EQ(cache().GetVault()->DeleteFile(file->GetDirectoryPath()), 0);
  ASSERT_EQ(file->Open(nullptr), 0);
  EXPECT_TRUE(DirectoryExists(file));
  EXPECT_EQ(Int64Tag(file, FILE_TAG_SIZE), 77);
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
}

// What a close with closeMode 1 leaves of a file that holds an unchanged
// block and, when asked, a changed one.
struct PurgeCase {
  // The first five fields set up the case. The last three say what must be left once the close has
  // returned.
  const char* name;
  bool pinned;
  int purgeMode;
  // In seconds, since the purge time is compared with NowSeconds() plus this delay.
  int purgeDelay;
  bool withChange;
  bool keepsBlocks;
  bool keepsDirectory;
  // True when the close must store a purge time in the directory's tags. It needs keepsDirectory,
  // because the tag is not looked up in a missing directory.
  bool getsPurgeTime;
};

class ClosePurgeTest : public LifecycleTest, public ::testing::WithParamInterface<PurgeCase> {};

// The storage is compared before and after one last close, so each row of the table shows the
// effect of its purge mode, delay, pin and change alone.
TEST_P(ClosePurgeTest, LeavesTheStorageAsThePurgeModeSays) {
  const PurgeCase& c = GetParam();
  Start([&c](CacheObject& cache) { cache.SetPurgeDelay(c.purgeDelay); });
  CacheFile* file = AddFile("f", 3 * kBlock);
  if (c.pinned) {
    ASSERT_EQ(file->SetPinned(1), 0);
  }
  ASSERT_EQ(file->Open(nullptr), 0);
  PutBlock(file, 0, 100, false);
  // The write at kBlock + 5 lands in the block that starts at kBlock, so the expected block files
  // become 0 and kBlock.
  if (c.withChange) PutBlock(file, kBlock + 5, 10, true);
  // Taken before the close, which may delete the files this set is compared with.
  std::set<int64_t> all = BlockFiles(file);
  // The close reads the clock at an unknown moment, so two readings bracket it. With a delay of 30
  // and readings of 1000 and 1001, a purge time of 1030 or 1031 passes.
  const int64_t before = NowSeconds();
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, c.purgeMode), 0);
  const int64_t after = NowSeconds();
  EXPECT_TRUE(file->IsUnloaded());
  // BlockFiles gives an empty set for a missing directory, so this also holds when the purge
  // removed the directory.
  EXPECT_EQ(BlockFiles(file), c.keepsBlocks ? all : std::set<int64_t>{});
  EXPECT_EQ(DirectoryExists(file), c.keepsDirectory);
  std::optional<int64_t> purgeAfter =
      c.keepsDirectory ? Int64Tag(file, FILE_TAG_PURGE_AFTER_TIME) : std::nullopt;
  if (c.getsPurgeTime) {
    ASSERT_TRUE(purgeAfter.has_value());
    EXPECT_GE(*purgeAfter, before + c.purgeDelay);
    EXPECT_LE(*purgeAfter, after + c.purgeDelay);
    EXPECT_EQ(file->GetPurgeAfterTime(), *purgeAfter);
  } else {
    EXPECT_FALSE(purgeAfter.has_value());
  }
  // Unsent changes make a closed file an orphan; an unchanged file is none, even if its blocks
  // stay.
  EXPECT_EQ(file->IsOrphan(), c.withChange && c.keepsBlocks);
}

// Mode 0 goes by the delay: 30 stamps a purge time, 0 purges at once. Mode 1 leaves the storage
// alone, and mode 2 purges whatever the delay. One changed block saves the whole file, its
// unchanged block included, and a pin overrides both the purge and the stamp.
INSTANTIATE_TEST_SUITE_P(
    Modes, ClosePurgeTest,
    ::testing::Values(PurgeCase{"DelayedPurgeKeepsAll", false, 0, 30, false, true, true, true},
                      PurgeCase{"NoDelayPurgesUnchanged", false, 0, 0, false, false, false, false},
                      PurgeCase{"NoDelayKeepsAChangedFile", false, 0, 0, true, true, true, false},
                      PurgeCase{"NothingScheduled", false, 1, 30, false, true, true, false},
                      PurgeCase{"PurgeDeletesUnchanged", false, 2, 30, false, false, false, false},
                      PurgeCase{"PurgeKeepsAChangedFile", false, 2, 30, true, true, true, false},
                      PurgeCase{"PinnedGetsNoPurgeTime", true, 0, 30, false, true, true, false},
                      PurgeCase{"PinnedIgnoresNoDelay", true, 0, 0, false, true, true, false},
                      PurgeCase{"PinnedIgnoresPurge", true, 2, 30, false, true, true, false}),
    [](const ::testing::TestParamInfo<PurgeCase>& info) { return info.param.name; });

// Mode 0 with no delay removes an unpinned, unchanged file. Here the pin alone must save a
// directory that holds no block, along with the tag that records the pin.
TEST_F(LifecycleTest, APinnedFileWithoutBlocksKeepsItsEmptyDirectory) {
  Start([](CacheObject& cache) { cache.SetPurgeDelay(0); });
  CacheFile* file = AddFile("f", 10);
  ASSERT_EQ(file->SetPinned(1), 0);
  ASSERT_EQ(file->Open(nullptr), 0);
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, 0), 0);
  EXPECT_TRUE(DirectoryExists(file));
  EXPECT_EQ(Int64Tag(file, FILE_TAG_PINNED), 1);
}

// A file of 3 MiB + 100 bytes with blocks: 0 unchanged; 1 MiB changed
// (when asked); 3 MiB changed only past the size; 4 MiB past the size.
struct UnloadCase {
  const char* name;
  int unloadMode;
  bool changedInside;
  // Starts of the block files that must remain after the unload.
  std::set<int64_t> kept;
  bool orphan;
  bool keepsDirectory;
};

class UnloadModeTest : public LifecycleTest, public ::testing::WithParamInterface<UnloadCase> {};

// The unload is called directly on an open file, so its mode is tested apart from the purge mode
// of a close.
TEST_P(UnloadModeTest, KeepsTheBlocksTheModeSays) {
  const UnloadCase& c = GetParam();
  Start();
  const int64_t size = 3 * kBlock + 100;
  CacheFile* file = AddFile("f", size);
  ASSERT_EQ(file->Open(nullptr), 0);
  PutBlock(file, 0, 100, false);
  if (c.changedInside) PutBlock(file, kBlock, 10, true);
  // Position 3 MiB + 110 falls in the block at 3 MiB, whose first 100 bytes belong to the file.
  // The changed bytes, 110 to 119 of that block, all lie past the size.
  PutBlock(file, size + 10, 10, true);
  PutBlock(file, 4 * kBlock, 10, false);
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
  // Closed with nothing purged; the unload under test runs on a fresh load.
  ASSERT_EQ(file->Open(nullptr), 0);
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
  ASSERT_EQ(file->Open(nullptr), 0);
  // The block at 4 MiB, wholly past the size, is gone by now. Left are 0 and 3 MiB, plus 1 MiB
  // when changedInside is set.
  ASSERT_EQ(file->GetBlockCount(), c.changedInside ? 3 : 2);
  ASSERT_EQ(file->Unload(c.unloadMode, 0), 0);
  EXPECT_TRUE(file->IsUnloaded());
  EXPECT_EQ(file->GetBlockCount(), 0);
  EXPECT_EQ(BlockFiles(file), c.kept);
  EXPECT_EQ(file->IsOrphan(), c.orphan);
  EXPECT_EQ(DirectoryExists(file), c.keepsDirectory);
  int64_t available = 0;
  int64_t changed = 0;
  // The sizes are asked for with no block in memory, and must still show changed data exactly when
  // the file is an orphan.
  file->GetDataSizes(available, changed);
  EXPECT_EQ(changed > 0, c.orphan);
  // Unload does not touch the open count, so the open above still needs its close, even where the
  // directory is gone.
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
}

// Start of the block in which the file's size falls.
const int64_t kTail = 3 * kBlock;

// Mode 0 keeps all blocks. Mode 1 does so only if a change lies inside the size; a change in the
// tail alone does not count, and everything goes. Mode 2 keeps just the blocks changed inside the
// size, and the directory even when no block is left. Mode 3 deletes changed blocks too.
INSTANTIATE_TEST_SUITE_P(
    Modes, UnloadModeTest,
    ::testing::Values(UnloadCase{"KeepAll", 0, true, {0, kBlock, kTail}, true, true},
                      UnloadCase{"KeepAllWithOnlyATail", 0, false, {0, kTail}, true, true},
                      UnloadCase{"ChangedInsideKeepsAll", 1, true, {0, kBlock, kTail}, true, true},
                      UnloadCase{"OnlyATailPurgesAll", 1, false, {}, false, false},
                      UnloadCase{"KeepChanged", 2, true, {kBlock}, true, true},
                      UnloadCase{"KeepChangedWithOnlyATail", 2, false, {}, false, true},
                      UnloadCase{"DeleteAll", 3, true, {}, false, false}),
    [](const ::testing::TestParamInfo<UnloadCase>& info) { return info.param.name; });

// The delete works on an open file and ends its open state, so no close follows. Unlike a purge,
// it does not spare changed blocks, and repeating it succeeds.
TEST_F(LifecycleTest, DeleteDataRemovesTheBlocksAndTheDirectory) {
  Start();
  CacheFile* file = AddFile("f", 2 * kBlock);
  int context = 0;
  ASSERT_EQ(file->Open(&context), 0);
  PutBlock(file, 0, 10, false);
  PutBlock(file, kBlock, 10, true);
  ASSERT_EQ(file->DeleteData(), 0);
  EXPECT_FALSE(file->IsOpen());
  EXPECT_TRUE(file->IsUnloaded());
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_EQ(file->GetFileContext(), nullptr);
  EXPECT_EQ(file->DeleteData(), 0);
}

// With block data in host files the file's host directory goes too; one
// that never stored a block has none, which is no failure.
TEST_F(LifecycleTest, DeleteDataRemovesTheHostDataDirectory) {
  Start([](CacheObject& cache) { cache.SetStoreDataInFiles(1); });
  CacheFile* stored = AddFile("stored", 2 * kBlock);
  CacheFile* empty = AddFile("empty", 10);
  ASSERT_EQ(stored->Open(nullptr), 0);
  PutBlock(stored, kBlock, 10, true);
  const std::string hostDirectory = cache_->location() + stored->GetDirectoryPath();
  // Without this check the later test for a missing directory would pass even if none had ever
  // been made.
  ASSERT_TRUE(std::filesystem::is_directory(hostDirectory));
  ASSERT_EQ(stored->DeleteData(), 0);
  EXPECT_FALSE(std::filesystem::exists(hostDirectory));
  ASSERT_EQ(empty->Open(nullptr), 0);
  EXPECT_EQ(empty->DeleteData(), 0);
  EXPECT_FALSE(DirectoryExists(empty));
}

// A file found in the storage holds the blocks its orphan check read
// without being loaded; its delete and the cache's close must see them.
TEST_F(LifecycleTest, DeleteDataOfAFileFoundWithChangedBlocks) {
  Start();
  CacheFile* file = AddFile("f", 2 * kBlock);
  ASSERT_EQ(file->Open(nullptr), 0);
  PutBlock(file, kBlock, 10, true);
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
  ASSERT_EQ(cache_->Reopen(), 0);
  // The reopened cache has its own file objects, so the old pointer must not be used again.
  file = cache_->FindFile("f");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->IsOrphan());
  EXPECT_TRUE(file->IsUnloaded());
  ASSERT_EQ(file->DeleteData(), 0);
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_EQ(file->GetBlockCount(), 0);
}

TEST_F(LifecycleTest, FlushOfALocalFileHasNothingToFlush) {
  Start();
  LiteString id("local");
  auto* file = new CacheFile(&cache(), &id, 100, 1, 0, 0);
  ASSERT_EQ(cache().GetFiles()->Add(id.Clone(), file), CacheFileMap::kAdded);
  // The file was built by hand, so its directory and properties must be stored before it can be
  // opened.
  ASSERT_EQ(cache().GetVault()->CreateDirectory(file->GetDirectoryPath(), 1), 0);
  ASSERT_EQ(file->SaveProperties(), 0);
  // The closed state comes first. Each flush mode must leave the file as it found it, so even a
  // waiting flush may not open it.
  for (bool open : {false, true}) {
    if (open) {
      ASSERT_EQ(file->Open(nullptr), 0);
    }
    for (int mode : {CacheFile::kFlushStart, CacheFile::kFlushReport, CacheFile::kFlushWait}) {
      int state = -1;
      EXPECT_EQ(file->Flush(mode, 0, nullptr, state), 0);
      EXPECT_EQ(state, CacheFile::kNothingToFlush);
      EXPECT_EQ(file->IsOpen(), open);
    }
  }
  ASSERT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
  // Covers the open and the close as well as the flushes: a local file makes no backend call at
  // all.
  EXPECT_TRUE(backend_.Calls().empty());
}

// At the cache's close with flushMode 0 an open file is closed as with
// closeMode 1: its change stays in the storage, nothing reaches the
// backend, and the next open finds the file an orphan.
TEST_F(LifecycleTest, CacheCloseKeepsTheChangesOfAnOpenFileForTheNextOpen) {
  Start();
  CacheFile* file = AddFile("f", 2 * kBlock);
  ASSERT_EQ(file->Open(nullptr), 0);
  PutBlock(file, kBlock + 3, 10, true);
  ASSERT_EQ(cache_->Close(0, 0), 0);
  EXPECT_TRUE(backend_.Calls(kBackendEventWriteData).empty());
  ASSERT_EQ(cache_->Open(), 0);
  file = cache_->FindFile("f");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->IsOrphan());
  EXPECT_TRUE(file->HasChangedData());
  // The write at kBlock + 3 is stored under its block's start, kBlock.
  EXPECT_EQ(BlockFiles(file), std::set<int64_t>{kBlock});
}

}  // namespace
}  // namespace lifecycle_test
}  // namespace corvenna
