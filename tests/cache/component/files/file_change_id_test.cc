// ChangeFileId: the file moves to the new id in the table, in the storage
// and in its backend calls; an id in use is refused; when the new id cannot
// be stored the file keeps its old one everywhere.
#include <gtest/gtest.h>

#include <string>

#include "tests/cache/component/files/files_fixture.h"

namespace corvenna {
namespace files_test {
namespace {

using FileChangeId = FilesTest;

TEST_F(FileChangeId, FileMovesToTheNewIdForGood) {
  OpenRemote("old.bin", 100);
  backend_.SetRemote("new.bin", Pattern(100));
  LogLines log;
  ASSERT_EQ(cache().ChangeFileId("old.bin", "new.bin"), 0);
  EXPECT_TRUE(log.Has(DebugLog::kDetail, "Changing file ID from 'old.bin' to 'new.bin'"));
  EXPECT_TRUE(log.Has(DebugLog::kDetail, "File ID has been changed"));
  EXPECT_FALSE(IsCached("old.bin"));
  EXPECT_TRUE(IsCached("new.bin"));
  backend_.ClearCalls();
  EXPECT_EQ(Read("new.bin", 0, 10), Remote("new.bin").substr(0, 10));
  ASSERT_FALSE(backend_.Calls(kBackendEventReadData).empty());
  EXPECT_EQ(backend_.Calls(kBackendEventReadData)[0].fileId, "new.bin");
  ASSERT_EQ(cache().CloseFile("new.bin", 1, 1), 0);
  ASSERT_EQ(Reopen(), 0);
  EXPECT_FALSE(IsCached("old.bin"));
  EXPECT_TRUE(IsCached("new.bin"));
  EXPECT_EQ(Size("new.bin"), 100);
}

TEST_F(FileChangeId, RefusalsLeaveBothFilesInPlace) {
  OpenRemote("a.bin", 10);
  OpenRemote("b.bin", 20);
  EXPECT_EQ(cache().ChangeFileId("a.bin", "b.bin"), kCacheInternalFileExists);
  EXPECT_EQ(cache().ChangeFileId("none.bin", "c.bin"), kCacheInternalFileNotFound);
  EXPECT_EQ(Size("a.bin"), 10);
  EXPECT_EQ(Size("b.bin"), 20);
  EXPECT_FALSE(IsCached("c.bin"));
}

// The storage cannot grow: a new id too long for its free pages cannot be
// written to the file's tag.
TEST_F(FileChangeId, IdThatCannotBeStoredIsChangedBack) {
  OpenRemote("old.bin", 100);
  ASSERT_EQ(cache().CloseFile("old.bin", 1, 1), 0);
  CacheVault* vault = cache().GetVault();
  int64_t size = 0;
  ASSERT_EQ(vault->GetVaultSize(size), 0);
  ASSERT_EQ(vault->SetMaximumSize(size), 0);
  const std::string longId(8 << 20, 'n');
  LogLines log;
  const int code = cache().ChangeFileId("old.bin", longId.c_str());
  EXPECT_NE(code, 0);
  EXPECT_TRUE(log.Has(DebugLog::kWarning,
                      "File ID has NOT been changed due to error " + std::to_string(code)));
  EXPECT_TRUE(IsCached("old.bin"));
  EXPECT_FALSE(IsCached(longId.c_str()));
  EXPECT_STREQ(cache_->FindFile("old.bin")->GetFileId(), "old.bin");
  ASSERT_EQ(vault->SetMaximumSize(0), 0);
  ASSERT_EQ(Reopen(), 0);
  EXPECT_TRUE(IsCached("old.bin"));
  EXPECT_EQ(Size("old.bin"), 100);
}

}  // namespace
}  // namespace files_test
}  // namespace corvenna
