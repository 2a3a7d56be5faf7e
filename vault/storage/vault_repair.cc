#include "vault/storage/vault_repair.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "vault/objects/block_map.h"
#include "vault/objects/btree_pages.h"
#include "vault/objects/object_records.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/page_allocator.h"
#include "vault/storage/page_cache.h"
#include "vault/storage/page_types.h"
#include "vault/storage/transactions.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_lifecycle.h"
#include "vault/storage/vault_mount.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_password.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Far beyond any real structure (trees are at most nine levels, chains a
// few pages); deeper is a crafted chain, cut off before the stack runs out.
constexpr uint32_t kMaxWalkDepth = 2048;

struct MapPlace {
  bool inside;
  uint32_t group;
  uint32_t bit;
};

MapPlace PlaceOf(const PageAllocator* allocator, const PageUsageMap* map, uint32_t page) {
  uint32_t first = allocator->first_bitmap_page;
  if (page <= first || page >= allocator->total_pages) return {false, 0, 0};
  uint32_t offset = page - first;
  uint32_t span = allocator->group_pages + 1;
  uint32_t group = offset / span;
  uint32_t position = offset % span;
  if (position == 0 || group >= map->group_count) return {false, 0, 0};
  return {true, group, position - 1};
}

void SetBit(uint64_t** bitmaps, const MapPlace& place, bool value) {
  uint64_t mask = uint64_t{1} << (place.bit % 64);
  uint64_t& word = bitmaps[place.group][place.bit / 64];
  word = value ? word | mask : word & ~mask;
}

bool GetBit(uint64_t** bitmaps, const MapPlace& place) {
  return (bitmaps[place.group][place.bit / 64] >> (place.bit % 64) & 1) != 0;
}

void FreeBitmaps(uint64_t** bitmaps, uint32_t count) {
  if (bitmaps == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) std::free(bitmaps[i]);
  std::free(bitmaps);
}

uint64_t** NewBitmaps(uint32_t count, uint32_t words) {
  auto** bitmaps = static_cast<uint64_t**>(std::calloc(count == 0 ? 1 : count, sizeof(uint64_t*)));
  if (bitmaps == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    bitmaps[i] = static_cast<uint64_t*>(std::calloc(words, sizeof(uint64_t)));
    if (bitmaps[i] == nullptr) {
      FreeBitmaps(bitmaps, count);
      return nullptr;
    }
  }
  return bitmaps;
}

bool Claimed(VaultContext* context, PageUsageMap* map, uint32_t page) {
  MapPlace place = PlaceOf(&context->page_allocator, map, page);
  return place.inside && GetBit(map->claimed, place);
}

void SetClaimed(VaultContext* context, PageUsageMap* map, uint32_t page, bool value) {
  MapPlace place = PlaceOf(&context->page_allocator, map, page);
  if (place.inside) SetBit(map->claimed, place, value);
}

// --- One page of the walk ------------------------------------------------

struct WalkedPage {
  VaultContext* context = nullptr;
  PageUsageMap* map = nullptr;
  PageDescriptor* page = nullptr;
  uint32_t number = 0;
  uint8_t kind = 0;
  const PageTypeDescriptor* descriptor = nullptr;
  void* type_context = nullptr;
  bool drop = false;
  bool changed = false;
  std::vector<uint32_t> pages;
  std::vector<uint8_t> kinds;

  TransactionManager* manager() const { return &context->transactions; }
  PageCache* cache() const { return &context->page_cache; }
  ~WalkedPage() {
    if (page != nullptr) PageCacheRelease(cache(), page);
  }
};

// A page number that can hold a structure at all: bitmap pages, the header
// and the pages past the end never do.
bool IsDataPage(VaultContext* context, uint32_t page) {
  const PageAllocator* allocator = &context->page_allocator;
  return page > allocator->first_bitmap_page && page < allocator->total_pages &&
         !PageAllocatorIsBitmapPage(allocator, page);
}

// Reads the page and checks that it belongs where it was found; -3 when it
// does not (also for a page beyond the vault's end).
int ReadAndCheck(WalkedPage* walked, uint32_t parent, uint8_t hint) {
  if (!IsDataPage(walked->context, walked->number)) return kVaultCorrupted;
  uint8_t not_a_copy = 0;
  int result = TxnManagerReadPage(walked->manager(), walked->number, 0, &walked->page, &not_a_copy);
  if (result != kVaultOk) return result;
  uint8_t type = walked->page->PageType() & kPageTypeMask;
  walked->descriptor = PageTypeFindHandler(walked->context->transactions.page_types, type, 0,
                                           kStepMethods, &walked->type_context);
  walked->kind = type;
  bool valid = not_a_copy != 0 && LoadLe32(walked->page->buffer + kPageParentOffset) == parent &&
               ReferenceKindMatches(hint, type) && walked->descriptor != nullptr;
  return valid ? kVaultOk : kVaultCorrupted;
}

