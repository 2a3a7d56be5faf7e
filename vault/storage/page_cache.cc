#include "vault/storage/page_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/base/fatal.h"
#include "foundation/base/time_helpers.h"
#include "vault/objects/engine_diagnostics.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kInitialisedMarker = 0x50434143;  // "CACP"
constexpr uint32_t kNoScore = 0x7FFFFFFF;

PageDescriptor* AsDescriptor(HashMapU32Item* item) {
  return reinterpret_cast<PageDescriptor*>(item);
}

PageDescriptor* FindCached(const PageCache* cache, uint32_t page_number) {
  HashMapU32Item* item = nullptr;
  HashMapU32Find(&cache->pages, page_number, &item);
  return AsDescriptor(item);
}

// The LRU list, newest end first; the cache lock is held.
void LruPushNewest(PageCache* cache, PageDescriptor* page) {
  page->newer = nullptr;
  page->older = cache->lru_newest;
  if (cache->lru_newest != nullptr) {
    cache->lru_newest->newer = page;
  } else {
    cache->lru_oldest = page;
  }
  cache->lru_newest = page;
  page->on_lru = true;
  ++cache->lru_count;
}

void LruUnlink(PageCache* cache, PageDescriptor* page) {
  if (!page->on_lru) return;
  (page->newer != nullptr ? page->newer->older : cache->lru_newest) = page->older;
  (page->older != nullptr ? page->older->newer : cache->lru_oldest) = page->newer;
  page->newer = nullptr;
  page->older = nullptr;
  page->on_lru = false;
  --cache->lru_count;
}

bool SomeoneWaits(const PageDescriptor* page) {
  return page->waiters > 1;
}

// Descriptors: made through the owner's hook, recycled through the free
// list. The cache lock is held.
void DestroyDescriptor(PageCache* cache, PageDescriptor* page) {
  if (page->waiters > 0) PlatEventDestroy(&page->sole_use);
  PlatMutexDestroy(&page->lock);
  cache->hooks.free(cache->owner, page);
}

void ResetDescriptor(PageDescriptor* page) {
  if (page->waiters > 0) PlatEventDestroy(&page->sole_use);
  page->item = HashMapU32Item{};
  page->home_page_number = 0;
  page->flags = 0;
  page->dirty_marks = 0;
  page->pins = 0;
  page->last_use = 0;
  page->hits = 0;
  page->newer = nullptr;
  page->older = nullptr;
  page->waiters = 0;
  page->registered = false;
  page->on_lru = false;
}

void RecycleDescriptor(PageCache* cache, PageDescriptor* page) {
  if (cache->free_count >= cache->free_maximum) {
    DestroyDescriptor(cache, page);
    return;
  }
  ResetDescriptor(page);
  page->older = cache->free_list;
  cache->free_list = page;
  ++cache->free_count;
}

// A recycled buffer still holds its last page; one that will not be loaded
// starts zeroed, as a new one does, so no stale byte reaches another page.
int NewDescriptor(PageCache* cache, PageDescriptor** out, bool zeroed) {
  if (cache->free_list != nullptr) {
    *out = cache->free_list;
    cache->free_list = (*out)->older;
    (*out)->older = nullptr;
    --cache->free_count;
    if (zeroed) std::memset((*out)->buffer, 0, cache->page_size);
    return kVaultOk;
  }
  PageDescriptor* page = nullptr;
  int result = cache->hooks.alloc(cache->owner, &page);
  if (result != kVaultOk) return result;
  result = PlatMutexInit(&page->lock);
  if (result != kVaultOk) {
    cache->hooks.free(cache->owner, page);
    return result;
  }
  page->cache = cache;
  *out = page;
  return kVaultOk;
}

int NewPage(PageCache* cache, PageDescriptor** out, uint32_t page_number, bool register_page,
            bool zeroed) {
  *out = nullptr;
  PageDescriptor* page = nullptr;
  int result = NewDescriptor(cache, &page, zeroed);
  if (result != kVaultOk) return result;
  page->item.key = page_number;
  page->home_page_number = page_number;
  if (register_page) {
    page->pins = 1;
    page->hits = 1;
    if (HashMapU32Insert(&cache->pages, &page->item) != kVaultOk) {
      RecycleDescriptor(cache, page);
      return kVaultOutOfMemory;
    }
    page->registered = true;
  }
  *out = page;
  return kVaultOk;
}

