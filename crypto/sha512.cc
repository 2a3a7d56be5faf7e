/*
 * Computes SHA-512 with two interchangeable compression functions, CompressScalar and
 * CompressVector, that make the same change to the state for the same 128-byte blocks. Update and
 * Final take one of them as a parameter, and the public functions mostly just bind the choice.
 * Message bytes pass through sha2::Absorb, which compresses whole blocks straight from the
 * caller's data and keeps the remainder in context->block; sha2::Pad then closes the message. Init
 * has to run before the first update, and again before a finished context is reused, because
 * nothing else resets the count and state.
 */
#include "crypto/sha512.h"

#include <algorithm>
#include <cstring>

#include "crypto/sha2_blocks.h"

namespace corvenna {
namespace {

constexpr uint64_t kInitialHash[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                      0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                      0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// CompressVector reads these in pairs with aligned loads, which fault without the 16-byte
// alignment.
alignas(16) constexpr uint64_t kRoundConstants[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

using BlockFunction = sha2::BlockFunction<uint64_t>;

// n must be 1 to 63; with 0 the left shift would be by 64, which is undefined.
inline uint64_t Rotr(uint64_t x, int n) {
  return (x >> n) | (x << (64 - n));
}
inline uint64_t BigSigma0(uint64_t x) {
  return Rotr(x, 28) ^ Rotr(x, 34) ^ Rotr(x, 39);
}
inline uint64_t BigSigma1(uint64_t x) {
  return Rotr(x, 14) ^ Rotr(x, 18) ^ Rotr(x, 41);
}
inline uint64_t SmallSigma0(uint64_t x) {
  return Rotr(x, 1) ^ Rotr(x, 8) ^ (x >> 7);
}
inline uint64_t SmallSigma1(uint64_t x) {
  return Rotr(x, 19) ^ Rotr(x, 61) ^ (x >> 6);
}
// Takes the bit of y where x is 1 and of z where x is 0. With x=1100, y=1010, z=0110: y^z is 1100,
// masked by x it stays 1100, and xor z gives 1010.
inline uint64_t Choose(uint64_t x, uint64_t y, uint64_t z) {
  return ((y ^ z) & x) ^ z;
}
inline uint64_t Majority(uint64_t x, uint64_t y, uint64_t z) {
  return (x & y) | (z & (x | y));
}

// Scalar compression: the schedule lives in a ring of 16 words, each one
// replaced just before the round that uses it.
void CompressScalar(uint64_t* state, const uint8_t* blocks, uint64_t count) {
  // A count of 0 leaves the state alone and reads nothing; Absorb relies on this when less than a
  // whole block remains.
  for (; count > 0; --count, blocks += 128) {
    uint64_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = sha2::LoadBigEndian<uint64_t>(blocks + 8 * i);
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
#define SHA512_FIRST_WK(i) (w[i] + kRoundConstants[i])
    SHA2_EIGHT_ROUNDS(SHA512_FIRST_WK, 0);
    SHA2_EIGHT_ROUNDS(SHA512_FIRST_WK, 8);
#undef SHA512_FIRST_WK
    for (int pass = 16; pass < 80; pass += 16) {
// With t = pass + i, w[i] still holds W[t-16], and offsets 14, 9 and 1 reach W[t-2], W[t-7] and
// W[t-15]. For t=18 (i=2), w[0] is already W[16], replaced two rounds earlier, so the rounds must
// run in order. The macro changes w[i], so it must be expanded exactly once per round; SHA2_ROUND
// does use its wk argument once.
#define SHA512_NEXT_WK(i)                                                                   \
  ((w[i] +=                                                                                 \
    SmallSigma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + SmallSigma0(w[((i) + 1) & 15])) + \
   kRoundConstants[pass + (i)])
      SHA2_EIGHT_ROUNDS(SHA512_NEXT_WK, 0);
      SHA2_EIGHT_ROUNDS(SHA512_NEXT_WK, 8);
#undef SHA512_NEXT_WK
    }
    // The roles of a..h shift by one place each round, so after any multiple of eight rounds each
    // variable is back in its own role and can be added to its own state word.
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
  }
}

// SSE2 helpers on two 64-bit lanes; rotations are built from shifts.
inline __m128i Sha512VecRotr(__m128i x, int n) {
  return _mm_or_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - n));
}

inline __m128i Sha512VecSmallSigma0(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(Sha512VecRotr(x, 1), Sha512VecRotr(x, 8)),
                       _mm_srli_epi64(x, 7));
}

inline __m128i Sha512VecSmallSigma1(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(Sha512VecRotr(x, 19), Sha512VecRotr(x, 61)),
                       _mm_srli_epi64(x, 6));
}

