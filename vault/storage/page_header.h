// The 32-byte header at the start of every vault page but the header page
// and a boot record's page 0. The page cache owns the type byte's place and
// the page-size rule, the transactions the other offsets (page_cache.h,
// vault_pages.h, page_types.h).
//
//   offset  width  content
//   0       u32    CRC-32 of the whole page, computed with this field 0
//   4       u32    session stamp: marker of the mount that last wrote it
//   8       u8     page type; 0x80 and above are never encrypted
//   9       u8     per-type byte (bitmap pages: log2 of the page size)
//   12      u32    owner or parent page
//   16..31         kind-specific words
//
// The payload runs from byte 32. All integers are little-endian.
#ifndef CORVENNA_VAULT_STORAGE_PAGE_HEADER_H_
#define CORVENNA_VAULT_STORAGE_PAGE_HEADER_H_

#include <cstdint>

#include "vault/storage/byte_order.h"
#include "vault/storage/page_cache.h"
#include "vault/storage/page_types.h"

namespace corvenna {

constexpr uint32_t kPageChecksumOffset = 0;
constexpr uint32_t kPageTypeByteOffset = 9;  // bitmap pages: log2 of the page size

constexpr uint8_t kPageTypeBitmap = 0x81;

inline uint8_t PageType(const uint8_t* page) {
  return page[kPageTypeOffset];
}
inline uint32_t PageSessionStamp(const uint8_t* page) {
  return LoadLe32(page + kPageSessionOffset);
}
inline void SetPageSessionStamp(uint8_t* page, uint32_t stamp) {
  StoreLe32(page + kPageSessionOffset, stamp);
}

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_PAGE_HEADER_H_
