// Transactions and page locks: every change to a vault runs in a
// Transaction, which locks each page it touches, changes pages that existed
// before it only through shadow copies (copy on write), chains every page it
// registers through their page headers, and ends in a commit or a rollback.
//
// The TransactionManager (one per vault) owns the table of page locks, the
// pools of transactions and lock records, and borrows the page cache, the
// page allocator, the page-type table and the owner's journal-slot hooks,
// all of which must outlive it.
//
// The page chain: a registered page carries its lock state in header byte 9,
// the allocator's session stamp at offset 4 and, at offset 16, the page
// registered before it. A shadowed page is registered right after its copy,
// so its link names its copy. The chain's last page is what a journal slot
// records, and recovery walks the chain back from it.
//
// Threads: transactions run at once on different threads; one transaction is
// used by one thread at a time. The manager lock guards the lock table, the
// pools and the wait links, and is taken before the page cache lock and a
// page's lock. A transaction waits for another only on the holder's end
// event, never holding the manager lock, and only after the cycle test: a
// wait that would close a cycle fails with -10.
#ifndef CORVENNA_VAULT_STORAGE_TRANSACTIONS_H_
#define CORVENNA_VAULT_STORAGE_TRANSACTIONS_H_

#include <atomic>
#include <cstdint>

#include "vault/objects/engine_diagnostics.h"
#include "vault/storage/page_cache.h"
#include "vault/storage/page_types.h"
#include "vault/storage/plat_threads.h"
#include "vault/storage/u32_hash_table.h"

namespace corvenna {

struct PageAllocator;

// The page allocator's operations that transactions use. The mount fills
// it from the vault's allocator; every operation takes the allocator's own
// lock, so it may be called from any thread.
struct TxnPageAllocator {
  void* context;
  // A free page, marked pending (-25 when the vault is full).
  int (*alloc_one)(void* context, uint8_t may_use_reserve, uint32_t* page_number);
  int (*set_bits)(void* context, uint32_t page_number, uint8_t committed, uint8_t pending);
  // The bitmap page that governs page_number.
  uint32_t (*bitmap_page_of)(void* context, uint32_t page_number);
  uint32_t (*session_stamp)(void* context);
  // Writes every dirty cached page, then makes the storage durable.
  int (*flush)(void* context);
  // As flush, but leaves the header to the caller, whose next step writes
  // it anyway (a journal slot); null: flush.
  int (*sync_before_header)(void* context);
  // Writes a cached bitmap page that is dirty, under the lock its changes
  // are made under; null: the page cache writes it directly.
  int (*write_bitmap_page)(void* context, uint32_t page_number) = nullptr;
};

// Journal slot hooks of the owner, called under the manager lock. Add
// stores chain_end in a free slot and returns once the header is durable
// (-4 when all slots are taken); remove clears the slot that holds it (-24
// when none does).
using JournalSlotHook = int (*)(void* owner, uint32_t chain_end);
// Told each move that a commit finishes: (context, type, old, new page).
using MovedPageHook = void (*)(void* context, uint8_t type, uint32_t old_page_number,
                               uint32_t new_page_number);
// Asked before an automatic compaction; clearing *go vetoes it.
using ShouldCompactHook = void (*)(void* context, uint8_t* go);
// Completion handlers run at commit and at rollback.
using TxnCompletionFunction = int (*)(Transaction* transaction, void* argument);

struct PageLock {
  HashMapU32Item item;  // key: the page number
  Transaction* owner;
  PageLock* next;  // toward the tail of the owner's list
  PageLock* previous;
  uint32_t references;
  uint8_t type;   // low 4 bits
  uint8_t state;  // PageLockState

