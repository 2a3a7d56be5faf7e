// A cached file's properties as tags of its vault directory: their exact
// bytes, and that each comes back when the cache is closed and reopened.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "tests/cache/engine/file/stored_file_fixture.h"

namespace corvenna {
namespace stored_file_test {
namespace {

using StoredFileTags = StoredFileTest;

// Bytes outside ASCII, a tab and a DEL: stored as they are, unterminated.
const std::string kRawFileId = "docs/\xC3\xA4 one\t\x7F two";
constexpr int64_t kLargeSize = 5000000123;
constexpr int64_t kLastUse = 1767000000;
constexpr int64_t kPurgeAfter = 1767086400;

TEST_F(StoredFileTags, EveryPropertyComesBackThroughReopen) {
  CacheFile* file = AddFile(kRawFileId, kLargeSize, 1);
  ASSERT_EQ(file->SetPinned(1), 0);
  const std::string dir = file->GetDirectoryPath();
  const std::string internal_id = file->GetInternalId();
  // Times reach the storage only at unload; put them there as it would,
  // for a file the closing cache no longer holds.
  DropFromTable(kRawFileId);
  SetTag(dir, FILE_TAG_LAST_USE_TIME, Int64Bytes(kLastUse));
  SetTag(dir, FILE_TAG_PURGE_AFTER_TIME, Int64Bytes(kPurgeAfter));

  EXPECT_EQ(Tag(dir, FILE_TAG_FILE_ID), kRawFileId);
  EXPECT_EQ(Tag(dir, FILE_TAG_SIZE), Int64Bytes(kLargeSize));
  EXPECT_EQ(Tag(dir, FILE_TAG_LOCAL), Int64Bytes(1));
  EXPECT_EQ(Tag(dir, FILE_TAG_PINNED), Int64Bytes(1));
  EXPECT_EQ(Tag(dir, FILE_TAG_ZEROIZED_START), Int64Bytes(0));
  EXPECT_EQ(Tag(dir, FILE_TAG_ZEROIZED_END), Int64Bytes(kLargeSize - 1));

  Reopen();
  CacheFile* found = Find(kRawFileId);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetInternalId(), internal_id);
  EXPECT_EQ(found->GetFileId(), kRawFileId);
  EXPECT_EQ(found->GetSize(), kLargeSize);
  EXPECT_EQ(found->IsLocal(), 1);
  EXPECT_EQ(found->IsPinned(), 1);
  int64_t start = 0, end = 0;
  found->GetZeroizedRange(start, end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, kLargeSize - 1);
  EXPECT_TRUE(found->IsUnloaded());
  EXPECT_EQ(found->GetLastUseTime(), kLastUse);
  EXPECT_EQ(found->GetPurgeAfterTime(), kPurgeAfter);
  EXPECT_TRUE(found->HasStatus(3));
  EXPECT_FALSE(found->HasStatus(0));
  EXPECT_FALSE(found->HasStatus(6));

  // What was loaded is what a save writes back.
  ASSERT_EQ(cache_->DeleteTag(dir.c_str(), FILE_TAG_LAST_USE_TIME), 0);
  ASSERT_EQ(cache_->DeleteTag(dir.c_str(), FILE_TAG_PURGE_AFTER_TIME), 0);
  ASSERT_EQ(found->SaveProperties(), 0);
  EXPECT_EQ(Tag(dir, FILE_TAG_LAST_USE_TIME), Int64Bytes(kLastUse));
  EXPECT_EQ(Tag(dir, FILE_TAG_PURGE_AFTER_TIME), Int64Bytes(kPurgeAfter));
  EXPECT_EQ(Tag(dir, FILE_TAG_FILE_ID), kRawFileId);
  EXPECT_EQ(Tag(dir, FILE_TAG_ZEROIZED_END), Int64Bytes(kLargeSize - 1));
}

TEST_F(StoredFileTags, UnsetPropertiesLeaveNoTag) {
  CacheFile* file = AddFile("plain", 10, 0);
  const std::string dir = file->GetDirectoryPath();
  for (int tag : {FILE_TAG_LOCAL, FILE_TAG_PINNED, FILE_TAG_LAST_USE_TIME,
                  FILE_TAG_PURGE_AFTER_TIME, FILE_TAG_ZEROIZED_START, FILE_TAG_ZEROIZED_END})
    EXPECT_EQ(Tag(dir, tag), std::nullopt) << std::hex << tag;
  EXPECT_EQ(Tag(dir, FILE_TAG_SIZE), Int64Bytes(10));

  Reopen();
  CacheFile* found = Find("plain");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->IsLocal(), 0);
  EXPECT_EQ(found->IsPinned(), 0);
  int64_t start = 0, end = 0;
  found->GetZeroizedRange(start, end);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(end, -1);
  EXPECT_EQ(found->GetLastUseTime(), CacheFile::kTimeUnset);
  EXPECT_EQ(found->GetPurgeAfterTime(), CacheFile::kPurgeAfterUnset);
}

TEST_F(StoredFileTags, PinAndUnpinOfANonLocalFile) {
  const std::string dir = AddFile("pinned", 10, 0)->GetDirectoryPath();
  ASSERT_EQ(Find("pinned")->SetPinned(1), 0);
  Reopen();
  CacheFile* found = Find("pinned");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->IsPinned(), 1);
  EXPECT_EQ(found->IsLocal(), 0);
  EXPECT_EQ(Tag(dir, FILE_TAG_PINNED), Int64Bytes(1));

  ASSERT_EQ(found->SetPinned(0), 0);
  EXPECT_EQ(Tag(dir, FILE_TAG_PINNED), std::nullopt);
  Reopen();
  ASSERT_NE(Find("pinned"), nullptr);
  EXPECT_EQ(Find("pinned")->IsPinned(), 0);
}

TEST_F(StoredFileTags, ChangedFileIdIsTheOneFoundAfterReopen) {
  CacheFile* file = AddFile("before", 10, 0);
  EXPECT_EQ(file->ChangeFileId(nullptr), kCacheCodeNotDirectory);
  EXPECT_STREQ(file->GetFileId(), "before");
  LiteString renamed("after/renamed");
  ASSERT_EQ(file->ChangeFileId(&renamed), 0);
  EXPECT_EQ(Tag(file->GetDirectoryPath(), FILE_TAG_FILE_ID), "after/renamed");
  Reopen();
  EXPECT_EQ(Find("before"), nullptr);
  EXPECT_NE(Find("after/renamed"), nullptr);
}

// Tags of a file whose directory is not made yet are written later by the
// save that follows its creation.
TEST_F(StoredFileTags, WritesBeforeTheDirectoryExistSucceedWithoutEffect) {
  LiteString id("early");
  CacheFile file(cache_, &id, 10, 1, 0, 0);
  EXPECT_EQ(file.SaveProperties(), 0);
  EXPECT_EQ(file.SetPinned(1), 0);
  EXPECT_EQ(file.SaveTimeTags(), 0);
  EXPECT_EQ(file.SaveZeroizedTags(), 0);
  EXPECT_FALSE(Exists(file.GetDirectoryPath()));
}

}  // namespace
}  // namespace stored_file_test
}  // namespace corvenna
