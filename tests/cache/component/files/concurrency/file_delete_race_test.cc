// DeleteCachedFile against the operations of other threads: a file held by
// an operation is deleted only once it has been let go, an open file never,
// and no operation finds its file freed under it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/cache/component/files/files_fixture.h"

namespace corvenna {
namespace files_test {
namespace {

using FileDeleteRace = FilesTest;

constexpr int kReadSize = 4096;

TEST_F(FileDeleteRace, DeleteWaitsUntilTheFileIsLetGo) {
  OpenRemote("held.bin", 100);
  ASSERT_EQ(cache().CloseFile("held.bin", 1, 1), 0);
  CacheFileRef held = cache().LookupFile("held.bin");
  ASSERT_TRUE(held);
  auto deleted =
      std::async(std::launch::async, [&] { return cache().DeleteCachedFile("held.bin"); });
  EXPECT_EQ(deleted.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_TRUE(IsCached("held.bin"));
  // The holder still works on its file.
  EXPECT_EQ(held->GetSize(), 100);
  held.Reset();
  EXPECT_EQ(deleted.get(), 0);
  EXPECT_FALSE(IsCached("held.bin"));
}

TEST_F(FileDeleteRace, ReopenWhileADeleteWaitsMakesItRefuse) {
  OpenRemote("held.bin", 100);
  ASSERT_EQ(cache().CloseFile("held.bin", 1, 1), 0);
  CacheFileRef held = cache().LookupFile("held.bin");
  auto deleted =
      std::async(std::launch::async, [&] { return cache().DeleteCachedFile("held.bin"); });
  ASSERT_EQ(deleted.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ASSERT_EQ(cache().OpenFile("held.bin", -1, 0, 0, 0, 0, nullptr), 0);
  held.Reset();
  EXPECT_EQ(deleted.get(), kCacheInternalInvalidFileState);
  EXPECT_EQ(Read("held.bin", 0, 10), Remote("held.bin").substr(0, 10));
}

// Readers ask for the size and read in a loop while the main thread tries
// to delete the open file, closes it, and deletes it for good.
TEST_F(FileDeleteRace, SizeAndReadAgainstDelete) {
  const char* kId = "shared.bin";
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::atomic<int> reads{0};
  auto reader = [&] {
    std::vector<char> buffer(kReadSize);
    while (!stop.load()) {
      int64_t size = 0;
      int code = cache().GetSize(kId, size);
      if (code != 0 && code != kCacheInternalInvalidContext) unexpected++;
      if (code == 0 && size != 3 * kReadSize) unexpected++;
      int result = 0;
      code = cache().ReadFile(kId, kReadSize, buffer.data(), kReadSize, 0, kReadSize, result);
      if (code == 0) reads++;
      if (code != 0 && code != kCacheInternalInvalidContext && code != kCacheInternalFileNotOpen)
        unexpected++;
    }
  };
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    OpenRemote(kId, 3 * kReadSize);
    stop = false;
    const int readsBefore = reads.load();
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; i++) readers.emplace_back(reader);
    WaitUntil([&] { return reads.load() > readsBefore + 8; });
    EXPECT_EQ(cache().DeleteCachedFile(kId), kCacheInternalInvalidFileState);
    ASSERT_EQ(cache().CloseFile(kId, 1, 1), 0);
    EXPECT_EQ(cache().DeleteCachedFile(kId), 0);
    EXPECT_FALSE(IsCached(kId));
    stop = true;
    for (std::thread& thread : readers) thread.join();
  }
  EXPECT_EQ(unexpected.load(), 0);
}

// An opener opens, reads and closes while a deleter deletes whatever it
// finds: an open never fails, and a file is never deleted while open.
TEST_F(FileDeleteRace, OpenAgainstDelete) {
  const char* kId = "churn.bin";
  backend_.SetRemote(kId, Pattern(2 * kReadSize));
  std::atomic<bool> stop{false};
  std::set<int> deleteCodes;
  std::thread deleter([&] {
    while (!stop.load()) deleteCodes.insert(cache().DeleteCachedFile(kId));
  });
  for (int i = 0; i < 200; i++) {
    ASSERT_EQ(cache().OpenFile(kId, 2 * kReadSize, 0, 0, 0, 0, nullptr), 0);
    std::vector<char> buffer(kReadSize);
    int result = -1;
    EXPECT_EQ(cache().ReadFile(kId, 0, buffer.data(), kReadSize, 0, kReadSize, result), 0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), Remote(kId).substr(0, kReadSize));
    ASSERT_EQ(cache().CloseFile(kId, 1, 1), 0);
  }
  stop = true;
  deleter.join();
  const std::set<int> allowed = {0, kCacheInternalFileNotFound, kCacheInternalInvalidFileState};
  for (int code : deleteCodes) EXPECT_TRUE(allowed.count(code)) << code;
  EXPECT_TRUE(deleteCodes.count(0));
}

}  // namespace
}  // namespace files_test
}  // namespace corvenna
