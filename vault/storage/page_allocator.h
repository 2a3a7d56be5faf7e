// PageAllocator: which pages of a vault are in use, kept in bitmap pages
// spread through the file, and the page cache's checksum hooks.
//
// Bitmap page (type 0x81), little-endian:
//   0   32  page header: type 0x81, byte 9 = log2 of the page size
//   16  8   magic "-Zomyr6-" (inside the header's kind-specific words)
//   24  u32 free pages of the group
//   28  u32 pending pages of the group
//   32      bitmap A, (page size - 32) / 2 bytes: set = in use, committed
//   ..      bitmap B, the same size: set = allocated this session, pending
// Bits count from the low bit of each 32-bit word. A page is free when both
// its bits are clear. The first bitmap page P0 follows the header page by
// the header's distance; it governs the G = (page size - 32) x 4 pages after
// it, and the next bitmap page follows them (G + 1 pages per group).
//
// The allocator lives in the VaultContext, is set up by the mount from the
// header's figures and is driven by transactions, resize, compaction and
// repair. One recursive lock guards its counts, hints and the bitmap pages
// it changes; it is taken before the page cache's locks and before the
// header's. The checksum hooks run on the page cache's thread under the
// page's lock and take no allocator lock.
#ifndef CORVENNA_VAULT_STORAGE_PAGE_ALLOCATOR_H_
#define CORVENNA_VAULT_STORAGE_PAGE_ALLOCATOR_H_

#include <atomic>
#include <cstdint>

#include "vault/objects/engine_diagnostics.h"
#include "vault/storage/page_cache.h"
#include "vault/storage/plat_threads.h"
#include "vault/storage/transactions.h"

namespace corvenna {

struct VaultContext;

constexpr uint32_t kBitmapMagicOffset = 16;
constexpr uint32_t kBitmapFreeOffset = 24;
constexpr uint32_t kBitmapPendingOffset = 28;

// Sets the vault's length in pages (StorageSetPages).
using AllocatorResizeHook = int (*)(VaultContext* context, uint32_t pages);
// Makes everything written durable (VaultFlushHeaderAndStorage).
using AllocatorFlushHook = int (*)(VaultContext* context);
// Told each page an allocation run hands out (or, growing with free pages,
// each group's first new page). An error undoes that page and ends the run.
using AllocatedPageHook = int (*)(void* context, uint32_t page_number);
// Progress as (data, operation, 0, done, total, 0, cancel byte), the
// engine's progress hook; the allocator ignores the cancel byte.
using AllocatorProgressHook = int (*)(void* data, int operation, int reserved, uint64_t done,
                                      uint64_t total, int reserved2, uint8_t* cancel);
// Cleans up a page read back that an unfinished session wrote.
using StalePageHook = int (*)(void* context, PageDescriptor* page);

struct PageAllocator {
  PageCache* cache;
  std::atomic<uint32_t> session_stamp;  // 0: no writable session
  uint32_t page_size;
  uint32_t log2_page_size;
  uint32_t payload_size;  // page size - 32
  uint32_t first_bitmap_page;
  uint32_t total_pages;
  uint32_t free_pages;
  uint32_t reserve;
  uint32_t minimum;
  uint32_t maximum;  // 0 = unlimited
  // Both hints are bitmap page numbers.
  uint32_t lowest_free_group;
  uint32_t highest_used_group;
  uint32_t group_pages;       // G
  uint32_t words_per_bitmap;  // 32-bit words in each of A and B
  PlatMutex lock;
  uint8_t growing;
  VaultContext* owner;
  AllocatorResizeHook resize;
  AllocatorFlushHook flush;
  DiagnosticSink sink;
  std::atomic<uint8_t> verify;
  void* stale_context;
  StalePageHook stale_hook;
  uint8_t lock_created;
};

// Holds the allocator's lock, when it has one, for its own lifetime.
class PageAllocatorGuard {
 public:
  explicit PageAllocatorGuard(PageAllocator* allocator)
      : lock_(allocator->lock_created != 0 ? &allocator->lock : nullptr) {
    if (lock_ != nullptr) PlatMutexLock(lock_);
  }
  ~PageAllocatorGuard() {
    if (lock_ != nullptr) PlatMutexUnlock(lock_);
  }
  PageAllocatorGuard(const PageAllocatorGuard&) = delete;
  PageAllocatorGuard& operator=(const PageAllocatorGuard&) = delete;

