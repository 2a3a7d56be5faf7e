// Random creates, deletes and tests over a small name space, checked call
// by call against a map of the tree, and the tree against the map at the
// end and after a reopen.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "tests/support/model_seed.h"
#include "tests/vault/api/namespace/namespace_fixture.h"

namespace corvenna {
namespace namespace_test {
namespace {

using objects_test::ListTree;

// Streams and links have no kind here, so the random steps must not create them.
enum class Kind { kFile, kDirectory };

// Paths without the leading '/': "a", "a/b".
class TreeModel {
 public:
  // "a/b/C" gives "a/b"; a top-level name such as "a" gives the empty string, which stands for the
  // root.
  static std::string Parent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
  }

  // What a walk through the directories above path meets: 0 or -9.
  int ParentResult(const std::string& path) const {
    // For "a/b/C" this looks up "a/b" and then "a". A file in the way gives the same code as a
    // missing directory, and the root ends the recursion without an entry of its own.
    std::string parent = Parent(path);
    if (parent.empty()) return kVaultOk;
    auto found = entries_.find(parent);
    if (found == entries_.end() || found->second != Kind::kDirectory) return kVaultPathNotFound;
    return ParentResult(parent);
  }

  bool HasChildren(const std::string& path) const {
    // Keys under a directory share the prefix "a/" and sort together, so the first key after "a/"
    // decides. With "a", "a/b" and "b" stored, "a" finds "a/b" and has a child, while "b" reaches
    // the end and has none.
    auto next = entries_.upper_bound(path + "/");
    return next != entries_.end() && next->first.rfind(path + "/", 0) == 0;
  }

  // The parent is checked before the name itself, so a path under a missing directory gives
  // kVaultPathNotFound.
  int Create(const std::string& path, Kind kind) {
    int result = ParentResult(path);
    if (result != kVaultOk) return result;
    if (entries_.count(path) != 0) return kVaultNameExists;
    entries_[path] = kind;
    return kVaultOk;
  }

  int CreateDirectories(const std::string& path) {
    // For "a/b/C" the prefixes are "a", "a/b" and the whole path, the last one when find returns
    // npos. The return at the foot of the loop must come before the next find, because npos + 1 is
    // 0 and the walk would start again.
    for (size_t end = path.find('/');; end = path.find('/', end + 1)) {
      std::string prefix = path.substr(0, end);
      auto found = entries_.find(prefix);
      if (found == entries_.end()) {
        entries_[prefix] = Kind::kDirectory;
      } else if (found->second != Kind::kDirectory) {
        // Nothing has been added when this is reached: a stored file has stored parents, so the
        // levels before it already existed.
        return kVaultNotADirectory;
      }
      if (end == std::string::npos) return kVaultOk;
    }
  }

  // The order of the checks fixes the code when several apply. With directory_only false an empty
  // directory is removed as well, which is what the test expects of VaultDeleteFile.
  int Delete(const std::string& path, bool directory_only) {
    int result = ParentResult(path);
    if (result != kVaultOk) return result;
    auto found = entries_.find(path);
    if (found == entries_.end()) return kVaultFileNotFound;
    if (directory_only && found->second != Kind::kDirectory) return kVaultNotADirectory;
    if (found->second == Kind::kDirectory && HasChildren(path)) return kVaultDirectoryNotEmpty;
    entries_.erase(found);
    return kVaultOk;
  }

  // -9 or 0 with *exists.
  int Exists(const std::string& path, bool* exists) const {
    int result = ParentResult(path);
    *exists = result == kVaultOk && entries_.count(path) != 0;
    return result;
  }

  // The listing ListTree gives: directories end in '/'.
  std::map<std::string, Kind> Listing() const {
    // Adds the closing '/' so the keys compare equal to those VaultListing takes from the vault.
    std::map<std::string, Kind> listing;
    for (const auto& [path, kind] : entries_)
      listing[kind == Kind::kDirectory ? path + "/" : path] = kind;
    return listing;
  }

 private:
  // The parent of each key is itself a key and a directory: creates check or add the parents, and
  // Delete refuses a directory with children. HasChildren also needs the sorted order.
  std::map<std::string, Kind> entries_;
};

std::string RandomPath(std::mt19937_64& random) {
  // Three names at depths 1 to 3 give 3 + 9 + 27 = 39 paths, few enough that steps often hit
  // existing entries, files used as directories and full directories.
  static const char* const kNames[] = {"a", "b", "C"};
  int depth = 1 + static_cast<int>(random() % 3);
  std::string path;
  for (int i = 0; i < depth; ++i) path += std::string(i == 0 ? "" : "/") + kNames[random() % 3];
  return path;
}

// Drops the object ids, which the model does not track, and reads the kind from the closing '/'.
std::map<std::string, Kind> VaultListing(ObjectVault& vault) {
  std::map<std::string, Kind> listing;
  for (const auto& [path, id] : ListTree(vault))
    listing[path] = path.back() == '/' ? Kind::kDirectory : Kind::kFile;
  return listing;
}

TEST(NamespaceModel, RandomOperationsAgreeWithTheModel) {
  ModelRun run = ModelRunFromEnvironment(600);
  // One generator drives paths and operations, so the same seed and step count repeat the same
  // run.
  std::mt19937_64 random(run.seed);
  ObjectVault vault(512, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  TreeModel model;
  VaultContext* context = vault.context();
  for (uint64_t step = 0; step < run.iterations; ++step) {
    std::string path = RandomPath(random);
    std::u16string vault_path = U16("/" + path);
    SCOPED_TRACE("step " + std::to_string(step) + " " + path);
    // Removing a directory has two of the seven values and the existence check gets the one left
    // over, 6.
    switch (random() % 7) {
      case 0:
        // ASSERT stops at the first disagreement; after it the two trees differ and later
        // mismatches would mean nothing.
        ASSERT_EQ(CreateFile(vault, vault_path), model.Create(path, Kind::kFile));
        break;
      case 1:
        ASSERT_EQ(CreateDirectory(vault, vault_path), model.Create(path, Kind::kDirectory));
        break;
      case 2:
        ASSERT_EQ(VaultCreateDirectories(context, vault_path.c_str(), 0, 0, 0, 0),
                  model.CreateDirectories(path));
        break;
      case 3:
        ASSERT_EQ(VaultDeleteFile(context, vault_path.c_str()), model.Delete(path, false));
        break;
      case 4:
      case 5:
        ASSERT_EQ(VaultDeleteDirectory(context, vault_path.c_str()), model.Delete(path, true));
        break;
      default: {
        bool expected = false;
        int expected_result = model.Exists(path, &expected);
        // Must start at 0: when the parent is missing the call leaves the byte alone, and the
        // model then reports false.
        uint8_t exists = 0;
        ASSERT_EQ(VaultFileExists(context, vault_path.c_str(), 0, 0, nullptr, &exists),
                  expected_result);
        ASSERT_EQ(exists != 0, expected);
      }
    }
  }
  EXPECT_EQ(VaultListing(vault), model.Listing());
  EXPECT_TRUE(vault.Walk().empty());
  // The second comparison reads the tree through a newly opened vault, so it covers what reached
  // storage and not just what was held in memory.
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  EXPECT_EQ(VaultListing(vault), model.Listing());
}

}  // namespace
}  // namespace namespace_test
}  // namespace corvenna
