/*
 * Walks page structures from given roots and reports each broken rule as text. Visit takes a page
 * off a stack, reads it through the PageReader, makes the checks common to the page types and
 * hands the bytes to the decoder set for that type; the references the decoder appends go back on
 * the stack. What a page can only be judged by from above, such as its level or first block,
 * travels down in context. Decoders must be set before Walk, and Walk must run before
 * CompareWithUsed, which reads the reached pages kept in the walker.
 */
#include "tests/vault/support/structure_walker.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "vault/storage/transactions.h"

namespace corvenna {
namespace walker {
namespace {

// Decoded here rather than through the library's constants, so that a
// wrong constant there shows as a mismatch.
constexpr uint32_t kTypeOffset = 8;
constexpr uint32_t kParentOffset = 12;
constexpr uint8_t kTypeMask = 0x0F;

// Low byte first: 01 02 reads as 513. The caller must keep at + 1 inside the page.
uint16_t Load16(std::span<const uint8_t> bytes, uint32_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
uint32_t Load32(std::span<const uint8_t> bytes, uint32_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

std::string PageName(uint32_t page) {
  return "page " + std::to_string(page) + ": ";
}

// True for an empty range, so a completely filled page passes the tail checks.
bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; });
}

}  // namespace

// Kind 16 lets a block map's root be a data block or an index page. It can never equal a type
// itself, since types are masked to 4 bits.
bool KindNamesType(uint8_t kind, uint8_t type) {
  if (kind == 16) return type == 6 || type == 7 || type == 8;
  return kind == type;
}

StructureWalker::StructureWalker(uint32_t page_size, PageReader reader)
    : page_size_(page_size), reader_(std::move(reader)) {}

// Setting a type again replaces its decoder.
void StructureWalker::SetDecoder(uint8_t type, PageDecoder decoder) {
  decoders_[type] = std::move(decoder);
}

// The roots share reached_, so a page that hangs below two of them is reported at the second. Each
// starts with context 0, which the decoders take as the top of a structure.
Problems StructureWalker::Walk(const std::vector<WalkRoot>& roots) {
  Problems problems;
  for (const WalkRoot& root : roots) {
    if (root.page != 0) Visit(root.page, root.kind, root.parent, 0, true, &problems);
  }
  return problems;
}

// Depth first with an explicit stack: a damaged structure may be deep.
void StructureWalker::Visit(uint32_t first, uint8_t first_kind, uint32_t first_parent,
                            uint32_t first_context, bool first_check_parent, Problems* problems) {
  struct Pending {
    uint32_t page, parent, context;
    uint8_t kind;
    bool check_parent;
  };
  std::vector<Pending> stack{{first, first_parent, first_context, first_kind, first_check_parent}};
  std::vector<uint8_t> bytes;
  while (!stack.empty()) {
    Pending at = stack.back();
    stack.pop_back();
    std::string name = PageName(at.page);
    // This also ends cycles: a page that refers back to an ancestor is reported and not expanded
    // again.
    if (reached_.count(at.page) != 0) {
      problems->push_back(name + "reached twice (again from " + std::to_string(at.parent) + ")");
      continue;
    }
    // Sized before the call because ReaderOf copies as many bytes as the vector holds. The buffer
    // is reused, so a decoder's span is good only until the next page is read.
    bytes.assign(page_size_, 0);
    if (!reader_(at.page, &bytes) || bytes.size() != page_size_) {
      problems->push_back(name + "unreadable");
      continue;
    }
    uint8_t type = bytes[kTypeOffset] & kTypeMask;
    // Recorded before the kind check, so that a page of the wrong type still counts as reached and
    // is not also reported as a leak. An unreadable page is not recorded.
    reached_[at.page] = type;
    if (!KindNamesType(at.kind, type)) {
      problems->push_back(name + "type " + std::to_string(type) + " where kind " +
                          std::to_string(at.kind) + " was referenced");
      continue;
    }
    uint32_t parent = Load32(bytes, kParentOffset);
    // A wrong parent does not stop the walk; the page is still decoded and its references
    // followed.
    if (at.check_parent && parent != at.parent) {
      problems->push_back(name + "parent field " + std::to_string(parent) + ", referenced from " +
                          std::to_string(at.parent));
    }
    auto decoder = decoders_.find(type);
    // Without a decoder the pages below stay unreached, and CompareWithUsed may then list them as
    // leaks.
    if (decoder == decoders_.end()) {
      problems->push_back(name + "no decoder for type " + std::to_string(type));
      continue;
    }
    std::vector<WalkedReference> references;
    for (std::string& problem : decoder->second({at.page, bytes, at.context}, &references)) {
      problems->push_back(name + problem);
    }
    // Reversed, so that the first reference is walked first.
    for (auto it = references.rbegin(); it != references.rend(); ++it) {
      // The parent is passed on even when names_parent is false, because the messages name it.
      stack.push_back({it->page, at.page, it->context, it->kind, it->names_parent});
    }
  }
}

// Two passes, each in ascending page order: first the reached pages, then those not reached. Tests
// that compare the whole list depend on that order.
Problems StructureWalker::CompareWithUsed(uint32_t page_count,
                                          const std::function<bool(uint32_t)>& is_data_page,
                                          const std::function<bool(uint32_t)>& committed,
                                          const std::function<bool(uint32_t)>& free,
                                          const std::set<uint32_t>& also_used) const {
  Problems problems;
  for (const auto& [page, type] : reached_) {
    // The range test comes first, so the predicates are not asked about a page number beyond the
    // count.
    if (page >= page_count || !is_data_page(page)) {
      problems.push_back(PageName(page) + "reached but not a data page");
    } else if (!committed(page)) {
      problems.push_back(PageName(page) + "reached but not committed in the allocator");
    }
  }
  for (uint32_t page = 0; page < page_count; ++page) {
    // also_used only excuses a page from being unreached; if it was reached it must still be
    // committed.
    if (!is_data_page(page) || reached_.count(page) != 0 || also_used.count(page) != 0) continue;
    if (!free(page)) problems.push_back(PageName(page) + "used but reached from no root (leak)");
  }
  return problems;
}

// The reader keeps the bare pointer, so the manager must outlive it and any walker that holds it.
PageReader ReaderOf(TransactionManager* manager) {
  return [manager](uint32_t page_number, std::vector<uint8_t>* bytes) {
    PageDescriptor* page = nullptr;
    if (TxnManagerReadPage(manager, page_number, 0, &page, nullptr) != 0 || page == nullptr) {
      return false;
    }
    // Copied out before the release, so decoding works on the walker's own bytes and holds no
    // cache page.
    std::memcpy(bytes->data(), page->buffer, bytes->size());
    PageCacheRelease(manager->cache, page);
    return true;
  };
}

// Node layout: +24 u16 level, +26 u16 entry size, +28 u16 count, +32 the
// n + 1 child slots, then n entries; n = (page size - 36) / (entry + 4).
Problems DecodeBTreeNode(const DecodedPage& page, std::vector<WalkedReference>* references) {
  constexpr uint32_t kChildren = 32;
  const auto& bytes = page.bytes;
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  const uint16_t level = Load16(bytes, 24);
  const uint16_t entry_size = Load16(bytes, 26);
  const uint16_t count = Load16(bytes, 28);
  // From 32 + 4(n + 1) + n x entry <= size. With 1024 bytes and entries of 137, 988 / 141 gives n
  // = 7. The test for 36 keeps the unsigned subtraction from wrapping.
  const uint32_t n = size < 36 ? 0 : (size - 36) / (entry_size + 4u);
  // An entry needs 8 bytes for its record and chain page numbers. Every later position depends on
  // n, so decoding stops here.
  if (entry_size < 8 || n < 4) return {"entry size " + std::to_string(entry_size) + " impossible"};
  if (count > n) return {"count " + std::to_string(count) + " above " + std::to_string(n)};
  Problems problems;
  // A child's context is its parent's level: below a level 2 node it is 2 and the child must be at
  // level 1. A root has context 0 and may have any level.
  if (page.context != 0 && level != page.context - 1) {
    problems.push_back("level " + std::to_string(level) + ", expected " +
                       std::to_string(page.context - 1));
  }
  if (level > 0 && count == 0) problems.push_back("inner node without entries");
  const uint32_t entries = kChildren + (n + 1) * 4;
  for (uint32_t slot = 0; slot <= n; ++slot) {
    uint32_t child = Load32(bytes, kChildren + 4 * slot);
    // An inner node with count entries uses count + 1 child slots, 0 to count; a leaf uses none.
    bool in_use = level > 0 && slot <= count;
    if (in_use && child == 0) problems.push_back("child slot " + std::to_string(slot) + " empty");
    if (!in_use && child != 0) {
      problems.push_back("unused child slot " + std::to_string(slot) + " holds " +
                         std::to_string(child));
    }
    if (in_use && child != 0) references->push_back({child, 3, level});
  }
  // These references carry context 0, so a record page named here is decoded as a header page.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t record = Load32(bytes, entries + i * entry_size);
    uint32_t chain = Load32(bytes, entries + i * entry_size + 4);
    if (record != 0) references->push_back({record, 2});
    if (chain != 0) references->push_back({chain, 4});
  }
  // With count equal to n the range is empty. Bytes left over after the nth entry are not looked
  // at.
  if (!AllZero(bytes.subspan(entries + count * entry_size, (n - count) * entry_size))) {
    problems.push_back("unused entry slots not zero");
  }
  return problems;
}

