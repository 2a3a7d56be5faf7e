// A file whose changes only the storage holds (an orphan) queues them again
// when it is opened: its changed runs and its zeroized range, both cut at
// the file's size, while changed blocks past the size are dropped.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "cache/engine/cache_file.h"
#include "tests/cache/engine/lifecycle/lifecycle_fixture.h"

namespace corvenna {
namespace lifecycle_test {
namespace {

class OrphanQueueTest : public LifecycleTest {
 public:
  // The cache closed over file "f" and opened again; the file as found.
  CacheFile* ReopenCache() {
    EXPECT_EQ(cache_->Close(0, 0), 0);
    EXPECT_EQ(cache_->Open(), 0);
    return cache_->FindFile("f");
  }
};

TEST_F(OrphanQueueTest, ChangesAndGrowthReachTheRemoteAfterTheNextOpen) {
  Start();
  CacheFile* file = AddRemoteFile("f", 100);
  ASSERT_EQ(file->Open(nullptr), 0);
  ASSERT_EQ(Write(file, 50, "ab"), 0);
  ASSERT_EQ(file->SetSize(150, 0, 0, 1), 0);
  PutBlock(file, 5 * kBlock, 10, true);
  file = ReopenCache();
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->IsOrphan());
  ASSERT_EQ(file->Open(nullptr), 0);
  EXPECT_EQ(BlockFiles(file), std::set<int64_t>{0});
  ASSERT_EQ(file->Close(CacheFile::kCloseFlushAndWait, 1), 0);
  std::string expected(100, 'r');
  expected.replace(50, 2, "ab");
  expected.append(50, '\0');
  EXPECT_EQ(Remote("f"), expected);
  EXPECT_FALSE(file->IsOrphan());
}

// Zeroized ranges whose tags outlived a smaller size.
struct ZeroizedCase {
  const char* name;
  int64_t start;
  int64_t end;
  std::optional<int64_t> startAfter;
  std::optional<int64_t> endAfter;
  size_t remoteSize;
};

class ZeroizedTagTest : public OrphanQueueTest,
                        public ::testing::WithParamInterface<ZeroizedCase> {};

TEST_P(ZeroizedTagTest, IsCutAtTheSizeWhenQueued) {
  const ZeroizedCase& c = GetParam();
  Start();
  CacheFile* file = AddRemoteFile("f", 100);
  ASSERT_EQ(file->Open(nullptr), 0);
  ASSERT_EQ(file->SetSize(120, 0, 0, 1), 0);
  ASSERT_EQ(cache().SetInt64Tag(file->GetDirectoryPath(), FILE_TAG_ZEROIZED_START, c.start), 0);
  ASSERT_EQ(cache().SetInt64Tag(file->GetDirectoryPath(), FILE_TAG_ZEROIZED_END, c.end), 0);
  file = ReopenCache();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->Open(nullptr), 0);
  EXPECT_EQ(Int64Tag(file, FILE_TAG_ZEROIZED_START), c.startAfter);
  EXPECT_EQ(Int64Tag(file, FILE_TAG_ZEROIZED_END), c.endAfter);
  ASSERT_EQ(file->Close(CacheFile::kCloseFlushAndWait, 1), 0);
  EXPECT_FALSE(file->HasChangedData());
  std::string remote = Remote("f");
  EXPECT_EQ(remote.size(), c.remoteSize);
  EXPECT_EQ(remote.substr(0, 100), std::string(100, 'r'));
  EXPECT_EQ(remote.substr(std::min<size_t>(100, remote.size())),
            std::string(remote.size() - std::min<size_t>(100, remote.size()), '\0'));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ZeroizedTagTest,
    ::testing::Values(ZeroizedCase{"EndsPastTheSize", 100, 199, 100, 119, 120},
                      ZeroizedCase{"StartsPastTheSize", 130, 199, std::nullopt, std::nullopt, 100}),
    [](const ::testing::TestParamInfo<ZeroizedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lifecycle_test
}  // namespace corvenna
