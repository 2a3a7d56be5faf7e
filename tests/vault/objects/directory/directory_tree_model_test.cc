// The directory tree against a model: random creates, lookups, removes,
// renames, moves and tree deletes in every case mode and at small, middle and
// large pages, with names around the inline length, names spanning chain
// pages, shared prefixes and case variants. The stored tree is read back
// and its pages walked as the run goes, again after a reopen, and deleting
// everything leaves exactly the pages the new vault used.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/model_seed.h"
#include "tests/vault/support/tree_helpers.h"

namespace corvenna {
namespace objects_test {
namespace {

// Only ASCII folds, which covers the letters RandomName draws from. The range test also keeps the
// argument within what tolower accepts, since a larger unit would be undefined behaviour there.
char16_t Fold(char16_t unit) {
  return unit < 128 ? static_cast<char16_t>(std::tolower(static_cast<int>(unit))) : unit;
}

std::u16string Folded(const std::u16string& name) {
  std::u16string folded = name;
  std::transform(folded.begin(), folded.end(), folded.begin(), Fold);
  return folded;
}

// The index order: without case, ties exactly (modes 1 and 2).
bool Before(const std::u16string& a, const std::u16string& b, uint8_t case_mode) {
  // Names that fold alike compare equal in mode 0, so Before is false both ways round. In modes 1
  // and 2 the exact units decide: "Ab" and "aB" both fold to "ab", and "Ab" comes first because
  // 'A' (65) is below 'a' (97).
  std::u16string fa = Folded(a);
  std::u16string fb = Folded(b);
  if (fa != fb || case_mode == 0) return fa < fb;
  return a < b;
}

// Children are held by value, so erasing a node destroys its whole subtree. Being std::map
// elements, nodes keep their address while siblings come and go, so the steps can hold ModelNode
// pointers until that very entry is erased.
struct ModelNode {
  bool directory = false;
  // The exact spelling from the last create, rename or move. The map key may be folded, so paths
  // and lookups have to take the name from here.
  std::u16string stored;
  uint32_t object_id = 0;
  std::map<std::u16string, ModelNode> children;  // by ModelKey
};

class TreeModel {
 public:
  explicit TreeModel(uint8_t case_mode) : case_mode_(case_mode) { root_.directory = true; }

  // Two names clash exactly when their keys are equal. In mode 1 "aB" and "ab" are separate
  // entries; in modes 0 and 2 both become "ab", so the second is refused or opens the first.
  std::u16string Key(const std::u16string& name) const {
    return case_mode_ == 1 ? name : Folded(name);
  }
  ModelNode& root() { return root_; }

  // Every directory with its path, the root first.
  std::vector<std::pair<std::string, ModelNode*>> Directories() {
    // The vector doubles as the work list: directories found at index i are appended and visited
    // later. It has to be walked by index, since push_back may reallocate it. The pointers lead
    // into the model and die with the entries they name.
    std::vector<std::pair<std::string, ModelNode*>> found{{"", &root_}};
    for (size_t i = 0; i < found.size(); ++i) {
      for (auto& [key, child] : found[i].second->children)
        if (child.directory) found.push_back({found[i].first + U8(child.stored) + "/", &child});
    }
    return found;
  }

  // Gives the same shape as ListTree so the two compare directly. A directory "a" holding a file
  // "b" yields "a/" and "a/b", each with its object id; the root gets no entry.
  std::map<std::string, uint32_t> Paths() {
    std::map<std::string, uint32_t> paths;
    for (auto& [path, dir] : Directories()) {
      for (auto& [key, child] : dir->children)
        paths[path + U8(child.stored) + (child.directory ? "/" : "")] = child.object_id;
    }
    return paths;
  }

 private:
  uint8_t case_mode_;
  ModelNode root_;
};

using ModelParam = std::tuple<uint32_t, uint8_t>;  // page size, case mode

// Each step picks its operands at random, works out the expected result from the model, runs one
// vault transaction, compares, and changes the model last. An assertion that fails midway
// therefore leaves the model as it was before the step.
class DirectoryTreeModel : public testing::TestWithParam<ModelParam> {
 protected:
  DirectoryTreeModel()
      : vault_(std::get<0>(GetParam()), std::get<1>(GetParam())), model_(std::get<1>(GetParam())) {}

  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    // Taken before the first entry is created, because the end of the test expects to return to
    // exactly this count.
    pages_at_start_ = vault_.UsedPages();
    n_ = vault_.index().inline_units;
    chain_units_ = vault_.index().units_per_chain_page;
  }

