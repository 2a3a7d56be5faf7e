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

bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; });
}

}  // namespace

bool KindNamesType(uint8_t kind, uint8_t type) {
  if (kind == 16) return type == 6 || type == 7 || type == 8;
  return kind == type;
}

StructureWalker::StructureWalker(uint32_t page_size, PageReader reader)
    : page_size_(page_size), reader_(std::move(reader)) {}

void StructureWalker::SetDecoder(uint8_t type, PageDecoder decoder) {
  decoders_[type] = std::move(decoder);
}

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
    if (reached_.count(at.page) != 0) {
      problems->push_back(name + "reached twice (again from " + std::to_string(at.parent) + ")");
      continue;
    }
    bytes.assign(page_size_, 0);
    if (!reader_(at.page, &bytes) || bytes.size() != page_size_) {
      problems->push_back(name + "unreadable");
      continue;
    }
    uint8_t type = bytes[kTypeOffset] & kTypeMask;
    reached_[at.page] = type;
    if (!KindNamesType(at.kind, type)) {
      problems->push_back(name + "type " + std::to_string(type) + " where kind " +
                          std::to_string(at.kind) + " was referenced");
      continue;
    }
    uint32_t parent = Load32(bytes, kParentOffset);
    if (at.check_parent && parent != at.parent) {
      problems->push_back(name + "parent field " + std::to_string(parent) + ", referenced from " +
                          std::to_string(at.parent));
    }
    auto decoder = decoders_.find(type);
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
      stack.push_back({it->page, at.page, it->context, it->kind, it->names_parent});
    }
  }
}

Problems StructureWalker::CompareWithUsed(uint32_t page_count,
                                          const std::function<bool(uint32_t)>& is_data_page,
                                          const std::function<bool(uint32_t)>& committed,
                                          const std::function<bool(uint32_t)>& free,
                                          const std::set<uint32_t>& also_used) const {
  Problems problems;
  for (const auto& [page, type] : reached_) {
    if (page >= page_count || !is_data_page(page)) {
      problems.push_back(PageName(page) + "reached but not a data page");
    } else if (!committed(page)) {
      problems.push_back(PageName(page) + "reached but not committed in the allocator");
    }
  }
  for (uint32_t page = 0; page < page_count; ++page) {
    if (!is_data_page(page) || reached_.count(page) != 0 || also_used.count(page) != 0) continue;
    if (!free(page)) problems.push_back(PageName(page) + "used but reached from no root (leak)");
  }
  return problems;
}

PageReader ReaderOf(TransactionManager* manager) {
  return [manager](uint32_t page_number, std::vector<uint8_t>* bytes) {
    PageDescriptor* page = nullptr;
    if (TxnManagerReadPage(manager, page_number, 0, &page, nullptr) != 0 || page == nullptr) {
      return false;
    }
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
  const uint32_t n = size < 36 ? 0 : (size - 36) / (entry_size + 4u);
  if (entry_size < 8 || n < 4) return {"entry size " + std::to_string(entry_size) + " impossible"};
  if (count > n) return {"count " + std::to_string(count) + " above " + std::to_string(n)};
  Problems problems;
  if (page.context != 0 && level != page.context - 1) {
    problems.push_back("level " + std::to_string(level) + ", expected " +
                       std::to_string(page.context - 1));
  }
  if (level > 0 && count == 0) problems.push_back("inner node without entries");
  const uint32_t entries = kChildren + (n + 1) * 4;
  for (uint32_t slot = 0; slot <= n; ++slot) {
    uint32_t child = Load32(bytes, kChildren + 4 * slot);
    bool in_use = level > 0 && slot <= count;
    if (in_use && child == 0) problems.push_back("child slot " + std::to_string(slot) + " empty");
    if (!in_use && child != 0) {
      problems.push_back("unused child slot " + std::to_string(slot) + " holds " +
                         std::to_string(child));
    }
    if (in_use && child != 0) references->push_back({child, 3, level});
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t record = Load32(bytes, entries + i * entry_size);
    uint32_t chain = Load32(bytes, entries + i * entry_size + 4);
    if (record != 0) references->push_back({record, 2});
    if (chain != 0) references->push_back({chain, 4});
  }
  if (!AllZero(bytes.subspan(entries + count * entry_size, (n - count) * entry_size))) {
    problems.push_back("unused entry slots not zero");
  }
  return problems;
}

Problems DecodeNoReferences(const DecodedPage&, std::vector<WalkedReference>*) {
  return {};
}

}  // namespace walker
}  // namespace corvenna
