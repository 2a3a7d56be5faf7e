/*
 * Hashes messages with SHA-256 using either a scalar or an SSE2 compression function. Update and
 * Final receive the compression function as a parameter, so buffering, counting and padding are
 * shared, and both variants keep the same context layout and give the same digest. A message goes
 * through init, any number of updates, then final; the zero-IV flag affects only the starting
 * state. Callers using the active table get the scalar variant until Sha256SelectImpl picks one
 * from the processor's features.
 */
#include "crypto/sha256.h"

#include <cstring>

#include "crypto/cpu_features.h"
#include "crypto/sha2_blocks.h"

namespace corvenna {
namespace {

constexpr uint32_t kInitialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The alignment is required: CompressVector reads these constants with aligned 16-byte loads.
alignas(16) constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

using BlockFunction = sha2::BlockFunction<uint32_t>;

// n must be 1 to 31, because n = 0 would shift left by 32, which is undefined.
inline uint32_t Rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}
inline uint32_t BigSigma0(uint32_t x) {
  return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22);
}
inline uint32_t BigSigma1(uint32_t x) {
  return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25);
}
// The last term is a plain shift, not a rotation, unlike in the two big sigmas.
inline uint32_t SmallSigma0(uint32_t x) {
  return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3);
}
inline uint32_t SmallSigma1(uint32_t x) {
  return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10);
}
// Where a bit of x is 1 the result takes the bit of y, otherwise that of z: (y ^ z) ^ z is y, and
// 0 ^ z is z.
inline uint32_t Choose(uint32_t x, uint32_t y, uint32_t z) {
  return ((y ^ z) & x) ^ z;
}
// A result bit is set when at least two of the three inputs have it set.
inline uint32_t Majority(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (z & (x | y));
}

// Scalar compression: the schedule lives in a ring of 16 words, each one
// replaced just before the round that uses it so the schedule work overlaps
// the rounds.
void CompressScalar(uint32_t* state, const uint8_t* blocks, uint64_t count) {
  for (; count > 0; --count, blocks += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = sha2::LoadBigEndian<uint32_t>(blocks + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#define SHA256_FIRST_WK(i) (w[i] + kRoundConstants[i])
    SHA2_EIGHT_ROUNDS(SHA256_FIRST_WK, 0);
    SHA2_EIGHT_ROUNDS(SHA256_FIRST_WK, 8);
#undef SHA256_FIRST_WK
    for (int pass = 16; pass < 64; pass += 16) {
// Before the update w[i] still holds the word from 16 rounds back, and offsets 14, 9 and 1 reach
// the words 2, 7 and 15 rounds back. For round 18, i is 2 and (2 + 14) & 15 is 0, a slot that
// already holds word 16. The macro changes w, so it must be evaluated exactly once per round and
// in ascending order.
#define SHA256_NEXT_WK(i)                                                                   \
  ((w[i] +=                                                                                 \
    SmallSigma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + SmallSigma0(w[((i) + 1) & 15])) + \
   kRoundConstants[pass + (i)])
      SHA2_EIGHT_ROUNDS(SHA256_NEXT_WK, 0);
      SHA2_EIGHT_ROUNDS(SHA256_NEXT_WK, 8);
#undef SHA256_NEXT_WK
    }
    // The working variables are added to the state from before the block, and that sum is the
    // input to the next block.
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
  }
}

// SSE2 helpers for four 32-bit lanes. SSE2 has no rotation and no byte
// shuffle, so both are built from shifts.
inline __m128i RotrLanes(__m128i x, int n) {
  return _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - n));
}

inline __m128i SmallSigma0Lanes(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(RotrLanes(x, 7), RotrLanes(x, 18)), _mm_srli_epi32(x, 3));
}

inline __m128i SmallSigma1Lanes(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(RotrLanes(x, 17), RotrLanes(x, 19)), _mm_srli_epi32(x, 10));
}

inline __m128i LoadBigEndianLanes(const uint8_t* p) {
  // Message data may have any alignment, hence the unaligned load.
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);  // swap 16-bit halves
  // Swaps the bytes inside each 16-bit half. Bytes 01 02 03 04 became 03 04 01 02 in the step
  // above and now become 04 03 02 01, which a little-endian lane reads as 0x01020304.
  return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

