// CloseFile without modes chooses them from the cache's settings: the flush
// from autoFlush and closeFlushDelay, the purge from purgeMode and
// purgeDelay.
#include <gtest/gtest.h>

#include <string>

#include "tests/cache/component/files/files_fixture.h"

namespace corvenna {
namespace files_test {
namespace {

class FileCloseModes : public FilesTest {
 public:
  void SetUp() override {}
};

TEST_F(FileCloseModes, FlushModeFollowsAutoFlushAndCloseFlushDelay) {
  struct FlushCase {
    int autoFlush;
    int closeFlushDelay;
    bool sentAtClose;  // flush and wait
    bool sentLater;    // flush in the background after the delay
  };
  const FlushCase cases[] = {
      {0, 0, false, false},  // at once: the change stays in the cache
      {1, 0, true, true},    // flush and wait
      {1, 1, false, true},   // in the background, after a second
  };
  for (const FlushCase& item : cases) {
    SCOPED_TRACE(testing::Message() << item.autoFlush << " " << item.closeFlushDelay);
    if (cache_) {
      ASSERT_EQ(cache_->Close(), 0);
    }
    Start([&](CacheObject& cache) {
      cache.SetAutoFlush(item.autoFlush);
      cache.SetCloseFlushDelay(item.closeFlushDelay);
    });
    OpenRemote("f.bin", 100);
    ASSERT_EQ(Write("f.bin", 0, "changed"), 0);
    ASSERT_EQ(cache().CloseFile("f.bin"), 0);
    EXPECT_EQ(Remote("f.bin").substr(0, 7) == "changed", item.sentAtClose);
    if (item.sentLater) {
      EXPECT_TRUE(WaitUntil([&] { return Remote("f.bin").substr(0, 7) == "changed"; }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_NE(Remote("f.bin").substr(0, 7), "changed");
    }
  }
}

TEST_F(FileCloseModes, PurgeModeFollowsPurgeModeAndPurgeDelay) {
  struct PurgeCase {
    int purgeMode;
    int purgeDelay;
    bool purgeAfterSet;  // purge mode 0: a purge-after time of now + delay
    bool dataKept;       // the unchanged blocks stay in the storage
  };
  const PurgeCase cases[] = {
      {1, 0, false, false},  // purge mode 2: unchanged blocks go at once
      {1, 30, true, true},   // purge mode 0
      {3, 0, false, true},   // purge mode 1: nothing is scheduled
      {0, 30, false, true},
  };
  for (const PurgeCase& item : cases) {
    SCOPED_TRACE(testing::Message() << item.purgeMode << " " << item.purgeDelay);
    if (cache_) {
      ASSERT_EQ(cache_->Close(), 0);
    }
    Start([&](CacheObject& cache) {
      cache.SetPurgeMode(item.purgeMode);
      cache.SetPurgeDelay(item.purgeDelay);
    });
    OpenRemote("p.bin", 100);
    ASSERT_EQ(Read("p.bin", 0, 100).size(), 100u);
    const int64_t before = cache().NowUnixSeconds();
    ASSERT_EQ(cache().CloseFile("p.bin"), 0);
    CacheFile* file = cache_->FindFile("p.bin");
    ASSERT_TRUE(file->IsUnloaded());
    if (item.purgeAfterSet) {
      EXPECT_GE(file->GetPurgeAfterTime(), before + item.purgeDelay);
      EXPECT_LE(file->GetPurgeAfterTime(), cache().NowUnixSeconds() + item.purgeDelay);
    } else {
      EXPECT_EQ(file->GetPurgeAfterTime(), CacheFile::kPurgeAfterUnset);
    }
    backend_.ClearCalls();
    ASSERT_EQ(cache().OpenFile("p.bin", -1, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(Read("p.bin", 0, 100), Remote("p.bin"));
    EXPECT_EQ(backend_.Calls(kBackendEventReadData).empty(), item.dataKept);
    ASSERT_EQ(cache().CloseFile("p.bin", 1, 1), 0);
  }
}

}  // namespace
}  // namespace files_test
}  // namespace corvenna
