// Compaction: the used pages at the end of a vault move into free pages
// lower down, every reference to them is rewritten through the page-type
// descriptors, and the vault shrinks. Each batch of moves is one internal
// transaction whose commit finishes the moves (parent reference, children's
// parent fields, the moved-page hook) and frees the old places; an error
// rolls back only the batch it met.
//
// Threads: compaction holds the manager lock for its whole run, so user
// transactions wait to start; with the yield flag it stops at its next
// progress step once one waits. It runs only while no transaction is
// active. The counters of running compactions and waiting starters are
// guarded by the manager's second lock.
//
// Progress hooks are the engine's: (context, code, 0, done, total, -1,
// stop byte); a compaction stops when the hook sets the byte.
#ifndef CORVENNA_VAULT_STORAGE_COMPACTION_H_
#define CORVENNA_VAULT_STORAGE_COMPACTION_H_

#include <cstdint>

#include "vault/storage/page_allocator.h"
#include "vault/storage/transactions.h"

namespace corvenna {

constexpr int kProgressCompactOnRequest = 14;
constexpr int kProgressResize = 15;
constexpr int kProgressRecount = 16;

constexpr uint32_t kCompactRecountFirst = 1;
constexpr uint32_t kCompactYield = 2;

// The smallest size the free pages allow, less the reserve: whole groups at
// the end go with their bitmap page. Never below the allocator's minimum.
uint32_t CompactionTargetSize(PageAllocator* allocator);

// Moves used pages from the top down into lower free pages until target,
// then resizes the vault to what the moves left. -10 when a compaction is
// running or a transaction is active; -3 (diagnostics 19358 for a parent
// that does not name a page, 19362 for a child that does not name it as its
// parent) for a broken link; -26 when stopped, after committing what it
// moved. *new_size is the vault's size afterwards.
int TxnManagerCompact(TransactionManager* manager, uint8_t yield, uint32_t target,
                      uint32_t* new_size, uint32_t* moved, int progress_code,
                      void* progress_context, AllocatorProgressHook progress);

// Compaction to the target size with flags kCompactRecountFirst and
// kCompactYield. -10 while a compaction runs; with a transaction active it
// does nothing: 0, *moved 0, *pages_left 1. *pages_left is the new size
// less the target.
int TxnManagerCompactOnRequest(TransactionManager* manager, uint32_t flags, uint32_t* moved,
                               uint32_t* pages_left, void* progress_context,
                               AllocatorProgressHook progress);

// Shrinks by compaction or grows the vault to pages. -10 while a
// transaction is active or a compaction runs; -25 when the data needs more.
int TxnManagerResize(TransactionManager* manager, uint32_t pages, void* progress_context,
                     AllocatorProgressHook progress);

// Automatic compaction when more than percent of the vault's pages after
// the first bitmap page are free beyond the reserve; 0 turns it off. The
// hook (may be null) can veto each one.
void TxnManagerSetAutoCompact(TransactionManager* manager, uint32_t percent, void* context,
                              ShouldCompactHook hook);
// The maintenance thread's events (either may be null): request is set in
// place of compacting at once; activity at each user transaction's start.
void TxnManagerSetMaintenanceEvents(TransactionManager* manager, PlatEvent* request,
                                    PlatEvent* activity);

// Run when the last active user transaction ends, holding no manager lock.
void TxnManagerIdleWork(TransactionManager* manager);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_COMPACTION_H_
