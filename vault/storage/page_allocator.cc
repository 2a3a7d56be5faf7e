#include "vault/storage/page_allocator.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "vault/storage/byte_order.h"
#include "vault/storage/page_checksum.h"
#include "vault/storage/page_header.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr char kBitmapMagic[] = "-Zomyr6-";
constexpr uint32_t kBitmapMagicBytes = 8;

uint64_t GroupSpan(const PageAllocator* a) {
  return uint64_t{a->group_pages} + 1;
}

bool IsBitmapPosition(const PageAllocator* a, uint64_t page) {
  return page >= a->first_bitmap_page && (page - a->first_bitmap_page) % GroupSpan(a) == 0;
}

uint64_t BitmapOf(const PageAllocator* a, uint64_t page) {
  uint64_t p0 = a->first_bitmap_page;
  return p0 + (page - p0) / GroupSpan(a) * GroupSpan(a);
}

// Groups that exist: bitmap pages below the total.
uint64_t LastGroup(const PageAllocator* a) {
  if (a->total_pages <= a->first_bitmap_page) return a->first_bitmap_page;
  return BitmapOf(a, a->total_pages - 1);
}

bool IsGroup(const PageAllocator* a, uint64_t page) {
  return IsBitmapPosition(a, page) && page < a->total_pages;
}

uint32_t UsableInGroup(const PageAllocator* a, uint64_t bitmap) {
  uint64_t after = a->total_pages > bitmap ? a->total_pages - bitmap - 1 : 0;
  return static_cast<uint32_t>(std::min<uint64_t>(a->group_pages, after));
}

int Progress(AllocatorProgressHook hook, void* data, int operation, uint64_t done, uint64_t total) {
  if (hook == nullptr) return kVaultOk;
  uint8_t cancel = 0;
  hook(data, operation, 0, done, total, 0, &cancel);
  return kVaultOk;
}

// One bitmap page held from the cache; Put gives it back, dirty when changed.
class Bitmap {
 public:
  explicit Bitmap(PageAllocator* allocator) : allocator_(allocator) {}
  ~Bitmap() { Put(); }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  // Reads it, refusing a page that is no bitmap page (-3).
  int Fetch(uint64_t bitmap) {
    int result = Hold(bitmap, true);
    if (result != kVaultOk) return result;
    if (!WellFormed()) {
      Put();
      return kVaultCorrupted;
    }
    return kVaultOk;
  }
  // A fresh, empty bitmap page; not read.
  int Format(uint64_t bitmap) {
    int result = Hold(bitmap, false);
    if (result != kVaultOk) return result;
    uint8_t* page = page_->buffer;
    std::memset(page, 0, allocator_->page_size);
    page[kPageTypeOffset] = kPageTypeBitmap;
    page[kPageTypeByteOffset] = static_cast<uint8_t>(allocator_->log2_page_size);
    SetPageSessionStamp(page, allocator_->session_stamp.load());
    std::memcpy(page + kBitmapMagicOffset, kBitmapMagic, kBitmapMagicBytes);
    changed_ = true;
    return kVaultOk;
  }
  int Put() {
    if (page_ == nullptr) return kVaultOk;
    PageDescriptor* page = page_;
    page_ = nullptr;
    if (!changed_) {
      PageCacheRelease(allocator_->cache, page);
      return kVaultOk;
    }
    changed_ = false;
    // Left dirty: every flush, commit and eviction writes it before what
    // depends on it, and one allocation after another rewrites it anyway.
    int result = PageCacheMarkDirty(allocator_->cache, page, 0, 0, 1, 0);
    if (result == kVaultReadOnly) PageCacheRelease(allocator_->cache, page);
    return result;
  }

  uint64_t number() const { return number_; }
  bool Committed(uint32_t index) const { return Bit(0, index); }
  bool Pending(uint32_t index) const { return Bit(1, index); }
  void SetCommitted(uint32_t index, bool set) { SetBit(0, index, set); }
  void SetPending(uint32_t index, bool set) { SetBit(1, index, set); }
  bool Free(uint32_t index) const { return !Committed(index) && !Pending(index); }
  // The 32 pages from word's first: set bits are in use.
  uint32_t UsedWord(uint32_t word) const { return Word(0, word) | Word(1, word); }

  uint32_t FreeCount() const { return LoadLe32(page_->buffer + kBitmapFreeOffset); }
  uint32_t PendingCount() const { return LoadLe32(page_->buffer + kBitmapPendingOffset); }
  void SetFreeCount(uint32_t count) { SetCount(kBitmapFreeOffset, count); }
  void SetPendingCount(uint32_t count) { SetCount(kBitmapPendingOffset, count); }
  void AddFree(int delta) { SetFreeCount(Moved(FreeCount(), delta)); }
  void AddPending(int delta) { SetPendingCount(Moved(PendingCount(), delta)); }

