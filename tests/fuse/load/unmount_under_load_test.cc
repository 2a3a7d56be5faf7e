// Ending a mount while requests are in flight. READ and WRITE take 2 ms
// each; 16 threads read and write 4 KiB blocks at random offsets of their
// own file through the mount, and the mount ends mid-load by Unmount, by
// Destroy or by an outside `fusermount -u -z`. Every round, on the
// multi-threaded and on the single-threaded loop: no crash, no mount left in
// /proc/self/mountinfo, no event running or raised once the ending call has
// returned, no /dev/fuse descriptor left open, and stderr not left locked
// by a libfuse thread that ended.
//
// The load runs in a process of its own (fuse_load_generator). The rounds
// of a test are mounted side by side, each with its own component and mount
// point, as Mount pauses 5 s.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvenna.h"
#include "tests/fuse/mem_fs.h"
#include "tests/fuse/mount_harness.h"

namespace corvenna::testing {
namespace {

constexpr int kLoadThreads = 16;
constexpr int kBlock = 4096;
constexpr int64_t kFileSize = 64 * kBlock;
// Rounds of each loop kind per test; three tests give 24 rounds.
constexpr int kRoundsPerLoop = 4;

enum class Ending { kUnmount, kDestroy, kOutsideUnmount };

const char* EndingName(Ending ending) {
  switch (ending) {
    case Ending::kUnmount:
      return "Unmount";
    case Ending::kDestroy:
      return "Destroy";
    case Ending::kOutsideUnmount:
      return "OutsideFusermount";
  }
  return "";
}

void PrintTo(Ending ending, std::ostream* out) {
  *out << EndingName(ending);
}

// MemFs with slow READ and WRITE that tells whether an event ran after the
// ending call returned.
struct SlowFs {
  MemFs fs;
  std::atomic<int> inFlight{0};
  std::atomic<bool> returned{false};
  std::atomic<int> lateEvents{0};
  std::atomic<int> transfers{0};
  std::atomic<int> opens{0};

  static int OnEvent(void* user, int id, int count, void** params, int* byteCounts) {
    SlowFs* self = static_cast<SlowFs*>(user);
    self->inFlight.fetch_add(1);
    if (self->returned.load()) self->lateEvents.fetch_add(1);
    if (id == CORVENNA_FUSE_EVENT_READ || id == CORVENNA_FUSE_EVENT_WRITE) {
      usleep(2000);
      self->transfers.fetch_add(1);
    }
    int rc = MemFs::OnEvent(&self->fs, id, count, params, byteCounts);
    if (id == CORVENNA_FUSE_EVENT_OPEN) {
      // Direct I/O: every read reaches the handler, not the page cache.
      params[2] = reinterpret_cast<void*>(1);
      self->opens.fetch_add(1);
    }
    self->inFlight.fetch_sub(1);
    return rc;
  }

