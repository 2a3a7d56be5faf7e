// ChangeFileId of a file whose reader tasks are calling the backend: every
// call carries one of the file's ids, whole, while the id changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cache/component/files/files_fixture.h"

namespace corvenna {
namespace files_test {
namespace {

using FileChangeIdRace = FilesTest;

TEST_F(FileChangeIdRace, BackendCallsSeeAWholeIdWhileItChanges) {
  const int64_t kSize = 4 << 20;
  const std::string ids[] = {"first-name-of-the-file.bin", "second.bin"};
  for (const std::string& id : ids) backend_.SetRemote(id, Pattern(kSize));
  BackendStep slow;
  slow.latencyMs = 1;
  backend_.SetStanding(kBackendEventReadData, slow);
  ASSERT_EQ(
      cache().OpenFile(ids[0].c_str(), kSize, 0, 65536, 0, CacheObject::kPrefetchAll, nullptr), 0);
  CacheFile* file = cache_->FindFile(ids[0].c_str());
  int renames = 0;
  while (!file->IsRangeAvailable(0, kSize) && renames < 5000) {
    ASSERT_EQ(cache().ChangeFileId(ids[renames % 2].c_str(), ids[(renames + 1) % 2].c_str()), 0);
    renames++;
  }
  EXPECT_GT(renames, 10);
  std::vector<BackendCall> calls = backend_.Calls(kBackendEventReadData);
  ASSERT_FALSE(calls.empty());
  for (const BackendCall& call : calls) EXPECT_TRUE(call.fileId == ids[0] || call.fileId == ids[1]);
  const std::string& current = ids[renames % 2];
  EXPECT_STREQ(file->GetFileId(), current.c_str());
  ASSERT_EQ(cache().CloseFile(current.c_str(), 1, 1), 0);
}

}  // namespace
}  // namespace files_test
}  // namespace corvenna