  uint8_t* Half(int half) const {
    return page_->buffer + kPageHeaderSize + half * (allocator_->payload_size / 2);
  }
  void MarkChanged() { changed_ = true; }

 private:
  int Hold(uint64_t bitmap, bool load) {
    Put();
    number_ = bitmap;
    uint32_t number = static_cast<uint32_t>(bitmap);
    int result = PageCacheGetPage(allocator_->cache, &page_, number, 1, load ? 1 : 0);
    if (result != kVaultOk) return result;
    // Bitmap pages are met again and again: keep them longer than others.
    PageCacheAddHits(allocator_->cache, page_, allocator_->group_pages / 2);
    return kVaultOk;
  }
  bool WellFormed() const {
    const uint8_t* page = page_->buffer;
    return page[kPageTypeOffset] == kPageTypeBitmap &&
           page[kPageTypeByteOffset] == allocator_->log2_page_size &&
           std::memcmp(page + kBitmapMagicOffset, kBitmapMagic, kBitmapMagicBytes) == 0;
  }
  uint32_t Word(int half, uint32_t word) const { return LoadLe32(Half(half) + 4 * word); }
  bool Bit(int half, uint32_t index) const {
    return (Word(half, index / 32) >> (index % 32) & 1) != 0;
  }
  void SetBit(int half, uint32_t index, bool set) {
    uint32_t word = Word(half, index / 32);
    uint32_t mask = 1u << (index % 32);
    uint32_t changed = set ? word | mask : word & ~mask;
    if (changed == word) return;
    StoreLe32(Half(half) + 4 * (index / 32), changed);
    changed_ = true;
  }
  void SetCount(uint32_t offset, uint32_t count) {
    if (LoadLe32(page_->buffer + offset) == count) return;
    StoreLe32(page_->buffer + offset, count);
    changed_ = true;
  }
  // Counts read from storage may be wrong; they never wrap.
  static uint32_t Moved(uint32_t count, int delta) {
    if (delta < 0 && count == 0) return 0;
    return count + delta;
  }

  PageAllocator* allocator_;
  PageDescriptor* page_ = nullptr;
  uint64_t number_ = 0;
  bool changed_ = false;
};

// Where a page sits: its bitmap page and its bit.
struct Position {
  uint64_t bitmap;
  uint32_t index;
};

int Locate(const PageAllocator* a, uint32_t page, Position* at) {
  if (page < a->first_bitmap_page || page >= a->total_pages) return kVaultInvalidParameter;
  if (IsBitmapPosition(a, page)) return kVaultCorrupted;
  at->bitmap = BitmapOf(a, page);
  at->index = static_cast<uint32_t>(page - at->bitmap - 1);
  return kVaultOk;
}

void NoteFreed(PageAllocator* a, uint64_t bitmap) {
  a->lowest_free_group = static_cast<uint32_t>(std::min<uint64_t>(a->lowest_free_group, bitmap));
}

void NoteUsed(PageAllocator* a, uint64_t bitmap) {
  a->highest_used_group = static_cast<uint32_t>(std::max<uint64_t>(a->highest_used_group, bitmap));
}

// Sets one page's bits in a held bitmap page, keeping every count in step.
void ChangeBits(PageAllocator* a, Bitmap& bitmap, uint32_t index, bool committed, bool pending) {
  bool was_free = bitmap.Free(index);
  bool was_pending = bitmap.Pending(index);
  bitmap.SetCommitted(index, committed);
  bitmap.SetPending(index, pending);
  bool is_free = !committed && !pending;
  if (was_free && !is_free) {
    bitmap.AddFree(-1);
    if (a->free_pages > 0) --a->free_pages;
    NoteUsed(a, bitmap.number());
  } else if (!was_free && is_free) {
    bitmap.AddFree(1);
    ++a->free_pages;
    NoteFreed(a, bitmap.number());
  }
  if (was_pending != pending) bitmap.AddPending(pending ? 1 : -1);
}

struct Run {
  uint32_t count;
  bool append_only;
  bool may_use_reserve;
  void* context;
  AllocatedPageHook hook;
  // Growth progress (resize): data pages made so far of the whole.
  AllocatorProgressHook progress;
  void* progress_data;
  int operation;
  uint64_t progress_total;
  uint64_t done;
};

bool ReserveReached(const PageAllocator* a, const Run& run) {
  return !run.may_use_reserve && a->free_pages <= a->reserve;
}

int Admit(const PageAllocator* a, const Run& run) {
  if (a->maximum == 0 || a->total_pages < a->maximum) return kVaultOk;
  uint64_t needed = uint64_t{run.count} + (run.may_use_reserve ? 0 : a->reserve);
  return a->free_pages >= needed ? kVaultOk : kVaultFull;
}

bool SkipFirstFit(const PageAllocator* a, const Run& run) {
  return run.append_only || a->total_pages <= uint64_t{a->first_bitmap_page} + 1 ||
         a->free_pages == 0 || a->growing != 0 || ReserveReached(a, run);
}

