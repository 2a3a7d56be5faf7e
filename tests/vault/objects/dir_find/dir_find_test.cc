// Directory listings against a model of the tree: pre-order with full
// paths, dot entries, hidden names, a walk whose index changes between
// steps, match hooks that reject or fail, and the FindData fields against
// the records they come from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/model_seed.h"
#include "tests/vault/support/tree_helpers.h"
#include "vault/objects/dir_find.h"

namespace corvenna {
namespace objects_test {
namespace {

// Directories end in '/'; names are lower-case ASCII, so the index order
// is the byte order.
using Tree = std::set<std::string>;

std::string Parent(const std::string& path) {
  std::string bare = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  size_t slash = bare.rfind('/');
  return slash == std::string::npos ? "" : bare.substr(0, slash + 1);
}

bool Hidden(const std::string& path) {
  return path.find(':') != std::string::npos;
}

// The paths a recursive listing reports, "/a", "/a/b", in pre-order.
void PreOrder(const Tree& tree, const std::string& dir, std::vector<std::string>* out) {
  std::vector<std::string> children;
  for (const std::string& path : tree)
    if (Parent(path) == dir) children.push_back(path);
  auto bare = [](const std::string& path) {
    return path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  };
  std::sort(children.begin(), children.end(),
            [&](const std::string& a, const std::string& b) { return bare(a) < bare(b); });
  for (const std::string& child : children) {
    if (Hidden(bare(child).substr(dir.size()))) continue;
    out->push_back("/" + bare(child));
    if (child.back() == '/') PreOrder(tree, child, out);
  }
}

std::string Text(const char16_t* units, uint32_t length) {
  return units == nullptr ? std::string("(none)") : U8(std::u16string(units, length));
}

// A search driven one step per transaction, as the find layer does.
class Search {
 public:
  Search(ObjectVault& vault, FindData* data) : vault_(vault), data_(data) {}
  ~Search() { Close(); }

  int First(ObjectNode* root, uint32_t flags, const std::u16string& root_path = u"",
            void* filter = nullptr, DirMatchHook match = nullptr, DirFreeHook free_hook = nullptr,
            const std::u16string& start = u"") {
    return DirFindFirst(data_, &chain_, root, flags, u'/', root_path.data(),
                        static_cast<uint32_t>(root_path.size()),
                        start.empty() ? nullptr : start.data(), static_cast<uint32_t>(start.size()),
                        filter, match, free_hook);
  }
  int Next() {
    return vault_.Run(
        [&](Transaction* transaction) { return DirFindNext(data_, &chain_, transaction); }, false);
  }
  // Full paths until the walk stops; *end receives the code it stopped with.
  std::vector<std::string> Rest(int* end) {
    std::vector<std::string> paths;
    // Bounded, so that a walk that never ends fails instead of hanging.
    while (paths.size() < 1000 && (*end = Next()) == kVaultOk)
      paths.push_back(Text(data_->full_path, data_->full_path_length));
    return paths;
  }
  int Close(int pending = kVaultOk) {
    if (chain_ == nullptr) return pending;
    return DirFindClose(data_, &chain_, pending);
  }
  DirCursor* chain() { return chain_; }
  // After an unmount freed the cursors.
  void Forget() { chain_ = nullptr; }

 private:
  ObjectVault& vault_;
  FindData* data_;
  DirCursor* chain_ = nullptr;
};

class DirFindTest : public testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override { ASSERT_EQ(vault_.Format(), kVaultOk); }

  void Build(const Tree& tree) {
    std::vector<std::string> ordered(tree.begin(), tree.end());
    // Parents first: a set orders "a/" before "a/b".
    ASSERT_EQ(BuildTree(vault_, ordered), kVaultOk);
  }

  std::vector<std::string> List(ObjectNode* root, uint32_t flags, int* end,
                                const std::u16string& root_path = u"") {
    Search search(vault_, &data_);
    EXPECT_EQ(search.First(root, flags, root_path), kVaultOk);
    std::vector<std::string> paths = search.Rest(end);
    EXPECT_EQ(search.Close(), kVaultOk);
    return paths;
  }

  ObjectNode* Open(const std::string& path) {
    ObjectNode* node = nullptr;
    vault_.Run(
        [&](Transaction* transaction) {
          node = OpenPath(vault_, transaction, path);
          return kVaultOk;
        },
        false);
    return node;
  }

