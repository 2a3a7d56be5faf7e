// Searches on several threads over the same directories, whose nodes hold
// every search's cursors in one list, while another thread adds and removes
// entries there. Under a watchdog: a step holds one object lock at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/vault/support/tree_helpers.h"
#include "tests/vault/support/watchdog.h"
#include "vault/objects/dir_find.h"

namespace corvenna {
namespace objects_test {
namespace {

constexpr std::chrono::seconds kWatchdogLimit{120};
constexpr int kSearchers = 3;
constexpr int kSearchesEach = 4;

// One recursive search, one step per transaction: each path reported and
// how often.
int SearchOnce(ObjectVault& vault, std::map<std::string, int>* reported) {
  FindData data{};
  DirCursor* chain = nullptr;
  int result = DirFindFirst(&data, &chain, vault.root(), kFindFullPath | kFindRecursive, u'/',
                            nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
  while (result == kVaultOk) {
    result = vault.Run(
        [&](Transaction* transaction) { return DirFindNext(&data, &chain, transaction); }, false);
    if (result == kVaultOk)
      ++(*reported)[U8(std::u16string(data.full_path, data.full_path_length))];
  }
  return DirFindClose(&data, &chain, result);
}

int ChangeEntry(ObjectVault& vault, const std::u16string& name, bool create) {
  return vault.Run([&](Transaction* transaction) -> int {
    ObjectNode* dir = OpenPath(vault, transaction, "shared");
    ObjectNode* child = nullptr;
    bool created = false;
    uint32_t length = static_cast<uint32_t>(name.size());
    // The directory layer's callers hold the directory's object lock.
    ObjectLock(dir);
    int result = create ? DirCreateEntry(dir, transaction, name.data(), length, kAttrFile, 0644, 0,
                                         0, 0, &child, &created)
                        : DirRemoveEntry(dir, transaction, name.data(), length, 0, &child, nullptr,
                                         nullptr, 0);
    if (result == kVaultOk && !create) result = ObjectDeleteTree(child, transaction, 0, 1);
    ObjectUnlock(dir);
    if (child != nullptr) ObjectRelease(child, 0, nullptr);
    ObjectRelease(dir, 0, nullptr);
    return result;
  });
}

TEST(DirFindConcurrency, SearchesOnSharedDirectoriesWhileEntriesChange) {
  Watchdog watchdog("searches while entries change", kWatchdogLimit);
  ObjectVault vault(512, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  std::vector<std::string> tree{"shared/", "shared/inner/"};
  for (int i = 0; i < 60; ++i) tree.push_back("shared/s" + std::to_string(100 + i));
  for (int i = 0; i < 20; ++i) tree.push_back("shared/inner/i" + std::to_string(100 + i));
  ASSERT_EQ(BuildTree(vault, tree), kVaultOk);

  std::atomic<int> searching{kSearchers};
  std::thread writer([&] {
    for (int round = 0; searching.load() != 0; ++round) {
      std::u16string name = U16("s" + std::to_string(100 + round % 70) + "t");
      ASSERT_EQ(ChangeEntry(vault, name, true), kVaultOk);
      // A search stepping onto the entry holds its node: the delete is
      // refused and rolled back, and tried again.
      int removed = kVaultSharingViolation;
      while (removed == kVaultSharingViolation) removed = ChangeEntry(vault, name, false);
      ASSERT_EQ(removed, kVaultOk);
    }
  });
  std::vector<std::map<std::string, int>> results(kSearchers * kSearchesEach);
  std::vector<int> codes(results.size(), kVaultOk);
  std::vector<std::thread> searchers;
  for (int t = 0; t < kSearchers; ++t) {
    searchers.emplace_back([&, t] {
      for (int i = 0; i < kSearchesEach; ++i)
        codes[t * kSearchesEach + i] = SearchOnce(vault, &results[t * kSearchesEach + i]);
      --searching;
    });
  }
  for (std::thread& searcher : searchers) searcher.join();
  writer.join();

  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "search " << i);
    EXPECT_EQ(codes[i], kVaultNoMoreFiles);
    for (const std::string& path : tree) {
      std::string bare = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
      EXPECT_EQ(results[i].count("/" + bare), 1u) << path;
    }
    for (const auto& [path, count] : results[i]) EXPECT_EQ(count, 1) << path;
  }
  EXPECT_EQ(vault.root()->directory_cursors, nullptr);
  EXPECT_TRUE(vault.Walk().empty());
}

}  // namespace
}  // namespace objects_test
}  // namespace corvenna
