// Moves and exchanges from several threads: two threads exchanging the
// data of the same two files while a third reads them, two threads moving
// directories into each other's subtrees, and an unmount while threads are
// in the middle of moves. Each runs under a watchdog, so that a deadlock
// fails instead of hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/model_seed.h"
#include "tests/vault/api/namespace/full_listing.h"
#include "tests/vault/support/watchdog.h"
#include "vault/api/vault_move.h"

namespace corvenna {
namespace namespace_test {
namespace {

using objects_test::ListTree;

const std::string kSmall = "the data of a";
const std::string kLarge(2000, 'b');

// Runs the call again while it meets a page-lock wait cycle.
template <typename Call>
int Retrying(Call call) {
  int result = call();
  while (result == kVaultSharingViolation) {
    std::this_thread::yield();
    result = call();
  }
  return result;
}

TEST(MoveThreads, TwoThreadsExchangingTheDataOfAAndB) {
  const ModelRun run = ModelRunFromEnvironment(150);
  ObjectVault vault(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(WriteFile(vault, u"/a", kSmall), kVaultOk);
  ASSERT_EQ(WriteFile(vault, u"/b", kLarge), kVaultOk);
  VaultContext* context = vault.context();
  std::atomic<int> exchanges{0};
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  {
    Watchdog watchdog("exchanging threads", std::chrono::seconds(240));
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        for (uint64_t i = 0; i < run.iterations; ++i) {
          const char16_t* first = t == 0 ? u"/a" : u"/b";
          const char16_t* second = t == 0 ? u"/b" : u"/a";
          int result = Retrying([&] {
            return VaultExchangeFileData(context, first, nullptr, 0, second, nullptr, 0);
          });
          if (result == kVaultOk)
            ++exchanges;
          else
            ++failures;
        }
      });
    }
    // A reader sees one file's data whole, never a mix.
    std::thread reader([&] {
      while (!done) {
        for (const char16_t* path : {u"/a", u"/b"}) {
          std::string data;
          int result = Retrying([&] { return DataOf(vault, path, &data); });
          if (result != kVaultOk || (data != kSmall && data != kLarge)) ++failures;
        }
      }
    });
    for (std::thread& thread : threads) thread.join();
    done = true;
    reader.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(exchanges.load(), static_cast<int>(2 * run.iterations));
  const bool swapped = exchanges % 2 == 1;
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(ReadFile(vault, u"/a") == (swapped ? kLarge : kSmall));
    EXPECT_TRUE(ReadFile(vault, u"/b") == (swapped ? kSmall : kLarge));
    EXPECT_TRUE(vault.Walk().empty());
    ASSERT_EQ(vault.Reopen(), kVaultOk);
  }
}

// Handles on both files close while exchanges move their streams between
// the files: each close gives its use back to the object that owns the
// stream when it does, so every stream is freed with its last handle and
// no object loses a reference it still holds.
TEST(MoveThreads, HandlesClosedWhileExchangesMoveTheirStreams) {
  const ModelRun run = ModelRunFromEnvironment(400);
  ObjectVault vault(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(WriteFile(vault, u"/a", kSmall), kVaultOk);
  ASSERT_EQ(WriteFile(vault, u"/b", kLarge), kVaultOk);
  VaultContext* context = vault.context();
  std::atomic<int> exchanges{0};
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  {
    Watchdog watchdog("closes racing exchanges", std::chrono::seconds(240));
    std::thread exchanger([&] {
      for (uint64_t i = 0; i < run.iterations; ++i) {
        int result = Retrying(
            [&] { return VaultExchangeFileData(context, u"/a", nullptr, 0, u"/b", nullptr, 0); });
        if (result == kVaultOk)
          ++exchanges;
        else
          ++failures;
      }
      done = true;
    });
    std::vector<std::thread> closers;
    for (int t = 0; t < 4; ++t) {
      closers.emplace_back([&, t] {
        const char16_t* path = t % 2 == 0 ? u"/a" : u"/b";
        while (!done) {
          Handle handle;
          if (Retrying([&] {
                return OpenFile(vault, path, &handle, HandleAccess{1, 0, 0, 0});
              }) != kVaultOk) {
            ++failures;
            continue;
          }
          if (FileHandleCloseAndFree(handle.release()) != kVaultOk) ++failures;
        }
      });
    }
    exchanger.join();
    for (std::thread& closer : closers) closer.join();
  }
  EXPECT_EQ(failures.load(), 0);
  const bool swapped = exchanges % 2 == 1;
  EXPECT_TRUE(ReadFile(vault, u"/a") == (swapped ? kLarge : kSmall));
  EXPECT_TRUE(ReadFile(vault, u"/b") == (swapped ? kSmall : kLarge));
  // Nothing attached is left: both files delete at once.
  EXPECT_EQ(VaultDeleteFile(context, u"/a"), kVaultOk);
  EXPECT_EQ(VaultDeleteFile(context, u"/b"), kVaultOk);
  EXPECT_TRUE(vault.Walk().empty());
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  EXPECT_TRUE(vault.Walk().empty());
}

// Each thread moves a directory into the other's subtree and back. Two
// such moves running together could each pass the check that keeps a
// directory out of its own subtree and cut both off the tree.
TEST(MoveThreads, DirectoriesMovedIntoEachOthersSubtreesStayReachable) {
  const ModelRun run = ModelRunFromEnvironment(1000);
  ObjectVault vault(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  for (const char* dir : {"/x", "/x/a", "/x/a/d", "/y", "/y/b", "/y/b/c"})
    ASSERT_EQ(CreateDirectory(vault, U16(dir)), kVaultOk);
  VaultContext* context = vault.context();
  std::atomic<int> unexpected{0};
  {
    Watchdog watchdog("crossing moves", std::chrono::seconds(240));
    auto mover = [&](const char16_t* home, const char16_t* away) {
      for (uint64_t i = 0; i < run.iterations; ++i) {
        for (auto [from, to] : {std::pair{home, away}, std::pair{away, home}}) {
          int result = VaultMoveEntry(context, from, to, 0, 0);
          // The other thread's move may have taken either path away.
          if (result != kVaultOk && result != kVaultFileNotFound && result != kVaultPathNotFound &&
              result != kVaultSharingViolation)
            ++unexpected;
        }
      }
    };
    std::thread first(mover, u"/x/a", u"/y/b/c/a");
    std::thread second(mover, u"/y/b", u"/x/a/d/b");
    first.join();
    second.join();
  }
  EXPECT_EQ(unexpected.load(), 0);
  std::set<uint32_t> reachable;
  for (const auto& [path, id] : ListTree(vault)) reachable.insert(id);
  EXPECT_EQ(reachable.size(), 6u);
  EXPECT_TRUE(vault.Walk().empty());
}

// Threads move files between directories, some of them open, until the
// vault closes under them: every call ends with an ordinary code, and the
// reopened vault holds every file exactly once.
TEST(MoveThreads, UnmountWhileThreadsAreMidMove) {
  const ModelRun run = ModelRunFromEnvironment(4);
  constexpr int kThreads = 4;
  constexpr int kFiles = 8;
  for (uint64_t round = 0; round < run.iterations; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ObjectVault vault(512, 1);
    ASSERT_EQ(vault.Format(), kVaultOk);
    for (int d = 0; d < kThreads; ++d)
      ASSERT_EQ(CreateDirectory(vault, U16("/d" + std::to_string(d))), kVaultOk);
    std::vector<Handle> open;
    for (int t = 0; t < kThreads; ++t) {
      for (int f = 0; f < kFiles; ++f) {
        std::u16string path =
            U16("/d" + std::to_string(t) + "/t" + std::to_string(t) + "_" + std::to_string(f));
        ASSERT_EQ(WriteFile(vault, path, "file " + U8(path)), kVaultOk);
        if (f % 2 == 0) {
          open.emplace_back();
          ASSERT_EQ(OpenFile(vault, path, &open.back()), kVaultOk);
        }
      }
    }
    VaultContext* context = vault.context();
    std::atomic<int> started{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    Watchdog watchdog("unmount under moves", std::chrono::seconds(120));
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++started;
        // Each thread's files travel through every directory.
        std::vector<int> at(kFiles, t);
        for (int step = 0;; ++step) {
          int f = step % kFiles;
          int next = (at[f] + 1) % kThreads;
          std::string name = "/t" + std::to_string(t) + "_" + std::to_string(f);
          std::u16string from = U16("/d" + std::to_string(at[f]) + name);
          std::u16string to = U16("/d" + std::to_string(next) + name);
          int result = VaultMoveEntry(context, from.c_str(), to.c_str(), 0, 0);
          if (result == kVaultNotOpen) return;
          if (result == kVaultOk)
            at[f] = next;
          else if (result != kVaultSharingViolation)
            ++unexpected;
        }
      });
    }
    while (started < kThreads) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + 10 * round));
    EXPECT_EQ(VaultClose(context), kVaultOk);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(unexpected.load(), 0);
    for (Handle& handle : open) EXPECT_EQ(FileHandleClose(handle.get()), kVaultOk);
    open.clear();
    ASSERT_EQ(vault.Reopen(), kVaultOk);
    std::set<std::string> names;
    size_t files = 0;
    for (const auto& [path, id] : ListTree(vault)) {
      if (path.back() == '/') continue;
      ++files;
      names.insert(path.substr(path.find('/') + 1));
      EXPECT_EQ(ReadFile(vault, U16("/" + path)), "file /d" + path.substr(path.find('t') + 1, 1) +
                                                      "/" + path.substr(path.find('/') + 1));
    }
    EXPECT_EQ(files, static_cast<size_t>(kThreads * kFiles));
    EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kFiles));
    EXPECT_TRUE(vault.Walk().empty());
  }
}

}  // namespace
}  // namespace namespace_test
}  // namespace corvenna