// Visit's own checks on reach, type and parent still apply to such a page.
Problems DecodeNoReferences(const DecodedPage&, std::vector<WalkedReference>*) {
  return {};
}

namespace {

// Record and chain page layout: +24 u32 next page, +28 u16 used, +30 u16
// first record that begins here (record pages; 0xFFFF: none), payload from
// +32. Records: u16 size (head included), u16 type, data; each takes its
// size rounded up to 8.
constexpr uint32_t kNextOffset = 24;
constexpr uint32_t kUsedOffset = 28;
constexpr uint32_t kFirstRecordOffset = 30;
constexpr uint32_t kPayloadOffset = 32;
// Cannot be mistaken for an offset: a record begins below the used count, itself at most 0xFFFF.
constexpr uint16_t kNoRecordBegins = 0xFFFF;

// The used count and the zero tail after it, shared by both chain kinds.
Problems CheckChainFill(std::span<const uint8_t> bytes, uint32_t used, bool has_next) {
  const uint32_t payload = static_cast<uint32_t>(bytes.size()) - kPayloadOffset;
  // Returns at once, since the tail after used would start beyond the page.
  if (used > payload) return {"used " + std::to_string(used) + " above the payload"};
  Problems problems;
  if (has_next && used != payload) {
    problems.push_back("used " + std::to_string(used) + " on a page with a next page");
  }
  if (!AllZero(bytes.subspan(kPayloadOffset + used))) problems.push_back("tail not zero");
  return problems;
}

// 0 means that the record refers to no structure.
uint8_t KindOfReferenceRecord(uint16_t type) {
  switch (type) {
    case 0xF101:
      return 3;
    case 0xF102:
      return 16;
    case 0xF103:
      return 5;
    default:
      return 0;
  }
}

// Walks the records that begin in the page from first; returns the bytes
// of the last one that lie past the used count (0 when none does).
uint32_t DecodeRecordsFrom(const DecodedPage& page, uint32_t first, uint32_t used,
                           std::vector<WalkedReference>* references, Problems* problems) {
  const auto& bytes = page.bytes;
  uint32_t offset = first;
  while (offset < used) {
    uint32_t at = kPayloadOffset + offset;
    uint16_t size = Load16(bytes, at);
    uint16_t type = Load16(bytes, at + 2);
    std::string where = "record at " + std::to_string(offset);
    // Ends the walk of this page: a size of 0 would never advance the offset. Returning 0 makes
    // the next page expect a record at its start.
    if (size < 4) {
      problems->push_back(where + " of size " + std::to_string(size));
      return 0;
    }
    // Computed in 32 bits, so a size near 65535 does not wrap. A size of 13 takes 16 bytes.
    uint32_t rounded = (size + 7u) & ~7u;
    if (type == 0xF001 && (page.context != 0 || offset != 0)) {
      problems->push_back(where + ": information record not at the header page's start");
    }
    // Clamped to used, because a record may run on into the next page; only pad bytes on this page
    // are tested here.
    uint32_t pad_end = std::min<uint32_t>(offset + rounded, used);
    if (offset + size < pad_end &&
        !AllZero(bytes.subspan(kPayloadOffset + offset + size, pad_end - offset - size))) {
      problems->push_back(where + ": pad not zero");
    }
    uint8_t kind = KindOfReferenceRecord(type);
    if (kind != 0 && size < 8) problems->push_back(where + ": reference without a page");
    // The page number follows the 4-byte head, so it is read only from a record of at least 8
    // bytes; 0 refers to nothing.
    uint32_t child = kind != 0 && size >= 8 ? Load32(bytes, at + 4) : 0;
    if (child != 0) references->push_back({child, kind});
    offset += rounded;
  }
  // The loop leaves offset at or above used. With used 992, a record of size 20 at 984 takes 24
  // bytes and ends at 1008, so 16 lie ahead.
  return offset - used;
}

}  // namespace

