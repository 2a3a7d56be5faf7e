// Page checksums: stored before a page is written, checked after it is read.
//
// The engine always writes the CRC-32 of the whole page computed with the
// checksum field 0. A page read back is accepted when its stored value is
// that CRC, or the CRC of bytes 4 to the end, or the constant 4031: vaults
// written elsewhere carry the two older forms. Pure functions over the
// caller's buffer; thread-safe.
#ifndef CORVENNA_VAULT_STORAGE_PAGE_CHECKSUM_H_
#define CORVENNA_VAULT_STORAGE_PAGE_CHECKSUM_H_

#include <cstdint>

#include "vault/objects/engine_diagnostics.h"

namespace corvenna {

constexpr uint32_t kLegacyPageChecksum = 4031;

// Zeroes the checksum field, then stores the CRC-32 of the whole page there.
void PageChecksumStore(uint8_t* page, uint32_t page_size);

// True when the stored checksum has one of the accepted forms. The field
// reads 0 afterwards either way, as the cached copy keeps it.
bool PageChecksumAccept(uint8_t* page, uint32_t page_size);

// PageChecksumAccept for a page read from storage: a refused page is
// reported to the sink (kind 0, area 23, site 14362, the page number) and
// gives -3.
int PageChecksumVerify(const DiagnosticSink* sink, uint32_t page_number, uint8_t* page,
                       uint32_t page_size);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_PAGE_CHECKSUM_H_
