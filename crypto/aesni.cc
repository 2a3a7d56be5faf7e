/*
 * Expands AES keys, transforms single blocks and runs XTS-AES-256 data units with AES-NI
 * intrinsics. The expansion functions write round keys into the caller's schedule, and
 * AesniInvertSchedule rewrites an encryption schedule in place for decryption. The block functions
 * and the tail of XtsRun pass those keys to Rounds, while full groups of eight blocks go through
 * an interleaved form of the same round sequence. The schedule is the only state carried between
 * calls, so it must be expanded for the right direction and key size first.
 */
#include "crypto/aesni.h"

#include <immintrin.h>

// Only these functions may contain AES instructions; the rest of the
// library is built for the baseline processor.
#define CORVENNA_AESNI __attribute__((target("aes,sse2")))
#define CORVENNA_AESNI_INLINE __attribute__((target("aes,sse2"), always_inline)) inline

namespace corvenna {
namespace {

CORVENNA_AESNI_INLINE __m128i* RoundKeys(AesKeySchedule* schedule) {
  return reinterpret_cast<__m128i*>(schedule->bytes);
}
CORVENNA_AESNI_INLINE const __m128i* RoundKeys(const AesKeySchedule* schedule) {
  return reinterpret_cast<const __m128i*>(schedule->bytes);
}

// Word j of the result is the XOR of words 0 to j of the value.
CORVENNA_AESNI_INLINE __m128i WordPrefixXor(__m128i value) {
  // Words (a, b, c, d) become (a, a^b, b^c, c^d), then (a, b, a^c, b^d), and after the third step
  // (a, a^b, a^b^c, a^b^c^d).
  value = _mm_xor_si128(value, _mm_slli_si128(value, 4));
  value = _mm_xor_si128(value, _mm_slli_si128(value, 4));
  return _mm_xor_si128(value, _mm_slli_si128(value, 4));
}

// (word 3 of a in every word) xor b xor (b up by one word).
CORVENNA_AESNI_INLINE __m128i Key192Step(__m128i a, __m128i b) {
  // Only words 0 and 1 of the result count: a3^b0 and a3^b0^b1, the fifth and sixth words of a
  // 192-bit step. The upper half is leftover that is never stored.
  return _mm_xor_si128(_mm_shuffle_epi32(a, 0xFF), _mm_xor_si128(b, _mm_slli_si128(b, 4)));
}

template <int kConstant>
CORVENNA_AESNI_INLINE __m128i Key128Next(__m128i previous) {
  // The constant is a template argument because the instruction takes it as an immediate. 0xFF
  // copies word 3, RotWord(SubWord(word 3 of previous)) ^ kConstant, to all four words.
  __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(previous, kConstant), 0xFF);
  return _mm_xor_si128(WordPrefixXor(previous), t);
}

// Round key i of a 256-bit expansion from keys i-2 and i-1: even steps take
// RotWord(SubWord) with a round constant, odd steps SubWord alone.
template <int kConstant, bool kEven>
CORVENNA_AESNI_INLINE __m128i Key256Next(__m128i two_back, __m128i one_back) {
  __m128i assist = _mm_aeskeygenassist_si128(one_back, kEven ? kConstant : 0);
  // 0xFF picks word 3 of the assist value, rotated and with the constant; 0xAA picks word 2, plain
  // SubWord of the same source word.
  __m128i t = _mm_shuffle_epi32(assist, kEven ? 0xFF : 0xAA);
  return _mm_xor_si128(WordPrefixXor(two_back), t);
}

// Six words of the 192-bit recurrence: F (four words) and L (two words).
template <int kConstant>
CORVENNA_AESNI_INLINE void Key192Next(__m128i& f, __m128i& l) {
  // 0x55 picks word 1, computed from word 1 of l, the last of the six current words. f must be
  // updated before l, which continues the chain from word 3 of the new f.
  __m128i t = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(l, kConstant), 0x55);
  f = _mm_xor_si128(WordPrefixXor(f), t);
  l = Key192Step(f, l);
}

// Low half from a, high half from the low half of b.
CORVENNA_AESNI_INLINE __m128i LowLow(__m128i a, __m128i b) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 0));
}
// Low half from the high half of a, high half from the low half of b.
CORVENNA_AESNI_INLINE __m128i HighLow(__m128i a, __m128i b) {
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
}

