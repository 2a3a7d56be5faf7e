/*
 * Builds a vault's in-memory structures on its already held header, recovers an unfinished
 * session, and takes everything down again. VaultMount runs the steps in dependency order: each
 * structure is handed pointers to those built before it, and a failure at any step goes through
 * VaultUnmountStructures. All of them live inside the one VaultContext, which is also the owner
 * passed to the callbacks registered here, so it must stay at its address while mounted. When the
 * journal cannot be replayed yet, recovery_deferred is set and the mount still succeeds;
 * VaultResumeRecovery later does the skipped work. The root directory is created or opened
 * separately, after the structures exist.
 */
#include "vault/storage/vault_mount.h"

#include "vault/objects/block_map.h"
#include "vault/objects/btree_pages.h"
#include "vault/objects/directory_index.h"
#include "vault/objects/engine_diagnostics.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/object_records.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/compaction.h"
#include "vault/storage/page_allocator.h"
#include "vault/storage/random_numbers.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_maintenance.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

bool Writable(const VaultContext* context) {
  return context->read_only == 0;
}

uint32_t HeaderPageNumber(VaultContext* context) {
  return context->header_page->PageNumber();
}

bool RecoveryDue(VaultContext* context) {
  return VaultHeaderField(context, kHeaderSessionMarker) != 0;
}

bool KeysReady(const VaultContext* context) {
  return context->keys.ready == kKeysReady;
}

// Asked twice during a mount, first when the storage length is settled and again before recovery.
// Both answers must agree, so neither the marker nor the key state may change between the two.
bool RecoveryWaitsForKeys(VaultContext* context) {
  return RecoveryDue(context) && !KeysReady(context);
}

// These two adapt the journal slot functions to the manager's callback form. The owner they cast
// is the context stored in settings.owner by InitTransactionManager.
int AddSlot(void* owner, uint32_t chain_end) {
  return VaultJournalSlotAdd(static_cast<VaultContext*>(owner), chain_end);
}
int RemoveSlot(void* owner, uint32_t chain_end) {
  return VaultJournalSlotRemove(static_cast<VaultContext*>(owner), chain_end);
}

int RegisterPageTypes(VaultContext* context) {
  // A context that is mounted again starts from an empty table instead of adding to the
  // registrations of its previous mount.
  context->page_types = PageTypeTable{};
  int result = BtreePageTypeRegister(&context->page_types);
  if (result != kVaultOk) return result;
  result = ObjectPageTypesRegister(&context->page_types);
  if (result != kVaultOk) return result;
  // Without them compaction cannot move a file's data or map pages.
  BlockmapRegisterPageTypes(&context->page_types);
  return kVaultOk;
}

// Needs the page cache and the allocator to be ready, because the settings point at both. The page
// types are registered first, so the manager never starts with an incomplete table.
int InitTransactionManager(VaultContext* context) {
  int result = RegisterPageTypes(context);
  if (result != kVaultOk) return result;
  PageAllocator* allocator = &context->page_allocator;
  TxnManagerSettings settings{};
  settings.cache = &context->page_cache;
  settings.allocator = PageAllocatorTxnTable(allocator);
  settings.journal = context->Journaled() ? 1 : 0;
  settings.read_only = context->read_only;
  settings.page_types = &context->page_types;
  settings.diagnostics = &context->diagnostics;
  settings.owner = context;
  settings.add_slot = AddSlot;
  settings.remove_slot = RemoveSlot;
  settings.page_allocator = allocator;
  settings.transaction_pool_maximum = kTxnPoolMaximum;
  settings.lock_pool_maximum = kPageLockPoolMaximum;
  TransactionManager* manager = &context->transactions;
  result = TxnManagerInit(manager, settings);
  if (result != kVaultOk) return result;
  // A read-only vault or one that cannot grow gets 0, the same value the unmount sets to keep idle
  // work from starting.
  uint32_t percent = Writable(context) && VaultIsGrowable(context) ? kAutoCompactPercent : 0;
  TxnManagerSetAutoCompact(manager, percent, nullptr, nullptr);
  // The handler receives the manager as its argument, so it is installed only once the manager has
  // been initialised.
  PageAllocatorSetStaleHandler(allocator, manager, TxnStalePageHandler);
  return kVaultOk;
}

// A writable session of a vault that may grow runs the maintenance thread
// when an interval is set.
int StartMaintenance(VaultContext* context) {
  // The lock and the events are made for a vault that cannot grow too; only the thread depends on
  // VaultIsGrowable.
  int result = VaultMaintenanceCreate(context);
  if (result == kVaultOk && VaultIsGrowable(context)) result = VaultMaintenanceStart(context);
  return result;
}

