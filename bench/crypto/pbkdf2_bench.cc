// PBKDF2-HMAC-SHA-256 as the vault uses it (4096 iterations, 32-byte salt,
// 32-byte output) against OpenSSL's PKCS5_PBKDF2_HMAC.
#include <openssl/evp.h>

#include "bench/peer_ratio.h"
#include "crypto/hmac_sha256.h"
#include "crypto/sha256.h"

namespace corvenna {
namespace {

// Times one full key derivation per iteration, once for each SHA-256 table and against OpenSSL.
// All cases share the password, salt and iteration count below, so the implementation is the only
// difference. RunWithPeerRatios runs the cases after registration.
const char kPassword[] = "correct horse battery staple";
// Only 16 values are listed; the other 16 bytes are zero, and sizeof still passes 32.
const uint8_t kSalt[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint32_t kIterations = 4096;

void Register(const char* name, const HashFunctionTable* table) {
  benchmark::RegisterBenchmark(name, [table](benchmark::State& state) {
    // Set inside the body because registration finishes before any case runs; set outside, the
    // last table would serve both.
    Sha256ActiveTable = table;
    uint8_t key[32];
    for (auto _ : state) {
      // The password length leaves out the terminating NUL.
      Pbkdf2HmacSha256(nullptr, kPassword, sizeof(kPassword) - 1, kSalt, sizeof(kSalt), kIterations,
                       key, sizeof(key), 0);
      benchmark::DoNotOptimize(key);
    }
  });
}

void RegisterAll() {
  Register("pbkdf2 4096x32B sse2/corvenna", &Sha256VectorTable);
  Register("pbkdf2 4096x32B scalar/corvenna", &Sha256ScalarTable);
  // OpenSSL ignores the table, so the same body is registered under both prefixes.
  for (const char* name : {"pbkdf2 4096x32B sse2/openssl", "pbkdf2 4096x32B scalar/openssl"}) {
    benchmark::RegisterBenchmark(name, [](benchmark::State& state) {
      uint8_t key[32];
      for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(kPassword, sizeof(kPassword) - 1, kSalt, sizeof(kSalt), kIterations,
                          EVP_sha256(), sizeof(key), key);
        benchmark::DoNotOptimize(key);
      }
    });
  }
}

}  // namespace
}  // namespace corvenna

int main(int argc, char** argv) {
  corvenna::RegisterAll();
  return corvenna::bench::RunWithPeerRatios(argc, argv);
}