  ObjectVault vault_{512, GetParam()};
  FindData data_{};
};

Tree NestedTree() {
  Tree tree{"alpha/", "alpha/one", "alpha/two/", "alpha/two/deep", "beta", "gamma/", "zeta"};
  // Enough names for a few index levels at 512-byte pages, some beyond the
  // inline part of an entry.
  for (int i = 0; i < 40; ++i) tree.insert("gamma/f" + std::to_string(100 + i));
  tree.insert("gamma/" + std::string(70, 'l') + "ong");
  tree.insert("gamma/" + std::string(70, 'l') + "onger/");
  tree.insert("gamma/" + std::string(70, 'l') + "onger/inside");
  return tree;
}

TEST_P(DirFindTest, RecursiveListingIsPreOrderWithFullPaths) {
  Tree tree = NestedTree();
  Build(tree);
  std::vector<std::string> expected;
  PreOrder(tree, "", &expected);
  int end = 0;
  EXPECT_EQ(List(vault_.root(), kFindFullPath | kFindRecursive, &end), expected);
  EXPECT_EQ(end, kVaultNoMoreFiles);

  // One level only, from a subdirectory named by its path.
  ObjectNode* alpha = Open("alpha");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(List(alpha, kFindFullPath, &end, u"alpha"),
            (std::vector<std::string>{"/alpha/one", "/alpha/two"}));
  EXPECT_EQ(end, kVaultNoMoreFiles);
  ObjectRelease(alpha, 0, nullptr);
}

TEST_P(DirFindTest, StartNameBeginsTheRootWalkThere) {
  Build({"apple", "mango", "melon/", "melon/seed", "zebra"});
  Search search(vault_, &data_);
  ASSERT_EQ(search.First(vault_.root(), kFindFullPath | kFindRecursive, u"", nullptr, nullptr,
                         nullptr, u"me"),
            kVaultOk);
  int end = 0;
  EXPECT_EQ(search.Rest(&end), (std::vector<std::string>{"/melon", "/melon/seed", "/zebra"}));
  EXPECT_EQ(end, kVaultNoMoreFiles);
}

TEST_P(DirFindTest, DotEntriesOnlyWhenAskedFirstInOrderNeverAtTheRootNeverEntered) {
  Build({"a/", "a/b/", "a/b/c", "a/file", "top"});
  int end = 0;
  EXPECT_EQ(List(vault_.root(), kFindFullPath | kFindRecursive | kFindDotEntries, &end),
            (std::vector<std::string>{"/a", "/a/.", "/a/..", "/a/b", "/a/b/.", "/a/b/..", "/a/b/c",
                                      "/a/file", "/top"}));
  EXPECT_EQ(end, kVaultNoMoreFiles);
  EXPECT_EQ(List(vault_.root(), kFindFullPath | kFindRecursive, &end),
            (std::vector<std::string>{"/a", "/a/b", "/a/b/c", "/a/file", "/top"}));

  // "." is the directory itself, ".." the one holding it, also when the
  // search starts below the root.
  ObjectNode* b = Open("a/b");
  ASSERT_NE(b, nullptr);
  std::vector<std::pair<std::string, uint32_t>> ids;
  {
    Search search(vault_, &data_);
    ASSERT_EQ(search.First(b, kFindName | kFindAttributes | kFindDotEntries, u"a/b"), kVaultOk);
    while (search.Next() == kVaultOk)
      ids.push_back({Text(data_.name, data_.name_length), data_.object_id});
  }
  ObjectRelease(b, 0, nullptr);
  std::map<std::string, uint32_t> model = ListTree(vault_);
  EXPECT_EQ(ids, (std::vector<std::pair<std::string, uint32_t>>{
                     {".", model["a/b/"]}, {"..", model["a/"]}, {"c", model["a/b/c"]}}));
}

struct SeenNames {
  std::vector<std::string> offered;
  int reject_every = 0;  // 0: accept all
  int fail_at = 0;       // the offer that fails, counted from 1; 0: none
  int fail_code = kVaultOk;
  int freed = 0;
};

int RecordingMatch(void* filter, Transaction*, bool, ObjectNode* child, const char16_t* path,
                   uint32_t path_length, const char16_t* name, uint32_t name_length,
                   bool* matched) {
  auto* seen = static_cast<SeenNames*>(filter);
  seen->offered.push_back(Text(path, path_length) + "|" + Text(name, name_length));
  int count = static_cast<int>(seen->offered.size());
  if (count == seen->fail_at) return seen->fail_code;
  *matched = seen->reject_every == 0 || count % seen->reject_every != 0;
  return child == nullptr ? kVaultInternal : kVaultOk;
}

void FreeSeen(void* filter) {
  ++static_cast<SeenNames*>(filter)->freed;
}

TEST_P(DirFindTest, NamesBeginningWithAColonAreNeitherOfferedNorReportedNorEntered) {
  Build({":unlink/", ":unlink/gone", "d/", "d/:hidden", "d/shown", "x"});
  SeenNames seen;
  Search search(vault_, &data_);
  ASSERT_EQ(search.First(vault_.root(), kFindFullPath | kFindRecursive, u"", &seen, RecordingMatch,
                         FreeSeen),
            kVaultOk);
  int end = 0;
  EXPECT_EQ(search.Rest(&end), (std::vector<std::string>{"/d", "/d/shown", "/x"}));
  EXPECT_EQ(seen.offered, (std::vector<std::string>{"|d", "/d|shown", "|x"}));
  EXPECT_EQ(search.Close(), kVaultOk);
  EXPECT_EQ(seen.freed, 1);
}

TEST_P(DirFindTest, MatchHookRejectsOrFailsAndCloseFreesEverything) {
  Build({"a", "b", "c/", "c/d", "c/e", "f"});
  uint32_t references = vault_.root()->references;
  auto busy_nodes = [&] {
    return ObjectRegistryNodeCount(vault_.registry()) - ObjectRegistryIdleCount(vault_.registry());
  };
  uint32_t busy = busy_nodes();
  struct Case {
    int reject_every;
    int fail_at;
    std::vector<std::string> reported;
    int end;
  };
  const Case cases[] = {
      // Rejected directories are still entered.
      {3, 0, {"/a", "/b", "/c/d", "/c/e"}, kVaultNoMoreFiles},
      {0, 4, {"/a", "/b", "/c"}, kVaultAccessDenied},
      {0, 1, {}, kVaultAccessDenied},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(testing::Message()
                 << "reject every " << row.reject_every << ", fail at " << row.fail_at);
    SeenNames seen{{}, row.reject_every, row.fail_at, kVaultAccessDenied, 0};
    Search search(vault_, &data_);
    ASSERT_EQ(search.First(vault_.root(), kFindFullPath | kFindRecursive, u"", &seen,
                           RecordingMatch, FreeSeen),
              kVaultOk);
    int end = 0;
    EXPECT_EQ(search.Rest(&end), row.reported);
    EXPECT_EQ(end, row.end);
    // The walk stays at its end; close hands the pending code back.
    EXPECT_EQ(search.Next(), row.end == kVaultNoMoreFiles ? kVaultNoMoreFiles : kVaultOk);
    EXPECT_EQ(search.Close(kVaultInvalidParameter), kVaultInvalidParameter);
    EXPECT_EQ(search.chain(), nullptr);
    EXPECT_EQ(seen.freed, 1);
    EXPECT_EQ(data_.full_path, nullptr);
    EXPECT_EQ(vault_.root()->references, references);
    EXPECT_EQ(busy_nodes(), busy);  // every node the walk loaded is idle again
  }
}

TEST_P(DirFindTest, AnInvalidRootPathGivesMinus13AndFreesTheFilter) {
  SeenNames seen;
  Search search(vault_, &data_);
  EXPECT_EQ(search.First(vault_.root(), kFindName, u"..", &seen, RecordingMatch, FreeSeen),
            kVaultInvalidFileName);
  EXPECT_EQ(search.chain(), nullptr);
  EXPECT_EQ(seen.freed, 1);
  EXPECT_EQ(vault_.root()->references, 1u);
}

TEST_P(DirFindTest, UnmountFreesCursorsOfASearchLeftOpen) {
  Build({"a/", "a/b/", "a/b/c"});
  SeenNames seen;
  Search search(vault_, &data_);
  ASSERT_EQ(search.First(vault_.root(), kFindFullPath | kFindRecursive, u"", &seen, RecordingMatch,
                         FreeSeen),
            kVaultOk);
  ASSERT_EQ(search.Next(), kVaultOk);
  ASSERT_EQ(search.Next(), kVaultOk);  // three cursors: the root, a and a/b
  ASSERT_EQ(vault_.Close(), kVaultOk);
  EXPECT_EQ(seen.freed, 1);
  FindDataFreeTexts(&data_);  // all a caller may still do
  search.Forget();
}

// A damaged index whose entry names a directory the walk is inside: the
// step gives -3 instead of descending for ever, and the walk goes on.
TEST_P(DirFindTest, AnEntryNamingAnEnclosingDirectoryGivesMinus3) {
  Build({"a/", "a/b/", "a/b/c", "z"});
  ASSERT_EQ(vault_.Run([&](Transaction* transaction) -> int {
    ObjectNode* a = OpenPath(vault_, transaction, "a");
    ObjectNode* b = OpenPath(vault_, transaction, "a/b");
    std::vector<uint8_t> entry(vault_.index().tree.entry_size, 0);
    int result = DirInsertEntry(b, transaction, a, entry.data(), 0, u"loop", 4);
    ObjectRelease(b, 0, nullptr);
    ObjectRelease(a, 0, nullptr);
    return result;
  }),
            kVaultOk);
  ASSERT_EQ(vault_.Reopen(), kVaultOk);  // fresh nodes: the insert relinked a below b
  Search search(vault_, &data_);
  ASSERT_EQ(search.First(vault_.root(), kFindFullPath | kFindRecursive), kVaultOk);
  int end = 0;
  EXPECT_EQ(search.Rest(&end), (std::vector<std::string>{"/a", "/a/b", "/a/b/c"}));
  EXPECT_EQ(end, kVaultCorrupted);
  EXPECT_EQ(search.Rest(&end), (std::vector<std::string>{"/z"}));
  EXPECT_EQ(end, kVaultNoMoreFiles);
}

// Entries come and go between steps, enough to split and merge the index
// nodes at 512-byte pages: the first steps add more than they remove, the
// later ones remove more. Every entry present throughout is reported once.
TEST_P(DirFindTest, EntriesAddedAndRemovedBetweenStepsNeverLoseTheWalk) {
  ModelRun run = ModelRunFromEnvironment(1);
  std::mt19937_64 random(run.seed);
  Tree tree{"sub/"};
  for (int i = 0; i < 120; ++i) {
    tree.insert("n" + std::to_string(1000 + i * 10));
    tree.insert("sub/s" + std::to_string(1000 + i * 10));
  }
  Build(tree);
  std::vector<std::string> live(tree.begin(), tree.end());
  live.erase(std::find(live.begin(), live.end(), "sub/"));
  std::set<std::string> removed;
  std::set<std::string> added;
  int serial = 0;
  int step = 0;
  auto churn = [&] {
    const bool growing = ++step <= 100;
    for (int k = 0; k < (growing ? 1 : 2) && !live.empty(); ++k) {
      size_t at = random() % live.size();
      std::string victim = live[at];
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
      std::string dir = Parent(victim);
      std::u16string name = U16(victim.substr(dir.size()));
      ASSERT_EQ(vault_.Run([&](Transaction* transaction) -> int {
        ObjectNode* parent =
            OpenPath(vault_, transaction, dir.empty() ? "" : dir.substr(0, dir.size() - 1));
        ObjectNode* gone = nullptr;
        int code =
            DirRemoveEntry(parent, transaction, name.data(), static_cast<uint32_t>(name.size()), 0,
                           &gone, nullptr, nullptr, 0);
        if (code == kVaultOk) code = ObjectDeleteTree(gone, transaction, 0, 1);
        if (gone != nullptr) ObjectRelease(gone, 0, nullptr);
        ObjectRelease(parent, 0, nullptr);
        return code;
      }),
                kVaultOk);
      removed.insert(victim);
    }
    for (int k = 0; k < (growing ? 2 : 1); ++k) {
      std::string prefix = random() % 2 == 0 ? "n" : "sub/s";
      std::string path =
          prefix + std::to_string(1000 + random() % 1200) + "x" + std::to_string(++serial);
      ASSERT_EQ(BuildTree(vault_, {path}), kVaultOk);
      live.push_back(path);
      added.insert(path);
    }
  };
  Search search(vault_, &data_);
  ASSERT_EQ(search.First(vault_.root(), kFindFullPath | kFindRecursive), kVaultOk);
  std::map<std::string, int> reported;
  // The root's index pages grow (splits) and shrink (merges) meanwhile.
  auto root_bytes = [&] {
    uint64_t bytes = 0;
    vault_.Run(
        [&](Transaction* transaction) {
          ObjectLockGuard guard(vault_.root());
          return ObjectGetStorageUsed(vault_.root(), transaction, &bytes);
        },
        false);
    return bytes;
  };
  uint64_t last = root_bytes();
  bool grew = false;
  bool shrank = false;
  int end = kVaultOk;
  while ((end = search.Next()) == kVaultOk) {
    ++reported[Text(data_.full_path, data_.full_path_length)];
    ASSERT_NO_FATAL_FAILURE(churn());
    uint64_t now = root_bytes();
    grew |= now > last;
    shrank |= now < last;
    last = now;
  }
  EXPECT_EQ(end, kVaultNoMoreFiles);
  EXPECT_TRUE(grew && shrank);
  for (const auto& [path, count] : reported) EXPECT_EQ(count, 1) << path;
  for (const std::string& path : tree) {
    if (removed.count(path) != 0) continue;
    std::string bare = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    EXPECT_EQ(reported.count("/" + bare), 1u) << path;
  }
  for (const auto& [path, count] : reported) {
    std::string bare = path.substr(1);
    EXPECT_TRUE(tree.count(bare) + tree.count(bare + "/") + added.count(bare) != 0) << path;
  }
  std::printf("reported %zu, removed %zu, added %zu\n", reported.size(), removed.size(),
              added.size());
  EXPECT_TRUE(vault_.Walk().empty());
}

INSTANTIATE_TEST_SUITE_P(CaseModes, DirFindTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<uint8_t>& info) {
                           return "CaseMode" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace objects_test
}  // namespace corvenna
