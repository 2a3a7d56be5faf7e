// The application's tags on a cached file: what the vault stores and
// returns, the checks in front of it, and the numbers the cache keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/base/result_codes.h"
#include "tests/cache/component/contents/contents_fixture.h"

namespace corvenna {
namespace {

constexpr int kVaultTagNotFound = -27;

class FileTags : public ContentsFixture {};

TEST_F(FileTags, TagRoundTripsThroughTheFilesDirectory) {
  CacheFile* file = AddEmpty("a");
  const char value[] = "application value";
  const int length = static_cast<int>(sizeof(value));
  ASSERT_EQ(cache().SetFileTag("a", 0x1234, value, length), 0);

  int exists = 0;
  EXPECT_EQ(cache().FileTagExists("a", 0x1234, exists), 0);
  EXPECT_EQ(exists, 1);
  int size = 0;
  EXPECT_EQ(cache().GetFileTagSize("a", 0x1234, size), 0);
  EXPECT_EQ(size, length);
  char* data = nullptr;
  ASSERT_EQ(cache().GetFileTag("a", 0x1234, data, size), 0);
  ASSERT_EQ(size, length);
  EXPECT_EQ(std::memcmp(data, value, length), 0);
  // Stored on the file's own directory.
  EXPECT_EQ(cache().GetVault()->GetFileTagSize(file->GetDirectoryPath(), 0x1234, size), 0);

  ASSERT_EQ(cache().SetFileTag("a", 0x1234, "xy", 2), 0);
  ASSERT_EQ(cache().GetFileTag("a", 0x1234, data, size), 0);
  EXPECT_EQ(std::string(data, size), "xy");

  ASSERT_EQ(cache().DeleteFileTag("a", 0x1234), 0);
  EXPECT_EQ(cache().FileTagExists("a", 0x1234, exists), 0);
  EXPECT_EQ(exists, 0);
}

TEST_F(FileTags, MissingTagGivesTheVaultsCode) {
  AddEmpty("a");
  int size = 7;
  EXPECT_EQ(cache().GetFileTagSize("a", 0x99, size), kVaultTagNotFound);
  EXPECT_EQ(size, 0);
  char* data = reinterpret_cast<char*>(&size);
  EXPECT_EQ(cache().GetFileTag("a", 0x99, data, size), kVaultTagNotFound);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(cache().DeleteFileTag("a", 0x99), kVaultTagNotFound);
}

TEST_F(FileTags, ChecksComeBeforeTheVault) {
  AddEmpty("a");
  int out = 0;
  char* data = nullptr;
  EXPECT_EQ(cache().SetFileTag("", 1, "x", 1), kCacheInternalInvalidParameter);
  EXPECT_EQ(cache().SetFileTag(nullptr, 1, "x", 1), kCacheInternalInvalidParameter);
  EXPECT_EQ(cache().GetFileTagSize("", 1, out), kCacheInternalInvalidParameter);
  EXPECT_EQ(cache().SetFileTag("missing", 1, "x", 1), kCacheInternalFileNotFound);
  // A negative size would have the vault read far past the bytes.
  EXPECT_EQ(cache().SetFileTag("a", 1, "x", -1), kCacheInternalInvalidParameter);
  EXPECT_EQ(cache().SetFileTag("a", 1, nullptr, 4), kCacheInternalInvalidParameter);
  EXPECT_EQ(cache().FileTagExists("a", 1, out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(cache().SetFileTag("a", 1, nullptr, 0), 0);
  EXPECT_EQ(cache().GetFileTagSize("a", 1, out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(cache().GetFileTag("missing", 1, data, out), kCacheInternalFileNotFound);
  EXPECT_EQ(cache().GetFileTagSize("missing", 1, out), kCacheInternalFileNotFound);
  EXPECT_EQ(cache().FileTagExists("missing", 1, out), kCacheInternalFileNotFound);
  EXPECT_EQ(cache().DeleteFileTag("missing", 1), kCacheInternalFileNotFound);

  ASSERT_EQ(cache_.Close(), 0);
  EXPECT_EQ(cache().SetFileTag("a", 1, "x", 1), kCacheInternalCacheNotOpen);
  EXPECT_EQ(cache().GetFileTag("a", 1, data, out), kCacheInternalCacheNotOpen);
  EXPECT_EQ(cache().GetFileTagSize("a", 1, out), kCacheInternalCacheNotOpen);
  EXPECT_EQ(cache().FileTagExists("a", 1, out), kCacheInternalCacheNotOpen);
  EXPECT_EQ(cache().DeleteFileTag("a", 1), kCacheInternalCacheNotOpen);
}

// The cache's own tags would change the file behind its back: a new size,
// or no File ID, which makes the next open throw the file's data away.
TEST_F(FileTags, NumbersTheCacheKeepsCannotBeSetOrDeleted) {
  CacheFile* file = AddPinned("a", 5000);
  const char* path = file->GetDirectoryPath();
  const int refused[] = {0x8000, 0x8001, 0x8002,  0x8003,  0x8010, 0x8011,
                         0x8020, 0x8021, 0x10000, 0x18001, -1,     INT32_MIN};
  for (int tag : refused) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(cache().SetFileTag("a", tag, "12345678", 8), kCacheInternalInvalidParameter);
    EXPECT_EQ(cache().DeleteFileTag("a", tag), kCacheInternalInvalidParameter);
    // Reads reach the vault, which takes the low 16 bits.
    int size = -1;
    int vaultSize = 0;
    EXPECT_EQ(cache().GetFileTagSize("a", tag, size),
              cache().GetVault()->GetFileTagSize(path, tag & 0xFFFF, vaultSize));
    EXPECT_EQ(size, vaultSize);
  }
  for (int tag : {0x8000, 0x8001, 0x8003}) {
    SCOPED_TRACE(tag);
    char* stored = nullptr;
    int storedSize = 0;
    ASSERT_EQ(cache().GetVault()->GetFileTag(path, tag, stored, storedSize), 0);
    std::string kept(stored, storedSize);
    int exists = 0;
    EXPECT_EQ(cache().FileTagExists("a", tag, exists), 0);
    EXPECT_EQ(exists, 1);
    char* data = nullptr;
    int size = 0;
    ASSERT_EQ(cache().GetFileTag("a", tag, data, size), 0);
    EXPECT_EQ(std::string(data, size), kept);
  }
  // Neighbours of the kept numbers are the application's.
  for (int tag : {0x7FFF, 0x8004, 0x8012, 0x8022}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(cache().SetFileTag("a", tag, "v", 1), 0);
    EXPECT_EQ(cache().DeleteFileTag("a", tag), 0);
  }
  // The file is as it was: its size and File ID survive a reopen.
  ASSERT_EQ(cache_.Reopen(), 0);
  CacheFile* reopened = cache_.FindFile("a");
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->GetSize(), 5000);
}

TEST_F(FileTags, RefusalIsLoggedAsAFailure) {
  AddEmpty("a");
  LogCapture log;
  EXPECT_EQ(cache().SetFileTag("a", 0x8001, "x", 1), kCacheInternalInvalidParameter);
  EXPECT_TRUE(
      log.Has(DebugLog::kFailure, "File tag 0x8001 is kept by the cache and cannot be changed"));
  EXPECT_EQ(cache().DeleteFileTag("a", 0x10000), kCacheInternalInvalidParameter);
  EXPECT_TRUE(log.Has(DebugLog::kFailure, "File tag 65536 is not a 16-bit tag number"));
}

}  // namespace
}  // namespace corvenna