// SSE2 has no general byte shuffle, so each lane is reversed in three swaps: bytes 12345678 become
// 56781234, then 78563412, then 87654321. The load is unaligned because the blocks may lie
// anywhere in the caller's data.
inline __m128i LoadBigEndianLanes(const uint8_t* p) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  x = _mm_shuffle_epi32(x, 0xB1);                               // swap 32-bit halves
  x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);  // swap 16-bit halves
  return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

// The two words that start one word into the pair (lo, hi) of vectors.
inline __m128i MiddleLanes(__m128i lo, __m128i hi) {
  // For lo = (W0, W1) and hi = (W2, W3) this gives (W1, W2). The casts only change the type, so no
  // bits are altered.
  return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(lo), _mm_castsi128_pd(hi), 1));
}

// SSE2 compression: the schedule runs two words per step in vector lanes
// (sigma1 reaches back exactly two words, so the lanes never wait on each
// other), sixteen rounds ahead of the rounds, which only read W[t] + K[t].
void CompressVector(uint64_t* state, const uint8_t* blocks, uint64_t count) {
  const __m128i* k = reinterpret_cast<const __m128i*>(kRoundConstants);
  for (; count > 0; --count, blocks += 128) {
    alignas(16) uint64_t wk[80];
    __m128i* out = reinterpret_cast<__m128i*>(wk);
    __m128i x[8];
    for (int i = 0; i < 8; ++i) {
      x[i] = LoadBigEndianLanes(blocks + 16 * i);
      _mm_store_si128(out + i, _mm_add_epi64(x[i], _mm_load_si128(k + i)));
    }
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    // x[j] always holds the newest two words of its slot in the ring.
#define SHA512_SCHEDULE(j)                                                            \
  x[j] = _mm_add_epi64(                                                               \
      _mm_add_epi64(x[j], Sha512VecSmallSigma0(MiddleLanes(x[j], x[((j) + 1) & 7]))), \
      _mm_add_epi64(MiddleLanes(x[((j) + 4) & 7], x[((j) + 5) & 7]),                  \
                    Sha512VecSmallSigma1(x[((j) + 7) & 7])));                         \
  _mm_store_si128(out + i / 2 + 8 + (j), _mm_add_epi64(x[j], _mm_load_si128(k + i / 2 + 8 + (j))))
#define SHA512_VECTOR_WK(j) wk[i + (j)]
    // Each turn runs rounds i to i+15 and stores wk[i+16] to wk[i+31] for the next one. At i=0,
    // SHA512_SCHEDULE(0) makes W16 and W17 from x[0] (W0, W1), the middle of x[0] and x[1] (W1,
    // W2), the middle of x[4] and x[5] (W9, W10) and x[7] (W14, W15). Slots must be done in order:
    // slot 7 needs W16 from the already replaced x[0].
    for (int i = 0; i < 80; i += 16) {
      // The turn at 64 uses words made at 48; scheduling again would run past the end of wk and
      // kRoundConstants.
      if (i < 64) {
        SHA512_SCHEDULE(0);
        SHA512_SCHEDULE(1);
        SHA512_SCHEDULE(2);
        SHA512_SCHEDULE(3);
      }
      SHA2_EIGHT_ROUNDS(SHA512_VECTOR_WK, 0);
      if (i < 64) {
        SHA512_SCHEDULE(4);
        SHA512_SCHEDULE(5);
        SHA512_SCHEDULE(6);
        SHA512_SCHEDULE(7);
      }
      SHA2_EIGHT_ROUNDS(SHA512_VECTOR_WK, 8);
    }
#undef SHA512_VECTOR_WK
#undef SHA512_SCHEDULE
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
  }
}