// The context of a non-header page is 1 + the bytes of a record begun on an
// earlier page that still lie ahead.
Problems DecodeRecordPage(const DecodedPage& page, std::vector<WalkedReference>* references) {
  const auto& bytes = page.bytes;
  const uint32_t payload = static_cast<uint32_t>(bytes.size()) - kPayloadOffset;
  const uint32_t next = Load32(bytes, kNextOffset);
  const uint32_t used = Load16(bytes, kUsedOffset);
  Problems problems = CheckChainFill(bytes, used, next != 0);
  // The next page is not followed from here, as no carried length can be worked out for it.
  if (used > payload) return problems;
  const uint32_t carried = page.context == 0 ? 0 : page.context - 1;
  // With 16 bytes carried the first record begins at 16. With 2000 carried and 992 used none
  // begins here, and 1008 are still ahead.
  const bool begins_here = carried < used;
  const uint16_t expected_first = begins_here ? static_cast<uint16_t>(carried) : kNoRecordBegins;
  const uint16_t first = Load16(bytes, kFirstRecordOffset);
  if (first != expected_first) {
    problems.push_back("first record offset " + std::to_string(first) + ", expected " +
                       std::to_string(expected_first));
  }
  // Starts from the carried length and not from the stored offset, so a wrong field at +30 is
  // reported without misleading the walk.
  uint32_t ahead = begins_here ? DecodeRecordsFrom(page, carried, used, references, &problems)
                               : carried - std::min(carried, used);
  if (next == 0 && ahead != 0) {
    problems.push_back("last record runs " + std::to_string(ahead) + " bytes past the end");
  }
  // The next link first, as the page lists it.
  if (next != 0) references->insert(references->begin(), {next, 2, ahead + 1});
  return problems;
}

