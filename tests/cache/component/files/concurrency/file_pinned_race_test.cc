// SetPinned from one thread while others read the pinned state: the closes
// that choose what to keep by it and the pinned-state query.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/cache/component/files/files_fixture.h"

namespace corvenna {
namespace files_test {
namespace {

using FilePinnedRace = FilesTest;

TEST_F(FilePinnedRace, PinnedStateChangesWhileTheFileClosesAndIsQueried) {
  OpenRemote("pin.bin", 1000);
  std::atomic<bool> stop{false};
  std::thread pinner([&] {
    for (int i = 0; !stop.load(); i++) EXPECT_EQ(cache().SetPinned("pin.bin", i % 2), 0);
  });
  for (int i = 0; i < 100; i++) {
    int pinned = -1;
    ASSERT_EQ(cache().GetPinned("pin.bin", pinned), 0);
    EXPECT_TRUE(pinned == 0 || pinned == 1);
    ASSERT_EQ(cache().CloseFile("pin.bin", CacheFile::kCloseAtOnce, 2), 0);
    ASSERT_EQ(cache().OpenFile("pin.bin", -1, 0, 0, 0, 0, nullptr), 0);
  }
  stop = true;
  pinner.join();
  ASSERT_EQ(cache().SetPinned("pin.bin", 1), 0);
  ASSERT_EQ(cache().CloseFile("pin.bin", 1, 1), 0);
  ASSERT_EQ(Reopen(), 0);
  int pinned = -1;
  ASSERT_EQ(cache().GetPinned("pin.bin", pinned), 0);
  EXPECT_EQ(pinned, 1);
}

}  // namespace
}  // namespace files_test
}  // namespace corvenna