void Discard(PageCache* cache, PageDescriptor* page) {
  LruUnlink(cache, page);
  HashMapU32Remove(&cache->pages, &page->item);
  RecycleDescriptor(cache, page);
}

// Pins; the cache lock is held.
void Pin(PageCache* cache, PageDescriptor* page) {
  LruUnlink(cache, page);
  ++page->pins;
  if (SomeoneWaits(page)) PlatEventReset(&page->sole_use);
}

// A page whose load failed leaves the cache with its last holder, so the
// next get reads it afresh.
void Unpin(PageCache* cache, PageDescriptor* page) {
  CORVENNA_ASSERT(page->registered && page->pins > 0, "Page released more often than got");
  if (--page->pins > 0) return;
  if (SomeoneWaits(page)) {
    PlatEventSet(&page->sole_use);
  } else if ((page->flags & (kPageMustLoad | kPageBytesRead)) == kPageMustLoad) {
    Discard(cache, page);
  } else {
    LruPushNewest(cache, page);
  }
}

// Loads and writes, under the page lock.
int LoadPage(PageCache* cache, PageDescriptor* page) {
  bool read_ahead = (page->flags & kPageBytesRead) != 0;
  page->flags &= ~kPageBytesRead;
  int result = read_ahead ? kVaultOk : cache->hooks.read(cache->owner, page);
  if (result == kVaultOk && page->PageType() < kFirstClearPageType &&
      cache->hooks.decrypt != nullptr) {
    result = cache->hooks.decrypt(cache->owner, page);
  }
  if (result == kVaultOk && cache->after_read != nullptr) {
    result = cache->after_read(cache->check_context, page);
  }
  if (result == kVaultOk) page->flags &= ~kPageMustLoad;
  return result;
}

bool EncryptedOnStorage(const PageCache* cache, const PageDescriptor* page) {
  return cache->encryption_on != nullptr && *cache->encryption_on != 0 &&
         page->PageType() < kFirstClearPageType;
}

// The cached image stays plain: the encrypted bytes go out from a copy.
int WriteEncryptedCopy(PageCache* cache, PageDescriptor* page, uint8_t sync) {
  uint8_t* copy = nullptr;
  int result = PageCacheTakeScratch(cache, &copy);
  if (result != kVaultOk) return result;
  std::memcpy(copy, page->buffer, cache->page_size);
  result = cache->hooks.encrypt(cache->owner, page, copy);
  if (result == kVaultOk) result = cache->hooks.write(cache->owner, page, copy, sync);
  PageCacheReturnScratch(cache, copy);
  return result;
}

int WritePage(PageCache* cache, PageDescriptor* page) {
  int result = kVaultOk;
  if (cache->before_write != nullptr) result = cache->before_write(cache->check_context, page);
  if (result != kVaultOk) return result;
  uint8_t sync = (page->flags & kPageWriteSync) != 0 ? 1 : 0;
  result = EncryptedOnStorage(cache, page)
               ? WriteEncryptedCopy(cache, page, sync)
               : cache->hooks.write(cache->owner, page, page->buffer, sync);
  if (result == kVaultOk) page->flags &= ~(kPageDirty | kPageWriteSync);
  return result;
}

int LoadIfNeeded(PageCache* cache, PageDescriptor* page, bool load) {
  PlatMutexGuard guard(&page->lock);
  if ((page->flags & kPageMustLoad) == 0) return kVaultOk;
  if (!load && (page->flags & kPageBytesRead) != 0) {
    // Only read ahead: got without load it starts zeroed, as an uncached page does.
    std::memset(page->buffer, 0, cache->page_size);
    page->flags &= ~(kPageMustLoad | kPageBytesRead);
    return kVaultOk;
  }
  return LoadPage(cache, page);
}

int WriteIfDirty(PageCache* cache, PageDescriptor* page) {
  PlatMutexGuard guard(&page->lock);
  if ((page->flags & kPageDirty) == 0 || (page->flags & kPageMustLoad) != 0) return kVaultOk;
  return WritePage(cache, page);
}

bool EvictionDue(const PageCache* cache) {
  return cache->lru_count > 0 && cache->pages.count > cache->capacity;
}

