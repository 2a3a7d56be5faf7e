/*
 * Shrinks a vault by moving used pages away from its end and then cutting off the tail.
 * TxnManagerCompact does one run under the manager lock: MovePages scans down from the last page,
 * MoveOne checks a page's links both ways, moves it inside a batch transaction and has the
 * parent's reference rewritten, and ShrinkAfterMoves cuts the vault once the last batch has
 * finished well. The on-request, resize and idle entry points decide whether to run and down to
 * what size. The running_compactions count has a lock of its own, so other callers can turn away
 * without waiting for a run to end.
 */
#include "vault/storage/compaction.h"

#include <algorithm>
#include <cstdlib>

#include "vault/storage/byte_order.h"
#include "vault/storage/vault_result.h"

namespace corvenna {

namespace {

constexpr int kProgressAllBits = -1;

// Takes only compaction_lock. A run holds the manager lock throughout, so asking under that one
// would block until the run was over.
bool CompactionRunning(TransactionManager* manager) {
  PlatMutexGuard guard(&manager->compaction_lock);
  return manager->running_compactions != 0;
}

// One compaction run, under the manager lock.
struct Scan {
  TransactionManager* manager;
  PageAllocator* allocator;
  // Both the lowest page number scanned and the smallest page count the vault may be cut to.
  uint32_t target;
  uint32_t first;  // the first page scanned
  int progress_code;
  void* progress_context;
  AllocatorProgressHook progress;
  // Parallel to kinds, with room entries each. ListReferences overwrites both for every page, so
  // VerifyChildren and TouchesBatch must run before the next page is listed.
  uint32_t* pages;  // the references of the page at hand
  uint8_t* kinds;
  uint32_t room;
  // Null while no batch is open, which FinishBatch relies on.
  Transaction* batch;
  // Estimated cache use of the open batch, raised by kPagesPerMove plus the child count for each
  // move.
  uint32_t batch_pages;
  // Moves not yet committed; FinishBatch adds them to moved only on success.
  uint32_t batch_moves;
  uint32_t moved;     // committed moves
  uint32_t last_new;  // the highest new place used
};

// Returns kVaultCorrupted after reporting, so that a caller can report and fail in one statement.
int ReportLink(Scan& scan, uint32_t site, uint32_t page_number) {
  DiagnosticReport(scan.manager->diagnostics, 0, kDiagnosticAreaCheckpoint, site, page_number);
  return kVaultCorrupted;
}

// Page 0 fails too, since a page must lie above the first bitmap page. Callers that allow empty
// references test for 0 first.
bool InsideVault(Scan& scan, uint32_t page_number) {
  PageAllocator* a = scan.allocator;
  return page_number > a->first_bitmap_page && page_number < a->total_pages &&
         !PageAllocatorIsBitmapPage(a, page_number);
}

// Only a page with its committed bit set and its pending bit clear counts.
bool IsUsed(Scan& scan, uint32_t page_number) {
  if (PageAllocatorIsBitmapPage(scan.allocator, page_number)) return false;
  uint8_t committed = 0;
  uint8_t pending = 0;
  if (PageAllocatorGetBits(scan.allocator, page_number, &committed, &pending) != kVaultOk) {
    return false;
  }
  return committed == 1 && pending == 0;
}

// May return null for a page type without a handler, so callers test the result as well as the
// method they need.
const PageTypeDescriptor* MethodsOf(Scan& scan, const PageDescriptor* page, void** context) {
  return PageTypeFindHandler(scan.manager->page_types, page->PageType(), 0, kStepMethods, context);
}

int ListReferences(Scan& scan, PageDescriptor* page, uint32_t* count) {
  *count = 0;
  void* context = nullptr;
  const PageTypeDescriptor* descriptor = MethodsOf(scan, page, &context);
  // A type that lists no references is treated as having no children, and its pages can still be
  // moved.
  if (descriptor == nullptr || descriptor->list_references == nullptr) return kVaultOk;
  // The count is cut to room afterwards, because later loops use it to index pages and kinds.
  int result =
      descriptor->list_references(scan.manager, context, page, scan.pages, scan.kinds, count);
  *count = std::min(*count, scan.room);
  return result;
}

// The progress step before page_number; true when the run is to stop.
bool StopRequested(Scan& scan, uint32_t page_number) {
  uint8_t stop = 0;
  {
    TransactionManager* manager = scan.manager;
    PlatMutexGuard guard(&manager->compaction_lock);
    // Waiting starters stop only a run that was started with yield.
    stop = manager->yield != 0 && manager->waiting_starters != 0 ? 1 : 0;
  }
  if (scan.progress != nullptr) {
    // Called after compaction_lock is released. With first 999, target 800 and page 950 it reports
    // 49 of 199. The hook gets the yield decision in stop and can change it.
    scan.progress(scan.progress_context, scan.progress_code, 0, scan.first - page_number,
                  scan.first - scan.target, kProgressAllBits, &stop);
  }
  return stop != 0;
}

// The page's parent must name it; *position is where.
int VerifyParent(Scan& scan, PageDescriptor* page, uint16_t* position) {
  uint32_t page_number = page->PageNumber();
  uint32_t parent_number = LoadLe32(page->buffer + kPageParentOffset);
  if (parent_number == page_number || !InsideVault(scan, parent_number)) {
    return ReportLink(scan, kDiagnosticSiteCheckpointParent, page_number);
  }
  PageDescriptor* parent = nullptr;
  int result = TxnManagerReadPage(scan.manager, parent_number, 0, &parent, nullptr);
  if (result != kVaultOk) return result;
  void* context = nullptr;
  const PageTypeDescriptor* descriptor = MethodsOf(scan, parent, &context);
  uint8_t found = 0;
  // replace_reference is asked for already here because RewriteParent will need it. If either
  // method is missing, found stays 0 and the link is reported as bad before anything has moved.
  if (descriptor != nullptr && descriptor->find_reference != nullptr &&
      descriptor->replace_reference != nullptr) {
    result = descriptor->find_reference(scan.manager, context, parent, page_number,
                                        page->PageType() & kPageTypeMask, &found, position);
  }
  // Released before the result is looked at, so no return below leaks the page.
  PageCacheRelease(scan.manager->cache, parent);
  if (result != kVaultOk) return result;
  if (found == 0 || *position == UINT16_MAX) {
    return ReportLink(scan, kDiagnosticSiteCheckpointParent, page_number);
  }
  return kVaultOk;
}

// Each listed child must name the page as its parent and match its kind.
int VerifyChildren(Scan& scan, uint32_t page_number, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t child_number = scan.pages[i];
    // Zero is an empty reference slot, not a child.
    if (child_number == 0) continue;
    if (!InsideVault(scan, child_number)) {
      return ReportLink(scan, kDiagnosticSiteCheckpointChild, child_number);
    }
    PageDescriptor* child = nullptr;
    int result = TxnManagerReadPage(scan.manager, child_number, 0, &child, nullptr);
    if (result != kVaultOk) return result;
    bool names_it = LoadLe32(child->buffer + kPageParentOffset) == page_number &&
                    ReferenceKindMatches(scan.kinds[i], child->PageType());
    PageCacheRelease(scan.manager->cache, child);
    if (!names_it) return ReportLink(scan, kDiagnosticSiteCheckpointChild, child_number);
  }
  return kVaultOk;
}

int BeginBatch(Scan& scan) {
  scan.batch_pages = 0;
  scan.batch_moves = 0;
  return TxnBegin(scan.manager, &scan.batch, 1);
}

// Passes the result so far to TxnFinish, which leaves the final one in its place. With no open
// batch it returns the result unchanged, so MovePages can call it again after MoveOne's own call
// failed.
int FinishBatch(Scan& scan, int result) {
  Transaction* batch = scan.batch;
  scan.batch = nullptr;
  if (batch == nullptr) return result;
  TxnFinish(batch, &result);
  if (result == kVaultOk) scan.moved += scan.batch_moves;
  return result;
}

// Each value but kMoved ends the scan; only kStopRequested makes the run report kVaultInterrupted.
enum class Outcome { kMoved, kNoRoom, kStopRequested };

// A move's pages, the parent's shadow pair and the children's: the
// commit's share of the cache.
constexpr uint32_t kPagesPerMove = 4;

// Whether the batch already holds the page, its parent or a child: each
// move's parent then gets its own shadow copy registered after the move
// (so the commit copies it back before it settles the move), and no
// copy-back overwrites a parent field the commit set.
bool TouchesBatch(Scan& scan, PageDescriptor* page, uint32_t count) {
  Transaction* batch = scan.batch;
  if (TxnHoldsPage(batch, page->PageNumber())) return true;
  if (TxnHoldsPage(batch, LoadLe32(page->buffer + kPageParentOffset))) return true;
  for (uint32_t i = 0; i < count; ++i) {
    if (scan.pages[i] != 0 && TxnHoldsPage(batch, scan.pages[i])) return true;
  }
  return false;
}

// The parent's reference moves to the new place in a shadow copy, which
// the commit copies back whole: a cut never tears the parent in place.
int RewriteParent(Scan& scan, uint32_t parent_number, uint16_t position, uint32_t old_place,
                  uint32_t new_place) {
  Transaction* batch = scan.batch;
  PageDescriptor* parent = nullptr;
  int result = TxnGetPage(batch, parent_number, &parent, 1);
  if (result != kVaultOk) return result;
  result = TxnMakePageWritable(batch, &parent);
  // The methods are looked up after TxnMakePageWritable because that call takes the address of
  // parent and may exchange the page behind it.
  void* context = nullptr;
  const PageTypeDescriptor* descriptor = MethodsOf(scan, parent, &context);
  if (result == kVaultOk && (descriptor == nullptr || descriptor->replace_reference == nullptr)) {
    result = ReportLink(scan, kDiagnosticSiteCheckpointParent, old_place);
  }
  if (result == kVaultOk) {
    result = descriptor->replace_reference(scan.manager, context, parent, position, old_place,
                                           new_place);
  }
  // Only the failure path releases the page here; on success it is handed to TxnMarkPageChanged.
  if (result != kVaultOk) {
    TxnReleasePage(batch, parent, result);
    return result;
  }
  return TxnMarkPageChanged(batch, parent, 1);
}

// Verifies one used page and moves it into the batch.
int MoveOne(Scan& scan, uint32_t page_number, Outcome* outcome) {
  *outcome = Outcome::kNoRoom;
  PageDescriptor* page = nullptr;
  int result = TxnManagerReadPage(scan.manager, page_number, 0, &page, nullptr);
  if (result != kVaultOk) return result;
  uint32_t count = 0;
  result = ListReferences(scan, page, &count);
  uint32_t capacity = scan.manager->cache->capacity;
  // With capacity 64 and 55 pages counted, a page with 6 children gives 55 + 6 + 4 = 65, so the
  // batch is finished first.
  bool full = scan.batch_pages + count + kPagesPerMove > capacity;
  // An empty batch is never finished here, so a page whose own share exceeds the capacity still
  // gets its try.
  if (result == kVaultOk && scan.batch_pages != 0 && (full || TouchesBatch(scan, page, count))) {
    result = FinishBatch(scan, kVaultOk);
    if (result == kVaultOk) result = BeginBatch(scan);
  }
  // Asked before this page is touched, so a stop leaves it in place while the moves already in the
  // batch are still finished by MovePages.
  if (result == kVaultOk && StopRequested(scan, page_number)) {
    *outcome = Outcome::kStopRequested;
  }
  uint16_t position = 0;
  // Read while the page is still held; its buffer must not be used after the release below.
  uint32_t parent_number = LoadLe32(page->buffer + kPageParentOffset);
  if (result == kVaultOk && *outcome != Outcome::kStopRequested) {
    result = VerifyParent(scan, page, &position);
  }
  PageCacheRelease(scan.manager->cache, page);
  if (result != kVaultOk || *outcome == Outcome::kStopRequested) return result;
  result = VerifyChildren(scan, page_number, count);
  uint32_t new_place = 0;
  if (result == kVaultOk) result = TxnMovePage(scan.batch, page_number, position, &new_place);
  // A new place of 0 means none was found. That is no error: the result is kVaultOk and the
  // outcome stays at the kNoRoom set on entry.
  if (result != kVaultOk || new_place == 0) return result;
  result = RewriteParent(scan, parent_number, position, page_number, new_place);
  if (result != kVaultOk) return result;
  *outcome = Outcome::kMoved;
  ++scan.batch_moves;
  // The same sum as in the capacity test above; the two must change together.
  scan.batch_pages += count + kPagesPerMove;
  scan.last_new = std::max(scan.last_new, new_place);
  return kVaultOk;
}

// Moves pages from the top down; *kept is the first page left in place (0
// when the scan went down to the target).
int MovePages(Scan& scan, uint32_t* kept, bool* stopped) {
  *kept = 0;
  *stopped = false;
  int result = BeginBatch(scan);
  // The target is at least first_bitmap_page + 1, so the unsigned counter ends the loop before it
  // could wrap below 0.
  for (uint32_t page = scan.first; result == kVaultOk && page >= scan.target; --page) {
    if (!IsUsed(scan, page)) continue;
    // The scan has come down to the places filled by earlier moves, so going on would gain
    // nothing.
    if (page <= scan.last_new) {
      *kept = page;
      break;
    }
    Outcome outcome = Outcome::kMoved;
    result = MoveOne(scan, page, &outcome);
    if (result == kVaultOk && outcome != Outcome::kMoved) {
      *kept = page;
      *stopped = outcome == Outcome::kStopRequested;
      break;
    }
  }
  // Runs after a failure as well, so no batch stays open.
  return FinishBatch(scan, result);
}

// Cuts the vault after the pages kept; everything above them moved.
int ShrinkAfterMoves(Scan& scan, uint32_t keep) {
  PageAllocator* a = scan.allocator;
  // keep is a page count: pages 0 to keep - 1 stay.
  if (keep >= a->total_pages) return kVaultOk;
  // Passes no hook, so the cut adds no progress steps to those of the scan.
  int result = PageAllocatorResize(a, keep, scan.progress_code, scan.progress_context, nullptr);
  if (result == kVaultOk) result = PageAllocatorFlush(a);
  return result;
}

int RunCompaction(Scan& scan, bool* stopped) {
  uint32_t kept = 0;
  int result = MovePages(scan, &kept, stopped);
  // A stopped scan still cuts the vault. With kept 120, last_new 130 and target 100 the vault
  // keeps 131 pages.
  if (result != kVaultOk) return result;
  // New places may lie above the page the scan stopped at.
  return ShrinkAfterMoves(scan, std::max({kept + 1, scan.last_new + 1, scan.target}));
}

void FinalProgress(Scan& scan) {
  if (scan.progress == nullptr) return;
  uint8_t stop = 0;
  // Cannot wrap, because the caller reports only when the vault was larger than the target. What
  // the hook puts in stop is ignored.
  uint64_t total = scan.first - scan.target;
  scan.progress(scan.progress_context, scan.progress_code, 0, total, total, kProgressAllBits,
                &stop);
}

}  // namespace