int Report(Run& run, uint32_t page) {
  return run.hook != nullptr ? run.hook(run.context, page) : kVaultOk;
}

// Takes the free pages of one group, lowest first, into the run.
int TakeFreeInGroup(PageAllocator* a, Bitmap& bitmap, Run& run, uint32_t* found) {
  uint32_t usable = UsableInGroup(a, bitmap.number());
  for (uint32_t word = 0; word * 32 < usable; ++word) {
    uint32_t free_bits = ~bitmap.UsedWord(word);
    if (usable - word * 32 < 32) free_bits &= (1u << (usable - word * 32)) - 1;
    while (free_bits != 0) {
      if (*found == run.count || ReserveReached(a, run)) return kVaultOk;
      uint32_t index = word * 32 + std::countr_zero(free_bits);
      free_bits &= free_bits - 1;
      ChangeBits(a, bitmap, index, false, true);
      int result = Report(run, static_cast<uint32_t>(bitmap.number() + 1 + index));
      if (result != kVaultOk) {
        ChangeBits(a, bitmap, index, false, false);
        return result;
      }
      ++*found;
    }
  }
  return kVaultOk;
}

int FirstFit(PageAllocator* a, Run& run, uint32_t* found) {
  if (SkipFirstFit(a, run)) return kVaultOk;
  Bitmap bitmap(a);
  for (uint64_t group = a->lowest_free_group; IsGroup(a, group) && *found < run.count;
       group += GroupSpan(a)) {
    if (ReserveReached(a, run)) break;
    int result = bitmap.Fetch(group);
    if (result != kVaultOk) return result;
    if (bitmap.FreeCount() != 0) result = TakeFreeInGroup(a, bitmap, run, found);
    bool exhausted = bitmap.FreeCount() == 0;
    KeepFirstError(&result, bitmap.Put());
    if (result != kVaultOk) return result;
    uint64_t next = group + GroupSpan(a);
    if (exhausted && group == a->lowest_free_group && IsGroup(a, next)) {
      a->lowest_free_group = static_cast<uint32_t>(next);
    }
  }
  return kVaultOk;
}

// The total after `count` more data pages from the current end.
uint64_t GrowthEnd(const PageAllocator* a, uint32_t count) {
  uint64_t position = a->total_pages;
  uint64_t remaining = count;
  while (remaining > 0) {
    if (IsBitmapPosition(a, position)) {
      ++position;
      continue;
    }
    uint64_t group_end = BitmapOf(a, position) + GroupSpan(a);
    uint64_t take = std::min(remaining, group_end - position);
    position += take;
    remaining -= take;
  }
  return position;
}

int FormatBitmapPages(PageAllocator* a, uint64_t from, uint64_t to) {
  for (uint64_t page = from; page < to; ++page) {
    if (!IsBitmapPosition(a, page)) continue;
    Bitmap bitmap(a);
    int result = bitmap.Format(page);
    // Dirty from here on, so the next flush stores it before any header
    // counts the pages it governs.
    if (result == kVaultOk) result = bitmap.Put();
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

// New pages [first, first + count) of one group become free at once.
int AddFreeChunk(PageAllocator* a, Bitmap& bitmap, Run& run, uint64_t first, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t index = static_cast<uint32_t>(first + i - bitmap.number() - 1);
    bitmap.SetCommitted(index, false);
    bitmap.SetPending(index, false);
  }
  bitmap.SetFreeCount(bitmap.FreeCount() + count);
  a->free_pages += count;
  NoteFreed(a, bitmap.number());
  run.done += count;
  Progress(run.progress, run.progress_data, run.operation, run.done, run.progress_total);
  return Report(run, static_cast<uint32_t>(first));
}

// New pages of one group handed out one by one; *reached is where it ended.
int TakeNewChunk(PageAllocator* a, Bitmap& bitmap, Run& run, uint64_t first, uint32_t count,
                 uint64_t* reached) {
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t page = first + i;
    uint32_t index = static_cast<uint32_t>(page - bitmap.number() - 1);
    bitmap.SetCommitted(index, false);
    bitmap.SetPending(index, true);
    bitmap.AddPending(1);
    NoteUsed(a, bitmap.number());
    int result = Report(run, static_cast<uint32_t>(page));
    if (result != kVaultOk) {
      bitmap.SetPending(index, false);
      bitmap.AddPending(-1);
      *reached = page;
      return result;
    }
  }
  return kVaultOk;
}

