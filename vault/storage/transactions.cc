/*
 * Runs page transactions over the page cache: pages are locked, created, shadowed, moved and freed
 * for a Transaction, then committed or rolled back. A lock record sits in the manager's hash table
 * and its owner's list, while the page's header carries the same state and links to the page
 * registered before it, so recovery can walk the chain from disk. With a journal, commit flushes
 * the pages, fills a slot with the chain's end, settles home pages and bitmap, then clears the
 * slot. TxnBegin opens a transaction; TransactionCommit, TxnRollback or TxnFinish ends it and
 * gives up its pointer.
 */
#include "vault/storage/transactions.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "vault/storage/byte_order.h"
#include "vault/storage/compaction.h"
#include "vault/storage/vault_result.h"

namespace corvenna {

namespace {

// Stored last by TxnManagerInit and cleared by TxnManagerDestroy, so any other value means that
// the manager is not ready for use.
constexpr uint32_t kInitialisedMarker = 0x54584E4D;  // "TXNM"
// State changes mask the header byte with this first, so its top three bits survive. With 0xA1 in
// the byte, storing state 2 gives 0xA0 | 2 = 0xA2.
constexpr uint8_t kStateHighBits = 0xE0;

uint8_t HeaderState(const PageDescriptor* page) {
  return page->buffer[kPageStateOffset] & kPageStateMask;
}

uint8_t HeaderType(const PageDescriptor* page) {
  return page->buffer[kPageTypeOffset] & kPageTypeMask;
}

// commit_failed is set when a commit fails past the point of rollback and cleared again only by
// TxnManagerInit, so one such failure ends all page changes under this manager.
bool ChangesRefused(const TransactionManager* manager) {
  return manager->read_only != 0 || manager->commit_failed.load(std::memory_order_acquire);
}

// Without all three, a commit still settles pages and bitmap bits but skips the slot and the
// flushes around it.
bool Journaled(const TransactionManager* manager) {
  return manager->journal != 0 && manager->add_slot != nullptr && manager->remove_slot != nullptr;
}

// --- Lock records --------------------------------------------------------

// Under the manager lock.
PageLock* FindLock(TransactionManager* manager, uint32_t page_number) {
  HashMapU32Item* item = nullptr;
  // The map hands back the item embedded in the record. The cast below holds only while that item
  // is the first member of PageLock.
  HashMapU32Find(&manager->locks, page_number, &item);
  return reinterpret_cast<PageLock*>(item);
}

// The pointer stays valid after the guard is gone, because a lock is dropped only on behalf of the
// transaction that owns it. Another transaction's lock gives null, the same as no lock.
PageLock* FindOwnLock(Transaction* transaction, uint32_t page_number) {
  TransactionManager* manager = transaction->manager;
  PlatMutexGuard guard(&manager->lock);
  PageLock* lock = FindLock(manager, page_number);
  return lock != nullptr && lock->owner == transaction ? lock : nullptr;
}

PageLock* TakeLockRecord(TransactionManager* manager) {
  // The pool is linked through next, the field that also links a transaction's list. A record is
  // in one or the other, not both.
  PageLock* lock = manager->free_locks;
  if (lock != nullptr) {
    manager->free_locks = lock->next;
    --manager->free_lock_count;
  } else {
    lock = static_cast<PageLock*>(std::malloc(sizeof(PageLock)));
  }
  // A pooled record still has its last owner's values and a fresh one has none, so both are
  // cleared. Null goes back to the caller when memory ran out.
  if (lock != nullptr) std::memset(lock, 0, sizeof(PageLock));
  return lock;
}

void ReturnLockRecord(TransactionManager* manager, PageLock* lock) {
  // With a maximum of 64, the 65th idle record goes back to the heap instead of the pool.
  if (manager->free_lock_count >= manager->free_lock_maximum) {
    std::free(lock);
    return;
  }
  lock->next = manager->free_locks;
  manager->free_locks = lock;
  ++manager->free_lock_count;
}

// Null for after means the head. In a list A, B, linking C behind A gives A, C, B, behind B makes
// C the tail, and null gives C, A, B. The walk at commit relies on this order.
void LinkLock(Transaction* transaction, PageLock* lock, PageLock* after) {
  lock->previous = after;
  lock->next = after != nullptr ? after->next : transaction->lock_head;
  if (lock->next != nullptr) {
    lock->next->previous = lock;
  } else {
    transaction->lock_tail = lock;
  }
  if (after != nullptr) {
    after->next = lock;
  } else {
    transaction->lock_head = lock;
  }
}

// The lock's own links stay as they are; ReturnLockRecord, which follows in DropLock, overwrites
// next or frees the record.
void UnlinkLock(Transaction* transaction, PageLock* lock) {
  if (lock->previous != nullptr) {
    lock->previous->next = lock->next;
  } else {
    transaction->lock_head = lock->next;
  }
  if (lock->next != nullptr) {
    lock->next->previous = lock->previous;
  } else {
    transaction->lock_tail = lock->previous;
  }
}

// Under the manager lock: out of the table and the list, back to the pool.
void DropLock(Transaction* transaction, PageLock* lock) {
  // The transaction passed in must be the lock's owner, since the record is unlinked from that
  // transaction's head and tail.
  HashMapU32Remove(&transaction->manager->locks, &lock->item);
  UnlinkLock(transaction, lock);
  ReturnLockRecord(transaction->manager, lock);
}

// Tells the caller whether the record is new. LockGotPage prepares a page only for a new lock, and
// WalkChain takes a lock already held as a loop in the chain.
enum class LockOutcome { kMade, kAlreadyHeld };

// The page lock of the Part's three cases. On -10 *holder is the other
// transaction, with one reference taken on it.
int TakePageLock(Transaction* transaction, uint32_t page_number, uint8_t type, uint8_t state,
                 PageLock* after, PageLock** out_lock, Transaction** holder, LockOutcome* outcome) {
  TransactionManager* manager = transaction->manager;
  PlatMutexGuard guard(&manager->lock);
  PageLock* lock = FindLock(manager, page_number);
  if (lock == nullptr) {
    lock = TakeLockRecord(manager);
    if (lock == nullptr) return kVaultOutOfMemory;
    lock->item.key = page_number;
    lock->owner = transaction;
    lock->references = 1;
    lock->type = type & kPageTypeMask;
    // A fresh record has no state to keep, so it starts as unchanged, which lets
    // ReleaseLockReference drop it again.
    lock->state = state == kLockKeepState ? static_cast<uint8_t>(kLockUnchanged) : state;
    // The record is in no transaction's list yet, so a failed insert only has to hand it back.
    if (HashMapU32Insert(&manager->locks, &lock->item) != kVaultOk) {
      ReturnLockRecord(manager, lock);
      return kVaultOutOfMemory;
    }
    LinkLock(transaction, lock, after);
    *out_lock = lock;
    *outcome = LockOutcome::kMade;
    return kVaultOk;
  }
  // Taking a page again adds a reference and, unless the caller asks to keep it, replaces the
  // state. The type stays as first recorded.
  if (lock->owner == transaction) {
    if (state != kLockKeepState) lock->state = state;
    ++lock->references;
    *out_lock = lock;
    *outcome = LockOutcome::kAlreadyHeld;
    return kVaultOk;
  }
  *holder = lock->owner;
  // This reference keeps the holder's record and its event out of the pool while the caller waits.
  // It must be given up with DropReference, which WaitForHolder does itself.
  ++lock->owner->references;
  return kVaultSharingViolation;
}

// Drops one reference; a lock without a state goes with its last one.
void ReleaseLockReference(Transaction* transaction, uint32_t page_number) {
  TransactionManager* manager = transaction->manager;
  PlatMutexGuard guard(&manager->lock);
  PageLock* lock = FindLock(manager, page_number);
  // TxnReleasePage also comes here for pages got without the lock flag; those this transaction has
  // no lock on pass through untouched.
  if (lock == nullptr || lock->owner != transaction) return;
  // A lock with a state stays at a count of one, because commit and rollback find their pages
  // through the lock list. An unchanged page got three times needs three releases: 3, 2, 1, gone.
  if (lock->references > 1) {
    --lock->references;
  } else if (lock->state == kLockUnchanged) {
    DropLock(transaction, lock);
  }
}

// The page's header is not touched here. Callers go on to RegisterPage or update the header
// themselves, so that lock and page agree.
void SetLockState(Transaction* transaction, PageLock* lock, uint8_t state) {
  PlatMutexGuard guard(&transaction->manager->lock);
  lock->state = state;
}

// --- Transaction records -------------------------------------------------

void ClearHandlersAndNotes(Transaction* transaction) {
  // Frees the records without calling the handlers; calling them is left to commit and rollback.
  while (transaction->handlers != nullptr) {
    TxnCompletionHandler* next = transaction->handlers->next;
    delete transaction->handlers;
    transaction->handlers = next;
  }
  std::free(transaction->bitmap_pages);
  transaction->bitmap_pages = nullptr;
  // Count and capacity go to zero with the array, so that TxnNoteBitmapPage allocates afresh when
  // the record is reused.
  transaction->bitmap_page_count = 0;
  transaction->bitmap_page_capacity = 0;
}

void DestroyTransaction(Transaction* transaction) {
  PlatEventDestroy(&transaction->ended);
  PlatMutexDestroy(&transaction->lock);
  delete transaction;
}

// Under the manager lock.
void DropReference(Transaction* transaction) {
  // One reference belongs to the transaction's user and one more to each waiter, so the record
  // outlives EndTransaction until the last waiter has woken.
  if (--transaction->references != 0) return;
  TransactionManager* manager = transaction->manager;
  ClearHandlersAndNotes(transaction);
  if (manager->free_transaction_count >= manager->free_transaction_maximum) {
    DestroyTransaction(transaction);
    return;
  }
  // waits_for doubles as the pool's link. A record without references waits for nobody, so the
  // field is free for this.
  transaction->waits_for = manager->free_transactions;
  manager->free_transactions = transaction;
  ++manager->free_transaction_count;
}

int NewTransaction(Transaction** out) {
  auto* transaction = new (std::nothrow) Transaction{};
  if (transaction == nullptr) return kVaultOutOfMemory;
  int result = PlatMutexInit(&transaction->lock);
  if (result == kVaultOk) {
    result = PlatEventInit(&transaction->ended);
    // The mutex was made just before and must be undone here, as the delete below does not call
    // PlatMutexDestroy.
    if (result != kVaultOk) PlatMutexDestroy(&transaction->lock);
  }
  if (result != kVaultOk) {
    delete transaction;
    return result;
  }
  *out = transaction;
  return kVaultOk;
}

// Under the manager lock.
int TakeTransaction(TransactionManager* manager, Transaction** out) {
  Transaction* transaction = manager->free_transactions;
  // A pooled record comes with its mutex and event still made, so only this path, with an empty
  // pool, can fail.
  if (transaction == nullptr) return NewTransaction(out);
  manager->free_transactions = transaction->waits_for;
  --manager->free_transaction_count;
  *out = transaction;
  return kVaultOk;
}

// Handlers and bitmap notes need no reset: a new record starts without them and
// ClearHandlersAndNotes emptied a pooled one.
void ResetTransaction(Transaction* transaction, TransactionManager* manager, uint8_t internal) {
  transaction->manager = manager;
  transaction->allocator = &manager->allocator;
  transaction->references = 1;
  transaction->chain_count = 0;
  transaction->shadow_count = 0;
  transaction->relocation = 0;
  transaction->internal = internal;
  transaction->lock_tail = nullptr;
  transaction->lock_head = nullptr;
  transaction->chain_end = 0;
  transaction->waits_for = nullptr;
  // A pooled record's event is still set from its last end. Left so, a waiter would wake at once
  // while the new transaction still holds the page.
  PlatEventReset(&transaction->ended);
}

// Locks released, waiters woken, the caller's reference dropped; the last
// user transaction to end runs the idle work.
void EndTransaction(Transaction* transaction) {
  // Read out first, because DropReference below may pool or free the transaction.
  TransactionManager* manager = transaction->manager;
  bool idle = false;
  {
    PlatMutexGuard guard(&manager->lock);
    while (transaction->lock_head != nullptr) DropLock(transaction, transaction->lock_head);
    --manager->active_count;
    idle = manager->active_count == 0 && transaction->internal == 0;
    // Raised in the same lock hold that takes active_count to zero, so TxnManagerWaitIdle cannot
    // see both counts at zero before the idle work has run.
    if (idle) ++manager->idle_workers;
    // The locks are gone by now, so a woken waiter that tries again finds the page free or taken
    // by someone new.
    PlatEventSet(&transaction->ended);
    DropReference(transaction);
  }
  // An internal transaction, such as recovery's, starts no idle work even when it is the last one
  // active.
  if (!idle) return;
  TxnManagerIdleWork(manager);
  PlatMutexGuard guard(&manager->lock);
  --manager->idle_workers;
}

// Sleeps on the holder's end event unless the wait would close a cycle.
int WaitForHolder(TransactionManager* manager, Transaction* holder, Transaction* waiter) {
  {
    PlatMutexGuard guard(&manager->lock);
    // Follows who waits for whom, starting at the holder. If A waits for B and B now meets a page
    // of A, the walk from A reaches B after one step, and B gets -10 instead of a wait that could
    // not end.
    for (Transaction* link = holder; link != nullptr; link = link->waits_for) {
      if (link == waiter) {
        DropReference(holder);
        return kVaultSharingViolation;
      }
    }
    // Check and link share one lock hold, so two transactions about to wait for each other cannot
    // both miss the cycle.
    waiter->waits_for = holder;
  }
  // No lock is held while sleeping, since the holder needs the manager lock to end.
  int result = PlatEventWait(&holder->ended);
  // Link and reference go in one lock hold, so no cycle check can follow the link into a pooled
  // record.
  PlatMutexGuard guard(&manager->lock);
  waiter->waits_for = nullptr;
  DropReference(holder);
  return result;
}

// --- Page chain ----------------------------------------------------------

// Writes the state, the session stamp and the chain link into the header,
// makes the page the chain's end and marks it dirty, so that the chain
// reaches the disk with the pages that a journal slot will name.
int RegisterPage(Transaction* transaction, PageDescriptor* page, uint8_t state) {
  // Fetched ahead of the guards, so the allocator's callback runs with neither the page's nor the
  // transaction's lock held by this function.
  uint32_t stamp = transaction->allocator->session_stamp(transaction->allocator->context);
  {
    PlatMutexGuard page_guard(&page->lock);
    uint8_t* header = page->buffer;
    header[kPageStateOffset] = (header[kPageStateOffset] & kStateHighBits) | state;
    StoreLe32(header + kPageSessionOffset, stamp);
    PlatMutexGuard guard(&transaction->lock);
    // Each page names the one registered before it. Registering 12 and then 30 gives 12 the link 0
    // and 30 the link 12, and chain_end becomes 30.
    StoreLe32(header + kPageChainOffset, transaction->chain_end);
    transaction->chain_end = page->PageNumber();
    ++transaction->chain_count;
    if ((state & kLockMoving) != 0) transaction->relocation = 1;
  }
  return PageCacheMarkDirty(transaction->manager->cache, page, 0, 0, 0, 0);
}

// A registered page whose state changes again (created then freed, and so on).
int RestatePage(Transaction* transaction, uint32_t page_number, PageLock* lock, uint8_t state) {
  SetLockState(transaction, lock, state);
  PageCache* cache = transaction->manager->cache;
  PageDescriptor* page = nullptr;
  // Fetched by number, because the caller may hold a descriptor of the partner page instead:
  // TxnFreePage restates a home and its copy in one go.
  int result = PageCacheGetPage(cache, &page, page_number, 1, 1);
  if (result != kVaultOk) return result;
  {
    PlatMutexGuard guard(&page->lock);
    // The chain link stays and the page is not counted again. It is in the chain already, and
    // linking it twice would make a loop.
    page->buffer[kPageStateOffset] = (page->buffer[kPageStateOffset] & kStateHighBits) | state;
  }
  return PageCacheMarkDirty(cache, page, 0, 0, 1, 0);
}

void SetNewPageFlag(PageDescriptor* page, bool on) {
  PlatMutexGuard guard(&page->lock);
  if (on) {
    page->flags |= kPageNew;
  } else {
    page->flags &= ~kPageNew;
  }
}

// Both bits clear means free: neither in use by committed data nor held back until a commit ends.
void FreePageNumber(Transaction* transaction, uint32_t page_number) {
  transaction->allocator->set_bits(transaction->allocator->context, page_number, 0, 0);
}

// --- Getting pages -------------------------------------------------------

// Without the lock flag: another transaction's lock means waiting for it.
int CheckNotLockedByOther(Transaction* transaction, uint32_t page_number, Transaction** holder) {
  TransactionManager* manager = transaction->manager;
  PlatMutexGuard guard(&manager->lock);
  PageLock* lock = FindLock(manager, page_number);
  // No record is made for the caller, so the answer holds for this moment; another transaction may
  // lock the page right after.
  if (lock == nullptr || lock->owner == transaction) return kVaultOk;
  *holder = lock->owner;
  ++lock->owner->references;
  return kVaultSharingViolation;
}

// The page's bytes belong to its lock holder, who may be copying back into
// it: its type is taken only once the lock is this transaction's.
int LockGotPage(Transaction* transaction, PageDescriptor* page, PageLock** lock,
                Transaction** holder) {
  LockOutcome outcome = LockOutcome::kAlreadyHeld;
  int result = TakePageLock(transaction, page->PageNumber(), 0, kLockKeepState, nullptr, lock,
                            holder, &outcome);
  // A lock held from before means that the page was prepared then. Its header state is now this
  // transaction's own, and clearing it below would lose it.
  if (result != kVaultOk || outcome == LockOutcome::kAlreadyHeld) return result;
  result = PageDescriptorWaitSole(page);
  if (result != kVaultOk) {
    ReleaseLockReference(transaction, page->PageNumber());
    return result;
  }
  // A state left by an earlier transaction means nothing to this one.
  PlatMutexGuard guard(&page->lock);
  page->buffer[kPageStateOffset] &= kStateHighBits;
  return kVaultOk;
}

// A page this transaction shadowed is read and changed through its copy.
int SubstituteShadowCopy(Transaction* transaction, PageLock* lock, PageDescriptor* page,
                         PageDescriptor** descriptor) {
  uint8_t state = 0;
  {
    PlatMutexGuard guard(&transaction->manager->lock);
    // LockGotPage takes the lock with type 0, as the bytes may not be read before the lock is
    // held. The real type is filled in here, for the choice of step handlers at commit.
    if (lock->type == 0) lock->type = HeaderType(page);
    state = lock->state;
  }
  if (state != kLockShadowed) {
    *descriptor = page;
    return kVaultOk;
  }
  // Both numbers are read before the page is given back. With home 40 and link 91, page 40 is
  // released and the caller gets page 91 in its place.
  uint32_t home = page->PageNumber();
  uint32_t copy = LoadLe32(page->buffer + kPageChainOffset);
  PageCache* cache = transaction->manager->cache;
  PageCacheRelease(cache, page);
  return PageCacheGetShadowPage(cache, descriptor, copy, home);
}

int MakeShadowCopy(Transaction* transaction, PageDescriptor* home, PageLock* home_lock,
                   PageDescriptor** out_copy) {
  TransactionManager* manager = transaction->manager;
  const TxnPageAllocator* allocator = transaction->allocator;
  uint32_t copy_number = 0;
  int result = allocator->alloc_one(allocator->context, 0, &copy_number);
  if (result != kVaultOk) return result;
  PageDescriptor* copy = nullptr;
  // The copy's old content is not asked for, since all of its bytes are overwritten just below.
  result = PageCacheGetPage(manager->cache, &copy, copy_number, 1, 0);
  if (result != kVaultOk) {
    FreePageNumber(transaction, copy_number);
    return result;
  }
  std::memcpy(copy->buffer, home->buffer, manager->cache->page_size);
  copy->home_page_number = home->PageNumber();
  PageLock* copy_lock = nullptr;
  Transaction* holder = nullptr;
  LockOutcome outcome = LockOutcome::kMade;
  // The copy's lock goes right behind its home's in the list, so a commit walks the home first, in
  // the same order as the chain gives.
  result = TakePageLock(transaction, copy_number, HeaderType(home), kLockShadowCopy, home_lock,
                        &copy_lock, &holder, &outcome);
  if (result != kVaultOk) {
    if (result == kVaultSharingViolation) {
      PlatMutexGuard guard(&manager->lock);
      DropReference(holder);
    }
    // The home page has not been touched yet, so undoing the copy is enough.
    PageCacheRelease(manager->cache, copy);
    FreePageNumber(transaction, copy_number);
    return result;
  }
  SetLockState(transaction, home_lock, kLockShadowed);
  // The copy must be registered before its home: the home's chain link then names the copy, and
  // SubstituteShadowCopy, CopyOfHome and recovery all find the copy through that link.
  result = RegisterPage(transaction, copy, kLockShadowCopy);
  // Runs even if the copy's registration failed, and the copy is handed out along with the error.
  // The lock states are set by now, so TxnRollback can free the copy.
  KeepFirstError(&result, RegisterPage(transaction, home, kLockShadowed));
  {
    PlatMutexGuard guard(&transaction->lock);
    ++transaction->shadow_count;
  }
  *out_copy = copy;
  return result;
}

}  // namespace

// --- Manager -------------------------------------------------------------

int TxnManagerInit(TransactionManager* manager, const TxnManagerSettings& settings) {
  // Each failed step undoes the ones made before it, so an error leaves nothing for the caller to
  // destroy.
  int result = PlatMutexInit(&manager->lock);
  if (result != kVaultOk) return result;
  result = PlatMutexInit(&manager->compaction_lock);
  if (result == kVaultOk) {
    result = PlatEventInit(&manager->slot_freed);
    if (result == kVaultOk) {
      result = HashMapU32Init(&manager->locks);
      if (result != kVaultOk) PlatEventDestroy(&manager->slot_freed);
    }
    if (result != kVaultOk) PlatMutexDestroy(&manager->compaction_lock);
  }
  if (result != kVaultOk) {
    PlatMutexDestroy(&manager->lock);
    return result;
  }
  manager->active_count = 0;
  manager->idle_workers = 0;
  manager->cache = settings.cache;
  manager->allocator = settings.allocator;
  manager->journal = settings.journal;
  manager->read_only = settings.read_only;
  manager->commit_failed.store(false);
  manager->page_types = settings.page_types;
  manager->diagnostics = settings.diagnostics;
  manager->owner = settings.owner;
  manager->add_slot = settings.add_slot;
  manager->remove_slot = settings.remove_slot;
  manager->page_allocator = settings.page_allocator;
  manager->auto_compact_percent = 0;
  manager->should_compact = nullptr;
  manager->should_compact_context = nullptr;
  manager->compaction_request = nullptr;
  manager->activity = nullptr;
  manager->running_compactions = 0;
  manager->yield = 0;
  manager->waiting_starters = 0;
  manager->free_transaction_maximum = settings.transaction_pool_maximum;
  manager->free_lock_maximum = settings.lock_pool_maximum;
  // Set only when everything above is in place, since TxnManagerReady and TxnManagerDestroy go by
  // this value.
  manager->initialised = kInitialisedMarker;
  return kVaultOk;
}

// Looks once a millisecond and lets go of the manager lock in between, so that running
// transactions can end. New transactions are not held off, so the idle state lasts only if nobody
// begins one.
void TxnManagerWaitIdle(TransactionManager* manager) {
  for (;;) {
    {
      PlatMutexGuard guard(&manager->lock);
      if (manager->active_count == 0 && manager->idle_workers == 0) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool TxnManagerReady(const TransactionManager* manager) {
  return manager->initialised == kInitialisedMarker;
}

void TxnManagerDestroy(TransactionManager* manager) {
  // Makes a second destroy do nothing.
  if (manager->initialised != kInitialisedMarker) return;
  // A running compaction holds the manager lock for its whole run: taking
  // it, as a waiting starter that asks it to yield, waits for its end.
  {
    PlatMutexGuard guard(&manager->compaction_lock);
    manager->yield = 1;
    ++manager->waiting_starters;
  }
  { PlatMutexGuard drained(&manager->lock); }
  // From here on only the table and the pooled records are freed, so every transaction must have
  // ended before, which puts its record and locks in the pools or back on the heap.
  HashMapU32Free(&manager->locks);
  while (manager->free_transactions != nullptr) {
    Transaction* next = manager->free_transactions->waits_for;
    DestroyTransaction(manager->free_transactions);
    manager->free_transactions = next;
  }
  while (manager->free_locks != nullptr) {
    PageLock* next = manager->free_locks->next;
    std::free(manager->free_locks);
    manager->free_locks = next;
  }
  manager->free_transaction_count = 0;
  manager->free_lock_count = 0;
  PlatEventDestroy(&manager->slot_freed);
  PlatMutexDestroy(&manager->compaction_lock);
  PlatMutexDestroy(&manager->lock);
  manager->initialised = 0;
}

void TxnManagerSetMovedPageHook(TransactionManager* manager, void* context, MovedPageHook hook) {
  PlatMutexGuard guard(&manager->lock);
  manager->moved_context = context;
  manager->moved_hook = hook;
}

void TxnManagerSignalActivity(TransactionManager* manager) {
  PlatEvent* activity = manager->activity.load(std::memory_order_acquire);
  if (activity != nullptr) PlatEventSet(activity);
}

// An internal transaction neither signals activity nor counts as a waiting starter, so it does not
// ask a running compaction to yield.
int TxnBegin(TransactionManager* manager, Transaction** out, uint8_t internal) {
  *out = nullptr;
  if (internal == 0) {
    TxnManagerSignalActivity(manager);
    PlatMutexGuard guard(&manager->compaction_lock);
    // Counted before the manager lock is asked for, which a running compaction holds throughout,
    // so the compaction can see that someone waits. The compaction lock is let go first; the two
    // are not held together here.
    ++manager->waiting_starters;
  }
  int result = kVaultOk;
  Transaction* transaction = nullptr;
  {
    PlatMutexGuard guard(&manager->lock);
    result = TakeTransaction(manager, &transaction);
    if (result == kVaultOk) {
      ResetTransaction(transaction, manager, internal);
      ++manager->active_count;
    }
  }
  if (internal == 0) {
    PlatMutexGuard guard(&manager->compaction_lock);
    // The count goes down after a failure too. If memory ran out, the transaction is still null
    // and the caller gets null with the error.
    --manager->waiting_starters;
  }
  *out = transaction;
  return result;
}

// --- Page access ---------------------------------------------------------

int TxnGetPage(Transaction* transaction, uint32_t page_number, PageDescriptor** descriptor,
               uint8_t lock) {
  *descriptor = nullptr;
  TransactionManager* manager = transaction->manager;
  for (;;) {
    PageDescriptor* page = nullptr;
    int result = PageCacheGetPage(manager->cache, &page, page_number, 1, 1);
    if (result != kVaultOk) return result;
    PageLock* held = nullptr;
    Transaction* holder = nullptr;
    result = lock != 0 ? LockGotPage(transaction, page, &held, &holder)
                       : CheckNotLockedByOther(transaction, page_number, &holder);
    if (result == kVaultOk) {
      // Without the lock flag the caller gets the page itself, even where this transaction has a
      // shadow copy of it, and no lock reference is taken.
      if (lock == 0) {
        *descriptor = page;
        return kVaultOk;
      }
      result = SubstituteShadowCopy(transaction, held, page, descriptor);
      // SubstituteShadowCopy has already given the page back, so only the lock reference is left
      // to undo.
      if (result != kVaultOk) ReleaseLockReference(transaction, page_number);
      return result;
    }
    // Given back before the wait, so the sleeper holds no page. The next round fetches it anew,
    // since the holder may have changed it meanwhile.
    PageCacheRelease(manager->cache, page);
    // No holder means a plain failure, such as lack of memory, and not a conflict that waiting
    // could solve.
    if (holder == nullptr) return result;
    result = WaitForHolder(manager, holder, transaction);
    if (result != kVaultOk) return result;
  }
}

int TxnCreatePage(Transaction* transaction, uint32_t page_number, PageDescriptor** descriptor,
                  uint8_t type, uint8_t state) {
  *descriptor = nullptr;
  TransactionManager* manager = transaction->manager;
  if (ChangesRefused(manager)) return kVaultReadOnly;
  const TxnPageAllocator* allocator = transaction->allocator;
  // Page number 0 asks for a fresh page. A number passed in belongs to the caller, who must free
  // it after an error, as TxnMovePage does.
  bool allocated = page_number == 0;
  int result = kVaultOk;
  if (allocated) result = allocator->alloc_one(allocator->context, 0, &page_number);
  if (result != kVaultOk) return result;
  PageDescriptor* page = nullptr;
  result = PageCacheGetPage(manager->cache, &page, page_number, 1, 0);
  PageLock* lock = nullptr;
  if (result == kVaultOk) {
    // The number may have been used before. The old bytes go, header included, before the type is
    // set and RegisterPage adds state, stamp and link.
    std::memset(page->buffer, 0, manager->cache->page_size);
    page->buffer[kPageTypeOffset] = type;
    // The number may last have been a rolled-back shadow copy, still cached
    // with the home page it stood for.
    page->home_page_number = page_number;
    SetNewPageFlag(page, true);
    Transaction* holder = nullptr;
    LockOutcome outcome = LockOutcome::kMade;
    result = TakePageLock(transaction, page_number, type, state, nullptr, &lock, &holder, &outcome);
    if (result == kVaultSharingViolation) {
      PlatMutexGuard guard(&manager->lock);
      DropReference(holder);
    }
  }
  if (result == kVaultOk) result = RegisterPage(transaction, page, state);
  if (result == kVaultOk) {
    *descriptor = page;
    return kVaultOk;
  }
  if (lock != nullptr) {
    PlatMutexGuard guard(&manager->lock);
    // DropLock removes the record whatever its state, which ReleaseLockReference would not do once
    // a state is set.
    DropLock(transaction, lock);
  }
  if (page != nullptr) PageCacheRelease(manager->cache, page);
  if (allocated) FreePageNumber(transaction, page_number);
  return result;
}

// On return *descriptor may be another page: the original was released and its shadow copy stands
// in for it. The page must have been got with the lock flag, or no lock is found.
int TxnMakePageWritable(Transaction* transaction, PageDescriptor** descriptor) {
  if (ChangesRefused(transaction->manager)) return kVaultReadOnly;
  PageDescriptor* page = *descriptor;
  PageLock* lock = FindOwnLock(transaction, page->PageNumber());
  if (lock == nullptr) return kVaultInternal;
  uint8_t state = lock->state;
  // Created pages and shadow copies are not part of the committed data yet, so they are changed in
  // place.
  if ((state & (kStateBitCreated | kStateBitShadowCopy)) != 0) {
    SetNewPageFlag(page, true);
    return kVaultOk;
  }
  if (state == kLockShadowed) return SubstituteShadowCopy(transaction, lock, page, descriptor);
  if (state != kLockUnchanged) return kVaultInternal;  // freed or moving: not to be changed
  PageDescriptor* copy = nullptr;
  int result = MakeShadowCopy(transaction, page, lock, &copy);
  // A null copy means that nothing was registered and the caller still has its own page. With a
  // copy, even a late error hands the copy over, so that the caller releases the right page.
  if (copy == nullptr) return result;
  PageCacheRelease(transaction->manager->cache, page);
  *descriptor = copy;
  return result;
}

// The descriptor is given back once the switch has run, whatever its result. After the early
// returns it is still the caller's.
int TxnFreePage(Transaction* transaction, PageDescriptor* descriptor) {
  if (ChangesRefused(transaction->manager)) return kVaultReadOnly;
  uint32_t page_number = descriptor->PageNumber();
  PageLock* lock = FindOwnLock(transaction, page_number);
  if (lock == nullptr) return kVaultInternal;
  int result = kVaultOk;
  switch (lock->state) {
    case kLockCreated:
      result = RestatePage(transaction, page_number, lock, kLockCreatedFreed);
      break;
    case kLockShadowed:
    case kLockShadowCopy: {
      bool is_copy = lock->state == kLockShadowCopy;
      // The caller may hold either half of the pair. With home 40 and copy 91, a descriptor of 40
      // finds 91 in its chain link, and one of 91 finds 40 in home_page_number. Both halves get a
      // freed state.
      uint32_t copy = is_copy ? page_number : LoadLe32(descriptor->buffer + kPageChainOffset);
      uint32_t home = is_copy ? descriptor->home_page_number : page_number;
      PageLock* copy_lock = is_copy ? lock : FindOwnLock(transaction, copy);
      PageLock* home_lock = is_copy ? FindOwnLock(transaction, home) : lock;
      if (copy_lock == nullptr || home_lock == nullptr) return kVaultInternal;
      result = RestatePage(transaction, copy, copy_lock, kLockFreedShadowCopy);
      KeepFirstError(&result, RestatePage(transaction, home, home_lock, kLockShadowedFreed));
      break;
    }
    case kLockUnchanged:
      // A page not changed before joins the chain only now. Its bitmap bits stay as they are until
      // the commit walks the locks.
      SetLockState(transaction, lock, kLockFreed);
      result = RegisterPage(transaction, descriptor, kLockFreed);
      break;
    default:
      break;  // already freed
  }
  TxnReleasePage(transaction, descriptor, result);
  return result;
}

int TxnMarkPageChanged(Transaction* transaction, PageDescriptor* descriptor, uint8_t release) {
  PageLock* lock = FindOwnLock(transaction, descriptor->PageNumber());
  if (lock == nullptr) return kVaultInternal;
  uint8_t state = 0;
  uint8_t type = 0;
  {
    PlatMutexGuard page_guard(&descriptor->lock);
    state = HeaderState(descriptor);
    type = HeaderType(descriptor);
  }
  {
    // Not under the page's lock: the manager lock comes first.
    PlatMutexGuard guard(&transaction->manager->lock);
    // The header's type may differ from the one first recorded, and commit picks its step handlers
    // by the lock's type, so the lock is brought up to date.
    lock->type = type;
    lock->state = state;
  }
  // Only created pages and shadow copies change; a committed page changed in
  // place would be lost or torn by a crash.
  if ((state & (kStateBitCreated | kStateBitShadowCopy)) == 0) return kVaultInternal;
  int result = PageCacheMarkDirty(transaction->manager->cache, descriptor, 0, 0, 0, 0);
  if (release != 0) TxnReleasePage(transaction, descriptor, result);
  return result;
}

void TxnReleasePage(Transaction* transaction, PageDescriptor* descriptor, int pending_result) {
  // After a failed operation the flag that TxnCreatePage or TxnMakePageWritable set is taken back.
  if (pending_result != kVaultOk) SetNewPageFlag(descriptor, false);
  // The page number comes out of the descriptor, so the lock reference goes first and the
  // descriptor last.
  ReleaseLockReference(transaction, descriptor->PageNumber());
  PageCacheRelease(transaction->manager->cache, descriptor);
}

void TxnDiscardPage(Transaction* transaction, PageDescriptor* descriptor) {
  TransactionManager* manager = transaction->manager;
  uint32_t page_number = descriptor->PageNumber();
  PageLock* lock = FindOwnLock(transaction, page_number);
  // Only a page created in this transaction can vanish; for any other this is a plain release.
  if (lock == nullptr || (lock->state & kStateBitCreated) == 0) {
    TxnReleasePage(transaction, descriptor, kVaultOk);
    return;
  }
  bool at_chain_end = false;
  {
    PlatMutexGuard guard(&transaction->lock);
    at_chain_end = transaction->chain_end == page_number;
    if (at_chain_end) {
      // The chain steps back by one page. After 12 and 30 were registered, discarding 30 makes 12
      // the end again and the count 1. Discarding the only page leaves count 0, and commit then
      // takes its short way out.
      transaction->chain_end = LoadLe32(descriptor->buffer + kPageChainOffset);
      --transaction->chain_count;
    }
  }
  if (!at_chain_end) {
    // A later page's link names this one: it stays in the chain, freed at
    // commit, so that the chain never runs through a reused page.
    RestatePage(transaction, page_number, lock, kLockCreatedFreed);
    TxnReleasePage(transaction, descriptor, kVaultOk);
    return;
  }
  {
    PlatMutexGuard guard(&manager->lock);
    // Lock, descriptor and number go in this order, so the number becomes free only when nothing
    // of this transaction refers to the page any more.
    DropLock(transaction, lock);
  }
  PageCacheRelease(manager->cache, descriptor);
  FreePageNumber(transaction, page_number);
}

int TxnSetPageParent(Transaction* transaction, uint32_t child_page, uint32_t parent_page) {
  PageDescriptor* child = nullptr;
  int result = TxnGetPage(transaction, child_page, &child, 1);
  if (result != kVaultOk) return result;
  // A parent that is already right needs no shadow copy, so nothing is written.
  if (LoadLe32(child->buffer + kPageParentOffset) == parent_page) {
    TxnReleasePage(transaction, child, kVaultOk);
    return kVaultOk;
  }
  // child may be the shadow copy after this, so the new parent must be written through the updated
  // pointer.
  result = TxnMakePageWritable(transaction, &child);
  if (result != kVaultOk) {
    TxnReleasePage(transaction, child, result);
    return result;
  }
  StoreLe32(child->buffer + kPageParentOffset, parent_page);
  return TxnMarkPageChanged(transaction, child, 1);
}

bool TxnHoldsPage(Transaction* transaction, uint32_t page_number) {
  TransactionManager* manager = transaction->manager;
  PlatMutexGuard guard(&manager->lock);
  PageLock* lock = FindLock(manager, page_number);
  // A lock without a state does not count, since it only guards a page that was looked at.
  return lock != nullptr && lock->owner == transaction && lock->state != kLockUnchanged;
}

int TxnAddCompletionHandler(Transaction* transaction, void* argument,
                            TxnCompletionFunction on_commit, TxnCompletionFunction on_rollback) {
  TxnCompletionHandler** tail = &transaction->handlers;
  // Handlers run in the order they were added. The same argument with the same two functions is
  // kept once, so registering again on each change does not make it run twice.
  for (; *tail != nullptr; tail = &(*tail)->next) {
    TxnCompletionHandler* handler = *tail;
    if (handler->argument == argument && handler->on_commit == on_commit &&
        handler->on_rollback == on_rollback) {
      return ChangesRefused(transaction->manager) ? kVaultReadOnly : kVaultOk;
    }
  }
  auto* handler =
      new (std::nothrow) TxnCompletionHandler{nullptr, argument, on_commit, on_rollback};
  if (handler == nullptr) return kVaultOutOfMemory;
  *tail = handler;
  // The handler is registered even when read-only is returned, and a later rollback still calls
  // it.
  return ChangesRefused(transaction->manager) ? kVaultReadOnly : kVaultOk;
}

int TxnNoteBitmapPage(Transaction* transaction, uint32_t page_number) {
  // Noted once, a bitmap page is written once at commit however many of its bits changed.
  for (uint32_t i = 0; i < transaction->bitmap_page_count; ++i) {
    if (transaction->bitmap_pages[i] == page_number) return kVaultOk;
  }
  if (transaction->bitmap_page_count == transaction->bitmap_page_capacity) {
    uint32_t capacity =
        transaction->bitmap_page_capacity == 0 ? 8 : transaction->bitmap_page_capacity * 2;
    // Capacity runs 8, 16, 32 and so on. When realloc fails, the old array stays valid and neither
    // pointer nor capacity has changed.
    void* grown = std::realloc(transaction->bitmap_pages, capacity * sizeof(uint32_t));
    if (grown == nullptr) return kVaultOutOfMemory;
    transaction->bitmap_pages = static_cast<uint32_t*>(grown);
    transaction->bitmap_page_capacity = capacity;
  }
  transaction->bitmap_pages[transaction->bitmap_page_count++] = page_number;
  return kVaultOk;
}

namespace {

// The new place takes the old one's bytes but keeps its own registration:
// state, session stamp and chain link.
void CopyMovedBytes(PageDescriptor* new_place, const PageDescriptor* old_place, uint32_t page_size,
                    uint16_t parent_position) {
  uint8_t* bytes = new_place->buffer;
  uint8_t state = bytes[kPageStateOffset];
  uint32_t stamp = LoadLe32(bytes + kPageSessionOffset);
  uint32_t link = LoadLe32(bytes + kPageChainOffset);
  PlatMutexGuard guard(&new_place->lock);
  std::memcpy(bytes, old_place->buffer, page_size);
  bytes[kPageStateOffset] = state;
  StoreLe32(bytes + kPageSessionOffset, stamp);
  StoreLe32(bytes + kPageChainOffset, link);
  // Stored one up, so that 0 can mean that no position was recorded. Position 3 is stored as 4,
  // and ReplaceInParent turns 4 back into index 3.
  StoreLe16(bytes + kPagePositionOffset, static_cast<uint16_t>(parent_position + 1));
}

// Locks the old place in state 18 right after its new place was registered.
int MarkOldPlace(Transaction* transaction, uint32_t page_number) {
  PageDescriptor* page = nullptr;
  int result = TxnGetPage(transaction, page_number, &page, 1);
  if (result != kVaultOk) return result;
  PageLock* lock = FindOwnLock(transaction, page_number);
  // Only a page without any other change can become an old place; one that is shadowed or freed
  // has its chain link and state in use already.
  if (lock == nullptr || lock->state != kLockUnchanged) {
    TxnReleasePage(transaction, page, kVaultInternal);
    return kVaultInternal;
  }
  SetLockState(transaction, lock, kLockMovedOld);
  // Links the old place to the page registered just before it, which is its new place.
  // CheckOldPlace and TxnManagerReadPage both go by this link.
  result = RegisterPage(transaction, page, kLockMovedOld);
  if (result == kVaultOk)
    result = PageCacheMarkDirty(transaction->manager->cache, page, 1, 1, 0, 0);
  TxnReleasePage(transaction, page, result);
  return result;
}

}  // namespace

int TxnMovePage(Transaction* transaction, uint32_t page_number, uint16_t parent_position,
                uint32_t* new_page_number) {
  *new_page_number = 0;
  TransactionManager* manager = transaction->manager;
  if (ChangesRefused(manager)) return kVaultReadOnly;
  const TxnPageAllocator* allocator = transaction->allocator;
  uint32_t target = 0;
  int result = allocator->alloc_one(allocator->context, 1, &target);
  if (result != kVaultOk) return result;
  // A move must bring the page closer to the start. For page 80, a target of 95 is freed again and
  // the call succeeds with a new number of 0, meaning not moved.
  if (target >= page_number) {
    FreePageNumber(transaction, target);
    return kVaultOk;
  }
  PageCache* cache = manager->cache;
  PageDescriptor* old_place = nullptr;
  result = PageCacheGetPage(cache, &old_place, page_number, 1, 1);
  PageDescriptor* new_place = nullptr;
  if (result == kVaultOk) {
    result = TxnCreatePage(transaction, target, &new_place, old_place->PageType(), kLockMovedNew);
  }
  if (result != kVaultOk) {
    if (old_place != nullptr) PageCacheRelease(cache, old_place);
    FreePageNumber(transaction, target);
    return result;
  }
  CopyMovedBytes(new_place, old_place, cache->page_size, parent_position);
  PageCacheRelease(cache, old_place);
  // From here on the batch's rollback frees the new place.
  result = TxnMarkPageChanged(transaction, new_place, 1);
  if (result == kVaultOk) result = MarkOldPlace(transaction, page_number);
  // Reported only once both places are registered; after an error the caller sees 0 and must roll
  // the transaction back.
  if (result == kVaultOk) *new_page_number = target;
  return result;
}

int TxnManagerReadPage(TransactionManager* manager, uint32_t page_number, uint8_t follow_moved,
                       PageDescriptor** descriptor, uint8_t* not_a_copy) {
  *descriptor = nullptr;
  PageDescriptor* page = nullptr;
  int result = PageCacheGetPage(manager->cache, &page, page_number, 1, 1);
  if (result != kVaultOk) return result;
  // A moved page is followed for one step. If page 80 is an old place whose link says 14, the
  // caller gets page 14.
  if (follow_moved != 0 && HeaderState(page) == kLockMovedOld) {
    uint32_t moved_to = LoadLe32(page->buffer + kPageChainOffset);
    PageCacheRelease(manager->cache, page);
    // A page that names itself as its new place can only be damaged.
    if (moved_to == page_number) return kVaultCorrupted;
    result = PageCacheGetPage(manager->cache, &page, moved_to, 1, 1);
    if (result != kVaultOk) return result;
  }
  if (not_a_copy != nullptr) *not_a_copy = (HeaderState(page) & kStateBitShadowCopy) == 0;
  *descriptor = page;
  return kVaultOk;
}

// --- Ending --------------------------------------------------------------

namespace {

// Values copied out of a lock under the manager lock. Handlers and bitmap calls can then run
// without that lock, and number and state are still there after DropLock.
struct LockView {
  uint32_t page_number;
  uint8_t type;
  uint8_t state;
};

LockView ViewOf(Transaction* transaction, const PageLock* lock) {
  PlatMutexGuard guard(&transaction->manager->lock);
  return {lock->PageNumber(), lock->type, lock->state};
}

int RunSimpleStep(Transaction* transaction, const LockView& view, uint32_t step) {
  void* type_context = nullptr;
  const PageTypeDescriptor* descriptor = PageTypeFindHandler(
      transaction->manager->page_types, view.type, view.state, step, &type_context);
  // A page type with nothing registered for this state and step counts as done, and its page is
  // not fetched.
  if (descriptor == nullptr) return kVaultOk;
  PageStepHandler handler =
      step == kStepBeforeJournal ? descriptor->before_journal : descriptor->rollback;
  PageCopyBackHandler copy_back =
      step == kStepAfterCopyBack ? descriptor->after_copy_back : nullptr;
  if (handler == nullptr && copy_back == nullptr) return kVaultOk;
  if (step == kStepAfterCopyBack) handler = nullptr;
  PageCache* cache = transaction->manager->cache;
  PageDescriptor* page = nullptr;
  int result = PageCacheGetPage(cache, &page, view.page_number, 1, 1);
  if (result != kVaultOk) return result;
  result = copy_back != nullptr ? copy_back(transaction, type_context, page, nullptr)
                                : handler(transaction, type_context, page);
  PageCacheRelease(cache, page);
  return result;
}

int RunCommitEndStep(Transaction* transaction, const LockView& view, uint32_t previous) {
  void* type_context = nullptr;
  const PageTypeDescriptor* descriptor = PageTypeFindHandler(
      transaction->manager->page_types, view.type, view.state, kStepCommitEnd, &type_context);
  if (descriptor == nullptr || descriptor->commit_end == nullptr) return kVaultOk;
  PageCache* cache = transaction->manager->cache;
  PageDescriptor* page = nullptr;
  int result = PageCacheGetPage(cache, &page, view.page_number, 1, 1);
  if (result != kVaultOk) return result;
  uint8_t changed = 0;
  result = descriptor->commit_end(transaction, type_context, page, previous, &changed);
  // A changed page is marked dirty, and that call also gives the reference back; an unchanged page
  // is released directly.
  if (changed != 0) {
    KeepFirstError(&result, PageCacheMarkDirty(cache, page, 1, 0, 1, 0));
  } else {
    PageCacheRelease(cache, page);
  }
  return result;
}

// The pairs used here are 1, 0 for a page in use, 0, 1 for one given up but held back until the
// commit is through, and 0, 0 for a free one.
int SetBits(Transaction* transaction, uint32_t page_number, uint8_t committed, uint8_t pending) {
  const TxnPageAllocator* allocator = transaction->allocator;
  return allocator->set_bits(allocator->context, page_number, committed, pending);
}

int SetBitsAndNote(Transaction* transaction, uint32_t page_number, uint8_t committed,
                   uint8_t pending) {
  int result = SetBits(transaction, page_number, committed, pending);
  if (result != kVaultOk) return result;
  const TxnPageAllocator* allocator = transaction->allocator;
  // Noted so that WriteNotedBitmapPages puts the changed bits on disk before the journal slot
  // goes.
  return TxnNoteBitmapPage(transaction, allocator->bitmap_page_of(allocator->context, page_number));
}

int RunCommitHandlers(Transaction* transaction) {
  // The first failing handler stops the rest. TransactionCommit then rolls back, or gives up if
  // the slot is already in.
  for (TxnCompletionHandler* handler = transaction->handlers; handler != nullptr;
       handler = handler->next) {
    if (handler->on_commit == nullptr) continue;
    int result = handler->on_commit(transaction, handler->argument);
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

// Waits, holding no manager lock, while all eight slots are taken.
int AddJournalSlot(TransactionManager* manager, uint32_t chain_end) {
  for (;;) {
    {
      PlatMutexGuard guard(&manager->lock);
      int result = manager->add_slot(manager->owner, chain_end);
      // Any other result, success included, ends the wait.
      if (result != kVaultTooManyTransactions) return result;
      // Reset under the lock that every removal holds: a slot freed from
      // now on sets the event again, so no wake-up is lost.
      PlatEventReset(&manager->slot_freed);
    }
    int result = PlatEventWait(&manager->slot_freed);
    if (result != kVaultOk) return result;
  }
}

int RemoveJournalSlot(TransactionManager* manager, uint32_t chain_end) {
  PlatMutexGuard guard(&manager->lock);
  int result = manager->remove_slot(manager->owner, chain_end);
  // Set even when the removal failed: a woken waiter just tries again and sleeps once more if no
  // slot is free.
  PlatEventSet(&manager->slot_freed);
  return result;
}

int FlushThroughAllocator(Transaction* transaction) {
  return transaction->allocator->flush(transaction->allocator->context);
}

// A flush right before a journal slot changes: the slot's header write
// stores the allocator's figures, so the flush need not write them too.
int FlushBeforeSlotChange(Transaction* transaction) {
  const TxnPageAllocator* allocator = transaction->allocator;
  // The hook is optional; without it the full flush does the job and writes more.
  if (allocator->sync_before_header == nullptr) return FlushThroughAllocator(transaction);
  return allocator->sync_before_header(allocator->context);
}

// Step 3: the step 0 handlers, then, when journaling, the pages and the
// chain made durable before the slot that names them.
int PrepareCommit(Transaction* transaction) {
  // These handlers all run before any page is flushed, since a handler may still change bytes that
  // must be on disk with the chain.
  for (PageLock* lock = transaction->lock_head; lock != nullptr; lock = lock->next) {
    int result = RunSimpleStep(transaction, ViewOf(transaction, lock), kStepBeforeJournal);
    if (result != kVaultOk) return result;
  }
  TransactionManager* manager = transaction->manager;
  if (!Journaled(manager)) return kVaultOk;
  for (PageLock* lock = transaction->lock_head; lock != nullptr; lock = lock->next) {
    int result = PageCacheFlushPage(manager->cache, lock->PageNumber());
    if (result != kVaultOk) return result;
  }
  // Pages, then the flush, then the slot. A slot that reached the disk ahead of its chain would
  // send recovery through pages that were not written.
  int result = FlushBeforeSlotChange(transaction);
  if (result != kVaultOk) return result;
  return AddJournalSlot(manager, transaction->chain_end);
}

// The copy that a shadowed page's chain link names.
int CopyOfHome(Transaction* transaction, uint32_t home_number, uint32_t* copy_number) {
  // Lock records do not hold the copy's number, so a normal commit reads it from the home's
  // header. Recovery has just read the same link and passes it on.
  PageCache* cache = transaction->manager->cache;
  PageDescriptor* home = nullptr;
  int result = PageCacheGetPage(cache, &home, home_number, 1, 1);
  if (result != kVaultOk) return result;
  *copy_number = LoadLe32(home->buffer + kPageChainOffset);
  PageCacheRelease(cache, home);
  return kVaultOk;
}

// The shadow copy's bytes become the home page's, written at once. The
// home's old bytes are never read: recovery rewrites a home page that a
// cut tore during its copy-back.
int CopyBack(Transaction* transaction, uint32_t home_number, uint32_t copy_number) {
  // A link of 0 names no copy, and the home's own number would copy the page onto itself. Either
  // means a damaged link.
  if (copy_number == home_number || copy_number == 0) return kVaultCorrupted;
  PageCache* cache = transaction->manager->cache;
  PageDescriptor* copy = nullptr;
  int result = PageCacheGetPage(cache, &copy, copy_number, 1, 1);
  if (result != kVaultOk) return result;
  PageDescriptor* home = nullptr;
  result = PageCacheGetPage(cache, &home, home_number, 1, 0);
  if (result != kVaultOk) {
    PageCacheRelease(cache, copy);
    return result;
  }
  {
    PlatMutexGuard guard(&home->lock);
    std::memcpy(home->buffer, copy->buffer, cache->page_size);
    // The copied header holds the copy's state and link, so the home's own are put back. The chain
    // then still runs from home to copy, and after a cut recovery can repeat the copy-back.
    home->buffer[kPageStateOffset] =
        (home->buffer[kPageStateOffset] & kStateHighBits) | kLockShadowed;
    StoreLe32(home->buffer + kPageChainOffset, copy_number);
  }
  // The copy stops standing for its home, so the tie does not linger when the number is used
  // again.
  copy->home_page_number = copy_number;
  PageCacheRelease(cache, copy);
  return PageCacheMarkDirty(cache, home, 1, 0, 1, 0);
}

int ReportMoveFault(TransactionManager* manager, uint32_t page_number) {
  DiagnosticReport(manager->diagnostics, 0, kDiagnosticAreaTransaction,
                   kDiagnosticSiteMovedPageReference, page_number);
  return kVaultCorrupted;
}

// The old place of a moved page is the page walked right before it: a
// state-18 page whose chain link names it.
int CheckOldPlace(TransactionManager* manager, uint32_t old_place, uint32_t new_place) {
  // The old place is 0 when the moved page came first in the walk, with nothing before it.
  if (old_place == 0 || old_place == new_place) return ReportMoveFault(manager, new_place);
  PageDescriptor* page = nullptr;
  int result = PageCacheGetPage(manager->cache, &page, old_place, 1, 1);
  if (result != kVaultOk) return result;
  bool names_it =
      HeaderState(page) == kLockMovedOld && LoadLe32(page->buffer + kPageChainOffset) == new_place;
  PageCacheRelease(manager->cache, page);
  return names_it ? kVaultOk : ReportMoveFault(manager, new_place);
}

// The parent's reference at position goes from the old place to the new
// one. Compaction has usually done it in the parent's shadow copy, copied
// back earlier in the walk; a reference found done is left.
int ReplaceInParent(TransactionManager* manager, uint32_t parent_number, uint16_t position,
                    uint32_t old_place, uint32_t new_place) {
  if (position == 0 || parent_number == 0) return ReportMoveFault(manager, new_place);
  PageDescriptor* parent = nullptr;
  // Moved parents are followed: when parent and child move in one batch, the child's header may
  // still name the parent's old place.
  int result = TxnManagerReadPage(manager, parent_number, 1, &parent, nullptr);
  if (result != kVaultOk) return result;
  void* context = nullptr;
  const PageTypeDescriptor* descriptor =
      PageTypeFindHandler(manager->page_types, parent->PageType(), 0, kStepMethods, &context);
  if (descriptor == nullptr || descriptor->replace_reference == nullptr) {
    PageCacheRelease(manager->cache, parent);
    return ReportMoveFault(manager, parent_number);
  }
  uint16_t index = static_cast<uint16_t>(position - 1);
  uint32_t named = 0;
  uint8_t kind = 0;
  if (descriptor->get_reference != nullptr) {
    result = descriptor->get_reference(manager, context, parent, index, &named, &kind);
  }
  // A recovery run that was cut off after this point also lands here when repeated, and the old
  // reference that replace_reference would look for is gone.
  if (result == kVaultOk && named == new_place) {
    PageCacheRelease(manager->cache, parent);
    return kVaultOk;
  }
  if (result == kVaultOk) {
    result = descriptor->replace_reference(manager, context, parent, index, old_place, new_place);
  }
  if (result != kVaultOk) {
    PageCacheRelease(manager->cache, parent);
    // Corruption is reported under the parent's number before it is returned; other errors pass
    // through as they are.
    return result == kVaultCorrupted ? ReportMoveFault(manager, parent_number) : result;
  }
  return PageCacheMarkDirty(manager->cache, parent, 1, 1, 1, 0);
}

// One referenced page gets the new place as its parent.
int AdoptChild(TransactionManager* manager, uint32_t child_number, uint8_t kind,
               uint32_t new_place) {
  PageDescriptor* child = nullptr;
  int result = TxnManagerReadPage(manager, child_number, 1, &child, nullptr);
  if (result != kVaultOk) return result;
  // A page whose type does not fit the reference is left unwritten, as it is not the child that
  // the reference means.
  if (!ReferenceKindMatches(kind, child->PageType())) {
    PageCacheRelease(manager->cache, child);
    return ReportMoveFault(manager, child_number);
  }
  // A child adopted by an earlier, interrupted run needs no second write.
  if (LoadLe32(child->buffer + kPageParentOffset) == new_place) {
    PageCacheRelease(manager->cache, child);
    return kVaultOk;
  }
  {
    PlatMutexGuard guard(&child->lock);
    StoreLe32(child->buffer + kPageParentOffset, new_place);
  }
  return PageCacheMarkDirty(manager->cache, child, 1, 1, 1, 0);
}

int AdoptChildren(TransactionManager* manager, PageDescriptor* moved) {
  void* context = nullptr;
  const PageTypeDescriptor* descriptor =
      PageTypeFindHandler(manager->page_types, moved->PageType(), 0, kStepMethods, &context);
  if (descriptor == nullptr || descriptor->list_references == nullptr) return kVaultOk;
  // A page of 4096 bytes gives 1024 entries, as many 4-byte page numbers as could fit in it.
  uint32_t room = manager->cache->page_size / 4;
  auto* pages = static_cast<uint32_t*>(std::malloc(room * sizeof(uint32_t)));
  auto* kinds = static_cast<uint8_t*>(std::malloc(room));
  uint32_t count = 0;
  int result = pages != nullptr && kinds != nullptr
                   ? descriptor->list_references(manager, context, moved, pages, kinds, &count)
                   : kVaultOutOfMemory;
  // The first error ends the loop through its condition. An entry of 0 names no page and is
  // skipped.
  for (uint32_t i = 0; result == kVaultOk && i < count && i < room; ++i) {
    if (pages[i] != 0) result = AdoptChild(manager, pages[i], kinds[i], moved->PageNumber());
  }
  std::free(pages);
  std::free(kinds);
  return result;
}

// State 17: the new place is in use from now on, its parent names it, the
// hook hears of it and its children name it as their parent.
int SettleMovedPage(Transaction* transaction, uint32_t new_place, uint32_t old_place) {
  TransactionManager* manager = transaction->manager;
  int result = SetBitsAndNote(transaction, new_place, 1, 0);
  if (result == kVaultOk) result = CheckOldPlace(manager, old_place, new_place);
  if (result != kVaultOk) return result;
  PageDescriptor* moved = nullptr;
  result = PageCacheGetPage(manager->cache, &moved, new_place, 1, 1);
  if (result != kVaultOk) return result;
  uint8_t type = moved->PageType() & kPageTypeMask;
  // Parent number and position were carried into the new place by CopyMovedBytes, so they are read
  // from there and not from the old place.
  result = ReplaceInParent(manager, LoadLe32(moved->buffer + kPageParentOffset),
                           LoadLe16(moved->buffer + kPagePositionOffset), old_place, new_place);
  // The hook hears only of moves whose parent reference is already in place.
  if (result == kVaultOk && manager->moved_hook != nullptr) {
    manager->moved_hook(manager->moved_context, type, old_place, new_place);
  }
  if (result == kVaultOk) result = AdoptChildren(manager, moved);
  PageCacheRelease(manager->cache, moved);
  return result;
}

// copy_number: the copy of a shadowed page when the caller knows it, else 0;
// previous: the page walked right before this one.
int SettlePage(Transaction* transaction, const LockView& view, uint32_t copy_number,
               uint32_t previous) {
  int result = kVaultOk;
  uint8_t state = view.state;
  // Tested ahead of the bit tests, because TxnMarkPageChanged accepts this state as created or
  // copied, so one of the branches below would take it too.
  if (state == kLockMovedNew) {
    result = SettleMovedPage(transaction, view.page_number, previous);
  } else if ((state & (kStateBitFreed | kStateBitShadowCopy)) != 0) {
    // The page is out of use but held back until SettleLocks clears the pending bit, after the
    // slot is gone. Reused sooner, it could be overwritten while recovery still needs it.
    result = SetBitsAndNote(transaction, view.page_number, 0, 1);
  } else if ((state & kStateBitCreated) != 0) {
    result = SetBitsAndNote(transaction, view.page_number, 1, 0);
  } else if (state == kLockShadowed) {
    if (copy_number == 0) result = CopyOfHome(transaction, view.page_number, &copy_number);
    if (result == kVaultOk) result = CopyBack(transaction, view.page_number, copy_number);
  }
  if (result != kVaultOk) return result;
  return RunSimpleStep(transaction, view, kStepAfterCopyBack);
}

int WalkLocks(Transaction* transaction) {
  uint32_t previous = 0;
  // New locks go to the head of the list, and TxnMovePage locks the old place after the new one.
  // The walk therefore meets the old place first and passes it on as previous.
  for (PageLock* lock = transaction->lock_head; lock != nullptr; lock = lock->next) {
    LockView view = ViewOf(transaction, lock);
    int result = SettlePage(transaction, view, 0, previous);
    if (result != kVaultOk) return result;
    previous = view.page_number;
  }
  return kVaultOk;
}

// A chain page's header as recovery needs it. A page that fails its
// checks is taken from its clear header only when it is a shadowed home:
// a cut during its copy-back may have torn it, and the copy-back rewrites
// it whole from its verified copy. Anything else stays corruption.
int ReadChainPage(TransactionManager* manager, uint32_t page_number, LockView* view,
                  uint32_t* link) {
  PageCache* cache = manager->cache;
  PageDescriptor* page = nullptr;
  int result = PageCacheGetPage(cache, &page, page_number, 1, 1);
  if (result == kVaultOk) {
    *view = {page_number, HeaderType(page), HeaderState(page)};
    *link = LoadLe32(page->buffer + kPageChainOffset);
    PageCacheRelease(cache, page);
    return kVaultOk;
  }
  // Other errors say nothing about the page's bytes, so they end recovery as they are.
  if (result != kVaultCorrupted) return result;
  // This descriptor serves one raw read and is freed right after, so the unverified bytes are not
  // kept.
  int raw = PageCacheAllocPage(cache, &page, page_number, 0);
  if (raw != kVaultOk) return raw;
  raw = cache->hooks.read(cache->owner, page);
  *view = {page_number, HeaderType(page), HeaderState(page)};
  *link = LoadLe32(page->buffer + kPageChainOffset);
  PageCacheFreePage(cache, page);
  // View and link were filled from the buffer above and count only once the read is known to have
  // worked.
  if (raw != kVaultOk) return raw;
  return view->state == kLockShadowed ? kVaultOk : kVaultCorrupted;
}

// Recovery: the chain from its end, each page met getting a lock record.
int WalkChain(Transaction* transaction) {
  TransactionManager* manager = transaction->manager;
  uint32_t page_number = transaction->chain_end;
  uint32_t previous = 0;
  // With a chain end of 40, where 40 links to 91 and 91 to 0, the walk settles home 40 from copy
  // 91, then 91 itself, and stops at 0.
  while (page_number != 0) {
    LockView view{};
    uint32_t link = 0;
    int result = ReadChainPage(manager, page_number, &view, &link);
    if (result != kVaultOk) return result;
    PageLock* lock = nullptr;
    Transaction* holder = nullptr;
    LockOutcome outcome = LockOutcome::kMade;
    // Appended at the tail, so SettleLocks later meets the pages in chain order, the order a
    // normal commit's list has for a home and its copy.
    result = TakePageLock(transaction, page_number, view.type, view.state, transaction->lock_tail,
                          &lock, &holder, &outcome);
    if (result == kVaultSharingViolation) {
      PlatMutexGuard guard(&manager->lock);
      DropReference(holder);
    }
    // A page met twice means that the chain runs in a loop, which would otherwise never end.
    if (result == kVaultOk && outcome == LockOutcome::kAlreadyHeld) result = kVaultCorrupted;
    // For a shadowed home the link is the number of its copy; the other states do not use that
    // argument.
    if (result == kVaultOk) result = SettlePage(transaction, view, link, previous);
    if (result != kVaultOk) return result;
    previous = page_number;
    page_number = link;
  }
  return kVaultOk;
}

int WriteNotedBitmapPages(Transaction* transaction) {
  for (uint32_t i = 0; i < transaction->bitmap_page_count; ++i) {
    const TxnPageAllocator* allocator = transaction->allocator;
    uint32_t page_number = transaction->bitmap_pages[i];
    // An allocator without its own way to write bitmap pages has them flushed through the cache.
    int result = allocator->write_bitmap_page != nullptr
                     ? allocator->write_bitmap_page(allocator->context, page_number)
                     : PageCacheFlushPage(transaction->manager->cache, page_number);
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

// Steps 5 and 6.
int CompleteCommit(Transaction* transaction, uint8_t full) {
  int result = full != 0 ? WalkLocks(transaction) : WalkChain(transaction);
  if (result != kVaultOk || !Journaled(transaction->manager)) return result;
  result = WriteNotedBitmapPages(transaction);
  if (result != kVaultOk) return result;
  // Recovery leaves the slots to the mount, which writes the header later.
  if (full == 0) return FlushThroughAllocator(transaction);
  // Home pages and bitmap must be durable before the slot goes, because without the slot nothing
  // would repeat a walk that a cut left half done.
  result = FlushBeforeSlotChange(transaction);
  if (result == kVaultOk) result = RemoveJournalSlot(transaction->manager, transaction->chain_end);
  return result;
}

// Steps 7 and 8: the step 2 handlers, then every lock goes and the freed
// pages and shadow copies become free.
int SettleLocks(Transaction* transaction) {
  int result = kVaultOk;
  uint32_t previous = 0;
  for (PageLock* lock = transaction->lock_head; lock != nullptr; lock = lock->next) {
    LockView view = ViewOf(transaction, lock);
    // These handlers all run before the first lock is dropped, while the pages are still closed to
    // other transactions. An error is kept but stops nothing, as the commit is already settled.
    KeepFirstError(&result, RunCommitEndStep(transaction, view, previous));
    previous = view.page_number;
  }
  TransactionManager* manager = transaction->manager;
  while (transaction->lock_head != nullptr) {
    LockView view = ViewOf(transaction, transaction->lock_head);
    {
      PlatMutexGuard guard(&manager->lock);
      // The lock goes before the bits are cleared. The allocator may hand the number out at once,
      // and its next owner would otherwise run into this lock.
      DropLock(transaction, transaction->lock_head);
    }
    if ((view.state & kStateBitFreed) != 0 || view.state == kLockShadowCopy) {
      KeepFirstError(&result, SetBits(transaction, view.page_number, 0, 0));
    }
  }
  return result;
}

void RestateAfterRollback(Transaction* transaction, uint32_t page_number) {
  PageCache* cache = transaction->manager->cache;
  PageDescriptor* page = nullptr;
  // A page that cannot be fetched is skipped, as rollback has no way to report an error.
  if (PageCacheGetPage(cache, &page, page_number, 1, 1) != kVaultOk) return;
  {
    PlatMutexGuard guard(&page->lock);
    page->buffer[kPageStateOffset] &= kStateHighBits;
  }
  PageCacheMarkDirty(cache, page, 1, 1, 1, 0);
}

}  // namespace

// Results of handlers, steps and bitmap calls are ignored, so that every lock is still released.
// It must not run once a slot names the chain, because it frees pages that recovery would read.
void TxnRollback(Transaction* transaction) {
  for (TxnCompletionHandler* handler = transaction->handlers; handler != nullptr;
       handler = handler->next) {
    if (handler->on_rollback != nullptr) handler->on_rollback(transaction, handler->argument);
  }
  for (PageLock* lock = transaction->lock_head; lock != nullptr; lock = lock->next) {
    LockView view = ViewOf(transaction, lock);
    // A lock without a state guards a page that was not changed, so there is nothing to undo.
    if (view.state != kLockUnchanged) RunSimpleStep(transaction, view, kStepRollback);
  }
  TransactionManager* manager = transaction->manager;
  while (transaction->lock_head != nullptr) {
    LockView view = ViewOf(transaction, transaction->lock_head);
    {
      PlatMutexGuard guard(&manager->lock);
      DropLock(transaction, transaction->lock_head);
    }
    // An old place that stays where it is loses its mark, so that no
    // reader follows it to the new place freed here.
    if (view.state == kLockMovedOld) RestateAfterRollback(transaction, view.page_number);
    if ((view.state & (kStateBitCreated | kStateBitShadowCopy)) != 0) {
      SetBits(transaction, view.page_number, 0, 0);
    } else if ((view.state & (kStateBitFreed | kStateBitShadowed)) != 0) {
      // Changes to these pages went to copies or were only planned, so their committed content
      // still stands and they are marked in use again.
      SetBits(transaction, view.page_number, 1, 0);
    }
  }
  EndTransaction(transaction);
}

// full is 1 for a normal commit. 0 is recovery's way in: chain_end comes from a journal slot,
// there are no locks yet, and the steps up to the slot are skipped because they were done before.
int TransactionCommit(Transaction* transaction, uint8_t full) {
  // With no page registered there is nothing to settle. The completion handlers are then dropped
  // without being called.
  if (full != 0 && transaction->chain_count == 0) {
    EndTransaction(transaction);
    return kVaultOk;
  }
  int result = kVaultOk;
  if (full != 0) {
    result = PrepareCommit(transaction);
    // True only when PrepareCommit got through its last step with a journal, so a handler that
    // fails afterwards cannot lead to a rollback.
    bool slot_added = result == kVaultOk && Journaled(transaction->manager);
    if (result == kVaultOk) result = RunCommitHandlers(transaction);
    // Before the slot exists (without a journal: before the page walk) a
    // failed commit is a rollback; from then on it only goes forward.
    if (result != kVaultOk && !slot_added) {
      TxnRollback(transaction);
      return result;
    }
  }
  if (result == kVaultOk) result = CompleteCommit(transaction, full);
  if (result != kVaultOk) {
    // The slot stays for the next mount's recovery, which needs every page
    // of the chain as it is: nothing is freed and no further change is taken.
    transaction->manager->commit_failed.store(true, std::memory_order_release);
    // Drops the locks but leaves the bitmap bits alone, so the chain's pages do not become free
    // for reuse.
    EndTransaction(transaction);
    return result;
  }
  // The pages are settled by now, so an error from here is returned without undoing the commit.
  result = SettleLocks(transaction);
  EndTransaction(transaction);
  return result;
}

// Takes the operation's result in and gives the ending's result out. An error that came in stays
// as it was, and the transaction is over in every case.
void TxnFinish(Transaction* transaction, int* result) {
  if (*result != kVaultOk) {
    TxnRollback(transaction);
    return;
  }
  // Another transaction's commit may have failed since this one began. Registered changes are then
  // rolled back, while a transaction that registered nothing can still end normally.
  if (ChangesRefused(transaction->manager) && transaction->chain_count != 0) {
    TxnRollback(transaction);
    *result = kVaultReadOnly;
    return;
  }
  *result = TransactionCommit(transaction, 1);
}

int TxnStalePageHandler(void* context, PageDescriptor* page) {
  auto* manager = static_cast<TransactionManager*>(context);
  // A leftover moved mark could make TxnManagerReadPage follow the page's old link to a place that
  // is no longer its own.
  if (HeaderState(page) == kLockMovedOld) page->buffer[kPageStateOffset] &= kStateHighBits;
  const PageTypeDescriptor* descriptor =
      PageTypeFindHandler(manager->page_types, page->PageType(), 0, kStepMethods, nullptr);
  if (descriptor == nullptr || descriptor->clean_up_stale == nullptr) return kVaultOk;
  return descriptor->clean_up_stale(manager, page, nullptr);
}

int TxnRecoverJournal(TransactionManager* manager, const uint32_t* slots, uint32_t slot_count) {
  for (uint32_t i = 0; i < slot_count; ++i) {
    // Zero marks an empty slot, so slots of 0, 57, 0 give one recovery, of the chain that ends at
    // page 57.
    if (slots[i] == 0) continue;
    Transaction* transaction = nullptr;
    int result = TxnBegin(manager, &transaction, 1);
    if (result != kVaultOk) return result;
    // The chain's end is all that recovery starts from; page types, states and links come out of
    // the headers as WalkChain reads them.
    transaction->chain_end = slots[i];
    result = TransactionCommit(transaction, 0);
    // The first failure stops the loop and leaves later slots unread. The failed commit has also
    // made the manager refuse further changes.
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

}  // namespace corvenna
