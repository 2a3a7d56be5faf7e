// File enumerations handed out by handle: handles that need no open cache,
// the -1 handle, unknown handles.
#include <gtest/gtest.h>

#include <cstdint>

#include "cache/component/cache_component_core.h"
#include "foundation/base/result_codes.h"
#include "tests/cache/support/test_cache_core.h"
#include "vault/api/vault_error_text.h"

namespace corvenna {
namespace {

TEST(CoreEnumerationHandles, MinusOneIsAnInvalidParameter) {
  CoreHarness h;
  const char* id = "untouched";
  EXPECT_EQ(h.core.GetNextEnumeratedFile(-1, id), kCacheInternalInvalidParameter);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(h.core.GetLastErrorCode(), kCacheInternalInvalidParameter);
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
  EXPECT_EQ(h.core.CloseEnumeration(12345), 0);
}

TEST(CoreEnumerationHandles, AnEmptyCacheGivesMinusOneAndSuccess) {
  CoreHarness h;
  ASSERT_EQ(h.core.OpenCache("", 1), 0) << h.core.GetLastError();
  int64_t handle = 0;
  EXPECT_EQ(h.core.EnumerateCachedFiles(0, handle), 0) << h.core.GetLastError();
  EXPECT_EQ(handle, -1);
}

}  // namespace
}  // namespace corvenna