int WalkNewPages(PageAllocator* a, Run& run, uint64_t from, uint64_t to, uint64_t* reached) {
  Bitmap bitmap(a);
  for (uint64_t page = from; page < to;) {
    if (IsBitmapPosition(a, page)) {
      ++page;
      continue;
    }
    uint64_t end = std::min(to, BitmapOf(a, page) + GroupSpan(a));
    uint32_t count = static_cast<uint32_t>(end - page);
    int result = bitmap.Fetch(BitmapOf(a, page));
    if (result == kVaultOk) {
      result = run.append_only ? AddFreeChunk(a, bitmap, run, page, count)
                               : TakeNewChunk(a, bitmap, run, page, count, reached);
    }
    KeepFirstError(&result, bitmap.Put());
    if (result != kVaultOk) {
      if (*reached == to) *reached = run.append_only ? end : page;
      return result;
    }
    page = end;
  }
  return kVaultOk;
}

// Cuts the vault back after a failed growth; the run's error stays.
void CutBack(PageAllocator* a, uint64_t total) {
  total = std::max<uint64_t>(total, a->first_bitmap_page);
  if (a->resize(a->owner, static_cast<uint32_t>(total)) != kVaultOk) return;
  a->total_pages = static_cast<uint32_t>(total);
  PageCacheDropFrom(a->cache, a->total_pages);
  a->lowest_free_group =
      static_cast<uint32_t>(std::min(uint64_t{a->lowest_free_group}, LastGroup(a)));
  a->highest_used_group =
      static_cast<uint32_t>(std::min(uint64_t{a->highest_used_group}, LastGroup(a)));
}

int Grow(PageAllocator* a, Run& run, uint32_t remaining) {
  if (remaining == 0) return kVaultOk;
  uint64_t old_total = a->total_pages;
  uint64_t new_total = GrowthEnd(a, remaining);
  if (new_total > UINT32_MAX || (a->maximum != 0 && new_total > a->maximum)) return kVaultFull;
  int result = a->resize(a->owner, static_cast<uint32_t>(new_total));
  if (result != kVaultOk) return result;
  a->total_pages = static_cast<uint32_t>(new_total);
  a->growing = 1;
  uint64_t reached = new_total;
  result = FormatBitmapPages(a, old_total, new_total);
  if (result != kVaultOk) reached = old_total;
  if (result == kVaultOk) result = WalkNewPages(a, run, old_total, new_total, &reached);
  a->growing = 0;
  if (result != kVaultOk) CutBack(a, reached);
  return result;
}

int RunAllocation(PageAllocator* a, Run& run) {
  int result = Admit(a, run);
  if (result != kVaultOk) return result;
  uint32_t found = 0;
  result = FirstFit(a, run, &found);
  if (result != kVaultOk) return result;
  return Grow(a, run, run.count - found);
}

uint64_t DataPagesBetween(const PageAllocator* a, uint64_t from, uint64_t to) {
  uint64_t pages = 0;
  for (uint64_t page = from; page < to;) {
    if (IsBitmapPosition(a, page)) {
      ++page;
      continue;
    }
    uint64_t end = std::min(to, BitmapOf(a, page) + GroupSpan(a));
    pages += end - page;
    page = end;
  }
  return pages;
}

// True when every page in [from, total) is free.
int TailIsFree(PageAllocator* a, uint64_t from, bool* free) {
  *free = true;
  Bitmap bitmap(a);
  for (uint64_t page = from; page < a->total_pages; ++page) {
    if (IsBitmapPosition(a, page)) continue;
    uint64_t group = BitmapOf(a, page);
    if (bitmap.number() != group || page == from) {
      int result = bitmap.Fetch(group);
      if (result != kVaultOk) return result;
    }
    if (!bitmap.Free(static_cast<uint32_t>(page - group - 1))) {
      *free = false;
      return kVaultOk;
    }
  }
  return kVaultOk;
}

// Takes the pages past the new end out of the last group that remains.
int TrimLastGroup(PageAllocator* a, uint64_t target) {
  uint64_t last_group = BitmapOf(a, target - 1);
  uint64_t group_end = std::min<uint64_t>(a->total_pages, last_group + GroupSpan(a));
  uint64_t removed = DataPagesBetween(a, target, group_end);
  Bitmap bitmap(a);
  int result = bitmap.Fetch(last_group);
  if (result != kVaultOk) return result;
  bitmap.SetFreeCount(bitmap.FreeCount() - std::min<uint64_t>(bitmap.FreeCount(), removed));
  return bitmap.Put();
}

int Shrink(PageAllocator* a, uint64_t target) {
  bool free = false;
  int result = TailIsFree(a, target, &free);
  if (result != kVaultOk) return result;
  // Cutting off a page in use would lose its data.
  if (!free) return kVaultInvalidParameter;
  // A vault may end right before P0 when every group goes.
  bool keeps_group = target > a->first_bitmap_page;
  uint64_t removed_data = DataPagesBetween(a, target, a->total_pages);
  result = a->resize(a->owner, static_cast<uint32_t>(target));
  if (result != kVaultOk) return result;
  if (keeps_group) result = TrimLastGroup(a, target);
  a->free_pages -= static_cast<uint32_t>(std::min<uint64_t>(a->free_pages, removed_data));
  a->total_pages = static_cast<uint32_t>(target);
  a->lowest_free_group =
      static_cast<uint32_t>(std::min(uint64_t{a->lowest_free_group}, LastGroup(a)));
  a->highest_used_group =
      static_cast<uint32_t>(std::min(uint64_t{a->highest_used_group}, LastGroup(a)));
  PageCacheDropFrom(a->cache, a->total_pages);
  return result;
}