  // Names around the inline length and beyond a chain page, over a small
  // alphabet with shared prefixes, so that neighbours differ late and by
  // case.
  std::u16string RandomName() {
    static const char kLetters[] = "aAbB";
    // The lengths straddle the inline limit by one unit either way. The last one exceeds the limit
    // by more than a whole chain page.
    uint32_t lengths[] = {1, 2, 5, n_ - 1, n_, n_ + 1, n_ + chain_units_ + 3};
    std::uniform_int_distribution<int> pick_length(0, 13);
    int choice = pick_length(random_);
    // Half the draws use the table; the other half give lengths 1 to 4 (7 gives 4, 8 gives 1).
    // Short names over so few letters repeat often, which is what makes creates, renames and moves
    // hit taken names.
    uint32_t length = choice < 7 ? lengths[choice] : 1 + choice % 4;
    // Only one in four of these draws keeps the long length, so about one name in 56 spans pages
    // (1/14 times 1/4).
    if (choice == 6 && random_() % 4 != 0) length = n_ + 1;  // multi-page names now and then
    std::u16string name;
    // A prefix of up to n_ - 1 units leaves the difference to the end. At length n_ + 1 just two
    // units are random, the last inline one and the first beyond it. Names of n_ - 1 units or
    // fewer become all 'p' and so collide by length alone.
    if (random_() % 2 == 0) name = std::u16string(std::min<uint32_t>(length, n_ - 1), u'p');
    while (name.size() < length) name += static_cast<char16_t>(kLetters[random_() % 4]);
    return name;
  }

  std::u16string CaseVariant(const std::u16string& name) {
    std::u16string variant = name;
    // Each unit flips case with even odds, so the result can equal the input. Its folded form
    // never changes, so in modes 0 and 2 it has the same key; in mode 1 it usually names something
    // else.
    for (char16_t& unit : variant)
      if (random_() % 2 == 0)
        unit = unit == Fold(unit) ? static_cast<char16_t>(std::toupper(unit)) : Fold(unit);
    return variant;
  }

  std::pair<std::string, ModelNode*> RandomDirectory() {
    auto dirs = model_.Directories();
    // The list holds at least the root, so the modulus is never zero.
    return dirs[random_() % dirs.size()];
  }

  ModelNode* RandomChild(ModelNode* dir) {
    // An empty directory would make the modulus below zero. Callers treat null as nothing to do,
    // except Lookup, which falls back to a random name.
    if (dir->children.empty()) return nullptr;
    auto it = dir->children.begin();
    std::advance(it, random_() % dir->children.size());
    return &it->second;
  }

  // Model paths of directories end in a slash while the paths given to OpenPath do not: "a/b/"
  // becomes "a/b", and the root's empty path stays empty.
  std::string Bare(const std::string& path) {
    return path.empty() ? path : path.substr(0, path.size() - 1);
  }

  // A name to look a child up by: as stored or, where the case rule allows,
  // a case variant.
  std::u16string NameFor(const ModelNode& child) {
    // Mode 1 must use the exact spelling, since a variant there could miss the child or name a
    // sibling.
    return std::get<1>(GetParam()) == 1 || random_() % 2 == 0 ? child.stored
                                                              : CaseVariant(child.stored);
  }

