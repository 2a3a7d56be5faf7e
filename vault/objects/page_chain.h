// Page chains: one variable-length blob (a long name, a link target, an
// object's records) kept in a doubly linked list of pages. The owner keeps
// only the number of the first page; writing a value rewrites only the pages
// whose bytes change, appends pages as it grows and frees the tail as it
// shrinks. Every call runs inside the caller's transaction, on its thread.
//
// Chain page, after the common page header (little-endian):
//   byte 8      page type (low 4 bits: the chain's type)
//   offset 12   u32 previous page; on the first page, the owner value
//   offset 24   u32 next page, 0 on the last page
//   offset 28   u16 bytes used in this page's payload
//   offset 32   payload (page size - 32 bytes)
// Every page but the last is full; the blob is the used bytes in order.
// Pages read back are outside input: each is checked as it is got, and a
// broken chain is reported (area 15) and fails with -3.
#ifndef CORVENNA_VAULT_OBJECTS_PAGE_CHAIN_H_
#define CORVENNA_VAULT_OBJECTS_PAGE_CHAIN_H_

#include <cstdint>
#include <span>
#include <vector>

#include "vault/storage/page_types.h"
#include "vault/storage/transactions.h"

namespace corvenna {

constexpr uint32_t kChainPreviousOffset = 12;
constexpr uint32_t kChainNextOffset = 24;
constexpr uint32_t kChainUsedOffset = 28;
constexpr uint32_t kChainPayloadOffset = 32;

constexpr uint8_t kPageTypeRecordChain = 2;
constexpr uint8_t kPageTypeNameChain = 4;
constexpr uint8_t kPageTypeLinkChain = 5;

// Called by ChainWrite for each page of the new value, after its bytes are
// in place; a hook that changes the page makes it writable through *page
// and marks it changed itself.
using ChainPageHook = int (*)(void* context, Transaction* transaction, PageDescriptor** page,
                              uint32_t page_index, uint8_t appended);

uint32_t ChainPayloadSize(const Transaction* transaction);

// Makes a locked page writable in place of *page and marks it changed; it
// stays held.
int ChainChangePage(Transaction* transaction, PageDescriptor** page);

// The page after *current (the first page when *current is null), locked
// when lock is set, checked and made writable when writable is set. The
// old current page is released; with mark_changed it is marked changed
// first. A next field of 0 leaves *current null and returns 0.
int ChainGetNextPage(Transaction* transaction, uint8_t type, uint32_t owner, uint32_t first_page,
                     PageDescriptor** current, uint8_t mark_changed, uint8_t writable,
                     uint8_t lock);

// Appends the used bytes of every page to buffer, with room for extra more
// bytes (-19).
int ChainRead(Transaction* transaction, uint8_t type, uint32_t owner, uint32_t first_page,
              std::vector<uint8_t>* buffer, uint32_t extra);

// A new last page after *last (the first page when the chain is empty);
// *last becomes it. For an empty chain *first_page receives it and
// *changed is set to 0xFF.
int ChainAppendPage(Transaction* transaction, uint8_t type, uint32_t owner, PageDescriptor** last,
                    uint32_t* first_page, uint8_t* changed);

// Frees every page after *current, whose next field is cleared; without a
// current page the whole chain goes, *first_page becomes 0 and *changed
// 0xFF. *current stays held.
int ChainTruncate(Transaction* transaction, uint8_t type, uint32_t owner, PageDescriptor** current,
                  uint32_t* first_page, uint8_t* changed);

int ChainCountPages(Transaction* transaction, uint8_t type, uint32_t owner, uint32_t first_page,
                    uint32_t* count);

// Stores data as the chain's value. Each page's used count is its chunk
// rounded up to rounding_unit (at least 1), capped at the payload; a page
// whose bytes already equal the new ones is not written.
int ChainWrite(Transaction* transaction, uint8_t type, uint32_t owner, uint32_t* first_page,
               uint8_t* changed, std::span<const uint8_t> data, uint32_t rounding_unit,
               void* hook_context, ChainPageHook hook);

int ChainFree(Transaction* transaction, uint8_t type, uint32_t owner, uint32_t first_page);

// The descriptors of page types 4 and 5, whose only reference is the next
// link.
extern const PageTypeDescriptor kNameChainDescriptor;
extern const PageTypeDescriptor kLinkChainDescriptor;

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_PAGE_CHAIN_H_