// The page's references as its descriptor lists them; -3 when its content
// cannot be listed.
int ListChildren(WalkedPage* walked) {
  walked->pages.clear();
  walked->kinds.clear();
  if (walked->descriptor->list_references == nullptr) return kVaultOk;
  size_t room = walked->cache()->page_size / 4 + 1;
  walked->pages.assign(room, 0);
  walked->kinds.assign(room, 0);
  uint32_t count = 0;
  int result =
      walked->descriptor->list_references(walked->manager(), walked->type_context, walked->page,
                                          walked->pages.data(), walked->kinds.data(), &count);
  if (result != kVaultOk) return result == kVaultOutOfMemory ? result : kVaultCorrupted;
  if (count > room) return kVaultCorrupted;
  walked->pages.resize(count);
  walked->kinds.resize(count);
  return kVaultOk;
}

struct Released {
  uint32_t page;
  uint8_t kind;
};

// Drops the reference at *index when the page's kind can; released gets
// the pages no longer named and *index the reference to look at next.
int DropChild(WalkedPage* walked, uint32_t* index, std::vector<Released>* released) {
  released->clear();
  const PageTypeDescriptor* descriptor = walked->descriptor;
  if (descriptor->repair == nullptr) return kVaultOk;
  TransactionManager* manager = walked->manager();
  void* type_context = walked->type_context;
  if (walked->kind == kPageTypeRecordChain) {
    RecordChildArguments child{*index, 0, 0};
    int result = descriptor->check(manager, type_context, walked->page, &child);
    if (result != kVaultOk || child.page_number == 0) return result;
    result = descriptor->repair(manager, type_context, walked->page, &child);
    if (result == kVaultOk) released->push_back({child.page_number, child.kind});
    return result;
  }
  if (walked->kind == kBTreePageType) {
    BTreeClearReference clear{*index, {}, {}, 0};
    int result = descriptor->repair(manager, type_context, walked->page, &clear);
    for (uint32_t i = 0; i < clear.count && i < 2; ++i)
      released->push_back({clear.pages[i], clear.kinds[i]});
    *index = clear.index;
    return result;
  }
  if (walked->kind == kPageTypeBlockMapLeaf) {
    BlockMapDropReference drop{*index, 0};
    int result = descriptor->repair(manager, type_context, walked->page, &drop);
    if (result == kVaultOk && drop.page_number != 0)
      released->push_back({drop.page_number, kPageTypeDataBlock});
    return result;
  }
  return kVaultOk;
}

bool StillNamed(const WalkedPage* walked, uint32_t page) {
  return std::find(walked->pages.begin(), walked->pages.end(), page) != walked->pages.end();
}

// Only a page the drop left unnamed: one this page still names elsewhere
// keeps its pages (two references to one page, the first of which won).
int WalkReleased(WalkedPage* walked, const std::vector<Released>& released) {
  for (const Released& page : released) {
    if (StillNamed(walked, page.page)) continue;
    uint8_t ignored = 0;
    int result = RepairWalkPage(walked->context, walked->map, walked->number, walked->kind,
                                page.kind, page.page, 1, &ignored);
    if (result != kVaultOk && result != kVaultCorrupted) return result;
  }
  return kVaultOk;
}

// A child that failed: dropped when the kind can (its pages are cleared
// from the map), else the failure stands for this page too.
int DropFailedChild(WalkedPage* walked, uint32_t* index) {
  std::vector<Released> released;
  uint32_t at = *index;
  int result = DropChild(walked, &at, &released);
  if (result != kVaultOk) return result;
  if (released.empty()) return kVaultCorrupted;
  walked->changed = true;
  result = ListChildren(walked);
  if (result == kVaultOk) result = WalkReleased(walked, released);
  *index = at;
  return result;
}

int WalkChildren(WalkedPage* walked) {
  for (uint32_t index = 0; index < walked->pages.size();) {
    // A B-tree child is found by its kind (3); a record page's next page
    // and an index page's child by their own type, which the kind names.
    uint8_t hint = walked->kinds[index];
    uint8_t child_changed = 0;
    int result = RepairWalkPage(walked->context, walked->map, walked->number, walked->kind, hint,
                                walked->pages[index], walked->drop ? 1 : 0, &child_changed);
    if (result == kVaultCorrupted) {
      if (walked->drop) return kVaultOk;
      result = DropFailedChild(walked, &index);
      if (result != kVaultOk) return result;
      continue;
    }
    if (result != kVaultOk) return result;
    if (child_changed != 0) walked->changed = true;
    ++index;
  }
  return kVaultOk;
}

