// B-tree nodes as page type 3: the page-type methods that let commit,
// compaction and check and repair find and rewrite the references a node
// holds, the walks that read a whole tree outside any transaction, and the
// bottom-up rebuild that replaces a damaged or sparse tree by a compact,
// balanced one.
//
// References of a node, in this order (the "reference index" counts only
// the non-zero ones): the child slots 0 to c (kind 3), then per entry its
// first u32, the page of its object record (kind 2), and its second u32, a
// page chain (kind 4). Every type-3 tree's entries begin with these two
// page numbers.
//
// The methods read the node's geometry from the node itself (entry size at
// +26, n derived from it and the page size) and treat it as outside input:
// a node whose geometry or count is impossible gives -3. The walks and the
// rebuild run on one thread while no transaction changes the tree (check
// and repair, or a caller holding the tree's owner).
#ifndef CORVENNA_VAULT_OBJECTS_BTREE_PAGES_H_
#define CORVENNA_VAULT_OBJECTS_BTREE_PAGES_H_

#include <cstdint>

#include "vault/objects/btree.h"
#include "vault/objects/object_node.h"
#include "vault/storage/page_types.h"

namespace corvenna {

constexpr uint8_t kBTreeRecordKind = 2;
constexpr uint8_t kBTreeChainKind = 4;
// Capacities are computed for levels 0 to 8 at most.
constexpr uint32_t kBTreeRebuildMaxLevel = 8;

// Slot 6: the reference group at index (children first, then each entry
// with a page), up to two references; more is set when a group follows.
struct BTreeReferenceGroup {
  uint32_t index;     // in
  uint32_t pages[2];  // out
  uint8_t kinds[2];   // out
  uint32_t count;     // out: 0 past the last group
  uint8_t more;       // out
};

// Slot 7: clears the reference at *index (a child slot, or both page
// fields of an entry); index becomes the first reference cleared, and the
// pages cleared are reported so that the caller can walk them.
struct BTreeClearReference {
  uint32_t index;     // in/out
  uint32_t pages[2];  // out
  uint8_t kinds[2];   // out
  uint32_t count;     // out: 0 when index was past the last reference
};

// Pages and entries of a tree as BtreeCollect gathers them. The arrays grow
// as needed; BtreeCollectionFree releases them.
struct BTreeCollection {
  uint8_t* entries = nullptr;  // entry_count x entry size, in key order
  uint32_t entry_count = 0;
  uint32_t entry_capacity = 0;
  uint32_t* nodes = nullptr;  // depth first, the root first
  uint32_t node_count = 0;
  uint32_t node_capacity = 0;
};
void BtreeCollectionFree(BTreeCollection* collection);

// Slot 8: rebuilds the tree whose root is the page given. descriptor may
// be null: the geometry then comes from the root node. freed receives the
// node pages the new tree does not use (free them with std::free).
// With repair, entries whose record page slot 7 cleared are left out, and
// a tree that would need more node pages than it has is refused with -24
// before any page changes: a repair cannot trust the allocator's bitmaps.
struct BTreeRebuildArguments {
  const BTreeDescriptor* descriptor;  // in
  uint32_t* freed;                    // out
  uint32_t freed_count;               // out
  uint8_t repair = 0;                 // in
};

// Reads the tree below node (its +12 taken as it is, level any) outside any
// transaction, depth first: node, then for each child slot i its subtree
// and entry i. Each node is checked (-3, logged); -19 when an array cannot
// grow. A zero child slot in an inner node is skipped.
int BtreeCollect(TransactionManager* manager, const BTreeDescriptor* descriptor, uint32_t node,
                 BTreeCollection* collection);

// Replaces the tree at root by a balanced one holding the same entries,
// built bottom-up: the root keeps its page number, node pages come from
// the collected ones in collection order and, when the balanced tree needs
// more, from the allocator (marked used). Each entry's record and chain
// pages get their new node as parent. Pages left over are returned in
// *freed (std::free) for the caller to free. -24, before any page changes,
// when more entries than nine levels hold. No transaction runs: nodes are
// written through the page cache with sync, and the entry-placed hook is
// not called; the parent fields of the entries' pages follow them instead.
int BtreeRebuild(TransactionManager* manager, const BTreeDescriptor* descriptor, uint32_t root,
                 uint32_t** freed, uint32_t* freed_count);

// Level capacities for m entries with n per node: c(0) = n, c(k + 1) =
// c(k) x (n + 1) + n while c(k) < m and k < 8. Returns the top level k in
// *top; -24 when c(8) < m.
int BtreeLevelCapacities(uint32_t n, uint64_t m, uint64_t capacities[kBTreeRebuildMaxLevel + 1],
                         uint32_t* top);

// Entries of one object in a tree: the enumeration hook keeps a copy of
// each entry whose first field names the object's header page.
struct BTreeMatchCollection {
  uint32_t header_page;  // in
  uint16_t entry_size;   // in
  uint8_t* entries = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
};
void BtreeMatchCollectionFree(BTreeMatchCollection* collection);
int BtreeCollectHook(void* context, uint32_t node_page, const uint8_t* entry, uint32_t index,
                     uint8_t* stop);

// Deletes every entry whose first field is header_page. None at all is
// corruption (area 17, code 12944, the header page logged) and gives -3.
int BtreeRemoveMatching(const BTreeDescriptor* descriptor, Transaction* transaction, uint32_t* root,
                        uint32_t root_parent, uint8_t* root_changed, uint32_t header_page);

// The directory-index reference of an object (record 0xF101): the root of
// its tree and the record page that names it, which is the root's parent.
// -12 when the object has none. The record is read without counting as an
// access: a structural lookup, usually followed by a change of the tree.
int BtreeIndexRecordLookup(ObjectNode* node, Transaction* transaction, uint32_t* root,
                           uint32_t* record_page);

// The type-3 descriptor (slots 4 to 10) and its registration.
extern const PageTypeDescriptor kBTreePageDescriptor;
int BtreePageTypeRegister(PageTypeTable* table);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_BTREE_PAGES_H_
