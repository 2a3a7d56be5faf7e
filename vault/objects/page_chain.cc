#include "vault/objects/page_chain.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "vault/objects/engine_diagnostics.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

uint32_t NextOf(const PageDescriptor* page) {
  return LoadLe32(page->buffer + kChainNextOffset);
}
uint32_t UsedOf(const PageDescriptor* page) {
  return LoadLe16(page->buffer + kChainUsedOffset);
}

int ReportBrokenChain(Transaction* transaction, uint16_t site, uint32_t value) {
  DiagnosticReport(transaction->manager->diagnostics, 0, kDiagnosticAreaPageChain, site, value);
  return kVaultCorrupted;
}

int CheckChainPage(Transaction* transaction, const PageDescriptor* page, uint8_t type,
                   uint32_t expected_previous) {
  uint32_t number = page->home_page_number;
  if (LoadLe32(page->buffer + kChainPreviousOffset) != expected_previous)
    return ReportBrokenChain(transaction, kDiagnosticSiteChainOwner, expected_previous);
  if (((page->PageType() ^ type) & kPageTypeMask) != 0)
    return ReportBrokenChain(transaction, kDiagnosticSiteChainType, number);
  uint32_t used = UsedOf(page);
  uint32_t payload = ChainPayloadSize(transaction);
  if (used > payload || (used < payload && NextOf(page) != 0))
    return ReportBrokenChain(transaction, kDiagnosticSiteChainUsedSize, number);
  return kVaultOk;
}

// Lets the current page go, marked changed first when asked.
int LeaveCurrentPage(Transaction* transaction, PageDescriptor* current, uint8_t mark_changed) {
  int result = kVaultOk;
  if (mark_changed != 0) {
    result = TxnMakePageWritable(transaction, &current);
    if (result == kVaultOk) return TxnMarkPageChanged(transaction, current, 1);
  }
  TxnReleasePage(transaction, current, result);
  return result;
}

int GetCheckedPage(Transaction* transaction, uint8_t type, uint32_t page_number,
                   uint32_t expected_previous, uint8_t writable, uint8_t lock,
                   PageDescriptor** page) {
  PageDescriptor* got = nullptr;
  int result = TxnGetPage(transaction, page_number, &got, lock);
  if (result != kVaultOk) return result;
  result = CheckChainPage(transaction, got, type, expected_previous);
  if (result == kVaultOk && writable != 0) result = TxnMakePageWritable(transaction, &got);
  if (result != kVaultOk) {
    TxnReleasePage(transaction, got, result);
    return result;
  }
  *page = got;
  return kVaultOk;
}

bool PageHoldsChunk(const PageDescriptor* page, std::span<const uint8_t> chunk, uint32_t used) {
  if (UsedOf(page) != used) return false;
  const uint8_t* payload = page->buffer + kChainPayloadOffset;
  if (std::memcmp(payload, chunk.data(), chunk.size()) != 0) return false;
  return std::all_of(payload + chunk.size(), payload + used, [](uint8_t b) { return b == 0; });
}

int StoreChunk(Transaction* transaction, PageDescriptor** page, std::span<const uint8_t> chunk,
               uint32_t rounding_unit) {
  uint32_t payload = ChainPayloadSize(transaction);
  uint64_t rounded = (chunk.size() + rounding_unit - 1) / rounding_unit * uint64_t{rounding_unit};
  uint32_t used = static_cast<uint32_t>(std::min<uint64_t>(rounded, payload));
  if (PageHoldsChunk(*page, chunk, used)) return kVaultOk;
  int result = ChainChangePage(transaction, page);
  if (result != kVaultOk) return result;
  uint8_t* bytes = (*page)->buffer + kChainPayloadOffset;
  if (!chunk.empty()) std::memcpy(bytes, chunk.data(), chunk.size());
  std::memset(bytes + chunk.size(), 0, payload - chunk.size());
  StoreLe16((*page)->buffer + kChainUsedOffset, static_cast<uint16_t>(used));
  return kVaultOk;
}

// The page after *current, appended when the chain ends there.
int NextOrAppendPage(Transaction* transaction, uint8_t type, uint32_t owner, uint32_t* first_page,
                     uint8_t* changed, PageDescriptor** current, uint8_t* appended) {
  bool at_end = *current == nullptr ? *first_page == 0 : NextOf(*current) == 0;
  *appended = at_end ? 0xFF : 0;
  if (at_end) return ChainAppendPage(transaction, type, owner, current, first_page, changed);
  return ChainGetNextPage(transaction, type, owner, *first_page, current, 0, 0, 1);
}

