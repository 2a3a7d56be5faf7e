// Page-type descriptors: how the storage layer reaches the structures that
// live inside vault pages. Each page type (the low 4 bits of header byte 8)
// may have one descriptor, a table of methods that list, find and rewrite
// the page references a page holds, plus optional transaction step handlers
// that commit and rollback run for the lock states in their masks.
//
// The table of descriptors and the per-type contexts belong to the vault;
// the transaction manager only borrows them, so both must outlive it. The
// table is filled before the vault is shared between threads and only read
// afterwards.
//
// Page header fields of a page lock and of a move (little-endian):
//   byte 9       lock state (low 5 bits; the top 3 bits belong to the type)
//   offset 4     session stamp of the session that registered the page
//   offset 10    u16: position in the parent's reference list + 1 (moves)
//   offset 12    u32: parent page
//   offset 16    u32: chain link (the page registered before it); on a page
//                in state 18, the page its content moved to
#ifndef CORVENNA_VAULT_STORAGE_PAGE_TYPES_H_
#define CORVENNA_VAULT_STORAGE_PAGE_TYPES_H_

#include <cstdint>

#include "vault/storage/page_cache.h"

namespace corvenna {

struct Transaction;
struct TransactionManager;

constexpr uint32_t kPageTypeCount = 16;
constexpr uint8_t kPageTypeMask = 0x0F;
constexpr uint32_t kPageStateOffset = 9;
constexpr uint8_t kPageStateMask = 0x1F;
constexpr uint32_t kPageSessionOffset = 4;
constexpr uint32_t kPagePositionOffset = 10;
constexpr uint32_t kPageParentOffset = 12;
constexpr uint32_t kPageChainOffset = 16;

// Lock state of a page, in its PageLock and in header byte 9.
enum PageLockState : uint8_t {
  kLockUnchanged = 0,
  kLockCreated = 1,
  kLockFreed = 2,
  kLockCreatedFreed = 3,
  kLockShadowed = 4,
  kLockShadowedFreed = 6,
  kLockShadowCopy = 8,
  kLockFreedShadowCopy = 10,
  kLockMoving = 16,     // bit: the page is being moved by compaction
  kLockMovedNew = 17,   // the moved page written at its new place
  kLockMovedOld = 18,   // the old place; offset 16 names the new one
  kLockKeepState = 31,  // argument only: keep the lock's current state
};

constexpr uint8_t kStateBitCreated = 1;
constexpr uint8_t kStateBitFreed = 2;
constexpr uint8_t kStateBitShadowed = 4;
constexpr uint8_t kStateBitShadowCopy = 8;

// A kind below 16 names one page type; kind 16 names types 6, 7 and 8 (a
// block map and its data).
constexpr uint8_t kReferenceKindBlockData = 16;

// The steps whose handlers a descriptor may carry, and the methods.
enum PageTypeStep : uint32_t {
  kStepBeforeJournal = 0,  // each lock, before the journal is written
  kStepAfterCopyBack = 1,  // each page, after its copy-back
  kStepCommitEnd = 2,      // each lock, at the end of a commit
  kStepRollback = 3,       // each lock with a non-zero state, at rollback
  kStepMethods = 4,
};

using PageStepHandler = int (*)(Transaction* transaction, void* type_context, PageDescriptor* page);
using PageCopyBackHandler = int (*)(Transaction* transaction, void* type_context,
                                    PageDescriptor* page, void* arguments);
using PageCommitEndHandler = int (*)(Transaction* transaction, void* type_context,
                                     PageDescriptor* page, uint32_t previous_lock_page,
                                     uint8_t* changed);
// Fills pages and kinds (room for one entry per 4 payload bytes).
using PageListReferences = int (*)(TransactionManager* manager, void* type_context,
                                   PageDescriptor* page, uint32_t* pages, uint8_t* kinds,
                                   uint32_t* count);
// 0 and 0 past the last reference.
using PageGetReference = int (*)(TransactionManager* manager, void* type_context,
                                 PageDescriptor* page, uint32_t index, uint32_t* page_number,
                                 uint8_t* kind);
using PageStructureMethod = int (*)(TransactionManager* manager, void* type_context,
                                    PageDescriptor* page, void* arguments);
using PageFindReference = int (*)(TransactionManager* manager, void* type_context,
                                  PageDescriptor* page, uint32_t page_number, uint8_t kind,
                                  uint8_t* found, uint16_t* position);
using PageReplaceReference = int (*)(TransactionManager* manager, void* type_context,
                                     PageDescriptor* page, uint16_t position,
                                     uint32_t old_page_number, uint32_t new_page_number);
using PageCleanUpStale = int (*)(TransactionManager* manager, PageDescriptor* page,
                                 void* arguments);

struct PageTypeDescriptor {
  PageStepHandler before_journal;          // slot 0
  PageCopyBackHandler after_copy_back;     // slot 1
  PageCommitEndHandler commit_end;         // slot 2
  PageStepHandler rollback;                // slot 3
  PageListReferences list_references;      // slot 4
  PageGetReference get_reference;          // slot 5
  PageStructureMethod check;               // slot 6
  PageStructureMethod repair;              // slot 7
  PageStructureMethod rebuild;             // slot 8
  PageFindReference find_reference;        // slot 9
  PageReplaceReference replace_reference;  // slot 10
  PageCleanUpStale clean_up_stale;         // slot 11
  uint8_t flags;
  uint8_t group;
  uint32_t step_masks[4];  // bit (lock state) set: the step's handler runs
};

// The vault's descriptors and the context each type's methods receive.
struct PageTypeTable {
  const PageTypeDescriptor* descriptors[kPageTypeCount];
  void* contexts[kPageTypeCount];
};

// Registers a descriptor and its context for type (0 to 15); -24 for a
// type outside that range.
int PageTypeRegister(PageTypeTable* table, uint8_t type, const PageTypeDescriptor* descriptor,
                     void* context);

// The descriptor of type & 15 for a step: for steps 0 to 3 only when bit
// (state) is set in that step's mask, for kStepMethods whenever it exists.
// Null otherwise; *context is set when one is returned (context may be null).
const PageTypeDescriptor* PageTypeFindHandler(const PageTypeTable* table, uint8_t type,
                                              uint8_t state, uint32_t step, void** context);

// True when a reference of kind names a page of page_type.
bool ReferenceKindMatches(uint8_t kind, uint8_t page_type);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_PAGE_TYPES_H_