int GrowTo(PageAllocator* a, uint64_t target, int operation, void* data,
           AllocatorProgressHook progress) {
  if (a->maximum != 0 && target > a->maximum) return kVaultFull;
  uint64_t pages = DataPagesBetween(a, a->total_pages, target);
  Progress(progress, data, operation, 0, pages);
  Run run{static_cast<uint32_t>(pages),
          true,
          true,
          nullptr,
          nullptr,
          progress,
          data,
          operation,
          pages,
          0};
  int result = Grow(a, run, run.count);
  if (result != kVaultOk) return result;
  return Progress(progress, data, operation, pages, pages);
}

void RebuildFrom(PageAllocator* a, Bitmap& bitmap, const uint8_t* replacement) {
  std::memcpy(bitmap.Half(0), replacement, a->payload_size / 2);
  std::memset(bitmap.Half(1), 0, a->payload_size / 2);
  bitmap.MarkChanged();
}

// Counts one group's pages and stores the counts that differ.
void RecountGroup(PageAllocator* a, Bitmap& bitmap, uint64_t* free_sum, bool* has_free,
                  bool* has_used) {
  uint32_t usable = UsableInGroup(a, bitmap.number());
  uint32_t free = 0;
  uint32_t pending = 0;
  uint32_t used = 0;
  for (uint32_t index = 0; index < usable; ++index) {
    free += bitmap.Free(index);
    pending += bitmap.Pending(index);
    used += bitmap.Committed(index);
  }
  bitmap.SetFreeCount(free);
  bitmap.SetPendingCount(pending);
  *free_sum += free;
  *has_free = free != 0;
  *has_used = used != 0 || pending != 0;
}

// A bitmap page as storage holds it, unchecked; left empty when the page
// is cached, the cached copy being the newer truth.
int ReadUncachedBitmap(PageAllocator* a, uint64_t group, std::vector<uint8_t>* bytes) {
  bytes->clear();
  PageCache* cache = a->cache;
  uint32_t number = static_cast<uint32_t>(group);
  PageDescriptor* page = nullptr;
  int result = PageCacheGetPage(cache, &page, number, 0, 0);
  if (result != kVaultOk || page != nullptr) {
    if (page != nullptr) PageCacheRelease(cache, page);
    return result;
  }
  result = PageCacheAllocPage(cache, &page, number, 0);
  if (result != kVaultOk) return result;
  result = cache->hooks.read(cache->owner, page);
  if (result == kVaultOk) bytes->assign(page->buffer, page->buffer + a->page_size);
  PageCacheFreePage(cache, page);
  return result;
}

int MendGroup(PageAllocator* a, uint64_t group) {
  std::vector<uint8_t> bytes;
  int result = ReadUncachedBitmap(a, group, &bytes);
  if (result != kVaultOk || bytes.empty()) return result;
  if (PageChecksumAccept(bytes.data(), a->page_size)) return kVaultOk;
  Bitmap bitmap(a);
  result = bitmap.Format(group);
  if (result != kVaultOk) return result;
  RebuildFrom(a, bitmap, bytes.data() + kPageHeaderSize);
  return bitmap.Put();
}

uint32_t Log2(uint32_t value) {
  return static_cast<uint32_t>(std::countr_zero(value));
}

}  // namespace

int PageAllocatorInit(PageAllocator* allocator, PageCache* cache, uint32_t page_size,
                      uint32_t first_bitmap_page, uint32_t total, uint32_t free_pages,
                      uint32_t reserve, uint32_t lowest_free_group, uint32_t highest_used_group,
                      uint32_t minimum, uint32_t maximum, const DiagnosticSink& sink,
                      VaultContext* context, AllocatorResizeHook resize, AllocatorFlushHook flush) {
  if (VaultCheckPageSize(page_size) != kVaultOk || first_bitmap_page == 0) {
    return kVaultInvalidParameter;
  }
  PageAllocator* a = allocator;
  a->cache = cache;
  a->session_stamp = 0;
  a->page_size = page_size;
  a->log2_page_size = Log2(page_size);
  a->payload_size = page_size - kPageHeaderSize;
  a->first_bitmap_page = first_bitmap_page;
  a->total_pages = total;
  a->free_pages = std::min(free_pages, total);
  a->reserve = reserve;
  a->minimum = minimum;
  a->maximum = maximum;
  a->group_pages = a->payload_size * 4;
  a->words_per_bitmap = a->payload_size / 8;
  a->lowest_free_group = IsGroup(a, lowest_free_group) ? lowest_free_group : first_bitmap_page;
  a->highest_used_group =
      IsGroup(a, highest_used_group) ? highest_used_group : static_cast<uint32_t>(LastGroup(a));
  a->growing = 0;
  a->owner = context;
  a->resize = resize;
  a->flush = flush;
  a->sink = sink;
  a->verify = 1;
  a->stale_context = nullptr;
  a->stale_hook = nullptr;
  int result = PlatMutexInit(&a->lock);
  if (result != kVaultOk) return result;
  a->lock_created = 1;
  PageCacheSetHooks(cache, a, PageAllocatorAfterRead, PageAllocatorBeforeWrite);
  return kVaultOk;
}