int FreePagesAfter(Transaction* transaction, uint8_t type, uint32_t previous, uint32_t next) {
  int result = kVaultOk;
  while (next != 0 && result == kVaultOk) {
    PageDescriptor* page = nullptr;
    result = GetCheckedPage(transaction, type, next, previous, 0, 1, &page);
    if (result != kVaultOk) break;
    previous = next;
    next = NextOf(page);
    result = TxnFreePage(transaction, page);
  }
  return result;
}

}  // namespace

uint32_t ChainPayloadSize(const Transaction* transaction) {
  return transaction->manager->cache->page_size - kChainPayloadOffset;
}

int ChainChangePage(Transaction* transaction, PageDescriptor** page) {
  int result = TxnMakePageWritable(transaction, page);
  if (result != kVaultOk) return result;
  return TxnMarkPageChanged(transaction, *page, 0);
}

int ChainGetNextPage(Transaction* transaction, uint8_t type, uint32_t owner, uint32_t first_page,
                     PageDescriptor** current, uint8_t mark_changed, uint8_t writable,
                     uint8_t lock) {
  uint32_t expected_previous = owner;
  uint32_t next = first_page;
  int result = kVaultOk;
  bool from_page = *current != nullptr;
  if (from_page) {
    expected_previous = (*current)->home_page_number;
    next = NextOf(*current);
    result = LeaveCurrentPage(transaction, *current, mark_changed);
    *current = nullptr;
  }
  if (result != kVaultOk || next == 0) return result;
  // A link back to the first page closes a loop that its previous field
  // cannot catch when the owner value names a page of the chain.
  if (from_page && next == first_page)
    return ReportBrokenChain(transaction, kDiagnosticSiteChainOwner, expected_previous);
  return GetCheckedPage(transaction, type, next, expected_previous, writable, lock, current);
}

int ChainRead(Transaction* transaction, uint8_t type, uint32_t owner, uint32_t first_page,
              std::vector<uint8_t>* buffer, uint32_t extra) {
  PageDescriptor* page = nullptr;
  int result = ChainGetNextPage(transaction, type, owner, first_page, &page, 0, 0, 1);
  try {
    while (result == kVaultOk && page != nullptr) {
      const uint8_t* bytes = page->buffer + kChainPayloadOffset;
      buffer->reserve(buffer->size() + UsedOf(page) + extra);
      buffer->insert(buffer->end(), bytes, bytes + UsedOf(page));
      result = ChainGetNextPage(transaction, type, owner, first_page, &page, 0, 0, 1);
    }
  } catch (const std::bad_alloc&) {
    result = kVaultOutOfMemory;
  }
  if (page != nullptr) TxnReleasePage(transaction, page, result);
  return result;
}

int ChainAppendPage(Transaction* transaction, uint8_t type, uint32_t owner, PageDescriptor** last,
                    uint32_t* first_page, uint8_t* changed) {
  PageDescriptor* page = nullptr;
  int result = TxnCreatePage(transaction, 0, &page, type, kLockCreated);
  if (result != kVaultOk) return result;
  uint32_t number = page->PageNumber();
  uint32_t previous = *last != nullptr ? (*last)->home_page_number : owner;
  StoreLe32(page->buffer + kChainPreviousOffset, previous);
  result = TxnMarkPageChanged(transaction, page, 0);
  if (result == kVaultOk && *last != nullptr) result = ChainChangePage(transaction, last);
  if (result != kVaultOk) {
    TxnDiscardPage(transaction, page);
    return result;
  }
  if (*last != nullptr) {
    StoreLe32((*last)->buffer + kChainNextOffset, number);
    TxnReleasePage(transaction, *last, kVaultOk);
  } else {
    *first_page = number;
    *changed = 0xFF;
  }
  *last = page;
  return kVaultOk;
}

int ChainTruncate(Transaction* transaction, uint8_t type, uint32_t owner, PageDescriptor** current,
                  uint32_t* first_page, uint8_t* changed) {
  if (*current == nullptr) {
    if (*first_page == 0) return kVaultOk;
    int result = FreePagesAfter(transaction, type, owner, *first_page);
    if (result != kVaultOk) return result;
    *first_page = 0;
    *changed = 0xFF;
    return kVaultOk;
  }
  uint32_t next = NextOf(*current);
  if (next == 0) return kVaultOk;
  int result = ChainChangePage(transaction, current);
  if (result != kVaultOk) return result;
  StoreLe32((*current)->buffer + kChainNextOffset, 0);
  return FreePagesAfter(transaction, type, (*current)->home_page_number, next);
}