void ClearPages(VaultContext* context, PageUsageMap* map, const uint32_t* pages, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    UsageMapSet(context, map, pages[i], 0);
    SetClaimed(context, map, pages[i], false);
  }
}

// A changed B-tree at its root: rebuilt without the entries the walk
// cleared; the node pages it no longer uses become free. A tree that
// cannot be rebuilt so keeps its cleared entries, which name no object.
int RebuildChanged(WalkedPage* walked) {
  if (walked->kind != kBTreePageType || walked->descriptor->rebuild == nullptr) return kVaultOk;
  BTreeRebuildArguments rebuild{nullptr, nullptr, 0, 1};
  int result =
      walked->descriptor->rebuild(walked->manager(), walked->type_context, walked->page, &rebuild);
  ClearPages(walked->context, walked->map, rebuild.freed, rebuild.freed_count);
  std::free(rebuild.freed);
  return result == kVaultInvalidParameter || result == kVaultCorrupted ? kVaultOk : result;
}

int WriteBack(WalkedPage* walked) {
  PageDescriptor* page = walked->page;
  walked->page = nullptr;
  return PageCacheMarkDirty(walked->cache(), page, 1, 1, 1, 0);
}

int FinishPage(WalkedPage* walked, uint8_t parent_kind, uint8_t* changed) {
  UsageMapSet(walked->context, walked->map, walked->number, walked->drop ? 0 : 1);
  if (walked->drop) SetClaimed(walked->context, walked->map, walked->number, false);
  if (!walked->changed) return kVaultOk;
  int result = kVaultOk;
  if (walked->kind != parent_kind) {
    result = RebuildChanged(walked);
  } else {
    *changed = 1;
  }
  if (result == kVaultOk) result = WriteBack(walked);
  return result;
}

void ReportProgress(VaultContext* context, PageUsageMap* map) {
  ++map->progress_count;
  if (map->progress == nullptr) return;
  uint8_t cancel = 0;
  map->progress(map->progress_data, kRepairWalkProgress, 0, map->progress_count,
                VaultHeaderField(context, kHeaderVaultPages), 0, &cancel);
}

struct DepthGuard {
  PageUsageMap* map;
  explicit DepthGuard(PageUsageMap* walk_map) : map(walk_map) { ++map->depth; }
  ~DepthGuard() { --map->depth; }
};

// --- The run -------------------------------------------------------------

int OpenForRepair(VaultContext* context) {
  context->full_journaling = 1;
  context->journaling = 1;
  int result = VaultReadHeader(context);
  if (result == kVaultOk) result = VaultSwitchToPartFiles(context);
  if (result == kVaultOk) result = VaultCryptoAttach(context);
  return result;
}

// A crashed session's journal is replayed before the walk: the walk reads
// what the pages hold now, and clearing the journal unreplayed would lose
// commits that were acknowledged, or leave others half copied back.
int ReplayCrashedSession(VaultContext* context) {
  if (VaultHeaderField(context, kHeaderSessionMarker) == 0) return kVaultOk;
  PageCacheDropFrom(&context->page_cache, 0);  // read before the keys were ready
  return VaultRecoverSession(context, &context->transactions);
}

// Mounted read-only: no recovery and no session, nothing written until the
// password has been checked.
int MountForRepair(VaultContext* context, const uint8_t* password, uint32_t password_length) {
  context->read_only = kReadOnlyStorage;
  int result = VaultMount(context);
  if (result != kVaultOk) return result;
  if (VaultGetEncryptionMode(context) != 0) {
    result = VaultSetPassword(context, password, password_length);
  }
  if (result != kVaultOk) return result;
  context->read_only = 0;
  result = ReplayCrashedSession(context);
  if (result != kVaultOk) return result;
  context->diagnostics_suppressed = 1;
  PageAllocatorSetVerify(&context->page_allocator, 1);
  return kVaultOk;
}

