// The vault's generic B-tree: fixed-size entries kept sorted in node pages,
// inner nodes included (entries live in every node, not only the leaves).
// Every ordered index of a vault is one of these trees; its owner gives the
// entry size, the node kind and the hooks that order entries and follow
// where each entry lives.
//
// Every node is read and changed through a Transaction, so a failed call
// leaves the tree as it was once the caller rolls the transaction back. A
// descriptor is filled once and then only read; calls on one tree run in
// one transaction at a time, which the page locks enforce.
//
// Node page layout (little-endian), after the common page header:
//   offset 8     u8  node kind (low 4 bits: page type 3)
//   offset 12    u32 parent page (the root's: the owner's value, usually 0)
//   offset 24    u16 level, 0 for a leaf
//   offset 26    u16 entry size
//   offset 28    u16 entry count c, at most n
//   offset 32    (n + 1) x u32 child pages (all 0 in a leaf)
//   then         n x entry size, entries 0 to n - 1 in order
// Child i holds the entries before entry i, child c those after the last.
// Unused slots are zero. n = (page size - 36) / (entry size + 4).
#ifndef CORVENNA_VAULT_OBJECTS_BTREE_H_
#define CORVENNA_VAULT_OBJECTS_BTREE_H_

#include <cstdint>

#include "vault/storage/transactions.h"