// Two steps make twelve words, three round keys: the L before them with the
// low half of the first F, the high half of that F with its L, then the
// second F. The second step's L goes into the next pair's first round key.
template <int kFirst, int kSecond>
CORVENNA_AESNI_INLINE void Key192TwoSteps(__m128i& f, __m128i& l, __m128i* round_keys) {
  // Key192Next overwrites l, so the old value is kept for the first round key. In a key's first
  // call previous_l holds words 4 and 5, f becomes 6 to 9 and l 10 and 11; the stores write words
  // 4 to 15, and l leaves with 16 and 17.
  __m128i previous_l = l;
  Key192Next<kFirst>(f, l);
  _mm_store_si128(round_keys, LowLow(previous_l, f));
  _mm_store_si128(round_keys + 1, HighLow(f, l));
  Key192Next<kSecond>(f, l);
  _mm_store_si128(round_keys + 2, f);
}

template <bool kDecrypt>
CORVENNA_AESNI_INLINE __m128i Round(__m128i x, __m128i key) {
  return kDecrypt ? _mm_aesdec_si128(x, key) : _mm_aesenc_si128(x, key);
}

template <bool kDecrypt>
CORVENNA_AESNI_INLINE __m128i LastRound(__m128i x, __m128i key) {
  return kDecrypt ? _mm_aesdeclast_si128(x, key) : _mm_aesenclast_si128(x, key);
}

// The round count is only compared with 10 and 12.
template <bool kDecrypt>
CORVENNA_AESNI_INLINE __m128i Rounds(__m128i x, const __m128i* k, uint8_t rounds) {
  x = _mm_xor_si128(x, _mm_load_si128(k));
#pragma GCC unroll 9
  // Rounds 1 to 9 are common to all key sizes. With rounds = 12, keys 10 and 11 add two full
  // rounds and key 12 closes; with 14, keys 10 to 13 add four and key 14 closes.
  for (int i = 1; i < 10; ++i) x = Round<kDecrypt>(x, _mm_load_si128(k + i));
  if (rounds <= 10) return LastRound<kDecrypt>(x, _mm_load_si128(k + 10));
  x = Round<kDecrypt>(x, _mm_load_si128(k + 10));
  x = Round<kDecrypt>(x, _mm_load_si128(k + 11));
  if (rounds <= 12) return LastRound<kDecrypt>(x, _mm_load_si128(k + 12));
  x = Round<kDecrypt>(x, _mm_load_si128(k + 12));
  x = Round<kDecrypt>(x, _mm_load_si128(k + 13));
  return LastRound<kDecrypt>(x, _mm_load_si128(k + 14));
}

// Multiplication by x in GF(2^128), the tweak read as a little-endian
// number: shift every 32-bit lane left, carry each lane's top bit into the
// next lane and the top bit of the whole into 0x87 of byte 0.
CORVENNA_AESNI_INLINE __m128i MulAlpha(__m128i t) {
  // The arithmetic shift turns each lane into all ones or zero by its top bit, and 0x93 moves lane
  // i to i + 1 and lane 3 to lane 0. If only bit 31 is set the result is bit 32; if only bit 127,
  // it is 0x87.
  __m128i carries = _mm_shuffle_epi32(_mm_srai_epi32(t, 31), 0x93);
  carries = _mm_and_si128(carries, _mm_set_epi32(1, 1, 1, 0x87));
  return _mm_xor_si128(_mm_slli_epi32(t, 1), carries);
}

constexpr int kLanes = 8;

template <bool kDecrypt>
CORVENNA_AESNI_INLINE void XtsRun(const AesKeySchedule* data_schedule,
                                  const AesKeySchedule* tweak_schedule, uint64_t unit,
                                  uint8_t* data, uint32_t length) {
  uint32_t blocks = length / 16;
  if (blocks == 0) return;
  const __m128i* k = RoundKeys(data_schedule);
  // The unit number fills the low 64 bits, the rest is zero. XTS encrypts the tweak in both
  // directions, hence Rounds<false> whatever kDecrypt is.
  __m128i tweak = Rounds<false>(_mm_set_epi64x(0, int64_t(unit)), RoundKeys(tweak_schedule), 14);
  __m128i* block = reinterpret_cast<__m128i*>(data);
  for (; blocks >= kLanes; blocks -= kLanes, block += kLanes) {
    __m128i t[kLanes], x[kLanes];
    __m128i key = _mm_load_si128(k);
#pragma GCC unroll 8
    // Each lane keeps its tweak in t because it is XORed in again after the last round. Round key
    // 0 is applied here too, so the round loop starts at 1.
    for (int i = 0; i < kLanes; ++i) {
      t[i] = tweak;
      tweak = MulAlpha(tweak);
      x[i] = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(block + i), t[i]), key);
    }
