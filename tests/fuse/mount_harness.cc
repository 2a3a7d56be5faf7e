/*
 * Wraps shell commands, temporary directories and the component's mount calls for tests, and reads
 * mounts and threads from /proc. The waiting functions poll these readings, because a mount or a
 * thread may go away some time after the call that ends it.
 */
#include "tests/fuse/mount_harness.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "corvenna.h"

namespace corvenna::testing {

bool FuseDeviceAvailable() {
  // Asks for read and write access, so a device this user may not open counts as absent too.
  return access("/dev/fuse", R_OK | W_OK) == 0;
}

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvenna-fuse-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
  char* made = mkdtemp(pattern.data());
  if (!made) abort();
  path_ = made;
}

// grep looks for mount targets that begin with path_; a match leaves the whole directory in place.
TempDir::~TempDir() {
  if (path_.empty()) return;
  // rm -rf must never walk into a live mount of the code under test.
  std::string command =
      "findmnt -rn -o TARGET | grep -q '^" + path_ + "' || rm -rf '" + path_ + "'";
  (void)!system(command.c_str());
}

// The command is passed in single quotes, so each quote inside it becomes '\'' (close, escaped
// quote, reopen). After 60 s timeout sends TERM, and KILL 5 s later if that did not help; a
// command ended by TERM gives status 124.
CommandResult RunShell(const std::string& command) {
  std::string wrapped = "timeout -k 5 60 sh -c '";
  for (char c : command) {
    if (c == '\'')
      wrapped += "'\\''";
    else
      wrapped += c;
  }
  wrapped += "' 2>&1";
  CommandResult result{-1, ""};
  FILE* pipe = popen(wrapped.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ShellIn(const TempDir& dir, const std::string& command) {
  CommandResult r = RunShell("cd '" + dir.path() + "' && " + command);
  // A failure is reported without stopping the test, and the output is returned either way.
  EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
  return r.output;
}

int Mount(void* fuse, const std::string& path) {
  void* slots[1] = {const_cast<char*>(path.c_str())};
  return Corvenna_FUSE_Do(fuse, CORVENNA_FUSE_DO_MOUNT, 1, slots, nullptr, nullptr);
}

int Unmount(void* fuse) {
  return Corvenna_FUSE_Do(fuse, CORVENNA_FUSE_DO_UNMOUNT, 0, nullptr, nullptr, nullptr);
}

// The fifth field of a mountinfo line is the mount point. It is compared as text, so pass an
// absolute path without a trailing slash.
bool IsMountPoint(const std::string& path) {
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, target;
    fields >> id >> parent >> device >> root >> target;
    if (target == path) return true;
  }
  return false;
}

int ThreadCount() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int count = 0;
  while (struct dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

// Polls every 100 ms, 100 times for 10 s, and checks once more after the last sleep.
bool WaitForThreadCount(int count, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (ThreadCount() <= count) return true;
    usleep(100 * 1000);
  }
  return ThreadCount() <= count;
}

bool WaitUntilUnmounted(const std::string& path, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (!IsMountPoint(path)) return true;
    usleep(100 * 1000);
  }
  return !IsMountPoint(path);
}

}  // namespace corvenna::testing
