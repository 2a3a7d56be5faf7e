// An open test cache over a fake backend with cached files made as the
// cache makes them, and the few looks into the storage that the lifecycle
// tests need: the block files of a file, its directory, its integer tags.
// Blocks are put straight into a loaded file, changed or not, so that
// close, unload and delete can be checked without the read and write paths.
#ifndef CORVENNA_TESTS_CACHE_ENGINE_LIFECYCLE_LIFECYCLE_FIXTURE_H_
#define CORVENNA_TESTS_CACHE_ENGINE_LIFECYCLE_LIFECYCLE_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "tests/cache/support/fake_backend.h"
#include "tests/cache/support/test_cache.h"

namespace corvenna {
namespace lifecycle_test {

constexpr int64_t kBlock = 0x100000;

class LifecycleTest : public ::testing::Test {
 public:
  // Opens the cache with the test's settings on top of the defaults.
  void Start(std::function<void(CacheObject&)> settings = {}) {
    cache_ = std::make_unique<TestCache>(&backend_, [settings](CacheObject& cache) {
      if (settings) settings(cache);
    });
    ASSERT_EQ(cache_->Open(), 0);
  }

  void TearDown() override {
    if (cache_ && cache_->object().IsOpen()) {
      EXPECT_EQ(cache_->Close(), 0);
    }
  }

  CacheObject& cache() { return cache_->object(); }

  CacheFile* AddFile(const char* fileId, int64_t size) {
    CacheFile* file = cache_->AddFile(fileId, size);
    EXPECT_NE(file, nullptr);
    return file;
  }

  // A block at position holding count bytes from there, changed or not.
  void PutBlock(CacheFile* file, int64_t position, int count, bool changed) {
    CacheBlock* block = cache_->AddBlock(file, position - position % kBlock);
    ASSERT_NE(block, nullptr);
    std::vector<char> bytes(static_cast<size_t>(count), 'b');
    int written = 0;
    ASSERT_EQ(block->Write(position, bytes.data(), count, 0, count, changed ? 1 : 0, &written), 0);
    ASSERT_EQ(written, count);
    if (changed) file->IncrementChangedBlocks();
  }

  // The starts of the block files in the file's directory.
  std::set<int64_t> BlockFiles(CacheFile* file) {
    std::vector<std::string> names;
    if (!DirectoryExists(file)) return {};
    std::string pattern = std::string(file->GetDirectoryPath()) + "/*";
    EXPECT_EQ(cache().ListFound(pattern.c_str(), CacheObject::kFoundFiles, names), 0);
    std::set<int64_t> starts;
    for (const std::string& name : names) starts.insert(std::stoll(name, nullptr, 16));
    return starts;
  }

  bool DirectoryExists(CacheFile* file) {
    int exists = 0;
    EXPECT_EQ(cache().GetVault()->FileExists(file->GetDirectoryPath(), exists), 0);
    return exists != 0;
  }

  std::optional<int64_t> Int64Tag(CacheFile* file, int tagId) {
    int64_t value = 0;
    int found = 0;
    EXPECT_EQ(cache().ReadInt64Tag(file->GetDirectoryPath(), tagId, value, found), 0);
    return found ? std::optional<int64_t>(value) : std::nullopt;
  }

  // A remote of size bytes of fill for fileId, and its cached file.
  CacheFile* AddRemoteFile(const char* fileId, int64_t size, char fill = 'r') {
    backend_.SetRemote(fileId,
                       std::vector<uint8_t>(static_cast<size_t>(size), static_cast<uint8_t>(fill)));
    return AddFile(fileId, size);
  }

  // 0 when the write was acknowledged (result 0 too).
  static int Write(CacheFile* file, int64_t position, const std::string& bytes) {
    int result = -1;
    int code = file->WriteData(position, bytes.data(), static_cast<int>(bytes.size()), 0,
                               static_cast<int>(bytes.size()), result);
    return code != 0 ? code : result;
  }

  static std::string Read(CacheFile* file, int64_t position, int count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    int result = -1;
    EXPECT_EQ(file->ReadData(position, bytes.data(), count, 0, count, result), 0);
    EXPECT_EQ(result, 0);
    return bytes;
  }

  std::string Remote(const char* fileId) {
    std::vector<uint8_t> bytes = backend_.Remote(fileId);
    return std::string(bytes.begin(), bytes.end());
  }

  // Polls until done() or about five seconds passed.
  static bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500; i++) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  FakeBackend backend_;
  std::unique_ptr<TestCache> cache_;
};

}  // namespace lifecycle_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_ENGINE_LIFECYCLE_LIFECYCLE_FIXTURE_H_