// The first page met from the oldest end that scores below 2, else the
// lowest score (the older page on a tie). The cache lock is held.
PageDescriptor* ChooseVictim(const PageCache* cache) {
  PageDescriptor* best = nullptr;
  uint32_t best_score = kNoScore;
  for (PageDescriptor* page = cache->lru_oldest; page != nullptr; page = page->newer) {
    uint32_t score = PageCacheScore(cache, page);
    if (score < 2) return page;
    if (score < best_score) {
      best = page;
      best_score = score;
    }
  }
  return best;
}

// A clean victim is discarded here; a dirty one comes back pinned.
PageDescriptor* TakeVictim(PageCache* cache) {
  if (!EvictionDue(cache)) return nullptr;
  PageDescriptor* victim = ChooseVictim(cache);
  if (victim == nullptr) return nullptr;
  ++cache->clock;
  if ((victim->flags & kPageDirty) == 0) {
    Discard(cache, victim);
    return nullptr;
  }
  Pin(cache, victim);
  return victim;
}

// A victim still dirty (its write failed) goes back to the LRU list.
void GiveBackVictim(PageCache* cache, PageDescriptor* victim) {
  bool last_holder = victim->pins == 1 && !SomeoneWaits(victim);
  if (last_holder && (victim->flags & kPageDirty) == 0) {
    victim->pins = 0;
    Discard(cache, victim);
    return;
  }
  Unpin(cache, victim);
}

int GetPageAs(PageCache* cache, PageDescriptor** out, uint32_t page_number,
              uint32_t home_page_number, bool create, bool load) {
  *out = nullptr;
  PageDescriptor* page = nullptr;
  bool eviction_due = false;
  {
    PlatMutexGuard guard(&cache->lock);
    page = FindCached(cache, page_number);
    if (page == nullptr) {
      if (!create) return kVaultOk;
      int result = NewPage(cache, &page, page_number, true, !load);
      if (result != kVaultOk) return result;
      if (home_page_number != 0) page->home_page_number = home_page_number;
      if (load) page->flags |= kPageMustLoad;
    } else {
      Pin(cache, page);
      page->hits = PageCacheScore(cache, page);
      page->last_use = cache->clock;
      ++page->hits;
    }
    eviction_due = EvictionDue(cache);
  }
  int result = LoadIfNeeded(cache, page, load);
  if (result == kVaultOk && create && eviction_due) result = PageCacheEvict(cache, nullptr);
  if (result != kVaultOk) {
    PageCacheRelease(cache, page);
    return result;
  }
  *out = page;
  return kVaultOk;
}

// A private page written with force carries the newest image of its number.
void CopyIntoCachedPage(PageCache* cache, const PageDescriptor* source) {
  PageDescriptor* cached = nullptr;
  {
    PlatMutexGuard guard(&cache->lock);
    cached = FindCached(cache, source->PageNumber());
    if (cached == nullptr || cached == source) return;
    Pin(cache, cached);
  }
  {
    PlatMutexGuard guard(&cached->lock);
    std::memcpy(cached->buffer, source->buffer, cache->page_size);
    // The newest image needs no load: bytes read from storage before its
    // write, ahead or by a get still waiting for this lock, are older.
    cached->flags &= ~(kPageMustLoad | kPageBytesRead);
  }
  PageCacheRelease(cache, cached);
}

void DestroyCachedDescriptor(void* context, HashMapU32Item* item) {
  DestroyDescriptor(static_cast<PageCache*>(context), AsDescriptor(item));
}

// Every dirty page, held or not: destroy is the last chance to keep it.
int WriteEveryDirtyPage(PageCache* cache) {
  int result = kVaultOk;
  for (uint32_t bucket = 0; bucket < cache->pages.bucket_count; ++bucket) {
    for (HashMapU32Item* item = cache->pages.buckets[bucket]; item != nullptr; item = item->next) {
      KeepFirstError(&result, WriteIfDirty(cache, AsDescriptor(item)));
    }
  }
  return result;
}

void FreeDescriptorPool(PageCache* cache) {
  while (cache->free_list != nullptr) {
    PageDescriptor* page = cache->free_list;
    cache->free_list = page->older;
    DestroyDescriptor(cache, page);
  }
  cache->free_count = 0;
}

PooledScratch* ScratchHead(uint8_t* buffer) {
  return reinterpret_cast<PooledScratch*>(buffer);
}

void FreeScratchPool(PageCache* cache) {
  while (cache->scratch_pool != nullptr) {
    uint8_t* buffer = cache->scratch_pool;
    cache->scratch_pool = ScratchHead(buffer)->next;
    free(buffer);
  }
}

