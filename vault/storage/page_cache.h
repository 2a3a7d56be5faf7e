// PageCache: the buffer manager through which every vault page is read and
// written. It keeps page images keyed by page number, counts who holds each
// page (pins), writes changed pages back through the owner's hooks, runs
// the decrypt and encrypt hooks on page bodies and the checksum hooks after
// each load and before each write, and keeps under a page budget by evicting
// the least valuable unpinned page.
//
// Ownership: the cache owns its descriptors and their page buffers (made
// and freed through the owner's allocate and free hooks) and its scratch
// buffers. A holder that got a page keeps it until PageCacheRelease; a
// private page from PageCacheAllocPage without register goes back through
// PageCacheFreePage.
//
// Page layout the cache relies on: byte 8 of every page is its type, and
// types 0x80 and above are never encrypted; bytes 0 to 31 (the page header)
// stay clear on storage.
//
// Threads: every call is safe from any thread, except that the checksum
// hooks are set before the cache is shared. The cache lock guards the
// page hash, the LRU list, the free list, the clock, and each page's pins,
// waiters and use data; a page's own lock guards its flags and its load or
// write. The cache lock is taken first. Nobody waits for a page lock while
// holding the cache lock, except to write an unpinned page (eviction and
// flushes), whose lock no holder can own, and no thread holds two page
// locks: a run of pages is staged and settled one page lock at a time, and
// written to storage under none. The bytes of a page belong to its
// holders: the cache reads them only while writing, and writes them only
// while loading.
//
// A load or write that fails keeps its flag: a page whose load failed is
// discarded when its last holder lets go, so the next get reads it again; a
// page whose write failed stays dirty and the error reaches the caller of
// the flush, the get that evicted it, or destroy.
#ifndef CORVENNA_VAULT_STORAGE_PAGE_CACHE_H_
#define CORVENNA_VAULT_STORAGE_PAGE_CACHE_H_

#include <cstdint>

#include "vault/storage/plat_threads.h"
#include "vault/storage/u32_hash_table.h"

namespace corvenna {

// Page, scratch and header buffers: a multiple of the 32 bytes the page
// format needs, and enough for unbuffered (O_DIRECT) host files.
constexpr uint32_t kPageBufferAlignment = 4096;
constexpr uint32_t kPageHeaderSize = 32;  // clear on storage, never encrypted
constexpr uint32_t kPageTypeOffset = 8;
constexpr uint8_t kFirstClearPageType = 0x80;  // this type and above: never encrypted

enum PageFlags : uint32_t {
  kPageMustLoad = 0x01,
  kPageDirty = 0x02,
  kPageWriteSync = 0x04,  // the write goes to stable storage
  kPageBytesRead = 0x08,  // with must-load: read ahead, still to be decrypted and checked
  kPageNew = 0x80,        // not marked dirty since it was created
};

struct PageCache;

struct PageDescriptor {
  HashMapU32Item item;  // hash link; its key is the page number
  // The page this one stands for; differs from the page number only for a
  // transaction's shadow copy.
  uint32_t home_page_number;
  uint32_t flags;  // PageFlags; under the page lock
  // Under the page lock: how often it was marked dirty, so that a run
  // written meanwhile leaves a page marked again dirty.
  uint32_t dirty_marks;
  // Under the cache lock.
  uint32_t pins;
  uint32_t last_use;
  uint32_t hits;
  PageDescriptor* newer;  // LRU list toward the newest end
  PageDescriptor* older;  // LRU list toward the oldest end; also the free list
  // 0 while no sole-use event exists, 1 once it does, plus one per thread
  // waiting for sole use.
  uint32_t waiters;
  bool registered;  // in the page hash
  bool on_lru;
  PageCache* cache;  // the owner, for PageDescriptorWaitSole
  PlatMutex lock;
  PlatEvent sole_use;
  uint8_t* buffer;  // one page, kPageBufferAlignment-aligned

