// A cache opened over a FakeBackend with cached files in each state the
// contents operations tell apart, built through the cached files themselves:
// unchanged (data written, flushed and closed), changed (open, written, not
// flushed), orphan (written and closed without a flush: its changes are held
// by no writer), local, pinned, and empty files.
#ifndef CORVENNA_TESTS_CACHE_COMPONENT_CONTENTS_CONTENTS_FIXTURE_H_
#define CORVENNA_TESTS_CACHE_COMPONENT_CONTENTS_CONTENTS_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/cache_maps.h"
#include "foundation/log/debug_log.h"
#include "tests/cache/support/fake_backend.h"
#include "tests/cache/support/test_cache.h"

namespace corvenna {

class ContentsFixture : public ::testing::Test {
 protected:
  explicit ContentsFixture(TestCache::Settings settings = {})
      : cache_(&backend_, std::move(settings)) {}

  void SetUp() override { ASSERT_EQ(cache_.Open(), 0); }

  CacheObject& cache() { return cache_.object(); }

  static std::vector<char> Bytes(int count, char seed) {
    std::vector<char> bytes(count);
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<char>(seed + i % 61);
    return bytes;
  }

  // An empty closed file (nothing cached: it counts as unchanged).
  CacheFile* AddEmpty(const char* id) { return cache_.AddFile(id, 0); }

  CacheFile* AddLocal(const char* id, int bytes) {
    LiteString fileId(id);
    auto file = std::make_unique<CacheFile>(&cache(), &fileId, 0, 1, 0, 0);
    EXPECT_EQ(cache().GetVault()->CreateDirectory(file->GetDirectoryPath(), 0), 0);
    EXPECT_EQ(file->SaveProperties(), 0);
    EXPECT_EQ(cache().GetFiles()->Add(new LiteString(id), file.get()), CacheFileMap::kAdded);
    CacheFile* added = file.release();
    Write(added, bytes, 'l');
    EXPECT_EQ(added->Close(CacheFile::kCloseAtOnce, 1), 0);
    return added;
  }

  CacheFile* AddOpenChanged(const char* id, int bytes) {
    CacheFile* file = cache_.AddFile(id, 0);
    Write(file, bytes, 'c');
    return file;
  }

  CacheFile* AddUnchanged(const char* id, int bytes) {
    CacheFile* file = AddOpenChanged(id, bytes);
    int state = 0;
    EXPECT_EQ(file->Flush(CacheFile::kFlushWait, 0, nullptr, state), 0);
    EXPECT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
    return file;
  }

  CacheFile* AddOrphan(const char* id, int bytes) {
    CacheFile* file = AddOpenChanged(id, bytes);
    EXPECT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
    return file;
  }

  CacheFile* AddPinned(const char* id, int bytes) {
    CacheFile* file = AddUnchanged(id, bytes);
    EXPECT_EQ(file->SetPinned(1), 0);
    return file;
  }

  void Write(CacheFile* file, int bytes, char seed) {
    if (!file->IsOpen()) {
      ASSERT_EQ(file->Open(nullptr), 0);
    }
    std::vector<char> data = Bytes(bytes, seed);
    int result = -1;
    ASSERT_EQ(file->WriteData(0, data.data(), bytes, 0, bytes, result), 0);
    ASSERT_EQ(result, 0);
  }

  bool Cached(const char* id) { return cache_.FindFile(id) != nullptr; }

  FakeBackend backend_;
  TestCache cache_;
};

// The log lines written while it lives, at every level.
class LogCapture {
 public:
  LogCapture() : level_(DebugLog::GetLogLevel()) {
    DebugLog::SetLogLevel(DebugLog::kDetail);
    DebugLog::SetHook(&Hook, this);
  }
  ~LogCapture() {
    DebugLog::RemoveHook(&Hook, this);
    DebugLog::SetLogLevel(level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool Has(int level, const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [lineLevel, line] : lines_)
      if (lineLevel == level && line == text) return true;
    return false;
  }

 private:
  static void Hook(void* context, int level, const char* text) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->lines_.emplace_back(level, text);
  }

  int level_;
  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
};

}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_COMPONENT_CONTENTS_CONTENTS_FIXTURE_H_
