// Stream block map: the tree of index pages through which a paged data
// stream finds the data page of each of its blocks. A data page the running
// transaction made is written in place; a committed one is changed only
// through a shadow copy, so that a cut leaves each block its old bytes or
// its new ones. The level-0 index pages record per block
// whether it is present, allocated in the running transaction (reads as
// zeros) or freed, and their commit and rollback step handlers settle the
// data pages' allocation bits. Every call runs inside the caller's
// transaction, on its thread, under the owning object's lock.
//
// Index page (little-endian), E = (page size - 32) x 8 / 36 entries:
//   byte 8      type 7 (level 0: entries name data pages) or 8 (higher);
//               +0x80 when the stream encrypts its blocks itself
//   offset 12   u32 parent index page, or the map's owner value at the root
//   offset 24   u32 first block covered by the page
//   offset 28   u16 level
//   offset 30   u16 entries in use
//   offset 32   E x u32 entry page numbers
//   32 + 4E     ceil(E / 8) x u32 entry states, 4 bits per entry (entry i
//               in word i / 8 at bit (i mod 8) x 4): low 2 bits committed,
//               high 2 bits within the running transaction; each 0 (no
//               block), 1 (allocated, unwritten) or 3 (present)
// Data page: type 6 (0x86), offset 12 its level-0 index page (the owner
// value for a one-block map, whose root is the data page itself), offset
// 24 the block number, 29 the blocks in its cluster, data from 32.
//
// Pages read back are outside input: every step down checks the index
// page's type, level, parent and first block, and a mismatch is reported
// (area 8, site 11004, the page) and fails with -3 before anything changes.
#ifndef CORVENNA_VAULT_OBJECTS_BLOCK_MAP_H_
#define CORVENNA_VAULT_OBJECTS_BLOCK_MAP_H_

#include <cstdint>

#include "vault/storage/page_types.h"
#include "vault/storage/transactions.h"