void PageAllocatorDestroy(PageAllocator* allocator) {
  if (allocator->lock_created == 0) return;
  allocator->lock_created = 0;
  PlatMutexDestroy(&allocator->lock);
}

void PageAllocatorSetSession(PageAllocator* allocator, uint32_t stamp) {
  allocator->session_stamp = stamp;
}

void PageAllocatorClearSession(PageAllocator* allocator) {
  allocator->session_stamp = 0;
}

bool PageAllocatorInSession(const PageAllocator* allocator) {
  return allocator->session_stamp.load() != 0;
}

void PageAllocatorSetVerify(PageAllocator* allocator, uint8_t disable) {
  allocator->verify = disable != 0 ? 0 : 1;
}

void PageAllocatorSetStaleHandler(PageAllocator* allocator, void* context, StalePageHook hook) {
  PageAllocatorGuard guard(allocator);
  allocator->stale_context = context;
  allocator->stale_hook = hook;
}

bool PageAllocatorIsBitmapPage(const PageAllocator* allocator, uint32_t page_number) {
  return IsBitmapPosition(allocator, page_number);
}

uint32_t PageAllocatorBitmapPageOf(const PageAllocator* allocator, uint32_t page_number) {
  return static_cast<uint32_t>(BitmapOf(allocator, page_number));
}

int PageAllocatorGetBits(PageAllocator* allocator, uint32_t page_number, uint8_t* committed,
                         uint8_t* pending) {
  PageAllocatorGuard guard(allocator);
  *committed = 0xFF;
  *pending = 0;
  Position at{};
  int result = Locate(allocator, page_number, &at);
  if (result != kVaultOk) return result;
  Bitmap bitmap(allocator);
  result = bitmap.Fetch(at.bitmap);
  if (result != kVaultOk) return result;
  *committed = bitmap.Committed(at.index) ? 1 : 0;
  *pending = bitmap.Pending(at.index) ? 1 : 0;
  return kVaultOk;
}

int PageAllocatorSetBits(PageAllocator* allocator, uint32_t page_number, uint8_t committed,
                         uint8_t pending) {
  PageAllocatorGuard guard(allocator);
  Position at{};
  int result = Locate(allocator, page_number, &at);
  if (result != kVaultOk) return result;
  Bitmap bitmap(allocator);
  result = bitmap.Fetch(at.bitmap);
  if (result != kVaultOk) return result;
  ChangeBits(allocator, bitmap, at.index, committed != 0, pending != 0);
  return bitmap.Put();
}

int PageAllocatorFree(PageAllocator* allocator, uint32_t page_number) {
  return PageAllocatorSetBits(allocator, page_number, 0, 0);
}

int PageAllocatorAllocate(PageAllocator* allocator, uint32_t count, void* context,
                          AllocatedPageHook hook) {
  PageAllocatorGuard guard(allocator);
  Run run{count, false, false, context, hook, nullptr, nullptr, 0, 0, 0};
  return RunAllocation(allocator, run);
}

int PageAllocatorAllocOne(PageAllocator* allocator, uint8_t may_use_reserve,
                          uint32_t* page_number) {
  PageAllocatorGuard guard(allocator);
  *page_number = 0;
  auto keep = [](void* out, uint32_t page) {
    *static_cast<uint32_t*>(out) = page;
    return static_cast<int>(kVaultOk);
  };
  Run run{1, false, may_use_reserve != 0, page_number, keep, nullptr, nullptr, 0, 0, 0};
  return RunAllocation(allocator, run);
}

int PageAllocatorSetReserve(PageAllocator* allocator, uint32_t pages) {
  PageAllocatorGuard guard(allocator);
  allocator->reserve = pages;
  if (allocator->free_pages >= pages) return kVaultOk;
  Run run{pages - allocator->free_pages, true, false, nullptr, nullptr, nullptr, nullptr, 0, 0, 0};
  return RunAllocation(allocator, run);
}

