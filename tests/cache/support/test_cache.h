// TestCache: a cache object in a scratch location under the build directory
// with the settings a test chose, its backend hooks set to a FakeBackend,
// opened, closed and reopened as a test needs, and the images a process
// crash would leave: every host file under the location as it is at that
// moment (the OS has every write the vault and the block files made).
//
// The object is rebuilt by Reopen with the same settings and hooks; a
// TestCache built from an image is a second cache over a copy of it, in a
// location of its own, while the first one goes on. One built on a given
// location leaves it in place.
//
// Used on one thread; the cache it holds may call its backend from others.
#ifndef CORVENNA_TESTS_CACHE_SUPPORT_TEST_CACHE_H_
#define CORVENNA_TESTS_CACHE_SUPPORT_TEST_CACHE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "tests/cache/support/fake_backend.h"
#include "tests/support/scratch_dir.h"

namespace corvenna {

// The files under a cache location, by path relative to it.
struct CacheImage {
  std::map<std::string, std::vector<uint8_t>> files;
};

class TestCache {
 public:
  using Settings = std::function<void(CacheObject&)>;
  static constexpr const char* kName = "cache";

  explicit TestCache(FakeBackend* backend = nullptr, Settings settings = {});
  TestCache(const CacheImage& image, FakeBackend* backend = nullptr, Settings settings = {});
  // A cache at a location the test keeps (not removed at the end).
  TestCache(const std::string& location, FakeBackend* backend, Settings settings = {});
  TestCache(const TestCache&) = delete;
  TestCache& operator=(const TestCache&) = delete;

  CacheObject& object() { return *object_; }
  CacheObject* operator->() { return object_.get(); }
  const std::string& location() const { return location_; }
  std::string StoragePath() const { return location_ + "/" + kName; }

  int Open(int encrypt = 0, const char* key = nullptr, int caseSensitive = 1);
  int Close(int flushMode = 0, int purgeMode = 0);
  // Close, then a fresh object with the same settings opened as before;
  // the first error.
  int Reopen();

  // A cached file of `size` bytes as the per-file operations leave it: its
  // directory with its properties in the storage, the file in the table.
  CacheFile* AddFile(const char* fileId, int64_t size);
  // Null when the table has no such file.
  CacheFile* FindFile(const char* fileId);
  // A new block of the file at position, in its block map.
  CacheBlock* AddBlock(CacheFile* file, int64_t position);

  CacheImage Image() const;
  std::vector<uint8_t> StorageBytes() const;

 private:
  void Build();

  std::optional<ScratchDir> scratch_;  // when no location was given
  std::string location_;
  std::unique_ptr<BackendHooks> hooks_;
  Settings settings_;
  std::unique_ptr<CacheObject> object_;
  int encrypt_ = 0;
  std::string key_;
  bool has_key_ = false;
  int case_sensitive_ = 1;
};

// Every regular file under root as it is now.
CacheImage ReadCacheImage(const std::string& root);
// The bytes of a host file; empty when it cannot be read.
std::vector<uint8_t> ReadHostFile(const std::string& path);
bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_SUPPORT_TEST_CACHE_H_
