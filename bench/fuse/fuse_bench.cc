// Throughput of the passthrough example (the FUSE component and its event
// frame) against the same passthrough written directly on libfuse, mounted
// the same way and measured in the same run: sequential 1 MiB writes and
// reads of a 1 GiB file, and create, stat, rename and unlink of 10,000
// files. Prints each figure with the ratio component / libfuse (goal: at
// least 0.95 on every line).
//
//   fuse_bench [rounds]     (default 3; the best round of each counts)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr int kChunks = 1024;  // 1 GiB
constexpr int kFiles = 10000;

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

void Die(const char* what) {
  perror(what);
  exit(1);
}

// One mounted peer, stopped with SIGTERM.
class Peer {
 public:
  Peer(const char* program, const std::string& source, const std::string& mountPoint) {
    int out[2];
    if (pipe(out) != 0) Die("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      execl(program, program, source.c_str(), mountPoint.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string seen;
    pollfd poller = {out[0], POLLIN, 0};
    while (seen.find("mounted\n") == std::string::npos) {
      char buffer[64];
      ssize_t n = poll(&poller, 1, 60000) > 0 ? read(out[0], buffer, sizeof(buffer)) : -1;
      if (n <= 0) Die(program);
      seen.append(buffer, n);
    }
    close(out[0]);
  }
  ~Peer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

double WriteFile(const std::string& path, const std::vector<char>& chunk) {
  double start = Now();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Die(path.c_str());
  for (int i = 0; i < kChunks; ++i)
    if (write(fd, chunk.data(), kChunk) != static_cast<ssize_t>(kChunk)) Die("write");
  close(fd);
  return Now() - start;
}

double ReadFile(const std::string& path) {
  std::vector<char> buffer(kChunk);
  double start = Now();
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) Die(path.c_str());
  size_t total = 0;
  ssize_t n;
  while ((n = read(fd, buffer.data(), kChunk)) > 0) total += n;
  close(fd);
  if (total != kChunk * kChunks) Die("short read");
  return Now() - start;
}

double Metadata(const std::string& dir) {
  if (mkdir(dir.c_str(), 0755) != 0) Die(dir.c_str());
  auto name = [&](const char* prefix, int i) { return dir + "/" + prefix + std::to_string(i); };
  double start = Now();
  for (int i = 0; i < kFiles; ++i) {
    int fd = open(name("f", i).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) Die("create");
    close(fd);
  }
  struct stat st;
  for (int i = 0; i < kFiles; ++i)
    if (stat(name("f", i).c_str(), &st) != 0) Die("stat");
  for (int i = 0; i < kFiles; ++i)
    if (rename(name("f", i).c_str(), name("g", i).c_str()) != 0) Die("rename");
  for (int i = 0; i < kFiles; ++i)
    if (unlink(name("g", i).c_str()) != 0) Die("unlink");
  double elapsed = Now() - start;
  rmdir(dir.c_str());
  return elapsed;
}

struct Times {
  double write = 1e30, read = 1e30, metadata = 1e30;
};

void Round(const char* program, const std::string& root, const std::vector<char>& chunk,
           Times& best) {
  Peer peer(program, root + "/src", root + "/mnt");
  best.write = std::min(best.write, WriteFile(root + "/mnt/write.bin", chunk));
  best.read = std::min(best.read, ReadFile(root + "/mnt/read.bin"));
  best.metadata = std::min(best.metadata, Metadata(root + "/mnt/meta"));
  unlink((root + "/src/write.bin").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 3;
  char pattern[] = "/tmp/corvenna-fuse-bench-XXXXXX";
  if (!mkdtemp(pattern)) Die("mkdtemp");
  std::string root = pattern;
  mkdir((root + "/src").c_str(), 0755);
  mkdir((root + "/mnt").c_str(), 0755);
  std::vector<char> chunk(kChunk);
  for (size_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 24);
  WriteFile(root + "/src/read.bin", chunk);

  Times plain, component;
  for (int r = 0; r < rounds; ++r) {
    // Alternate the order so that neither peer always runs on a warmer host.
    if (r % 2 == 0) {
      Round(PLAIN_PASSTHROUGH, root, chunk, plain);
      Round(CORVENNA_PASSTHROUGH, root, chunk, component);
    } else {
      Round(CORVENNA_PASSTHROUGH, root, chunk, component);
      Round(PLAIN_PASSTHROUGH, root, chunk, plain);
    }
  }
  unlink((root + "/src/read.bin").c_str());
  rmdir((root + "/src").c_str());
  rmdir((root + "/mnt").c_str());
  rmdir(root.c_str());

  const double mib = kChunks * (kChunk / 1048576.0);
  const double ops = 4.0 * kFiles;
  printf("%-34s %12s %12s %8s\n", "figure (best of rounds)", "libfuse", "component", "ratio");
  printf("%-34s %12.1f %12.1f %8.3f\n", "sequential write, MiB/s", mib / plain.write,
         mib / component.write, plain.write / component.write);
  printf("%-34s %12.1f %12.1f %8.3f\n", "sequential read, MiB/s", mib / plain.read,
         mib / component.read, plain.read / component.read);
  printf("%-34s %12.0f %12.0f %8.3f\n", "create/stat/rename/unlink, ops/s", ops / plain.metadata,
         ops / component.metadata, plain.metadata / component.metadata);
  return 0;
}
