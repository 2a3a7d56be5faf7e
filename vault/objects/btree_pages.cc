#include "vault/objects/btree_pages.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "vault/objects/object_records.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// A node's own geometry, checked against its page.
struct NodeView {
  uint8_t* bytes;
  uint32_t number;
  uint32_t n;
  uint16_t entry_size;
  uint16_t count;
  uint16_t level;
  uint32_t EntryOffset(uint32_t index) const {
    return kBTreeNodeChildrenOffset + (n + 1) * 4 + index * entry_size;
  }
};

// Each entry starts with its two page references.
constexpr uint16_t kSmallestEntry = 8;

int ReportNode(const DiagnosticSink* sink, uint16_t site, uint32_t page) {
  DiagnosticReport(sink, 0, kDiagnosticAreaBTreeNode, site, page);
  return kVaultCorrupted;
}

int ViewNode(const TransactionManager* manager, PageDescriptor* page, NodeView* view) {
  uint8_t* bytes = page->buffer;
  view->bytes = bytes;
  view->number = page->home_page_number;
  view->entry_size = LoadLe16(bytes + kBTreeNodeEntrySizeOffset);
  view->count = LoadLe16(bytes + kBTreeNodeCountOffset);
  view->level = LoadLe16(bytes + kBTreeNodeLevelOffset);
  view->n = BtreeMaxEntries(manager->cache->page_size, view->entry_size);
  if (view->entry_size < kSmallestEntry || view->n < kBTreeMinimumEntries) {
    return ReportNode(manager->diagnostics, kDiagnosticSiteBTreeEntrySize, view->number);
  }
  if (view->count > view->n) {
    return ReportNode(manager->diagnostics, kDiagnosticSiteBTreeCount, view->number);
  }
  return kVaultOk;
}

// Where a non-zero reference sits: its byte offset, its kind and, for an
// entry's field, the entry.
struct ReferenceSlot {
  uint32_t offset;
  uint8_t kind;
  bool in_entry;
  uint32_t entry;
};

// Calls visit(index, slot) for each non-zero reference in order until it
// returns true; returns whether it did.
template <class Visit>
bool ForEachReference(const NodeView& node, Visit visit) {
  uint32_t index = 0;
  for (uint32_t slot = 0; node.level > 0 && slot <= node.count; ++slot) {
    uint32_t offset = kBTreeNodeChildrenOffset + 4 * slot;
    if (LoadLe32(node.bytes + offset) != 0 &&
        visit(index++, ReferenceSlot{offset, kBTreePageType, false, 0})) {
      return true;
    }
  }
  for (uint32_t entry = 0; entry < node.count; ++entry) {
    uint32_t record = node.EntryOffset(entry);
    if (LoadLe32(node.bytes + record) != 0 &&
        visit(index++, ReferenceSlot{record, kBTreeRecordKind, true, entry})) {
      return true;
    }
    if (LoadLe32(node.bytes + record + 4) != 0 &&
        visit(index++, ReferenceSlot{record + 4, kBTreeChainKind, true, entry})) {
      return true;
    }
  }
  return false;
}

bool FindByIndex(const NodeView& node, uint32_t wanted, ReferenceSlot* found) {
  return ForEachReference(node, [&](uint32_t index, const ReferenceSlot& slot) {
    *found = slot;
    return index == wanted;
  });
}

// --- Slots 4 to 10 -----------------------------------------------------------

int ListReferences(TransactionManager* manager, void*, PageDescriptor* page, uint32_t* pages,
                   uint8_t* kinds, uint32_t* count) {
  *count = 0;
  NodeView node{};
  int result = ViewNode(manager, page, &node);
  if (result != kVaultOk) return result;
  ForEachReference(node, [&](uint32_t index, const ReferenceSlot& slot) {
    pages[index] = LoadLe32(node.bytes + slot.offset);
    kinds[index] = slot.kind;
    *count = index + 1;
    return false;
  });
  return kVaultOk;
}

