/*
 * Encrypts and decrypts Camellia blocks under 128-, 192- and 256-bit keys. The key schedule runs
 * the cipher's own Feistel round over the key to derive intermediate values, then writes rotations
 * of them as subkeys in the order CryptBlocks consumes them. Decryption has no block routine of
 * its own: CamelliaDecKeySchedule reorders the subkeys and the same CryptBlocks runs on them. A
 * schedule therefore fixes both direction and key size, and must be filled before a block is
 * processed.
 */
#include "crypto/camellia.h"

#include <array>
#include <bit>
#include <cstring>

#include "crypto/secure_wipe.h"

namespace corvenna {
namespace {

constexpr uint8_t kSbox1[256] = {
    112, 130, 44,  236, 179, 39,  192, 229, 228, 133, 87,  53,  234, 12,  174, 65,  35,  239, 107,
    147, 69,  25,  165, 33,  237, 14,  79,  78,  29,  101, 146, 189, 134, 184, 175, 143, 124, 235,
    31,  206, 62,  48,  220, 95,  94,  197, 11,  26,  166, 225, 57,  202, 213, 71,  93,  61,  217,
    1,   90,  214, 81,  86,  108, 77,  139, 13,  154, 102, 251, 204, 176, 45,  116, 18,  43,  32,
    240, 177, 132, 153, 223, 76,  203, 194, 52,  126, 118, 5,   109, 183, 169, 49,  209, 23,  4,
    215, 20,  88,  58,  97,  222, 27,  17,  28,  50,  15,  156, 22,  83,  24,  242, 34,  254, 68,
    207, 178, 195, 181, 122, 145, 36,  8,   232, 168, 96,  252, 105, 80,  170, 208, 160, 125, 161,
    137, 98,  151, 84,  91,  30,  149, 224, 255, 100, 210, 16,  196, 0,   72,  163, 247, 117, 219,
    138, 3,   230, 218, 9,   63,  221, 148, 135, 92,  131, 2,   205, 74,  144, 51,  115, 103, 246,
    243, 157, 127, 191, 226, 82,  155, 216, 38,  200, 55,  198, 59,  129, 150, 111, 75,  19,  190,
    99,  46,  233, 121, 167, 140, 159, 110, 188, 142, 41,  245, 249, 182, 47,  253, 180, 89,  120,
    152, 6,   106, 231, 70,  113, 186, 212, 37,  171, 66,  136, 162, 141, 250, 114, 7,   185, 85,
    248, 238, 172, 10,  54,  73,  42,  104, 60,  56,  241, 164, 64,  40,  211, 123, 187, 201, 67,
    193, 21,  227, 173, 244, 119, 199, 128, 158,
};

constexpr uint8_t Sbox1(uint8_t x) {
  return kSbox1[x];
}
// The other S-boxes derive from kSbox1: Sbox2 and Sbox3 rotate its output left by 1 and 7, while
// Sbox4 rotates the index, so Sbox4(0x80) is kSbox1[1], 130.
constexpr uint8_t Sbox2(uint8_t x) {
  return std::rotl(kSbox1[x], 1);
}
constexpr uint8_t Sbox3(uint8_t x) {
  return std::rotl(kSbox1[x], 7);
}
constexpr uint8_t Sbox4(uint8_t x) {
  return kSbox1[std::rotl(x, 1)];
}

constexpr uint32_t Bytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {  // b0 most significant
  return uint32_t(b0) << 24 | uint32_t(b1) << 16 | uint32_t(b2) << 8 | uint32_t(b3);
}

// The F-function's S-box outputs pre-spread over the bytes of the P-function,
// so a round is eight 32-bit lookups and two rotate-xors.
template <typename Entry>
constexpr std::array<uint32_t, 256> MakeSpread(Entry entry) {
  std::array<uint32_t, 256> table{};
  for (int x = 0; x < 256; ++x) table[x] = entry(uint8_t(x));
  return table;
}
// The digits in these names give the S-box feeding each byte, most significant first, with 0 for
// an empty byte: kSp3033 maps x to (s, 0, s, s) with s = Sbox3(x).
constexpr auto kSp1110 = MakeSpread([](uint8_t x) {
  uint8_t s = Sbox1(x);
  return Bytes(s, s, s, 0);
});
constexpr auto kSp0222 = MakeSpread([](uint8_t x) {
  uint8_t s = Sbox2(x);
  return Bytes(0, s, s, s);
});
constexpr auto kSp3033 = MakeSpread([](uint8_t x) {
  uint8_t s = Sbox3(x);
  return Bytes(s, 0, s, s);
});
constexpr auto kSp4404 = MakeSpread([](uint8_t x) {
  uint8_t s = Sbox4(x);
  return Bytes(s, s, 0, s);
});

constexpr uint64_t kSigma[6] = {
    0xA09E667F3BCC908Bull, 0xB67AE8584CAA73B2ull, 0xC6EF372FE94F82BEull,
    0x54FF53A5F1D36F1Cull, 0x10E527FADE682D1Dull, 0xB05688C2B3E6C1FDull,
};

// Counts from the least significant byte, the reverse of Bytes: B(0x11223344, 3) is 0x11.
inline uint32_t B(uint32_t x, int k) {
  return (x >> (8 * k)) & 0xFF;
}

// z ^= F(x0 x1, k0 k1) on 32-bit halves.
inline void Feistel(uint32_t x0, uint32_t x1, uint32_t k0, uint32_t k1, uint32_t& z0,
                    uint32_t& z1) {
  uint32_t i0 = x0 ^ k0, i1 = x1 ^ k1;
  uint32_t right = kSp1110[B(i0, 3)] ^ kSp0222[B(i0, 2)] ^ kSp3033[B(i0, 1)] ^ kSp4404[B(i0, 0)];
  uint32_t left = kSp1110[B(i1, 0)] ^ kSp0222[B(i1, 3)] ^ kSp3033[B(i1, 2)] ^ kSp4404[B(i1, 1)];
  // left has to absorb right before the next line, because the second output word is the rotated
  // right XOR this combined value.
  left ^= right;
  right = std::rotr(right, 8) ^ left;
  z0 ^= left;
  z1 ^= right;
}

inline uint64_t F64(uint64_t x, uint64_t k) {
  uint32_t z0 = 0, z1 = 0;
  Feistel(uint32_t(x >> 32), uint32_t(x), uint32_t(k >> 32), uint32_t(k), z0, z1);
  return uint64_t(z0) << 32 | z1;
}

inline uint32_t LoadBig(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void StoreBig(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

struct U128 {
  uint64_t high, low;
};

inline U128 RotateLeft(U128 v, int n) {
  // n must be 0 to 127. For 77 the halves swap and 13 remains. Zero returns early because 64 - n
  // would then be a shift by 64, which is undefined.
  if (n >= 64) v = {v.low, v.high}, n -= 64;
  if (n == 0) return v;
  return {v.high << n | v.low >> (64 - n), v.low << n | v.high >> (64 - n)};
}

// One row of the subkey table: a rotation of KL, KR, KA or KB whose high and
// low halves become the subkeys at the given positions (-1: not used).
enum Source { kKL, kKR, kKA, kKB };
struct Placement {
  Source source;
  int rotation;
  int high_subkey, low_subkey;
};

// Each position 0 to 25 is written once. Subkeys 12 and 13 come from different sources, KA rotated
// by 45 and KL rotated by 60, hence the two half-used rows.
constexpr Placement kPlacement128[] = {
    {kKL, 0, 0, 1},    {kKA, 0, 2, 3},    {kKL, 15, 4, 5},    {kKA, 15, 6, 7},    {kKA, 30, 8, 9},
    {kKL, 45, 10, 11}, {kKA, 45, 12, -1}, {kKL, 60, -1, 13},  {kKA, 60, 14, 15},  {kKL, 77, 16, 17},
    {kKL, 94, 18, 19}, {kKA, 94, 20, 21}, {kKL, 111, 22, 23}, {kKA, 111, 24, 25},
};

constexpr Placement kPlacement256[] = {
    {kKL, 0, 0, 1},     {kKB, 0, 2, 3},     {kKR, 15, 4, 5},   {kKA, 15, 6, 7},   {kKR, 30, 8, 9},
    {kKB, 30, 10, 11},  {kKL, 45, 12, 13},  {kKA, 45, 14, 15}, {kKL, 60, 16, 17}, {kKR, 60, 18, 19},
    {kKB, 60, 20, 21},  {kKL, 77, 22, 23},  {kKA, 77, 24, 25}, {kKR, 94, 26, 27}, {kKA, 94, 28, 29},
    {kKL, 111, 30, 31}, {kKB, 111, 32, 33},
};

// Input whitening, 3 groups of 6 rounds, 2 FL layers and output whitening: 2 + 18 + 4 + 2 = 26. A
// fourth group and third layer make it 34.
constexpr int kSubkeys128 = 26;  // 64-bit subkeys; 52 words
constexpr int kSubkeys256 = 34;  // 68 words

inline void PutSubkey(CamelliaSubkeys* schedule, int index, uint64_t value) {
  schedule->words[2 * index] = uint32_t(value >> 32);
  schedule->words[2 * index + 1] = uint32_t(value);
}

inline uint64_t GetSubkey(const CamelliaSubkeys* schedule, int index) {
  return uint64_t(schedule->words[2 * index]) << 32 | schedule->words[2 * index + 1];
}

// FL on (l, r) with subkey words k[0], k[1]; FL-inverse below.
inline void Fl(uint32_t& l, uint32_t& r, const uint32_t* k) {
  r ^= std::rotl(l & k[0], 1);
  l ^= r | k[1];
}

inline void FlInverse(uint32_t& l, uint32_t& r, const uint32_t* k) {
  // Undoes Fl in reverse order: r still has its final value here, so the same mask cancels out of
  // l first, and the restored l then cancels the change to r.
  l ^= r | k[1];
  r ^= std::rotl(l & k[0], 1);
}

// Unrolled per key-size class: three groups of six rounds for 128-bit
// keys, four for longer ones, FL layers between groups. Several lanes
// (contiguous blocks) run side by side to overlap their round chains.
template <int kGroups, int kLanes>
void CryptBlocks(const uint32_t* k, const uint8_t* input, uint8_t* output) {
  uint32_t x0[kLanes], x1[kLanes], x2[kLanes], x3[kLanes];
#pragma GCC unroll 4
  // All lanes are loaded before anything is written, so output may be the same buffer as input.
  for (int j = 0; j < kLanes; ++j) {
    const uint8_t* in = input + 16 * j;
    x0[j] = LoadBig(in) ^ k[0], x1[j] = LoadBig(in + 4) ^ k[1];
    x2[j] = LoadBig(in + 8) ^ k[2], x3[j] = LoadBig(in + 12) ^ k[3];
  }
  k += 4;
#pragma GCC unroll 4
  for (int group = 0; group < kGroups; ++group) {
    if (group > 0) {
#pragma GCC unroll 4
      for (int j = 0; j < kLanes; ++j) {
        Fl(x0[j], x1[j], k);
        FlInverse(x2[j], x3[j], k + 2);
      }
      k += 4;
    }
#pragma GCC unroll 3
    // Each pass is two rounds using four subkey words. The halves trade roles instead of being
    // moved, and three passes use up the group's 12 words.
    for (int round = 0; round < 12; round += 4) {
#pragma GCC unroll 4
      for (int j = 0; j < kLanes; ++j) Feistel(x0[j], x1[j], k[round], k[round + 1], x2[j], x3[j]);
#pragma GCC unroll 4
      for (int j = 0; j < kLanes; ++j)
        Feistel(x2[j], x3[j], k[round + 2], k[round + 3], x0[j], x1[j]);
    }
    k += 12;
  }
#pragma GCC unroll 4
  for (int j = 0; j < kLanes; ++j) {
    uint8_t* out = output + 16 * j;
    // The right half is written first. This final swap is what lets the same routine decrypt with
    // reordered subkeys.
    StoreBig(out, x2[j] ^ k[0]), StoreBig(out + 4, x3[j] ^ k[1]);
    StoreBig(out + 8, x0[j] ^ k[2]), StoreBig(out + 12, x1[j] ^ k[3]);
  }
}

}  // namespace

// One round for outside callers. z is XORed with F's result, not overwritten, so it must hold a
// value on entry.
void CamelliaFeistel(const uint32_t x[2], const uint32_t k[2], uint32_t z[2]) {
  Feistel(x[0], x[1], k[0], k[1], z[0], z[1]);
}

int32_t CamelliaKeySchedule(const uint8_t* key, CamelliaSubkeys* schedule, uint32_t key_bits) {
  // An unsupported key_bits returns -1 with the schedule all zero; for 128-bit keys the words past
  // the first 52 stay zero.
  std::memset(schedule, 0, sizeof(*schedule));
  if (key_bits != 128 && key_bits != 192 && key_bits != 256) return -1;
  uint8_t work[32] = {};
  std::memcpy(work, key, key_bits / 8);
  // A 192-bit key supplies half of KR; the other half is its complement, so 0x0F in byte 16 puts
  // 0xF0 in byte 24. For 128 bits KR stays zero.
  if (key_bits == 192)
    for (int i = 24; i < 32; ++i) work[i] = uint8_t(~work[i - 8]);
  auto load64 = [&](int offset) {
    return uint64_t(LoadBig(work + offset)) << 32 | LoadBig(work + offset + 4);
  };
  U128 kl = {load64(0), load64(8)}, kr = {load64(16), load64(24)};

  // Four Feistel rounds give KA, with KL XORed in again after the second. For longer keys, two
  // more rounds on KA ^ KR give KB, which the 128-bit table never refers to.
  uint64_t d1 = kl.high ^ kr.high, d2 = kl.low ^ kr.low;
  d2 ^= F64(d1, kSigma[0]);
  d1 ^= F64(d2, kSigma[1]);
  d1 ^= kl.high;
  d2 ^= kl.low;
  d2 ^= F64(d1, kSigma[2]);
  d1 ^= F64(d2, kSigma[3]);
  U128 ka = {d1, d2}, kb = {0, 0};
  if (key_bits != 128) {
    d1 = ka.high ^ kr.high, d2 = ka.low ^ kr.low;
    d2 ^= F64(d1, kSigma[4]);
    d1 ^= F64(d2, kSigma[5]);
    kb = {d1, d2};
  }

  // The order must match the Source enum, whose values index this array.
  U128 sources[4] = {kl, kr, ka, kb};
  auto place = [&](const auto& table) {
    for (const Placement& row : table) {
      U128 rotated = RotateLeft(sources[row.source], row.rotation);
      if (row.high_subkey >= 0) PutSubkey(schedule, row.high_subkey, rotated.high);
      if (row.low_subkey >= 0) PutSubkey(schedule, row.low_subkey, rotated.low);
      SecureWipe(&rotated, sizeof(rotated));
    }
  };
  if (key_bits == 128)
    place(kPlacement128);
  else
    place(kPlacement256);

  SecureWipe(work, sizeof(work));
  SecureWipe(&kl, sizeof(kl));
  SecureWipe(&kr, sizeof(kr));
  SecureWipe(&ka, sizeof(ka));
  SecureWipe(&kb, sizeof(kb));
  SecureWipe(sources, sizeof(sources));
  SecureWipe(&d1, sizeof(d1));
  SecureWipe(&d2, sizeof(d2));
  return 0;
}

int32_t CamelliaDecKeySchedule(const uint8_t* key, CamelliaSubkeys* schedule, uint32_t key_bits) {
  CamelliaSubkeys forward;
  int32_t result = CamelliaKeySchedule(key, &forward, key_bits);
  // On failure the caller's schedule has not been touched, unlike in CamelliaKeySchedule, which
  // clears it first.
  if (result != 0) return result;
  int subkeys = key_bits == 128 ? kSubkeys128 : kSubkeys256;
  // The whitening pairs change places but keep their inner order, since each is applied across a
  // whole block. The rest is mirrored singly: with 26 subkeys, position 2 gets 23 and the FL pair
  // 8, 9 gets 17, 16.
  PutSubkey(schedule, 0, GetSubkey(&forward, subkeys - 2));
  PutSubkey(schedule, 1, GetSubkey(&forward, subkeys - 1));
  for (int i = 2; i < subkeys - 2; ++i)
    PutSubkey(schedule, i, GetSubkey(&forward, subkeys - 1 - i));
  PutSubkey(schedule, subkeys - 2, GetSubkey(&forward, 0));
  PutSubkey(schedule, subkeys - 1, GetSubkey(&forward, 1));
  SecureWipe(&forward, sizeof(forward));
  return 0;
}

int32_t CamelliaCryptBlock(const CamelliaSubkeys* schedule, uint32_t key_bits, const uint8_t* input,
                           uint8_t* output) {
  // key_bits must be the size the schedule was made for: it selects three or four groups, and so
  // how many subkey words are read. Direction comes from the schedule alone.
  if (key_bits == 128)
    CryptBlocks<3, 1>(schedule->words, input, output);
  else
    CryptBlocks<4, 1>(schedule->words, input, output);
  return 0;
}

// Runs four groups of rounds, so the schedule must come from a 192- or 256-bit key. A count of 7
// is one batch of four and three singles; 0 does nothing.
void CamelliaCrypt256Blocks(const CamelliaSubkeys* schedule, uint8_t* blocks, uint32_t count) {
  for (; count >= 4; count -= 4, blocks += 64) CryptBlocks<4, 4>(schedule->words, blocks, blocks);
  for (; count > 0; --count, blocks += 16) CryptBlocks<4, 1>(schedule->words, blocks, blocks);
}

int32_t CamelliaSetEncryptKey128(const uint8_t* key, CamelliaSubkeys* schedule) {
  return CamelliaKeySchedule(key, schedule, 128);
}
int32_t CamelliaSetEncryptKey192(const uint8_t* key, CamelliaSubkeys* schedule) {
  return CamelliaKeySchedule(key, schedule, 192);
}
int32_t CamelliaSetEncryptKey256(const uint8_t* key, CamelliaSubkeys* schedule) {
  return CamelliaKeySchedule(key, schedule, 256);
}
int32_t CamelliaSetDecryptKey128(const uint8_t* key, CamelliaSubkeys* schedule) {
  return CamelliaDecKeySchedule(key, schedule, 128);
}
int32_t CamelliaSetDecryptKey192(const uint8_t* key, CamelliaSubkeys* schedule) {
  return CamelliaDecKeySchedule(key, schedule, 192);
}
int32_t CamelliaSetDecryptKey256(const uint8_t* key, CamelliaSubkeys* schedule) {
  return CamelliaDecKeySchedule(key, schedule, 256);
}
int32_t CamelliaEncrypt128(const uint8_t* input, const CamelliaSubkeys* schedule, uint8_t* output) {
  return CamelliaCryptBlock(schedule, 128, input, output);
}
int32_t CamelliaEncrypt192(const uint8_t* input, const CamelliaSubkeys* schedule, uint8_t* output) {
  return CamelliaCryptBlock(schedule, 192, input, output);
}
int32_t CamelliaEncrypt256(const uint8_t* input, const CamelliaSubkeys* schedule, uint8_t* output) {
  return CamelliaCryptBlock(schedule, 256, input, output);
}
// The same call as for encryption; the schedule must come from the CamelliaSetDecryptKey function
// of the same key size.
int32_t CamelliaDecrypt128(const uint8_t* input, const CamelliaSubkeys* schedule, uint8_t* output) {
  return CamelliaCryptBlock(schedule, 128, input, output);
}
int32_t CamelliaDecrypt192(const uint8_t* input, const CamelliaSubkeys* schedule, uint8_t* output) {
  return CamelliaCryptBlock(schedule, 192, input, output);
}
int32_t CamelliaDecrypt256(const uint8_t* input, const CamelliaSubkeys* schedule, uint8_t* output) {
  return CamelliaCryptBlock(schedule, 256, input, output);
}

}  // namespace corvenna
