// The std::vector<bool> model that the bit array and mask tests compare
// against, with the mask stream that a model's bits make.
#ifndef CORVENNA_TESTS_CACHE_ENGINE_BIT_MODEL_H_
#define CORVENNA_TESTS_CACHE_ENGINE_BIT_MODEL_H_

#include <cstdint>
#include <span>
#include <vector>

namespace corvenna {
namespace bit_model {

using Bits = std::vector<bool>;
using Bytes = std::vector<uint8_t>;

inline void SetRange(Bits& bits, int32_t start, int32_t length, bool value) {
  for (int32_t i = start; i < start + length; ++i) bits[i] = value;
}

// The first index at or after from whose bit equals value, or -1.
inline int32_t Next(const Bits& bits, int32_t from, bool value) {
  for (int32_t i = from; i < static_cast<int32_t>(bits.size()); ++i) {
    if (bits[i] == value) return i;
  }
  return -1;
}

inline int32_t Count(const Bits& bits, int32_t start, int32_t length) {
  int32_t count = 0;
  for (int32_t i = start; i < start + length; ++i) count += bits[i];
  return count;
}

// Byte i / 8 holds bit i at i % 8; the stream ends with the last 64-bit word
// holding a set bit, and never runs past the byte of the last bit.
inline Bytes Stream(const Bits& bits) {
  int32_t last_set = -1;
  for (int32_t i = 0; i < static_cast<int32_t>(bits.size()); ++i) {
    if (bits[i]) last_set = i;
  }
  if (last_set == -1) return {};
  size_t word_bytes = (last_set / 64 + 1) * 8;
  size_t bit_bytes = (bits.size() - 1) / 8 + 1;
  Bytes bytes(word_bytes < bit_bytes ? word_bytes : bit_bytes, 0);
  for (int32_t i = 0; i <= last_set; ++i) {
    if (bits[i]) bytes[i / 8] |= uint8_t(1u << (i % 8));
  }
  return bytes;
}

inline Bytes Copy(std::span<const uint8_t> bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

}  // namespace bit_model
}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_ENGINE_BIT_MODEL_H_
