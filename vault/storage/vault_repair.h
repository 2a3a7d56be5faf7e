// Check and repair of a closed vault: every page reachable from the root
// directory is walked through the page-type descriptors, references to
// pages that are damaged or do not belong where they are found are
// dropped, and the allocation bitmaps are rebuilt from what the walk
// reached, so that unreachable pages become free and reachable ones used.
//
// The run owns the context it is given from open to close; nothing else may
// use that context meanwhile. Every page read is outside input: a page
// reached a second time (a cycle, or a page two owners claim) is a damaged
// reference for its second referrer and is never freed while the first
// still reaches it. A vault repaired once is left unchanged by a second run.
#ifndef CORVENNA_VAULT_STORAGE_VAULT_REPAIR_H_
#define CORVENNA_VAULT_STORAGE_VAULT_REPAIR_H_

#include <cstdint>

#include "vault/storage/vault_context.h"

namespace corvenna {

// Operation code of the bitmap rebuild's progress.
constexpr int kRepairRecountProgress = 5;
// Operation code of the walk's progress.
constexpr int kRepairWalkProgress = 1;

// What the walk reached, one bitmap of G bits per group, bit i standing for
// page (bitmap page + 1 + i), in 64-bit words (bit i in word i / 64 at
// position i mod 64): byte for byte the committed bitmap of a bitmap page,
// so each group's map replaces it as it is. claimed marks the pages the
// walk entered, so that a second reference to one is refused.
struct PageUsageMap {
  void* progress_data;
  VaultProgressHook progress;
  uint32_t progress_count;
  uint32_t group_count;
  uint32_t words_per_group;
  uint64_t** groups;
  uint64_t** claimed;
  uint32_t depth;  // of the walk now: a chain deeper than any real one is damage
};

// -19 without memory (everything taken is given back).
int UsageMapCreate(VaultContext* context, void* progress_data, VaultProgressHook progress,
                   PageUsageMap** map);
void UsageMapFree(PageUsageMap* map);
// Pages outside the groups and bitmap pages are ignored.
void UsageMapSet(VaultContext* context, PageUsageMap* map, uint32_t page, uint8_t used);

// One page of the walk and everything below it: the page must not be a
// shadow copy, its owner field (+12) must name parent and its type must
// match hint. -3 for a page that fails (its parent drops the reference
// when its kind can); other errors end the run. With drop the page and
// what it reaches are cleared from the map instead. *changed reports to the
// parent that this page, of the parent's own kind, was rewritten.
int RepairWalkPage(VaultContext* context, PageUsageMap* map, uint32_t parent, uint8_t parent_kind,
                   uint8_t hint, uint32_t page, uint8_t drop, uint8_t* changed);

// Opens the vault at path on context (which has a storage back-end and no
// vault open), replays the journal a crashed session left, walks it,
// rebuilds its bitmaps, clears its journal and session marker and closes
// it. An encrypted vault needs its password: a
// wrong or missing one gives -16 before anything is written. page_size and
// flags are not used. Progress as (data, operation, 0, done, total, 0,
// cancel byte). 0 or the first error; on an error before the rebuild the
// bitmaps stay as they were.
int VaultCheckAndRepair(VaultContext* context, const char16_t* path, uint32_t page_size,
                        uint32_t flags, const uint8_t* password, uint32_t password_length,
                        void* progress_data, VaultProgressHook progress);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_VAULT_REPAIR_H_
