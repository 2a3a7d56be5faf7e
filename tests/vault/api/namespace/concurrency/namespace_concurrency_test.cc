// Creates and deletes from several threads at once, in directories of
// their own and in one they share: every call ends with its own result
// (a wait cycle's -10 is retried) and the tree holds exactly what the
// threads left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/vault/api/namespace/namespace_fixture.h"
#include "tests/vault/support/watchdog.h"

namespace corvenna {
namespace namespace_test {
namespace {

using objects_test::ListTree;

// With 24 files a thread, the first test deletes indexes 0, 3, ... 21, which is 8 files, and
// leaves 16 per thread in each of its two directories.
constexpr int kThreads = 4;
constexpr int kFilesPerThread = 24;

// Runs the call again while it meets a page-lock wait cycle.
template <typename Call>
int Retrying(std::atomic<int>* retries, Call call) {
  // There is no limit on the attempts; a cycle that never clears is left to the watchdog around
  // the threads. The whole call runs again, so it must be one that can be repeated after a -10.
  // Any other result, good or bad, goes back to the caller at the first try that yields it.
  int result = call();
  while (result == kVaultSharingViolation) {
    retries->fetch_add(1);
    std::this_thread::yield();
    result = call();
  }
  return result;
}

TEST(NamespaceConcurrency, ThreadsCreatingAndDeletingLeaveExactlyTheirSurvivors) {
  ObjectVault vault(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(CreateDirectory(vault, u"/shared"), kVaultOk);
  VaultContext* context = vault.context();
  std::atomic<int> retries{0};
  std::atomic<int> failures{0};
  {
    // The inner block ends after the joins, so the watchdog covers the threads' work and not the
    // checks that follow.
    Watchdog watchdog("namespace threads", std::chrono::seconds(120));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread's number is captured by value because the loop variable changes while the
      // thread runs; everything else is shared by reference and outlives the join.
      threads.emplace_back([&, t] {
        // Threads count wrong results in an atomic, and the main thread checks the total once they
        // have joined.
        auto expect = [&](int result, int wanted) {
          if (result != wanted) failures.fetch_add(1);
        };
        std::string own = "/t" + std::to_string(t);
        // One call makes both the thread's own directory and sub below it, for example /t2 and
        // then /t2/sub; the listing at the end expects both.
        expect(Retrying(&retries,
                        [&] {
                          return VaultCreateDirectories(context, U16(own + "/sub").c_str(), 0, 0, 0,
                                                        0);
                        }),
               kVaultOk);
        // Every thread makes the same deep path: a creation another thread
        // won counts as success.
        expect(
            Retrying(&retries,
                     [&] { return VaultCreateDirectories(context, u"/common/x/y", 0, 0, 0, 0); }),
            kVaultOk);
        for (int i = 0; i < kFilesPerThread; ++i) {
          for (const std::string& dir : {own + "/sub/", std::string("/shared/")}) {
            // The name carries the thread's number, as in /shared/t2_5, so no two threads ever
            // create or delete the same path. That is why kVaultOk is the one right answer even in
            // the shared directory.
            std::u16string path = U16(dir + "t" + std::to_string(t) + "_" + std::to_string(i));
            expect(Retrying(&retries, [&] { return CreateFile(vault, path); }), kVaultOk);
            if (i % 3 == 0)
              expect(Retrying(&retries, [&] { return VaultDeleteFile(context, path.c_str()); }),
                     kVaultOk);
          }
        }
        // Sixteen files are still in sub here, so the delete must be refused; a success would take
        // the survivors with it.
        expect(Retrying(&retries,
                        [&] { return VaultDeleteDirectory(context, U16(own + "/sub").c_str()); }),
               kVaultDirectoryNotEmpty);
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  // The number of retries depends on scheduling, so it is printed and not checked.
  std::printf("wait-cycle retries: %d\n", retries.load());
  EXPECT_EQ(failures.load(), 0);
  std::map<std::string, uint32_t> listed = ListTree(vault);
  std::vector<std::string> expected = {"common/", "common/x/", "common/x/y/", "shared/"};
  for (int t = 0; t < kThreads; ++t) {
    std::string own = "t" + std::to_string(t);
    expected.push_back(own + "/");
    expected.push_back(own + "/sub/");
    // This repeats the rule of the threads' loop: multiples of three were deleted. The list comes
    // to 4 common paths plus 4 * (2 + 2 * 16), or 140 in all.
    for (int i = 0; i < kFilesPerThread; ++i) {
      if (i % 3 == 0) continue;
      std::string name = own + "_" + std::to_string(i);
      expected.push_back(own + "/sub/" + name);
      expected.push_back("shared/" + name);
    }
  }
  std::vector<std::string> paths;
  for (const auto& [path, id] : listed) paths.push_back(path);
  // The listing comes out of a map in key order, so the expected paths need the same order before
  // the vectors can be compared.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
  EXPECT_TRUE(vault.Walk().empty());
}

TEST(NamespaceConcurrency, FilesDeletedWhileOpenOnSeveralThreadsGoAtTheirLastRelease) {
  ObjectVault vault(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(CreateDirectory(vault, u"/shared"), kVaultOk);
  // The hidden directory's own page stays once it exists.
  ASSERT_EQ(CreateFile(vault, u"/shared/first"), kVaultOk);
  {
    // One deferred delete on a held file brings the hidden directory into being. The hold ends
    // with this block, so the file itself is gone before the pages are counted.
    HeldObject held(vault, u"/shared/first");
    ASSERT_EQ(VaultDeleteFileDeferred(vault.context(), u"/shared/first"), kVaultOk);
  }
  // This baseline already includes the hidden directory; taken any earlier, the comparison at the
  // end would be off by what that directory uses.
  uint32_t used = vault.UsedPages();
  std::atomic<int> retries{0};
  std::atomic<int> failures{0};
  {
    Watchdog watchdog("deferred deletes", std::chrono::seconds(120));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kFilesPerThread; ++i) {
          std::u16string path = U16("/shared/d" + std::to_string(t) + "_" + std::to_string(i));
          if (Retrying(&retries, [&] { return CreateFile(vault, path); }) != kVaultOk) {
            failures.fetch_add(1);
            continue;
          }
          // The hold is taken before the delete and dropped at the end of the loop body, so the
          // file loses its name first and its last user second. If the hold fails, the delete is
          // skipped and one failure is counted.
          HeldObject held(vault, path);
          if (held.result() != kVaultOk || Retrying(&retries, [&] {
                                             return VaultDeleteFileDeferred(vault.context(),
                                                                            path.c_str());
                                           }) != kVaultOk)
            failures.fetch_add(1);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::printf("wait-cycle retries: %d\n", retries.load());
  EXPECT_EQ(failures.load(), 0);
  std::map<std::string, uint32_t> listed = ListTree(vault);
  std::vector<std::string> paths;
  for (const auto& [path, id] : listed) paths.push_back(path);
  // The hidden directory remains but must be empty: a file whose last release did not free it
  // would be listed below it.
  EXPECT_EQ(paths, (std::vector<std::string>{":unlink/", "shared/"}));
  // The threads created 96 files since the baseline, and each must have given back its pages.
  EXPECT_EQ(vault.UsedPages(), used);
  EXPECT_TRUE(vault.Walk().empty());
}

// A deferred delete in /d takes the hidden directory under the root while
// another thread, deleting /d itself, holds the root and waits for /d.
TEST(NamespaceConcurrency, DeferredDeletesBelowADirectoryRaceDeletesOfIt) {
  ObjectVault vault(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(CreateDirectory(vault, u"/d"), kVaultOk);
  // This file is never deleted, so /d is never empty and the remover cannot succeed, whatever the
  // timing.
  ASSERT_EQ(CreateFile(vault, u"/d/keep"), kVaultOk);
  constexpr int kRounds = 60;
  std::atomic<int> retries{0};
  std::atomic<int> failures{0};
  {
    Watchdog watchdog("deferred deletes against directory deletes", std::chrono::seconds(120));
    std::thread deleter([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::u16string path = U16("/d/f" + std::to_string(i));
        if (Retrying(&retries, [&] { return CreateFile(vault, path); }) != kVaultOk)
          failures.fetch_add(1);
        HeldObject held(vault, path);
        if (Retrying(&retries, [&] {
              return VaultDeleteFileDeferred(vault.context(), path.c_str());
            }) != kVaultOk)
          failures.fetch_add(1);
      }
    });
    std::thread remover([&] {
      // The remover does not retry: a wait cycle is as good an answer as a refusal, since the
      // point is to keep locking the root and then /d while the other thread works.
      for (int i = 0; i < kRounds; ++i) {
        int result = VaultDeleteDirectory(vault.context(), u"/d");
        if (result != kVaultDirectoryNotEmpty && result != kVaultSharingViolation)
          failures.fetch_add(1);
      }
    });
    deleter.join();
    remover.join();
  }
  EXPECT_EQ(failures.load(), 0);
  std::vector<std::string> paths;
  for (const auto& [path, id] : ListTree(vault)) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{":unlink/", "d/", "d/keep"}));
  EXPECT_TRUE(vault.Walk().empty());
}

}  // namespace
}  // namespace namespace_test
}  // namespace corvenna