uint32_t CompactionTargetSize(PageAllocator* allocator) {
  PageAllocatorGuard guard(allocator);
  PageAllocator* a = allocator;
  // The reserve is held back only when it is smaller than the free count; otherwise all free pages
  // count. AutoCompactionDue takes 0 in that second case.
  uint64_t free = a->reserve < a->free_pages ? a->free_pages - a->reserve : a->free_pages;
  uint64_t floor = std::max<uint64_t>(a->minimum, uint64_t{a->first_bitmap_page} + 1);
  // Keeps total_pages - 1 below from wrapping.
  if (a->total_pages == 0) return static_cast<uint32_t>(floor);
  uint64_t last = a->total_pages - 1;
  // A last group whose pages are all free goes with its bitmap page.
  while (last > a->first_bitmap_page) {
    // Goes by number, not by which pages are free: 1010 pages with the last bitmap page at 1000
    // and 50 free give above 9, so the group goes, leaving free 41 and last 999.
    uint64_t above = last - PageAllocatorBitmapPageOf(a, static_cast<uint32_t>(last));
    if (above > free) break;
    free -= above;
    last -= above + 1;
  }
  // Goes on from there: 999 - 41 + 1 = 959 pages. The test keeps the unsigned subtraction from
  // wrapping.
  uint64_t target = last + 1 > free ? last - free + 1 : 1;
  return static_cast<uint32_t>(std::max(target, floor));
}

