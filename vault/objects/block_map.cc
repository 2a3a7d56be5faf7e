/*
 * Maps block numbers to data pages through a tree of index pages and carries that tree through a
 * transaction. A map of one block has its data page as the root; from two blocks on, level-0
 * leaves name the data pages and higher levels name index pages. A leaf entry has a committed and
 * a pending state: resizing, writing and freeing blocks work on the pending one, and the step
 * handlers near the end make both equal at commit or give new pages back at rollback. The caller's
 * BlockMap holds the root and the counts, which must stay in step with the pages.
 */
#include "vault/objects/block_map.h"

#include <algorithm>
#include <cstring>

#include "vault/objects/engine_diagnostics.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/vault_result.h"

namespace corvenna {

// An entry costs 36 bits, a 32-bit page number and a 4-bit state, so the bits behind the page
// header are divided by 36. With 3600 bytes behind the header this gives 800 entries: 3200 bytes
// of page numbers and 400 bytes of states.
uint32_t BlockmapEntriesPerPage(uint32_t page_size) {
  return (page_size - kPageHeaderSize) * 8 / 36;
}

namespace {

// The states follow the whole array of page numbers, eight to a 32-bit word. Entry 10 has its
// state in the second word, at bits 8 to 11. The place depends on how many entries a page can
// hold, not on how many are in use, so readers and writers must pass the same count.
uint32_t StatesOffset(uint32_t entries, uint32_t index) {
  return kBlockMapEntriesOffset + 4 * entries + 4 * (index / 8);
}
uint32_t StateShift(uint32_t index) {
  return index % 8 * 4;
}

}  // namespace

// The low two bits of the state are the committed state, the high two the pending one. The index
// is not checked here; callers bound it by the page's count in use or by the entries per page.
BlockEntry BlockmapGetEntry(const uint8_t* page, uint32_t entries, uint32_t index) {
  uint32_t word = LoadLe32(page + StatesOffset(entries, index));
  uint32_t nibble = word >> StateShift(index) & 0xF;
  return {LoadLe32(page + kBlockMapEntriesOffset + 4 * index), static_cast<uint8_t>(nibble & 3),
          static_cast<uint8_t>(nibble >> 2)};
}

void BlockmapSetEntry(uint8_t* page, uint32_t entries, uint32_t index, BlockEntry entry) {
  // An entry without a page can have no committed state, so page 0 clears it whatever the caller
  // passed. The pending state is stored as given.
  if (entry.page == 0) entry.committed = 0;
  StoreLe32(page + kBlockMapEntriesOffset + 4 * index, entry.page);
  uint8_t* state = page + StatesOffset(entries, index);
  uint32_t nibble = (entry.committed & 3u) | (entry.pending & 3u) << 2;
  // The word also holds the states of seven neighbours, so just this entry's four bits are cleared
  // before the new ones go in.
  uint32_t word = LoadLe32(state) & ~(0xFu << StateShift(index));
  StoreLe32(state, word | nibble << StateShift(index));
}

// Counts the index pages a map of this many blocks needs, rounding up level by level until one
// page remains. With 100 entries per page, 250 blocks need 3 leaves and 1 root, so per_level
// starts 3, 1 and the total is 4. Maps of 0 or 1 block need none.
uint32_t BlockmapIndexPages(uint32_t entries, uint32_t blocks, uint32_t* per_level) {
  if (per_level != nullptr) std::fill(per_level, per_level + kBlockMapMaxLevels, 0);
  uint32_t total = 0;
  uint64_t pages = blocks;
  for (uint32_t level = 0; pages > 1 && level < kBlockMapMaxLevels; ++level) {
    pages = (pages + entries - 1) / entries;
    if (per_level != nullptr) per_level[level] = static_cast<uint32_t>(pages);
    total += static_cast<uint32_t>(pages);
  }
  return total;
}

// Gives the number of index levels and the blocks that one entry of the root covers. With 100
// entries per page, 100 blocks give depth 1 and span 1, 101 blocks give depth 2 and span 100, and
// 10001 blocks give depth 3 and span 10000.
void BlockmapDepth(uint32_t entries, uint32_t blocks, uint32_t* depth, uint64_t* span) {
  *depth = 0;
  *span = 1;
  if (blocks <= 1) return;
  // Held in 64 bits: the loop multiplies only while the capacity is below a 32-bit block count, so
  // the product cannot wrap.
  uint64_t capacity = entries;
  *depth = 1;
  while (capacity < blocks) {
    *span = capacity;
    capacity *= entries;
    ++*depth;
  }
}

namespace {

uint32_t Depth(uint32_t entries, uint32_t blocks) {
  uint32_t depth = 0;
  uint64_t span = 0;
  BlockmapDepth(entries, blocks, &depth, &span);
  return depth;
}

// The blocks that one entry of a page at this level covers: 1 in a leaf, the entries per page one
// level up, their square two levels up.
uint64_t SpanOf(uint32_t entries, uint32_t level) {
  uint64_t span = 1;
  for (uint32_t i = 0; i < level; ++i) span *= entries;
  return span;
}

uint32_t Entries(const Transaction* transaction) {
  return BlockmapEntriesPerPage(transaction->manager->cache->page_size);
}

uint16_t InUse(const PageDescriptor* page) {
  return LoadLe16(page->buffer + kBlockMapInUseOffset);
}
void SetInUse(PageDescriptor* page, uint32_t count) {
  StoreLe16(page->buffer + kBlockMapInUseOffset, static_cast<uint16_t>(count));
}
uint16_t LevelOf(const PageDescriptor* page) {
  return LoadLe16(page->buffer + kBlockMapLevelOffset);
}

// The encryption bit is added to the stored type. Checks compare with the bit masked off, so a
// page passes them whether or not it is set.
uint8_t IndexType(uint32_t level, uint8_t encrypted) {
  uint8_t type = level == 0 ? kPageTypeBlockMapLeaf : kPageTypeBlockMapIndex;
  return encrypted != 0 ? type | kPageTypeSelfEncrypted : type;
}
uint8_t DataType(uint8_t encrypted) {
  return encrypted != 0 ? kPageTypeDataBlock | kPageTypeSelfEncrypted : kPageTypeDataBlock;
}

// Records the place and the page, and returns the corruption code, so that a failed check can end
// its method in one statement.
int Report(const Transaction* transaction, uint16_t site, uint32_t page_number) {
  DiagnosticReport(transaction->manager->diagnostics, 0, kDiagnosticAreaBlockMap, site,
                   page_number);
  return kVaultCorrupted;
}

// What an index page met on the way down must be.
struct Expected {
  // Counted from the leaves: 0 is a leaf, and the root has the tree's level count minus 1.
  uint32_t level;
  // For the root this is the map's owner, below it the home page number of the index page above.
  uint32_t parent;
  // The first block the page covers, which the walk works out from the entries it followed.
  uint32_t first_block;
};

// Level, parent and first block must all agree with the walk. A page that belongs to another map
// or to another place in this one is thus refused before its entries are used, and a count in use
// beyond the page's capacity cannot lead a later loop past the entries.
bool IndexPageMatches(const PageDescriptor* page, const Expected& expected, uint32_t entries) {
  const uint8_t* bytes = page->buffer;
  return (page->PageType() & ~kPageTypeSelfEncrypted) == IndexType(expected.level, 0) &&
         LevelOf(page) == expected.level &&
         LoadLe32(bytes + kPageParentOffset) == expected.parent &&
         LoadLe32(bytes + kBlockMapFirstBlockOffset) == expected.first_block &&
         InUse(page) <= entries;
}

// The owner is what the page's parent field must name: the leaf's home page for a block in a tree,
// the map's owner for the root of a one-block map.
bool DataPageMatches(const PageDescriptor* page, uint32_t owner, uint32_t block) {
  return (page->PageType() & ~kPageTypeSelfEncrypted) == kPageTypeDataBlock &&
         LoadLe32(page->buffer + kPageParentOffset) == owner &&
         LoadLe32(page->buffer + kDataBlockNumberOffset) == block;
}

// The index page, locked and checked; made writable (and marked changed)
// when asked.
int GetIndexPage(Transaction* transaction, uint32_t page_number, const Expected& expected,
                 uint8_t writable, PageDescriptor** page) {
  *page = nullptr;
  // A hole is legal in a leaf, but an index page that is missing on the way down would hide a
  // whole range of blocks, so page 0 counts as corruption here.
  if (page_number == 0) return Report(transaction, kDiagnosticSiteBlockMapEntryIndex, 0);
  PageDescriptor* got = nullptr;
  int result = TxnGetPage(transaction, page_number, &got, 1);
  if (result != kVaultOk) return result;
  if (!IndexPageMatches(got, expected, Entries(transaction))) {
    result = Report(transaction, kDiagnosticSiteBlockMapEntryIndex, page_number);
  } else if (writable != 0) {
    // The descriptor goes in by address and may come back as a different one, so callers must use
    // the pointer they get from here and keep no earlier one.
    result = ChainChangePage(transaction, &got);
  }
  if (result != kVaultOk) {
    TxnReleasePage(transaction, got, result);
    return result;
  }
  *page = got;
  return kVaultOk;
}

int MakeWritable(Transaction* transaction, PageDescriptor** page) {
  return ChainChangePage(transaction, page);
}

// The held pages from the root down to a level-0 page.
struct Path {
  // Indexed by level, not by step of the walk. A null slot is a page not reached yet or one
  // already handed to TxnFreePage.
  PageDescriptor* pages[kBlockMapMaxLevels] = {};
  uint32_t index[kBlockMapMaxLevels] = {};
  uint32_t levels = 0;  // pages[levels - 1] is the root, pages[0] the leaf