// The next page is asked for by this page's own type, so a chain of type 4 cannot run on into type
// 5.
Problems DecodeChainPage(const DecodedPage& page, std::vector<WalkedReference>* references) {
  const uint32_t next = Load32(page.bytes, kNextOffset);
  Problems problems = CheckChainFill(page.bytes, Load16(page.bytes, kUsedOffset), next != 0);
  if (next != 0)
    references->push_back({next, static_cast<uint8_t>(page.bytes[kTypeOffset] & kTypeMask)});
  return problems;
}

// Records may also refer to types 3, 6, 7 and 8, whose decoders must be set separately.
void SetRecordDecoders(StructureWalker* walker) {
  walker->SetDecoder(2, DecodeRecordPage);
  walker->SetDecoder(4, DecodeChainPage);
  walker->SetDecoder(5, DecodeChainPage);
}

namespace {

// Index page: +24 u32 first block, +28 u16 level, +30 u16 entries in use,
// +32 E u32 page numbers, then E 4-bit states (low 2 bits committed, high
// 2 bits pending), E = (page size - 32) x 8 / 36.
constexpr uint32_t kFirstBlockOffset = 24;
constexpr uint32_t kLevelOffset = 28;
constexpr uint32_t kInUseOffset = 30;
constexpr uint32_t kEntriesOffset = 32;

struct IndexEntry {
  uint32_t page;
  uint32_t committed;
  uint32_t pending;
};

// States are packed eight to a 32-bit word, lowest bits first. Entry 10 is in word 1 at bits 8 to
// 11; a nibble of 12 there means committed 0, pending 3.
IndexEntry IndexEntryAt(std::span<const uint8_t> bytes, uint32_t capacity, uint32_t i) {
  uint32_t word = Load32(bytes, kEntriesOffset + 4 * capacity + 4 * (i / 8));
  uint32_t nibble = word >> (i % 8 * 4) & 0xF;
  return {Load32(bytes, kEntriesOffset + 4 * i), nibble & 3, nibble >> 2};
}

// Gives at most one problem per entry. Once committed and pending are known to be equal, the later
// tests need only look at committed.
Problems CheckIndexEntry(const IndexEntry& entry, uint32_t i, bool in_use, uint32_t level) {
  std::string name = "entry " + std::to_string(i) + " ";
  if (!in_use) {
    if (entry.page != 0 || entry.committed != 0 || entry.pending != 0) return {name + "past use"};
    return {};
  }
  if (entry.committed != entry.pending) return {name + "not settled"};
  if (entry.committed != 0 && entry.committed != 3)
    return {name + "state " + std::to_string(entry.committed)};
  if ((entry.page == 0) != (entry.committed == 0)) return {name + "state and page disagree"};
  if (level > 0 && entry.page == 0) return {name + "hole above level 0"};
  return {};
}

}  // namespace

