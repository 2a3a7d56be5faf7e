// Helpers of the mount-level tests: temporary directories, shell commands
// with a time limit, mounting a component, and what /proc says about mounts and threads.
#ifndef CORVENNA_TESTS_FUSE_MOUNT_HARNESS_H_
#define CORVENNA_TESTS_FUSE_MOUNT_HARNESS_H_

#include <gtest/gtest.h>

#include <string>

namespace corvenna::testing {

// Mount tests need the kernel's FUSE device; nothing else makes them skip.
bool FuseDeviceAvailable();
#define SKIP_WITHOUT_FUSE_DEVICE()                                                  \
  do {                                                                              \
    if (!::corvenna::testing::FuseDeviceAvailable())                                \
      GTEST_SKIP() << "/dev/fuse is absent: mounting needs the FUSE kernel module"; \
  } while (0)

// A fresh directory under the system temp dir, removed (recursively, and
// only once nothing is mounted below it) when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct CommandResult {
  int status;          // exit status; -1 when it did not exit normally
  std::string output;  // stdout and stderr
};
// Runs `command` with sh, killed after 60 s.
CommandResult RunShell(const std::string& command);
// Runs `command` in `dir`, expecting it to succeed; returns its output.
std::string ShellIn(const TempDir& dir, const std::string& command);

// The component's mount and unmount methods, as an application calls them.
int Mount(void* fuse, const std::string& path);
int Unmount(void* fuse);

bool IsMountPoint(const std::string& path);
// Threads of this process.
int ThreadCount();
// Waits up to `seconds` for the thread count to reach at most `count`.
bool WaitForThreadCount(int count, int seconds);
bool WaitUntilUnmounted(const std::string& path, int seconds);

}  // namespace corvenna::testing

#endif  // CORVENNA_TESTS_FUSE_MOUNT_HARNESS_H_