// Buffers that have outlived their age leave the pool; the rest age by one.
void AgeScratchPool(PageCache* cache) {
  uint8_t** link = &cache->scratch_pool;
  while (*link != nullptr) {
    PooledScratch* head = ScratchHead(*link);
    if (head->age == 0) {
      uint8_t* expired = *link;
      *link = head->next;
      free(expired);
    } else {
      --head->age;
      link = &head->next;
    }
  }
}

bool HooksComplete(const PageCacheHooks& hooks, const uint8_t* encryption_on) {
  if (hooks.alloc == nullptr || hooks.free == nullptr || hooks.read == nullptr ||
      hooks.write == nullptr) {
    return false;
  }
  return encryption_on == nullptr || (hooks.encrypt != nullptr && hooks.decrypt != nullptr);
}

}  // namespace

int PageCacheInit(PageCache* cache, uint32_t capacity, uint32_t free_maximum, uint32_t page_size,
                  uint8_t read_only, uint8_t defer_writes, void* owner, const PageCacheHooks& hooks,
                  const uint8_t* encryption_on) {
  *cache = PageCache{};
  if (page_size < kPageHeaderSize || !HooksComplete(hooks, encryption_on)) {
    return kVaultInvalidParameter;
  }
  int result = PlatMutexInit(&cache->lock);
  if (result != kVaultOk) return result;
  result = PlatMutexInit(&cache->scratch_lock);
  if (result == kVaultOk) {
    result = HashMapU32Init(&cache->pages);
    if (result != kVaultOk) PlatMutexDestroy(&cache->scratch_lock);
  }
  if (result != kVaultOk) {
    PlatMutexDestroy(&cache->lock);
    return result;
  }
  cache->capacity = capacity;
  cache->free_maximum = free_maximum;
  cache->page_size = page_size;
  cache->read_only = read_only;
  cache->defer_writes = defer_writes;
  cache->owner = owner;
  cache->hooks = hooks;
  cache->encryption_on = encryption_on;
  cache->initialised = kInitialisedMarker;
  return kVaultOk;
}

int PageCacheDestroy(PageCache* cache) {
  if (cache->initialised != kInitialisedMarker) return kVaultOk;
  int result = kVaultOk;
  {
    PlatMutexGuard guard(&cache->lock);
    result = WriteEveryDirtyPage(cache);
    HashMapU32Clear(&cache->pages, cache, DestroyCachedDescriptor);
    cache->lru_newest = nullptr;
    cache->lru_oldest = nullptr;
    cache->lru_count = 0;
    FreeDescriptorPool(cache);
  }
  FreeScratchPool(cache);
  HashMapU32Free(&cache->pages);
  PlatMutexDestroy(&cache->scratch_lock);
  PlatMutexDestroy(&cache->lock);
  cache->initialised = 0;
  return result;
}

void PageCacheSetHooks(PageCache* cache, void* context, PageCheckHook after_read,
                       PageCheckHook before_write) {
  PlatMutexGuard guard(&cache->lock);
  cache->check_context = context;
  cache->after_read = after_read;
  cache->before_write = before_write;
}

int PageCacheSetCapacity(PageCache* cache, uint32_t pages) {
  {
    PlatMutexGuard guard(&cache->lock);
    if (cache->capacity == pages) return kVaultOk;
    cache->capacity = pages;
  }
  return PageCacheEvict(cache, nullptr);
}

int PageCacheGetPage(PageCache* cache, PageDescriptor** descriptor, uint32_t page_number,
                     uint8_t create, uint8_t load) {
  return GetPageAs(cache, descriptor, page_number, 0, create != 0, load != 0);
}

int PageCacheGetShadowPage(PageCache* cache, PageDescriptor** descriptor, uint32_t page_number,
                           uint32_t home_page_number) {
  return GetPageAs(cache, descriptor, page_number, home_page_number, true, true);
}

void PageCacheRelease(PageCache* cache, PageDescriptor* descriptor) {
  PlatMutexGuard guard(&cache->lock);
  Unpin(cache, descriptor);
}

void PageCacheAddHits(PageCache* cache, PageDescriptor* descriptor, uint32_t extra) {
  PlatMutexGuard guard(&cache->lock);
  descriptor->hits += extra;
}

