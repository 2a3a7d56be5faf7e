// Directory enumeration: a walk over a directory's name index, and with the
// recursive flag over its whole subtree in pre-order, that reports each
// entry a match hook accepts into a caller-owned FindData.
//
// A search is a chain of DirCursors, one per directory being walked, from
// the innermost outwards; the caller keeps the innermost. Each cursor is
// registered on its directory's node while it lives, so that closing the
// node (at registry shut-down) frees it. After the vault has closed, the
// chain is gone: only the FindData's texts may still be freed.
//
// Threads: one search is used by one thread at a time. Each step takes the
// directory's object lock to read the index, then the entry's lock (never
// both) for the hook and the fill.
#ifndef CORVENNA_VAULT_OBJECTS_DIR_FIND_H_
#define CORVENNA_VAULT_OBJECTS_DIR_FIND_H_

#include <cstdint>
#include <string>

#include "foundation/base/time_helpers.h"
#include "vault/objects/find_data.h"
#include "vault/objects/object_node.h"
#include "vault/storage/crypto_context.h"
#include "vault/storage/transactions.h"

namespace corvenna {

// Request bits: what FindDataFill fills.
enum FindRequest : uint32_t {
  kFindName = 1,
  kFindFullPath = 2,
  kFindAttributes = 4,  // ids, ownership, creation time, encryption, compression
  kFindSizes = 8,
  kFindStorageUsed = 16,
  kFindTimes = 32,
  kFindLinkTarget = 64,  // only for objects with attribute 32
  kFindLocaleTexts = 0x100,
};
// Search flags beside the request bits.
constexpr uint32_t kFindDotEntries = 0x1000;
constexpr uint32_t kFindRecursive = 0x2000;

// Frees the texts and zeroes every field but the kept word.
void FindDataClear(FindData* data);
// Frees the texts only.
void FindDataFreeTexts(FindData* data);

// Fills data for node, the entry name of directory_path (name empty for the
// directory itself), with the request bits: 1 the name, 2 the path joined
// with separator, the record fields, 0x100 the locale copies of name, path
// and link target. The caller holds node's object lock. Texts of an earlier
// fill are freed first.
int FindDataFill(FindData* data, Transaction* transaction, ObjectNode* node, uint32_t request,
                 char16_t separator, const char16_t* directory_path, uint32_t path_length,
                 const char16_t* name, uint32_t name_length);

// Pages of the object's record chain, of its name index with the long-name
// chains, of its block map and data, and of a long link target, in bytes.
int ObjectGetStorageUsed(ObjectNode* node, Transaction* transaction, uint64_t* bytes);

// Sets *matched to accept the entry; a code other than 0 ends the step and
// is returned by DirFindNext.
using DirMatchHook = int (*)(void* filter, Transaction* transaction, bool dot_entry,
                             ObjectNode* child, const char16_t* directory_path,
                             uint32_t path_length, const char16_t* name, uint32_t name_length,
                             bool* matched);
using DirFreeHook = void (*)(void* filter);

struct DirSearch {
  char16_t separator;
  ObjectNode* root;  // one reference, the search's own
  uint32_t flags;    // request bits and search flags
  void* filter;
  DirMatchHook match;     // null: every entry
  DirFreeHook free_hook;  // null: the filter is not the search's
  std::u16string start;   // the root walk begins at the first name not before it
  uint32_t live_cursors;  // the search goes with the last
};

struct DirCursor {
  DirSearch* search;
  DirCursor* parent;  // the enclosing directory's cursor
  ObjectNode* directory;
  DirCursor* next_on_node;  // the directory node's list of cursors
  std::u16string path;      // the directory's full path ("" for the vault root)
  std::u16string name;      // the last index entry returned: where the walk resumes
  uint8_t first_call;
  uint8_t ended;
  uint8_t dot_entries;  // still to report: 3 ("." then "..") or 0
  ObjectNode* child;    // the entry being looked at, while a step runs
};

// Clears data and starts a search of root (which gets a reference of the
// search's own), the first entry for DirFindNext. The root path is
// normalised (-13 for an invalid name); start_name (may be null) makes the
// root's walk begin there. When the search cannot be made the free hook is
// called on the filter.
int DirFindFirst(FindData* data, DirCursor** chain, ObjectNode* root, uint32_t flags,
                 char16_t separator, const char16_t* root_path, uint32_t root_path_length,
                 const char16_t* start_name, uint32_t start_length, void* filter,
                 DirMatchHook match, DirFreeHook free_hook);
// Frees data's texts and advances to the next accepted entry, filled into
// data; -12 after the last. On any failure the chain stays valid for close.
int DirFindNext(FindData* data, DirCursor** chain, Transaction* transaction);
// Frees every cursor of the chain (releasing their nodes, and with the last
// the search), then data's texts, and clears data. Returns pending.
int DirFindClose(FindData* data, DirCursor** chain, int pending);

// From ObjectNodeClose, under the node's lock at registry shut-down: frees
// every cursor registered on node without releasing nodes (the registry
// frees them all), and a search with its last cursor.
void DirCursorsCloseOnNode(ObjectNode* node);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_DIR_FIND_H_