namespace corvenna {

struct BTreeDescriptor;

// *result below 0 when the key sorts before the stored entry, 0 when equal,
// above 0 after.
using BTreeCompareKeyHook = int (*)(Transaction* transaction, const BTreeDescriptor* descriptor,
                                    const void* key, const uint8_t* stored, uint32_t node_page,
                                    uintptr_t auxiliary, int32_t* result);
using BTreeCompareEntryHook = int (*)(Transaction* transaction, const BTreeDescriptor* descriptor,
                                      const uint8_t* entry, uint32_t value, const uint8_t* stored,
                                      uint32_t node_page, uintptr_t auxiliary, int32_t* result);
// Told each time an entry is written into a node, also when a split, merge
// or borrow moves it.
using BTreeEntryPlacedHook = int (*)(Transaction* transaction, const BTreeDescriptor* descriptor,
                                     const uint8_t* entry, uint32_t node_page);
using BTreeNodeCreatedHook = void (*)(const BTreeDescriptor* descriptor, uint16_t level);

struct BTreeDescriptor {
  uint32_t max_entries;  // n
  uint16_t entry_size;
  uint16_t node_kind;
  void* owner;
  BTreeCompareKeyHook compare_key;
  BTreeCompareEntryHook compare_entry;
  BTreeEntryPlacedHook entry_placed;  // may be null
  BTreeNodeCreatedHook node_created;  // may be null
};

constexpr uint8_t kBTreePageType = 3;
constexpr uint32_t kBTreeMinimumEntries = 4;
constexpr uint16_t kBTreeAnyLevel = 65535;
constexpr uint32_t kBTreeNodeLevelOffset = 24;
constexpr uint32_t kBTreeNodeEntrySizeOffset = 26;
constexpr uint32_t kBTreeNodeCountOffset = 28;
constexpr uint32_t kBTreeNodeChildrenOffset = 32;

inline uint32_t BtreeMaxEntries(uint32_t page_size, uint32_t entry_size) {
  return page_size < 36 ? 0 : (page_size - 36) / (entry_size + 4);
}

// -24 when fewer than 4 entries fit a node; else widens *entry_size so that
// n entries fill the node exactly.
int BtreeCheckGeometry(uint32_t page_size, uint16_t* entry_size);

void BtreeDescInit(BTreeDescriptor* descriptor, uint16_t kind, uint32_t page_size,
                   uint16_t entry_size, void* owner, BTreeCompareKeyHook compare_key,
                   BTreeCompareEntryHook compare_entry, BTreeEntryPlacedHook entry_placed,
                   BTreeNodeCreatedHook node_created);

// A new node page (lock state 1) with parent, level and entry size set.
// With node null it is marked changed and released at once.
int BtreeCreateNode(const BTreeDescriptor* descriptor, Transaction* transaction,
                    uint32_t parent_page, uint16_t level, uint32_t* page_number,
                    PageDescriptor** node);

// Checks the node's kind, entry size and count, its parent (unless
// expected_parent is 0) and its level (unless kBTreeAnyLevel); logs every
// failed check (area 4) before returning -3.
int BtreeCheckNode(const DiagnosticSink* sink, const BTreeDescriptor* descriptor,
                   const PageDescriptor* node, uint32_t expected_parent, uint16_t expected_level);

// Searches one node for key (key hook) or, with key null, for entry (entry
// hook). *position is the index of the entry found, or the number of
// entries that sort before it.
int BtreeNodeSearch(const BTreeDescriptor* descriptor, Transaction* transaction,
                    const PageDescriptor* node, const void* key, const uint8_t* entry,
                    uint32_t value, uintptr_t auxiliary, uint16_t* position, uint8_t* found);

// Descends from root to the node that holds the key or would hold it in
// its child slot *position; that node is returned held (release it with
// TxnReleasePage). A root of 0 gives 0 with *node null.
int BtreeFind(const BTreeDescriptor* descriptor, Transaction* transaction, uint8_t lock,
              uint32_t root, uint32_t root_parent, const void* key, const uint8_t* entry,
              uint32_t value, PageDescriptor** node, uint16_t* position, uint8_t* found,
              uintptr_t auxiliary);

// Where a walk in key order stands: the last entry it returned.
struct BTreeStepState {
  uint8_t* last_entry;  // entry_size bytes, the caller's
  uint8_t started;      // 0: the next step returns the first entry
};

// Copies the next entry in order into state->last_entry and reports the
// node it lives in; -12 after the last.
int BtreeStep(const BTreeDescriptor* descriptor, Transaction* transaction, uint8_t lock,
              uint32_t root, uint32_t root_parent, BTreeStepState* state, uint32_t* node_page,
              uintptr_t auxiliary);
// Finds key and starts the walk there: the entry itself, or with skip_equal
// the first entry after it. -12 when nothing follows.
int BtreeFindAndStep(const BTreeDescriptor* descriptor, Transaction* transaction, uint8_t lock,
                     uint32_t root, uint32_t root_parent, const void* key, uint8_t skip_equal,
                     BTreeStepState* state, uint32_t* node_page, uintptr_t auxiliary);

// Called for each entry in order until it fails or sets *stop.
using BTreeEnumerateHook = int (*)(void* context, uint32_t node_page, const uint8_t* entry,
                                   uint32_t index, uint8_t* stop);
int BtreeEnumerate(const BTreeDescriptor* descriptor, Transaction* transaction, uint32_t root,
                   uint32_t root_parent, BTreeEnumerateHook hook, void* context);
// The entries of one node only.
int BtreeEnumerateNode(const BTreeDescriptor* descriptor, const PageDescriptor* node,
                       BTreeEnumerateHook hook, void* context);

// Frees every node of the tree, children before their parent.
int BtreeFreeTree(const BTreeDescriptor* descriptor, Transaction* transaction, uint32_t root,
                  uint32_t root_parent);

// -5 when an equal entry exists. A split of the root replaces *root and
// sets *root_changed to 0xFF.
int BtreeInsert(const BTreeDescriptor* descriptor, Transaction* transaction, uint32_t* root,
                uint32_t root_parent, uint8_t* root_changed, const uint8_t* entry, uint32_t value,
                uintptr_t auxiliary);

// Removes the entry matching key (key hook) or, with key null, entry;
// -8 when none does. removed and removed_from may be null.
int BtreeDelete(const BTreeDescriptor* descriptor, Transaction* transaction, uint32_t* root,
                uint32_t root_parent, uint8_t* root_changed, uint8_t free_empty_root,
                const void* key, const uint8_t* entry, uint32_t value, uint8_t* removed,
                uint32_t* removed_from, uintptr_t auxiliary);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_BTREE_H_
