// A new cached file before it reaches the storage: its identity, its
// zeroized range and its state answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "foundation/base/time_helpers.h"

namespace corvenna {
namespace {

// Builds CacheFile objects over a cache that is never opened and checks what they answer from
// memory alone. Each test makes its own files from cache_ and file_id_, and changes to the cache's
// settings come before the file is constructed. Output arguments start with values that no right
// answer has, so a call that leaves them alone is noticed.
class NewCacheFile : public ::testing::Test {
 protected:
  CacheObject cache_{"files", "/nonexistent"};
  LiteString file_id_{"remote/a.bin"};
};

// The 38 characters are two braces round a 36-character GUID. The opening brace moves the dashes
// to 9, 14, 19 and 24, and index 15 is the version digit, 4 for a random GUID. Upper-case hex is
// refused.
bool IsBracedGuid(const std::string& text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i < 37; i++) {
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    char c = text[i];
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return text[15] == '4';
}

TEST_F(NewCacheFile, GetsAFreshBracedIdAndItsDirectory) {
  std::set<std::string> ids;
  for (int i = 0; i < 64; i++) {
    CacheFile file(&cache_, &file_id_, 10, 0, 0, 0);
    std::string id = file.GetInternalId();
    EXPECT_TRUE(IsBracedGuid(id)) << id;
    EXPECT_EQ(std::string(file.GetDirectoryPath()), "/" + id);
    ids.insert(id);
  }
  // A set drops duplicates, so 64 entries mean that the same File ID got 64 different internal
  // ids.
  EXPECT_EQ(ids.size(), 64u);
}

TEST_F(NewCacheFile, FoundFileTakesItsDirectoryFromTheId) {
  LiteString id("{00000000-0000-4000-8000-000000000001}");
  // The two-argument constructor takes an internal id, not a File ID, and reads nothing from the
  // storage, so the size stays 0.
  CacheFile file(&cache_, &id);
  EXPECT_STREQ(file.GetDirectoryPath(), "/{00000000-0000-4000-8000-000000000001}");
  EXPECT_STREQ(file.GetFileId(), "");
  EXPECT_EQ(file.GetSize(), 0);
}

TEST_F(NewCacheFile, BlockSizesAboveZeroReplaceTheCaches) {
  cache_.SetReadBlockSize(0x40000);
  cache_.SetWriteBlockSize(0x80000);
  struct Case {
    // Zero and negative values fall back to the cache's: {-1, 4096} reads with 0x40000 and writes
    // with its own 4096.
    int read, write, want_read, want_write;
  } cases[] = {{0, 0, 0x40000, 0x80000}, {-1, 4096, 0x40000, 4096}, {8192, -5, 8192, 0x80000}};
  for (const Case& c : cases) {
    CacheFile file(&cache_, &file_id_, 1, 0, c.read, c.write);
    EXPECT_EQ(file.GetReadBlockSize(), c.want_read) << c.read;
    EXPECT_EQ(file.GetWriteBlockSize(), c.want_write) << c.write;
  }
}

TEST_F(NewCacheFile, LocalFileIsZeroizedOverItsWholeSize) {
  // The end is inclusive: 4097 bytes give 0 to 4096, and 1 byte gives 0 to 0. A local file of size
  // 0 has no range, reported as -1 and -1.
  struct Case {
    int local;
    int64_t size, start, end;
  } cases[] = {{1, 4097, 0, 4096}, {1, 1, 0, 0}, {1, 0, -1, -1}, {0, 4097, -1, -1}};
  for (const Case& c : cases) {
    CacheFile file(&cache_, &file_id_, c.size, c.local, 0, 0);
    int64_t start = 7, end = 7;
    file.GetZeroizedRange(start, end);
    EXPECT_EQ(start, c.start) << c.local << " " << c.size;
    EXPECT_EQ(end, c.end) << c.local << " " << c.size;
    EXPECT_EQ(file.IsLocal(), c.local);
    EXPECT_EQ(file.GetSize(), c.size);
  }
}

TEST_F(NewCacheFile, StatusAnswersOfAClosedUnchangedFile) {
  CacheFile plain(&cache_, &file_id_, 100, 0, 0, 0);
  CacheFile local(&cache_, &file_id_, 100, 1, 0, 0);
  for (int status : {0, 6, -1, 5}) {
    EXPECT_FALSE(plain.HasStatus(status)) << status;
    EXPECT_FALSE(local.HasStatus(status)) << status;
  }
  EXPECT_FALSE(plain.HasStatus(1));
  EXPECT_TRUE(plain.HasStatus(2));
  EXPECT_FALSE(plain.HasStatus(3));
  EXPECT_FALSE(plain.HasStatus(4));
  EXPECT_FALSE(local.HasStatus(1));
  EXPECT_FALSE(local.HasStatus(2));
  // A local file is zeroized from the start, yet it answers neither to 1 nor to 2.
  EXPECT_TRUE(local.HasStatus(3));
  EXPECT_FALSE(local.HasStatus(4));
}

TEST_F(NewCacheFile, PassthroughFileNeverReportsChangedOrUnchanged) {
  cache_.SetCacheMode(2);
  CacheFile file(&cache_, &file_id_, 100, 0, 0, 0);
  EXPECT_TRUE(file.IsPassthroughMode());
  // In mode 2 both questions are answered with no, so neither can stand in for the negation of the
  // other.
  EXPECT_FALSE(file.HasChangedData());
  EXPECT_FALSE(file.IsUnchanged());
}

TEST_F(NewCacheFile, UnloadedFileReportsItsStoredTimes) {
  CacheFile file(&cache_, &file_id_, 100, 0, 0, 0);
  EXPECT_TRUE(file.IsUnloaded());
  EXPECT_EQ(file.GetLastUseTime(), CacheFile::kTimeUnset);
  EXPECT_EQ(file.GetPurgeAfterTime(), CacheFile::kPurgeAfterUnset);
  EXPECT_EQ(file.GetNextPurgeTime(), CacheFile::kTimeUnset);
  int64_t available = -1, changed = -1;
  file.GetDataSizes(available, changed);
  EXPECT_EQ(available, 0);
  EXPECT_EQ(changed, 0);
}

}  // namespace
}  // namespace corvenna