int GetReference(TransactionManager* manager, void*, PageDescriptor* page, uint32_t index,
                 uint32_t* page_number, uint8_t* kind) {
  *page_number = 0;
  *kind = 0;
  NodeView node{};
  int result = ViewNode(manager, page, &node);
  if (result != kVaultOk) return result;
  ReferenceSlot slot{};
  if (FindByIndex(node, index, &slot)) {
    *page_number = LoadLe32(node.bytes + slot.offset);
    *kind = slot.kind;
  }
  return kVaultOk;
}

// A group: one child, or the pages of one entry (record, then chain).
bool FindGroup(const NodeView& node, uint32_t wanted, BTreeReferenceGroup* group) {
  uint32_t index = 0;
  for (uint32_t slot = 0; node.level > 0 && slot <= node.count; ++slot) {
    uint32_t child = LoadLe32(node.bytes + kBTreeNodeChildrenOffset + 4 * slot);
    if (child == 0) continue;
    if (index++ == wanted) {
      group->pages[0] = child;
      group->kinds[0] = kBTreePageType;
      group->count = 1;
      return true;
    }
  }
  for (uint32_t entry = 0; entry < node.count; ++entry) {
    uint32_t record = LoadLe32(node.bytes + node.EntryOffset(entry));
    uint32_t chain = LoadLe32(node.bytes + node.EntryOffset(entry) + 4);
    if (record == 0 && chain == 0) continue;
    if (index++ != wanted) continue;
    group->count = 0;
    if (record != 0) {
      group->pages[group->count] = record;
      group->kinds[group->count++] = kBTreeRecordKind;
    }
    if (chain != 0) {
      group->pages[group->count] = chain;
      group->kinds[group->count++] = kBTreeChainKind;
    }
    return true;
  }
  return false;
}

int GetReferenceGroup(TransactionManager* manager, void*, PageDescriptor* page, void* arguments) {
  auto* group = static_cast<BTreeReferenceGroup*>(arguments);
  group->count = 0;
  group->more = 0;
  NodeView node{};
  int result = ViewNode(manager, page, &node);
  if (result != kVaultOk) return result;
  if (!FindGroup(node, group->index, group)) return kVaultOk;
  BTreeReferenceGroup next{};
  group->more = FindGroup(node, group->index + 1, &next) ? 1 : 0;
  return kVaultOk;
}

int ClearReference(TransactionManager* manager, void*, PageDescriptor* page, void* arguments) {
  auto* clear = static_cast<BTreeClearReference*>(arguments);
  clear->count = 0;
  NodeView node{};
  int result = ViewNode(manager, page, &node);
  if (result != kVaultOk) return result;
  ReferenceSlot slot{};
  if (!FindByIndex(node, clear->index, &slot)) return kVaultOk;
  if (!slot.in_entry) {
    clear->pages[0] = LoadLe32(node.bytes + slot.offset);
    clear->kinds[0] = kBTreePageType;
    clear->count = 1;
    StoreLe32(node.bytes + slot.offset, 0);
    return kVaultOk;
  }
  uint8_t* fields = node.bytes + node.EntryOffset(slot.entry);
  uint32_t record = LoadLe32(fields);
  if (record != 0) {
    clear->pages[clear->count] = record;
    clear->kinds[clear->count++] = kBTreeRecordKind;
    if (slot.kind == kBTreeChainKind) --clear->index;  // the record came first
  }
  uint32_t chain = LoadLe32(fields + 4);
  if (chain != 0) {
    clear->pages[clear->count] = chain;
    clear->kinds[clear->count++] = kBTreeChainKind;
  }
  std::memset(fields, 0, 8);
  return kVaultOk;
}

int RebuildTree(TransactionManager* manager, const BTreeDescriptor* descriptor, uint32_t root,
                bool repair, uint32_t** freed, uint32_t* freed_count);

int RebuildMethod(TransactionManager* manager, void*, PageDescriptor* page, void* arguments) {
  auto* rebuild = static_cast<BTreeRebuildArguments*>(arguments);
  return RebuildTree(manager, rebuild->descriptor, page->home_page_number, rebuild->repair != 0,
                     &rebuild->freed, &rebuild->freed_count);
}

