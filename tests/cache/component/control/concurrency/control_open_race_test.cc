// The control task's deletions against the application's opens: a cleanup
// of every closed file, asked for again as soon as it ends, while threads
// open, read and close the same files. A file being opened is held, so it
// is never deleted under its opener.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/cache/component/control/control_fixture.h"

namespace corvenna {
namespace control_test {
namespace {

constexpr int kFiles = 16;
constexpr int kOpeners = 3;
constexpr int64_t kSize = 64 * 1024;

std::string FileName(int i) {
  return "race" + std::to_string(i);
}

class CacheControlOpenRace : public ControlTest {
 protected:
  // Open, read whole and check, close at once keeping the blocks: the file
  // is closed and unloaded again, a candidate for the next deletion.
  void UseFile(int i, std::atomic<int>& opened, std::atomic<int>& refused) {
    const std::string id = FileName(i);
    int result =
        cache().OpenFile(id.c_str(), kSize, 0, 0, 0, CacheObject::kPrefetchNothing, nullptr);
    if (result != 0) {
      refused++;
      return;
    }
    opened++;
    std::vector<char> buffer(static_cast<size_t>(kSize));
    int readResult = -1;
    EXPECT_EQ(cache().ReadFile(id.c_str(), 0, buffer.data(), static_cast<int>(kSize), 0,
                               static_cast<int>(kSize), readResult),
              0);
    EXPECT_EQ(readResult, 0);
    EXPECT_EQ(buffer.front(), static_cast<char>('A' + i));
    EXPECT_EQ(buffer.back(), static_cast<char>('A' + i));
    EXPECT_EQ(cache().CloseFile(id.c_str(), CacheFile::kCloseAtOnce, 1), 0);
  }
};

TEST_F(CacheControlOpenRace, OpenFileAgainstACleanupOfEveryClosedFile) {
  Start();
  for (int i = 0; i < kFiles; i++)
    backend_.SetRemote(FileName(i), std::vector<uint8_t>(static_cast<size_t>(kSize),
                                                         static_cast<uint8_t>('A' + i)));
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> openers;
  for (int t = 0; t < kOpeners; t++) {
    openers.emplace_back([&, t] {
      for (int n = t; !stop.load(); n++) UseFile(n % kFiles, opened, refused);
    });
  }
  auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    if (cache().GetCleanupRequest() == -1) {
      EXPECT_EQ(cache().RequestCleanup(0), 0);
    }
    std::this_thread::sleep_for(1ms);
  }
  stop = true;
  for (std::thread& opener : openers) opener.join();
  EXPECT_GT(opened.load(), 0);
  EXPECT_FALSE(log_.Purges().empty());
  EXPECT_EQ(cache_->Close(), 0);
}

}  // namespace
}  // namespace control_test
}  // namespace corvenna