  // Called right after the ending call returns.
  void MarkReturned() {
    returned.store(true);
    EXPECT_EQ(inFlight.load(), 0) << "an event handler still ran after the call returned";
  }
};

// The load generator's process: kLoadThreads threads doing random 4 KiB
// reads and writes, thread k on the file <prefix>k, until the mount fails
// them.
class Load {
 public:
  explicit Load(const std::string& prefix) {
    std::string threads = std::to_string(kLoadThreads), size = std::to_string(kFileSize);
    char* argv[] = {const_cast<char*>(CORVENNA_LOAD_GENERATOR), const_cast<char*>(prefix.c_str()),
                    threads.data(), size.data(), nullptr};
    if (posix_spawn(&pid_, CORVENNA_LOAD_GENERATOR, nullptr, nullptr, argv, environ) != 0)
      pid_ = -1;
  }
  ~Load() { Kill(); }
  bool started() const { return pid_ > 0; }
  // Waits up to `seconds` for the load to end by itself.
  bool Ended(int seconds) {
    for (int i = 0; pid_ > 0 && i < seconds * 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      if (pid_ > 0) usleep(10 * 1000);
    }
    return pid_ <= 0;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// False when stderr's lock stays held for a second: its owner, a thread
// that ended inside a write, never lets go, and exit would wait for it.
bool StderrUnlocked() {
  for (int i = 0; i < 100; ++i) {
    if (ftrylockfile(stderr) == 0) {
      funlockfile(stderr);
      return true;
    }
    usleep(10 * 1000);
  }
  return false;
}

// One mount under load, ended mid-load.
class Round {
 public:
  Round(std::string mnt, bool singleThreaded) : mnt_(std::move(mnt)), single_(singleThreaded) {}
  ~Round() {
    if (fuse_) Corvenna_FUSE_Destroy(fuse_);
  }

  // Mounts and starts the load; returns well into it.
  void Start() {
    ASSERT_EQ(mkdir(mnt_.c_str(), 0755), 0);
    MemNode file;
    file.mode = S_IFREG | 0644;
    file.data.assign(kFileSize, 'x');
    for (int k = 0; k < kLoadThreads; ++k) slow_.fs.Put("/data" + std::to_string(k), file);
    fuse_ = Corvenna_FUSE_Create(SlowFs::OnEvent, &slow_, nullptr, 0);
    ASSERT_NE(fuse_, nullptr);
    slow_.fs.component = fuse_;
    Corvenna_FUSE_Set(fuse_, CORVENNA_FUSE_PROP_SINGLE_THREADED, 0,
                      reinterpret_cast<void*>(single_ ? 1 : 0), 0);
    ASSERT_EQ(Mount(fuse_, mnt_), 0) << Corvenna_FUSE_GetLastError(fuse_);
    load_ = std::make_unique<Load>(mnt_ + "/data");
    ASSERT_TRUE(load_->started());
    // Every load thread has its file open and transfers run.
    for (int i = 0; i < 500 && (slow_.opens < kLoadThreads || slow_.transfers < 64); ++i)
      usleep(10 * 1000);
    EXPECT_EQ(slow_.opens.load(), kLoadThreads);
    EXPECT_GE(slow_.transfers.load(), 64);
    started_ = true;
  }

  void End(Ending ending) {
    SCOPED_TRACE(mnt_ + (single_ ? " (single-threaded loop)" : " (multi-threaded loop)"));
    ASSERT_TRUE(started_);
    switch (ending) {
      case Ending::kUnmount:
        EXPECT_EQ(Unmount(fuse_), 0);
        slow_.MarkReturned();
        EXPECT_FALSE(IsMountPoint(mnt_));
        EXPECT_TRUE(load_->Ended(10)) << "the load still runs on the mount";
        break;
      case Ending::kDestroy:
        Corvenna_FUSE_Destroy(fuse_);
        fuse_ = nullptr;
        slow_.MarkReturned();
        EXPECT_FALSE(IsMountPoint(mnt_));
        EXPECT_TRUE(load_->Ended(10)) << "the load still runs on the mount";
        break;
      case Ending::kOutsideUnmount: {
        // A busy mount can only be detached: the load goes on through its
        // open files, and the loop ends by itself once they are closed.
        CommandResult r = RunShell("fusermount -u -z '" + mnt_ + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(IsMountPoint(mnt_));
        usleep(100 * 1000);
        load_->Kill();
        EXPECT_EQ(Unmount(fuse_), 0);
        slow_.MarkReturned();
        break;
      }
    }
    if (fuse_) Corvenna_FUSE_Destroy(fuse_);
    fuse_ = nullptr;
    // Late events would come from libfuse threads left running.
    usleep(20 * 1000);
    EXPECT_EQ(slow_.lateEvents.load(), 0) << "events were raised after the call returned";
    EXPECT_FALSE(IsMountPoint(mnt_));
    EXPECT_TRUE(StderrUnlocked()) << "a libfuse thread ended holding stderr's lock";
  }

 private:
  const std::string mnt_;
  const bool single_;
  SlowFs slow_;
  void* fuse_ = nullptr;
  std::unique_ptr<Load> load_;
  bool started_ = false;
};

// Descriptors of this process open on /dev/fuse.
int OpenFuseDevices() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[64];
    ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, n) == "/dev/fuse") ++count;
  }
  closedir(dir);
  return count;
}

class UnmountUnderLoad : public ::testing::TestWithParam<Ending> {};

TEST_P(UnmountUnderLoad, EndsCleanlyOnBothLoops) {
  SKIP_WITHOUT_FUSE_DEVICE();
  TempDir dir;
  // ThreadSanitizer starts a thread of its own with the first new thread.
  std::thread([] {}).join();
  const int baseline = ThreadCount();
  std::vector<std::unique_ptr<Round>> rounds;
  for (int i = 0; i < 2 * kRoundsPerLoop; ++i)
    rounds.push_back(std::make_unique<Round>(dir / ("mnt" + std::to_string(i)), i % 2 == 1));
  // Mount pauses 5 s: the rounds start side by side.
  std::vector<std::thread> starting;
  for (auto& round : rounds) starting.emplace_back(&Round::Start, round.get());
  for (std::thread& thread : starting) thread.join();
  // They end one after the other on this thread. fuse_destroy leaves a
  // context on its calling thread, which libfuse frees when that thread
  // ends, unless another thread has destroyed the last libfuse session
  // meanwhile; a thread that outlives them all leaks nothing.
  for (auto& round : rounds) round->End(GetParam());
  rounds.clear();
  EXPECT_TRUE(WaitForThreadCount(baseline, 10)) << ThreadCount() << " threads left";
  EXPECT_EQ(OpenFuseDevices(), 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, UnmountUnderLoad,
                         ::testing::Values(Ending::kUnmount, Ending::kDestroy,
                                           Ending::kOutsideUnmount),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           return std::string(EndingName(info.param));
                         });

}  // namespace
}  // namespace corvenna::testing
