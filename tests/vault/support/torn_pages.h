// Which page a crash image's torn write fell on. The allocator rewrites
// bitmap pages in place, so the crash matrices count the images whose torn
// write is a bitmap page: every one of them must still mount.
#ifndef CORVENNA_TESTS_VAULT_SUPPORT_TORN_PAGES_H_
#define CORVENNA_TESTS_VAULT_SUPPORT_TORN_PAGES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/vault/support/crash_storage.h"
#include "vault/storage/page_header.h"

namespace corvenna {

// The index in `records` of the image's torn write, or -1 when it has none.
inline int64_t TornWriteOf(const CrashImage& image,
                           const std::vector<CrashStorage::Record>& records) {
  size_t at = image.description.find("torn #");
  if (at == std::string::npos) return -1;
  size_t sequence = std::stoul(image.description.substr(at + 6));
  return sequence < records.size() ? static_cast<int64_t>(sequence) : -1;
}

inline bool TornWriteIsBitmapPage(const CrashImage& image,
                                  const std::vector<CrashStorage::Record>& records) {
  int64_t write = TornWriteOf(image, records);
  if (write < 0) return false;
  const std::vector<uint8_t>& bytes = records[write].bytes;
  return bytes.size() > kPageTypeOffset && bytes[kPageTypeOffset] == kPageTypeBitmap;
}

}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_SUPPORT_TORN_PAGES_H_
