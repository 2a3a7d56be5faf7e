// Searches of the vault engine: information about one path, and find
// first / next / close over one directory (or, recursively, its subtree)
// with a name mask or a query expression deciding which entries are
// returned. The walk and the filling of FindData are dir_find.h's.
//
// A search keeps its state in a search handle stored in the caller's
// FindData (its cursor slot). The handle names the vault context and the
// context's creation stamp: a handle used with another context, or after
// its vault closed (which frees the cursors), is refused with -29. Entries
// whose name begins with ':' (the hidden ":unlink") are never returned.
#ifndef CORVENNA_VAULT_API_VAULT_FIND_H_
#define CORVENNA_VAULT_API_VAULT_FIND_H_

#include <cstdint>

#include "vault/api/query_parser.h"
#include "vault/objects/dir_find.h"
#include "vault/storage/vault_context.h"

namespace corvenna {

// Search flag: names compare without case even in a case-sensitive vault.
constexpr uint32_t kFindIgnoreCase = 0x4000;
// Attribute filter that lets every object through.
constexpr uint32_t kFindAnyObject = 0x7FFFFFFF;

struct SearchHandle {
  VaultContext* context;
  FileTicks stamp;   // the context's creation time when the search began
  DirCursor* chain;  // null once the cursors are gone
};

// Fills data for the object the path names. -24 for search flags among the
// request bits.
int VaultGetFileInfo(VaultContext* context, const char16_t* path, uint32_t request,
                     uint8_t follow_links, FindData* data);
// The path's last component is the mask ('*', '?'); attribute_mask 0 means
// files and streams. Without wildcards the one entry is returned and no
// handle is kept. -12 when nothing matches.
int VaultFindFirst(VaultContext* context, const char16_t* path, uint32_t attribute_mask,
                   uint32_t flags, FindData* data);
// Every entry of the directory.
int VaultFindFirstInDirectory(VaultContext* context, const char16_t* path, uint32_t flags,
                              FindData* data);
// The entries for which the query is true.
int VaultFindFirstWithQuery(VaultContext* context, const char16_t* path, const char16_t* query,
                            uint32_t flags, FindData* data);
// -12 after the last entry (the handle is then gone); -29 for a handle of
// another or a closed vault.
int VaultFindNext(VaultContext* context, FindData* data);
int VaultFindClose(VaultContext* context, FindData* data);

// The search set-ups: each takes over one reference on dir and fills
// *chain; on failure the reference is released.
int CreateMaskSearch(ObjectNode* dir, SearchHandle* handle, FindData* data, uint32_t flags,
                     uint32_t attribute_mask, const char16_t* mask, uint32_t prefix_length,
                     const char16_t* directory_path, uint32_t path_length, char16_t separator,
                     bool case_sensitive);
int CreateQuerySearch(ObjectNode* dir, SearchHandle* handle, FindData* data, uint32_t flags,
                      const char16_t* query, const char16_t* directory_path, uint32_t path_length,
                      char16_t separator);

// The query resolver of a search: data is the search's query filter. Every
// name binds; names outside the entry's own fields read the typed named
// tag of that name.
int BindQueryAttribute(void* filter, const char16_t* name, QueryBinding* binding);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_VAULT_FIND_H_
