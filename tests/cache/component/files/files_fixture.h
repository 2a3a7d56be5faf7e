// An open test cache over a fake backend for the per-file operations, with
// the log lines the operations write (level and text).
#ifndef CORVENNA_TESTS_CACHE_COMPONENT_FILES_FILES_FIXTURE_H_
#define CORVENNA_TESTS_CACHE_COMPONENT_FILES_FILES_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "foundation/base/result_codes.h"
#include "foundation/log/debug_log.h"
#include "tests/cache/support/fake_backend.h"
#include "tests/cache/support/test_cache.h"

namespace corvenna {
namespace files_test {

// The log lines written while it lives.
class LogLines {
 public:
  LogLines() {
    previous_level_ = DebugLog::GetLogLevel();
    DebugLog::SetLogLevel(DebugLog::kDetail);
    DebugLog::SetHook(&Hook, this);
  }
  ~LogLines() {
    DebugLog::RemoveHook(&Hook, this);
    DebugLog::SetLogLevel(previous_level_);
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  bool Has(int level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [seen_level, seen] : lines_)
      if (seen_level == level && seen == text) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  static void Hook(void* context, int level, const char* text) {
    auto* self = static_cast<LogLines*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(level, text ? text : "");
  }
  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
  int previous_level_ = 0;
};

class FilesTest : public ::testing::Test {
 public:
  using Settings = std::function<void(CacheObject&)>;

  void Start(Settings settings = {}) {
    cache_ = std::make_unique<TestCache>(&backend_, std::move(settings));
    ASSERT_EQ(cache_->Open(), 0);
  }
  void SetUp() override { Start(); }
  void TearDown() override {
    if (cache_ && cache().IsOpen()) {
      EXPECT_EQ(cache_->Close(), 0);
    }
  }

  CacheObject& cache() { return cache_->object(); }

  // A remote of size bytes (byte i is 'a' + i % 23) and its file, opened.
  void OpenRemote(const char* fileId, int64_t size) {
    backend_.SetRemote(fileId, Pattern(size));
    ASSERT_EQ(cache().OpenFile(fileId, size, 0, 0, 0, 0, nullptr), 0);
  }
  static std::vector<uint8_t> Pattern(int64_t size) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>('a' + i % 23);
    return bytes;
  }

  // The bytes read, empty when the read failed.
  std::string Read(const char* fileId, int64_t position, int count) {
    std::string bytes(static_cast<size_t>(count), '\0');
    int result = -1;
    int code = cache().ReadFile(fileId, position, bytes.data(), count, 0, count, result);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(result, 0);
    return code == 0 ? bytes : std::string();
  }
  int Write(const char* fileId, int64_t position, const std::string& bytes) {
    int result = -1;
    const int count = static_cast<int>(bytes.size());
    int code = cache().WriteFile(fileId, position, bytes.data(), count, 0, count, result);
    return code != 0 ? code : result;
  }
  std::string Remote(const char* fileId) {
    std::vector<uint8_t> bytes = backend_.Remote(fileId);
    return std::string(bytes.begin(), bytes.end());
  }
  int64_t Size(const char* fileId) {
    int64_t size = -1;
    EXPECT_EQ(cache().GetSize(fileId, size), 0);
    return size;
  }
  bool IsCached(const char* fileId) {
    int cached = -1;
    EXPECT_EQ(cache().FileIsCached(fileId, cached), 0);
    return cached == 1;
  }
  int Reopen() { return cache_->Reopen(); }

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

}  // namespace files_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_COMPONENT_FILES_FILES_FIXTURE_H_