int PageCacheMarkDirty(PageCache* cache, PageDescriptor* descriptor, uint8_t write_now,
                       uint8_t sync, uint8_t release, uint8_t force) {
  if (cache->read_only != 0) {
    // The caller ends its hold either way: a pin left behind would keep the
    // page cached for good and stall every wait for sole use.
    if (release != 0) PageCacheRelease(cache, descriptor);
    return kVaultReadOnly;
  }
  {
    PlatMutexGuard guard(&descriptor->lock);
    descriptor->flags |= kPageDirty;
    ++descriptor->dirty_marks;
    if (sync != 0) descriptor->flags |= kPageWriteSync;
    descriptor->flags &= ~kPageNew;
  }
  int result = kVaultOk;
  if (write_now != 0) {
    if (force != 0) CopyIntoCachedPage(cache, descriptor);
    if (force != 0 || cache->defer_writes == 0) result = WriteIfDirty(cache, descriptor);
  }
  if (release != 0) PageCacheRelease(cache, descriptor);
  return result;
}

int PageCacheFlushPage(PageCache* cache, uint32_t page_number) {
  PageDescriptor* page = nullptr;
  {
    PlatMutexGuard guard(&cache->lock);
    if (cache->defer_writes != 0) return kVaultOk;
    page = FindCached(cache, page_number);
    if (page == nullptr) return kVaultOk;
    Pin(cache, page);
  }
  int result = WriteIfDirty(cache, page);
  PageCacheRelease(cache, page);
  return result;
}

namespace {

constexpr uint32_t kRunChunk = 256;

// Pins the cached pages of [first, first + count); the others stay null.
void PinRange(PageCache* cache, uint32_t first, uint32_t count, PageDescriptor** pages) {
  PlatMutexGuard guard(&cache->lock);
  for (uint32_t i = 0; i < count; ++i) {
    pages[i] = FindCached(cache, first + i);
    if (pages[i] != nullptr) Pin(cache, pages[i]);
  }
}

void UnpinRange(PageCache* cache, PageDescriptor** pages, uint32_t count) {
  PlatMutexGuard guard(&cache->lock);
  for (uint32_t i = 0; i < count; ++i) {
    if (pages[i] != nullptr) Unpin(cache, pages[i]);
  }
}

bool JoinsRun(const PageDescriptor* page) {
  return (page->flags & (kPageDirty | kPageMustLoad | kPageWriteSync)) == kPageDirty;
}

// The page's image as storage gets it; the page lock is held.
int StagePage(PageCache* cache, PageDescriptor* page, uint8_t* output) {
  int result = kVaultOk;
  if (cache->before_write != nullptr) result = cache->before_write(cache->check_context, page);
  if (result != kVaultOk) return result;
  std::memcpy(output, page->buffer, cache->page_size);
  if (!EncryptedOnStorage(cache, page)) return kVaultOk;
  return cache->hooks.encrypt(cache->owner, page, output);
}

// Stages pages from first while they may join one run, each under its own
// lock, noting its dirty marks; returns the run's end. A page that fails to
// stage ends the run, with *result set.
uint32_t StageRun(PageCache* cache, PageDescriptor** pages, uint32_t first, uint32_t count,
                  uint8_t* staging, uint32_t* marks, int* result) {
  uint32_t end = first;
  for (; end < count && pages[end] != nullptr; ++end) {
    PageDescriptor* page = pages[end];
    PlatMutexGuard guard(&page->lock);
    if (!JoinsRun(page)) break;
    *result = StagePage(cache, page, staging + size_t{end - first} * cache->page_size);
    if (*result != kVaultOk) break;
    marks[end] = page->dirty_marks;
  }
  return end;
}

// A page written by the run is clean unless marked dirty since it was staged.
void SettleRun(PageDescriptor** pages, const uint32_t* marks, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    PlatMutexGuard guard(&pages[i]->lock);
    if (pages[i]->dirty_marks == marks[i]) pages[i]->flags &= ~kPageDirty;
  }
}

