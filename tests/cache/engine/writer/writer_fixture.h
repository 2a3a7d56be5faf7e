// An open cache over a FakeBackend with the writing capabilities a test
// chose, whose files start as copies of their remotes, and a reference of
// what each remote must hold once every change was flushed.
#ifndef CORVENNA_TESTS_CACHE_ENGINE_WRITER_WRITER_FIXTURE_H_
#define CORVENNA_TESTS_CACHE_ENGINE_WRITER_WRITER_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/file_writer.h"
#include "tests/cache/support/fake_backend.h"
#include "tests/cache/support/test_cache.h"

namespace corvenna {

struct WriterSettings {
  int writing = 0x2428;
  int setSizeOpen = 0x13;
  int writeBlock = 0x4000;
  int readBlock = 0x10000;
  int reading = 0x818;
  int closeFlushDelay = 30;
};

// One WriteData call as the log shows it.
struct WriteCall {
  int64_t position;
  int count;
  int flags;
  bool operator==(const WriteCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const WriteCall& call) {
  return out << std::hex << "{0x" << call.position << ", 0x" << call.count << ", 0x" << call.flags
             << "}" << std::dec;
}

// n calls of `count` bytes each from position on, one write block apart.
inline std::vector<WriteCall> BlockCalls(int64_t position, int n, int count, int flags) {
  std::vector<WriteCall> calls;
  for (int i = 0; i < n; ++i) calls.push_back({position + int64_t{i} * count, count, flags});
  return calls;
}

inline std::vector<WriteCall> Join(std::initializer_list<std::vector<WriteCall>> parts) {
  std::vector<WriteCall> calls;
  for (const auto& part : parts) calls.insert(calls.end(), part.begin(), part.end());
  return calls;
}

// Bytes that differ from every other file's and from any write's.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return bytes;
}

class WriterFixture {
 public:
  explicit WriterFixture(const WriterSettings& settings = {}) { Start(settings); }

  void Start(const WriterSettings& settings) {
    cache_.reset();
    cache_ = std::make_unique<TestCache>(&backend_, [settings](CacheObject& cache) {
      cache.SetWritingCapabilities(settings.writing);
      cache.SetSetSizeCapabilitiesOpen(settings.setSizeOpen);
      cache.SetWriteBlockSize(settings.writeBlock);
      cache.SetReadBlockSize(settings.readBlock);
      cache.SetReadingCapabilities(settings.reading);
      cache.SetCloseFlushDelay(settings.closeFlushDelay);
    });
    ASSERT_EQ(0, cache_->Open());
  }

  ~WriterFixture() {
    backend_.ReleaseHeld();
    if (cache_) cache_->Close(1, 1);
  }

  FakeBackend& backend() { return backend_; }
  TestCache& cache() { return *cache_; }

  // An open file whose remote holds `remote`; nothing of it is local yet.
  CacheFile* OpenFile(const std::string& id, const std::vector<uint8_t>& remote) {
    backend_.SetRemote(id, remote);
    expected_[id] = remote;
    CacheFile* file = cache_->AddFile(id.c_str(), static_cast<int64_t>(remote.size()));
    if (file == nullptr) return nullptr;
    int opened = file->Open(nullptr);
    EXPECT_EQ(0, opened) << id;
    return opened == 0 ? file : nullptr;
  }

  // Reads the whole file, so that every byte is local.
  void ReadAll(CacheFile* file) {
    std::vector<char> buffer(static_cast<size_t>(file->GetSize()) + 1);
    int result = -1;
    ASSERT_EQ(0, file->ReadData(0, buffer.data(), static_cast<int>(buffer.size()), 0,
                                static_cast<int>(file->GetSize()), result));
    ASSERT_EQ(0, result);
  }

  // Writes `bytes` at position and applies them to the reference.
  void WriteAt(CacheFile* file, int64_t position, const std::vector<uint8_t>& bytes) {
    int result = -1;
    ASSERT_EQ(0, file->WriteData(position, reinterpret_cast<const char*>(bytes.data()),
                                 static_cast<int>(bytes.size()), 0, static_cast<int>(bytes.size()),
                                 result));
    std::vector<uint8_t>& expected = expected_[file->GetFileId()];
    if (expected.size() < position + bytes.size()) expected.resize(position + bytes.size());
    std::copy(bytes.begin(), bytes.end(), expected.begin() + position);
  }

  void Resize(CacheFile* file, int64_t size) {
    ASSERT_EQ(0, file->SetSize(size, 0, 0, 1));
    expected_[file->GetFileId()].resize(static_cast<size_t>(size));
  }

  // Starts a round at once and waits for it; the round's error.
  int FlushAndWait(CacheFile* file) {
    FileWriter* writer = file->GetWriter();
    if (writer == nullptr) return -1;
    if (int error = writer->Flush(0)) return error;
    writer->WaitIdle();
    return writer->GetLastRoundError();
  }

  std::vector<WriteCall> WriteCalls(const std::string& id = {}) {
    std::vector<WriteCall> calls;
    for (const BackendCall& call : backend_.Calls(kBackendEventWriteData))
      if (id.empty() || call.fileId == id) calls.push_back({call.position, call.count, call.flags});
    return calls;
  }

  // The remote up to the file's size (calls of whole blocks may pad it with
  // zeros past the end) against the reference.
  void ExpectRemoteMatches(CacheFile* file) {
    const std::string id = file->GetFileId();
    std::vector<uint8_t> remote = backend_.Remote(id);
    const std::vector<uint8_t>& expected = expected_[id];
    ASSERT_GE(remote.size(), expected.size()) << id;
    for (size_t i = expected.size(); i < remote.size(); ++i)
      ASSERT_EQ(0, remote[i]) << id << " padding at " << i;
    remote.resize(expected.size());
    EXPECT_TRUE(remote == expected) << id << ": remote differs from the cache";
  }

  const std::vector<uint8_t>& Expected(const std::string& id) { return expected_[id]; }

 private:
  FakeBackend backend_;
  std::unique_ptr<TestCache> cache_;
  std::map<std::string, std::vector<uint8_t>> expected_;
};

}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_ENGINE_WRITER_WRITER_FIXTURE_H_