int TxnManagerCompact(TransactionManager* manager, uint8_t yield, uint32_t target,
                      uint32_t* new_size, uint32_t* moved, int progress_code,
                      void* progress_context, AllocatorProgressHook progress) {
  *moved = 0;
  PageAllocator* a = manager->page_allocator;
  if (a == nullptr) return kVaultInternal;
  *new_size = a->total_pages;
  // Nothing at or below the first bitmap page moves, and no vault shrinks
  // below its minimum.
  target = std::max({target, a->first_bitmap_page + 1, a->minimum});
  // References are 32-bit page numbers, so a page cannot hold more of them than this.
  uint32_t room = manager->cache->page_size / 4;
  // Filled by position, so a field added to or moved in Scan must be matched here.
  Scan scan{manager,          a,        target,  0,       progress_code,
            progress_context, progress, nullptr, nullptr, room,
            nullptr,          0,        0,       0,       0};
  scan.pages = static_cast<uint32_t*>(std::malloc(room * sizeof(uint32_t)));
  scan.kinds = static_cast<uint8_t*>(std::malloc(room));
  // From here on there is no early return, so both arrays reach the frees at the end; free accepts
  // null.
  int result = scan.pages != nullptr && scan.kinds != nullptr ? kVaultOk : kVaultOutOfMemory;
  // TxnManagerCompactOnRequest and TxnManagerResize call this with the lock already held, so the
  // mutex must let its owner lock it again.
  PlatMutexGuard guard(&manager->lock);
  if (result == kVaultOk) {
    // The test and the increment share one hold of the lock, so two runs cannot both pass.
    PlatMutexGuard counters(&manager->compaction_lock);
    if (manager->running_compactions != 0) result = kVaultSharingViolation;
    if (result == kVaultOk) {
      ++manager->running_compactions;
      manager->yield = yield;
    }
  }
  if (result == kVaultOk) {
    // Waiting for a user transaction here would hold the lock it needs.
    bool idle = manager->active_count == 0;
    // Taken before the run, which changes total_pages.
    bool larger = a->total_pages > target;
    scan.first = a->total_pages - 1;
    bool stopped = false;
    result = idle ? RunCompaction(scan, &stopped) : kVaultSharingViolation;
    // The moves made before the stop stand, and *moved and *new_size are set all the same.
    if (result == kVaultOk && stopped) result = kVaultInterrupted;
    *moved = scan.moved;
    *new_size = a->total_pages;
    if (larger && idle) FinalProgress(scan);
    PlatMutexGuard counters(&manager->compaction_lock);
    --manager->running_compactions;
  }
  std::free(scan.pages);
  std::free(scan.kinds);
  return result;
}