// The next four schedule words from the previous sixteen (x0 oldest). Lanes
// 2 and 3 need sigma1 of lanes 0 and 1 of the result, hence the two halves;
// sigma1(0) is 0, so the shifted-in zero lanes add nothing.
inline __m128i NextScheduleLanes(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
  // Joins neighbouring vectors to get an unaligned run of four words. When words 16 to 19 are
  // being made, this is words 1 to 4, and w7 below is words 9 to 12.
  __m128i w15 = _mm_or_si128(_mm_srli_si128(x0, 4), _mm_slli_si128(x1, 12));
  __m128i w7 = _mm_or_si128(_mm_srli_si128(x2, 4), _mm_slli_si128(x3, 12));
  __m128i next = _mm_add_epi32(_mm_add_epi32(x0, SmallSigma0Lanes(w15)), w7);
  // Brings words 14 and 15 into lanes 0 and 1, which completes words 16 and 17. The return line
  // then moves those two up to lanes 2 and 3 to complete words 18 and 19.
  next = _mm_add_epi32(next, SmallSigma1Lanes(_mm_srli_si128(x3, 8)));
  return _mm_add_epi32(next, SmallSigma1Lanes(_mm_slli_si128(next, 8)));
}

// SSE2 compression: the message schedule runs four words per step in vector
// lanes, sixteen rounds ahead of the rounds that use it, which only read
// W[t] + K[t] from the stack.
void CompressVector(uint32_t* state, const uint8_t* blocks, uint64_t count) {
  const __m128i* k = reinterpret_cast<const __m128i*>(kRoundConstants);
  for (; count > 0; --count, blocks += 64) {
    // The aligned stores below rely on this alignment.
    alignas(16) uint32_t wk[64];
    __m128i* out = reinterpret_cast<__m128i*>(wk);
    __m128i x[4];
    for (int i = 0; i < 4; ++i) {
      x[i] = LoadBigEndianLanes(blocks + 16 * i);
      _mm_store_si128(out + i, _mm_add_epi32(x[i], _mm_load_si128(k + i)));
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // x[j] always holds the newest four words of its slot in the ring.
#define SHA256_SCHEDULE(j)                                                              \
  x[j] = NextScheduleLanes(x[j], x[((j) + 1) & 3], x[((j) + 2) & 3], x[((j) + 3) & 3]); \
  _mm_store_si128(out + i / 4 + 4 + (j), _mm_add_epi32(x[j], _mm_load_si128(k + i / 4 + 4 + (j))))
#define SHA256_VECTOR_WK(j) wk[i + (j)]
    // Each pass runs 16 rounds from wk[i] while preparing the 16 entries after them. With i = 16,
    // schedule step 2 writes vector 4 + 4 + 2 = 10, which is wk[40] to wk[43]. Steps 0 to 3 must
    // run in order, since each reads vectors the earlier ones replaced.
    for (int i = 0; i < 64; i += 16) {
      // The last pass has nothing left to prepare; scheduling at i = 48 would write from vector
      // 16, past the end of wk.
      if (i < 48) {
        SHA256_SCHEDULE(0);
        SHA256_SCHEDULE(1);
      }
      SHA2_EIGHT_ROUNDS(SHA256_VECTOR_WK, 0);
      if (i < 48) {
        SHA256_SCHEDULE(2);
        SHA256_SCHEDULE(3);
      }
      SHA2_EIGHT_ROUNDS(SHA256_VECTOR_WK, 8);
    }
#undef SHA256_VECTOR_WK
#undef SHA256_SCHEDULE
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
  }
}

// The block buffer is not cleared: with a count of 0 the next update starts filling at offset 0,
// so old bytes there are not used.
void InitState(Sha256Context* context, int zero_iv) {
  context->count_low = 0;
  context->count_high = 0;
  if (zero_iv)
    std::memset(context->state.words, 0, sizeof(context->state.words));
  else
    std::memcpy(context->state.words, kInitialHash, sizeof(kInitialHash));
}

uint8_t* BlockBytes(Sha256Context* context) {
  return reinterpret_cast<uint8_t*>(context->block);
}

void Update(const void* data, uint64_t length, Sha256Context* context, BlockFunction compress) {
  // Taken before the count changes, because it is the number of bytes already waiting in the
  // block. After 100 bytes it is 36.
  uint32_t index = context->count_low % 64;
  // Adding in 64 bits carries between the halves: a low word of 0xFFFFFFF0 plus 32 bytes leaves
  // 0x10 and raises the high word by 1.
  uint64_t total = (uint64_t{context->count_high} << 32 | context->count_low) + length;
  context->count_low = uint32_t(total);
  context->count_high = uint32_t(total >> 32);
  sha2::Absorb<64>(context->state.words, BlockBytes(context), index,
                   static_cast<const uint8_t*>(data), length, compress);
}

void Final(uint8_t* out, Sha256Context* context, BlockFunction compress) {
  // Padding needs the length in bits, so the byte count is multiplied by 8 across both words. The
  // top three bits of the low word move into the high one: 0x20000000 bytes become high 1, low 0.
  sha2::Pad<64>(context->state.words, BlockBytes(context), context->count_low % 64,
                context->count_high << 3 | context->count_low >> 29, context->count_low << 3,
                compress);
  for (int i = 0; i < 8; ++i) sha2::StoreBigEndian(out + 4 * i, context->state.words[i]);
}

}  // namespace