int FindReference(TransactionManager* manager, void*, PageDescriptor* page, uint32_t page_number,
                  uint8_t kind, uint8_t* found, uint16_t* position) {
  *found = 0;
  NodeView node{};
  int result = ViewNode(manager, page, &node);
  if (result != kVaultOk) return result;
  ForEachReference(node, [&](uint32_t index, const ReferenceSlot& slot) {
    if (LoadLe32(node.bytes + slot.offset) != page_number) return false;
    if (slot.kind != kind) return false;
    *found = 1;
    *position = static_cast<uint16_t>(index);
    return true;
  });
  return kVaultOk;
}

int ReplaceReference(TransactionManager* manager, void*, PageDescriptor* page, uint16_t position,
                     uint32_t old_page_number, uint32_t new_page_number) {
  NodeView node{};
  int result = ViewNode(manager, page, &node);
  if (result != kVaultOk) return result;
  ReferenceSlot slot{};
  if (!FindByIndex(node, position, &slot) ||
      LoadLe32(node.bytes + slot.offset) != old_page_number) {
    return kVaultCorrupted;
  }
  StoreLe32(node.bytes + slot.offset, new_page_number);
  return kVaultOk;
}

// --- Collection ----------------------------------------------------------

// No tree is deeper: the levels below a root of level 8 at most, plus room.
constexpr uint32_t kMaxCollectDepth = 48;

template <class T>
int Grow(T** items, uint32_t* capacity, uint32_t needed, size_t item_size) {
  if (needed <= *capacity) return kVaultOk;
  uint32_t larger = *capacity < 16 ? 16 : *capacity * 2;
  while (larger < needed) larger *= 2;
  void* grown = std::realloc(*items, size_t{larger} * item_size);
  if (grown == nullptr) return kVaultOutOfMemory;
  *items = static_cast<T*>(grown);
  *capacity = larger;
  return kVaultOk;
}

// A page read outside any transaction, released at scope end.
class ReadNode {
 public:
  explicit ReadNode(TransactionManager* manager) : manager_(manager) {}
  ~ReadNode() {
    if (page_ != nullptr) PageCacheRelease(manager_->cache, page_);
  }
  ReadNode(const ReadNode&) = delete;
  ReadNode& operator=(const ReadNode&) = delete;
  int Read(uint32_t number) { return TxnManagerReadPage(manager_, number, 1, &page_, nullptr); }
  PageDescriptor* page() const { return page_; }

 private:
  TransactionManager* manager_;
  PageDescriptor* page_ = nullptr;
};

struct Collector {
  TransactionManager* manager;
  const BTreeDescriptor* descriptor;
  BTreeCollection* collection;
};

int AppendNode(Collector& collector, uint32_t number) {
  BTreeCollection* collection = collector.collection;
  int result = Grow(&collection->nodes, &collection->node_capacity, collection->node_count + 1, 4);
  if (result == kVaultOk) collection->nodes[collection->node_count++] = number;
  return result;
}

int AppendEntry(Collector& collector, const uint8_t* entry) {
  BTreeCollection* collection = collector.collection;
  uint32_t size = collector.descriptor->entry_size;
  int result =
      Grow(&collection->entries, &collection->entry_capacity, collection->entry_count + 1, size);
  if (result != kVaultOk) return result;
  std::memcpy(collection->entries + size_t{collection->entry_count} * size, entry, size);
  ++collection->entry_count;
  return kVaultOk;
}