  void Create() {
    auto [path, dir] = RandomDirectory();
    std::u16string name = RandomName();
    bool directory = random_() % 3 == 0;
    uint8_t open_existing = random_() % 4 == 0 ? 1 : 0;
    uint32_t attributes = directory ? kAttrDirectory : kAttrFile;
    auto existing = dir->children.find(model_.Key(name));
    bool exists = existing != dir->children.end();
    // A taken name succeeds only when opening was asked for and the kind matches. Asking for a
    // directory where a file has the name is refused even with open_existing set.
    int expected = !exists ? kVaultOk
                   : open_existing != 0 && existing->second.directory == directory
                       ? kVaultOk
                       : kVaultNameExists;
    uint32_t object_id = 0;
    bool created = false;
    int result = vault_.Run([&](Transaction* transaction) -> int {
      ObjectNode* parent = OpenPath(vault_, transaction, Bare(path));
      if (parent == nullptr) return kVaultPathNotFound;
      ObjectNode* child = nullptr;
      int code =
          DirCreateEntry(parent, transaction, name.data(), static_cast<uint32_t>(name.size()),
                         attributes, 0644, 0, 0, open_existing, &child, &created);
      // The node is released inside the transaction whatever the code is, but its info is read
      // only on success. A failing read replaces the code and so fails the step.
      if (child != nullptr) {
        ObjectInfoRecord info{};
        if (code == kVaultOk) code = ObjectReadInfo(child, transaction, &info);
        object_id = info.object_id;
        ObjectRelease(child, 0, nullptr);
      }
      ObjectRelease(parent, 0, nullptr);
      return code;
    });
    ASSERT_EQ(result, expected) << "create " << path << U8(name);
    // Opening an existing entry returns kVaultOk too, so this flag is what tells a new object from
    // an old one.
    ASSERT_EQ(created, !exists);
    if (exists && result == kVaultOk) {
      ASSERT_EQ(object_id, existing->second.object_id);
    }
    // Only a new entry changes the model. Opening "aB" as "Ab" must leave the stored spelling
    // alone.
    if (!exists) dir->children[model_.Key(name)] = {directory, name, object_id, {}};
    ++(result == kVaultOk ? counts_.created : counts_.refused);
    counts_.most_entries =
        std::max(counts_.most_entries, static_cast<uint32_t>(model_.Paths().size()));
  }

  void Lookup() {
    auto [path, dir] = RandomDirectory();
    ModelNode* child = RandomChild(dir);
    // Three in four lookups aim at a real child. The random names can hit as well, so the
    // expectation comes from the model and not from how the name was picked.
    std::u16string name = child != nullptr && random_() % 4 != 0 ? NameFor(*child) : RandomName();
    auto expected = dir->children.find(model_.Key(name));
    uint32_t object_id = 0;
    std::u16string stored;
    int result = vault_.Run(
        [&](Transaction* transaction) -> int {
          ObjectNode* parent = OpenPath(vault_, transaction, Bare(path));
          if (parent == nullptr) return kVaultPathNotFound;
          ObjectNode* found = nullptr;
          int code =
              DirLookupObject(parent, transaction, name.data(), static_cast<uint32_t>(name.size()),
                              kDirLookupExactFirst, kVaultFileNotFound, &found, &stored);
          if (found != nullptr) {
            ObjectInfoRecord info{};
            if (code == kVaultOk) code = ObjectReadInfo(found, transaction, &info);
            object_id = info.object_id;
            ObjectRelease(found, 0, nullptr);
          }
          ObjectRelease(parent, 0, nullptr);
          return code;
        },
        false);
    if (expected == dir->children.end()) {
      ASSERT_EQ(result, kVaultFileNotFound) << "lookup " << path << U8(name);
      ++counts_.missed;
      return;
    }
    ++counts_.found;
    ASSERT_EQ(result, kVaultOk) << "lookup " << path << U8(name);
    ASSERT_EQ(object_id, expected->second.object_id);
    // The lookup must report the spelling on disk, not the one asked for: in mode 2, finding "aB"
    // through "Ab" still gives "aB".
    ASSERT_EQ(stored, expected->second.stored);
  }

