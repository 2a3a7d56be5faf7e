// Byte strings for the crypto tests: hex text both ways and reproducible
// random bytes.
#ifndef CORVENNA_TESTS_CRYPTO_TEST_BYTES_H_
#define CORVENNA_TESTS_CRYPTO_TEST_BYTES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace corvenna {

inline std::string Hex(const void* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  const uint8_t* p = static_cast<const uint8_t*>(data);
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[p[i] >> 4];
    text += kDigits[p[i] & 15];
  }
  return text;
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  return Hex(bytes.data(), bytes.size());
}

inline std::vector<uint8_t> FromHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Any standard random engine; the same seed gives the same bytes.
template <typename Engine>
std::vector<uint8_t> RandomBytes(Engine& random, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes) b = uint8_t(random());
  return bytes;
}

}  // namespace corvenna

#endif  // CORVENNA_TESTS_CRYPTO_TEST_BYTES_H_
