// Which page a crash image's torn write fell on. The allocator rewrites
// bitmap pages in place, and a mount refuses a torn one with -3 naming it;
// the crash matrices count those images apart.
#ifndef CORVENNA_TESTS_VAULT_SUPPORT_TORN_PAGES_H_
#define CORVENNA_TESTS_VAULT_SUPPORT_TORN_PAGES_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/vault/support/crash_storage.h"
#include "vault/objects/engine_diagnostics.h"
#include "vault/storage/page_cache.h"
#include "vault/storage/page_header.h"
#include "vault/storage/vault_result.h"

namespace corvenna {

// The index in `records` of the image's torn write, or -1 when it has none.
inline int64_t TornWriteOf(const CrashImage& image,
                           const std::vector<CrashStorage::Record>& records) {
  size_t at = image.description.find("torn #");
  if (at == std::string::npos) return -1;
  size_t sequence = std::stoul(image.description.substr(at + 6));
  return sequence < records.size() ? static_cast<int64_t>(sequence) : -1;
}

// The page number of the image's torn write, or -1 when it has none.
inline int64_t TornPageOf(const CrashImage& image, const std::vector<CrashStorage::Record>& records,
                          uint32_t page_size) {
  int64_t write = TornWriteOf(image, records);
  return write < 0 ? -1 : static_cast<int64_t>(records[write].offset / page_size);
}

inline bool TornWriteIsBitmapPage(const CrashImage& image,
                                  const std::vector<CrashStorage::Record>& records) {
  int64_t write = TornWriteOf(image, records);
  if (write < 0) return false;
  const std::vector<uint8_t>& bytes = records[write].bytes;
  return bytes.size() > kPageTypeOffset && bytes[kPageTypeOffset] == kPageTypeBitmap;
}

// The page number of the image's torn write when it is a bitmap page, else -1.
inline int64_t TornBitmapPageOf(const CrashImage& image,
                                const std::vector<CrashStorage::Record>& records,
                                uint32_t page_size) {
  return TornWriteIsBitmapPage(image, records) ? TornPageOf(image, records, page_size) : -1;
}

// Whether a mount that gave `mount_result` was refused with -3 over a page
// checksum, by the corruption reports it left; when it was, *page is set
// to the page the last such report named.
inline bool ChecksumRefusal(int mount_result, const std::vector<std::array<uint32_t, 3>>& reports,
                            uint32_t* page) {
  bool refused = false;
  if (mount_result != kVaultCorrupted) return refused;
  for (const auto& report : reports) {
    if (report[0] == kDiagnosticAreaPageChecksum && report[1] == kDiagnosticSitePageChecksum) {
      refused = true;
      *page = report[2];
    }
  }
  return refused;
}

}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_SUPPORT_TORN_PAGES_H_
