// File enumerations handed out by handle: distinct handles, walks to the
// end, closing, handles that outlive the cache, the -1 and unknown handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cache/component/cache_component_core.h"
#include "foundation/base/result_codes.h"
#include "tests/cache/support/test_cache_core.h"
#include "vault/api/vault_error_text.h"

namespace corvenna {
namespace {

// The value -1 is what EnumerateCachedFiles gives when nothing matches, so it can never name an
// enumeration. The id starts out non-null to show that a failing call resets it to null.
TEST(CoreEnumerationHandles, MinusOneIsAnInvalidParameter) {
  CoreHarness h;
  const char* id = "untouched";
  EXPECT_EQ(h.core.GetNextEnumeratedFile(-1, id), kCacheInternalInvalidParameter);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(h.core.GetLastErrorCode(), kCacheInternalInvalidParameter);
  // Cleared so that the code checked next can only come from CloseEnumeration.
  h.core.ClearLastError();
  EXPECT_EQ(h.core.CloseEnumeration(-1), kCacheInternalInvalidParameter);
  EXPECT_EQ(h.core.GetLastErrorCode(), kCacheInternalInvalidParameter);
  EXPECT_STREQ(h.core.GetLastError(),
               "An invalid value has been passed for the method parameter specified in the error "
               "message");
}

TEST(CoreEnumerationHandles, AnUnknownHandleFailsToWalkAndClosesQuietly) {
  CoreHarness h;
  const char* id = "untouched";
  EXPECT_EQ(h.core.GetNextEnumeratedFile(12345, id), -1);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(h.core.GetLastErrorCode(), -1);
  EXPECT_STREQ(h.core.GetLastError(), VaultErrorText(-1).get());
  // Closing is lenient where walking is not: an unknown handle gives 0, and only -1 is refused.
  EXPECT_EQ(h.core.CloseEnumeration(12345), 0);
}

TEST(CoreEnumerationHandles, AnEmptyCacheGivesMinusOneAndSuccess) {
  CoreHarness h;
  ASSERT_EQ(h.core.OpenCache("", 1), 0) << h.core.GetLastError();
  // Starts at 0 so that the -1 checked below must have been written by the call.
  int64_t handle = 0;
  EXPECT_EQ(h.core.EnumerateCachedFiles(0, handle), 0) << h.core.GetLastError();
  EXPECT_EQ(handle, -1);
}

class CoreEnumerations : public ::testing::Test {
 protected:
  // Each file is opened and closed again, which leaves three files in the cache that are not open.
  void SetUp() override {
    ASSERT_EQ(core_.OpenCache("", 1), 0) << core_.GetLastError();
    for (const char* id : {"alpha", "beta", "gamma"}) {
      h_.backend.SetRemote(id, std::vector<uint8_t>(100, 1));
      ASSERT_EQ(core_.FileOpen(id, 100, 0, nullptr), 0) << core_.GetLastError();
      ASSERT_EQ(core_.FileCloseEx(id, 0, 0), 0) << core_.GetLastError();
    }
  }

  // The end of a walk is a null id together with result 0, not an error code. The bound of 10 is
  // above the three files, so a walk that never ended would still return, with too many ids. Each
  // id is copied into a string before the next call.
  std::vector<std::string> Walk(int64_t handle) {
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i) {
      const char* id = nullptr;
      EXPECT_EQ(core_.GetNextEnumeratedFile(handle, id), 0) << core_.GetLastError();
      if (!id) break;
      ids.push_back(id);
    }
    return ids;
  }

  CoreHarness h_;
  // Bound to h_.core, so h_ has to be declared first.
  CacheComponentCore& core_ = h_.core;
};

TEST_F(CoreEnumerations, TwoEnumerationsWithoutWalkingHaveTheirOwnHandles) {
  int64_t first = -1;
  int64_t second = -1;
  // Both are created before either is walked, so the handles must differ while both are alive.
  ASSERT_EQ(core_.EnumerateCachedFiles(0, first), 0) << core_.GetLastError();
  ASSERT_EQ(core_.EnumerateCachedFiles(0, second), 0) << core_.GetLastError();
  EXPECT_NE(first, -1);
  EXPECT_NE(second, -1);
  EXPECT_NE(first, second);
  std::vector<std::string> all = {"alpha", "beta", "gamma"};
  std::vector<std::string> walked = Walk(first);
  // Sorted because the order of the walk is not part of what is tested.
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, all);
  // The walk's end dropped the first; the second is whole.
  const char* id = "untouched";
  // A handle walked to its end fails like one that was never given out, with -1 and a null id.
  EXPECT_EQ(core_.GetNextEnumeratedFile(first, id), -1);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(Walk(second).size(), 3u);
}

TEST_F(CoreEnumerations, AClosedEnumerationIsGoneAndOneOutlivesTheCache) {
  int64_t closed = -1;
  int64_t kept = -1;
  ASSERT_EQ(core_.EnumerateCachedFiles(0, closed), 0);
  ASSERT_EQ(core_.EnumerateCachedFiles(0, kept), 0);
  EXPECT_EQ(core_.CloseEnumeration(closed), 0);
  const char* id = nullptr;
  EXPECT_EQ(core_.GetNextEnumeratedFile(closed, id), -1);
  ASSERT_EQ(core_.CloseCache(0, 0), 0);
  // The walk needs no open cache: all three ids still come after CloseCache.
  EXPECT_EQ(Walk(kept).size(), 3u);
}

TEST_F(CoreEnumerations, NoMatchingFileGivesMinusOneAndSuccess) {
  int64_t handle = 0;
  // SetUp pins no file, so this filter matches none of the three. The result is still 0, and the
  // caller tells the empty case by the handle.
  EXPECT_EQ(core_.EnumerateCachedFiles(CacheObject::kEnumeratePinned, handle), 0)
      << core_.GetLastError();
  EXPECT_EQ(handle, -1);
}

}  // namespace
}  // namespace corvenna
