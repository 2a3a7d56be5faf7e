/*
 * Implements AES in portable C++ with 32-bit table lookups and gathers the functions in
 * AesPortableTable. Field arithmetic builds the S-boxes at compile time, and from them come the
 * round tables that do substitution and column mixing in one lookup. Key setup expands the key
 * into round-key words; for decryption it then transforms the inner round keys in place. The block
 * functions keep the state in four column words, with row 0 in the low byte, and run through
 * Column in every round.
 */
#include "crypto/aes_portable.h"

#include <array>
#include <bit>
#include <cstring>

namespace corvenna {
namespace {

// The tables are computed at compile time from the field arithmetic of
// FIPS-197, so there are no hand-typed constants to get wrong.
constexpr uint8_t Xtime(uint8_t a) {
  // Doubling 0x80 overflows to 0x100; the cast drops that bit and the xor leaves 0x1B.
  return uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

// Xors together the doublings of a chosen by the bits of b: 0x63 times 3 is 0x63 ^ 0xC6 = 0xA5.
constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (; b; b >>= 1, a = Xtime(a))
    if (b & 1) product ^= a;
  return product;
}

// a^254 = a^-1 by square-and-multiply (254 = 0b11111110).
constexpr uint8_t GfInverse(uint8_t a) {
  // Zero has no inverse, but the loop yields 0 for it, which is what the S-box needs.
  uint8_t result = 1, power = a;
  for (int exponent = 254; exponent; exponent >>= 1, power = GfMul(power, power))
    if (exponent & 1) result = GfMul(result, power);
  return result;
}

constexpr std::array<uint8_t, 256> MakeSbox() {
  std::array<uint8_t, 256> sbox{};
  for (int a = 0; a < 256; ++a) {
    uint8_t b = GfInverse(uint8_t(a));
    // For a = 1 the inverse is 1, the rotations xor to 0x1F, and 0x1F ^ 0x63 gives 0x7C. For a = 0
    // only 0x63 remains.
    uint8_t s = b ^ std::rotl(b, 1) ^ std::rotl(b, 2) ^ std::rotl(b, 3) ^ std::rotl(b, 4) ^ 0x63;
    sbox[a] = s;
  }
  return sbox;
}

constexpr std::array<uint8_t, 256> kSbox = MakeSbox();

constexpr std::array<uint8_t, 256> MakeInvSbox() {
  std::array<uint8_t, 256> inverse{};
  // The S-box is a permutation, so every entry gets filled exactly once.
  for (int a = 0; a < 256; ++a) inverse[kSbox[a]] = uint8_t(a);
  return inverse;
}

constexpr std::array<uint8_t, 256> kInvSbox = MakeInvSbox();

constexpr uint32_t Pack(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}

template <typename Entry>
constexpr std::array<uint32_t, 256> MakeTable(Entry entry) {
  std::array<uint32_t, 256> table{};
  for (int a = 0; a < 256; ++a) table[a] = entry(uint8_t(a));
  return table;
}

constexpr auto kEncTable = MakeTable([](uint8_t a) {
  uint8_t s = kSbox[a];
  // The factors 2, 1, 1, 3 are what a row 0 byte adds to the four rows in MixColumns. Bytes of the
  // other rows use the same entry, rotated by Column.
  return Pack(GfMul(s, 2), s, s, GfMul(s, 3));
});
// The last round has no column mixing, so these entries hold the bare S-box byte in the low 8 bits
// and Column's rotation moves it to its row.
constexpr auto kSboxWords = MakeTable([](uint8_t a) { return uint32_t(kSbox[a]); });
constexpr auto kDecTable = MakeTable([](uint8_t a) {
  uint8_t s = kInvSbox[a];
  return Pack(GfMul(s, 0x0E), GfMul(s, 0x09), GfMul(s, 0x0D), GfMul(s, 0x0B));
});
constexpr auto kInvSboxWords = MakeTable([](uint8_t a) { return uint32_t(kInvSbox[a]); });

constexpr std::array<uint32_t, 31> MakeRcon() {
  std::array<uint32_t, 31> rcon{};
  uint8_t power = 1;
  // Index 0 stays unused, since key expansion counts its groups from 1. The longest use, a 128-bit
  // key, reads up to index 10.
  for (int i = 1; i < 31; ++i, power = Xtime(power)) rcon[i] = power;
  return rcon;
}
constexpr auto kRcon = MakeRcon();

// The S-box maps 0 to 0x63, whose double is 0xC6 and triple 0xA5, so the packed word reads A5 63
// 63 C6 from the high byte down.
static_assert(kEncTable[0] == 0xA56363C6u);
static_assert(kDecTable[0] == 0x50A7F451u);
static_assert(kRcon[9] == 0x1B && kRcon[10] == 0x36);

inline uint32_t B(uint32_t x, int k) {
  return (x >> (8 * k)) & 0xFF;
}

// The copy allows unaligned input. Byte 0 must land in the low 8 bits, where Pack and Column
// expect row 0, which holds on a little-endian processor.
inline uint32_t LoadWord(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

inline void StoreWord(uint8_t* p, uint32_t word) {
  std::memcpy(p, &word, 4);
}

// Schedules are byte buffers read and written as words.
using ScheduleWord = uint32_t __attribute__((may_alias));

inline ScheduleWord* Words(AesKeySchedule* schedule) {
  return reinterpret_cast<ScheduleWord*>(schedule->bytes);
}
inline const ScheduleWord* Words(const AesKeySchedule* schedule) {
  return reinterpret_cast<const ScheduleWord*>(schedule->bytes);
}

using WordTable = std::array<uint32_t, 256>;

// One output column: byte k of the k-th input word through the table,
// rotated into row k, xored with the round-key word.
inline uint32_t Column(const WordTable& table, uint32_t key, uint32_t a, uint32_t b, uint32_t c,
                       uint32_t d) {
  return key ^ table[B(a, 0)] ^ std::rotl(table[B(b, 1)], 8) ^ std::rotl(table[B(c, 2)], 16) ^
         std::rotl(table[B(d, 3)], 24);
}

inline uint32_t SubWord(uint32_t x) {
  return Column(kSboxWords, 0, x, x, x, x);
}

// FIPS-197 key expansion in whole groups of Nk words.
template <int Nk, int Groups>
void ExpandEncKey(const uint8_t* key, AesKeySchedule* schedule) {
  ScheduleWord* w = Words(schedule);
  // The arguments fill Nk * (Groups + 1) words: 44 for 128-bit, 54 for 192-bit and 64 for 256-bit
  // keys. The last two exceed the 52 and 60 words the rounds read, and the schedule buffer must
  // have room for the surplus.
  for (int i = 0; i < Nk; ++i) w[i] = LoadWord(key + 4 * i);
  for (int g = 1; g <= Groups; ++g) {
    int i = Nk * g;
    // With row 0 in the low byte, rotating right by 8 is the standard's RotWord, and the round
    // constant goes into the low byte.
    w[i] = w[i - Nk] ^ SubWord(std::rotr(w[i - 1], 8)) ^ kRcon[g];
    for (int k = 1; k < Nk; ++k) {
      uint32_t previous = w[i + k - 1];
      // 256-bit keys need a second substitution in the middle of each group.
      if (Nk == 8 && k == 4) previous = SubWord(previous);
      w[i + k] = previous ^ w[i + k - Nk];
    }
  }
}

inline uint32_t PackedDouble(uint32_t v) {
  uint32_t high = v & 0x80808080u;
  // Doubles four bytes at once. A set top bit becomes 0x80 - 0x01 = 0x7F within its own byte,
  // which the mask turns into 0x1B, so nothing is borrowed from a neighbour.
  return ((v & 0x7F7F7F7Fu) << 1) ^ ((high - (high >> 7)) & 0x1B1B1B1Bu);
}

inline uint32_t InvMixColumn(uint32_t x) {
  uint32_t x2 = PackedDouble(x), x4 = PackedDouble(x2), x8 = PackedDouble(x4);
  uint32_t x9 = x ^ x8;
  // The four terms are x times 0x0E, 0x0B, 0x0D and 0x09, built from the doublings; the rotations
  // bring the neighbouring rows into place.
  return (x2 ^ x4 ^ x8) ^ std::rotr(x9 ^ x2, 8) ^ std::rotr(x9 ^ x4, 16) ^ std::rotr(x9, 24);
}

// Fully unrolled by the compiler: the round count is a template constant.
template <int Nr>
void EncryptBlock(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output) {
  const ScheduleWord* w = Words(schedule);
  uint32_t s0 = LoadWord(input) ^ w[0], s1 = LoadWord(input + 4) ^ w[1];
  uint32_t s2 = LoadWord(input + 8) ^ w[2], s3 = LoadWord(input + 12) ^ w[3];
#pragma GCC unroll 16
  for (int r = 1; r < Nr; ++r) {
    // Taking byte k from the k-th following column performs ShiftRows. The results go to
    // temporaries because all four columns read the old state.
    uint32_t t0 = Column(kEncTable, w[4 * r], s0, s1, s2, s3);
    uint32_t t1 = Column(kEncTable, w[4 * r + 1], s1, s2, s3, s0);
    uint32_t t2 = Column(kEncTable, w[4 * r + 2], s2, s3, s0, s1);
    uint32_t t3 = Column(kEncTable, w[4 * r + 3], s3, s0, s1, s2);
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  uint32_t o0 = Column(kSboxWords, w[4 * Nr], s0, s1, s2, s3);
  uint32_t o1 = Column(kSboxWords, w[4 * Nr + 1], s1, s2, s3, s0);
  uint32_t o2 = Column(kSboxWords, w[4 * Nr + 2], s2, s3, s0, s1);
  uint32_t o3 = Column(kSboxWords, w[4 * Nr + 3], s3, s0, s1, s2);
  // Storing starts after the whole input has been read, so output may be the same buffer as input.
  StoreWord(output, o0), StoreWord(output + 4, o1);
  StoreWord(output + 8, o2), StoreWord(output + 12, o3);
}

// The equivalent inverse cipher over the forward-order decryption schedule.
template <int Nr>
void DecryptBlock(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output) {
  const ScheduleWord* dw = Words(schedule);
  uint32_t s0 = LoadWord(input) ^ dw[4 * Nr], s1 = LoadWord(input + 4) ^ dw[4 * Nr + 1];
  uint32_t s2 = LoadWord(input + 8) ^ dw[4 * Nr + 2], s3 = LoadWord(input + 12) ^ dw[4 * Nr + 3];
#pragma GCC unroll 16
  for (int r = Nr - 1; r >= 1; --r) {
    // The columns are taken in the opposite direction to encryption, which undoes ShiftRows.
    uint32_t t0 = Column(kDecTable, dw[4 * r], s0, s3, s2, s1);
    uint32_t t1 = Column(kDecTable, dw[4 * r + 1], s1, s0, s3, s2);
    uint32_t t2 = Column(kDecTable, dw[4 * r + 2], s2, s1, s0, s3);
    uint32_t t3 = Column(kDecTable, dw[4 * r + 3], s3, s2, s1, s0);
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  uint32_t o0 = Column(kInvSboxWords, dw[0], s0, s3, s2, s1);
  uint32_t o1 = Column(kInvSboxWords, dw[1], s1, s0, s3, s2);
  uint32_t o2 = Column(kInvSboxWords, dw[2], s2, s1, s0, s3);
  uint32_t o3 = Column(kInvSboxWords, dw[3], s3, s2, s1, s0);
  StoreWord(output, o0), StoreWord(output + 4, o1);
  StoreWord(output + 8, o2), StoreWord(output + 12, o3);
}

}  // namespace

void AesExpandEncKey128(const uint8_t* key, AesKeySchedule* schedule) {
  ExpandEncKey<4, 10>(key, schedule);
}
void AesExpandEncKey192(const uint8_t* key, AesKeySchedule* schedule) {
  ExpandEncKey<6, 8>(key, schedule);
}
void AesExpandEncKey256(const uint8_t* key, AesKeySchedule* schedule) {
  ExpandEncKey<8, 7>(key, schedule);
}

void AesInvMixRoundKeys(AesKeySchedule* schedule, int rounds) {
  ScheduleWord* w = Words(schedule);
  // Skips the first and last round keys, which are used without column mixing: for 10 rounds it
  // changes words 4 to 39. It must run once per expansion, as a second run would transform the
  // keys again.
  for (int i = 4; i < 4 * rounds; ++i) w[i] = InvMixColumn(w[i]);
}

void AesExpandDecKey128(const uint8_t* key, AesKeySchedule* schedule) {
  AesExpandEncKey128(key, schedule);
  AesInvMixRoundKeys(schedule, 10);
}
void AesExpandDecKey192(const uint8_t* key, AesKeySchedule* schedule) {
  AesExpandEncKey192(key, schedule);
  AesInvMixRoundKeys(schedule, 12);
}
void AesExpandDecKey256(const uint8_t* key, AesKeySchedule* schedule) {
  AesExpandEncKey256(key, schedule);
  AesInvMixRoundKeys(schedule, 14);
}

void AesEncryptBlock128(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output) {
  EncryptBlock<10>(input, schedule, output);
}
void AesEncryptBlock192(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output) {
  EncryptBlock<12>(input, schedule, output);
}
void AesEncryptBlock256(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output) {
  EncryptBlock<14>(input, schedule, output);
}
void AesDecryptBlock128(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output) {
  DecryptBlock<10>(input, schedule, output);
}
void AesDecryptBlock192(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output) {
  DecryptBlock<12>(input, schedule, output);
}
void AesDecryptBlock256(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output) {
  DecryptBlock<14>(input, schedule, output);
}

// The order must follow the fields of AesFunctionTable. Functions of the same type could be
// swapped without a compile error.
const AesFunctionTable AesPortableTable = {
    AesExpandEncKey128, AesExpandEncKey192, AesExpandEncKey256, AesExpandDecKey128,
    AesExpandDecKey192, AesExpandDecKey256, AesEncryptBlock128, AesEncryptBlock192,
    AesEncryptBlock256, AesDecryptBlock128, AesDecryptBlock192, AesDecryptBlock256,
};

}  // namespace corvenna