namespace corvenna {

constexpr uint8_t kPageTypeDataBlock = 6;
constexpr uint8_t kPageTypeBlockMapLeaf = 7;
constexpr uint8_t kPageTypeBlockMapIndex = 8;
constexpr uint8_t kPageTypeSelfEncrypted = 0x80;

constexpr uint32_t kBlockMapFirstBlockOffset = 24;
constexpr uint32_t kBlockMapLevelOffset = 28;
constexpr uint32_t kBlockMapInUseOffset = 30;
constexpr uint32_t kBlockMapEntriesOffset = 32;
constexpr uint32_t kDataBlockNumberOffset = 24;
constexpr uint32_t kDataBlockMethodOffset = 28;
constexpr uint32_t kDataBlockClusterOffset = 29;
constexpr uint32_t kDataBlockUsedOffset = 30;
constexpr uint32_t kDataBlockPayloadOffset = 32;

constexpr uint32_t kBlockMapMaxLevels = 6;
constexpr uint32_t kBlockMapMaxBlocks = 0xFFFFFFFE;

enum BlockEntryState : uint8_t {
  kBlockNone = 0,
  kBlockAllocated = 1,  // in this transaction, not yet written: reads as zeros
  kBlockPresent = 3,
};

struct BlockEntry {
  uint32_t page;
  uint8_t committed;
  uint8_t pending;  // the state within the running transaction
  bool operator==(const BlockEntry& other) const = default;
};

// E for a page size: 106 at 512 bytes, 14556 at 65536.
uint32_t BlockmapEntriesPerPage(uint32_t page_size);
// index below E; the page buffer is a whole index page.
BlockEntry BlockmapGetEntry(const uint8_t* page, uint32_t entries, uint32_t index);
// A page number of 0 stores committed state 0.
void BlockmapSetEntry(uint8_t* page, uint32_t entries, uint32_t index, BlockEntry entry);

// Index pages a map of n blocks needs: per level ceil(n / E), then ceil of
// that / E, while more than one page is needed (one page for 2 to E
// blocks, none for 0 or 1). per_level (kBlockMapMaxLevels entries, may be
// null) receives each level's count from level 0 up.
uint32_t BlockmapIndexPages(uint32_t entries, uint32_t blocks, uint32_t* per_level);
// Index levels a map of n blocks has (0 for 0 or 1 block) and the blocks
// each root entry covers (E to the power depth - 1; 1 without levels).
void BlockmapDepth(uint32_t entries, uint32_t blocks, uint32_t* depth, uint64_t* span);

// A stream's map as the stream keeps it. changed is set to 0xFF whenever
// the root or a count changes, for the stream to write its records.
struct BlockMap {
  uint32_t root;
  uint32_t owner;             // what the root page's +12 holds
  uint32_t block_count;       // blocks the map covers
  uint32_t stored_blocks;     // blocks that hold a data page
  uint32_t unwritten_blocks;  // allocated in this transaction, not yet written
  uint8_t encrypted;          // data and index pages carry 0x80
  uint8_t changed;
};

// Blocks = ceil(size / (page size - 32)); more than 0xFFFFFFFE gives -24.
int BlockmapResize(Transaction* transaction, BlockMap* map, uint64_t byte_size);
// Adds blocks [block_count, new_count), each with a page of its own in
// state (page, 0, 1); a failure gives back everything it took.
int BlockmapGrow(Transaction* transaction, BlockMap* map, uint32_t new_count);
// Takes blocks off from the last down to new_count; index pages left empty
// are freed and the tree loses levels it no longer needs.
int BlockmapShrink(Transaction* transaction, BlockMap* map, uint32_t new_count);
int BlockmapFree(Transaction* transaction, BlockMap* map);
// Releases one block (the map keeps its length): -24 for block 0 and past
// the end. A page this transaction allocated goes at once, a committed one
// at commit.
int BlockmapFreeBlock(Transaction* transaction, BlockMap* map, uint32_t block);

// The block's data page. For a read, *page is null where the block has no
// data (a hole or an unwritten block: zeros). For a write the block gets a
// page (created zeroed with its header, or the one it has) and becomes
// present. The page is held: hand it to BlockmapWriteBlockPage or
// BlockmapReleaseBlockPage.
int BlockmapGetBlockPage(Transaction* transaction, BlockMap* map, uint32_t block, uint8_t write,
                         PageDescriptor** page);
// Marks a data page changed and lets it go: a page made by this
// transaction is written now (with sync when asked), a shadow copy of a
// committed one reaches storage with the transaction's commit.
int BlockmapWriteBlockPage(Transaction* transaction, PageDescriptor* page, uint8_t sync);
void BlockmapReleaseBlockPage(Transaction* transaction, PageDescriptor* page, int pending_result);
// For a page new in this transaction or the transaction's own copy: as
// BlockmapWriteBlockPage without sync, except that a page outside the
// transaction's is only marked changed (*deferred set): the caller writes
// it, else the commit does.
int BlockmapMarkBlockPage(Transaction* transaction, PageDescriptor* page, bool* deferred);

// Slot 7 of level-0 index pages (check and repair): the block whose entry
// holds the index-th reference, counted as get reference counts, becomes a
// hole. Higher index pages drop nothing.
struct BlockMapDropReference {
  uint32_t index;        // in
  uint32_t page_number;  // out: the page no longer named; 0 when none
};

// Descriptors of page types 6 (no methods), 7 (level-0 index pages, with
// the step handlers) and 8.
extern const PageTypeDescriptor kDataBlockDescriptor;
extern const PageTypeDescriptor kBlockMapLeafDescriptor;
extern const PageTypeDescriptor kBlockMapIndexDescriptor;
// Registers the three; the type context is unused.
void BlockmapRegisterPageTypes(PageTypeTable* table);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_BLOCK_MAP_H_