// Each run of pinned pages goes out in one write, under no page lock; a
// page that cannot join one (it syncs) goes alone.
int WriteChunk(PageCache* cache, PageDescriptor** pages, uint32_t count, uint8_t* staging) {
  int result = kVaultOk;
  uint32_t marks[kRunChunk];
  for (uint32_t i = 0; i < count;) {
    int staged = kVaultOk;
    uint32_t end = StageRun(cache, pages, i, count, staging, marks, &staged);
    KeepFirstError(&result, staged);
    if (staged == kVaultOk && end > i) {
      int written = cache->hooks.write_run(cache->owner, pages[i], staging, end - i);
      if (written == kVaultOk) SettleRun(pages + i, marks + i, end - i);
      KeepFirstError(&result, written);
    }
    if (staged == kVaultOk && end < count && pages[end] != nullptr)
      KeepFirstError(&result, WriteIfDirty(cache, pages[end]));
    i = end + 1;
  }
  return result;
}

}  // namespace

int PageCacheWriteRun(PageCache* cache, uint32_t first_page, uint32_t count, uint8_t* staging) {
  if (cache->defer_writes != 0) return kVaultOk;
  int result = kVaultOk;
  PageDescriptor* pages[kRunChunk];
  for (uint32_t done = 0; done < count;) {
    uint32_t chunk = std::min(count - done, kRunChunk);
    PinRange(cache, first_page + done, chunk, pages);
    if (cache->hooks.write_run != nullptr) {
      KeepFirstError(&result, WriteChunk(cache, pages, chunk, staging));
    } else {
      for (uint32_t i = 0; i < chunk; ++i) {
        if (pages[i] != nullptr) KeepFirstError(&result, WriteIfDirty(cache, pages[i]));
      }
    }
    UnpinRange(cache, pages, chunk);
    done += chunk;
  }
  return result;
}

bool PageCacheHolds(PageCache* cache, uint32_t page_number) {
  PlatMutexGuard guard(&cache->lock);
  return FindCached(cache, page_number) != nullptr;
}

namespace {

// Placeholders from first_page until a cached one: cached, pinned and
// must-load, each with a private twin the run is read into. No page lock
// is taken here: a get meanwhile loads its placeholder itself.
uint32_t MakeAheadPages(PageCache* cache, uint32_t first_page, uint32_t count,
                        PageDescriptor** pages, PageDescriptor** twins) {
  PlatMutexGuard guard(&cache->lock);
  count = std::min(count, std::max<uint32_t>(1, cache->capacity / 4));
  uint32_t made = 0;
  for (; made < count; ++made) {
    uint32_t page_number = first_page + made;
    if (FindCached(cache, page_number) != nullptr) break;
    if (NewPage(cache, &twins[made], page_number, false, false) != kVaultOk) break;
    if (NewPage(cache, &pages[made], page_number, true, false) != kVaultOk) {
      RecycleDescriptor(cache, twins[made]);
      break;
    }
    // Not used yet: the get that uses it counts as its first hit.
    pages[made]->hits = 0;
    pages[made]->flags |= kPageMustLoad;
  }
  return made;
}

// The bytes read reach each placeholder that nobody loaded, zeroed or
// filled meanwhile, for the get that uses it to decrypt and check: the
// placeholder takes its twin's buffer, which nobody else can reach.
void FillAheadPages(PageDescriptor** pages, PageDescriptor** twins, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    PlatMutexGuard guard(&pages[i]->lock);
    if ((pages[i]->flags & (kPageMustLoad | kPageBytesRead)) != kPageMustLoad) continue;
    std::swap(pages[i]->buffer, twins[i]->buffer);
    pages[i]->flags |= kPageBytesRead;
  }
}

}  // namespace

void PageCacheReadAhead(PageCache* cache, uint32_t first_page, uint32_t count) {
  if (cache->hooks.read_run == nullptr || count < 2) return;
  PageDescriptor* pages[kRunChunk];
  PageDescriptor* twins[kRunChunk];
  uint32_t made = MakeAheadPages(cache, first_page, std::min(count, kRunChunk), pages, twins);
  if (made == 0) return;
  if (cache->hooks.read_run(cache->owner, twins, made) == kVaultOk)
    FillAheadPages(pages, twins, made);
  {
    PlatMutexGuard guard(&cache->lock);
    for (uint32_t i = 0; i < made; ++i) {
      RecycleDescriptor(cache, twins[i]);
      Unpin(cache, pages[i]);
    }
  }
  for (uint32_t i = 0; i < made; ++i) PageCacheEvict(cache, nullptr);
}