  uint32_t PageNumber() const { return item.key; }
};

struct TxnCompletionHandler {
  TxnCompletionHandler* next;
  void* argument;
  TxnCompletionFunction on_commit;
  TxnCompletionFunction on_rollback;
};

struct Transaction {
  TransactionManager* manager;
  const TxnPageAllocator* allocator;
  uint32_t references;
  uint32_t chain_count;  // pages registered in the chain
  uint32_t shadow_count;
  uint8_t relocation;  // a registered state carried bit 16
  uint8_t internal;    // begun by the engine: neither counted as a starter nor idle work
  PageLock* lock_tail;
  PageLock* lock_head;
  uint32_t chain_end;              // the last registered page
  TxnCompletionHandler* handlers;  // in registration order
  uint32_t* bitmap_pages;          // each governing bitmap page once
  uint32_t bitmap_page_count;
  uint32_t bitmap_page_capacity;
  Transaction* waits_for;  // the transaction it waits for; also the pool link
  PlatMutex lock;          // guards the counts and the chain end
  PlatEvent ended;
};

struct TransactionManager {
  PlatMutex lock;
  uint32_t active_count;
  // Threads in the idle work that the last user transaction to end runs,
  // outside the manager lock.
  uint32_t idle_workers;
  HashMapU32 locks;  // PageLock by page number
  PageCache* cache;
  TxnPageAllocator allocator;
  uint32_t journal;
  uint32_t read_only;
  // Set when a commit failed after its journal slot was written: the slot's
  // recovery at the next mount finishes it, and until then every change is
  // refused with -17.
  std::atomic<bool> commit_failed;
  const PageTypeTable* page_types;
  const DiagnosticSink* diagnostics;
  void* owner;
  JournalSlotHook add_slot;
  JournalSlotHook remove_slot;
  PlatEvent slot_freed;  // set each time a slot is removed
  // Compaction, resize and idle work need the vault's own allocator; null
  // when the manager runs on another one (they then refuse).
  PageAllocator* page_allocator;
  uint32_t auto_compact_percent;  // 0: no automatic compaction
  ShouldCompactHook should_compact;
  void* should_compact_context;
  // The maintenance thread's events, or null; every starter reads the
  // activity event outside the manager lock.
  std::atomic<PlatEvent*> compaction_request;
  std::atomic<PlatEvent*> activity;  // set at each user transaction's start
  PlatMutex compaction_lock;
  uint32_t running_compactions;
  uint8_t yield;
  uint32_t waiting_starters;
  void* moved_context;
  MovedPageHook moved_hook;
  Transaction* free_transactions;
  uint32_t free_transaction_count;
  uint32_t free_transaction_maximum;
  PageLock* free_locks;
  uint32_t free_lock_count;
  uint32_t free_lock_maximum;
  uint32_t initialised;
};

constexpr uint32_t kTxnPoolMaximum = 32;
constexpr uint32_t kPageLockPoolMaximum = 2048;

struct TxnManagerSettings {
  PageCache* cache;
  TxnPageAllocator allocator;
  uint8_t journal;
  uint8_t read_only;
  const PageTypeTable* page_types;
  const DiagnosticSink* diagnostics;  // may be null
  void* owner;
  JournalSlotHook add_slot;
  JournalSlotHook remove_slot;
  PageAllocator* page_allocator;  // may be null
  uint32_t transaction_pool_maximum;
  uint32_t lock_pool_maximum;
};

// 0 or the first failure, with nothing left built.
int TxnManagerInit(TransactionManager* manager, const TxnManagerSettings& settings);
// Frees the lock table and the pools; the caller ended every transaction.
void TxnManagerDestroy(TransactionManager* manager);
// Waits until no transaction is active and no idle work (compaction
// included) runs; the caller keeps new transactions from starting.
void TxnManagerWaitIdle(TransactionManager* manager);
// Between a successful TxnManagerInit and TxnManagerDestroy.
bool TxnManagerReady(const TransactionManager* manager);
void TxnManagerSetMovedPageHook(TransactionManager* manager, void* context, MovedPageHook hook);
// Sets the activity event, when one is registered.
void TxnManagerSignalActivity(TransactionManager* manager);

// Begins a transaction with one reference (-19); an internal one is the
// engine's own (recovery, compaction).
int TxnBegin(TransactionManager* manager, Transaction** transaction, uint8_t internal);

// The page, loaded; with lock the transaction locks it (waiting for another
// holder, -10 on a wait cycle) and a page it shadowed is returned as its
// copy. Without lock it waits while another transaction holds the page.
int TxnGetPage(Transaction* transaction, uint32_t page_number, PageDescriptor** descriptor,
               uint8_t lock);
// A zeroed page of type, locked in state and registered; page_number 0
// allocates one. -17 on a read-only vault.
int TxnCreatePage(Transaction* transaction, uint32_t page_number, PageDescriptor** descriptor,
                  uint8_t type, uint8_t state);
// Replaces *descriptor by the page's shadow copy, made once per
// transaction. -17 read-only; -200 when the page is not locked by it.
int TxnMakePageWritable(Transaction* transaction, PageDescriptor** descriptor);
// Frees the page at commit (a copy frees its home page) and releases it.
int TxnFreePage(Transaction* transaction, PageDescriptor* descriptor);
// Takes the page's type and state into its lock and marks it dirty; with
// release also lets it go. -200 when the page is not locked by it.
int TxnMarkPageChanged(Transaction* transaction, PageDescriptor* descriptor, uint8_t release);
// Lets the page go; a pending error clears its new-page flag.
void TxnReleasePage(Transaction* transaction, PageDescriptor* descriptor, int pending_result);
// Undoes a page created in this transaction and frees its number.
void TxnDiscardPage(Transaction* transaction, PageDescriptor* descriptor);
int TxnSetPageParent(Transaction* transaction, uint32_t child_page, uint32_t parent_page);
bool TxnHoldsPage(Transaction* transaction, uint32_t page_number);
// Registers the pair once per identical triple (-19); on a read-only vault
// it is registered and -17 returned.
int TxnAddCompletionHandler(Transaction* transaction, void* argument,
                            TxnCompletionFunction on_commit, TxnCompletionFunction on_rollback);
int TxnNoteBitmapPage(Transaction* transaction, uint32_t page_number);

// Compaction's move of a page to the lowest free page: the new place, in
// state 17, gets the page's bytes and parent_position + 1 at offset 10;
// the page itself is locked in state 18 and registered right after it, so
// that its chain link names the new place, and written at once (a header
// change only, which a torn write cannot damage). *new_page_number is 0,
// with nothing done, when no free page lies below the page. The commit
// replaces the parent's reference (unless the caller did so already in a
// shadow copy of the parent) and sets each child's parent field.
int TxnMovePage(Transaction* transaction, uint32_t page_number, uint16_t parent_position,
                uint32_t* new_page_number);

// Reads a page outside any transaction. With follow_moved a page in state
// 18 stands for the page its offset 16 names; not_a_copy (may be null) tells
// whether the page is not a shadow copy.
int TxnManagerReadPage(TransactionManager* manager, uint32_t page_number, uint8_t follow_moved,
                       PageDescriptor** descriptor, uint8_t* not_a_copy);

// Ends the transaction: a rollback when *result is not 0, else a commit
// whose result is stored in *result.
void TxnFinish(Transaction* transaction, int* result);
// full for a normal commit; without it the transaction replays the chain
// that ends at its chain_end (journal recovery). Always ends it.
int TransactionCommit(Transaction* transaction, uint8_t full);
void TxnRollback(Transaction* transaction);

// The allocator's stale-page hook (context: the manager): a page that an
// unfinished session wrote goes to its type's clean-up method (slot 11),
// where the type has one. A state-18 mark it left belongs to a move that
// never committed, so it is dropped and nothing follows it.
int TxnStalePageHandler(void* manager, PageDescriptor* page);

// Replays each non-zero slot (in order, stopping at the first error) with
// the interrupted session's stamp already set in the allocator. The caller
// then clears the stamp, recounts the bitmaps and clears the slots.
int TxnRecoverJournal(TransactionManager* manager, const uint32_t* slots, uint32_t slot_count);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_TRANSACTIONS_H_
