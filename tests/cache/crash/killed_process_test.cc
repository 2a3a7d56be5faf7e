// A cache killed for real: a child process (this binary again) changes the
// blocks of a cached file at random, with its control task running, sends
// changed runs to a remote kept in a host file, and is killed with SIGKILL
// at a random moment. Each generation opens what the last one left, so a
// killed cache also reopens a killed cache. After every kill a copy of the
// location must open; every byte it calls present and unchanged must be
// the remote's, and once its changed runs are sent the remote must hold
// every byte it holds.
// The seed is printed; VAULT_TEST_SEED replays one and
// VAULT_TEST_ITERATIONS sets the number of generations.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "tests/cache/crash/block_view.h"
#include "tests/cache/support/fake_backend.h"
#include "tests/cache/support/test_cache.h"
#include "tests/support/model_seed.h"
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace corvenna {
namespace {

constexpr char kFileId[] = "remote/killed.bin";
constexpr int kBlockSize = 65536;
constexpr int kBlocks = 4;
constexpr int64_t kFileSize = int64_t{kBlockSize} * kBlocks;
// Set in the child: "<location> <remote file> <seed>".
constexpr char kChildVariable[] = "CORVENNA_KILLED_CACHE_CHILD";

TestCache::Settings Settings(int dataInFiles) {
  return [dataInFiles](CacheObject& cache) {
    cache.SetBlockSize(kBlockSize);
    cache.SetStoreDataInFiles(dataInFiles);
  };
}

CacheBlock* BlockAt(CacheFile* file, int64_t start) {
  CacheBlock** block = file->Blocks().Get(start);
  return block ? *block : nullptr;
}

// The child: changes the file until it is killed.
class Changer {
 public:
  Changer(const std::string& location, const std::string& remote, uint64_t seed, int dataInFiles)
      : random_(seed), cache_(location, &backend_, Settings(dataInFiles)) {
    backend_.HostBacked(kFileId, remote);
  }

  void Run() {
    ASSERT_EQ(cache_.Open(), 0);
    ASSERT_NO_FATAL_FAILURE(FindBlocks());
    for (;;) ASSERT_NO_FATAL_FAILURE(Step());
  }

 private:
  void FindBlocks() {
    file_ = cache_.FindFile(kFileId);
    if (file_ == nullptr) file_ = cache_.AddFile(kFileId, kFileSize);
    ASSERT_NE(file_, nullptr);
    ASSERT_EQ(file_->DetectOrphan(), 0);
    for (int b = 0; b < kBlocks; ++b) {
      int64_t start = int64_t{b} * kBlockSize;
      blocks_[b] = BlockAt(file_, start);
      if (blocks_[b] == nullptr) blocks_[b] = cache_.AddBlock(file_, start);
      ASSERT_NE(blocks_[b], nullptr);
    }
  }

  void Step() {
    CacheBlock* block = blocks_[random_() % kBlocks];
    int count = 1 + static_cast<int>(random_() % (random_() % 4 ? 4096 : kBlockSize));
    int64_t position =
        block->GetStart() + static_cast<int64_t>(random_() % (kBlockSize - count + 1));
    int done = 0;
    switch (random_() % 10) {
      case 0:
      case 1:
      case 2: {
        std::vector<char> bytes(count);
        for (char& b : bytes) b = static_cast<char>(random_());
        ASSERT_EQ(block->Write(position, bytes.data(), count, 0, count, 1, &done), 0);
        break;
      }
      case 3:
      case 4: {
        std::vector<uint8_t> remote = backend_.Remote(kFileId);
        const char* from = reinterpret_cast<const char*>(remote.data()) + position;
        ASSERT_EQ(block->Write(position, from, count, 0, count, 0, &done), 0);
        break;
      }
      case 5:
        ASSERT_EQ(block->MarkChanged(position, count, &done), 0);
        break;
      case 6:
      case 7:
        SendChanged(cache_.object(), kFileId, kFileSize, block, position, position + count);
        break;
      case 8:
        ASSERT_EQ(block->Close(), 0);
        break;
      default:
        ASSERT_EQ(cache_.Reopen(), 0);
        ASSERT_NO_FATAL_FAILURE(FindBlocks());
        break;
    }
  }

  std::mt19937_64 random_;
  FakeBackend backend_;
  TestCache cache_;
  CacheFile* file_ = nullptr;
  CacheBlock* blocks_[kBlocks] = {};
};

class KilledCache : public ::testing::TestWithParam<int> {
 protected:
  // Runs this test again in a child process that changes the cache.
  pid_t SpawnChanger(uint64_t seed) {
    std::string filter =
        "--gtest_filter=" +
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
        "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string child =
        std::string(kChildVariable) + "=" + location_ + " " + remote_ + " " + std::to_string(seed);
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
    environment.push_back(child.data());
    environment.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), filter.data(), nullptr};
    // The child's report goes to a file, shown when it stops by itself.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
  }

  std::string ChildLog() {
    std::vector<uint8_t> bytes = ReadHostFile(log_);
    return std::string(bytes.begin(), bytes.end());
  }

  void CheckKilledState() {
    std::vector<uint8_t> remote = ReadHostFile(remote_);
    ASSERT_EQ(remote.size(), static_cast<size_t>(kFileSize));
    FakeBackend backend;
    backend.SetRemote(kFileId, remote);
    TestCache copy(ReadCacheImage(location_), &backend, Settings(GetParam()));
    ASSERT_EQ(copy.Open(), 0);
    CacheFile* file = copy.FindFile(kFileId);
    ASSERT_NE(file, nullptr) << "the cached file was lost";
    ASSERT_EQ(file->DetectOrphan(), 0) << "the blocks do not load";
    int present = 0, changed = 0;
    for (int b = 0; b < kBlocks; ++b) {
      BlockView seen = ViewOf(BlockAt(file, int64_t{b} * kBlockSize), kBlockSize);
      present += static_cast<int>(std::count(seen.present.begin(), seen.present.end(), true));
      changed += static_cast<int>(std::count(seen.changed.begin(), seen.changed.end(), true));
    }
    std::printf("after the kill: %d bytes present, %d changed, remote %s the start\n", present,
                changed, remote == initial_ ? "as at" : "changed since");
    for (int b = 0; b < kBlocks; ++b) {
      int64_t start = int64_t{b} * kBlockSize;
      CacheBlock* block = BlockAt(file, start);
      BlockView view = ViewOf(block, kBlockSize);
      for (int k = 0; k < kBlockSize; ++k) {
        if (view.present[k] && !view.changed[k]) {
          ASSERT_EQ(view.bytes[k], remote[start + k])
              << "byte " << start + k << " passes for clean data but is not the remote's";
        }
      }
      if (block == nullptr) continue;
      ASSERT_NO_FATAL_FAILURE(
          SendChanged(copy.object(), kFileId, kFileSize, block, start, start + kBlockSize));
      std::vector<uint8_t> flushed = backend.Remote(kFileId);
      BlockView after = ViewOf(block, kBlockSize);
      for (int k = 0; k < kBlockSize; ++k) {
        ASSERT_FALSE(after.changed[k]);
        if (after.present[k]) {
          ASSERT_EQ(after.bytes[k], flushed[start + k])
              << "byte " << start + k << " after the flush";
        }
      }
    }
    EXPECT_EQ(copy.Close(), 0);
  }

  // Only the parent makes the scratch directory; the children use it.
  std::optional<ScratchDir> scratch_;
  std::string location_, remote_, log_;
  std::vector<uint8_t> initial_;
};