const HashFunctionTable Sha256ScalarTable = {Sha256Init, Sha256Update, Sha256Final};
const HashFunctionTable Sha256VectorTable = {Sha256VectorInit, Sha256VectorUpdate,
                                             Sha256VectorFinal};

// Constant initialisation makes the pointer usable even from static initialisers that run before
// Sha256SelectImpl.
constinit std::atomic<const HashFunctionTable*> Sha256ActiveTable{&Sha256ScalarTable};

uint8_t Sha256SelectImpl() {
  bool vector = (CpuHasSse2() & 0xFF) != 0;
  Sha256ActiveTable.store(vector ? &Sha256VectorTable : &Sha256ScalarTable,
                          std::memory_order_relaxed);
  return vector ? 0xFF : 0;
}

void Sha256Digest(void* crypto_context, const void* data, uint32_t length, void* out,
                  uint8_t zero_iv) {
  // One load serves all three steps, so a concurrent switch cannot mix implementations within a
  // message.
  const HashFunctionTable* table = Sha256ActiveTable.load(std::memory_order_relaxed);
  Sha256Context context;
  table->init(&context, zero_iv);
  table->update(data, length, &context);
  table->final(static_cast<uint8_t*>(out), &context);
}

void Sha256Init(Sha256Context* context, int zero_iv) {
  InitState(context, zero_iv);
}

void Sha256Update(const void* data, uint64_t length, Sha256Context* context) {
  Update(data, length, context, CompressScalar);
}

void Sha256Final(uint8_t* out, Sha256Context* context) {
  Final(out, context, CompressScalar);
}

// Compresses whatever the 64-byte buffer holds, without reading or advancing the byte count; the
// caller must have filled the buffer.
void Sha256Block(Sha256Context* context) {
  CompressScalar(context->state.words, BlockBytes(context), 1);
}

void Sha256VectorInit(Sha256Context* context, int zero_iv) {
  InitState(context, zero_iv);
}

void Sha256VectorUpdate(const void* data, uint64_t length, Sha256Context* context) {
  Update(data, length, context, CompressVector);
}

void Sha256VectorFinal(uint8_t* out, Sha256Context* context) {
  Final(out, context, CompressVector);
}

void Sha256VectorTransform(Sha256Context* context) {
  CompressVector(context->state.words, BlockBytes(context), 1);
}

// Bypasses the active table and starts from the standard initial state.
void Sha256Hash(uint8_t* out, const void* data, uint64_t length) {
  Sha256Context context;
  Sha256Init(&context, 0);
  Sha256Update(data, length, &context);
  Sha256Final(out, &context);
}

// Runs the SSE2 code without a feature test, so the processor must support it.
void Sha256VectorHash(uint8_t* out, const void* data, uint64_t length) {
  Sha256Context context;
  Sha256VectorInit(&context, 0);
  Sha256VectorUpdate(data, length, &context);
  Sha256VectorFinal(out, &context);
}

}  // namespace corvenna
