// Helpers shared by the hash, MAC and checksum tests: text as bytes, the
// OpenSSL reference, and a scope that makes one SHA-256 table the active one.
#ifndef CORVENNA_TESTS_CRYPTO_HASH_TEST_UTIL_H_
#define CORVENNA_TESTS_CRYPTO_HASH_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "tests/crypto/test_bytes.h"

namespace corvenna {

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// OpenSSL's deprecated low-level contexts are the only way to start a hash
// from a chosen state; tests that use them say so.
#define CORVENNA_ALLOW_DEPRECATED_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define CORVENNA_ALLOW_DEPRECATED_END _Pragma("GCC diagnostic pop")

CORVENNA_ALLOW_DEPRECATED_BEGIN
// SHA-256 computed by OpenSSL; with zero_iv its state words start at zero.
inline std::vector<uint8_t> ReferenceSha256(const void* data, size_t length, bool zero_iv) {
  SHA256_CTX context;
  SHA256_Init(&context);
  if (zero_iv)
    for (auto& word : context.h) word = 0;
  SHA256_Update(&context, data, length);
  std::vector<uint8_t> digest(32);
  SHA256_Final(digest.data(), &context);
  return digest;
}
CORVENNA_ALLOW_DEPRECATED_END

// Makes `table` the active SHA-256 table for the life of the scope.
class ScopedSha256Table {
 public:
  explicit ScopedSha256Table(const HashFunctionTable* table)
      : saved_(Sha256ActiveTable.exchange(table)) {}
  ~ScopedSha256Table() { Sha256ActiveTable.store(saved_); }
  ScopedSha256Table(const ScopedSha256Table&) = delete;
  ScopedSha256Table& operator=(const ScopedSha256Table&) = delete;

 private:
  const HashFunctionTable* saved_;
};

struct NamedSha256Table {
  const char* name;
  const HashFunctionTable* table;
};

inline void PrintTo(const NamedSha256Table& table, std::ostream* out) {
  *out << table.name;
}

inline const NamedSha256Table kSha256Tables[] = {{"scalar", &Sha256ScalarTable},
                                                 {"sse2", &Sha256VectorTable}};

inline std::string TableName(const testing::TestParamInfo<NamedSha256Table>& info) {
  return info.param.name;
}

}  // namespace corvenna

#endif  // CORVENNA_TESTS_CRYPTO_HASH_TEST_UTIL_H_