  // The namespace's unlink: the name goes, then the object (a directory
  // only when empty).
  void Remove() {
    auto [path, dir] = RandomDirectory();
    ModelNode* child = RandomChild(dir);
    if (child == nullptr) return;
    std::u16string name = NameFor(*child);
    // Files never have children in the model, so only a directory with entries expects a refusal.
    int expected = child->children.empty() ? kVaultOk : kVaultDirectoryNotEmpty;
    int result = vault_.Run([&](Transaction* transaction) -> int {
      ObjectNode* parent = OpenPath(vault_, transaction, Bare(path));
      if (parent == nullptr) return kVaultPathNotFound;
      ObjectNode* removed = nullptr;
      int code =
          DirRemoveEntry(parent, transaction, name.data(), static_cast<uint32_t>(name.size()), 0,
                         &removed, nullptr, nullptr, 0);
      // The non-recursive delete refuses a directory with entries after its name has already been
      // removed. The failing code must then undo that removal as well, because the model keeps the
      // child and the next comparison would show it gone.
      if (code == kVaultOk) code = ObjectDeleteTree(removed, transaction, 0, 1);
      if (removed != nullptr) ObjectRelease(removed, 0, nullptr);
      ObjectRelease(parent, 0, nullptr);
      return code;
    });
    ASSERT_EQ(result, expected) << "remove " << path << U8(name);
    if (result == kVaultOk) {
      // This destroys *child, so nothing may use the pointer afterwards.
      dir->children.erase(model_.Key(child->stored));
      ++counts_.removed;
    }
  }

  void Rename() {
    auto [path, dir] = RandomDirectory();
    ModelNode* child = RandomChild(dir);
    if (child == nullptr) return;
    std::u16string old_name = NameFor(*child);
    // A third of the renames only change case. In modes 0 and 2 that keeps the key, so the entry
    // must not be refused for clashing with itself; in mode 1 the variant is a different name that
    // a sibling may hold.
    std::u16string new_name = random_() % 3 == 0 ? CaseVariant(child->stored) : RandomName();
    std::u16string old_key = model_.Key(child->stored);
    std::u16string new_key = model_.Key(new_name);
    bool taken = new_key != old_key && dir->children.count(new_key) != 0;
    int result = vault_.Run([&](Transaction* transaction) -> int {
      ObjectNode* parent = OpenPath(vault_, transaction, Bare(path));
      if (parent == nullptr) return kVaultPathNotFound;
      int code = DirRenameEntry(parent, transaction, old_name.data(),
                                static_cast<uint32_t>(old_name.size()), new_name.data(),
                                static_cast<uint32_t>(new_name.size()));
      ObjectRelease(parent, 0, nullptr);
      return code;
    });
    ASSERT_EQ(result, taken ? kVaultNameExists : kVaultOk)
        << "rename " << path << U8(old_name) << " to " << U8(new_name);
    if (taken) return;
    ++counts_.renamed;
    // The node is taken out and its old key erased before the new one is written. When both keys
    // are equal, as in "ab" to "AB" in mode 2, erasing last would drop the renamed entry.
    ModelNode moved = std::move(dir->children[old_key]);
    dir->children.erase(old_key);
    moved.stored = new_name;
    dir->children[new_key] = std::move(moved);
  }