int CollectNode(Collector& collector, uint32_t number, uint32_t parent, uint16_t level,
                uint32_t depth) {
  const BTreeDescriptor* descriptor = collector.descriptor;
  if (depth == kMaxCollectDepth) {
    return ReportNode(collector.manager->diagnostics, kDiagnosticSiteBTreeLevel, number);
  }
  ReadNode node(collector.manager);
  int result = node.Read(number);
  if (result != kVaultOk) return result;
  result = BtreeCheckNode(collector.manager->diagnostics, descriptor, node.page(), parent, level);
  if (result == kVaultOk) result = AppendNode(collector, number);
  if (result != kVaultOk) return result;
  const uint8_t* bytes = node.page()->buffer;
  uint16_t count = LoadLe16(bytes + kBTreeNodeCountOffset);
  uint16_t node_level = LoadLe16(bytes + kBTreeNodeLevelOffset);
  uint32_t entries = kBTreeNodeChildrenOffset + (descriptor->max_entries + 1) * 4;
  for (uint32_t i = 0; i <= count && result == kVaultOk; ++i) {
    uint32_t child = node_level > 0 ? LoadLe32(bytes + kBTreeNodeChildrenOffset + 4 * i) : 0;
    if (child != 0) {
      result =
          CollectNode(collector, child, number, static_cast<uint16_t>(node_level - 1), depth + 1);
    }
    if (result == kVaultOk && i < count) {
      result = AppendEntry(collector, bytes + entries + i * descriptor->entry_size);
    }
  }
  return result;
}

// --- Rebuild -------------------------------------------------------------

struct RebuildPlan {
  const BTreeDescriptor* descriptor;
  uint64_t capacities[kBTreeRebuildMaxLevel + 1];
  uint32_t top;
};

// How a level-k node of m entries shares them among its q children: the
// first `extra` children take b + 1, the others b, the last what remains;
// a separator follows each child but the last.
struct ChildLayout {
  uint32_t q;
  uint32_t b;
  uint32_t extra;
  uint32_t m;
  uint32_t SizeOf(uint32_t child) const {
    if (child + 1 < q) return b + (child < extra ? 1 : 0);
    return m - (q - 1) * (b + 1) - extra;
  }
};

ChildLayout LayoutChildren(const RebuildPlan& plan, uint32_t m, uint32_t k) {
  const uint64_t n = plan.descriptor->max_entries;
  const uint64_t below = plan.capacities[k - 1];
  uint64_t wanted = (m + below - 1) / below;
  uint32_t q = static_cast<uint32_t>(wanted < n + 1 ? wanted : n + 1);
  if (q == 0) q = 1;
  uint32_t b = (m - q + 1) / q;
  uint32_t r = m - b * q - q + 1;
  return {q, b, below > b ? r : 0, m};
}

uint32_t NodesNeeded(const RebuildPlan& plan, uint32_t m, uint32_t k) {
  if (k == 0) return 1;
  ChildLayout layout = LayoutChildren(plan, m, k);
  uint32_t nodes = 1;
  for (uint32_t child = 0; child < layout.q; ++child) {
    nodes += NodesNeeded(plan, layout.SizeOf(child), k - 1);
  }
  return nodes;
}

struct Builder {
  TransactionManager* manager;
  const RebuildPlan* plan;
  const uint32_t* pages;  // in the order the nodes are built
  uint32_t reused;        // pages[0 .. reused) held a node of the old tree
  uint32_t next = 0;
};

struct PageBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  int Allocate(uint32_t size) {
    bytes.reset(new (std::nothrow) uint8_t[size]());
    return bytes ? kVaultOk : kVaultOutOfMemory;
  }
};

// The page's +12 becomes parent, written with sync when it changes.
int SetParent(PageCache* cache, uint32_t number, uint32_t parent) {
  PageDescriptor* page = nullptr;
  int result = PageCacheGetPage(cache, &page, number, 1, 1);
  if (result != kVaultOk) return result;
  if (LoadLe32(page->buffer + kPageParentOffset) == parent) {
    PageCacheRelease(cache, page);
    return kVaultOk;
  }
  StoreLe32(page->buffer + kPageParentOffset, parent);
  return PageCacheMarkDirty(cache, page, 0, 1, 1, 0);
}

int SetEntryParents(PageCache* cache, const BTreeDescriptor* descriptor, const uint8_t* entries,
                    uint32_t count, uint32_t node) {
  int result = kVaultOk;
  for (uint32_t i = 0; i < count && result == kVaultOk; ++i) {
    const uint8_t* entry = entries + size_t{i} * descriptor->entry_size;
    for (uint32_t field = 0; field < 2 && result == kVaultOk; ++field) {
      uint32_t page = LoadLe32(entry + 4 * field);
      if (page != 0) result = SetParent(cache, page, node);
    }
  }
  return result;
}

