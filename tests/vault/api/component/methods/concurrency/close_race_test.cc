// Closes that meet calls running on other threads: a stream's own Close and
// the vault's Close against reads through the stream, and the vault's Close
// against searches stepping through their records. Every call either works
// or reports the close (-29 for streams; -15, or 9 for a search already
// ended, for the vault's methods), and nothing freed is touched (run under
// ThreadSanitizer and AddressSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/vault/api/component/methods/methods_fixture.h"

namespace corvenna {
namespace methods_test {
namespace {

constexpr int kRounds = 12;
constexpr int kThreads = 4;
constexpr size_t kFileBytes = 200000;

// Readers loop over the stream until it reports its close. They share the
// stream's position, so only the codes are checked here.
void ReadUntilClosed(Stream* stream, std::atomic<int>* reads) {
  std::vector<std::byte> buffer(4096);
  for (uint32_t step = 0;; ++step) {
    int64_t offset = static_cast<int64_t>((step * 7919u) % kFileBytes);
    int result = stream->Seek(offset, Stream::Origin::kBegin, nullptr);
    int done = 0;
    if (result == 0) result = stream->Read(buffer, &done);
    if (result == 0 && stream->GetLength() < 0) result = stream->GetLastErrorCode();
    if (result == kVaultFileClosedUnexpectedly) return;
    ASSERT_EQ(result, 0);
    reads->fetch_add(1, std::memory_order_relaxed);
  }
}

class CloseRaceTest : public OpenVaultTest {
 protected:
  void SetUp() override {
    OpenVaultTest::SetUp();
    WriteAll(Create("/data").get(), Bytes(kFileBytes, 11));
  }

  StreamPtr OpenReader() {
    Stream* stream = nullptr;
    EXPECT_EQ(vault_.OpenFileEx("/data", 2, 1, 0, 0, 0, 0, nullptr, 0, 0, 16, stream), 0);
    return StreamPtr(stream);
  }

  // Readers on the stream until it closes; close() runs once they have read.
  template <typename CloseCall>
  void RaceReaders(Stream* stream, CloseCall close) {
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kThreads; ++i) readers.emplace_back(ReadUntilClosed, stream, &reads);
    while (reads.load() < kThreads) std::this_thread::yield();
    close();
    for (std::thread& reader : readers) reader.join();
    int done = 0;
    std::vector<std::byte> buffer(16);
    EXPECT_EQ(stream->Read(buffer, &done), kVaultFileClosedUnexpectedly);
  }
};

TEST_F(CloseRaceTest, AStreamsCloseWaitsForItsReads) {
  for (int round = 0; round < kRounds; ++round) {
    StreamPtr stream = OpenReader();
    RaceReaders(stream.get(), [&] { EXPECT_EQ(stream->Close(), 0); });
  }
}

TEST_F(CloseRaceTest, TheVaultsCloseWaitsForReadsOnItsStreams) {
  for (int round = 0; round < kRounds; ++round) {
    StreamPtr stream = OpenReader();
    RaceReaders(stream.get(), [&] { EXPECT_EQ(vault_.Close(0), 0); });
    stream.reset();
    ASSERT_EQ(vault_.Open(2, 1), 0);
  }
}

TEST_F(CloseRaceTest, TheVaultsCloseWaitsForSearchSteps) {
  ASSERT_EQ(vault_.CreateDirectory("/d", 0), 0);
  for (int i = 0; i < 40; ++i) Create(("/d/f" + std::to_string(i)).c_str());
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> closed{false};
    std::atomic<int> steps{0};
    std::vector<std::thread> searchers;
    for (int t = 0; t < kThreads; ++t) {
      searchers.emplace_back([&] {
        while (!closed.load()) {
          int64_t handle = -1;
          int result = vault_.FindFirst("/d/*", 0, 0, handle);
          if (result == kVaultNotOpen) return;
          ASSERT_EQ(result, 0);
          for (int found = 1; found != 0;) {
            const char* name = nullptr;
            result = vault_.GetFoundName(handle, name);
            if (result == 0) {
              ASSERT_EQ(strncmp(name, "f", 1), 0);
              result = vault_.FindNext(handle, found);
            }
            if (result == kVaultNotOpen || result == EBADF) return;
            ASSERT_EQ(result, 0);
            steps.fetch_add(1, std::memory_order_relaxed);
          }
          result = vault_.FindClose(handle);
          if (result == kVaultNotOpen) return;
          ASSERT_EQ(result, 0);
        }
      });
    }
    while (steps.load() < 50) std::this_thread::yield();
    EXPECT_EQ(vault_.Close(0), 0);
    closed.store(true);
    for (std::thread& searcher : searchers) searcher.join();
    ASSERT_EQ(vault_.Open(2, 1), 0);
  }
}

}  // namespace
}  // namespace methods_test
}  // namespace corvenna
