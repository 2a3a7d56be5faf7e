// A cached file's acknowledged writes survive a killed process. A child
// process (this binary again) opens, writes, closes and flushes cached files
// over the fake backend, whose remotes are host files, by a script built from
// a seed, and kills itself with SIGKILL at the chosen point. It records
// every Close (closeMode 1 or 2) and waiting Flush that returned 0: those
// acknowledge the file's earlier writes. The parent then reopens the cache,
// opens every file (a file left with changed blocks queues them), flushes
// and waits: every acknowledged byte must be in the remote, unless a later
// write replaced it, and the remote holds no byte the child never wrote.
// Each point runs three seeds for each block storage; the seeds are
// printed, VAULT_TEST_SEED replays one and VAULT_TEST_ITERATIONS sets how
// many run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "tests/cache/crash/crash_script.h"
#include "tests/cache/support/fake_backend.h"
#include "tests/cache/support/test_cache.h"
#include "tests/support/model_seed.h"
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace corvenna {
namespace {

// Set in the child: "<point> <dataInFiles> <seed> <directory>".
constexpr char kChildVariable[] = "CORVENNA_CRASH_RECOVERY_CHILD";
constexpr int kChildTimeoutMs = 30000;
constexpr int kHeldTimeoutMs = 10000;
// Longer than the idle time after which the sweep closes a block stream.
constexpr int kIdleMs = 1100;

enum class Point {
  kIdleSweepDuringBlockedWrite,
  kFlushedRewrite,
  kFilledPartialBlock,
  kBetweenWriteAndClose,
  kPartialAccept
};

TestCache::Settings CacheSettings(int dataInFiles, std::function<void(CacheObject&)> hooks = {}) {
  return [dataInFiles, hooks](CacheObject& cache) {
    cache.SetBlockSize(kCrashBlockSize);
    cache.SetReadBlockSize(kCrashBlockSize);
    cache.SetWriteBlockSize(kCrashBlockSize);
    cache.SetStoreDataInFiles(dataInFiles);
    if (hooks) hooks(cache);
  };
}

// ---- Scripts ----

// Changed blocks saved by a close; reopened, their flush is held in the
// backend while the idle sweep closes the block streams. Each script's
// variant comes from the seed, so that consecutive seeds run each one.
std::vector<CrashStep> IdleSweepScript(uint64_t seed) {
  CrashScriptBuilder s(seed);
  int file = s.RandomFile();
  int other = 1 - file;
  s.RandomWrite(other);
  s.Close(other, 2);
  // Two writes a block apart: two WriteData calls.
  int64_t first = s.Between(0, kCrashBlockSize - 4096);
  s.Write(file, first, s.RandomLength());
  s.Write(file, s.Size(file) - s.Between(4096, kCrashBlockSize / 2), 2048);
  s.Close(file, 1);
  s.Open(file);
  if (seed % 2 == 0) {
    if (s.OneIn(2)) s.RandomWrite(file);
  } else {
    s.Add({CrashStep::kPassCall, file});
  }
  s.Add({CrashStep::kHoldCall, file});
  s.FlushStart(file);
  s.Add({CrashStep::kWaitHeld, file});
  s.Add({CrashStep::kSweep, file});
  s.Add({CrashStep::kKill, file});
  return s.Take();
}

// Changes saved by a close are rewritten in part and flushed by a waiting
// Flush, which acknowledges the rewrite: the older bytes once saved as
// changed must not go to the remote over it after the kill.
std::vector<CrashStep> FlushedRewriteScript(uint64_t seed) {
  CrashScriptBuilder s(seed);
  int file = s.RandomFile();
  int count = static_cast<int>(s.Between(1024, 4096));
  int64_t first = s.Between(0, s.Size(file) - count);
  s.Write(file, first, count);
  s.Close(file, 1);
  s.Open(file);
  int64_t rewrite = first + s.Between(0, count - 32);
  if (seed % 3 == 2) {
    // Rewritten while the held call carries it, after the idle sweep.
    s.Add({CrashStep::kHoldCall, file});
    s.FlushStart(file);
    s.Add({CrashStep::kWaitHeld, file});
    s.Add({CrashStep::kSweep, file});
    s.Write(file, rewrite, 32);
    s.Add({CrashStep::kReleaseHeld, file});
  } else {
    s.Write(file, rewrite, 32);
  }
  s.FlushWait(file);
  if (seed % 3 == 1) s.RandomWrite(file);
  s.Add({CrashStep::kKill, file});
  return s.Take();
}

// A block left partial by an acknowledged write is filled, by writes or by
// a read, and the process dies before the file is closed.
std::vector<CrashStep> FilledPartialBlockScript(uint64_t seed) {
  CrashScriptBuilder s(seed);
  int file = s.RandomFile();
  int64_t start = kCrashBlockSize * s.Between(0, s.Size(file) / kCrashBlockSize);
  int64_t from = start + s.Between(1, kCrashBlockSize / 2);
  int64_t to = from + s.Between(64, kCrashBlockSize / 2 - 1);
  s.Write(file, from, static_cast<int>(to - from));
  s.Close(file, s.OneIn(2) ? 1 : 2);
  s.Open(file);
  switch (seed % 3) {
    case 0:
      s.Write(file, start, kCrashBlockSize);
      break;
    case 1: {
      // Both gaps, in either order; the last write may run on into the
      // next block.
      int tail = static_cast<int>(start + kCrashBlockSize - to) + (s.OneIn(2) ? 1000 : 0);
      bool tailFirst = s.OneIn(2);
      if (tailFirst) s.Write(file, to, tail);
      s.Write(file, start, static_cast<int>(from - start));
      if (!tailFirst) s.Write(file, to, tail);
      break;
    }
    default:
      s.Read(file, start,
             static_cast<int>(std::min<int64_t>(kCrashBlockSize, s.Size(file) - start)));
      break;
  }
  s.Add({CrashStep::kKill, file});
  return s.Take();
}

// Writes, closes, flushes and background flushes of both files at random;
// the process dies after a write, before its close.
std::vector<CrashStep> BetweenWriteAndCloseScript(uint64_t seed) {
  CrashScriptBuilder s(seed);
  int steps = static_cast<int>(s.Between(6, 14));
  for (int k = 0; k < steps; ++k) {
    int file = s.RandomFile();
    switch (s.Between(0, 8)) {
      case 0:
        s.Close(file, 1);
        break;
      case 1:
        s.Close(file, 2);
        break;
      case 2:
        s.FlushWait(file);
        break;
      case 3:
        s.FlushStart(file);
        break;
      case 4:
        s.RandomWrite(file, 3 * kCrashBlockSize / 2);
        break;
      default:
        s.RandomWrite(file);
        break;
    }
  }
  s.RandomWrite(s.RandomFile());
  s.Add({CrashStep::kKill});
  return s.Take();
}

// The backend takes only part of a fragment; the process dies in that call,
// after the flush it failed, or while the rest is being sent again.
std::vector<CrashStep> PartialAcceptScript(uint64_t seed) {
  CrashScriptBuilder s(seed);
  int file = s.RandomFile();
  int writes = static_cast<int>(s.Between(1, 4));
  for (int k = 0; k < writes; ++k) s.RandomWrite(file);
  int mode = s.OneIn(2) ? 1 : 2;
  s.Close(file, mode);
  s.Open(file);
  // Something is left to send.
  if (mode == 2 || s.OneIn(2)) s.RandomWrite(file);
  // Shorter than any write, so shorter than any fragment.
  int taken = static_cast<int>(s.Between(1, 64));
  switch (seed % 3) {
    case 0:
      s.ShortCall(file, taken, 0);
      s.Add({CrashStep::kKillInCall, file});
      s.FlushStart(file);
      s.Add({CrashStep::kAwaitKill, file});
      break;
    case 1:
      s.ShortCall(file, taken, 0);
      s.FlushWait(file, true);
      if (s.OneIn(2)) s.RandomWrite(file);
      s.Add({CrashStep::kKill, file});
      break;
    default:
      // Taken as success: the rest goes in a later call, held here.
      s.ShortCall(file, taken, 0x80);
      s.Add({CrashStep::kHoldCall, file});
      s.FlushStart(file);
      s.Add({CrashStep::kWaitHeld, file});
      s.Add({CrashStep::kKill, file});
      break;
  }
  return s.Take();
}

std::vector<CrashStep> ScriptFor(Point point, uint64_t seed) {
  switch (point) {
    case Point::kIdleSweepDuringBlockedWrite:
      return IdleSweepScript(seed);
    case Point::kFlushedRewrite:
      return FlushedRewriteScript(seed);
    case Point::kFilledPartialBlock:
      return FilledPartialBlockScript(seed);
    case Point::kBetweenWriteAndClose:
      return BetweenWriteAndCloseScript(seed);
    case Point::kPartialAccept:
      break;
  }
  return PartialAcceptScript(seed);
}

std::string RemotePath(const std::string& directory, int file) {
  return directory + "/remote-" + std::to_string(file);
}
std::string AckPath(const std::string& directory) {
  return directory + "/acks";
}
std::string LocationOf(const std::string& directory) {
  return directory + "/cache";
}

// ---- The child ----

[[noreturn]] void ChildFails(const std::string& why) {
  std::fprintf(stderr, "child: %s\n", why.c_str());
  std::fflush(stderr);
  _exit(3);
}

// The fake backend, with a kill right after a chosen WriteData call.
class KillingBackend {
 public:
  FakeBackend& fake() { return fake_; }
  void Install(CacheObject& cache) { hooks_.Install(cache); }
  void KillAfterNextWrite(const std::string& fileId) {
    std::lock_guard<std::mutex> guard(mutex_);
    kill_file_ = fileId;
    armed_ = true;
  }

 private:
  static int Event(void* user, int eventId, int paramCount, void** params, int* byteCounts) {
    auto* self = static_cast<KillingBackend*>(user);
    int returned =
        FakeBackend::EventFunction(&self->fake_, eventId, paramCount, params, byteCounts);
    if (eventId == kBackendEventWriteData) self->AfterWrite(Corvenna_SlotText(params, kSlotFileId));
    return returned;
  }
  void AfterWrite(const char* fileId) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (armed_ && fileId != nullptr && kill_file_ == fileId) kill(getpid(), SIGKILL);
  }

  FakeBackend fake_;
  BackendHooks hooks_{Event, this};
  std::mutex mutex_;
  std::string kill_file_;
  bool armed_ = false;
};

class CrashChild {
 public:
  CrashChild(Point point, int dataInFiles, uint64_t seed, const std::string& directory)
      : seed_(seed),
        script_(ScriptFor(point, seed)),
        cache_(LocationOf(directory), nullptr,
               CacheSettings(dataInFiles, [this](CacheObject& c) { backend_.Install(c); })) {
    for (int f = 0; f < kCrashFileCount; ++f)
      backend_.fake().HostBacked(kCrashFiles[f].id, RemotePath(directory, f));
    acks_ = open(AckPath(directory).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (acks_ < 0) ChildFails("cannot open the acknowledgement file");
  }

  [[noreturn]] void Run() {
    if (int result = cache_.Open())
      ChildFails("the cache does not open: " + std::to_string(result));
    for (int f = 0; f < kCrashFileCount; ++f) {
      files_[f] = cache_.FindFile(kCrashFiles[f].id);
      if (files_[f] == nullptr) ChildFails(std::string("no cached file ") + kCrashFiles[f].id);
    }
    for (size_t k = 0; k < script_.size(); ++k) Do(k, script_[k]);
    ChildFails("the script ended without a kill");
  }

 private:
  void Do(size_t index, const CrashStep& step) {
    CacheFile* file = files_[step.file];
    const std::string id = kCrashFiles[step.file].id;
    std::string where = "step " + std::to_string(index);
    int result = 0;
    int state = 0;
    switch (step.kind) {
      case CrashStep::kOpen:
        Expect(file->Open(nullptr), where + " Open");
        break;
      case CrashStep::kWrite: {
        std::vector<uint8_t> bytes = CrashWriteBytes(seed_, index, step.count);
        Expect(file->WriteData(step.position, reinterpret_cast<const char*>(bytes.data()),
                               step.count, 0, step.count, result),
               where + " WriteData");
        break;
      }
      case CrashStep::kRead: {
        std::vector<char> bytes(step.count);
        Expect(file->ReadData(step.position, bytes.data(), step.count, 0, step.count, result),
               where + " ReadData");
        break;
      }
      case CrashStep::kClose:
        Acknowledge(index, step, file->Close(step.mode, 1), where + " Close");
        break;
      case CrashStep::kFlushWait:
        Acknowledge(index, step, file->Flush(CacheFile::kFlushWait, 0, nullptr, state),
                    where + " Flush");
        break;
      case CrashStep::kFlushStart:
        Expect(file->Flush(CacheFile::kFlushStart, 0, nullptr, state), where + " Flush start");
        break;
      case CrashStep::kPassCall:
        backend_.fake().Queue(kBackendEventWriteData, BackendStep{}, id);
        break;
      case CrashStep::kHoldCall: {
        BackendStep held;
        held.hold = true;
        backend_.fake().Queue(kBackendEventWriteData, held, id);
        break;
      }
      case CrashStep::kShortCall: {
        BackendStep partial;
        partial.shortCount = step.count;
        partial.result = step.result;
        backend_.fake().Queue(kBackendEventWriteData, partial, id);
        break;
      }
      case CrashStep::kKillInCall:
        backend_.KillAfterNextWrite(id);
        break;
      case CrashStep::kReleaseHeld:
        backend_.fake().ReleaseHeld();
        break;
      case CrashStep::kWaitHeld:
        if (!backend_.fake().WaitUntilHeld(1, kHeldTimeoutMs))
          ChildFails(where + ": no WriteData call of " + id + " came to be held");
        break;
      case CrashStep::kSweep:
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
        Expect(cache_->CloseIdleStreams(), where + " CloseIdleStreams");
        break;
      case CrashStep::kKill:
        kill(getpid(), SIGKILL);
        break;
      case CrashStep::kAwaitKill:
        std::this_thread::sleep_for(std::chrono::milliseconds(kHeldTimeoutMs));
        ChildFails(where + ": the WriteData call that kills never came");
    }
  }

  static void Expect(int result, const std::string& what) {
    if (result != 0) ChildFails(what + " returned " + std::to_string(result));
  }

  // Recorded on the host before the script goes on.
  void Acknowledge(size_t index, const CrashStep& step, int result, const std::string& what) {
    if (result != 0) {
      if (!step.mayFail) ChildFails(what + " returned " + std::to_string(result));
      return;
    }
    uint32_t value = static_cast<uint32_t>(index);
    if (write(acks_, &value, sizeof value) != sizeof value || fsync(acks_) != 0)
      ChildFails("cannot record an acknowledgement");
  }

  uint64_t seed_;
  std::vector<CrashStep> script_;
  KillingBackend backend_;
  TestCache cache_;
  CacheFile* files_[kCrashFileCount] = {};
  int acks_ = -1;
};

// ---- The parent ----

const char* StorageName(int dataInFiles) {
  return dataInFiles ? "host data files" : "vault data";
}

class CacheCrashRecovery : public ::testing::Test {
 protected:
  // In the child, runs the script and never returns; in the parent, runs
  // every seed for both block storages.
  void RunPoint(Point point) {
    if (const char* child = std::getenv(kChildVariable)) RunChild(child);
    ModelRun run = ModelRunFromEnvironment(3);
    for (int dataInFiles = 0; dataInFiles < 2; ++dataInFiles) {
      for (uint64_t k = 0; k < run.iterations; ++k) {
        uint64_t seed = run.seed + k;
        SCOPED_TRACE(std::string(StorageName(dataInFiles)) + ", seed " + std::to_string(seed));
        std::printf("%s, seed %llu\n", StorageName(dataInFiles),
                    static_cast<unsigned long long>(seed));
        ASSERT_NO_FATAL_FAILURE(RunOnce(point, dataInFiles, seed));
      }
    }
  }

 private:
  [[noreturn]] static void RunChild(const char* arguments) {
    int point = 0, dataInFiles = 0;
    unsigned long long seed = 0;
    char directory[4096];
    if (std::sscanf(arguments, "%d %d %llu %4095s", &point, &dataInFiles, &seed, directory) != 4)
      ChildFails("bad arguments");
    CrashChild child(static_cast<Point>(point), dataInFiles, seed, directory);
    child.Run();
  }

  void RunOnce(Point point, int dataInFiles, uint64_t seed) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    directory_ = scratch.path();
    std::vector<uint8_t> initial[kCrashFileCount];
    ASSERT_NO_FATAL_FAILURE(Prepare(dataInFiles, seed, initial));
    ASSERT_NO_FATAL_FAILURE(RunChildUntilKilled(point, dataInFiles, seed));
    ASSERT_NO_FATAL_FAILURE(ReopenAndFlush(dataInFiles));
    std::vector<CrashStep> script = ScriptFor(point, seed);
    std::vector<size_t> acks = ReadAcks();
    size_t acked = 0;
    for (int f = 0; f < kCrashFileCount; ++f) {
      RemoteCheck check(script, seed, f, acks);
      std::string fault = check.Check(initial[f], ReadHostFile(RemotePath(directory_, f)));
      EXPECT_TRUE(fault.empty()) << fault << " (" << check.AckedWrites() << " writes acknowledged)";
      acked += check.AckedWrites();
    }
    // Only the random script may end before its first acknowledgement.
    if (point != Point::kBetweenWriteAndClose) {
      EXPECT_GT(acked, 0u) << "nothing was acknowledged";
    }
  }

  // The remotes and a storage that knows both files, before the child.
  void Prepare(int dataInFiles, uint64_t seed, std::vector<uint8_t>* initial) {
    std::mt19937_64 random(~seed);
    for (int f = 0; f < kCrashFileCount; ++f) {
      initial[f].resize(static_cast<size_t>(kCrashFiles[f].initialSize));
      for (uint8_t& b : initial[f]) b = static_cast<uint8_t>(random());
      ASSERT_TRUE(WriteHostFile(RemotePath(directory_, f), initial[f]));
    }
    ASSERT_TRUE(std::filesystem::create_directory(LocationOf(directory_)));
    TestCache first(LocationOf(directory_), nullptr, CacheSettings(dataInFiles));
    ASSERT_EQ(first.Open(), 0);
    for (const CrashFile& entry : kCrashFiles)
      ASSERT_NE(first.AddFile(entry.id, entry.initialSize), nullptr);
    ASSERT_EQ(first.Close(), 0);
  }

  void RunChildUntilKilled(Point point, int dataInFiles, uint64_t seed) {
    pid_t child = Spawn(point, dataInFiles, seed);
    ASSERT_GT(child, 0);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildTimeoutMs);
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the child hung:\n" << ChildLog();
    }
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child stopped by itself (status " << status << "):\n"
        << ChildLog();
  }

  // Every file opened (queueing what it holds changed), flushed and closed.
  void ReopenAndFlush(int dataInFiles) {
    FakeBackend backend;
    for (int f = 0; f < kCrashFileCount; ++f)
      backend.HostBacked(kCrashFiles[f].id, RemotePath(directory_, f));
    TestCache cache(LocationOf(directory_), &backend, CacheSettings(dataInFiles));
    ASSERT_EQ(cache.Open(), 0) << "the killed cache does not reopen";
    for (const CrashFile& entry : kCrashFiles) {
      SCOPED_TRACE(entry.id);
      CacheFile* file = cache.FindFile(entry.id);
      ASSERT_NE(file, nullptr) << "the cached file was lost";
      ASSERT_EQ(file->Open(nullptr), 0);
      int state = 0;
      EXPECT_EQ(file->Flush(CacheFile::kFlushWait, 0, nullptr, state), 0);
      EXPECT_NE(state, CacheFile::kHasChangedData);
      EXPECT_EQ(file->Close(CacheFile::kCloseAtOnce, 1), 0);
    }
    EXPECT_EQ(cache.Close(), 0);
  }

  pid_t Spawn(Point point, int dataInFiles, uint64_t seed) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter =
        "--gtest_filter=" + std::string(test->test_suite_name()) + "." + test->name();
    std::string arguments =
        std::string(kChildVariable) + "=" + std::to_string(static_cast<int>(point)) + " " +
        std::to_string(dataInFiles) + " " + std::to_string(seed) + " " + directory_;
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
    environment.push_back(arguments.data());
    environment.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), filter.data(), nullptr};
    std::string log = LogPath();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
  }

  std::vector<size_t> ReadAcks() {
    std::vector<uint8_t> bytes = ReadHostFile(AckPath(directory_));
    std::vector<size_t> acks;
    for (size_t k = 0; k + sizeof(uint32_t) <= bytes.size(); k += sizeof(uint32_t)) {
      uint32_t value = 0;
      std::memcpy(&value, bytes.data() + k, sizeof value);
      acks.push_back(value);
    }
    return acks;
  }

  std::string LogPath() const { return directory_ + "/child.log"; }
  std::string ChildLog() const {
    std::vector<uint8_t> bytes = ReadHostFile(LogPath());
    return std::string(bytes.begin(), bytes.end());
  }

  std::string directory_;
};

TEST_F(CacheCrashRecovery, IdleSweepDuringABlockedWriteData) {
  RunPoint(Point::kIdleSweepDuringBlockedWrite);
}

TEST_F(CacheCrashRecovery, AfterAWaitingFlushOfARewriteOfSavedChanges) {
  RunPoint(Point::kFlushedRewrite);
}

TEST_F(CacheCrashRecovery, WriteThatFillsAPartialBlock) {
  RunPoint(Point::kFilledPartialBlock);
}

TEST_F(CacheCrashRecovery, BetweenAWriteAndItsClose) {
  RunPoint(Point::kBetweenWriteAndClose);
}

TEST_F(CacheCrashRecovery, DuringAPartialAccept) {
  RunPoint(Point::kPartialAccept);
}

}  // namespace
}  // namespace corvenna
