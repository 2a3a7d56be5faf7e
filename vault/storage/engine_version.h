// The vault engine's version word, and the helpers that join and split the
// 64-bit values its interface passes as two 32-bit words.
#ifndef CORVENNA_VAULT_STORAGE_ENGINE_VERSION_H_
#define CORVENNA_VAULT_STORAGE_ENGINE_VERSION_H_

#include <cstdint>

namespace corvenna {

constexpr uint32_t kVaultEngineVersion = 0x06000000;

inline void VaultEngineVersion(uint32_t* version) {
  *version = kVaultEngineVersion;
}

// The high word comes second.
constexpr uint64_t JoinWords(uint32_t low, uint32_t high) {
  return static_cast<uint64_t>(high) << 32 | low;
}
constexpr int64_t JoinWordsSigned(uint32_t low, uint32_t high) {
  return static_cast<int64_t>(JoinWords(low, high));
}
constexpr uint32_t LowWord(uint64_t value) {
  return static_cast<uint32_t>(value);
}
constexpr uint32_t HighWord(uint64_t value) {
  return static_cast<uint32_t>(value >> 32);
}

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_ENGINE_VERSION_H_
