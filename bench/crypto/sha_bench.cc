// SHA-256 and SHA-512 over short and page-sized messages against OpenSSL.
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"

namespace corvenna {
namespace {

using bench::RandomBuffer;

// Times one-shot SHA-256 and SHA-512 calls on a random buffer, with each hash wrapped in a lambda
// that gives it the same (data, size, output) signature. RegisterSize pairs each variant with an
// OpenSSL case of the same name prefix. The lambda is copied into the registered body, which runs
// after registration has returned.
template <typename Hash>
void Register(const std::string& name, size_t size, Hash hash) {
  benchmark::RegisterBenchmark(name.c_str(), [size, hash](benchmark::State& state) {
    std::vector<uint8_t> buffer = RandomBuffer(size);
    // Sized for SHA-512; SHA-256 fills only the first 32 bytes.
    uint8_t digest[64];
    for (auto _ : state) {
      hash(buffer.data(), size, digest);
      benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * size));
  });
}

void RegisterSize(const std::string& label, size_t size) {
  // The lambdas also even out argument order: Sha256Hash and Sha512Hash take the output first.
  Register(
      "sha256 " + label + " active/corvenna", size,
      [](const uint8_t* d, size_t n, uint8_t* o) { Sha256Digest(nullptr, d, uint32_t(n), o, 0); });
  Register("sha256 " + label + " active/openssl", size,
           [](const uint8_t* d, size_t n, uint8_t* o) { SHA256(d, n, o); });
  Register("sha256 " + label + " scalar/corvenna", size,
           [](const uint8_t* d, size_t n, uint8_t* o) { Sha256Hash(o, d, n); });
  Register("sha256 " + label + " scalar/openssl", size,
           [](const uint8_t* d, size_t n, uint8_t* o) { SHA256(d, n, o); });
  Register("sha512 " + label + " scalar/corvenna", size,
           [](const uint8_t* d, size_t n, uint8_t* o) { Sha512Hash(o, d, n); });
  Register("sha512 " + label + " scalar/openssl", size,
           [](const uint8_t* d, size_t n, uint8_t* o) { SHA512(d, n, o); });
  Register("sha512 " + label + " sse2/corvenna", size,
           [](const uint8_t* d, size_t n, uint8_t* o) { Sha512VectorHash(o, d, n); });
  Register("sha512 " + label + " sse2/openssl", size,
           [](const uint8_t* d, size_t n, uint8_t* o) { SHA512(d, n, o); });
}

}  // namespace
}  // namespace corvenna

int main(int argc, char** argv) {
  // Called before any case runs, so the active rows do not depend on the order of the cases.
  corvenna::Sha256SelectImpl();
  // With padding, 64 bytes take two SHA-256 blocks (64 + 9 = 73 bytes) but one SHA-512 block (64 +
  // 17 = 81 of 128), so padding weighs heavily here; 4096 bytes take 65 and 33.
  corvenna::RegisterSize("64B", 64);
  corvenna::RegisterSize("4KiB", 4096);
  return corvenna::bench::RunWithPeerRatios(argc, argv);
}
