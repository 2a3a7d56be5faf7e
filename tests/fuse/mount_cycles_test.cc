// Twenty mount/unmount cycles of every kind of ending leave no mount and no
// thread behind (and, under ASan, no leak).
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "corvenna.h"
#include "tests/fuse/mem_fs.h"
#include "tests/fuse/mount_harness.h"

namespace corvenna::testing {
namespace {

enum class Ending {
  kUnmount,           // method 15, then Destroy
  kSingleThreaded,    // as above, the loop on one thread
  kOutsideUnmount,    // fusermount -u first: the loop thread must end by itself
                      // (once mounted again before the Unmount)
  kDestroyMounted,    // Destroy without Unmount
  kDestroyInHandler,  // Destroy called from an event handler
};

std::atomic<int> g_unmountInHandler{-1};

// Unmount from a handler would wait for itself; Destroy must not.
void DestroyFromHandler(MemFs* fs) {
  g_unmountInHandler = Unmount(fs->component);
  Corvenna_FUSE_Destroy(fs->component);
}

TEST(MountCycles, TwentyCyclesOfEveryEndingLeaveNoMountAndNoThread) {
  SKIP_WITHOUT_FUSE_DEVICE();
  TempDir dir;
  std::string mnt = dir / "mnt";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  const int baseline = ThreadCount();
  const Ending endings[] = {Ending::kUnmount, Ending::kSingleThreaded, Ending::kOutsideUnmount,
                            Ending::kDestroyMounted};
  for (int cycle = 0; cycle < 20; ++cycle) {
    Ending ending = cycle == 19 ? Ending::kDestroyInHandler : endings[cycle % 4];
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    MemFs fs;
    fs.actionPath = "/destroy-now";
    void* fuse = Corvenna_FUSE_Create(MemFs::OnEvent, &fs, nullptr, 0);
    ASSERT_NE(fuse, nullptr);
    fs.component = fuse;
    if (ending == Ending::kSingleThreaded)
      Corvenna_FUSE_Set(fuse, CORVENNA_FUSE_PROP_SINGLE_THREADED, 0, reinterpret_cast<void*>(1), 0);
    ASSERT_EQ(Mount(fuse, mnt), 0) << Corvenna_FUSE_GetLastError(fuse);
    EXPECT_EQ(RunShell("ls -la '" + mnt + "' && stat '" + mnt + "'").status, 0);

    switch (ending) {
      case Ending::kSingleThreaded: {
        RunShell("for i in 1 2 3 4; do stat '" + mnt + "' & done; wait");
        std::set<pthread_t> threads;
        for (const RecordedEvent& e : fs.AllEvents())
          if (e.id != CORVENNA_FUSE_EVENT_INIT) threads.insert(e.thread);
        EXPECT_EQ(threads.size(), 1u) << "one loop thread serves every request";
        [[fallthrough]];
      }
      case Ending::kUnmount:
        EXPECT_EQ(Unmount(fuse), 0);
        EXPECT_FALSE(IsMountPoint(mnt));
        Corvenna_FUSE_Destroy(fuse);
        break;
      case Ending::kOutsideUnmount:
        EXPECT_EQ(RunShell("fusermount -u '" + mnt + "'").status, 0);
        EXPECT_TRUE(WaitForThreadCount(baseline, 10)) << "the loop thread did not end";
        if (cycle == 2) {
          // The component knows its mount is gone: Mount mounts again.
          EXPECT_EQ(Mount(fuse, mnt), 0);
          EXPECT_TRUE(IsMountPoint(mnt));
          EXPECT_EQ(RunShell("stat '" + mnt + "'").status, 0);
        }
        EXPECT_EQ(Unmount(fuse), 0);
        Corvenna_FUSE_Destroy(fuse);
        break;
      case Ending::kDestroyMounted:
        Corvenna_FUSE_Destroy(fuse);
        EXPECT_FALSE(IsMountPoint(mnt));
        break;
      case Ending::kDestroyInHandler:
        fs.action = DestroyFromHandler;
        RunShell("stat '" + mnt + "/destroy-now'");
        EXPECT_TRUE(WaitUntilUnmounted(mnt, 30));
        EXPECT_EQ(g_unmountInHandler, EDEADLK);
        break;
    }
    EXPECT_TRUE(WaitForThreadCount(baseline, 10)) << ThreadCount() << " threads";
    EXPECT_FALSE(IsMountPoint(mnt));
  }
}

}  // namespace
}  // namespace corvenna::testing