  // Can be called after a walk that stopped half way, since empty slots are skipped. The result is
  // passed on to each release, so the transaction learns whether the work on these pages failed.
  void Release(Transaction* transaction, int result) {
    for (uint32_t level = 0; level < levels; ++level) {
      if (pages[level] != nullptr) TxnReleasePage(transaction, pages[level], result);
      pages[level] = nullptr;
    }
  }
};

// Walks from the root to the leaf that holds the block; every page is
// checked, and each entry on the way must lie inside its page's entries.
int Descend(Transaction* transaction, const BlockMap& map, uint32_t levels, uint32_t block,
            uint8_t writable, Path* path) {
  uint32_t entries = Entries(transaction);
  // There must be at least one level, as levels - 1 would wrap at 0. Callers come here only with
  // maps that have index pages; a one-block map is handled before.
  Expected expected{levels - 1, map.owner, 0};
  uint32_t page_number = map.root;
  // Set before the first page is fetched, so that Release covers whatever the walk holds when it
  // fails. The caller must call Release on success and on failure alike.
  path->levels = levels;
  for (uint32_t step = 0; step < levels; ++step) {
    uint32_t level = levels - 1 - step;
    PageDescriptor* page = nullptr;
    int result = GetIndexPage(transaction, page_number, expected, writable, &page);
    if (result != kVaultOk) return result;
    path->pages[level] = page;
    uint64_t span = SpanOf(entries, level);
    // The entry is the block's distance from the page's first block, divided by the span. With 100
    // entries per page and two levels, block 250 takes entry 2 of the root, whose child starts at
    // block 200, and entry 50 of that leaf.
    uint64_t index = (block - expected.first_block) / span;
    if (index >= InUse(page)) {
      return Report(transaction, kDiagnosticSiteBlockMapEntryIndex, page->home_page_number);
    }
    path->index[level] = static_cast<uint32_t>(index);
    if (level == 0) break;
    page_number = BlockmapGetEntry(page->buffer, entries, path->index[level]).page;
    // Parent fields hold home page numbers. The number of a shadow copy would not match what the
    // child has stored.
    expected = {level - 1, page->home_page_number,
                static_cast<uint32_t>(expected.first_block + index * span)};
  }
  return kVaultOk;
}

void InitDataPage(uint8_t* bytes, uint32_t page_size, uint8_t encrypted, uint32_t owner,
                  uint32_t block) {
  std::memset(bytes, 0, page_size);
  bytes[kPageTypeOffset] = DataType(encrypted);
  StoreLe32(bytes + kPageParentOffset, owner);
  StoreLe32(bytes + kDataBlockNumberOffset, block);
  bytes[kDataBlockClusterOffset] = 1;
}

// A data page of the map itself: straight from the cache, zeroed, never
// shadowed. page_number 0 allocates one.
int CreateDirectDataPage(Transaction* transaction, uint32_t* page_number, uint8_t encrypted,
                         uint32_t owner, uint32_t block, PageDescriptor** page) {
  const TxnPageAllocator* allocator = transaction->allocator;
  bool allocated = *page_number == 0;
  int result = kVaultOk;
  // The number is written back through page_number, so that the caller can enter it into the leaf.
  if (allocated) result = allocator->alloc_one(allocator->context, 0, page_number);
  if (result != kVaultOk) return result;
  PageCache* cache = transaction->manager->cache;
  result = PageCacheGetPage(cache, page, *page_number, 1, 0);
  if (result != kVaultOk) {
    // Only a number taken in this call goes back. One that came from the leaf's entry still
    // belongs to that entry.
    if (allocated) allocator->set_bits(allocator->context, *page_number, 0, 0);
    return result;
  }
  PlatMutexGuard guard(&(*page)->lock);
  // The page is filled but not marked dirty here. That comes with BlockmapWriteBlockPage or
  // BlockmapMarkBlockPage once the caller has put its data in.
  InitDataPage((*page)->buffer, cache->page_size, encrypted, owner, block);
  (*page)->home_page_number = *page_number;
  (*page)->flags |= kPageNew;
  return kVaultOk;
}

// A data page that is a transaction page: the root of a one-block map.
// Its registration (state, session stamp, chain link) stays as the
// transaction wrote it.
int CreateRootDataPage(Transaction* transaction, uint32_t page_number, const BlockMap& map,
                       const uint8_t* content, PageDescriptor** page) {
  // Page number 0 lets the transaction pick a page; any other number makes that very page a
  // transaction page, which AdoptAsRoot relies on.
  int result = TxnCreatePage(transaction, page_number, page, DataType(map.encrypted), kLockCreated);
  if (result != kVaultOk) return result;
  uint32_t page_size = transaction->manager->cache->page_size;
  uint8_t* bytes = (*page)->buffer;
  if (content != nullptr) {
    std::memcpy(bytes + kPageParentOffset, content + kPageParentOffset, 4);
    // The copy starts at the block number field and runs to the end of the page. The fields before
    // it, apart from the parent, are the transaction's registration and must not be overwritten
    // with those of the old page.
    std::memcpy(bytes + kDataBlockNumberOffset, content + kDataBlockNumberOffset,
                page_size - kDataBlockNumberOffset);
  } else {
    bytes[kDataBlockClusterOffset] = 1;
  }
  StoreLe32(bytes + kPageParentOffset, map.owner);
  return kVaultOk;
}

// Sets the root and the stored count but leaves block_count to BlockmapGrow, which raises it only
// when this succeeds.
int NewRoot(Transaction* transaction, BlockMap* map) {
  PageDescriptor* page = nullptr;
  int result = CreateRootDataPage(transaction, 0, *map, nullptr, &page);
  if (result != kVaultOk) return result;
  map->root = page->PageNumber();
  map->changed = 0xFF;
  ++map->stored_blocks;
  // With 1 as the last argument the page is not touched or released afterwards. CreateIndexPage
  // passes 0 instead, because its caller goes on filling the page.
  return TxnMarkPageChanged(transaction, page, 1);
}

int CreateIndexPage(Transaction* transaction, const BlockMap& map, uint32_t owner,
                    uint32_t first_block, uint32_t level, PageDescriptor** page) {
  int result = TxnCreatePage(transaction, 0, page, IndexType(level, map.encrypted), kLockCreated);
  if (result != kVaultOk) return result;
  uint8_t* bytes = (*page)->buffer;
  StoreLe32(bytes + kPageParentOffset, owner);
  StoreLe32(bytes + kBlockMapFirstBlockOffset, first_block);
  StoreLe16(bytes + kBlockMapLevelOffset, static_cast<uint16_t>(level));
  result = TxnMarkPageChanged(transaction, *page, 0);
  // A page that could not be marked is discarded and the pointer cleared, so that callers have
  // nothing to release after an error.
  if (result != kVaultOk) {
    TxnDiscardPage(transaction, *page);
    *page = nullptr;
  }
  return result;
}

// A new root one level up whose entry 0 is the old root (a hole stays one).
int AddLevel(Transaction* transaction, BlockMap* map, uint32_t level) {
  PageDescriptor* root = nullptr;
  int result = CreateIndexPage(transaction, *map, map->owner, 0, level, &root);
  if (result != kVaultOk) return result;
  uint32_t entries = Entries(transaction);
  if (map->root != 0) {
    // The old root may be an index page or, when the map grows from one block to two, the data
    // page itself. It is entered as settled, because the transaction looks after this page and the
    // step handlers leave the allocation bits of pages it holds alone.
    BlockmapSetEntry(root->buffer, entries, 0, {map->root, kBlockPresent, kBlockPresent});
    result = TxnSetPageParent(transaction, map->root, root->PageNumber());
  }
  // Entry 0 counts as in use even when the old root was a hole, since block 0 exists and the next
  // block must land at index 1.
  SetInUse(root, 1);
  // The map is switched over only after the old root has its new parent. After an error it still
  // names the old root.
  if (result == kVaultOk) {
    map->root = root->PageNumber();
    map->changed = 0xFF;
  }
  TxnReleasePage(transaction, root, result);
  return result;
}

int FreeBits(Transaction* transaction, uint32_t page_number) {
  const TxnPageAllocator* allocator = transaction->allocator;
  return allocator->set_bits(allocator->context, page_number, 0, 0);
}

// Places block (the next after the last) into the tree, making the index
// pages its path lacks.
int AddBlock(Transaction* transaction, BlockMap* map, uint32_t block) {
  // Example with 100 entries per page: block 100 needs two levels where block 99 needed one.
  // AddLevel puts a level-1 root over the old leaf, entry 1 of that root gets a new leaf whose
  // first block is 100, and entry 0 of the new leaf gets the data page.
  uint32_t entries = Entries(transaction);
  uint32_t levels = Depth(entries, block + 1);
  if (levels > Depth(entries, block)) {
    int result = AddLevel(transaction, map, levels - 1);
    if (result != kVaultOk) return result;
  }
  Expected expected{levels - 1, map->owner, 0};
  PageDescriptor* page = nullptr;
  int result = GetIndexPage(transaction, map->root, expected, 0, &page);
  // The unsigned level cannot run below 0, because each path through level 0 leaves the loop with
  // a break.
  for (uint32_t level = levels - 1; result == kVaultOk; --level) {
    uint64_t span = SpanOf(entries, level);
    uint32_t index = static_cast<uint32_t>((block - expected.first_block) / span);
    // The block is appended, so in the leaf its index must equal the count in use. Higher up it
    // may also be smaller, when the child already exists, but a larger index would leave a gap in
    // the tree.
    if (index != InUse(page) && (level == 0 || index > InUse(page))) {
      result = Report(transaction, kDiagnosticSiteBlockMapEntryIndex, page->home_page_number);
      break;
    }
    if (level == 0) {
      // A committed page that a shrink in this transaction left for the
      // commit to free serves the block again.
      BlockEntry left = BlockmapGetEntry(page->buffer, entries, index);
      BlockEntry entry{left.page, kBlockPresent, kBlockAllocated};
      // A reused page keeps its committed state, so a later write goes through a shadow copy and a
      // rollback does not free it. A new page starts with no committed state.
      if (left.page == 0 || left.committed != kBlockPresent) {
        entry = {0, kBlockNone, kBlockAllocated};
        result = transaction->allocator->alloc_one(transaction->allocator->context, 0, &entry.page);
      }
      if (result == kVaultOk) {
        result = MakeWritable(transaction, &page);
        // The new page is not in any entry yet, so nothing else could give it back if the leaf
        // cannot be changed. A reused page stays as it was in its entry.
        if (result != kVaultOk && entry.committed == kBlockNone) FreeBits(transaction, entry.page);
      }
      if (result != kVaultOk) break;
      BlockmapSetEntry(page->buffer, entries, index, entry);
      SetInUse(page, index + 1);
      ++map->stored_blocks;
      ++map->unwritten_blocks;
      break;
    }
    uint32_t child_first = static_cast<uint32_t>(expected.first_block + index * span);
    uint32_t parent = page->home_page_number;
    PageDescriptor* child = nullptr;
    if (index == InUse(page)) {
      // The parent is made writable before the child is created, so that the child can be entered
      // without a further step that might fail.
      result = MakeWritable(transaction, &page);
      if (result == kVaultOk)
        result = CreateIndexPage(transaction, *map, parent, child_first, level - 1, &child);
      if (result != kVaultOk) break;
      BlockmapSetEntry(page->buffer, entries, index,
                       {child->PageNumber(), kBlockPresent, kBlockPresent});
      SetInUse(page, index + 1);
    } else {
      expected = {level - 1, parent, child_first};
      result = GetIndexPage(transaction, BlockmapGetEntry(page->buffer, entries, index).page,
                            expected, 0, &child);
      if (result != kVaultOk) break;
    }
    expected = {level - 1, parent, child_first};
    // The parent is let go before the walk moves on, so at most two index pages are held at a
    // time.
    TxnReleasePage(transaction, page, kVaultOk);
    page = child;
  }
  if (page != nullptr) TxnReleasePage(transaction, page, result);
  // block_count moves only when the leaf entry is in place. After a failure the tree may still
  // have gained a level or empty index pages, which UndoGrow takes off again.
  if (result == kVaultOk) {
    map->block_count = block + 1;
    map->changed = 0xFF;
  }
  return result;
}

int FreeTxnPage(Transaction* transaction, uint32_t page_number) {
  PageDescriptor* page = nullptr;
  int result = TxnGetPage(transaction, page_number, &page, 1);
  if (result != kVaultOk) return result;
  return TxnFreePage(transaction, page);
}

// An entry leaves the map: a page this transaction took goes at once, a
// committed one keeps its page with state 0 for the commit to free (or,
// in a leaf made by this transaction, is freed through it).
int DropEntry(Transaction* transaction, BlockMap* map, uint8_t* leaf, uint32_t index) {
  uint32_t entries = Entries(transaction);
  BlockEntry entry = BlockmapGetEntry(leaf, entries, index);
  // The two counters overlap: stored_blocks counts entries with a pending state, unwritten_blocks
  // those of them still without data. A block that is allocated but unwritten therefore leaves
  // both.
  if (entry.pending != kBlockNone) --map->stored_blocks;
  if (entry.pending == kBlockAllocated) --map->unwritten_blocks;
  map->changed = 0xFF;
  int result = kVaultOk;
  // A leaf this transaction made settles before its commit names it, so it
  // cannot keep a committed page for the commit to free: that page goes
  // through the transaction.
  bool created_leaf = (leaf[kPageStateOffset] & 0x1F) == kLockCreated;
  bool committed_page = entry.committed == kBlockPresent;
  if (entry.page != 0 &&
      (TxnHoldsPage(transaction, entry.page) || (created_leaf && committed_page))) {
    result = FreeTxnPage(transaction, entry.page);
    entry = {};
  } else if (entry.page != 0 && entry.committed == kBlockNone) {
    // The page was taken in this transaction but outside its page list, so the allocator gets it
    // straight back.
    result = FreeBits(transaction, entry.page);
    entry = {};
  } else {
    // Page number and committed state stay: {7, present, present} becomes {7, present, none}.
    // LeafCommitEnd finds the page by this, and LeafCleanUpStale can restore the block from it.
    entry.pending = kBlockNone;
  }
  BlockmapSetEntry(leaf, entries, index, entry);
  return result;
}

// Takes the last block off a tree of `levels` levels; index pages it
// leaves empty are freed.
int TakeOffLastBlock(Transaction* transaction, BlockMap* map, uint32_t levels) {
  // levels is the height the tree has now, which may be more than block_count calls for:
  // BlockmapShrink lowers the tree only after the last block has been taken off.
  uint32_t block = map->block_count - 1;
  Path path;
  int result = Descend(transaction, *map, levels, block, 1, &path);
  // The last block must be the last entry in use. Otherwise the counts of map and leaf disagree,
  // and lowering the leaf's count would lose other blocks.
  if (result == kVaultOk && path.index[0] + 1 != InUse(path.pages[0])) {
    result =
        Report(transaction, kDiagnosticSiteBlockMapEntryIndex, path.pages[0]->home_page_number);
  }
  if (result == kVaultOk)
    result = DropEntry(transaction, map, path.pages[0]->buffer, path.index[0]);
  uint32_t entries = Entries(transaction);
  for (uint32_t level = 0; result == kVaultOk && level < path.levels; ++level) {
    PageDescriptor* page = path.pages[level];
    // The count drops by one in the leaf, and the loop climbs only while a page becomes empty.
    // Example with 100 entries per page: block 100 is entry 0 of its leaf, so the leaf is freed,
    // entry 1 of the root is cleared and the root's count falls to 1, where the loop stops.
    SetInUse(page, path.index[level]);
    if (path.index[level] != 0) break;
    // The slot is emptied before the page goes to TxnFreePage, so that Release does not touch it
    // again.
    path.pages[level] = nullptr;
    result = TxnFreePage(transaction, page);
    if (level + 1 < path.levels) {
      BlockmapSetEntry(path.pages[level + 1]->buffer, entries, path.index[level + 1], {});
    } else {
      map->root = 0;
    }
  }
  path.Release(transaction, result);
  if (result == kVaultOk) {
    map->block_count = block;
    map->changed = 0xFF;
  }
  return result;
}

// While the tree has more levels than wanted, the root's only child
// becomes the root.
int DropTopLevels(Transaction* transaction, BlockMap* map, uint32_t levels,
                  uint32_t wanted_levels) {
  uint32_t entries = Entries(transaction);
  int result = kVaultOk;
  // Stops at one level at the latest, because the root would then be a leaf, whose child is a data
  // page. CollapseToOneBlock handles that last step.
  for (; levels > wanted_levels && levels >= 2 && result == kVaultOk; --levels) {
    PageDescriptor* root = nullptr;
    result = GetIndexPage(transaction, map->root, {levels - 1, map->owner, 0}, 0, &root);
    if (result != kVaultOk) break;
    uint32_t child = BlockmapGetEntry(root->buffer, entries, 0).page;
    // Only a root with a single child can go. With more entries, or with a hole as entry 0, blocks
    // would be lost.
    if (InUse(root) != 1 || child == 0) {
      result = Report(transaction, kDiagnosticSiteBlockMapEntryIndex, map->root);
      TxnReleasePage(transaction, root, result);
      break;
    }
    // The child gets the map's owner as its parent before the old root goes, because the checks of
    // the next walk expect that of a root.
    result = TxnSetPageParent(transaction, child, map->owner);
    if (result == kVaultOk)
      result = TxnFreePage(transaction, root);
    else
      TxnReleasePage(transaction, root, result);
    if (result == kVaultOk) map->root = child;
  }
  return result;
}

// Block 0's page as the root of a one-block map: a transaction page, so
// that its allocation settles without an index page.
int AdoptAsRoot(Transaction* transaction, BlockMap* map, BlockEntry entry, uint32_t* root) {
  *root = 0;
  // A hole, or a block dropped in this transaction, leaves a one-block map without a root. That is
  // a valid map whose block reads as a hole.
  if (entry.page == 0 || entry.pending == kBlockNone) return kVaultOk;
  if (TxnHoldsPage(transaction, entry.page) || entry.committed == kBlockPresent) {
    *root = entry.page;
    return TxnSetPageParent(transaction, entry.page, map->owner);
  }
  // Taken in this transaction outside it: its bytes move into a
  // transaction page of the same number.
  PageCache* cache = transaction->manager->cache;
  // The bytes wait in a scratch buffer, because the page of the same number is created anew as a
  // transaction page.
  uint8_t* content = nullptr;
  int result = PageCacheTakeScratch(cache, &content);
  if (result != kVaultOk) return result;
  PageDescriptor* page = nullptr;
  if (entry.pending == kBlockPresent) {
    result = PageCacheGetPage(cache, &page, entry.page, 1, 1);
    if (result == kVaultOk) {
      std::memcpy(content, page->buffer, cache->page_size);
      PageCacheRelease(cache, page);
    }
  } else {
    // The block was allocated but never written, so there is nothing to read. An empty data page
    // is made up instead, and the block no longer counts as unwritten.
    InitDataPage(content, cache->page_size, map->encrypted, map->owner, 0);
    --map->unwritten_blocks;
  }
  if (result == kVaultOk)
    result = CreateRootDataPage(transaction, entry.page, *map, content, &page);
  // The scratch buffer goes back before the result is looked at, so that it is returned on failure
  // too.
  PageCacheReturnScratch(cache, content);
  if (result != kVaultOk) return result;
  *root = entry.page;
  return TxnMarkPageChanged(transaction, page, 1);
}

// Expects block_count to be 1 already and leaves it alone. What changes is the root, from an index
// page to the data page, or to 0 when block 0 is a hole.
int CollapseToOneBlock(Transaction* transaction, BlockMap* map, uint32_t levels) {
  int result = DropTopLevels(transaction, map, levels, 1);
  if (result != kVaultOk) return result;
  PageDescriptor* leaf = nullptr;
  result = GetIndexPage(transaction, map->root, {0, map->owner, 0}, 1, &leaf);
  if (result != kVaultOk) return result;
  uint32_t entries = Entries(transaction);
  BlockEntry entry = BlockmapGetEntry(leaf->buffer, entries, 0);
  uint32_t root = 0;
  result = InUse(leaf) == 1
               ? AdoptAsRoot(transaction, map, entry, &root)
               : Report(transaction, kDiagnosticSiteBlockMapEntryIndex, leaf->home_page_number);
  if (result != kVaultOk) {
    TxnReleasePage(transaction, leaf, result);
    return result;
  }
  // A freed committed page stays named, for the leaf's free to release it.
  if (root != 0) BlockmapSetEntry(leaf->buffer, entries, 0, {});
  result = TxnFreePage(transaction, leaf);
  if (result == kVaultOk) {
    map->root = root;
    map->changed = 0xFF;
  }
  return result;
}

int FreeOneBlockRoot(Transaction* transaction, BlockMap* map) {
  if (map->root != 0) {
    PageDescriptor* page = nullptr;
    int result = TxnGetPage(transaction, map->root, &page, 1);
    if (result != kVaultOk) return result;
    // The type is checked before the free, so that a root naming some other kind of page is
    // reported and not given away.
    if ((page->PageType() & ~kPageTypeSelfEncrypted) != kPageTypeDataBlock) {
      TxnReleasePage(transaction, page, kVaultCorrupted);
      return Report(transaction, kDiagnosticSiteBlockMapRootNotData, map->root);
    }
    result = TxnFreePage(transaction, page);
    if (result != kVaultOk) return result;
    --map->stored_blocks;
  }
  // Reached for a hole as well, where there is no page to free and stored_blocks stays as it is.
  map->root = 0;
  map->block_count = 0;
  map->changed = 0xFF;
  return kVaultOk;
}

// The levels the tree has now: the root's own level + 1 (0 for a data
// root). A grow that failed inside a block may have added one.
int TreeLevels(Transaction* transaction, const BlockMap& map, uint32_t* levels) {
  *levels = 0;
  // The level is read from the root page and not worked out from block_count, because the two can
  // differ after a failed grow.
  if (map.root == 0 || map.block_count == 0) return kVaultOk;
  PageDescriptor* root = nullptr;
  int result = TxnGetPage(transaction, map.root, &root, 1);
  if (result != kVaultOk) return result;
  uint8_t type = root->PageType() & ~kPageTypeSelfEncrypted;
  if (type != kPageTypeDataBlock) *levels = LevelOf(root) + 1u;
  TxnReleasePage(transaction, root, kVaultOk);
  return *levels <= kBlockMapMaxLevels
             ? kVaultOk
             : Report(transaction, kDiagnosticSiteBlockMapEntryIndex, map.root);
}

// Index pages a failed AddBlock made for the block after the last, left
// without entries, go again, bottom-up.
int TrimFailedBranch(Transaction* transaction, BlockMap* map, uint32_t levels) {
  uint32_t entries = Entries(transaction);
  uint32_t block = map->block_count;
  Path path;
  // Descend cannot be used here: it reports an index equal to the count in use as corruption,
  // while that is just where a failed branch may end. The level count is set by hand so that
  // Release covers the path.
  path.levels = levels;
  Expected expected{levels - 1, map->owner, 0};
  uint32_t page_number = map->root;
  uint32_t lowest = levels;
  int result = kVaultOk;
  for (uint32_t step = 0; step < levels && result == kVaultOk; ++step) {
    uint32_t level = levels - 1 - step;
    result = GetIndexPage(transaction, page_number, expected, 0, &path.pages[level]);
    if (result != kVaultOk) break;
    // Remembers the deepest page that was reached, from which the second loop climbs.
    lowest = level;
    PageDescriptor* page = path.pages[level];
    uint64_t span = SpanOf(entries, level);
    uint64_t index = (block - expected.first_block) / span;
    path.index[level] = static_cast<uint32_t>(index);
    if (level == 0 || index >= InUse(page)) break;
    page_number = BlockmapGetEntry(page->buffer, entries, path.index[level]).page;
    expected = {level - 1, page->home_page_number,
                static_cast<uint32_t>(expected.first_block + index * span)};
  }
  // Example with 100 entries per page: block 10000 fails at its data page after a level-2 root, a
  // level-1 page and a leaf were made. The empty leaf goes, which empties the level-1 page, which
  // goes too. The root keeps entry 0 and is left for DropTopLevels.
  for (uint32_t level = lowest; result == kVaultOk && level + 1 < levels; ++level) {
    PageDescriptor* page = path.pages[level];
    if (InUse(page) != 0) break;
    // The parent is made writable before the child is freed, so a failure here does not leave an
    // entry that names a freed page.
    result = MakeWritable(transaction, &path.pages[level + 1]);
    if (result != kVaultOk) break;
    path.pages[level] = nullptr;
    result = TxnFreePage(transaction, page);
    PageDescriptor* parent = path.pages[level + 1];
    BlockmapSetEntry(parent->buffer, entries, path.index[level + 1], {});
    SetInUse(parent, path.index[level + 1]);
  }
  path.Release(transaction, result);
  return result;
}

// A grow that failed gives back what it took: the map returns to its old
// length.
int UndoGrow(Transaction* transaction, BlockMap* map, uint32_t old_count) {
  uint32_t levels = 0;
  int result = TreeLevels(transaction, *map, &levels);
  uint32_t wanted = Depth(Entries(transaction), map->block_count);
  // The order matters. The empty branch goes first, since DropTopLevels accepts only roots with
  // one entry; then the height is brought to what block_count calls for, since BlockmapShrink
  // derives the levels from that count.
  if (result == kVaultOk && levels > 0) result = TrimFailedBranch(transaction, map, levels);
  if (result == kVaultOk && levels > wanted) {
    result = map->block_count == 1 ? CollapseToOneBlock(transaction, map, levels)
                                   : DropTopLevels(transaction, map, levels, wanted);
  }
  if (result == kVaultOk) result = BlockmapShrink(transaction, map, old_count);
  return result;
}

}  // namespace

int BlockmapResize(Transaction* transaction, BlockMap* map, uint64_t byte_size) {
  uint64_t payload = transaction->manager->cache->page_size - kPageHeaderSize;
  // Rounds up, so a partly filled last block counts as one. With 4000 bytes of payload per page,
  // 8001 bytes need 3 blocks, 8000 need 2 and 0 need none.
  uint64_t blocks = (byte_size + payload - 1) / payload;
  // Checked in 64 bits before the count is narrowed, so that a huge size cannot turn into a small
  // one.
  if (blocks > kBlockMapMaxBlocks) return kVaultInvalidParameter;
  auto count = static_cast<uint32_t>(blocks);
  if (count == map->block_count) return kVaultOk;
  return count > map->block_count ? BlockmapGrow(transaction, map, count)
                                  : BlockmapShrink(transaction, map, count);
}

// Adds one block at a time, each with a page allocated but not written. A count at or below the
// present one changes nothing and gives kVaultOk.
int BlockmapGrow(Transaction* transaction, BlockMap* map, uint32_t new_count) {
  if (new_count > kBlockMapMaxBlocks) return kVaultInvalidParameter;
  uint32_t old_count = map->block_count;
  int result = kVaultOk;
  if (map->block_count == 0 && new_count > 0) {
    result = NewRoot(transaction, map);
    if (result == kVaultOk) map->block_count = 1;
  }
  while (result == kVaultOk && map->block_count < new_count) {
    result = AddBlock(transaction, map, map->block_count);
  }
  // The result of the undo is dropped on purpose: the caller needs the error that stopped the
  // grow.
  if (result != kVaultOk) UndoGrow(transaction, map, old_count);
  return result;
}

int BlockmapShrink(Transaction* transaction, BlockMap* map, uint32_t new_count) {
  if (new_count >= map->block_count) return kVaultOk;
  // A one-block map has no index pages, so the walk below does not fit it. The remaining count can
  // only be 0 here.
  if (map->block_count == 1) return FreeOneBlockRoot(transaction, map);
  int result = kVaultOk;
  uint32_t entries = Entries(transaction);
  // Worked out once, before the loop. While blocks are taken off the tree keeps its height, so a
  // depth taken from the falling block_count would soon be wrong.
  uint32_t levels = Depth(entries, map->block_count);
  // The loop leaves at least one block. Going on to 0 needs one more call with the same levels,
  // since the root is still an index page even at a count of 1.
  uint32_t floor = std::max<uint32_t>(new_count, 1);
  while (result == kVaultOk && map->block_count > floor)
    result = TakeOffLastBlock(transaction, map, levels);
  if (result != kVaultOk) return result;
  if (new_count == 0) {
    result = TakeOffLastBlock(transaction, map, levels);
  } else if (new_count == 1) {
    result = CollapseToOneBlock(transaction, map, levels);
  } else {
    result = DropTopLevels(transaction, map, levels, Depth(entries, new_count));
  }
  map->changed = 0xFF;
  return result;
}

int BlockmapFree(Transaction* transaction, BlockMap* map) {
  return BlockmapShrink(transaction, map, 0);
}

int BlockmapFreeBlock(Transaction* transaction, BlockMap* map, uint32_t block) {
  // Block 0 and blocks past the end are refused. What passes belongs to a map of two or more
  // blocks, so there is at least one index level to walk.
  if (block == 0 || block >= map->block_count) return kVaultInvalidParameter;
  Path path;
  uint32_t levels = Depth(Entries(transaction), map->block_count);
  int result = Descend(transaction, *map, levels, block, 0, &path);
  if (result == kVaultOk) {
    BlockEntry entry = BlockmapGetEntry(path.pages[0]->buffer, Entries(transaction), path.index[0]);
    // A block that is already a hole is left as it is, without making its leaf writable. The count
    // of blocks does not change: later blocks keep their numbers and this one becomes a hole.
    if (entry.pending != kBlockNone) {
      result = MakeWritable(transaction, &path.pages[0]);
      if (result == kVaultOk)
        result = DropEntry(transaction, map, path.pages[0]->buffer, path.index[0]);
    }
  }
  path.Release(transaction, result);
  return result;
}

namespace {

// A present block's page: through the transaction when it holds the page
// (or, for a write, when the page is committed: the root of a one-block map
// or a block written before this transaction), else straight from the
// cache.
int GetDataPage(Transaction* transaction, uint32_t page_number, bool transaction_page,
                uint8_t write, uint32_t owner, uint32_t block, PageDescriptor** page) {
  PageDescriptor* got = nullptr;
  // A page the transaction holds must be fetched through it even for a read, since the transaction
  // may have a newer copy than the page's own place.
  bool through = transaction_page || TxnHoldsPage(transaction, page_number);
  int result = through ? TxnGetPage(transaction, page_number, &got, 1)
                       : PageCacheGetPage(transaction->manager->cache, &got, page_number, 1, 1);
  if (result != kVaultOk) return result;
  if (!DataPageMatches(got, owner, block)) {
    BlockmapReleaseBlockPage(transaction, got, kVaultCorrupted);
    return Report(transaction, kDiagnosticSiteBlockMapPageNotData, page_number);
  }
  // Only pages that go through the transaction are made writable. Any other page written here was
  // taken in this transaction and is not committed, so it can be changed in place.
  if (through && write != 0) result = TxnMakePageWritable(transaction, &got);
  if (result != kVaultOk) {
    BlockmapReleaseBlockPage(transaction, got, result);
    return result;
  }
  *page = got;
  return kVaultOk;
}

int GetRootBlockPage(Transaction* transaction, BlockMap* map, uint8_t write,
                     PageDescriptor** page) {
  if (map->root != 0) {
    return GetDataPage(transaction, map->root, write != 0, write, map->owner, 0, page);
  }
  // A read of a hole succeeds with a null page. Callers must take that as a block of zeros and not
  // as an error.
  if (write == 0) return kVaultOk;
  int result = CreateRootDataPage(transaction, 0, *map, nullptr, page);
  if (result != kVaultOk) return result;
  map->root = (*page)->PageNumber();
  ++map->stored_blocks;
  map->changed = 0xFF;
  return kVaultOk;
}

// A committed data page the block gets again, zeroed in a shadow copy: the
// committed map still names it with its old bytes until the commit.
int ReuseCommittedDataPage(Transaction* transaction, uint32_t page_number, uint8_t encrypted,
                           uint32_t leaf, uint32_t block, PageDescriptor** page) {
  int result = TxnGetPage(transaction, page_number, page, 1);
  if (result == kVaultOk) result = TxnMakePageWritable(transaction, page);
  if (result != kVaultOk) {
    if (*page != nullptr) TxnReleasePage(transaction, *page, result);
    *page = nullptr;
    return result;
  }
  PageCache* cache = transaction->manager->cache;
  uint8_t* bytes = (*page)->buffer;
  PlatMutexGuard guard(&(*page)->lock);
  bytes[kPageTypeOffset] = DataType(encrypted);
  StoreLe32(bytes + kPageParentOffset, leaf);
  // Clears from the block number to the end. The header before it is kept apart from type and
  // parent, since it holds what the transaction wrote when it made the copy.
  std::memset(bytes + kDataBlockNumberOffset, 0, cache->page_size - kDataBlockNumberOffset);
  StoreLe32(bytes + kDataBlockNumberOffset, block);
  bytes[kDataBlockClusterOffset] = 1;
  return kVaultOk;
}

// A block without data gets a page: its own number when it has one. One
// that is committed is shadowed, any other written in place.
int MakeBlockPresent(Transaction* transaction, BlockMap* map, Path* path, uint32_t block,
                     PageDescriptor** page) {
  uint32_t entries = Entries(transaction);
  // Points at the slot in the path and not at the page, because MakeWritable may put another
  // descriptor there and Release must find that one.
  PageDescriptor** leaf = &path->pages[0];
  BlockEntry entry = BlockmapGetEntry((*leaf)->buffer, entries, path->index[0]);
  int result = MakeWritable(transaction, leaf);
  uint32_t page_number = entry.page;
  bool committed = entry.page != 0 && entry.committed == kBlockPresent;
  if (result == kVaultOk && committed) {
    result = ReuseCommittedDataPage(transaction, page_number, map->encrypted,
                                    (*leaf)->home_page_number, block, page);
  } else if (result == kVaultOk) {
    // With page number 0 in the entry a new page is allocated. An allocated but unwritten block
    // uses the page it already has.
    result = CreateDirectDataPage(transaction, &page_number, map->encrypted,
                                  (*leaf)->home_page_number, block, page);
  }
  if (result != kVaultOk) return result;
  // Counts and entry change only after the page exists. A former hole adds a stored block; an
  // allocated one was counted as stored before and just stops being unwritten. The committed state
  // stays, since it belongs to the last commit.
  if (entry.pending == kBlockNone) ++map->stored_blocks;
  if (entry.pending == kBlockAllocated) --map->unwritten_blocks;
  entry.page = page_number;
  entry.pending = kBlockPresent;
  BlockmapSetEntry((*leaf)->buffer, entries, path->index[0], entry);
  map->changed = 0xFF;
  return kVaultOk;
}

constexpr uint32_t kReadAheadBytes = 1 << 20;

// A read of a block not yet cached also reads the blocks after it in its
// leaf whose pages follow its page on storage.
void ReadAhead(Transaction* transaction, const PageDescriptor* leaf, uint32_t index,
               uint32_t page_number) {
  PageCache* cache = transaction->manager->cache;
  if (cache->hooks.read_run == nullptr || PageCacheHolds(cache, page_number)) return;
  uint32_t entries = Entries(transaction);
  // At least the page itself, otherwise as many as fit into the limit: with pages of 4096 bytes
  // that is 256.
  uint32_t limit = std::max<uint32_t>(1, kReadAheadBytes / cache->page_size);
  uint32_t end = std::min<uint32_t>(std::min<uint32_t>(InUse(leaf), entries), index + limit);
  uint32_t count = 1;
  for (uint32_t i = index + 1; i < end; ++i, ++count) {
    BlockEntry next = BlockmapGetEntry(leaf->buffer, entries, i);
    // The run ends at a hole, at an unwritten block or at the first page number that breaks the
    // sequence. Pages 40, 41, 42, 50 from the index on give a count of 3.
    if (next.pending != kBlockPresent || next.page != page_number + count) break;
  }
  PageCacheReadAhead(cache, page_number, count);
}

}  // namespace

int BlockmapGetBlockPage(Transaction* transaction, BlockMap* map, uint32_t block, uint8_t write,
                         PageDescriptor** page) {
  *page = nullptr;
  // On a read, *page stays null for a hole and for a block allocated but not written, and the
  // result is kVaultOk. On a write a page is made for both. The caller lets the page go with
  // BlockmapReleaseBlockPage, or through one of the two marking calls.
  if (block >= map->block_count) return kVaultInvalidParameter;
  if (map->block_count == 1) return GetRootBlockPage(transaction, map, write, page);
  Path path;
  uint32_t levels = Depth(Entries(transaction), map->block_count);
  int result = Descend(transaction, *map, levels, block, 0, &path);
  if (result == kVaultOk) {
    PageDescriptor* leaf = path.pages[0];
    BlockEntry entry = BlockmapGetEntry(leaf->buffer, Entries(transaction), path.index[0]);
    if (entry.pending == kBlockPresent) {
      // A committed block is written through a shadow copy: overwritten in
      // place, a cut would leave it neither old nor new.
      bool shadow = write != 0 && entry.committed == kBlockPresent;
      if (write == 0) ReadAhead(transaction, leaf, path.index[0], entry.page);
      result =
          GetDataPage(transaction, entry.page, shadow, write, leaf->home_page_number, block, page);
    } else if (write != 0) {
      result = MakeBlockPresent(transaction, map, &path, block, page);
    }
  }
  // The index pages are released here, while the data page stays held for the caller.
  path.Release(transaction, result);
  return result;
}

int BlockmapWriteBlockPage(Transaction* transaction, PageDescriptor* page, uint8_t sync) {
  // For a page the transaction holds, sync has no effect: the page is marked changed and reaches
  // storage with the commit.
  if (TxnHoldsPage(transaction, page->PageNumber())) {
    return TxnMarkPageChanged(transaction, page, 1);
  }
  return PageCacheMarkDirty(transaction->manager->cache, page, 1, sync, 1, 0);
}

int BlockmapMarkBlockPage(Transaction* transaction, PageDescriptor* page, bool* deferred) {
  *deferred = !TxnHoldsPage(transaction, page->PageNumber());
  // deferred tells which way was taken. True means the page is just marked dirty in the cache;
  // LeafBeforeJournal flushes the data pages its leaf names before the journal names that leaf.
  if (!*deferred) return TxnMarkPageChanged(transaction, page, 1);
  return PageCacheMarkDirty(transaction->manager->cache, page, 0, 0, 1, 0);
}

void BlockmapReleaseBlockPage(Transaction* transaction, PageDescriptor* page, int pending_result) {
  if (TxnHoldsPage(transaction, page->PageNumber())) {
    TxnReleasePage(transaction, page, pending_result);
    return;
  }
  if (pending_result != kVaultOk) {
    PlatMutexGuard guard(&page->lock);
    // After an error the new mark is taken off under the page's lock, so the page does not go back
    // to the cache still marked as freshly made.
    page->flags &= ~kPageNew;
  }
  PageCacheRelease(transaction->manager->cache, page);
}

// --- Step handlers of level-0 index pages ---------------------------------

namespace {

bool PageFreed(const PageDescriptor* page) {
  return (page->buffer[kPageStateOffset] & kStateBitFreed) != 0;
}

uint32_t InUseBounded(const PageDescriptor* page, uint32_t entries) {
  return std::min<uint32_t>(InUse(page), entries);
}

bool OwnPage(Transaction* transaction, uint32_t page_number) {
  return TxnHoldsPage(transaction, page_number);
}

int SetBitsAndNote(Transaction* transaction, uint32_t page_number, uint8_t committed,
                   uint8_t pending) {
  const TxnPageAllocator* allocator = transaction->allocator;
  // The step handlers use three pairs: 1, 0 for a page the commit keeps, 0, 1 for one it drops,
  // and 0, 0 once that page is free. The bitmap page touched is noted with the transaction.
  int result = allocator->set_bits(allocator->context, page_number, committed, pending);
  if (result != kVaultOk) return result;
  return TxnNoteBitmapPage(transaction, allocator->bitmap_page_of(allocator->context, page_number));
}

uint8_t RegisteredState(const PageDescriptor* page) {
  return page->buffer[kPageStateOffset] & 0x1F;
}

int WriteZeroBlock(Transaction* transaction, const PageDescriptor* leaf, uint32_t index,
                   uint32_t page_number);

BlockEntry SettledEntry(BlockEntry entry, bool own);

// A leaf made in this transaction has no copy that recovery could restore
// it from, so once the journal names it nothing may rewrite it in place: it
// takes its settled entries now, before it is written (an unwritten block
// gets its zero page first). It names no committed page it drops: those
// went through the transaction's own frees.
int SettleCreatedLeaf(Transaction* transaction, PageDescriptor* page) {
  uint32_t entries = Entries(transaction);
  bool changed = false;
  // Runs over the page's whole capacity and not just the count in use, because a shrink leaves
  // entries behind that count.
  for (uint32_t i = 0; i < entries; ++i) {
    BlockEntry entry = BlockmapGetEntry(page->buffer, entries, i);
    if (entry.page == 0) continue;
    // The zero page is written before the entry is settled as present, so the leaf cannot name a
    // page that still holds old bytes.
    if (entry.pending == kBlockAllocated) {
      int result = WriteZeroBlock(transaction, page, i, entry.page);
      if (result != kVaultOk) return result;
    }
    BlockEntry settled = SettledEntry(entry, OwnPage(transaction, entry.page));
    if (settled == entry) continue;
    BlockmapSetEntry(page->buffer, entries, i, settled);
    changed = true;
  }
  if (!changed) return kVaultOk;
  return PageCacheMarkDirty(transaction->manager->cache, page, 0, 0, 0, 0);
}

// Step 0: the data this transaction wrote reaches storage before the
// journal names the index page.
int LeafBeforeJournal(Transaction* transaction, void*, PageDescriptor* page) {
  // Settling comes before the flush loop, so that the loop sees the entries in their final form.
  if (RegisteredState(page) == kLockCreated) {
    int result = SettleCreatedLeaf(transaction, page);
    if (result != kVaultOk) return result;
  }
  uint32_t entries = Entries(transaction);
  uint32_t in_use = InUseBounded(page, entries);
  for (uint32_t i = 0; i < in_use; ++i) {
    BlockEntry entry = BlockmapGetEntry(page->buffer, entries, i);
    if (entry.page == 0 || entry.pending == kBlockNone) continue;
    int result = PageCacheFlushPage(transaction->manager->cache, entry.page);
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

// A block allocated but never written gets a zero page of its own.
int WriteZeroBlock(Transaction* transaction, const PageDescriptor* leaf, uint32_t index,
                   uint32_t page_number) {
  PageCache* cache = transaction->manager->cache;
  PageDescriptor* page = nullptr;
  int result = PageCacheGetPage(cache, &page, page_number, 1, 0);
  if (result != kVaultOk) return result;
  {
    PlatMutexGuard guard(&page->lock);
    // The number is the leaf's first block plus the index: entry 5 of a leaf that starts at 200 is
    // block 205. DataPageMatches compares it on a later read.
    uint32_t block = LoadLe32(leaf->buffer + kBlockMapFirstBlockOffset) + index;
    InitDataPage(page->buffer, cache->page_size, leaf->PageType() & kPageTypeSelfEncrypted,
                 leaf->home_page_number, block);
    page->home_page_number = page_number;
  }
  return PageCacheMarkDirty(cache, page, 1, 1, 1, 1);
}

// An entry as the commit leaves it: an allocated block present (its zero
// page written), a dropped page gone unless the transaction holds it.
BlockEntry SettledEntry(BlockEntry entry, bool own) {
  // Examples for pages the transaction does not hold: {7, none, allocated} becomes {7, present,
  // present}, and {7, present, none} becomes {0, none, none}. Settling a settled entry changes
  // nothing, so a replay can run it again.
  BlockEntry settled = entry;
  if (entry.pending == kBlockAllocated) settled.pending = kBlockPresent;
  if (entry.pending == kBlockNone && !own) settled.page = 0;
  settled.committed = settled.pending;
  return settled;
}

int CopyBackEntry(Transaction* transaction, PageDescriptor* page, uint32_t index, bool freed,
                  bool* changed) {
  uint32_t entries = Entries(transaction);
  BlockEntry entry = BlockmapGetEntry(page->buffer, entries, index);
  if (entry.page == 0) return kVaultOk;
  bool own = OwnPage(transaction, entry.page);
  int result = kVaultOk;
  // When the leaf itself is freed, its entries go with it whatever their state. Pages the
  // transaction holds are left out, since it sets their bits itself.
  if (freed || entry.pending == kBlockNone) {
    if (!own) result = SetBitsAndNote(transaction, entry.page, 0, 1);
  } else {
    if (entry.pending == kBlockAllocated)
      result = WriteZeroBlock(transaction, page, index, entry.page);
    // Also for an entry already settled: this page may have reached
    // storage so before a cut, and the replay must still set the bits.
    if (result == kVaultOk && !own) result = SetBitsAndNote(transaction, entry.page, 1, 0);
  }
  // A freed leaf keeps its entries as they are, so that LeafCommitEnd can still read from it which
  // pages to free.
  if (result != kVaultOk || freed) return result;
  BlockEntry settled = SettledEntry(entry, own);
  if (settled == entry) return kVaultOk;
  BlockmapSetEntry(page->buffer, entries, index, settled);
  *changed = true;
  return kVaultOk;
}

// Step 1: the page takes its settled entries here, where a cut that tears
// its write leaves recovery the shadow copy to copy back and settle again,
// never after the journal slot is gone. Every entry, also those past the
// count in use: a shrink leaves freed pages there for the commit to
// release.
int LeafAfterCopyBack(Transaction* transaction, void*, PageDescriptor* page, void*) {
  uint32_t entries = Entries(transaction);
  bool freed = PageFreed(page);
  bool changed = false;
  int result = kVaultOk;
  for (uint32_t i = 0; i < entries && result == kVaultOk; ++i) {
    result = CopyBackEntry(transaction, page, i, freed, &changed);
  }
  // Marked dirty even when a later entry failed, because the buffer has already changed. The first
  // error is the one returned.
  if (changed)
    KeepFirstError(&result, PageCacheMarkDirty(transaction->manager->cache, page, 0, 0, 0, 0));
  return result;
}

// The entries as the transaction left them: a settled home's shadow copy
// (its chain link names it until the copy is freed), else the page itself.
int UnsettledEntries(Transaction* transaction, PageDescriptor* page, PageDescriptor** source) {
  *source = page;
  // Step 1 has rewritten the home page by now and cleared the pages it dropped, so they can be
  // read only from the shadow copy. For other states the page itself is the source.
  if (RegisteredState(page) != kLockShadowed) return kVaultOk;
  PageCache* cache = transaction->manager->cache;
  uint32_t copy_number = LoadLe32(page->buffer + kPageChainOffset);
  PageDescriptor* copy = nullptr;
  int result = PageCacheGetPage(cache, &copy, copy_number, 1, 1);
  if (result != kVaultOk) return result;
  // The copy is reached through a stored link, so its type and first block are checked before its
  // entries are used to free pages.
  if ((copy->PageType() & ~kPageTypeSelfEncrypted) != kPageTypeBlockMapLeaf ||
      LoadLe32(copy->buffer + kBlockMapFirstBlockOffset) !=
          LoadLe32(page->buffer + kBlockMapFirstBlockOffset)) {
    PageCacheRelease(cache, copy);
    return Report(transaction, kDiagnosticSiteBlockMapEntryIndex, page->home_page_number);
  }
  *source = copy;
  return kVaultOk;
}

// Step 2: the pages the commit dropped become free. Nothing is rewritten
// here: once the journal slot is gone a torn write could not be mended.
int LeafCommitEnd(Transaction* transaction, void*, PageDescriptor* page, uint32_t,
                  uint8_t* changed) {
  *changed = 0;
  PageDescriptor* source = nullptr;
  int result = UnsettledEntries(transaction, page, &source);
  if (result != kVaultOk) return result;
  uint32_t entries = Entries(transaction);
  bool freed = PageFreed(page);
  for (uint32_t i = 0; i < entries && result == kVaultOk; ++i) {
    BlockEntry entry = BlockmapGetEntry(source->buffer, entries, i);
    // Skips entries that stay. In a freed leaf no entry stays, so each page it names is released.
    if (entry.page == 0 || (!freed && entry.pending != kBlockNone)) continue;
    if (!OwnPage(transaction, entry.page)) result = SetBitsAndNote(transaction, entry.page, 0, 0);
  }
  // Only a copy fetched by UnsettledEntries is released. The page itself belongs to the caller.
  if (source != page) PageCacheRelease(transaction->manager->cache, source);
  return result;
}

// Rollback: what this transaction allocated outside itself goes back. A
// leaf it made names no committed page outside it, but may have settled
// its entries already.
int LeafRollback(Transaction* transaction, void*, PageDescriptor* page) {
  uint32_t entries = Entries(transaction);
  bool created = (RegisteredState(page) & kStateBitCreated) != 0;
  for (uint32_t i = 0; i < entries; ++i) {
    BlockEntry entry = BlockmapGetEntry(page->buffer, entries, i);
    // A committed entry belongs to the state being returned to and keeps its page. In a leaf made
    // by this transaction the committed state may come from SettleCreatedLeaf, so it protects
    // nothing there.
    if (entry.page == 0 || (entry.committed != kBlockNone && !created)) continue;
    if (OwnPage(transaction, entry.page)) continue;
    int result = FreeBits(transaction, entry.page);
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

// A page an unfinished session wrote: every entry back to its committed
// state.
int LeafCleanUpStale(TransactionManager* manager, PageDescriptor* page, void*) {
  uint32_t entries = BlockmapEntriesPerPage(manager->cache->page_size);
  for (uint32_t i = 0; i < entries; ++i) {
    BlockEntry entry = BlockmapGetEntry(page->buffer, entries, i);
    // An entry is stale when its two states differ or when it names a page without a committed
    // state. {7, present, none} goes back to {7, present, present}, and {9, none, present} to an
    // empty entry.
    bool stale =
        entry.committed != entry.pending || (entry.page != 0 && entry.committed == kBlockNone);
    if (!stale) continue;
    uint32_t kept = entry.committed == kBlockNone ? 0 : entry.page;
    BlockmapSetEntry(page->buffer, entries, i, {kept, entry.committed, entry.committed});
  }
  return kVaultOk;
}

// --- Reference methods of types 7 and 8 -----------------------------------

uint8_t ChildKind(const PageDescriptor* page) {
  uint16_t level = LevelOf(page);
  return level == 0   ? kPageTypeDataBlock
         : level == 1 ? kPageTypeBlockMapLeaf
                      : kPageTypeBlockMapIndex;
}

uint32_t EntriesOf(TransactionManager* manager) {
  return BlockmapEntriesPerPage(manager->cache->page_size);
}

// The index of the ordinal-th non-zero entry in use, or entries when none.
uint32_t NthReference(const PageDescriptor* page, uint32_t entries, uint32_t ordinal) {
  // Entries past the count in use are not references, even if they still name a committed page
  // that waits for the commit. With pages 5, 0, 9 in use, ordinal 1 gives index 2.
  uint32_t in_use = InUseBounded(page, entries);
  for (uint32_t i = 0; i < in_use; ++i) {
    if (BlockmapGetEntry(page->buffer, entries, i).page == 0) continue;
    if (ordinal-- == 0) return i;
  }
  return entries;
}

int IndexListReferences(TransactionManager* manager, void*, PageDescriptor* page, uint32_t* pages,
                        uint8_t* kinds, uint32_t* count) {
  uint32_t entries = EntriesOf(manager);
  uint32_t in_use = InUseBounded(page, entries);
  *count = 0;
  for (uint32_t i = 0; i < in_use; ++i) {
    uint32_t child = BlockmapGetEntry(page->buffer, entries, i).page;
    if (child == 0) continue;
    // The caller's arrays must have room for as many references as the page has entries in use.
    pages[*count] = child;
    kinds[*count] = ChildKind(page);
    ++*count;
  }
  return kVaultOk;
}

int IndexGetReference(TransactionManager* manager, void*, PageDescriptor* page, uint32_t ordinal,
                      uint32_t* page_number, uint8_t* kind) {
  uint32_t entries = EntriesOf(manager);
  uint32_t index = NthReference(page, entries, ordinal);
  // An ordinal past the last reference is not an error: page number 0 with kVaultOk tells the
  // caller that there are no more.
  bool found = index < entries;
  *page_number = found ? BlockmapGetEntry(page->buffer, entries, index).page : 0;
  *kind = found ? ChildKind(page) : 0;
  return kVaultOk;
}

// Positions count the non-zero entries, as get reference does.
int IndexFindReference(TransactionManager* manager, void*, PageDescriptor* page,
                       uint32_t page_number, uint8_t kind, uint8_t* found, uint16_t* position) {
  *found = 0;
  *position = 0;
  // Page 0 marks a hole and cannot be searched for. A kind that does not fit this page's level
  // means not found, except kReferenceKindBlockData, which is accepted at any level.
  if (page_number == 0 || (kind != ChildKind(page) && kind != kReferenceKindBlockData))
    return kVaultOk;
  uint32_t entries = EntriesOf(manager);
  uint32_t in_use = InUseBounded(page, entries);
  uint16_t ordinal = 0;
  for (uint32_t i = 0; i < in_use; ++i) {
    uint32_t child = BlockmapGetEntry(page->buffer, entries, i).page;
    if (child == 0) continue;
    if (child == page_number) {
      *found = 1;
      *position = ordinal;
      return kVaultOk;
    }
    ++ordinal;
  }
  return kVaultOk;
}

int IndexReplaceReference(TransactionManager* manager, void*, PageDescriptor* page,
                          uint16_t position, uint32_t old_page_number, uint32_t new_page_number) {
  uint32_t entries = EntriesOf(manager);
  uint32_t index = NthReference(page, entries, position);
  if (index >= entries) return kVaultCorrupted;
  BlockEntry entry = BlockmapGetEntry(page->buffer, entries, index);
  // The entry must still name the old page, otherwise the position is out of date. Page 0 is
  // refused because it would turn the reference into a hole and clear its committed state. The
  // states stay as they are, for only the place of the child changes.
  if (entry.page != old_page_number || new_page_number == 0) return kVaultCorrupted;
  entry.page = new_page_number;
  BlockmapSetEntry(page->buffer, entries, index, entry);
  return kVaultOk;
}

// A level-0 page only: a hole reads as zeros, whereas a hole above it
// would cut off a whole range of the map's blocks.
int LeafDropReference(TransactionManager* manager, void*, PageDescriptor* page, void* arguments) {
  auto* drop = static_cast<BlockMapDropReference*>(arguments);
  // Stays 0 when nothing was dropped, which is how the caller tells that case from success.
  drop->page_number = 0;
  if (LevelOf(page) != 0) return kVaultOk;
  uint32_t entries = EntriesOf(manager);
  uint32_t index = NthReference(page, entries, drop->index);
  if (index >= entries) return kVaultOk;
  drop->page_number = BlockmapGetEntry(page->buffer, entries, index).page;
  // The count in use stays, so the later blocks keep their numbers. The ordinals of later
  // references do move down by one, since holes are not counted.
  BlockmapSetEntry(page->buffer, entries, index, {0, kBlockNone, kBlockNone});
  return kVaultOk;
}

}  // namespace

// Data pages hold no references and need no step handlers: the leaf that names them sets their
// bits, or the transaction does when it holds them.
const PageTypeDescriptor kDataBlockDescriptor = {
    nullptr, nullptr, nullptr, nullptr, nullptr,     nullptr,     nullptr,     nullptr,
    nullptr, nullptr, nullptr, nullptr, /*flags=*/2, /*group=*/7, {0, 0, 0, 0}};

const PageTypeDescriptor kBlockMapLeafDescriptor = {LeafBeforeJournal,
                                                    LeafAfterCopyBack,
                                                    LeafCommitEnd,
                                                    LeafRollback,
                                                    IndexListReferences,
                                                    IndexGetReference,
                                                    nullptr,
                                                    LeafDropReference,
                                                    nullptr,
                                                    IndexFindReference,
                                                    IndexReplaceReference,
                                                    LeafCleanUpStale,
                                                    /*flags=*/2,
                                                    /*group=*/7,
                                                    {0x102, 0x41E, 0x41E, 0x10A}};

// Without step handlers, because the children of these pages are index pages made through the
// transaction, which looks after their allocation itself. The reference methods are the same as
// for leaves, except that no reference can be dropped.
const PageTypeDescriptor kBlockMapIndexDescriptor = {nullptr,
                                                     nullptr,
                                                     nullptr,
                                                     nullptr,
                                                     IndexListReferences,
                                                     IndexGetReference,
                                                     nullptr,
                                                     nullptr,
                                                     nullptr,
                                                     IndexFindReference,
                                                     IndexReplaceReference,
                                                     nullptr,
                                                     /*flags=*/2,
                                                     /*group=*/7,
                                                     {0, 0, 0, 0}};

// The last argument is null because none of the handlers uses its context; what they need comes
// from the transaction or the manager. The descriptors are constants with static lifetime, so the
// table may keep pointers to them.
void BlockmapRegisterPageTypes(PageTypeTable* table) {
  PageTypeRegister(table, kPageTypeDataBlock, &kDataBlockDescriptor, nullptr);
  PageTypeRegister(table, kPageTypeBlockMapLeaf, &kBlockMapLeafDescriptor, nullptr);
  PageTypeRegister(table, kPageTypeBlockMapIndex, &kBlockMapIndexDescriptor, nullptr);
}

}  // namespace corvenna