int TxnManagerCompactOnRequest(TransactionManager* manager, uint32_t flags, uint32_t* moved,
                               uint32_t* pages_left, void* progress_context,
                               AllocatorProgressHook progress) {
  *moved = 0;
  *pages_left = 0;
  PageAllocator* a = manager->page_allocator;
  if (a == nullptr) return kVaultInternal;
  if (CompactionRunning(manager)) return kVaultSharingViolation;
  PlatMutexGuard guard(&manager->lock);
  // Active transactions are not an error here: the call succeeds, and *pages_left of 1 is a sign
  // that work remains, not a count.
  if (manager->active_count != 0) {
    *pages_left = 1;
    return kVaultOk;
  }
  int result = kVaultOk;
  // Has to come before CompactionTargetSize, which works from the free count.
  if ((flags & kCompactRecountFirst) != 0) {
    result = PageAllocatorRecount(a, nullptr, progress_context, kProgressRecount, progress);
    if (result != kVaultOk) return result;
  }
  uint32_t target = CompactionTargetSize(a);
  uint32_t size = a->total_pages;
  if (size > target) {
    uint8_t yield = (flags & kCompactYield) != 0 ? 1 : 0;
    result = TxnManagerCompact(manager, yield, target, &size, moved, kProgressCompactOnRequest,
                               progress_context, progress);
  }
  *pages_left = size > target ? size - target : 0;
  // *pages_left is set after a failed run too: size 120 with target 100 gives 20.
  return result;
}