int WalkAndRebuild(VaultContext* context, void* progress_data, VaultProgressHook progress) {
  PageUsageMap* map = nullptr;
  int result = UsageMapCreate(context, progress_data, progress, &map);
  if (result != kVaultOk) return result;
  std::unique_ptr<PageUsageMap, void (*)(PageUsageMap*)> owned(map, UsageMapFree);
  uint8_t changed = 0;
  uint32_t root = context->page_allocator.first_bitmap_page + 1;
  result = RepairWalkPage(context, map, 0, 0, kPageTypeRecordChain, root, 0, &changed);
  if (result != kVaultOk) return result;
  result = PageAllocatorRecount(&context->page_allocator,
                                reinterpret_cast<const uint8_t* const*>(map->groups), progress_data,
                                kRepairRecountProgress, progress);
  if (result != kVaultOk) return result;
  VaultHeaderClearJournal(context);
  result = PageCacheFlushAll(&context->page_cache);
  if (result == kVaultOk) result = StorageFlush(context);
  if (result == kVaultOk) result = VaultHeaderWriteFigures(context);
  if (result == kVaultOk) result = StorageFlush(context);
  return result;
}

void CloseAfterRepair(VaultContext* context, int* result) {
  KeepFirstError(result, VaultUnmountStructures(context));
  VaultCryptoDetach(context);
  VaultHeaderRelease(context);
  KeepFirstError(result, VaultDestroyPageCache(context));
  KeepFirstError(result, StorageClose(context));
  VaultClearPath(context);
  context->diagnostics_suppressed = 0;
  context->read_only = 0;
}

}  // namespace

int UsageMapCreate(VaultContext* context, void* progress_data, VaultProgressHook progress,
                   PageUsageMap** map) {
  *map = nullptr;
  const PageAllocator* allocator = &context->page_allocator;
  auto* made = static_cast<PageUsageMap*>(std::calloc(1, sizeof(PageUsageMap)));
  if (made == nullptr) return kVaultOutOfMemory;
  made->progress_data = progress_data;
  made->progress = progress;
  uint32_t span = allocator->group_pages + 1;
  uint32_t pages = allocator->total_pages - allocator->first_bitmap_page;
  made->group_count = static_cast<uint32_t>((uint64_t{pages} + allocator->group_pages) / span);
  // A replacement is bitmap A of a bitmap page.
  made->words_per_group = (allocator->words_per_bitmap * 4 + 7) / 8;
  made->groups = NewBitmaps(made->group_count, made->words_per_group);
  made->claimed = NewBitmaps(made->group_count, made->words_per_group);
  if (made->groups == nullptr || made->claimed == nullptr) {
    UsageMapFree(made);
    return kVaultOutOfMemory;
  }
  *map = made;
  return kVaultOk;
}

void UsageMapFree(PageUsageMap* map) {
  if (map == nullptr) return;
  FreeBitmaps(map->groups, map->group_count);
  FreeBitmaps(map->claimed, map->group_count);
  std::free(map);
}

void UsageMapSet(VaultContext* context, PageUsageMap* map, uint32_t page, uint8_t used) {
  MapPlace place = PlaceOf(&context->page_allocator, map, page);
  if (place.inside) SetBit(map->groups, place, used != 0);
}

int RepairWalkPage(VaultContext* context, PageUsageMap* map, uint32_t parent, uint8_t parent_kind,
                   uint8_t hint, uint32_t page, uint8_t drop, uint8_t* changed) {
  *changed = 0;
  if (map->depth >= kMaxWalkDepth) return kVaultCorrupted;
  DepthGuard depth(map);
  // A page met again is a second claim on it; a dropping walk clears only
  // what this walk entered.
  if (Claimed(context, map, page) != (drop != 0)) return kVaultCorrupted;
  WalkedPage walked;
  walked.context = context;
  walked.map = map;
  walked.number = page;
  walked.drop = drop != 0;
  int result = ReadAndCheck(&walked, parent, hint);
  if (result != kVaultOk) return result;
  if (drop == 0) SetClaimed(context, map, page, true);
  result = ListChildren(&walked);
  if (result == kVaultCorrupted && drop == 0) SetClaimed(context, map, page, false);
  if (result == kVaultOk) result = WalkChildren(&walked);
  if (result == kVaultOk) result = FinishPage(&walked, parent_kind, changed);
  ReportProgress(context, map);
  return result;
}

int VaultCheckAndRepair(VaultContext* context, const char16_t* path, uint32_t, uint32_t,
                        const uint8_t* password, uint32_t password_length, void* progress_data,
                        VaultProgressHook progress) {
  if (context->header != nullptr) return kVaultIsOpen;
  int result = VaultSetPath(context, path, 1);
  if (result != kVaultOk) return result;
  result = StorageOpen(context);
  if (result != kVaultOk) {
    VaultClearPath(context);
    return result;
  }
  result = OpenForRepair(context);
  if (result == kVaultOk) result = MountForRepair(context, password, password_length);
  if (result == kVaultOk) result = WalkAndRebuild(context, progress_data, progress);
  CloseAfterRepair(context, &result);
  return result;
}

}  // namespace corvenna