  // The namespace's move: the entry leaves one directory with its chain and
  // enters another, maybe under a new name; a rolled-back move puts the
  // object's parent link back.
  void Move() {
    auto [from_path, from] = RandomDirectory();
    ModelNode* child = RandomChild(from);
    if (child == nullptr) return;
    auto [to_path, to] = RandomDirectory();
    std::string child_path = from_path + U8(child->stored) + "/";
    // A directory cannot move into itself or below itself. The trailing slash keeps the prefix
    // test exact: moving "a/b/" to "a/b/c/" is skipped, while "a/bc/" stays allowed. It also means
    // `to` never points into the node erased from the model below.
    if (child->directory && to_path.compare(0, child_path.size(), child_path) == 0) return;
    bool renaming = random_() % 2 == 0;
    std::u16string new_name = renaming ? RandomName() : child->stored;
    std::u16string old_key = model_.Key(child->stored);
    std::u16string new_key = model_.Key(new_name);
    // The entry leaves its directory before it is inserted again, so its own old name counts as
    // free when source and target are the same directory.
    bool taken = to->children.count(new_key) != 0 && !(from == to && new_key == old_key);
    bool roll_back = random_() % 4 == 0;
    std::u16string old_name = NameFor(*child);
    // The nodes are declared outside the transaction because the parent link is checked again once
    // a rollback has finished. They stay referenced until the release loop.
    ObjectNode* from_node = nullptr;
    ObjectNode* moved = nullptr;
    ObjectNode* to_node = nullptr;
    int result = vault_.Run(
        [&](Transaction* transaction) -> int {
          from_node = OpenPath(vault_, transaction, Bare(from_path));
          to_node = OpenPath(vault_, transaction, Bare(to_path));
          if (from_node == nullptr || to_node == nullptr) return kVaultPathNotFound;
          // The buffer and `owner` carry the removed entry from DirRemoveEntry to DirInsertEntry.
          // A null name on insertion keeps the name the entry already has.
          std::vector<uint8_t> entry(vault_.index().tree.entry_size);
          uint32_t owner = 0;
          int code = DirRemoveEntry(from_node, transaction, old_name.data(),
                                    static_cast<uint32_t>(old_name.size()), 0, &moved, entry.data(),
                                    &owner, 0);
          if (code == kVaultOk)
            code = DirInsertEntry(to_node, transaction, moved, entry.data(), owner,
                                  renaming ? new_name.data() : nullptr,
                                  static_cast<uint32_t>(new_name.size()));
          if (code == kVaultOk) {
            // EXPECT is needed here because a fatal ASSERT contains a plain return, which does not
            // compile in a lambda returning int.
            EXPECT_EQ(moved->parent, to_node);
          }
          return code;
        },
        !roll_back);
    if (result == kVaultOk && roll_back) {
      EXPECT_EQ(moved->parent, from_node);
    }
    // Some of these may be null, since an early failure leaves later nodes unset. The moved object
    // is released before the directories that can be its parent.
    for (ObjectNode* node : {moved, to_node, from_node})
      if (node != nullptr) ObjectRelease(node, 0, nullptr);
    ASSERT_EQ(result, taken ? kVaultNameExists : kVaultOk)
        << "move " << from_path << U8(old_name) << " to " << to_path << U8(new_name);
    if (taken || roll_back) return;
    ++counts_.moved;
    ModelNode node = std::move(from->children[old_key]);
    from->children.erase(old_key);
    node.stored = new_name;
    to->children[new_key] = std::move(node);
  }

  void DeleteTree() {
    auto [path, dir] = RandomDirectory();
    uint8_t recursive = random_() % 2;
    // The root has no entry in a parent to remove, so only its contents may be deleted.
    uint8_t delete_root = path.empty() ? 0 : random_() % 2;
    int expected = !dir->children.empty() && recursive == 0 ? kVaultDirectoryNotEmpty : kVaultOk;
    int result = vault_.Run([&](Transaction* transaction) -> int {
      ObjectNode* target = OpenPath(vault_, transaction, Bare(path));
      if (target == nullptr) return kVaultPathNotFound;
      int code = kVaultOk;
      if (delete_root != 0) {
        std::string bare = Bare(path);
        size_t slash = bare.rfind('/');
        // Drops the last component: "a/b" opens "a", and "a" with no slash opens the root.
        ObjectNode* parent =
            OpenPath(vault_, transaction, slash == std::string::npos ? "" : bare.substr(0, slash));
        std::u16string name = dir->stored;
        code = DirRemoveEntry(parent, transaction, name.data(), static_cast<uint32_t>(name.size()),
                              0, nullptr, nullptr, nullptr, 0);
        ObjectRelease(parent, 0, nullptr);
      }
      // The name is already gone when this refuses a directory with entries, so here too the
      // failed transaction has to restore it.
      if (code == kVaultOk) code = ObjectDeleteTree(target, transaction, recursive, delete_root);
      ObjectRelease(target, 0, nullptr);
      return code;
    });
    ASSERT_EQ(result, expected) << "delete tree " << path;
    if (result != kVaultOk) return;
    ++counts_.tree_deletes;
    // Without delete_root the directory itself survives and only its children leave the model.
    if (delete_root == 0) {
      dir->children.clear();
      return;
    }
    std::string bare = Bare(path);
    size_t slash = bare.rfind('/');
    // Here the slash is kept, unlike in the transaction above, because Directories gives "a/" as
    // the parent path of "a/b/".
    std::string parent_path = slash == std::string::npos ? "" : bare.substr(0, slash + 1);
    // Erasing destroys *dir and everything below it. The list was built beforehand, so later
    // elements may point at destroyed nodes; the loop stays valid because it compares only their
    // path strings, and just one path can match.
    for (auto& [dir_path, parent] : model_.Directories())
      if (dir_path == parent_path) parent->children.erase(model_.Key(dir->stored));
  }