// Writes the assembled node over its page: the first 8 bytes (checksum and
// session stamp) of a reused page stay, everything after is the new node.
int WriteNode(Builder& builder, uint32_t index, const uint8_t* assembled) {
  PageCache* cache = builder.manager->cache;
  PageDescriptor* page = nullptr;
  uint8_t load = index < builder.reused ? 1 : 0;
  int result = PageCacheGetPage(cache, &page, builder.pages[index], 1, load);
  if (result != kVaultOk) return result;
  if (load == 0) std::memset(page->buffer, 0, 8);
  std::memcpy(page->buffer + 8, assembled + 8, cache->page_size - 8);
  return PageCacheMarkDirty(cache, page, 0, 1, 1, 0);
}

int BuildNode(Builder& builder, const uint8_t* entries, uint32_t m, uint32_t k, uint32_t parent,
              uint32_t* number) {
  const BTreeDescriptor* descriptor = builder.plan->descriptor;
  const uint32_t size = descriptor->entry_size;
  uint32_t index = builder.next++;
  *number = builder.pages[index];
  PageBuffer node;
  int result = node.Allocate(builder.manager->cache->page_size);
  if (result != kVaultOk) return result;
  uint8_t* bytes = node.bytes.get();
  uint8_t* slots = bytes + kBTreeNodeChildrenOffset + (descriptor->max_entries + 1) * 4;
  uint32_t count = m;
  if (k == 0) {
    if (m != 0) std::memcpy(slots, entries, size_t{m} * size);
  } else {
    ChildLayout layout = LayoutChildren(*builder.plan, m, k);
    count = layout.q - 1;
    const uint8_t* next = entries;
    for (uint32_t child = 0; child < layout.q && result == kVaultOk; ++child) {
      uint32_t taken = layout.SizeOf(child);
      uint32_t child_page = 0;
      result = BuildNode(builder, next, taken, k - 1, *number, &child_page);
      StoreLe32(bytes + kBTreeNodeChildrenOffset + 4 * child, child_page);
      next += size_t{taken} * size;
      if (child < count) {
        std::memcpy(slots + size_t{child} * size, next, size);
        next += size;
      }
    }
    if (result != kVaultOk) return result;
  }
  bytes[kPageTypeOffset] = static_cast<uint8_t>(descriptor->node_kind);
  StoreLe32(bytes + kPageParentOffset, parent);
  StoreLe16(bytes + kBTreeNodeLevelOffset, static_cast<uint16_t>(k));
  StoreLe16(bytes + kBTreeNodeEntrySizeOffset, descriptor->entry_size);
  StoreLe16(bytes + kBTreeNodeCountOffset, static_cast<uint16_t>(count));
  result = WriteNode(builder, index, bytes);
  if (result != kVaultOk) return result;
  return SetEntryParents(builder.manager->cache, descriptor, slots, count, *number);
}

// Node pages for the new tree: the collected ones first, then new pages
// from the allocator (marked used); on failure the new ones go back.
int TakeNodePages(TransactionManager* manager, const BTreeCollection& collection, uint32_t needed,
                  std::unique_ptr<uint32_t[]>* pages) {
  pages->reset(new (std::nothrow) uint32_t[needed]());
  if (!*pages) return kVaultOutOfMemory;
  uint32_t reused = needed < collection.node_count ? needed : collection.node_count;
  std::memcpy(pages->get(), collection.nodes, size_t{reused} * 4);
  const TxnPageAllocator& allocator = manager->allocator;
  int result = kVaultOk;
  uint32_t taken = reused;
  for (; taken < needed && result == kVaultOk; ++taken) {
    result = allocator.alloc_one(allocator.context, 1, &(*pages)[taken]);
    if (result == kVaultOk) result = allocator.set_bits(allocator.context, (*pages)[taken], 1, 0);
    if (result != kVaultOk) break;
  }
  if (result == kVaultOk) return kVaultOk;
  for (uint32_t i = reused; i <= taken && i < needed; ++i) {
    if ((*pages)[i] != 0) allocator.set_bits(allocator.context, (*pages)[i], 0, 0);
  }
  return result;
}