int ChainCountPages(Transaction* transaction, uint8_t type, uint32_t owner, uint32_t first_page,
                    uint32_t* count) {
  *count = 0;
  PageDescriptor* page = nullptr;
  int result = ChainGetNextPage(transaction, type, owner, first_page, &page, 0, 0, 1);
  while (result == kVaultOk && page != nullptr) {
    ++*count;
    result = ChainGetNextPage(transaction, type, owner, first_page, &page, 0, 0, 1);
  }
  if (page != nullptr) TxnReleasePage(transaction, page, result);
  return result;
}

int ChainWrite(Transaction* transaction, uint8_t type, uint32_t owner, uint32_t* first_page,
               uint8_t* changed, std::span<const uint8_t> data, uint32_t rounding_unit,
               void* hook_context, ChainPageHook hook) {
  if (rounding_unit == 0) return kVaultInvalidParameter;
  uint32_t payload = ChainPayloadSize(transaction);
  PageDescriptor* current = nullptr;
  int result = kVaultOk;
  uint32_t index = 0;
  for (size_t done = 0; done < data.size() && result == kVaultOk; done += payload, ++index) {
    uint8_t appended = 0;
    result = NextOrAppendPage(transaction, type, owner, first_page, changed, &current, &appended);
    if (result != kVaultOk) break;
    size_t chunk = std::min<size_t>(data.size() - done, payload);
    result = StoreChunk(transaction, &current, data.subspan(done, chunk), rounding_unit);
    if (result == kVaultOk && hook != nullptr)
      result = hook(hook_context, transaction, &current, index, appended);
  }
  if (result == kVaultOk)
    result = ChainTruncate(transaction, type, owner, &current, first_page, changed);
  if (current != nullptr) TxnReleasePage(transaction, current, result);
  return result;
}

int ChainFree(Transaction* transaction, uint8_t type, uint32_t owner, uint32_t first_page) {
  PageDescriptor* none = nullptr;
  uint8_t changed = 0;
  return ChainTruncate(transaction, type, owner, &none, &first_page, &changed);
}

// --- Page-type methods ----------------------------------------------------

namespace {

uint8_t ChainKind(const PageDescriptor* page) {
  return page->PageType() & kPageTypeMask;
}

int ChainListReferences(TransactionManager*, void*, PageDescriptor* page, uint32_t* pages,
                        uint8_t* kinds, uint32_t* count) {
  *count = 0;
  if (NextOf(page) == 0) return kVaultOk;
  pages[0] = NextOf(page);
  kinds[0] = ChainKind(page);
  *count = 1;
  return kVaultOk;
}

int ChainGetReference(TransactionManager*, void*, PageDescriptor* page, uint32_t index,
                      uint32_t* page_number, uint8_t* kind) {
  bool present = index == 0 && NextOf(page) != 0;
  *page_number = present ? NextOf(page) : 0;
  *kind = present ? ChainKind(page) : 0;
  return kVaultOk;
}

int ChainFindReference(TransactionManager*, void*, PageDescriptor* page, uint32_t page_number,
                       uint8_t kind, uint8_t* found, uint16_t* position) {
  *found = page_number != 0 && NextOf(page) == page_number && kind == ChainKind(page) ? 1 : 0;
  *position = 0;
  return kVaultOk;
}

int ChainReplaceReference(TransactionManager*, void*, PageDescriptor* page, uint16_t position,
                          uint32_t old_page_number, uint32_t new_page_number) {
  if (position != 0 || NextOf(page) != old_page_number) return kVaultCorrupted;
  StoreLe32(page->buffer + kChainNextOffset, new_page_number);
  return kVaultOk;
}

constexpr PageTypeDescriptor ChainDescriptor(uint8_t type, uint8_t flags) {
  return {nullptr,
          nullptr,
          nullptr,
          nullptr,
          ChainListReferences,
          ChainGetReference,
          nullptr,
          nullptr,
          nullptr,
          ChainFindReference,
          ChainReplaceReference,
          nullptr,
          flags,
          type,
          {0, 0, 0, 0}};
}

}  // namespace

const PageTypeDescriptor kNameChainDescriptor = ChainDescriptor(kPageTypeNameChain, 3);
const PageTypeDescriptor kLinkChainDescriptor = ChainDescriptor(kPageTypeLinkChain, 2);

}  // namespace corvenna