  // ListTree yields a sorted map, which hides the order entries are stored in, so each directory
  // is listed again here. Before is strict, so two equal neighbours fail as well as two swapped
  // ones.
  void CheckOrder() {
    uint8_t case_mode = std::get<1>(GetParam());
    ASSERT_EQ(vault_.Run(
                  [&](Transaction* transaction) -> int {
                    for (auto& [path, dir] : model_.Directories()) {
                      ObjectNode* node = OpenPath(vault_, transaction, Bare(path));
                      if (node == nullptr) return kVaultPathNotFound;
                      std::vector<ListedEntry> listed;
                      int code = ListDirectory(vault_, transaction, node, &listed);
                      ObjectRelease(node, 0, nullptr);
                      if (code != kVaultOk) return code;
                      for (size_t i = 1; i < listed.size(); ++i)
                        EXPECT_TRUE(Before(listed[i - 1].name, listed[i].name, case_mode))
                            << path << ": " << U8(listed[i - 1].name) << " then "
                            << U8(listed[i].name);
                    }
                    return kVaultOk;
                  },
                  false),
              kVaultOk);
  }

  void CheckAgainstModel() {
    // Covers spelling, kind and object id at once, since paths use the stored names and
    // directories end in a slash.
    ASSERT_EQ(ListTree(vault_), model_.Paths());
    ASSERT_EQ(vault_.Walk(), walker::Problems{});
    ASSERT_NO_FATAL_FAILURE(CheckOrder());
  }

  // What the run did, printed at its end.
  struct Counts {
    uint32_t created = 0, refused = 0, found = 0, missed = 0, removed = 0, renamed = 0,
             tree_deletes = 0, moved = 0, most_entries = 0;
  } counts_;