TEST_P(KilledCache, EveryKilledGenerationReopensCoherentWithItsRemote) {
  if (const char* child = std::getenv(kChildVariable)) {
    char location[4096], remote[4096];
    unsigned long long seed = 0;
    ASSERT_EQ(std::sscanf(child, "%4095s %4095s %llu", location, remote, &seed), 3);
    Changer changer(location, remote, seed, GetParam());
    changer.Run();
    return;
  }
  ModelRun run = ModelRunFromEnvironment(4);
  std::mt19937_64 random(run.seed);
  ASSERT_FALSE(scratch_.emplace().path().empty());
  location_ = scratch_->File("cache");
  remote_ = scratch_->File("remote");
  log_ = scratch_->File("child.log");
  initial_.resize(kFileSize);
  for (uint8_t& b : initial_) b = static_cast<uint8_t>(random());
  ASSERT_TRUE(WriteHostFile(remote_, initial_));
  ASSERT_TRUE(std::filesystem::create_directory(location_));
  {
    // The storage and the file exist before the first kill.
    TestCache first(location_, nullptr, Settings(GetParam()));
    ASSERT_EQ(first.Open(), 0);
    ASSERT_NE(first.AddFile(kFileId, kFileSize), nullptr);
    ASSERT_EQ(first.Close(), 0);
  }
  for (uint64_t generation = 0; generation < run.iterations; ++generation) {
    SCOPED_TRACE("generation " + std::to_string(generation));
    pid_t child = SpawnChanger(random());
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 400));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child stopped by itself (status " << status << "):\n"
        << ChildLog();
    ASSERT_NO_FATAL_FAILURE(CheckKilledState());
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, KilledCache, ::testing::Values(0, 1), [](const auto& info) {
  return std::string(info.param ? "HostDataFiles" : "VaultData");
});

}  // namespace
}  // namespace corvenna
