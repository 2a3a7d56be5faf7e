// The operations behind the methods on a real cache: the out values the
// core adds (read complete, a missing tag's size, Clear's progress) and the
// codes of the cache object becoming the calling thread's last error.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cache/component/cache_component_core.h"
#include "foundation/base/result_codes.h"
#include "tests/cache/support/test_cache_core.h"

namespace corvenna {
namespace {

constexpr char kFile[] = "doc";
constexpr int kSize = 10000;

class CoreOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    remote_.resize(kSize);
    for (int i = 0; i < kSize; ++i) remote_[i] = static_cast<uint8_t>(i * 7);
    h_.backend.SetRemote(kFile, remote_);
    ASSERT_EQ(core_.OpenCache("", 1), 0) << core_.GetLastError();
    ASSERT_EQ(core_.FileOpen(kFile, kSize, 0, nullptr), 0) << core_.GetLastError();
  }

  CoreHarness h_;
  CacheComponentCore& core_ = h_.core;
  std::vector<uint8_t> remote_;
};

TEST_F(CoreOperations, ReadAndWriteReportCompleteTransfers) {
  std::vector<char> buffer(100, 0);
  int complete = -1;
  ASSERT_EQ(core_.FileRead(kFile, 50, buffer.data(), 100, 10, 90, complete), 0)
      << core_.GetLastError();
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 10, buffer.end()),
            std::vector<uint8_t>(remote_.begin() + 50, remote_.begin() + 140));
  complete = -1;
  EXPECT_EQ(core_.FileWrite(kFile, 0, buffer.data(), 100, 0, 100, complete), 0)
      << core_.GetLastError();
  EXPECT_EQ(complete, 1);
  // A refused read reports nothing complete and leaves its code as the error.
  complete = -1;
  int code = core_.FileRead(kFile, -1, buffer.data(), 100, 0, 10, complete);
  EXPECT_EQ(code, kCacheInternalInvalidParameter);
  EXPECT_EQ(complete, 0);
  EXPECT_EQ(core_.GetLastErrorCode(), kCacheInternalInvalidParameter);
}

TEST_F(CoreOperations, AMissingTagHasSizeZero) {
  int size = -1;
  EXPECT_EQ(core_.FileTagGetSize(kFile, 0x1234, size), 0) << core_.GetLastError();
  EXPECT_EQ(size, 0);
  ASSERT_EQ(core_.FileTagSet(kFile, 0x1234, "abc", 3), 0) << core_.GetLastError();
  EXPECT_EQ(core_.FileTagGetSize(kFile, 0x1234, size), 0);
  EXPECT_EQ(size, 3);
}

TEST_F(CoreOperations, ClearReportsProgressOfOperationOne) {
  ASSERT_EQ(core_.FileCloseEx(kFile, 0, 0), 0) << core_.GetLastError();
  h_.sink.ClearEvents();
  EXPECT_EQ(core_.Clear(0, 0), 0) << core_.GetLastError();
  auto progress = h_.sink.Events(CORVENNA_BRENNIC_EVENT_PROGRESS);
  ASSERT_FALSE(progress.empty());
  for (const RecordedCacheEvent& event : progress) {
    ASSERT_EQ(event.values.size(), 4u);
    EXPECT_EQ(event.values[0], 1);
  }
  int cached = -1;
  EXPECT_EQ(core_.FileIsCached(kFile, cached), 0);
  EXPECT_EQ(cached, 0);
}

TEST_F(CoreOperations, NegativeDelayAndTouchCountAreRefused) {
  int state = 0;
  EXPECT_EQ(core_.FileFlush(kFile, 0, -1, state), kCacheInternalInvalidParameter);
  EXPECT_EQ(core_.FileTouch(kFile, 0, -1, 0), kCacheInternalInvalidParameter);
  EXPECT_EQ(core_.GetLastErrorCode(), kCacheInternalInvalidParameter);
}

}  // namespace
}  // namespace corvenna