int PageAllocatorResize(PageAllocator* allocator, uint32_t total_pages, int operation,
                        void* progress_data, AllocatorProgressHook progress) {
  PageAllocatorGuard guard(allocator);
  uint64_t target = total_pages;
  if (target < uint64_t{allocator->first_bitmap_page} + 1) return kVaultInvalidParameter;
  if (IsBitmapPosition(allocator, target - 1)) --target;
  int result = kVaultOk;
  if (target < allocator->total_pages) {
    result = Shrink(allocator, target);
  } else if (target > allocator->total_pages) {
    result = GrowTo(allocator, target, operation, progress_data, progress);
  }
  if (result != kVaultOk) return result;
  return PageCacheFlushAll(allocator->cache);
}

namespace {

// Data pages in use: neither free, nor the pages before P0, nor a bitmap
// page, so that a walk over them reports its end as done = total.
uint64_t UsedDataPages(const PageAllocator* a) {
  if (a->total_pages <= a->first_bitmap_page) return 0;
  uint64_t groups = (LastGroup(a) - a->first_bitmap_page) / GroupSpan(a) + 1;
  uint64_t overhead = uint64_t{a->first_bitmap_page} + groups + a->free_pages;
  return a->total_pages > overhead ? a->total_pages - overhead : 0;
}

}  // namespace

int PageAllocatorForEachUsedPage(PageAllocator* allocator, void* context, PageModifyHook hook,
                                 int operation, AllocatorProgressHook progress) {
  PageAllocatorGuard guard(allocator);
  PageAllocator* a = allocator;
  uint64_t total = UsedDataPages(a);
  uint64_t done = 0;
  for (uint64_t group = a->first_bitmap_page; IsGroup(a, group); group += GroupSpan(a)) {
    std::vector<uint32_t> pages;
    {
      Bitmap bitmap(a);
      int result = bitmap.Fetch(group);
      if (result != kVaultOk) return result;
      for (uint32_t index = 0; index < UsableInGroup(a, group); ++index) {
        if (bitmap.Committed(index) && !bitmap.Pending(index)) {
          pages.push_back(static_cast<uint32_t>(group + 1 + index));
        }
      }
    }
    for (uint32_t page : pages) {
      int result = PageCacheModifyPage(a->cache, page, context, hook);
      if (result != kVaultOk) return result;
      Progress(progress, context, operation, ++done, total);
    }
  }
  return Progress(progress, context, operation, done, total);
}

int PageAllocatorForEachFreePage(PageAllocator* allocator, void* context, FreePageHook hook) {
  PageAllocatorGuard guard(allocator);
  PageAllocator* a = allocator;
  for (uint64_t group = a->first_bitmap_page; IsGroup(a, group); group += GroupSpan(a)) {
    std::vector<uint32_t> pages;
    {
      Bitmap bitmap(a);
      int result = bitmap.Fetch(group);
      if (result != kVaultOk) return result;
      for (uint32_t index = 0; index < UsableInGroup(a, group); ++index) {
        if (!bitmap.Committed(index) && !bitmap.Pending(index)) {
          pages.push_back(static_cast<uint32_t>(group + 1 + index));
        }
      }
    }
    for (uint32_t page : pages) {
      int result = hook(context, page);
      if (result != kVaultOk) return result;
    }
  }
  return kVaultOk;
}

int PageAllocatorRecount(PageAllocator* allocator, const uint8_t* const* replacements,
                         void* progress_data, int operation, AllocatorProgressHook progress) {
  PageAllocatorGuard guard(allocator);
  PageAllocator* a = allocator;
  uint64_t groups = (LastGroup(a) - a->first_bitmap_page) / GroupSpan(a) + 1;
  if (a->total_pages <= a->first_bitmap_page) groups = 0;
  Progress(progress, progress_data, operation, 0, groups);
  uint64_t free_sum = 0;
  uint64_t lowest_free = LastGroup(a);
  uint64_t highest_used = a->first_bitmap_page;
  uint64_t done = 0;
  for (uint64_t group = a->first_bitmap_page; IsGroup(a, group); group += GroupSpan(a), ++done) {
    Bitmap bitmap(a);
    int result = replacements != nullptr ? bitmap.Format(group) : bitmap.Fetch(group);
    if (result != kVaultOk) return result;
    if (replacements != nullptr) RebuildFrom(a, bitmap, replacements[done]);
    bool has_free = false;
    bool has_used = false;
    RecountGroup(a, bitmap, &free_sum, &has_free, &has_used);
    if (has_free) lowest_free = std::min(lowest_free, group);
    if (has_used) highest_used = std::max(highest_used, group);
    result = bitmap.Put();
    if (result != kVaultOk) return result;
    Progress(progress, progress_data, operation, done + 1, groups);
  }
  a->free_pages = static_cast<uint32_t>(free_sum);
  a->lowest_free_group = static_cast<uint32_t>(lowest_free);
  a->highest_used_group = static_cast<uint32_t>(highest_used);
  return Progress(progress, progress_data, operation, groups, groups);
}

