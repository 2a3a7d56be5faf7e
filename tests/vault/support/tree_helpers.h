// Directory trees for object-layer tests: building one from paths, reading
// every entry back through the index (not through the calls under test),
// and finding a node by path.
#ifndef CORVENNA_TESTS_VAULT_SUPPORT_TREE_HELPERS_H_
#define CORVENNA_TESTS_VAULT_SUPPORT_TREE_HELPERS_H_

#include <map>
#include <string>
#include <vector>

#include "tests/vault/support/object_vault.h"
#include "vault/storage/byte_order.h"

namespace corvenna {
namespace objects_test {

// Widens each char to one UTF-16 unit without decoding, so only ASCII comes out right: "ab" gives
// two units, while a letter that takes two bytes in UTF-8 would give two wrong units.
inline std::u16string U16(const std::string& text) {
  return {text.begin(), text.end()};
}
// Units of 128 and above become '?', so two names that differ only in such units give the same
// text and would share one key in ListTree's map.
inline std::string U8(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) out += unit < 128 ? static_cast<char>(unit) : '?';
  return out;
}

struct ListedEntry {
  std::u16string name;
  uint32_t header_page;
};

// CollectAnyEntry copies entry_size bytes per entry, so this must be the tree's own entry size.
// The node page is kept beside the bytes because DirReadEntryName asks for both.
struct EntryCollector {
  uint16_t entry_size;
  std::vector<std::pair<std::vector<uint8_t>, uint32_t>> entries;
};

// Copies the entry's bytes because ListDirectory reads the names only after the enumeration has
// returned.
inline int CollectAnyEntry(void* context, uint32_t node_page, const uint8_t* entry, uint32_t,
                           uint8_t*) {
  auto* collector = static_cast<EntryCollector*>(context);
  collector->entries.push_back({{entry, entry + collector->entry_size}, node_page});
  return kVaultOk;
}

// The entries of dir in index order.
inline int ListDirectory(ObjectVault& vault, Transaction* transaction, ObjectNode* dir,
                         std::vector<ListedEntry>* listed) {
  listed->clear();
  uint32_t root = 0;
  uint32_t record_page = 0;
  int result = DirIndexRoot(dir, transaction, &root, &record_page);
  // A root of 0 without an error means there is no index to walk: the list stays empty and
  // kVaultOk goes back.
  if (result != kVaultOk || root == 0) return result;
  EntryCollector collector{vault.index().tree.entry_size, {}};
  result = BtreeEnumerate(&vault.index().tree, transaction, root, record_page, CollectAnyEntry,
                          &collector);
  for (size_t i = 0; i < collector.entries.size() && result == kVaultOk; ++i) {
    ListedEntry entry{{}, LoadLe32(collector.entries[i].first.data())};
    result = DirReadEntryName(transaction, &vault.index(), collector.entries[i].first.data(),
                              collector.entries[i].second, &entry.name);
    // The entry is added even when reading its name failed, so check the result before using the
    // list.
    listed->push_back(entry);
  }
  return result;
}

// Every path below the root ("a/", "a/b"; directories end in '/') with its
// object id, which compaction does not change, read in one transaction.
inline std::map<std::string, uint32_t> ListTree(ObjectVault& vault) {
  std::map<std::string, uint32_t> paths;
  EXPECT_EQ(vault.Run(
                [&](Transaction* transaction) -> int {
                  std::vector<std::pair<ObjectNode*, std::string>> pending{{vault.root(), ""}};
                  // Each node in pending holds one reference, dropped at the end of its round. The
                  // root needs one of its own to fit that rule.
                  ObjectAddRef(vault.root());
                  int result = kVaultOk;
                  // After an error the loop keeps running without listing anything more, so that
                  // the directories still pending are released.
                  while (!pending.empty()) {
                    auto [dir, prefix] = pending.back();
                    pending.pop_back();
                    std::vector<ListedEntry> listed;
                    if (result == kVaultOk)
                      result = ListDirectory(vault, transaction, dir, &listed);
                    for (const ListedEntry& entry : listed) {
                      if (result != kVaultOk) break;
                      ObjectNode* child = nullptr;
                      result =
                          ObjectRegistryGetObject(vault.registry(), dir, entry.header_page, &child);
                      ObjectInfoRecord info{};
                      if (result == kVaultOk) result = ObjectReadInfo(child, transaction, &info);
                      bool directory = (info.attributes & kAttrDirectory) != 0;
                      std::string path = prefix + U8(entry.name) + (directory ? "/" : "");
                      paths[path] = info.object_id;
                      // A directory's reference moves into pending together with its path, which
                      // becomes the prefix of its entries: "a/" there turns an entry "b" into
                      // "a/b". Any other child is released here.
                      if (directory && result == kVaultOk)
                        pending.push_back({child, path});
                      else if (child != nullptr)
                        ObjectRelease(child, 0, nullptr);
                    }
                    ObjectRelease(dir, 0, nullptr);
                  }
                  return result;
                },
                false),
            kVaultOk);
  return paths;
}

// The node at path ("a/b", no trailing '/'), held; null when missing.
inline ObjectNode* OpenPath(ObjectVault& vault, Transaction* transaction, const std::string& path) {
  ObjectNode* at = vault.root();
  ObjectAddRef(at);
  // For "a/b" the first round takes "a" and sets begin to 2, the second takes "b" and sets it to
  // 4, past the end. An empty path skips the loop and gives the root, held.
  size_t begin = 0;
  while (begin < path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    std::u16string name = U16(path.substr(begin, end - begin));
    ObjectNode* child = nullptr;
    int result = DirLookupObject(at, transaction, name.data(), static_cast<uint32_t>(name.size()),
                                 kDirLookupExactFirst, kVaultFileNotFound, &child, nullptr);
    // The parent is released before the result is tested, so a failed lookup leaks nothing. Any
    // lookup error gives null, not just a missing name.
    ObjectRelease(at, 0, nullptr);
    if (result != kVaultOk) return nullptr;
    at = child;
    begin = end + 1;
  }
  return at;
}

// Creates each path in order (a trailing '/' makes a directory), parents
// first, in one committed transaction.
inline int BuildTree(ObjectVault& vault, const std::vector<std::string>& paths) {
  return vault.Run([&](Transaction* transaction) -> int {
    for (const std::string& path : paths) {
      // Paths must not be empty, as back() needs a character. "a/b/" is a directory: bare is
      // "a/b", the parent "a" and the name "b".
      bool directory = path.back() == '/';
      std::string bare = directory ? path.substr(0, path.size() - 1) : path;
      size_t slash = bare.rfind('/');
      std::string parent_path = slash == std::string::npos ? "" : bare.substr(0, slash);
      std::u16string name = U16(slash == std::string::npos ? bare : bare.substr(slash + 1));
      ObjectNode* parent = OpenPath(vault, transaction, parent_path);
      if (parent == nullptr) return kVaultPathNotFound;
      ObjectNode* child = nullptr;
      bool created = false;
      int result =
          DirCreateEntry(parent, transaction, name.data(), static_cast<uint32_t>(name.size()),
                         directory ? kAttrDirectory : kAttrFile, 0644, 0, 0, 0, &child, &created);
      // Both references go before the result is tested, so an early return holds no node.
      if (child != nullptr) ObjectRelease(child, 0, nullptr);
      ObjectRelease(parent, 0, nullptr);
      if (result != kVaultOk) return result;
    }
    return kVaultOk;
  });
}

}  // namespace objects_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_SUPPORT_TREE_HELPERS_H_