#pragma GCC unroll 14
    // Rounds form the outer loop so that eight independent AES instructions follow one another and
    // can overlap in the pipeline, instead of each waiting for the one before.
    for (int r = 1; r < 14; ++r) {
      key = _mm_load_si128(k + r);
#pragma GCC unroll 8
      for (int i = 0; i < kLanes; ++i) x[i] = Round<kDecrypt>(x[i], key);
    }
    key = _mm_load_si128(k + 14);
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; ++i) {
      x[i] = LastRound<kDecrypt>(x[i], key);
      _mm_storeu_si128(block + i, _mm_xor_si128(x[i], t[i]));
    }
  }
  // Takes the 0 to 7 blocks left over, continuing with the tweak the grouped loop ended on: of 10
  // blocks, numbers 8 and 9 are done here.
  for (; blocks > 0; --blocks, ++block) {
    __m128i x = _mm_xor_si128(_mm_loadu_si128(block), tweak);
    x = Rounds<kDecrypt>(x, k, 14);
    _mm_storeu_si128(block, _mm_xor_si128(x, tweak));
    tweak = MulAlpha(tweak);
  }
}

CORVENNA_AESNI void Encrypt128(const uint8_t* in, const AesKeySchedule* s, uint8_t* out) {
  AesniEncryptBlock(in, s, out, 10);
}
CORVENNA_AESNI void Encrypt192(const uint8_t* in, const AesKeySchedule* s, uint8_t* out) {
  AesniEncryptBlock(in, s, out, 12);
}
CORVENNA_AESNI void Encrypt256(const uint8_t* in, const AesKeySchedule* s, uint8_t* out) {
  AesniEncryptBlock(in, s, out, 14);
}
CORVENNA_AESNI void Decrypt128(const uint8_t* in, const AesKeySchedule* s, uint8_t* out) {
  AesniDecryptBlock(in, s, out, 10);
}
CORVENNA_AESNI void Decrypt192(const uint8_t* in, const AesKeySchedule* s, uint8_t* out) {
  AesniDecryptBlock(in, s, out, 12);
}
CORVENNA_AESNI void Decrypt256(const uint8_t* in, const AesKeySchedule* s, uint8_t* out) {
  AesniDecryptBlock(in, s, out, 14);
}

}  // namespace

CORVENNA_AESNI void AesniExpandEncKey128(const uint8_t* key, AesKeySchedule* schedule) {
  __m128i* k = RoundKeys(schedule);
  __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  _mm_store_si128(k, r);
  _mm_store_si128(k + 1, r = Key128Next<0x01>(r));
  _mm_store_si128(k + 2, r = Key128Next<0x02>(r));
  _mm_store_si128(k + 3, r = Key128Next<0x04>(r));
  _mm_store_si128(k + 4, r = Key128Next<0x08>(r));
  _mm_store_si128(k + 5, r = Key128Next<0x10>(r));
  _mm_store_si128(k + 6, r = Key128Next<0x20>(r));
  _mm_store_si128(k + 7, r = Key128Next<0x40>(r));
  _mm_store_si128(k + 8, r = Key128Next<0x80>(r));
  // Doubling 0x80 in AES's field overflows the byte and reduces to 0x1B, then 0x36; hence the
  // break in the powers of two.
  _mm_store_si128(k + 9, r = Key128Next<0x1B>(r));
  _mm_store_si128(k + 10, Key128Next<0x36>(r));
}

CORVENNA_AESNI void AesniExpandEncKey192(const uint8_t* key, AesKeySchedule* schedule) {
  __m128i* k = RoundKeys(schedule);
  __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  // Loads just the 8 remaining key bytes; a 16-byte load would read past a 24-byte key.
  __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(key + 16));
  _mm_store_si128(k, f);
  Key192TwoSteps<0x01, 0x02>(f, l, k + 1);
  Key192TwoSteps<0x04, 0x08>(f, l, k + 4);
  Key192TwoSteps<0x10, 0x20>(f, l, k + 7);
  Key192TwoSteps<0x40, 0x80>(f, l, k + 10);
}

