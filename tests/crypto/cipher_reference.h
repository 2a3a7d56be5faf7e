// Test helpers for the block-cipher tests: aligned buffers, the AES table under test, and OpenSSL
// as the reference (tests only).
#ifndef CORVENNA_TESTS_CRYPTO_CIPHER_REFERENCE_H_
#define CORVENNA_TESTS_CRYPTO_CIPHER_REFERENCE_H_

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/cpu_features.h"
#include "tests/crypto/test_bytes.h"

namespace corvenna::testing {

using Bytes = std::vector<uint8_t>;

// A buffer aligned to 16 bytes with room before and after, so overruns can
// be seen: the usable bytes start at data().
class AlignedBuffer {
 public:
  explicit AlignedBuffer(size_t size, uint8_t fill = 0xA5)
      : storage_(size + 64, fill), size_(size) {}
  uint8_t* data() {
    uintptr_t address = reinterpret_cast<uintptr_t>(storage_.data()) + 32;
    return reinterpret_cast<uint8_t*>((address + 15) & ~uintptr_t(15));
  }
  size_t size() const { return size_; }
  Bytes bytes() { return Bytes(data(), data() + size_); }
  // True when nothing outside [data(), data() + size()) changed from `fill`.
  bool SurroundingsUntouched(uint8_t fill = 0xA5) {
    for (uint8_t* p = storage_.data(); p < data(); ++p)
      if (*p != fill) return false;
    for (uint8_t* p = data() + size_; p < storage_.data() + storage_.size(); ++p)
      if (*p != fill) return false;
    return true;
  }

 private:
  Bytes storage_;
  size_t size_;
};

// The two AES tables; the AES-NI one only where the processor has it.
struct AesTableCase {
  const char* name;
  const AesFunctionTable* table;
};

inline std::vector<AesTableCase> AvailableAesTables() {
  std::vector<AesTableCase> tables = {{"portable", &AesPortableTable}};
  if (CpuHasAesni()) tables.push_back({"aesni", &AesniTable});
  return tables;
}

// Makes `table` the active AES table for the scope.
class ScopedAesTable {
 public:
  explicit ScopedAesTable(const AesFunctionTable* table) : saved_(AesActiveTable.load()) {
    AesActiveTable.store(table);
  }
  ~ScopedAesTable() { AesActiveTable.store(saved_); }

 private:
  const AesFunctionTable* saved_;
};

// One-shot OpenSSL cipher run without padding; iv may be null.
inline Bytes OpenSslCipher(const EVP_CIPHER* cipher, bool encrypt, const Bytes& key,
                           const uint8_t* iv, const Bytes& input) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  Bytes out(input.size() + 32);
  int length = 0, final_length = 0;
  bool ok = EVP_CipherInit_ex(context, cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
            EVP_CipherUpdate(context, out.data(), &length, input.data(), int(input.size())) == 1 &&
            EVP_CipherFinal_ex(context, out.data() + length, &final_length) == 1;
  EVP_CIPHER_CTX_free(context);
  EXPECT_TRUE(ok) << "OpenSSL refused the operation";
  out.resize(size_t(length + final_length));
  return out;
}

}  // namespace corvenna::testing

#endif  // CORVENNA_TESTS_CRYPTO_CIPHER_REFERENCE_H_