  ObjectVault vault_;
  TreeModel model_;
  // Seeded in the test body from the run's seed, so every random choice in the steps follows from
  // that one number.
  std::mt19937_64 random_;
  uint32_t pages_at_start_ = 0;
  uint32_t n_ = 0;
  uint32_t chain_units_ = 0;
};

TEST_P(DirectoryTreeModel, RandomStepsMatchTheModel) {
  bool large = std::get<0>(GetParam()) == 65536;
  ModelRun run = ModelRunFromEnvironment(large ? 300 : 1500);
  random_.seed(run.seed);
  for (uint64_t step = 0; step < run.iterations; ++step) {
    // Out of 20: 8 creates, 4 lookups, 3 removes, 2 renames, 1 tree delete and 2 moves. Creates
    // outnumber single removes so that the tree can grow between tree deletes.
    uint64_t kind = random_() % 20;
    if (kind < 8) {
      // A fatal assertion inside a step only returns from that step. This wrapper is what stops
      // the run there, before the vault and the model drift further apart.
      ASSERT_NO_FATAL_FAILURE(Create());
    } else if (kind < 12) {
      ASSERT_NO_FATAL_FAILURE(Lookup());
    } else if (kind < 15) {
      ASSERT_NO_FATAL_FAILURE(Remove());
    } else if (kind < 17) {
      ASSERT_NO_FATAL_FAILURE(Rename());
    } else if (kind == 17) {
      ASSERT_NO_FATAL_FAILURE(DeleteTree());
    } else {
      ASSERT_NO_FATAL_FAILURE(Move());
    }
    // Checks after steps 99, 199 and so on, because comparing and walking the whole tree on every
    // step would be costly.
    if (step % 100 == 99) {
      ASSERT_NO_FATAL_FAILURE(CheckAgainstModel()) << "step " << step;
    }
  }
  std::printf(
      "created %u (refused %u), lookups %u found / %u missing, removed %u, renamed %u, moved "
      "%u, tree deletes %u, most entries %u, inline units %u\n",
      counts_.created, counts_.refused, counts_.found, counts_.missed, counts_.removed,
      counts_.renamed, counts_.moved, counts_.tree_deletes, counts_.most_entries, n_);
  ASSERT_NO_FATAL_FAILURE(CheckAgainstModel());
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  ASSERT_NO_FATAL_FAILURE(CheckAgainstModel());
  ASSERT_EQ(vault_.Run([&](Transaction* transaction) -> int {
    // Recursive but without deleting the root, so the vault is left as empty as it was after
    // Format.
    return ObjectDeleteTree(vault_.root(), transaction, 1, 0);
  }),
            kVaultOk);
  EXPECT_EQ(ListTree(vault_).size(), 0u);
  EXPECT_EQ(vault_.UsedPages(), pages_at_start_);
  EXPECT_EQ(vault_.Walk(), walker::Problems{});
}

INSTANTIATE_TEST_SUITE_P(PagesAndCaseModes, DirectoryTreeModel,
                         testing::Combine(testing::Values(512u, 4096u, 65536u),
                                          testing::Values(uint8_t{0}, uint8_t{1}, uint8_t{2})),
                         [](const testing::TestParamInfo<ModelParam>& info) {
                           // Gives names such as "4096_mode1"; gtest allows only letters, digits
                           // and underscores here. to_string promotes the uint8_t to int and so
                           // prints a number, not a character.
                           return std::to_string(std::get<0>(info.param)) + "_mode" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Each split of a full node moves half its entries, and each moved entry
// re-parents its object's header page: hundreds of 64 KiB pages changed in
// one transaction, more than the 255 pages the cache holds at this size.
TEST(LargeDirectory, SplitsReparentHundredsOfHeaderPages) {
  constexpr uint32_t kPageSize = 65536;
  constexpr uint32_t kEntries = 1500;  // a root over four leaves or more
  ObjectVault vault(kPageSize, 2);
  ASSERT_EQ(vault.Format(), kVaultOk);
  // These two assertions guard the premise: if the cache held more pages or a node fewer entries,
  // the test could pass without ever changing more pages than fit.
  ASSERT_LT(vault.manager()->cache->capacity, 256u);
  uint32_t per_node = vault.index().tree.max_entries;
  ASSERT_GT(per_node, 400u);
  std::map<std::string, uint32_t> expected;
  std::mt19937_64 random(ModelRunFromEnvironment(kEntries).seed);
  // Six batches of 250, each a single transaction, make up the 1500 entries.
  for (uint32_t batch = 0; batch * 250 < kEntries; ++batch) {
    ASSERT_EQ(vault.Run([&](Transaction* transaction) -> int {
      for (uint32_t i = 0; i < 250; ++i) {
        // The random part scatters insertions over the leaves. The running number at the end keeps
        // names unique even when the random part repeats or, as mode 2 requires, when case is
        // ignored.
        std::string name = "entry-" + std::to_string(random() % 1000000000) + "-" +
                           std::to_string(batch * 250 + i);
        if (i % 2 == 0) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        std::u16string units = U16(name);
        ObjectNode* child = nullptr;
        bool created = false;
        int code = DirCreateEntry(vault.root(), transaction, units.data(),
                                  static_cast<uint32_t>(units.size()), kAttrFile, 0644, 0, 0, 0,
                                  &child, &created);
        if (code != kVaultOk) return code;
        // The id has to be read before the release on the next line gives up the reference.
        expected[name] = child->object_id;
        ObjectRelease(child, 0, nullptr);
      }
      return kVaultOk;
    }),
              kVaultOk);
    // A fresh mount now and then keeps the crash storage's write history small.
    if (batch % 2 == 1) {
      ASSERT_EQ(vault.Reopen(), kVaultOk);
    }
  }
  EXPECT_EQ(ListTree(vault), expected);
  EXPECT_EQ(vault.Walk(), walker::Problems{});
  // The second comparison runs on a fresh mount, so it proves the tree was stored and not merely
  // right in memory.
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  EXPECT_EQ(ListTree(vault), expected);
  EXPECT_EQ(vault.Walk(), walker::Problems{});
}

}  // namespace
}  // namespace objects_test
}  // namespace corvenna
