// A test cache with one cached file whose remote bytes the fake backend
// holds, and a FileReader built over that file directly, as the file's
// load would build it. Read blocks are one storage page (64 KiB) so that a
// file of a few blocks shows every chunk rule.
#ifndef CORVENNA_TESTS_CACHE_ENGINE_READER_READER_FIXTURE_H_
#define CORVENNA_TESTS_CACHE_ENGINE_READER_READER_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/file_reader.h"
#include "foundation/sync/countdown_event.h"
#include "tests/cache/support/fake_backend.h"
#include "tests/cache/support/test_cache.h"

namespace corvenna {
namespace reader_test {

constexpr int64_t kRbs = 65536;
constexpr const char* kFileId = "remote/file";

inline std::vector<uint8_t> Pattern(int64_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  for (int64_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return bytes;
}

// One logged backend read, as the tables compare it.
struct Request {
  int64_t position;
  int count;
  int flags;
  bool operator==(const Request& other) const {
    return position == other.position && count == other.count && flags == other.flags;
  }
  bool operator<(const Request& other) const {
    return position != other.position ? position < other.position : flags < other.flags;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Request& r) {
  return out << std::hex << "{0x" << r.position << ", 0x" << r.count << ", flags 0x" << r.flags
             << "}" << std::dec;
}

class ReaderFixture : public ::testing::Test {
 protected:
  struct Options {
    int capabilities = 0x818;
    int serialization = 3;
    int readerThreads = 4;
  };

  // A file of `size` bytes whose remote holds `remoteSize` of them (the
  // whole file when -1).
  void Build(const Options& options, int64_t size, int64_t remoteSize = -1) {
    cache.emplace(&backend, [options](CacheObject& object) {
      object.SetReadBlockSize(static_cast<int>(kRbs));
      object.SetWriteBlockSize(static_cast<int>(kRbs));
      object.SetReadingCapabilities(options.capabilities);
      object.SetSerializationMode(options.serialization);
      object.SetMaxReaderThreadsPerFile(options.readerThreads);
    });
    ASSERT_EQ(cache->Open(), 0);
    remote = Pattern(remoteSize < 0 ? size : remoteSize, 3);
    backend.SetRemote(kFileId, remote);
    file = cache->AddFile(kFileId, size);
    ASSERT_NE(file, nullptr);
    reader = std::make_unique<FileReader>(file);
  }

  void TearDown() override {
    reader.reset();
    if (cache) cache->Close();
  }

  // Enqueues and waits like the read path; false when the wait timed out.
  bool Fetch(int64_t position, int64_t count) {
    CountdownEvent* event = reader->Enqueue(position, count, 0);
    if (event == nullptr) return true;
    const bool woken = event->GetWaitEvent()->Wait(20000) == 1;
    reader->Release(event);
    return woken;
  }

  // What a woken read reports, as the read path picks it.
  int SeenByRead() {
    if (int code = reader->GetError()) return code;
    return reader->GetLastRoundError();
  }

  // Bytes as the blocks hold them; 0xEE where the read fails.
  std::vector<uint8_t> Cached(int64_t position, int64_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count), 0xEE);
    int result = file->CopyFromBlocks(position, reinterpret_cast<char*>(bytes.data()), 0,
                                      static_cast<int>(count));
    EXPECT_EQ(result, 0) << "reading back " << position << " + " << count;
    return bytes;
  }

  std::vector<uint8_t> Remote(int64_t position, int64_t count) {
    return std::vector<uint8_t>(remote.begin() + position, remote.begin() + position + count);
  }

  void Store(int64_t position, int64_t count) {
    ASSERT_EQ(file->StoreReadData(position, reinterpret_cast<const char*>(remote.data()) + position,
                                  0, static_cast<int>(count)),
              0);
  }

  std::vector<Request> Requests() {
    std::vector<Request> requests;
    for (const BackendCall& call : backend.Calls(kBackendEventReadData))
      requests.push_back({call.position, call.count, call.flags});
    return requests;
  }

  // Waits until the reader's tasks have ended (the closing call included).
  bool Settled() {
    for (int waited = 0; waited < 20000; waited += 5) {
      if (!reader->IsRunning()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  FakeBackend backend;
  std::optional<TestCache> cache;
  std::vector<uint8_t> remote;
  CacheFile* file = nullptr;
  std::unique_ptr<FileReader> reader;
};

}  // namespace reader_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_ENGINE_READER_READER_FIXTURE_H_
