// The power-cut matrix on directory transactions: creates with long names,
// renames, moves, recursive tree deletes and deletes on a flagged node's
// last release, on the vault's own mount over CrashStorage. Every image a cut
// can leave, once mounted (journal recovery included), holds the tree as it
// was before or after the interrupted transaction, every page reachable
// from the root sound for the structure walker and nothing leaked.
//
// CORVENNA_POWER_CUT_SEED picks the run, CORVENNA_POWER_CUT_COMMITS sets
// the number of transactions after the first tree, CORVENNA_CRASH_SAMPLES
// the images sampled per cut (20 here unless set).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/vault/storage/transactions/tree_workload.h"
#include "tests/vault/storage/transactions/txn_harness.h"
#include "tests/vault/support/torn_pages.h"
#include "tests/vault/support/tree_helpers.h"

namespace corvenna {
namespace objects_test {
namespace {

constexpr uint32_t kPageSize = txn_test::kPage;  // two sectors: writes can tear
using Tree = std::map<std::string, uint32_t>;

std::string LongName(std::mt19937_64& random) {
  std::string name = "n" + std::to_string(random() % 100000);
  return name + std::string(random() % 3 == 0 ? 40 : 0, 'x');  // past the 32 inline units
}

// Files (and directories, ending in '/') directly below the root.
std::vector<std::string> TopLevel(const Tree& tree, bool directories) {
  std::vector<std::string> names;
  for (const auto& [path, page] : tree) {
    size_t slash = path.find('/');
    bool is_directory = slash == path.size() - 1;
    if (slash != std::string::npos && !is_directory) continue;
    if (is_directory == directories) names.push_back(is_directory ? path.substr(0, slash) : path);
  }
  return names;
}

// One directory transaction chosen at random (or, now and then, a flagged
// release, which runs its own).
int RandomChange(ObjectVault& vault, std::mt19937_64& random) {
  Tree tree = ListTree(vault);
  std::vector<std::string> files = TopLevel(tree, false);
  std::vector<std::string> dirs = TopLevel(tree, true);
  uint64_t kind = random() % 5;
  if (kind == 0 || files.empty() || dirs.empty()) {
    std::string dir = dirs.empty() ? "" : dirs[random() % dirs.size()] + "/";
    return BuildTree(vault, {dir + LongName(random), LongName(random) + "/"});
  }
  std::string file = files[random() % files.size()];
  std::string dir = dirs[random() % dirs.size()];
  if (kind == 1 || kind == 2) {
    return vault.Run([&](Transaction* transaction) -> int {
      ObjectNode* target = OpenPath(vault, transaction, kind == 1 ? "" : dir);
      ObjectNode* moved = nullptr;
      std::vector<uint8_t> entry(vault.index().tree.entry_size);
      uint32_t owner = 0;
      std::u16string old_name = U16(file);
      std::u16string new_name = U16(LongName(random));
      int result = DirRemoveEntry(vault.root(), transaction, old_name.data(),
                                  static_cast<uint32_t>(old_name.size()), 0, &moved, entry.data(),
                                  &owner, 0);
      if (result == kVaultOk)
        result = DirInsertEntry(target, transaction, moved, entry.data(), owner, new_name.data(),
                                static_cast<uint32_t>(new_name.size()));
      if (moved != nullptr) ObjectRelease(moved, 0, nullptr);
      ObjectRelease(target, 0, nullptr);
      return result;
    });
  }
  if (kind == 3) {
    return vault.Run([&](Transaction* transaction) -> int {
      ObjectNode* target = OpenPath(vault, transaction, dir);
      std::u16string name = U16(dir);
      int result =
          DirRemoveEntry(vault.root(), transaction, name.data(), static_cast<uint32_t>(name.size()),
                         0, nullptr, nullptr, nullptr, 0);
      if (result == kVaultOk) result = ObjectDeleteTree(target, transaction, 1, 1);
      ObjectRelease(target, 0, nullptr);
      return result;
    });
  }
  ObjectNode* node = nullptr;
  vault.Run(
      [&](Transaction* transaction) -> int {
        node = OpenPath(vault, transaction, file);
        return kVaultOk;
      },
      false);
  if (node == nullptr) return kVaultFileNotFound;
  {
    PlatMutexGuard guard(&vault.registry()->mutex);
    node->flags |= kNodeDeleteOnRelease;
  }
  int pending = kVaultOk;
  ObjectRelease(node, 0, &pending);
  return pending;
}

// Mounts the image and reads its tree; false with *problem when it does not
// mount cleanly or the walker objects.
bool MountAndRead(const std::vector<uint8_t>& image, uint32_t root_page, Tree* tree,
                  std::string* problem) {
  ObjectVault vault(kPageSize, 0);
  int result = vault.Mount(image, root_page);
  if (result != kVaultOk) {
    *problem = "mount gave " + std::to_string(result);
    return false;
  }
  walker::Problems problems = vault.Walk();
  if (!problems.empty()) {
    *problem = "walker: " + problems[0];
    return false;
  }
  *tree = ListTree(vault);
  return true;
}

std::string Describe(const Tree& tree) {
  std::string text;
  for (const auto& [path, page] : tree) text += path.substr(0, 12) + " ";
  return text;
}

TEST(ObjectCrash, DirectoryTransactionsLeaveTheTreeBeforeOrAfter) {
  setenv("CORVENNA_CRASH_SAMPLES", "20", 0);
  uint64_t seed = txn_test::EnvNumber("CORVENNA_POWER_CUT_SEED", std::random_device{}());
  uint64_t commits = txn_test::EnvNumber("CORVENNA_POWER_CUT_COMMITS", 4);
  std::cout << "Directory power-cut matrix: CORVENNA_POWER_CUT_SEED=" << seed
            << " CORVENNA_POWER_CUT_COMMITS=" << commits << std::endl;
  std::mt19937_64 random(seed);
  ObjectVault vault(kPageSize, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(BuildTree(vault, {"a/", "a/one", "b/", "file-" + std::string(40, 'f'), "plain"}),
            kVaultOk);
  std::vector<Tree> states = {ListTree(vault)};
  CrashStorage& storage = vault.storage();
  size_t first_cut = storage.OperationCount();
  std::vector<size_t> acked_at = {first_cut};
  for (uint64_t i = 0; i < commits; ++i) {
    ASSERT_EQ(RandomChange(vault, random), kVaultOk) << "change " << i;
    states.push_back(ListTree(vault));
    acked_at.push_back(storage.OperationCount());
  }
  size_t last_cut = storage.OperationCount();
  std::vector<CrashStorage::Record> writes = storage.Records();
  size_t images = 0;
  size_t torn_bitmaps = 0;
  size_t inconsistent = 0;
  for (size_t cut = first_cut; cut <= last_cut && inconsistent < 5; ++cut) {
    size_t acked = AcknowledgedAt(acked_at, cut);
    storage.ForEachCrashImageAt(cut, [&](const CrashImage& image) {
      ++images;
      Tree tree;
      std::string problem;
      torn_bitmaps += TornWriteIsBitmapPage(image, writes);
      bool sound = MountAndRead(image.bytes, vault.root_page(), &tree, &problem);
      bool old_or_new =
          tree == states[acked] || (acked + 1 < states.size() && tree == states[acked + 1]);
      if (sound && old_or_new) return;
      ++inconsistent;
      ADD_FAILURE() << "cut " << cut << " (" << acked << " acknowledged), " << image.description
                    << ": " << (problem.empty() ? "tree " + Describe(tree) : problem)
                    << "\nexpected " << Describe(states[acked]);
    });
  }
  std::cout << "Directory power-cut matrix: " << images << " images over "
            << last_cut - first_cut + 1 << " cuts, " << inconsistent << " inconsistent, "
            << torn_bitmaps << " with a torn bitmap page" << std::endl;
}

}  // namespace
}  // namespace objects_test
}  // namespace corvenna
