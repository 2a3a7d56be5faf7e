// XTS on 4 KiB units, the vault's common page size, against OpenSSL in the
// same run: XTS-AES-256 against EVP aes-256-xts (with the active AES table,
// and with the portable one for reference), XTS-Camellia-256 against
// Camellia-256-ECB (OpenSSL has no Camellia XTS). After the runs prints
// OpenSSL's time over ours per case (our throughput over OpenSSL's); the goal
// for XTS-AES-256 with AES-NI is at least 0.8. Use --benchmark_repetitions
// on a busy machine: the fastest repetition counts.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "crypto/aes.h"
#include "crypto/xts.h"

namespace corvenna {
namespace {

// Measures bulk encryption and decryption of one buffer that is transformed in place, so each
// iteration's output is the next one's input. Every case builds its own Fixture, and key setup
// stays outside the timed loop. The AES cases also depend on the global AesActiveTable, which main
// reads after selection and XtsAesOurs swaps for the length of a case.
constexpr uint32_t kUnitBytes = 4096;

// Key and data come from a fixed seed, so every case starts from the same bytes. The 64 key bytes
// hold the two 256-bit keys that XTS needs. The schedules stay uninitialized until a case's key
// setup fills them.
struct Fixture {
  alignas(16) uint8_t key[64];
  alignas(16) uint8_t aes_schedule[kXtsAesScheduleBytes];
  alignas(16) uint8_t camellia_schedule[kXtsCamelliaScheduleBytes];
  alignas(16) uint8_t data[kUnitBytes];
  Fixture() {
    std::mt19937 random(7);
    for (uint8_t& byte : key) byte = uint8_t(random());
    for (uint8_t& byte : data) byte = uint8_t(random());
  }
};

void XtsAesOurs(benchmark::State& state, bool encrypt, const AesFunctionTable* table) {
  const AesFunctionTable* saved = AesActiveTable.load();
  // Stored before the key schedule is built, so that key setup and the unit calls run under the
  // same table.
  AesActiveTable.store(table);
  Fixture f;
  (encrypt ? XtsAes256SetEncryptKey : XtsAes256SetDecryptKey)(nullptr, f.aes_schedule, f.key, 64);
  auto unit_function = encrypt ? XtsAes256EncryptUnit : XtsAes256DecryptUnit;
  // The unit number changes on every iteration, so a tweak is never reused and its computation is
  // part of the measured time.
  uint64_t unit = 0;
  for (auto _ : state) {
    unit_function(nullptr, f.aes_schedule, unit++, f.data, kUnitBytes);
    benchmark::DoNotOptimize(f.data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kUnitBytes);
  // Puts the previous table back, so a portable case does not change what later code finds active.
  AesActiveTable.store(saved);
}

void XtsAesOpenSsl(benchmark::State& state, bool encrypt) {
  Fixture f;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // Loads cipher, key and direction once; the loop then changes only the IV.
  EVP_CipherInit_ex(context, EVP_aes_256_xts(), nullptr, f.key, nullptr, encrypt ? 1 : 0);
  uint8_t iv[16] = {};
  uint64_t unit = 0;
  int length = 0;
  for (auto _ : state) {
    // The tweak is the unit number in little-endian order, with the upper eight bytes zero: unit
    // 258 (0x0102) gives iv[0] = 2 and iv[1] = 1.
    for (int i = 0; i < 8; ++i) iv[i] = uint8_t(unit >> (8 * i));
    ++unit;
    // Null cipher and key keep the expanded key, and -1 keeps the direction, so this only starts a
    // new unit. It belongs in the timed loop, since our unit function also takes a new unit number
    // per call.
    EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, iv, -1);
    EVP_CipherUpdate(context, f.data, &length, f.data, int(kUnitBytes));
    benchmark::DoNotOptimize(f.data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kUnitBytes);
  EVP_CIPHER_CTX_free(context);
}

void XtsCamelliaOurs(benchmark::State& state, bool encrypt) {
  Fixture f;
  (encrypt ? XtsCamellia256SetEncryptKey : XtsCamellia256SetDecryptKey)(
      nullptr, f.camellia_schedule, f.key, 64);
  auto unit_function = encrypt ? XtsCamellia256EncryptUnit : XtsCamellia256DecryptUnit;
  uint64_t unit = 0;
  for (auto _ : state) {
    unit_function(nullptr, f.camellia_schedule, unit++, f.data, kUnitBytes);
    benchmark::DoNotOptimize(f.data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kUnitBytes);
}

void CamelliaEcbOpenSsl(benchmark::State& state, bool encrypt) {
  Fixture f;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // ECB uses only the first 32 key bytes and has no tweak, so this peer does less work per unit
  // than XTS.
  EVP_CipherInit_ex(context, EVP_camellia_256_ecb(), nullptr, f.key, nullptr, encrypt ? 1 : 0);
  // With padding on, decryption would hold back the last 16-byte block of each update. With it
  // off, every call turns 4096 bytes into 4096 bytes.
  EVP_CIPHER_CTX_set_padding(context, 0);
  int length = 0;
  for (auto _ : state) {
    EVP_CipherUpdate(context, f.data, &length, f.data, int(kUnitBytes));
    benchmark::DoNotOptimize(f.data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kUnitBytes);
  EVP_CIPHER_CTX_free(context);
}

}  // namespace
}  // namespace corvenna

int main(int argc, char** argv) {
  using namespace corvenna;
  // Must come before the load below, which captures the chosen table for the cases.
  bool aesni = AesSelectImpl() != 0;
  const AesFunctionTable* active = AesActiveTable.load();
  for (bool encrypt : {true, false}) {
    std::string direction = encrypt ? "Encrypt" : "Decrypt";
    std::string aes = "XtsAes256" + direction + "4K/",
                camellia = "XtsCamellia256" + direction + "4K/";
    benchmark::RegisterBenchmark((aes + "corvenna").c_str(), XtsAesOurs, encrypt, active);
    benchmark::RegisterBenchmark((aes + "openssl-aes-256-xts").c_str(), XtsAesOpenSsl, encrypt);
    benchmark::RegisterBenchmark((camellia + "corvenna").c_str(), XtsCamelliaOurs, encrypt);
    benchmark::RegisterBenchmark((camellia + "openssl-camellia-ecb").c_str(), CamelliaEcbOpenSsl,
                                 encrypt);
    // The portable table measured apart, against the same peer.
    std::string portable = "XtsAes256" + direction + "4KPortable/";
    // Names the portable table outright, so this case measures it even when AES-NI was selected.
    benchmark::RegisterBenchmark((portable + "corvenna").c_str(), XtsAesOurs, encrypt,
                                 &AesPortableTable);
    benchmark::RegisterBenchmark((portable + "openssl-aes-256-xts").c_str(), XtsAesOpenSsl,
                                 encrypt);
  }
  std::printf("AES table in use: %s\n", aesni ? "AES-NI" : "portable");
  return bench::RunWithPeerRatios(argc, argv);
}
