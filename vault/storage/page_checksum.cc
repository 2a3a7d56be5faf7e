#include "vault/storage/page_checksum.h"

#include "crypto/crc32.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/page_header.h"
#include "vault/storage/vault_result.h"

namespace corvenna {

void PageChecksumStore(uint8_t* page, uint32_t page_size) {
  StoreLe32(page + kPageChecksumOffset, 0);
  StoreLe32(page + kPageChecksumOffset, Crc32Compute(page, page_size));
}

bool PageChecksumAccept(uint8_t* page, uint32_t page_size) {
  uint32_t stored = LoadLe32(page + kPageChecksumOffset);
  StoreLe32(page + kPageChecksumOffset, 0);
  if (stored == kLegacyPageChecksum) return true;
  if (stored == Crc32Compute(page, page_size)) return true;
  return stored == Crc32Compute(page + 4, page_size - 4);
}

int PageChecksumVerify(const DiagnosticSink* sink, uint32_t page_number, uint8_t* page,
                       uint32_t page_size) {
  if (PageChecksumAccept(page, page_size)) return kVaultOk;
  DiagnosticReport(sink, 0, kDiagnosticAreaPageChecksum, kDiagnosticSitePageChecksum, page_number);
  return kVaultCorrupted;
}

}  // namespace corvenna
