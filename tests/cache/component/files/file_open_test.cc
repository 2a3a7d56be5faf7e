// OpenFile: a new file is made and stored, an existing one is reused with
// its size kept (-1) or changed, opens are counted, and prefetch asks the
// backend for the file's start or all of it.
#include <gtest/gtest.h>

#include <string>

#include "tests/cache/component/files/files_fixture.h"

namespace corvenna {
namespace files_test {
namespace {

using FileOpen = FilesTest;

TEST_F(FileOpen, NewFileIsStoredAndReadThroughTheBackendWithItsContext) {
  LogLines log;
  int context = 0;
  backend_.SetRemote("a.bin", Pattern(300));
  ASSERT_EQ(cache().OpenFile("a.bin", 300, 0, 0, 0, 0, &context), 0);
  EXPECT_TRUE(log.Has(DebugLog::kDetail, "Opening file 'a.bin' (size = 300)"));
  EXPECT_TRUE(log.Has(DebugLog::kDetail, "New file is being created"));
  EXPECT_TRUE(log.Has(DebugLog::kDetail, "File added"));
  EXPECT_EQ(Read("a.bin", 10, 20), std::string(Remote("a.bin"), 10, 20));
  ASSERT_FALSE(backend_.Calls(kBackendEventReadData).empty());
  EXPECT_EQ(backend_.Calls(kBackendEventReadData)[0].fileId, "a.bin");
  EXPECT_EQ(cache_->FindFile("a.bin")->GetFileContext(), &context);
  ASSERT_EQ(cache().CloseFile("a.bin", 1, 1), 0);
  ASSERT_EQ(Reopen(), 0);
  EXPECT_TRUE(IsCached("a.bin"));
  EXPECT_EQ(Size("a.bin"), 300);
}

TEST_F(FileOpen, ExistingFileKeepsItsSizeOrTakesTheGivenOne) {
  OpenRemote("a.bin", 300);
  ASSERT_EQ(cache().CloseFile("a.bin", 1, 1), 0);
  LogLines log;
  ASSERT_EQ(cache().OpenFile("a.bin", -1, 0, 0, 0, 0, nullptr), 0);
  EXPECT_TRUE(log.Has(DebugLog::kInformation, "File alrady exists"));
  EXPECT_FALSE(log.Has(DebugLog::kDetail, "New file is being created"));
  EXPECT_EQ(Size("a.bin"), 300);
  ASSERT_EQ(cache().OpenFile("a.bin", 50, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(Size("a.bin"), 50);
}

TEST_F(FileOpen, EveryOpenNeedsItsClose) {
  OpenRemote("a.bin", 300);
  ASSERT_EQ(cache().OpenFile("a.bin", -1, 0, 0, 0, 0, nullptr), 0);
  ASSERT_EQ(cache().CloseFile("a.bin", 1, 1), 0);
  EXPECT_EQ(Read("a.bin", 0, 4), std::string(Remote("a.bin"), 0, 4));
  ASSERT_EQ(cache().CloseFile("a.bin", 1, 1), 0);
  EXPECT_EQ(cache().CloseFile("a.bin", 1, 1), kCacheInternalFileNotOpen);
}

TEST_F(FileOpen, PrefetchFetchesAskedPartWithoutARead) {
  struct PrefetchCase {
    int64_t prefetch;
    int64_t fetched;  // bytes from 0 that must arrive without a read
  };
  const int64_t kSize = 3 * 0x100000 + 17;
  for (const PrefetchCase& item : {PrefetchCase{CacheObject::kPrefetchAll, kSize},
                                   PrefetchCase{5000, 5000}, PrefetchCase{0, 0}}) {
    SCOPED_TRACE(item.prefetch);
    const std::string id = "p" + std::to_string(item.prefetch);
    backend_.SetRemote(id, Pattern(kSize));
    backend_.ClearCalls();
    ASSERT_EQ(cache().OpenFile(id.c_str(), kSize, 0, 0, 0, item.prefetch, nullptr), 0);
    CacheFile* file = cache_->FindFile(id.c_str());
    if (item.fetched > 0) {
      EXPECT_TRUE(WaitUntil([&] { return file->IsRangeAvailable(0, item.fetched) != 0; }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(backend_.Calls(kBackendEventReadData).empty());
    }
  }
}

TEST_F(FileOpen, LocalFileIsBornZeroedAndNeverRead) {
  ASSERT_EQ(cache().OpenFile("local.bin", 64, 1, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(Read("local.bin", 0, 64), std::string(64, '\0'));
  EXPECT_TRUE(backend_.Calls(kBackendEventReadData).empty());
  // A local file holds what nothing else has: prefetch is refused.
  EXPECT_EQ(cache().OpenFile("local.bin", -1, 1, 0, 0, CacheObject::kPrefetchAll, nullptr),
            kCacheInternalInvalidContext);
  // The failed open was given back: one close closes the file.
  EXPECT_EQ(cache().CloseFile("local.bin", 1, 1), 0);
  EXPECT_EQ(cache().CloseFile("local.bin", 1, 1), kCacheInternalFileNotOpen);
}

}  // namespace
}  // namespace files_test
}  // namespace corvenna