 private:
  PlatMutex* lock_;
};

// Fills the state from the header's figures (hints out of range are
// replaced: the header is outside input), installs the checksum hooks with
// verification on and creates the lock. -24 for a bad page size or a first
// bitmap page of 0.
int PageAllocatorInit(PageAllocator* allocator, PageCache* cache, uint32_t page_size,
                      uint32_t first_bitmap_page, uint32_t total, uint32_t free_pages,
                      uint32_t reserve, uint32_t lowest_free_group, uint32_t highest_used_group,
                      uint32_t minimum, uint32_t maximum, const DiagnosticSink& sink,
                      VaultContext* context, AllocatorResizeHook resize, AllocatorFlushHook flush);
void PageAllocatorDestroy(PageAllocator* allocator);

void PageAllocatorSetSession(PageAllocator* allocator, uint32_t stamp);
void PageAllocatorClearSession(PageAllocator* allocator);
bool PageAllocatorInSession(const PageAllocator* allocator);
void PageAllocatorSetVerify(PageAllocator* allocator, uint8_t disable);
void PageAllocatorSetStaleHandler(PageAllocator* allocator, void* context, StalePageHook hook);

bool PageAllocatorIsBitmapPage(const PageAllocator* allocator, uint32_t page_number);
// The bitmap page governing a page at or above P0.
uint32_t PageAllocatorBitmapPageOf(const PageAllocator* allocator, uint32_t page_number);

// -3 for a bitmap page, -24 for a page outside the groups; then committed
// reads 0xFF and pending 0.
int PageAllocatorGetBits(PageAllocator* allocator, uint32_t page_number, uint8_t* committed,
                         uint8_t* pending);
// Sets both bits, moving the counts and hints; the bitmap page is marked
// dirty and written now unless writes are deferred.
int PageAllocatorSetBits(PageAllocator* allocator, uint32_t page_number, uint8_t committed,
                         uint8_t pending);
int PageAllocatorFree(PageAllocator* allocator, uint32_t page_number);

// Hands out count pages, lowest first, growing the vault for what is not
// free; each is pending when the hook hears of it. -25 when the vault is at
// its maximum and too few pages are free (beyond the reserve, unless it may
// be used).
int PageAllocatorAllocate(PageAllocator* allocator, uint32_t count, void* context,
                          AllocatedPageHook hook);
int PageAllocatorAllocOne(PageAllocator* allocator, uint8_t may_use_reserve, uint32_t* page_number);
// Keeps at least this many pages free, growing the vault when fewer are.
int PageAllocatorSetReserve(PageAllocator* allocator, uint32_t pages);

// Shrinks or grows the vault to the total (one page less when its last page
// would be a bitmap page), then flushes the cache. -24 below P0 + 1, or when
// a page in use would be cut off; -25 above the maximum.
int PageAllocatorResize(PageAllocator* allocator, uint32_t total_pages, int operation,
                        void* progress_data, AllocatorProgressHook progress);
// Lets hook change every committed page that is not pending, through the
// page cache.
int PageAllocatorForEachUsedPage(PageAllocator* allocator, void* context, PageModifyHook hook,
                                 int operation, AllocatorProgressHook progress);
// Tells hook (context, page number) every page with both bits clear; an
// error ends the walk.
using FreePageHook = int (*)(void* context, uint32_t page_number);
int PageAllocatorForEachFreePage(PageAllocator* allocator, void* context, FreePageHook hook);
// Recounts every group, rewriting counts that differ and setting the hints
// and the free count; with replacements (one bitmap A per group, payload / 2
// bytes each) every bitmap page is first rebuilt from them with B clear.
int PageAllocatorRecount(PageAllocator* allocator, const uint8_t* const* replacements,
                         void* progress_data, int operation, AllocatorProgressHook progress);
// For recovery after a crash, before the journal's replay: rebuilds every
// bitmap page that fails its checksum from its own committed bitmap, with
// nothing pending. A cut in its in-place write leaves each byte old or new,
// and the two agree on every page but those a journal slot's replay settles
// again. A page not cached is read raw, so no refusal is reported for it.
int PageAllocatorMendTornBitmaps(PageAllocator* allocator);
// A page's committed bit read without checking its bitmap page, for a
// mount whose recovery waits (it may write nothing): a torn bitmap page
// still to be mended already tells it right.
int PageAllocatorGetCommittedUnchecked(PageAllocator* allocator, uint32_t page_number,
                                       uint8_t* committed);
// Writes every cached page, then calls the flush hook; the first error.
int PageAllocatorFlush(PageAllocator* allocator);

// The page cache's checksum hooks; the context is the allocator.
int PageAllocatorBeforeWrite(void* allocator, PageDescriptor* page);
int PageAllocatorAfterRead(void* allocator, PageDescriptor* page);

// The operations transactions use, bound to this allocator.
TxnPageAllocator PageAllocatorTxnTable(PageAllocator* allocator);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_PAGE_ALLOCATOR_H_