int ReturnSurplus(const BTreeCollection& collection, uint32_t used, uint32_t** freed,
                  uint32_t* freed_count) {
  if (collection.node_count <= used) return kVaultOk;
  uint32_t count = collection.node_count - used;
  *freed = static_cast<uint32_t*>(std::malloc(size_t{count} * 4));
  if (*freed == nullptr) return kVaultOutOfMemory;
  std::memcpy(*freed, collection.nodes + used, size_t{count} * 4);
  *freed_count = count;
  return kVaultOk;
}

// The geometry of a tree whose owner is not at hand, read from its root.
int DescriptorFromRoot(TransactionManager* manager, uint32_t root, BTreeDescriptor* descriptor,
                       uint32_t* root_parent) {
  ReadNode node(manager);
  int result = node.Read(root);
  if (result != kVaultOk) return result;
  const uint8_t* bytes = node.page()->buffer;
  *root_parent = LoadLe32(bytes + kPageParentOffset);
  uint16_t entry_size = LoadLe16(bytes + kBTreeNodeEntrySizeOffset);
  if (BtreeMaxEntries(manager->cache->page_size, entry_size) < kBTreeMinimumEntries ||
      entry_size < kSmallestEntry) {
    return ReportNode(manager->diagnostics, kDiagnosticSiteBTreeEntrySize, root);
  }
  BtreeDescInit(descriptor, bytes[kPageTypeOffset], manager->cache->page_size, entry_size, nullptr,
                nullptr, nullptr, nullptr, nullptr);
  return kVaultOk;
}

struct CollectionGuard {
  BTreeCollection* collection;
  ~CollectionGuard() { BtreeCollectionFree(collection); }
};

// An entry whose record page a repair cleared names no object any more.
void DropClearedEntries(BTreeCollection* collection, uint32_t entry_size) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < collection->entry_count; ++i) {
    uint8_t* entry = collection->entries + size_t{i} * entry_size;
    if (LoadLe32(entry) == 0) continue;
    if (kept != i) std::memmove(collection->entries + size_t{kept} * entry_size, entry, entry_size);
    ++kept;
  }
  collection->entry_count = kept;
}

}  // namespace

void BtreeCollectionFree(BTreeCollection* collection) {
  std::free(collection->entries);
  std::free(collection->nodes);
  *collection = BTreeCollection{};
}

int BtreeCollect(TransactionManager* manager, const BTreeDescriptor* descriptor, uint32_t node,
                 BTreeCollection* collection) {
  Collector collector{manager, descriptor, collection};
  return CollectNode(collector, node, 0, kBTreeAnyLevel, 0);
}

int BtreeLevelCapacities(uint32_t n, uint64_t m, uint64_t capacities[kBTreeRebuildMaxLevel + 1],
                         uint32_t* top) {
  uint32_t k = 0;
  capacities[0] = n;
  while (capacities[k] < m && k < kBTreeRebuildMaxLevel) {
    capacities[k + 1] = capacities[k] * (n + 1) + n;
    ++k;
  }
  *top = k;
  return capacities[k] < m ? kVaultInvalidParameter : kVaultOk;
}

int BtreeRebuild(TransactionManager* manager, const BTreeDescriptor* descriptor, uint32_t root,
                 uint32_t** freed, uint32_t* freed_count) {
  return RebuildTree(manager, descriptor, root, false, freed, freed_count);
}