// Holding the cache lock keeps every unpinned page unpinned while it is
// written.
int PageCacheFlushAll(PageCache* cache) {
  PlatMutexGuard guard(&cache->lock);
  for (PageDescriptor* page = cache->lru_newest; page != nullptr; page = page->older) {
    int result = WriteIfDirty(cache, page);
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

int PageCacheModifyPage(PageCache* cache, uint32_t page_number, void* context,
                        PageModifyHook hook) {
  PageDescriptor* page = nullptr;
  int result = PageCacheGetPage(cache, &page, page_number, 1, 1);
  if (result != kVaultOk) return result;
  uint8_t changed = 0;
  result = hook(context, page, &changed);
  if (changed != 0) KeepFirstError(&result, PageCacheMarkDirty(cache, page, 0, 1, 0, 0));
  PageCacheRelease(cache, page);
  return result;
}

uint32_t PageCacheScore(const PageCache* cache, const PageDescriptor* descriptor) {
  uint32_t hits = descriptor->hits;
  if (hits < 2) return hits;
  int32_t signed_age = static_cast<int32_t>(cache->clock - descriptor->last_use);
  uint32_t age = static_cast<uint32_t>(signed_age);
  if (signed_age < 0) age += kNoScore;
  if (age < 2) return hits;
  uint32_t quarter = cache->capacity / 4;
  uint32_t quarters = age / (quarter != 0 ? quarter : 1);
  return quarters > 1 ? hits / quarters : hits;
}

void PageCacheDropFrom(PageCache* cache, uint32_t first_page) {
  PlatMutexGuard guard(&cache->lock);
  PageDescriptor* page = cache->lru_oldest;
  while (page != nullptr) {
    PageDescriptor* newer = page->newer;
    if (page->PageNumber() >= first_page) Discard(cache, page);
    page = newer;
  }
}

// The victim is written under the cache lock: unpinned, no holder can change
// it meanwhile.
int PageCacheEvict(PageCache* cache, PageDescriptor* page) {
  PlatMutexGuard guard(&cache->lock);
  if (page == nullptr) page = TakeVictim(cache);
  if (page == nullptr) return kVaultOk;
  int result = WriteIfDirty(cache, page);
  GiveBackVictim(cache, page);
  return result;
}

int PageCacheAllocPage(PageCache* cache, PageDescriptor** descriptor, uint32_t page_number,
                       uint8_t register_page) {
  PlatMutexGuard guard(&cache->lock);
  return NewPage(cache, descriptor, page_number, register_page != 0, true);
}

void PageCacheFreePage(PageCache* cache, PageDescriptor* descriptor) {
  PlatMutexGuard guard(&cache->lock);
  if (descriptor->registered) {
    LruUnlink(cache, descriptor);
    HashMapU32Remove(&cache->pages, &descriptor->item);
  }
  RecycleDescriptor(cache, descriptor);
}

int PageCacheTakeScratch(PageCache* cache, uint8_t** buffer) {
  {
    PlatMutexGuard guard(&cache->scratch_lock);
    *buffer = cache->scratch_pool;
    if (*buffer != nullptr) {
      cache->scratch_pool = ScratchHead(*buffer)->next;
      return kVaultOk;
    }
  }
  *buffer = static_cast<uint8_t*>(AlignedAlloc(cache->page_size, kPageBufferAlignment));
  return *buffer != nullptr ? kVaultOk : kVaultOutOfMemory;
}

void PageCacheReturnScratch(PageCache* cache, uint8_t* buffer) {
  PlatMutexGuard guard(&cache->scratch_lock);
  AgeScratchPool(cache);
  new (buffer) PooledScratch{cache->scratch_pool, kScratchLifetime};
  cache->scratch_pool = buffer;
}

int PageDescriptorWaitSole(PageDescriptor* descriptor) {
  PageCache* cache = descriptor->cache;
  {
    PlatMutexGuard guard(&cache->lock);
    if (descriptor->pins < 2) return kVaultOk;
    if (descriptor->waiters == 0) {
      int result = PlatEventInit(&descriptor->sole_use);
      if (result != kVaultOk) return result;
      descriptor->waiters = 1;
    }
    --descriptor->pins;
    ++descriptor->waiters;
    PlatEventReset(&descriptor->sole_use);
  }
  for (;;) {
    int result = PlatEventWait(&descriptor->sole_use);
    PlatMutexGuard guard(&cache->lock);
    // A holder that pinned in between reset the event: wait for it too.
    if (descriptor->pins == 0 || result != kVaultOk) {
      Pin(cache, descriptor);
      --descriptor->waiters;
      return result;
    }
  }
}

}  // namespace corvenna