CORVENNA_AESNI void AesniExpandEncKey256(const uint8_t* key, AesKeySchedule* schedule) {
  __m128i* k = RoundKeys(schedule);
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  _mm_store_si128(k, a);
  _mm_store_si128(k + 1, b);
  // a holds the latest even round key and b the latest odd one. Each call needs the previous
  // result, so the lines cannot be reordered.
  _mm_store_si128(k + 2, a = Key256Next<0x01, true>(a, b));
  _mm_store_si128(k + 3, b = Key256Next<0, false>(b, a));
  _mm_store_si128(k + 4, a = Key256Next<0x02, true>(a, b));
  _mm_store_si128(k + 5, b = Key256Next<0, false>(b, a));
  _mm_store_si128(k + 6, a = Key256Next<0x04, true>(a, b));
  _mm_store_si128(k + 7, b = Key256Next<0, false>(b, a));
  _mm_store_si128(k + 8, a = Key256Next<0x08, true>(a, b));
  _mm_store_si128(k + 9, b = Key256Next<0, false>(b, a));
  _mm_store_si128(k + 10, a = Key256Next<0x10, true>(a, b));
  _mm_store_si128(k + 11, b = Key256Next<0, false>(b, a));
  _mm_store_si128(k + 12, a = Key256Next<0x20, true>(a, b));
  _mm_store_si128(k + 13, b = Key256Next<0, false>(b, a));
  _mm_store_si128(k + 14, Key256Next<0x40, true>(a, b));
}

// The outer two keys swap without InvMixColumns, since the initial XOR and AESDECLAST take them
// plain. For 10 rounds the loop swaps pairs (1,9), (2,8), (3,7) and (4,6), and key 5, its own
// mirror, is transformed alone. A second call does not restore the encryption schedule.
CORVENNA_AESNI void AesniInvertSchedule(AesKeySchedule* schedule, uint8_t rounds) {
  __m128i* k = RoundKeys(schedule);
  __m128i first = _mm_load_si128(k), last = _mm_load_si128(k + rounds);
  _mm_store_si128(k, last);
  _mm_store_si128(k + rounds, first);
  for (int i = 1; i <= (rounds - 1) / 2; ++i) {
    __m128i a = _mm_load_si128(k + i), b = _mm_load_si128(k + rounds - i);
    _mm_store_si128(k + i, _mm_aesimc_si128(b));
    _mm_store_si128(k + rounds - i, _mm_aesimc_si128(a));
  }
  if (rounds % 2 == 0)
    _mm_store_si128(k + rounds / 2, _mm_aesimc_si128(_mm_load_si128(k + rounds / 2)));
}

CORVENNA_AESNI void AesniExpandDecKey128(const uint8_t* key, AesKeySchedule* schedule) {
  AesniExpandEncKey128(key, schedule);
  AesniInvertSchedule(schedule, 10);
}
CORVENNA_AESNI void AesniExpandDecKey192(const uint8_t* key, AesKeySchedule* schedule) {
  AesniExpandEncKey192(key, schedule);
  AesniInvertSchedule(schedule, 12);
}
CORVENNA_AESNI void AesniExpandDecKey256(const uint8_t* key, AesKeySchedule* schedule) {
  AesniExpandEncKey256(key, schedule);
  AesniInvertSchedule(schedule, 14);
}

CORVENNA_AESNI void AesniEncryptBlock(const uint8_t* input, const AesKeySchedule* schedule,
                                      uint8_t* output, uint8_t rounds) {
  // The whole block is in a register before the store, so input and output may be the same buffer.
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input));
  x = Rounds<false>(x, RoundKeys(schedule), rounds);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(output), x);
}

CORVENNA_AESNI void AesniDecryptBlock(const uint8_t* input, const AesKeySchedule* schedule,
                                      uint8_t* output, uint8_t rounds) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input));
  x = Rounds<true>(x, RoundKeys(schedule), rounds);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(output), x);
}

CORVENNA_AESNI void AesniXts256EncryptUnit(const AesKeySchedule* data_schedule,
                                           const AesKeySchedule* tweak_schedule, uint64_t unit,
                                           uint8_t* data, uint32_t length) {
  XtsRun<false>(data_schedule, tweak_schedule, unit, data, length);
}

CORVENNA_AESNI void AesniXts256DecryptUnit(const AesKeySchedule* data_schedule,
                                           const AesKeySchedule* tweak_schedule, uint64_t unit,
                                           uint8_t* data, uint32_t length) {
  XtsRun<true>(data_schedule, tweak_schedule, unit, data, length);
}

// Initialised by position. The expansion functions share one signature and the block functions
// another, so swapping two entries within either set would still compile.
const AesFunctionTable AesniTable = {
    AesniExpandEncKey128, AesniExpandEncKey192, AesniExpandEncKey256, AesniExpandDecKey128,
    AesniExpandDecKey192, AesniExpandDecKey256, Encrypt128,           Encrypt192,
    Encrypt256,           Decrypt128,           Decrypt192,           Decrypt256,
};

}  // namespace corvenna