int TxnManagerResize(TransactionManager* manager, uint32_t pages, void* progress_context,
                     AllocatorProgressHook progress) {
  PageAllocator* a = manager->page_allocator;
  if (a == nullptr) return kVaultInternal;
  if (CompactionRunning(manager)) return kVaultSharingViolation;
  PlatMutexGuard guard(&manager->lock);
  if (manager->active_count != 0) return kVaultSharingViolation;
  // Growing moves no pages, so it goes straight to the allocator.
  if (pages >= a->total_pages) {
    if (pages == a->total_pages) return kVaultOk;
    int result = PageAllocatorResize(a, pages, kProgressResize, progress_context, progress);
    if (result == kVaultOk) result = PageAllocatorFlush(a);
    return result;
  }
  // Refuses before any page moves when the used pages could not fit in the size asked for.
  if (pages < CompactionTargetSize(a)) return kVaultFull;
  uint32_t size = 0;
  uint32_t moved = 0;
  // Passes yield 0, so waiting starters do not cut a resize short; the progress hook still can.
  int result = TxnManagerCompact(manager, 0, pages, &size, &moved, kProgressResize,
                                 progress_context, progress);
  // A page that found no room below the size asked for keeps the vault larger.
  if (result == kVaultOk && size > pages) result = kVaultFull;
  return result;
}

