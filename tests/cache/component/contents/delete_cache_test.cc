// DeleteCache: the storage goes with the cache closed, whether it was open,
// closed or already gone; with block data in host files their data goes too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/base/result_codes.h"
#include "tests/cache/component/contents/contents_fixture.h"

namespace corvenna {
namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

class DeleteWholeCache : public ContentsFixture {};

TEST_F(DeleteWholeCache, OpenCacheIsClosedAndItsStorageRemoved) {
  AddUnchanged("a", 1000);
  AddOpenChanged("b", 1000);
  ASSERT_TRUE(Exists(cache_.StoragePath()));
  EXPECT_EQ(cache().DeleteCache(), 0);
  EXPECT_FALSE(cache().IsOpen());
  EXPECT_FALSE(Exists(cache_.StoragePath()));
  // A new, empty cache opens in its place.
  ASSERT_EQ(cache_.Open(), 0);
  EXPECT_EQ(cache().GetFiles()->Count(), 0);
}

TEST_F(DeleteWholeCache, ClosedCacheAndStorageAlreadyGone) {
  AddUnchanged("a", 1000);
  ASSERT_EQ(cache_.Close(), 0);
  EXPECT_EQ(cache().DeleteCache(), 0);
  EXPECT_FALSE(Exists(cache_.StoragePath()));
  EXPECT_EQ(cache().DeleteCache(), 0);
  // deleteAll of Clear is DeleteCache.
  ASSERT_EQ(cache_.Open(), 0);
  EXPECT_EQ(cache().Clear(0, 0, 1, nullptr, nullptr), 0);
  EXPECT_FALSE(Exists(cache_.StoragePath()));
}

TEST_F(DeleteWholeCache, FailureToUnlinkIsTheErrno) {
  ASSERT_EQ(cache_.Close(), 0);
  ASSERT_EQ(::unlink(cache_.StoragePath().c_str()), 0);
  ASSERT_EQ(::mkdir(cache_.StoragePath().c_str(), 0755), 0);
  EXPECT_EQ(cache().DeleteCache(), EISDIR);
}

// Without a name or location the storage path would lie in the host's root.
TEST(DeleteCacheSettings, NameAndLocationAreRequired) {
  CacheObject noLocation("cache", "");
  EXPECT_EQ(noLocation.DeleteCache(), kCacheInternalPropertyNotSet);
  CacheObject noName("", "/tmp");
  EXPECT_EQ(noName.DeleteCache(), kCacheInternalPropertyNotSet);
}

class DeleteCacheWithDataFiles : public ContentsFixture {
 protected:
  DeleteCacheWithDataFiles()
      : ContentsFixture([](CacheObject& cache) { cache.SetStoreDataInFiles(1); }) {}

  // Host entries under the location other than the storage file.
  std::vector<std::string> HostData() {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache_.location()))
      if (entry.path() != cache_.StoragePath()) entries.push_back(entry.path().string());
    return entries;
  }
};

TEST_F(DeleteCacheWithDataFiles, EveryFilesHostDataGoes) {
  AddUnchanged("unchanged", 5000);
  AddOrphan("orphan", 5000);
  AddOpenChanged("open", 5000);
  ASSERT_FALSE(HostData().empty());
  EXPECT_EQ(cache().DeleteCache(), 0);
  EXPECT_FALSE(Exists(cache_.StoragePath()));
  EXPECT_EQ(HostData(), std::vector<std::string>());
}

TEST_F(DeleteCacheWithDataFiles, ClosedCacheIsOpenedToClearIt) {
  AddUnchanged("unchanged", 5000);
  AddOrphan("orphan", 5000);
  ASSERT_EQ(cache_.Close(), 0);
  ASSERT_FALSE(HostData().empty());
  EXPECT_EQ(cache().DeleteCache(), 0);
  EXPECT_FALSE(cache().IsOpen());
  EXPECT_FALSE(Exists(cache_.StoragePath()));
  EXPECT_EQ(HostData(), std::vector<std::string>());
}

}  // namespace
}  // namespace corvenna