namespace {

int RebuildTree(TransactionManager* manager, const BTreeDescriptor* descriptor, uint32_t root,
                bool repair, uint32_t** freed, uint32_t* freed_count) {
  *freed = nullptr;
  *freed_count = 0;
  BTreeDescriptor from_root{};
  uint32_t root_parent = 0;
  int result = DescriptorFromRoot(manager, root, &from_root, &root_parent);
  if (result != kVaultOk) return result;
  if (descriptor == nullptr) descriptor = &from_root;
  BTreeCollection collection;
  CollectionGuard guard{&collection};
  result = BtreeCollect(manager, descriptor, root, &collection);
  if (result != kVaultOk) return result;
  if (repair) DropClearedEntries(&collection, descriptor->entry_size);
  RebuildPlan plan{descriptor, {}, 0};
  result = BtreeLevelCapacities(descriptor->max_entries, collection.entry_count, plan.capacities,
                                &plan.top);
  if (result != kVaultOk) return result;
  uint32_t needed = NodesNeeded(plan, collection.entry_count, plan.top);
  if (repair && needed > collection.node_count) return kVaultInvalidParameter;
  std::unique_ptr<uint32_t[]> pages;
  result = TakeNodePages(manager, collection, needed, &pages);
  if (result != kVaultOk) return result;
  uint32_t reused = needed < collection.node_count ? needed : collection.node_count;
  Builder builder{manager, &plan, pages.get(), reused};
  uint32_t built_root = 0;
  result = BuildNode(builder, collection.entries, collection.entry_count, plan.top, root_parent,
                     &built_root);
  if (result != kVaultOk) return result;
  return ReturnSurplus(collection, needed, freed, freed_count);
}

}  // namespace

void BtreeMatchCollectionFree(BTreeMatchCollection* collection) {
  std::free(collection->entries);
  collection->entries = nullptr;
  collection->count = 0;
  collection->capacity = 0;
}

int BtreeCollectHook(void* context, uint32_t, const uint8_t* entry, uint32_t, uint8_t*) {
  auto* collection = static_cast<BTreeMatchCollection*>(context);
  if (LoadLe32(entry) != collection->header_page) return kVaultOk;
  int result = Grow(&collection->entries, &collection->capacity, collection->count + 1,
                    collection->entry_size);
  if (result != kVaultOk) return result;
  std::memcpy(collection->entries + size_t{collection->count} * collection->entry_size, entry,
              collection->entry_size);
  ++collection->count;
  return kVaultOk;
}

int BtreeRemoveMatching(const BTreeDescriptor* descriptor, Transaction* transaction, uint32_t* root,
                        uint32_t root_parent, uint8_t* root_changed, uint32_t header_page) {
  if (root_changed != nullptr) *root_changed = 0;
  BTreeMatchCollection matches{header_page, descriptor->entry_size};
  int result =
      BtreeEnumerate(descriptor, transaction, *root, root_parent, BtreeCollectHook, &matches);
  if (result == kVaultOk && matches.count == 0) {
    DiagnosticReport(transaction->manager->diagnostics, 0, kDiagnosticAreaBTreeCollect,
                     kDiagnosticSiteBTreeCollect, header_page);
    result = kVaultCorrupted;
  }
  for (uint32_t i = 0; i < matches.count && result == kVaultOk; ++i) {
    uint8_t changed = 0;
    result =
        BtreeDelete(descriptor, transaction, root, root_parent, &changed, 1, nullptr,
                    matches.entries + size_t{i} * descriptor->entry_size, 0, nullptr, nullptr, 0);
    if (changed != 0 && root_changed != nullptr) *root_changed = 0xFF;
  }
  BtreeMatchCollectionFree(&matches);
  return result;
}

int BtreeIndexRecordLookup(ObjectNode* node, Transaction* transaction, uint32_t* root,
                           uint32_t* record_page) {
  *root = 0;
  *record_page = 0;
  uint8_t data[4] = {};
  bool found = false;
  int result =
      RecordReadUntouched(node, transaction, kRecordDirectoryIndex, &found, data, record_page);
  if (result != kVaultOk) return result;
  if (!found) return kVaultNoMoreFiles;
  *root = LoadLe32(data);
  return kVaultOk;
}

const PageTypeDescriptor kBTreePageDescriptor = {nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 nullptr,
                                                 ListReferences,
                                                 GetReference,
                                                 GetReferenceGroup,
                                                 ClearReference,
                                                 RebuildMethod,
                                                 FindReference,
                                                 ReplaceReference,
                                                 nullptr,
                                                 /*flags=*/2,
                                                 /*group=*/kBTreePageType,
                                                 {0, 0, 0, 0}};

int BtreePageTypeRegister(PageTypeTable* table) {
  return PageTypeRegister(table, kBTreePageType, &kBTreePageDescriptor, nullptr);
}

}  // namespace corvenna