void TxnManagerSetAutoCompact(TransactionManager* manager, uint32_t percent, void* context,
                              ShouldCompactHook hook) {
  // All three settings change under one lock, so TxnManagerIdleWork copies a matching set. A
  // percent of 0 turns idle compaction off.
  PlatMutexGuard guard(&manager->lock);
  manager->auto_compact_percent = percent;
  manager->should_compact_context = context;
  manager->should_compact = hook;
}

void TxnManagerSetMaintenanceEvents(TransactionManager* manager, PlatEvent* request,
                                    PlatEvent* activity) {
  PlatMutexGuard guard(&manager->lock);
  manager->compaction_request = request;
  manager->activity = activity;
}

namespace {

bool AutoCompactionDue(PageAllocator* a, uint32_t percent) {
  PageAllocatorGuard guard(a);
  uint64_t free = a->reserve < a->free_pages ? a->free_pages - a->reserve : 0;
  uint64_t span = a->total_pages > a->first_bitmap_page ? a->total_pages - a->first_bitmap_page : 0;
  // Strictly more is needed: at 20 percent of a span of 1000 pages, 201 free pages beyond the
  // reserve make it due and 200 do not. The product is 64-bit and cannot overflow.
  return free > uint64_t{percent} * span / 100;
}

}  // namespace

void TxnManagerIdleWork(TransactionManager* manager) {
  PageAllocator* a = manager->page_allocator;
  uint32_t percent = 0;
  ShouldCompactHook hook = nullptr;
  void* context = nullptr;
  PlatEvent* request = nullptr;
  {
    // The settings are copied so that the hook and the event are used without the manager lock
    // held.
    PlatMutexGuard guard(&manager->lock);
    percent = manager->auto_compact_percent;
    hook = manager->should_compact;
    context = manager->should_compact_context;
    request = manager->compaction_request;
  }
  if (a == nullptr || percent == 0 || manager->read_only != 0) return;
  if (manager->commit_failed.load(std::memory_order_acquire)) return;
  if (CompactionRunning(manager)) return;
  // An earlier request is still set, so asking again would add nothing.
  if (request != nullptr && PlatEventIsSet(request)) return;
  if (!AutoCompactionDue(a, percent)) return;
  // Preset to 1, so a hook that leaves it alone agrees to the run.
  uint8_t go = 1;
  if (hook != nullptr) hook(context, &go);
  if (go == 0) return;
  // With an event registered the work is only requested; without one it runs right here, yielding
  // to waiting starters, and its result is dropped.
  if (request != nullptr) {
    PlatEventSet(request);
    return;
  }
  uint32_t moved = 0;
  uint32_t pages_left = 0;
  TxnManagerCompactOnRequest(manager, kCompactYield, &moved, &pages_left, nullptr, nullptr);
}

}  // namespace corvenna