int InitNameIndex(VaultContext* context) {
  // The context goes in as the descriptor's owner, which VaultNoteTreeDepthHook casts back. A
  // different owner here would make that cast wrong.
  return DirIndexDescriptorInit(&context->name_index, context->page_size,
                                VaultHeaderField16(context, kHeaderInlineNameLength),
                                context->name_case_mode, context, VaultNoteTreeDepthHook);
}

int InitRegistry(VaultContext* context) {
  ObjectRegistrySettings settings{};
  settings.manager = &context->transactions;
  settings.case_mode = context->name_case_mode;
  settings.index = &context->name_index;
  settings.crypto = &context->crypto;
  settings.compression = &context->compression_hooks;
  settings.limit = kRegistryIdleLimit;
  settings.update_last_access = context->options[kOptionRegistry];
  settings.context = context;
  int result = ObjectRegistryInit(&context->registry, settings);
  if (result != kVaultOk) return result;
  // The hook is handed the registry, so it is set only after the registry was initialised.
  TxnManagerSetMovedPageHook(&context->transactions, &context->registry, ObjectRegistryPageMoved);
  return kVaultOk;
}

// With the header on page 0 and a bitmap distance of 1, the first bitmap page is 1 and the root
// directory is page 2. Creation and opening both rely on this position; it is not stored anywhere
// by this code.
uint32_t RootDirectoryPage(VaultContext* context) {
  return context->page_allocator.first_bitmap_page + 1;
}

// The root is created with two pages of the reserve lent to it, so that a
// vault too small to keep its reserve still gets one.
void LendReserve(PageAllocator* allocator, bool lend) {
  PageAllocatorGuard guard(allocator);
  if (lend) {
    allocator->free_pages += 2;
  } else {
    // The count is unsigned and creating the root may have used up the loan, so no more is taken
    // back than is there: 5 becomes 3, but 1 becomes 0 instead of wrapping to 4294967295.
    allocator->free_pages -= allocator->free_pages >= 2 ? 2 : allocator->free_pages;
  }
}

// The journal of an encrypted vault can be replayed only with its keys.
int RecoverAndStartSession(VaultContext* context) {
  if (RecoveryWaitsForKeys(context)) {
    // The mount reports success here without writing a marker or starting maintenance. The flag
    // makes VaultBeginTransaction refuse until VaultResumeRecovery clears it.
    context->recovery_deferred.store(true);
    return kVaultOk;
  }
  int result = VaultRecoverSession(context, &context->transactions);
  if (result == kVaultOk) result = VaultStartSession(context);
  if (result == kVaultOk) result = StartMaintenance(context);
  return result;
}

// Where a storage longer than the header's length must be cut; a vault
// that may write nothing yet is only looked at as if it were.
int StorageLengthForMount(VaultContext* context, uint32_t* pages) {
  int result = StorageGetPages(context, pages);
  if (result != kVaultOk) return result;
  uint32_t length = VaultHeaderField(context, kHeaderVaultPages);
  // If the header says 100 pages, a storage of 80 is reported as 80 and left alone, while one of
  // 120 is reported as 100 and cut to 100.
  if (*pages <= length) return kVaultOk;
  *pages = length;
  // The caller still gets the header's length although the storage keeps its extra pages. For a
  // waiting recovery, VaultResumeRecovery calls this function again and the cut is made then.
  if (!Writable(context) || RecoveryWaitsForKeys(context)) return kVaultOk;
  return StorageSetPages(context, length);
}

// Until a waiting recovery runs, a bitmap page may still be torn.
int RootCommitted(VaultContext* context, uint8_t* committed) {
  PageAllocator* allocator = &context->page_allocator;
  if (context->recovery_deferred.load()) {
    return PageAllocatorGetCommittedUnchecked(allocator, RootDirectoryPage(context), committed);
  }
  uint8_t pending = 0;
  return PageAllocatorGetBits(allocator, RootDirectoryPage(context), committed, &pending);
}

}  // namespace

// Depth 0 gives 2 pages, depth 1 gives 3 and depth 3 gives 7.
uint32_t VaultReserveForDepth(uint32_t depth) {
  return depth == 0 ? 2 : 2 * depth + 1;
}