  uint32_t PageNumber() const { return item.key; }
  uint8_t PageType() const { return buffer[kPageTypeOffset]; }
};

// Hooks of the cache's owner (the vault passes its VaultContext). They
// return 0 or an engine code, which the cache passes on unchanged.
// Allocate: a zeroed descriptor with a page-size, aligned buffer (-19).
// Free: the descriptor and the buffer it holds then, which may have come
// with another descriptor: the cache exchanges the buffers of two of its
// descriptors.
using PageAllocHook = int (*)(void* owner, PageDescriptor** descriptor);
using PageFreeHook = void (*)(void* owner, PageDescriptor* descriptor);
// Fills the descriptor's buffer from storage.
using PageReadHook = int (*)(void* owner, PageDescriptor* descriptor);
using PageWriteHook = int (*)(void* owner, PageDescriptor* descriptor, const uint8_t* buffer,
                              uint8_t sync);
// Writes count consecutive pages from first's place, their images one after
// another in buffer, without sync.
using PageWriteRunHook = int (*)(void* owner, PageDescriptor* first, const uint8_t* buffer,
                                 uint32_t count);
// Fills the buffers of count descriptors of consecutive pages from storage.
using PageReadRunHook = int (*)(void* owner, PageDescriptor* const* pages, uint32_t count);
// Decrypts the descriptor's buffer in place (bytes 32 to the end).
using PageDecryptHook = int (*)(void* owner, PageDescriptor* descriptor);
// Encrypts output, a copy of the descriptor's page, in place.
using PageEncryptHook = int (*)(void* owner, PageDescriptor* descriptor, uint8_t* output);
// The checksum hooks: verify after a load (after decryption), checksum
// before a write (before encryption).
using PageCheckHook = int (*)(void* context, PageDescriptor* descriptor);
// Changes a page in place; *changed non-zero when it did.
using PageModifyHook = int (*)(void* context, PageDescriptor* descriptor, uint8_t* changed);

struct PageCacheHooks {
  PageAllocHook alloc;
  PageFreeHook free;
  PageReadHook read;
  PageWriteHook write;
  PageDecryptHook decrypt;
  PageEncryptHook encrypt;
  PageWriteRunHook write_run = nullptr;  // optional: without it each page goes alone
  PageReadRunHook read_run = nullptr;    // optional: without it nothing is read ahead
};

struct PageCache {
  HashMapU32 pages;  // its count is the number of cached pages
  PlatMutex lock;
  uint8_t read_only;
  uint8_t defer_writes;  // dirty pages wait for a forced write, a flush or eviction
  void* owner;
  PageCacheHooks hooks;
  const uint8_t* encryption_on;  // non-zero byte: page bodies are encrypted
  void* check_context;
  PageCheckHook after_read;
  PageCheckHook before_write;
  uint32_t lru_count;
  uint32_t capacity;  // pages
  uint32_t clock;     // advances with each victim taken
  PageDescriptor* lru_newest;
  PageDescriptor* lru_oldest;
  PageDescriptor* free_list;
  uint32_t free_count;
  uint32_t free_maximum;
  uint32_t page_size;
  uint32_t initialised;
  PlatMutex scratch_lock;
  uint8_t* scratch_pool;  // each pooled buffer begins with a PooledScratch
};

// The head of a pooled scratch buffer: the pool's link and the number of
// returns it still lives through unused.
struct PooledScratch {
  uint8_t* next;
  uint32_t age;
};

constexpr uint32_t kScratchLifetime = 128;

// Builds an empty cache; 0 or the first failure, with nothing left built.
// encryption_on may be null (never encrypted).
int PageCacheInit(PageCache* cache, uint32_t capacity, uint32_t free_maximum, uint32_t page_size,
                  uint8_t read_only, uint8_t defer_writes, void* owner, const PageCacheHooks& hooks,
                  const uint8_t* encryption_on);
// Writes every dirty page, frees everything and returns the first error;
// every page is freed whatever fails. A cache never initialised gives 0.
int PageCacheDestroy(PageCache* cache);
void PageCacheSetHooks(PageCache* cache, void* context, PageCheckHook after_read,
                       PageCheckHook before_write);
// Runs one eviction step when the capacity changes; its error is returned.
int PageCacheSetCapacity(PageCache* cache, uint32_t pages);

// A pinned page, loaded (decrypted, verified) when load is set or when it is
// already cached; without create a page that is not cached gives 0 with
// *descriptor null. On failure *descriptor is null and no pin is left.
int PageCacheGetPage(PageCache* cache, PageDescriptor** descriptor, uint32_t page_number,
                     uint8_t create, uint8_t load);
// Always creates and loads; a new descriptor stands for home_page_number.
int PageCacheGetShadowPage(PageCache* cache, PageDescriptor** descriptor, uint32_t page_number,
                           uint32_t home_page_number);
void PageCacheRelease(PageCache* cache, PageDescriptor* descriptor);
// Raises a page's hit count by extra (bitmap pages are kept longer).
void PageCacheAddHits(PageCache* cache, PageDescriptor* descriptor, uint32_t extra);

// -17 on a read-only cache, with the flags unchanged (release still gives
// up the pin). Else marks the page dirty
// (with sync also for stable storage); with write_now writes it when force
// is set or writes are not deferred; force also copies a private page's
// bytes into the cached page of the same number. release gives up one pin
// (also when the write fails, whose error is returned).
int PageCacheMarkDirty(PageCache* cache, PageDescriptor* descriptor, uint8_t write_now,
                       uint8_t sync, uint8_t release, uint8_t force);
// Writes the page if it is cached, dirty and writes are not deferred.
int PageCacheFlushPage(PageCache* cache, uint32_t page_number);
// Writes the dirty cached pages among first_page .. first_page + count - 1
// as flush-page would, but each run of consecutive ones (without sync) in
// one storage write through staging, which holds count pages and is aligned
// like page buffers. The first error is returned; what failed stays dirty.
int PageCacheWriteRun(PageCache* cache, uint32_t first_page, uint32_t count, uint8_t* staging);
// Whether the page is cached (loaded or not).
bool PageCacheHolds(PageCache* cache, uint32_t page_number);
// Reads the pages from first_page on that are not cached, up to count and
// the first cached one, in one storage read; they stay cached unpinned and
// are decrypted and checked by the get that uses them. Only a hint: what
// fails is dropped, for the get to read again and report.
void PageCacheReadAhead(PageCache* cache, uint32_t first_page, uint32_t count);
// Writes every dirty unpinned page, newest first; stops at the first error.
int PageCacheFlushAll(PageCache* cache);
// Gets the page (create, load) and lets hook change it; a change marks it
// dirty with sync. The first error is returned.
int PageCacheModifyPage(PageCache* cache, uint32_t page_number, void* context, PageModifyHook hook);
// The value eviction weighs a cached page by: its hits, divided by its age
// in quarters of the capacity. The caller holds the cache lock or is alone.
uint32_t PageCacheScore(const PageCache* cache, const PageDescriptor* descriptor);
// Discards, unwritten, every unpinned page numbered first_page or above.
void PageCacheDropFrom(PageCache* cache, uint32_t first_page);
// One eviction step: with a page (pinned by the caller), writes it and
// discards it once nobody holds it; without one, when more pages are cached
// than the capacity, takes the least valuable unpinned page.
int PageCacheEvict(PageCache* cache, PageDescriptor* page);

// A descriptor for page_number with a zeroed buffer (-19). With register it
// is cached and pinned; without it is a private page buffer, not in the
// cache. A page got with create and without load starts zeroed too.
int PageCacheAllocPage(PageCache* cache, PageDescriptor** descriptor, uint32_t page_number,
                       uint8_t register_page);
void PageCacheFreePage(PageCache* cache, PageDescriptor* descriptor);

// Page-size work buffers, aligned like page buffers (-19).
int PageCacheTakeScratch(PageCache* cache, uint8_t** buffer);
void PageCacheReturnScratch(PageCache* cache, uint8_t* buffer);

// Waits until the caller, who holds a pin, is the page's only holder.
// 0 or the event's error.
int PageDescriptorWaitSole(PageDescriptor* descriptor);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_PAGE_CACHE_H_
