// Test support for the B-tree: entries keyed by a u32 at offset 8 (the
// first two u32 stay the page references of an index entry), hooks that
// record where each entry was placed, a reader that decodes a tree on its
// own and checks what every B-tree must hold, and the structure walker's
// check against the allocator.
#ifndef CORVENNA_TESTS_VAULT_OBJECTS_BTREE_BTREE_TEST_TREE_H_
#define CORVENNA_TESTS_VAULT_OBJECTS_BTREE_BTREE_TEST_TREE_H_

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/vault/storage/transactions/txn_harness.h"
#include "tests/vault/support/structure_walker.h"
#include "vault/objects/btree.h"
#include "vault/objects/btree_pages.h"
#include "vault/storage/byte_order.h"

namespace corvenna {
namespace btree_test {

constexpr uint32_t kKeyOffset = 8;

inline uint32_t KeyOf(const uint8_t* entry) {
  return LoadLe32(entry + kKeyOffset);
}

// The entry for key: its key, then bytes derived from it, so that a torn
// or misplaced copy shows. The two page fields stay 0 unless given.
inline std::vector<uint8_t> EntryFor(uint32_t key, uint16_t size, uint32_t record = 0,
                                     uint32_t chain = 0) {
  std::vector<uint8_t> entry(size, 0);
  StoreLe32(entry.data(), record);
  StoreLe32(entry.data() + 4, chain);
  StoreLe32(entry.data() + kKeyOffset, key);
  for (uint32_t i = kKeyOffset + 4; i < size; ++i) entry[i] = static_cast<uint8_t>(key * 31 + i);
  return entry;
}

// Where the entry-placed hook last saw each key.
struct Placements {
  std::map<uint32_t, uint32_t> node_of;
};

inline int Order(uint32_t a, uint32_t b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

inline int CompareKey(Transaction*, const BTreeDescriptor*, const void* key, const uint8_t* stored,
                      uint32_t, uintptr_t, int32_t* result) {
  *result = Order(*static_cast<const uint32_t*>(key), KeyOf(stored));
  return kVaultOk;
}

inline int CompareEntry(Transaction*, const BTreeDescriptor*, const uint8_t* entry, uint32_t,
                        const uint8_t* stored, uint32_t, uintptr_t, int32_t* result) {
  *result = Order(KeyOf(entry), KeyOf(stored));
  return kVaultOk;
}

// Records the node and, as a directory index does, makes the entry's
// record and chain pages name it as their parent.
inline int EntryPlaced(Transaction* transaction, const BTreeDescriptor* descriptor,
                       const uint8_t* entry, uint32_t node_page) {
  static_cast<Placements*>(descriptor->owner)->node_of[KeyOf(entry)] = node_page;
  int result = kVaultOk;
  for (uint32_t field = 0; field < 2 && result == kVaultOk; ++field) {
    uint32_t page = LoadLe32(entry + 4 * field);
    if (page != 0) result = TxnSetPageParent(transaction, page, node_page);
  }
  return result;
}

// Entry size that gives n entries per node at page_size.
inline uint16_t EntrySizeFor(uint32_t page_size, uint32_t n) {
  return static_cast<uint16_t>((page_size - 36) / n - 4);
}

// A page that names a tree's root, as an object's record names its index,
// so that compaction can move the root too: u32 root at offset 32.
constexpr uint8_t kHolderType = 12;
constexpr uint32_t kHolderRootOffset = 32;

inline int HolderList(TransactionManager*, void*, PageDescriptor* page, uint32_t* pages,
                      uint8_t* kinds, uint32_t* count) {
  pages[0] = LoadLe32(page->buffer + kHolderRootOffset);
  kinds[0] = kBTreePageType;
  *count = pages[0] != 0 ? 1 : 0;
  return kVaultOk;
}
inline int HolderGet(TransactionManager*, void*, PageDescriptor* page, uint32_t index,
                     uint32_t* page_number, uint8_t* kind) {
  uint32_t root = LoadLe32(page->buffer + kHolderRootOffset);
  *page_number = index == 0 ? root : 0;
  *kind = *page_number != 0 ? kBTreePageType : 0;
  return kVaultOk;
}
inline int HolderFind(TransactionManager*, void*, PageDescriptor* page, uint32_t page_number,
                      uint8_t kind, uint8_t* found, uint16_t* position) {
  *found = kind == kBTreePageType && page_number != 0 &&
           LoadLe32(page->buffer + kHolderRootOffset) == page_number;
  *position = 0;
  return kVaultOk;
}
inline int HolderReplace(TransactionManager*, void*, PageDescriptor* page, uint16_t position,
                         uint32_t old_page, uint32_t new_page) {
  if (position != 0 || LoadLe32(page->buffer + kHolderRootOffset) != old_page) {
    return kVaultCorrupted;
  }
  StoreLe32(page->buffer + kHolderRootOffset, new_page);
  return kVaultOk;
}
inline const PageTypeDescriptor kHolderDescriptor = {nullptr,       nullptr,
                                                     nullptr,       nullptr,
                                                     HolderList,    HolderGet,
                                                     nullptr,       nullptr,
                                                     nullptr,       HolderFind,
                                                     HolderReplace, nullptr,
                                                     /*flags=*/2,   /*group=*/kHolderType,
                                                     {0, 0, 0, 0}};

inline walker::Problems DecodeHolder(const walker::DecodedPage& page,
                                     std::vector<walker::WalkedReference>* references) {
  uint32_t root = LoadLe32(page.bytes.data() + kHolderRootOffset);
  if (root != 0) references->push_back({root, kBTreePageType});
  return {};
}

// A tree's descriptor, its root and the placements its hook saw. Copyable,
// so that a rolled-back batch can go back to the state before it; the
// descriptor's owner always points at this object's placements. With a
// holder page, the root's parent, every change of the root is written
// there in the same transaction.
struct Tree {
  BTreeDescriptor descriptor{};
  Placements placed;
  uint32_t root = 0;
  uint32_t holder = 0;

  Tree(uint32_t page_size, uint32_t n) {
    uint16_t entry_size = EntrySizeFor(page_size, n);
    EXPECT_EQ(BtreeCheckGeometry(page_size, &entry_size), kVaultOk);
    BtreeDescInit(&descriptor, kBTreePageType, page_size, entry_size, &placed, CompareKey,
                  CompareEntry, EntryPlaced, nullptr);
    EXPECT_EQ(descriptor.max_entries, n);
  }
  Tree(const Tree& other) { *this = other; }
  Tree& operator=(const Tree& other) {
    descriptor = other.descriptor;
    descriptor.owner = &placed;
    placed = other.placed;
    root = other.root;
    holder = other.holder;
    return *this;
  }

  // Makes a holder page in its own transaction.
  int CreateHolder(TransactionManager* manager) {
    Transaction* transaction = txn_test::Begin(manager);
    PageDescriptor* page = nullptr;
    int result = TxnCreatePage(transaction, 0, &page, kHolderType, kLockCreated);
    if (result == kVaultOk) {
      holder = page->PageNumber();
      result = TxnMarkPageChanged(transaction, page, 1);
    }
    TxnFinish(transaction, &result);
    return result;
  }

  int Insert(Transaction* transaction, uint32_t key, uint8_t* root_changed = nullptr,
             uint32_t record = 0, uint32_t chain = 0) {
    std::vector<uint8_t> entry = EntryFor(key, descriptor.entry_size, record, chain);
    uint8_t changed = 0;
    int result = BtreeInsert(&descriptor, transaction, &root, holder, &changed, entry.data(), 0, 0);
    if (root_changed != nullptr) *root_changed = changed;
    return result == kVaultOk && changed != 0 ? WriteHolder(transaction) : result;
  }
  int Delete(Transaction* transaction, uint32_t key, std::vector<uint8_t>* removed = nullptr) {
    std::vector<uint8_t> copy(descriptor.entry_size, 0);
    uint8_t changed = 0;
    uint32_t from = 0;
    int result = BtreeDelete(&descriptor, transaction, &root, holder, &changed, 1, &key, nullptr, 0,
                             copy.data(), &from, 0);
    if (result == kVaultOk) placed.node_of.erase(key);
    if (removed != nullptr) *removed = copy;
    return result == kVaultOk && changed != 0 ? WriteHolder(transaction) : result;
  }

  int WriteHolder(Transaction* transaction) {
    if (holder == 0) return kVaultOk;
    PageDescriptor* page = nullptr;
    int result = TxnGetPage(transaction, holder, &page, 1);
    if (result == kVaultOk) result = TxnMakePageWritable(transaction, &page);
    if (result != kVaultOk) {
      if (page != nullptr) TxnReleasePage(transaction, page, result);
      return result;
    }
    StoreLe32(page->buffer + kHolderRootOffset, root);
    return TxnMarkPageChanged(transaction, page, 1);
  }

  // The root as the holder names it now, after compaction moved pages.
  uint32_t RootInHolder(TransactionManager* manager) const {
    PageDescriptor* page = nullptr;
    if (TxnManagerReadPage(manager, holder, 0, &page, nullptr) != kVaultOk) return 0;
    uint32_t named = LoadLe32(page->buffer + kHolderRootOffset);
    PageCacheRelease(manager->cache, page);
    return named;
  }
};

// A node as the reader decodes it.
struct DecodedNode {
  uint32_t page = 0;
  uint32_t parent = 0;
  uint16_t level = 0;
  std::vector<uint32_t> children;  // c + 1 slots of an inner node
  std::vector<uint32_t> keys;
  std::vector<std::vector<uint8_t>> entries;
};

struct TreeShape {
  std::vector<uint32_t> keys;  // in tree order
  std::vector<std::vector<uint8_t>> entries;
  std::map<uint32_t, DecodedNode> nodes;
  std::map<uint32_t, uint32_t> node_of;  // key to the node holding it
  uint32_t root_level = 0;
};

// Reads the tree from root outside any transaction and checks what every
// B-tree must hold: kind, entry size, count within n, n / 2 <= c except at
// the root, levels falling by one, all leaves at one depth, every child's
// +12 naming its parent, keys in order. Returns "" or the first problem.
inline std::string WalkTree(TransactionManager* manager, const BTreeDescriptor& descriptor,
                            uint32_t root, uint32_t root_parent, TreeShape* shape) {
  if (root == 0) return "";
  const uint32_t n = descriptor.max_entries;
  const uint32_t entries_at = 32 + (n + 1) * 4;
  const uint32_t page_size = manager->cache->page_size;
  int leaf_depth = -1;
  std::string problem;
  std::function<void(uint32_t, uint32_t, int, uint32_t)> visit = [&](uint32_t number,
                                                                     uint32_t parent, int level,
                                                                     uint32_t depth) {
    if (!problem.empty()) return;
    std::string where = "node " + std::to_string(number) + ": ";
    if (shape->nodes.count(number) != 0) {
      problem = where + "reached twice";
      return;
    }
    PageDescriptor* page = nullptr;
    if (TxnManagerReadPage(manager, number, 0, &page, nullptr) != kVaultOk) {
      problem = where + "unreadable";
      return;
    }
    std::vector<uint8_t> b(page->buffer, page->buffer + page_size);
    PageCacheRelease(manager->cache, page);
    DecodedNode node;
    node.page = number;
    node.parent = LoadLe32(&b[12]);
    node.level = LoadLe16(&b[24]);
    uint32_t count = LoadLe16(&b[28]);
    if ((b[8] & 15) != kBTreePageType || LoadLe16(&b[26]) != descriptor.entry_size || count > n) {
      problem = where + "type, entry size or count wrong";
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* entry = &b[entries_at + i * descriptor.entry_size];
      node.keys.push_back(KeyOf(entry));
      node.entries.emplace_back(entry, entry + descriptor.entry_size);
    }
    for (uint32_t i = 0; node.level > 0 && i <= count; ++i) {
      node.children.push_back(LoadLe32(&b[32 + 4 * i]));
    }
    if (node.parent != parent) {
      problem =
          where + "parent " + std::to_string(node.parent) + ", expected " + std::to_string(parent);
    } else if (level >= 0 && node.level != level) {
      problem = where + "level wrong";
    } else if (depth > 0 && count < n / 2) {
      problem = where + "only " + std::to_string(count) + " entries";
    } else if (count == 0 && node.level > 0) {
      problem = where + "empty inner node";
    }
    if (!problem.empty()) return;
    if (depth == 0) shape->root_level = node.level;
    shape->nodes[number] = node;
    if (node.level == 0) {
      if (leaf_depth < 0) leaf_depth = static_cast<int>(depth);
      if (leaf_depth != static_cast<int>(depth)) problem = where + "leaf at another depth";
    }
    for (uint32_t i = 0; i <= count && problem.empty(); ++i) {
      if (node.level > 0) visit(node.children[i], number, node.level - 1, depth + 1);
      if (i < count) {
        shape->keys.push_back(node.keys[i]);
        shape->entries.push_back(node.entries[i]);
        shape->node_of[node.keys[i]] = number;
      }
    }
  };
  visit(root, root_parent, -1, 0);
  if (!problem.empty()) return problem;
  for (size_t i = 1; i < shape->keys.size(); ++i) {
    if (shape->keys[i - 1] >= shape->keys[i]) return "keys out of order";
  }
  return "";
}

// The structure walker from the tree's root (or its holder page), then the
// reached pages against the allocator: nothing leaked, nothing free still
// referenced. Pages of type 2 and 4 stand in for the records entries name.
template <class Vault>
walker::Problems WalkStructures(Vault& vault, const Tree& tree) {
  walker::StructureWalker structures(vault.page_size(), walker::ReaderOf(vault.manager()));
  structures.SetDecoder(kBTreePageType, walker::DecodeBTreeNode);
  structures.SetDecoder(kBTreeRecordKind, walker::DecodeNoReferences);
  structures.SetDecoder(kBTreeChainKind, walker::DecodeNoReferences);
  structures.SetDecoder(kHolderType, DecodeHolder);
  walker::WalkRoot root = tree.holder != 0 ? walker::WalkRoot{tree.holder, kHolderType, 0}
                                           : walker::WalkRoot{tree.root, kBTreePageType, 0};
  walker::Problems problems = structures.Walk({root});
  for (std::string& problem : walker::CompareWithVault(structures, vault)) {
    problems.push_back(problem);
  }
  return problems;
}

// Runs step in a transaction of its own, committed when step and the
// commit succeed, else rolled back; returns the first error.
inline int RunTransaction(TransactionManager* manager,
                          const std::function<int(Transaction*)>& step) {
  Transaction* transaction = txn_test::Begin(manager);
  if (transaction == nullptr) return kVaultInternal;
  int result = step(transaction);
  TxnFinish(transaction, &result);
  return result;
}

}  // namespace btree_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_OBJECTS_BTREE_BTREE_TEST_TREE_H_