uint8_t* BlockBytes(Sha512Context* context) {
  return reinterpret_cast<uint8_t*>(context->block);
}

// The block buffer is left uninitialised: Absorb and Pad write every byte of it before it is
// compressed.
void InitState(Sha512Context* context) {
  context->count_low = 0;
  context->count_high = 0;
  std::memcpy(context->state.words, kInitialHash, sizeof(kInitialHash));
}

void Update(const void* data, uint64_t length, Sha512Context* context, BlockFunction compress) {
  // The buffer's fill level is derived from the count, so it must be read before the count moves
  // on.
  uint32_t index = uint32_t(context->count_low % 128);
  context->count_low += length;
  // An unsigned sum smaller than what was added has wrapped: 2^64 - 10 plus 30 leaves 20, which is
  // below 30, so one is carried.
  if (context->count_low < length) ++context->count_high;
  sha2::Absorb<128>(context->state.words, BlockBytes(context), index,
                    static_cast<const uint8_t*>(data), length, compress);
}

void Final(uint8_t* out, uint32_t out_length, Sha512Context* context, BlockFunction compress) {
  // The byte count times 8 as a 128-bit number: the three bits shifted out of count_low move into
  // the high word, so 2^61 bytes give high 1 and low 0. With 111 bytes buffered, the 0x80 and the
  // length still fit in one block; with 112, Pad compresses a second.
  sha2::Pad<128>(context->state.words, BlockBytes(context), context->count_low % 128,
                 context->count_high << 3 | context->count_low >> 61, context->count_low << 3,
                 compress);
  // The whole digest is built here first so that out_length can cut through a word: 20 copies two
  // words and half of the third.
  uint8_t digest[64];
  for (int i = 0; i < 8; ++i) sha2::StoreBigEndian(digest + 8 * i, context->state.words[i]);
  std::memcpy(out, digest, std::min<uint32_t>(out_length, 64));
}

}  // namespace

void Sha512Init(Sha512Context* context) {
  InitState(context);
}

void Sha512Update(const void* data, uint64_t length, Sha512Context* context) {
  Update(data, length, context, CompressScalar);
}

void Sha512FinalN(uint8_t* out, Sha512Context* context, uint32_t out_length) {
  Final(out, out_length, context, CompressScalar);
}

void Sha512Final(uint8_t* out, Sha512Context* context) {
  Sha512FinalN(out, context, 64);
}

// Compresses the buffer as it stands, read as bytes in message order. The count does not move, so
// such a block is not part of the length that Final pads with.
void Sha512Block(Sha512Context* context) {
  CompressScalar(context->state.words, BlockBytes(context), 1);
}

// out may overlap data, since the digest is written only after all input has been consumed.
void Sha512Hash(uint8_t* out, const void* data, uint64_t length) {
  Sha512Context context;
  Sha512Init(&context);
  Sha512Update(data, length, &context);
  Sha512Final(out, &context);
}

void Sha512VectorInit(Sha512Context* context) {
  InitState(context);
}

void Sha512VectorUpdate(const void* data, uint64_t length, Sha512Context* context) {
  Update(data, length, context, CompressVector);
}

void Sha512VectorFinal(uint8_t* out, Sha512Context* context) {
  Final(out, 64, context, CompressVector);
}

void Sha512VectorTransform(Sha512Context* context) {
  CompressVector(context->state.words, BlockBytes(context), 1);
}

void Sha512VectorHash(uint8_t* out, const void* data, uint64_t length) {
  Sha512Context context;
  Sha512VectorInit(&context);
  Sha512VectorUpdate(data, length, &context);
  Sha512VectorFinal(out, &context);
}

}  // namespace corvenna
