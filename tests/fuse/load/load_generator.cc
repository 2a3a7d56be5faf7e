// fuse_load_generator <prefix> <threads> <file size>: thread k opens the file
// <prefix>k and reads or writes 4 KiB blocks at random offsets below <file
// size> until an operation fails (the mount has gone); then the program
// exits 0. A file per thread, as fio's jobs have: writes to one file would
// wait for each other in the kernel.
//
// The unmount-under-load tests run it as a process of its own: a process
// that waits on requests to its own mount can never be killed once it
// crashes, so the load must not live in the process serving the mount.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBlock = 4096;

void Run(const std::string& file, int64_t size, int seed) {
  int fd = open(file.c_str(), O_RDWR);
  if (fd < 0) return;
  std::minstd_rand random(seed + 1);
  char block[kBlock];
  memset(block, 'a' + seed % 26, sizeof(block));
  const int64_t blocks = size / kBlock;
  for (;;) {
    off_t offset = static_cast<off_t>(random() % blocks) * kBlock;
    ssize_t n = random() % 2 ? pread(fd, block, kBlock, offset) : pwrite(fd, block, kBlock, offset);
    if (n != kBlock) break;
  }
  close(fd);
}

// libfuse opens /dev/fuse without O_CLOEXEC: a copy held here would keep
// another mount's connection alive after its owner closed it.
void CloseInheritedFuseDevices() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  std::vector<int> found;
  while (struct dirent* entry = readdir(dir)) {
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[64];
    ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (strcmp(target, "/dev/fuse") == 0) found.push_back(atoi(entry->d_name));
  }
  closedir(dir);
  for (int fd : found) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  CloseInheritedFuseDevices();
  const int threads = atoi(argv[2]);
  const int64_t size = atoll(argv[3]);
  if (threads <= 0 || size < kBlock) return 2;
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) workers.emplace_back(Run, argv[1] + std::to_string(i), size, i);
  for (std::thread& worker : workers) worker.join();
  return 0;
}
