// A test cache with small blocks and a fake backend, and the few helpers
// the read and write path tests share: remote byte patterns, reading a
// file's bytes back through its blocks, and its zeroized range.
#ifndef CORVENNA_TESTS_CACHE_ENGINE_IO_IO_FIXTURE_H_
#define CORVENNA_TESTS_CACHE_ENGINE_IO_IO_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/cache_maps.h"
#include "tests/cache/support/fake_backend.h"
#include "tests/cache/support/test_cache.h"

namespace corvenna {
namespace io_test {

constexpr int kBlockSize = 4096;

// Bytes that differ from their neighbours and from zero, per seed.
inline std::vector<char> Pattern(int64_t count, int seed) {
  std::vector<char> bytes(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; i++) bytes[i] = static_cast<char>(1 + (i * 7 + seed * 31) % 251);
  return bytes;
}

inline std::vector<uint8_t> AsUnsigned(const std::vector<char>& bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

class IoTest : public ::testing::Test {
 public:
  void SetUp() override {
    cache_ = std::make_unique<TestCache>(&backend_, [this](CacheObject& cache) {
      cache.SetBlockSize(kBlockSize);
      if (settings_) settings_(cache);
    });
    ASSERT_EQ(cache_->Open(), 0);
  }
  void TearDown() override {
    if (cache_) {
      EXPECT_EQ(cache_->Close(), 0);
    }
  }

  // A stored file that is not opened: its blocks and ranges only.
  CacheFile* AddFile(int64_t size) { return cache_->AddFile(kFileId, size); }

  // The remote holds `remote`; the file is opened over it.
  CacheFile* OpenFile(const std::vector<char>& remote) {
    backend_.SetRemote(kFileId, AsUnsigned(remote));
    CacheFile* file = cache_->AddFile(kFileId, static_cast<int64_t>(remote.size()));
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
      EXPECT_EQ(file->Open(nullptr), 0);
    }
    return file;
  }

  // A local file, made and opened as the cache makes one.
  CacheFile* OpenLocalFile(int64_t size) {
    LiteString id(kFileId);
    auto* file = new CacheFile(&cache_->object(), &id, size, 1, 0, 0);
    EXPECT_EQ(cache_->object().GetFiles()->Add(id.Clone(), file), CacheFileMap::kAdded);
    EXPECT_EQ(file->Open(nullptr), 0);
    return file;
  }

  static std::vector<char> Read(CacheFile* file, int64_t position, int count) {
    std::vector<char> bytes(static_cast<size_t>(count), '?');
    int result = -1;
    EXPECT_EQ(file->ReadData(position, bytes.data(), count, 0, count, result), 0);
    EXPECT_EQ(result, 0);
    return bytes;
  }

  static void WriteAt(CacheFile* file, int64_t position, const std::vector<char>& data) {
    int result = -1;
    int count = static_cast<int>(data.size());
    EXPECT_EQ(file->WriteData(position, data.data(), count, 0, count, result), 0);
    EXPECT_EQ(result, 0);
  }

  static int FlushAndWait(CacheFile* file) {
    int state = 0;
    return file->Flush(CacheFile::kFlushWait, 0, nullptr, state);
  }

  std::vector<char> RemoteBytes() {
    std::vector<uint8_t> bytes = backend_.Remote(kFileId);
    return std::vector<char>(bytes.begin(), bytes.end());
  }

  // The file's bytes as its blocks and zeroized range give them.
  static std::vector<char> Copy(CacheFile* file, int64_t position, int count) {
    std::vector<char> bytes(static_cast<size_t>(count), '?');
    EXPECT_EQ(file->CopyFromBlocks(position, bytes.data(), 0, count), 0);
    return bytes;
  }

  static std::pair<int64_t, int64_t> Zeroized(CacheFile* file) {
    int64_t start = 0;
    int64_t end = 0;
    file->GetZeroizedRange(start, end);
    return {start, end};
  }

  static constexpr const char* kFileId = "remote/file.bin";
  FakeBackend backend_;
  TestCache::Settings settings_;
  std::unique_ptr<TestCache> cache_;
};

}  // namespace io_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_ENGINE_IO_IO_FIXTURE_H_