Problems DecodeBlockMapIndex(const DecodedPage& page, std::vector<WalkedReference>* references) {
  const auto& bytes = page.bytes;
  const uint32_t capacity = (static_cast<uint32_t>(bytes.size()) - 32) * 8 / 36;
  const uint32_t type = bytes[kTypeOffset] & kTypeMask;
  const uint32_t level = Load16(bytes, kLevelOffset);
  const uint32_t in_use = Load16(bytes, kInUseOffset);
  const uint32_t first = Load32(bytes, kFirstBlockOffset);
  // Only level 0 has type 7. The level decides the span and the child kind below, so a bad one
  // ends decoding.
  if ((type == 7) != (level == 0) || level > 5) {
    return {"type " + std::to_string(type) + " at level " + std::to_string(level)};
  }
  if (in_use == 0 || in_use > capacity) return {"entries in use " + std::to_string(in_use)};
  Problems problems;
  uint32_t expected_first = page.context == 0 ? 0 : page.context - 1;
  if (first != expected_first) {
    problems.push_back("first block " + std::to_string(first) + ", expected " +
                       std::to_string(expected_first));
  }
  // Blocks covered by one entry: capacity to the power of level. At 1024 bytes capacity is 220, so
  // an entry spans 1, 220 or 48400 blocks at levels 0, 1 and 2.
  uint64_t span = 1;
  for (uint32_t i = 0; i < level; ++i) span *= capacity;
  uint8_t kind = level == 0 ? 6 : level == 1 ? 7 : 8;
  for (uint32_t i = 0; i < capacity; ++i) {
    IndexEntry entry = IndexEntryAt(bytes, capacity, i);
    for (std::string& problem : CheckIndexEntry(entry, i, i < in_use, level)) {
      problems.push_back(problem);
    }
    if (i < in_use && entry.page != 0) {
      // Entry 2 of a level 1 page that starts at block 0 begins at block 440, so its page gets
      // context 441. The added 1 keeps block 0 distinct from no context.
      uint64_t child_first = first + i * span;
      references->push_back({entry.page, kind, static_cast<uint32_t>(child_first + 1)});
    }
  }
  return problems;
}

// A root has context 0 and must hold block 0, as must a block reached with context 1. The data
// itself is not examined.
Problems DecodeDataBlock(const DecodedPage& page, std::vector<WalkedReference>*) {
  uint32_t block = Load32(page.bytes, kFirstBlockOffset);
  uint32_t expected = page.context == 0 ? 0 : page.context - 1;
  if (block != expected) {
    return {"block number " + std::to_string(block) + ", expected " + std::to_string(expected)};
  }
  return {};
}

// Types 7 and 8 can share a decoder because it checks the type against the level itself.
void SetBlockMapDecoders(StructureWalker* walker) {
  walker->SetDecoder(6, DecodeDataBlock);
  walker->SetDecoder(7, DecodeBlockMapIndex);
  walker->SetDecoder(8, DecodeBlockMapIndex);
}

}  // namespace walker
}  // namespace corvenna
