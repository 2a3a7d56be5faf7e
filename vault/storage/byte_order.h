// Little-endian loads and stores for the vault's on-disk structures.
//
// Every integer in a vault file is little-endian. The library targets
// x86-64 only, so these are plain unaligned copies; the static_assert keeps
// a port from silently writing foreign bytes.
#ifndef CORVENNA_VAULT_STORAGE_BYTE_ORDER_H_
#define CORVENNA_VAULT_STORAGE_BYTE_ORDER_H_

#include <bit>
#include <cstdint>
#include <cstring>

namespace corvenna {

static_assert(std::endian::native == std::endian::little, "vault files are little-endian");

inline uint16_t LoadLe16(const uint8_t* bytes) {
  uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}
inline uint32_t LoadLe32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}
inline uint64_t LoadLe64(const uint8_t* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}
inline void StoreLe16(uint8_t* bytes, uint16_t value) {
  std::memcpy(bytes, &value, sizeof value);
}
inline void StoreLe32(uint8_t* bytes, uint32_t value) {
  std::memcpy(bytes, &value, sizeof value);
}
inline void StoreLe64(uint8_t* bytes, uint64_t value) {
  std::memcpy(bytes, &value, sizeof value);
}

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_BYTE_ORDER_H_
