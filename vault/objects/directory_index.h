// The directory name index: each directory keeps its entries in one B-tree
// whose root its 0xF101 reference record names. An entry maps a name to the
// header page of the child object; the first n UTF-16 units of the name
// live in the entry, the rest in a page chain of type 4.
//
// Index entry (little-endian), entry size 2n + 8 (or more, when the B-tree
// geometry widens it; n follows the final size):
//   offset 0   u32 header page of the object
//   offset 4   u32 first page of the long-name chain, 0 for n units or fewer
//   offset 8   the first n units of the name, zero-padded
// Long-name chain: the units after the first n, (page size - 32) / 2 per
// page; its owner and its first page's parent is the node holding the
// entry. The object's header page names that node as its parent too.
//
// Names are ordered without case, ties broken exactly when the index is
// case-sensitive (case modes 1 and 2); in mode 0 names differing only in
// case are one key. Lookups follow the vault's case mode: 0 insensitive,
// 1 exact, 2 exact first and then insensitive.
//
// Every call takes the directory's node, with its object lock held by the
// caller, and the running transaction; changes mark the directory's header
// page dirty first and end by updating its modification and change times.
#ifndef CORVENNA_VAULT_OBJECTS_DIRECTORY_INDEX_H_
#define CORVENNA_VAULT_OBJECTS_DIRECTORY_INDEX_H_

#include <cstdint>
#include <string>

#include "vault/objects/btree.h"
#include "vault/objects/object_node.h"
#include "vault/storage/transactions.h"

namespace corvenna {

constexpr uint32_t kDirEntryObjectOffset = 0;
constexpr uint32_t kDirEntryChainOffset = 4;
constexpr uint32_t kDirEntryNameOffset = 8;
constexpr uint32_t kDirDirectoryTimes = 0x2080;
// DirLookupObject flag: in case mode 2, try the exact name first.
constexpr uint32_t kDirLookupExactFirst = 1;

struct DirIndexDescriptor {
  BTreeDescriptor tree;   // node kind 3
  uint32_t inline_units;  // n
  uint32_t units_per_chain_page;
  uint8_t case_sensitive;  // the index's order breaks ties exactly
};

// inline_name_length 0 takes the default entry size for the page size (up
// to 512 bytes: 64, 1024: 72, 2048: 96, else 136); a configured length of 3
// or less gives -24, as does a page where fewer than 4 entries fit. The
// depth hook (may be null) hears of each node created; depth_owner becomes
// the tree descriptor's owner, which only that hook reads.
int DirIndexDescriptorInit(DirIndexDescriptor* descriptor, uint32_t page_size,
                           uint16_t inline_name_length, uint8_t case_mode, void* depth_owner,
                           BTreeNodeCreatedHook depth_hook);

// Open child nodes name node as their parent, or it has an index root.
int ObjectHasChildren(ObjectNode* node, Transaction* transaction, bool* has);
int DirContainsName(ObjectNode* dir, Transaction* transaction, const char16_t* name,
                    uint32_t length, bool* contains);
// The child named, loaded through the registry with dir as its parent;
// code_when_missing without index or match. stored_name (may be null)
// receives the name as stored.
int DirLookupObject(ObjectNode* dir, Transaction* transaction, const char16_t* name,
                    uint32_t length, uint32_t flags, int code_when_missing, ObjectNode** node,
                    std::u16string* stored_name);
// Creates an object under the name (-5 when it exists). With open_existing
// an existing object having any of the attribute bits is returned instead,
// with *created false.
int DirCreateEntry(ObjectNode* dir, Transaction* transaction, const char16_t* name, uint32_t length,
                   uint32_t attributes, uint32_t permissions, uint32_t uid, uint32_t gid,
                   uint8_t open_existing, ObjectNode** node, bool* created);
// Links an existing object under entry (as DirRemoveEntry gave it, its chain
// owned by entry_owner_page), or under new_name when one is given. The
// object's parent becomes dir; a rollback restores the previous one.
int DirInsertEntry(ObjectNode* dir, Transaction* transaction, ObjectNode* node,
                   const uint8_t* entry, uint32_t entry_owner_page, const char16_t* new_name,
                   uint32_t length);
// Removes the entry with the case rule (-8 without index or match). node
// (may be null) receives the object; with entry (entry size bytes, may be
// null) the entry and its chain go to the caller, owned by
// *entry_owner_page, else the chain is freed. keep leaves an emptied root
// node in place.
int DirRemoveEntry(ObjectNode* dir, Transaction* transaction, const char16_t* name, uint32_t length,
                   uint32_t flags, ObjectNode** node, uint8_t* entry, uint32_t* entry_owner_page,
                   uint8_t keep);
int DirRenameEntry(ObjectNode* dir, Transaction* transaction, const char16_t* old_name,
                   uint32_t old_length, const char16_t* new_name, uint32_t new_length);
// Removes every entry naming header_page, freeing their chains (-3 when
// there is none).
int DirRemoveObjectEntries(ObjectNode* dir, Transaction* transaction, uint32_t header_page);

// The full name of an entry whose chain is owned by owner_page.
int DirReadEntryName(Transaction* transaction, const DirIndexDescriptor* descriptor,
                     const uint8_t* entry, uint32_t owner_page, std::u16string* name);
// A step of a walk in index order: the first entry after the one named
// (at or after it with inclusive; the very first entry with name null),
// its object's header page and its stored name; -12 past the last. Each
// step descends from the root by name, so entries added or removed between
// steps (splits and merges too) never lose the walk's place.
int DirIndexStep(ObjectNode* dir, Transaction* transaction, const char16_t* name, uint32_t length,
                 bool inclusive, uint32_t* header_page, std::u16string* stored_name);

// The root of dir's index (0 when it has none) and the record page naming
// it, the root's parent (record_page may be null).
int DirIndexRoot(ObjectNode* dir, Transaction* transaction, uint32_t* root, uint32_t* record_page);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_DIRECTORY_INDEX_H_
