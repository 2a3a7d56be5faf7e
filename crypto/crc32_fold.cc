// Carry-less-multiply folding for CRC-32: four 128-bit lanes fold 64 bytes
// per step, then one lane folds 16 bytes per step, and a Barrett reduction
// gives the 32-bit remainder. Compiled for SSE4.2 and PCLMULQDQ per function
// only, so the rest of the library runs on processors without them.
#include <immintrin.h>

#include "crypto/crc32.h"

namespace corvenna {
namespace {

// Pairs of multipliers for the bit-reflected polynomial, low half first.
alignas(16) constexpr uint64_t kFold64[2] = {0x154442BD4, 0x1C6E41596};
alignas(16) constexpr uint64_t kFold16[2] = {0x1751997D0, 0x0CCAA009E};
alignas(16) constexpr uint64_t kFold32[2] = {0x163CD6124, 0};
alignas(16) constexpr uint64_t kBarrett[2] = {0x1DB710641, 0x1F7011641};

#define CRC_FOLD_TARGET __attribute__((target("sse4.2,pclmul")))

CRC_FOLD_TARGET inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// (low half of x times the low constant) xor (high half times the high one).
CRC_FOLD_TARGET inline __m128i Fold(__m128i x, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, constants, 0x00),
                       _mm_clmulepi64_si128(x, constants, 0x11));
}

}  // namespace

CRC_FOLD_TARGET uint32_t Crc32Pclmul(const void* data, uint64_t length, uint32_t crc_register) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(int(crc_register)));
  __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
  p += 64;
  length -= 64;

  const __m128i fold64 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold64));
  for (; length > 63; length -= 64, p += 64) {
    x1 = _mm_xor_si128(Fold(x1, fold64), Load(p));
    x2 = _mm_xor_si128(Fold(x2, fold64), Load(p + 16));
    x3 = _mm_xor_si128(Fold(x3, fold64), Load(p + 32));
    x4 = _mm_xor_si128(Fold(x4, fold64), Load(p + 48));
  }

  const __m128i fold16 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold16));
  __m128i x = _mm_xor_si128(Fold(x1, fold16), x2);
  x = _mm_xor_si128(Fold(x, fold16), x3);
  x = _mm_xor_si128(Fold(x, fold16), x4);
  for (; length > 15; length -= 16, p += 16) x = _mm_xor_si128(Fold(x, fold16), Load(p));

  // 128 to 64 bits, then 64 to 32 bits.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, fold16, 0x10), _mm_srli_si128(x, 8));
  const __m128i fold32 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold32));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), fold32, 0x00),
                    _mm_srli_si128(x, 4));

  // Barrett reduction: the quotient estimate from u', times P', cancels all
  // but the remainder in bits 32 to 63.
  const __m128i barrett = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

#undef CRC_FOLD_TARGET

}  // namespace corvenna