int PageAllocatorMendTornBitmaps(PageAllocator* allocator) {
  PageAllocatorGuard guard(allocator);
  PageAllocator* a = allocator;
  for (uint64_t group = a->first_bitmap_page; IsGroup(a, group); group += GroupSpan(a)) {
    int result = MendGroup(a, group);
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

int PageAllocatorGetCommittedUnchecked(PageAllocator* allocator, uint32_t page_number,
                                       uint8_t* committed) {
  PageAllocatorGuard guard(allocator);
  *committed = 0xFF;
  Position at{};
  int result = Locate(allocator, page_number, &at);
  if (result != kVaultOk) return result;
  std::vector<uint8_t> bytes;
  result = ReadUncachedBitmap(allocator, at.bitmap, &bytes);
  if (result != kVaultOk) return result;
  if (bytes.empty()) {
    uint8_t pending = 0;
    return PageAllocatorGetBits(allocator, page_number, committed, &pending);
  }
  uint32_t word = LoadLe32(bytes.data() + kPageHeaderSize + 4 * (at.index / 32));
  *committed = static_cast<uint8_t>(word >> (at.index % 32) & 1);
  return kVaultOk;
}

int PageAllocatorFlush(PageAllocator* allocator) {
  int result = PageCacheFlushAll(allocator->cache);
  if (allocator->flush != nullptr) KeepFirstError(&result, allocator->flush(allocator->owner));
  return result;
}

int PageAllocatorBeforeWrite(void* allocator, PageDescriptor* page) {
  auto* a = static_cast<PageAllocator*>(allocator);
  // Every page leaves with the stamp of the session writing it, so a page
  // cached before the session began is not taken for an unfinished one's.
  uint32_t stamp = a->session_stamp.load();
  if (stamp != 0) SetPageSessionStamp(page->buffer, stamp);
  PageChecksumStore(page->buffer, a->page_size);
  return kVaultOk;
}

int PageAllocatorAfterRead(void* allocator, PageDescriptor* page) {
  auto* a = static_cast<PageAllocator*>(allocator);
  uint8_t* bytes = page->buffer;
  if (a->verify.load() != 0) {
    int result = PageChecksumVerify(&a->sink, page->PageNumber(), bytes, a->page_size);
    if (result != kVaultOk) return result;
  }
  uint32_t stamp = PageSessionStamp(bytes);
  uint32_t current = a->session_stamp.load();
  if (stamp == 0 || stamp == current) return kVaultOk;
  // Written by a session that never finished: what it left pending is free.
  if (PageType(bytes) == kPageTypeBitmap) {
    std::memset(bytes + kPageHeaderSize + a->payload_size / 2, 0, a->payload_size / 2);
    StoreLe32(bytes + kBitmapPendingOffset, 0);
  } else if (a->stale_hook != nullptr) {
    int result = a->stale_hook(a->stale_context, page);
    if (result != kVaultOk) return result;
  }
  SetPageSessionStamp(bytes, current);
  return kVaultOk;
}

namespace {

PageAllocator* Of(void* context) {
  return static_cast<PageAllocator*>(context);
}
int TxnAllocOne(void* context, uint8_t may_use_reserve, uint32_t* page_number) {
  return PageAllocatorAllocOne(Of(context), may_use_reserve, page_number);
}
int TxnSetBits(void* context, uint32_t page_number, uint8_t committed, uint8_t pending) {
  return PageAllocatorSetBits(Of(context), page_number, committed, pending);
}
uint32_t TxnBitmapPageOf(void* context, uint32_t page_number) {
  return PageAllocatorBitmapPageOf(Of(context), page_number);
}
uint32_t TxnSessionStamp(void* context) {
  return Of(context)->session_stamp.load();
}
int TxnFlush(void* context) {
  return PageAllocatorFlush(Of(context));
}
// Allocations change bitmap pages in place while they hold them: a write
// meanwhile would checksum one image and store another.
int TxnWriteBitmapPage(void* context, uint32_t page_number) {
  PageAllocatorGuard guard(Of(context));
  return PageCacheFlushPage(Of(context)->cache, page_number);
}

// The header write the flush hook ends with would be followed at once by
// the commit's own (its journal slot), which carries the same figures.
int TxnSyncBeforeHeader(void* context) {
  PageAllocator* a = Of(context);
  const StorageFunctionTable* storage = a->owner != nullptr ? &a->owner->storage : nullptr;
  if (storage == nullptr || storage->flush == nullptr) return PageAllocatorFlush(a);
  int result = PageCacheFlushAll(a->cache);
  if (result != kVaultOk) return result;
  return storage->flush(storage->handle);
}

}  // namespace

TxnPageAllocator PageAllocatorTxnTable(PageAllocator* allocator) {
  return TxnPageAllocator{allocator,       TxnAllocOne, TxnSetBits,          TxnBitmapPageOf,
                          TxnSessionStamp, TxnFlush,    TxnSyncBeforeHeader, TxnWriteBitmapPage};
}

}  // namespace corvenna
