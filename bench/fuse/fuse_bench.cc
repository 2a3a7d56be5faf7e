// The passthrough example (the FUSE component and its event frame) against
// the same passthrough written directly on libfuse, mounted the same way and
// measured in the same run: sequential 1 MiB writes and reads of a 1 GiB
// file, and create, stat, rename and unlink of 10,000 files. Each figure is
// printed against the peer (goal: peer/ours at least 0.95 on every line).
//
//   fuse_bench [--benchmark_repetitions=3]   (the fastest repetition counts)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/peer_ratio.h"

namespace corvenna {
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

// Registers one case for both peers. A run takes seconds, so each
// repetition is one iteration.
void Register(const std::string& name, std::function<double(const std::string& mnt)> run,
              const std::vector<std::pair<std::string, std::string>>& mounts) {
  for (const auto& [peer, mnt] : mounts) {
    benchmark::RegisterBenchmark((name + "/" + peer).c_str(), [run,
                                                               mnt = mnt](benchmark::State& state) {
      for (auto _ : state) run(mnt);
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace
}  // namespace corvenna

int main(int argc, char** argv) {
  using namespace corvenna;
  char pattern[] = "/tmp/corvenna-fuse-bench-XXXXXX";
  if (!mkdtemp(pattern)) Die("mkdtemp");
  const std::string root = pattern;
  for (const char* dir : {"/src", "/mnt-corvenna", "/mnt-libfuse"})
    mkdir((root + dir).c_str(), 0755);
  std::vector<char> chunk(kChunk);
  for (size_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 24);
  WriteFile(root + "/src/read.bin", chunk);

  int rc;
  {
    // Both mirrors of the same directory are up for the whole run.
    Peer ours(CORVENNA_PASSTHROUGH, root + "/src", root + "/mnt-corvenna");
    Peer plain(PLAIN_PASSTHROUGH, root + "/src", root + "/mnt-libfuse");
    const std::vector<std::pair<std::string, std::string>> mounts = {
        {"corvenna", root + "/mnt-corvenna"}, {"libfuse", root + "/mnt-libfuse"}};
    Register(
        "sequential write 1 GiB, 1 MiB calls",
        [&](const std::string& mnt) { return WriteFile(mnt + "/write.bin", chunk); }, mounts);
    Register(
        "sequential read 1 GiB, 1 MiB calls",
        [](const std::string& mnt) { return ReadFile(mnt + "/read.bin"); }, mounts);
    Register(
        "create, stat, rename, unlink 10000 files",
        [](const std::string& mnt) { return Metadata(mnt + "/meta"); }, mounts);
    rc = bench::RunWithPeerRatios(argc, argv);
  }
  unlink((root + "/src/write.bin").c_str());
  unlink((root + "/src/read.bin").c_str());
  for (const char* dir : {"/src", "/mnt-corvenna", "/mnt-libfuse", ""}) rmdir((root + dir).c_str());
  return rc;
}