int VaultMountAllocator(VaultContext* context, uint32_t reserve) {
  uint32_t pages = 0;
  int result = StorageLengthForMount(context, &pages);
  if (result != kVaultOk) return result;
  // The header stores the bitmap's position as a distance from its own page, not as an absolute
  // page number.
  uint32_t first_bitmap =
      HeaderPageNumber(context) + VaultHeaderField(context, kHeaderBitmapDistance);
  PageAllocator* allocator = &context->page_allocator;
  result = PageAllocatorInit(allocator, &context->page_cache, context->page_size, first_bitmap,
                             pages, VaultHeaderField(context, kHeaderFreePages), reserve,
                             VaultHeaderField(context, kHeaderLowestFreeGroup),
                             VaultHeaderField(context, kHeaderHighestUsedGroup),
                             VaultHeaderField(context, kHeaderMinimumPages),
                             VaultHeaderField(context, kHeaderMaximumPages), context->diagnostics,
                             context, StorageSetPages, VaultFlushHeaderAndStorage);
  if (result != kVaultOk) return result;
  // Matters when a shorter storage was adopted: the header field then follows the allocator.
  // Nothing is written here; on a writable mount VaultStartSession writes the header later.
  VaultHeaderSetField(context, kHeaderVaultPages, allocator->total_pages);
  return kVaultOk;
}

int VaultRecoverSession(VaultContext* context, TransactionManager* manager) {
  uint32_t marker = VaultHeaderField(context, kHeaderSessionMarker);
  if (marker == 0) return kVaultOk;
  PageAllocator* allocator = &context->page_allocator;
  // The allocator works under the old session's marker during mending and replay, so this has to
  // come before both. It is cleared again on success and on failure.
  PageAllocatorSetSession(allocator, marker);
  // The replay sets bits in bitmap pages, so they are mended first.
  int result = PageAllocatorMendTornBitmaps(allocator);
  if (result != kVaultOk) {
    PageAllocatorClearSession(allocator);
    return result;
  }
  uint32_t slots[kHeaderJournalSlots];
  for (uint32_t i = 0; i < kHeaderJournalSlots; ++i) {
    // Slots are 4 bytes apart, so slot 2 is read at kHeaderJournal + 8. The replay works on this
    // copy, and the header's own slots stay as they are until the end.
    slots[i] = VaultHeaderField(context, static_cast<VaultHeaderOffset>(kHeaderJournal + 4 * i));
  }
  result = TxnRecoverJournal(manager, slots, kHeaderJournalSlots);
  PageAllocatorClearSession(allocator);
  // The recount waits for a successful replay, since the replay still changes bitmap bits and
  // would make an earlier count stale.
  if (result == kVaultOk) result = PageAllocatorRecount(allocator, nullptr, nullptr, 0, nullptr);
  if (result != kVaultOk) return result;
  // Reached only when the replay and the recount both worked. Every earlier failure returns with
  // the marker and slots intact, so recovery can be tried again from the same values.
  VaultHeaderClearJournal(context);
  // A replay that failed before this one left the manager refusing
  // changes; every journal is finished now.
  manager->commit_failed.store(false, std::memory_order_release);
  return kVaultOk;
}

// Must follow recovery, because it overwrites the old marker that the replay needs. The header and
// the allocator have to carry the same value.
int VaultStartSession(VaultContext* context) {
  uint32_t marker = 0;
  while (marker == 0) marker = RandomU32();
  VaultHeaderSetField(context, kHeaderSessionMarker, marker);
  PageAllocatorSetSession(&context->page_allocator, marker);
  return VaultHeaderWrite(context);
}

int VaultMount(VaultContext* context) {
  // The sink comes first because the allocator and the transaction manager are both given it.
  DiagnosticSinkInit(&context->diagnostics, context, VaultRecordDiagnosticHook);
  uint32_t depth = VaultHeaderField16(context, kHeaderDeepestLevel);
  int result = InitNameIndex(context);
  if (result == kVaultOk) result = VaultMountAllocator(context, VaultReserveForDepth(depth));
  if (result == kVaultOk) result = InitTransactionManager(context);
  if (result == kVaultOk) result = InitRegistry(context);
  if (result == kVaultOk && Writable(context)) result = RecoverAndStartSession(context);
  // May run with only some of the structures built, so each teardown step has to cope with a
  // structure that was never started.
  if (result != kVaultOk) VaultUnmountStructures(context);
  return result;
}

int VaultUnmountStructures(VaultContext* context) {
  // The thread flushes and compacts through everything below.
  VaultMaintenanceStop(context);
  // Open streams keep their transactions until the registry flushes them.
  ObjectRegistryDestroy(&context->registry);
  TransactionManager* manager = &context->transactions;
  // A mount that failed in the name index or the allocator gets here without a manager, and there
  // is nothing to wait for.
  if (TxnManagerReady(manager)) {
    // The last transaction's idle work would find nothing worth doing.
    TxnManagerSetAutoCompact(manager, 0, nullptr, nullptr);
    TxnManagerWaitIdle(manager);
    TxnManagerDestroy(manager);
  }
  PageAllocatorDestroy(&context->page_allocator);
  // Idle work may have held the events until the manager went.
  VaultMaintenanceDestroy(context);
  return kVaultOk;
}

