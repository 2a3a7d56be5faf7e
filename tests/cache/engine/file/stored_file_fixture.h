// A test cache, opened, with the few storage helpers the
// cached-file tests need: files added as the cache would make them, raw
// vault files and tags, a reopen of the whole cache, and the log lines.
#ifndef CORVENNA_TESTS_CACHE_ENGINE_FILE_STORED_FILE_FIXTURE_H_
#define CORVENNA_TESTS_CACHE_ENGINE_FILE_STORED_FILE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/cache_maps.h"
#include "foundation/log/debug_log.h"
#include "tests/cache/support/test_cache.h"
#include "vault/api/vault_object.h"

namespace corvenna {
namespace stored_file_test {

// The log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    previous_level_ = DebugLog::GetLogLevel();
    DebugLog::SetLogLevel(DebugLog::kDetail);
    DebugLog::SetHook(&Hook, this);
  }
  ~LogCapture() {
    DebugLog::RemoveHook(&Hook, this);
    DebugLog::SetLogLevel(previous_level_);
  }
  bool Contains(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& seen : lines_)
      if (seen == line) return true;
    return false;
  }

 private:
  static void Hook(void* context, int, const char* text) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(text ? text : "");
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
  int previous_level_ = 0;
};

// The vault's answer for a path whose directory is missing.
constexpr int kPathNotFound = -9;

// Its helpers are public so that tables of cases can reach them.
class StoredFileTest : public ::testing::Test {
 public:
  void SetUp() override {
    test_cache_ = std::make_unique<TestCache>(
        nullptr, [this](CacheObject& cache) { cache.SetStoreDataInFiles(store_data_in_files_); });
    ASSERT_EQ(test_cache_->Open(), 0);
    cache_ = &test_cache_->object();
  }

  void TearDown() override { EXPECT_EQ(test_cache_->Close(), 0); }

  void Reopen() {
    ASSERT_EQ(test_cache_->Reopen(), 0);
    cache_ = &test_cache_->object();
  }

  const std::string& location() const { return test_cache_->location(); }

  CacheVault* vault() { return cache_->GetVault(); }

  // A file as the cache makes it: in the file table, its directory made
  // and its properties saved.
  CacheFile* AddFile(const std::string& fileId, int64_t size, int local) {
    LiteString id(fileId.c_str());
    auto* file = new CacheFile(cache_, &id, size, local, 0, 0);
    EXPECT_EQ(cache_->GetFiles()->Add(id.Clone(), file), CacheFileMap::kAdded);
    EXPECT_EQ(vault()->CreateDirectory(file->GetDirectoryPath(), 1), 0);
    EXPECT_EQ(file->SaveProperties(), 0);
    return file;
  }

  // The file leaves the table (deleted) and its storage stays as it is.
  void DropFromTable(const std::string& fileId) {
    LiteString id(fileId.c_str());
    cache_->GetFiles()->Remove(&id, false);
  }

  CacheFile* Find(const std::string& fileId) {
    LiteString id(fileId.c_str());
    return cache_->GetFiles()->GetC(&id);
  }

  bool Exists(const std::string& path) {
    int exists = 0;
    int result = vault()->FileExists(path.c_str(), exists);
    if (result == kPathNotFound) return false;
    EXPECT_EQ(result, 0) << path;
    return exists != 0;
  }

  // The tag's bytes, or nothing when it is missing.
  std::optional<std::string> Tag(const std::string& path, int tagId) {
    int exists = 0;
    EXPECT_EQ(vault()->FileTagExists(path.c_str(), tagId, nullptr, exists), 0);
    if (!exists) return std::nullopt;
    char* data = nullptr;
    int size = 0;
    EXPECT_EQ(vault()->GetFileTag(path.c_str(), tagId, data, size), 0);
    return std::string(data ? data : "", static_cast<size_t>(size));
  }

  static std::string Int64Bytes(int64_t value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
  }

  void SetTag(const std::string& path, int tagId, const std::string& bytes) {
    ASSERT_EQ(
        vault()->SetFileTag(path.c_str(), tagId, bytes.data(), static_cast<int>(bytes.size())), 0);
  }

  void PutVaultFile(const std::string& path, const std::string& bytes) {
    Stream* stream = nullptr;
    ASSERT_EQ(vault()->OpenFile(path.c_str(), 1, 1, 1, nullptr, stream), 0) << path;
    int done = 0;
    EXPECT_EQ(stream->Write(std::as_bytes(std::span(bytes.data(), bytes.size())), &done), 0);
    EXPECT_EQ(stream->Close(), 0);
    delete stream;
  }

  int store_data_in_files_ = 0;
  std::unique_ptr<TestCache> test_cache_;
  CacheObject* cache_ = nullptr;
};

}  // namespace stored_file_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_ENGINE_FILE_STORED_FILE_FIXTURE_H_
