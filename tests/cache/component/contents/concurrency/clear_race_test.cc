// Clear against work on other files and on the files it chose: it neither
// waits for a backend call of a file it keeps nor deletes a file that is
// held or opened after it was chosen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/cache/component/contents/contents_fixture.h"

namespace corvenna {
namespace {

constexpr auto kPatience = std::chrono::seconds(60);

class ClearWhileFlushing : public ContentsFixture {
 protected:
  ClearWhileFlushing() : ContentsFixture([](CacheObject& cache) { cache.SetCloseFlushDelay(0); }) {}
};

TEST_F(ClearWhileFlushing, KeepsTheFlushingFileAndDoesNotWaitForIt) {
  backend_.Queue(kBackendEventWriteData, BackendStep{.hold = true}, "flushing");
  CacheFile* flushing = AddOpenChanged("flushing", 5000);
  ASSERT_EQ(flushing->Close(CacheFile::kCloseFlushInBackground, 1), 0);
  ASSERT_TRUE(backend_.WaitUntilHeld(1, 30000));
  AddEmpty("a");
  AddUnchanged("b", 3000);

  auto cleared =
      std::async(std::launch::async, [&] { return cache().Clear(1, 1, 0, nullptr, nullptr); });
  bool ended = cleared.wait_for(kPatience) == std::future_status::ready;
  backend_.ReleaseHeld();
  ASSERT_TRUE(ended) << "Clear waited for the flush of a file it keeps";
  EXPECT_EQ(cleared.get(), 0);
  EXPECT_FALSE(Cached("a"));
  EXPECT_FALSE(Cached("b"));
  ASSERT_TRUE(Cached("flushing"));

  // The flush ends as it would have; then the file is unchanged and goes.
  for (auto until = std::chrono::steady_clock::now() + kPatience;
       flushing->HasChangedData() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<char> bytes = Bytes(5000, 'c');
  std::vector<uint8_t> remote = backend_.Remote("flushing");
  EXPECT_EQ(std::vector<char>(remote.begin(), remote.end()), bytes);
  EXPECT_EQ(cache().Clear(0, 0, 0, nullptr, nullptr), 0);
  EXPECT_FALSE(Cached("flushing"));
}

class ClearWhileOpening : public ContentsFixture {};

TEST_F(ClearWhileOpening, OpenedOrHeldFilesStayWhole) {
  constexpr int kFiles = 12;
  constexpr int kSize = 4000;
  std::vector<std::string> ids;
  for (int i = 0; i < kFiles; ++i) ids.push_back("file " + std::to_string(i));
  std::vector<uint8_t> remote(kSize);
  for (int i = 0; i < kSize; ++i) remote[i] = static_cast<uint8_t>(i * 7);
  for (const std::string& id : ids) backend_.SetRemote(id, remote);

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<int> wrong{0};
  // The application's opens: a file Clear deleted is made anew.
  std::thread opener([&] {
    std::vector<char> buffer(kSize);
    while (!stop.load()) {
      for (const std::string& id : ids) {
        const char* fileId = id.c_str();
        if (cache().OpenFile(fileId, kSize, 0, 0, 0, CacheObject::kPrefetchNothing, nullptr) != 0) {
          ++wrong;
          continue;
        }
        int result = -1;
        int read = cache().ReadFile(fileId, 0, buffer.data(), kSize, 0, kSize, result);
        if (read != 0 || result != 0 || std::memcmp(buffer.data(), remote.data(), kSize) != 0)
          ++wrong;
        ++reads;
        if (cache().CloseFile(fileId, CacheFile::kCloseAtOnce, 1) != 0) ++wrong;
      }
    }
  });
  for (auto until = std::chrono::steady_clock::now() + kPatience;
       reads.load() < kFiles && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int round = 0; round < 20; ++round) EXPECT_EQ(cache().Clear(0, 0, 0, nullptr, nullptr), 0);
  stop.store(true);
  opener.join();
  EXPECT_EQ(wrong.load(), 0);
  // Files were deleted under the opener's feet: made anew, they were
  // fetched again.
  EXPECT_GT(backend_.Calls(kBackendEventReadData).size(), static_cast<size_t>(kFiles));
  // Nothing is open or held any more: everything goes.
  EXPECT_EQ(cache().Clear(0, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(cache().GetFiles()->Count(), 0);
}

}  // namespace
}  // namespace corvenna