int VaultBeginTransaction(VaultContext* context, Transaction** transaction) {
  *transaction = nullptr;
  if (context->mounted == 0) return kVaultNotOpen;
  if (context->recovery_deferred.load()) return kVaultInvalidPassword;
  return TxnBegin(&context->transactions, transaction, 0);
}

// Goes through VaultBeginTransaction, so the context must already count as mounted and have no
// recovery waiting.
int VaultCreateRootDirectory(VaultContext* context) {
  VaultCloseRootDirectory(context);
  Transaction* transaction = nullptr;
  int result = VaultBeginTransaction(context, &transaction);
  if (result != kVaultOk) return result;
  PageAllocator* allocator = &context->page_allocator;
  LendReserve(allocator, true);
  ObjectNode* root = nullptr;
  result = ObjectCreate(&context->registry, transaction, kPageTypeRecordChain, nullptr,
                        kAttrDirectory, kRootDirectoryPermissions, 0, 0, &root);
  // An open finds the root only where it belongs.
  if (result == kVaultOk && root->Key() != RootDirectoryPage(context)) result = kVaultInternal;
  // The result is passed by address and read again below, so the root is kept only if finishing
  // the transaction worked as well. A root on the wrong page has already turned the result into a
  // failure by this point.
  TxnFinish(transaction, &result);
  // The loan is taken back on success and on failure alike. A transaction that could not begin
  // returned before anything was lent.
  LendReserve(allocator, false);
  if (root != nullptr && result != kVaultOk) ObjectRelease(root, 0, nullptr);
  if (result == kVaultOk) context->root_directory = root;
  return result;
}

int VaultOpenRootDirectory(VaultContext* context) {
  VaultCloseRootDirectory(context);
  // A format cut short leaves a header without its root.
  uint8_t committed = 0;
  int result = RootCommitted(context, &committed);
  // A bitmap that cannot be read and a root page that is not committed both end as
  // kVaultCorrupted; the original error code is not passed on.
  if (result != kVaultOk || committed != 1) return kVaultCorrupted;
  return ObjectRegistryGetObject(&context->registry, nullptr, RootDirectoryPage(context),
                                 &context->root_directory);
}

void VaultCloseRootDirectory(VaultContext* context) {
  if (context->root_directory == nullptr) return;
  ObjectRelease(context->root_directory, 0, nullptr);
  context->root_directory = nullptr;
}

int VaultApplyReserve(VaultContext* context) {
  uint32_t depth = VaultHeaderField16(context, kHeaderDeepestLevel);
  return PageAllocatorSetReserve(&context->page_allocator, VaultReserveForDepth(depth));
}

void VaultNoteTreeDepth(VaultContext* context, uint32_t depth) {
  uint32_t levels = depth + 1;
  // The stored depth never shrinks here. With 2 in the header, level 2 gives 3 levels: 3 is stored
  // and the reserve becomes 7, while another level 2 changes nothing. The upper bound protects the
  // 16-bit field, as level 65535 would give 65536 and be stored as 0.
  if (levels <= VaultHeaderField16(context, kHeaderDeepestLevel) || levels > UINT16_MAX) return;
  VaultHeaderSetField16(context, kHeaderDeepestLevel, static_cast<uint16_t>(levels));
  // The depth is kept in memory whatever the write does; the next header
  // write stores it.
  VaultHeaderWrite(context);
  VaultApplyReserve(context);
}

void VaultNoteTreeDepthHook(const BTreeDescriptor* descriptor, uint16_t level) {
  VaultNoteTreeDepth(static_cast<VaultContext*>(descriptor->owner), level);
}

int VaultResumeRecovery(VaultContext* context) {
  if (!context->recovery_deferred.load()) return kVaultOk;
  PageCacheDropFrom(&context->page_cache, 0);
  uint32_t pages = 0;
  // The allocator was already built for the header's length, so the page count is not used here.
  // The call is repeated for the cut that the mount had to leave out.
  int result = StorageLengthForMount(context, &pages);
  if (result == kVaultOk) result = VaultRecoverSession(context, &context->transactions);
  if (result == kVaultOk) result = VaultStartSession(context);
  if (result != kVaultOk) return result;
  // Cleared only after the new marker has been written. Until then transactions stay refused, and
  // a failure above leaves the flag set so that the call can be repeated.
  context->recovery_deferred.store(false);
  return StartMaintenance(context);
}

}  // namespace corvenna
