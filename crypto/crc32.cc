/*
 * Checksums a buffer by moving its bytes through a 32-bit register, with several interchangeable
 * ways to advance it. The exported functions take and return the inverted CRC and undo that
 * inversion on entry, so calls can be chained; the helpers in the unnamed namespace work on the
 * raw register. Crc32Compute chooses between folding and slicing, and the folding path passes its
 * tail to slicing as one more chained call. The tables are built at compile time, so no set-up
 * call is needed.
 */
#include "crypto/crc32.h"

#include <array>
#include <cstring>

namespace corvenna {
namespace {

constexpr uint32_t Crc32Polynomial = 0xEDB88320;

using SliceTables = std::array<std::array<uint32_t, 256>, 16>;

// Table 0 is the byte table; table k holds the effect of a byte followed by
// k zero bytes.
constexpr SliceTables MakeSliceTables() {
  SliceTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    // The mask 0u - (r & 1) is all ones when a set bit is about to be shifted out, else zero,
    // which replaces a branch. For i = 128, seven shifts bring the bit to position 0 and the
    // eighth yields 0xEDB88320.
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ (Crc32Polynomial & (0u - (r & 1)));
    tables[0][i] = r;
  }
  // Appending a zero byte is a byte step with b = 0, so table k comes from table k - 1 and k has
  // to ascend.
  for (int k = 1; k < 16; ++k)
    for (int i = 0; i < 256; ++i)
      tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
  return tables;
}

constexpr std::array<uint32_t, 16> MakeHalfByteTable() {
  std::array<uint32_t, 16> table{};
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 4; ++bit) r = (r >> 1) ^ (Crc32Polynomial & (0u - (r & 1)));
    table[i] = r;
  }
  return table;
}

constexpr SliceTables Crc32Table = MakeSliceTables();
constexpr std::array<uint32_t, 16> Crc32HalfByteTable = MakeHalfByteTable();

inline uint32_t LoadLittleEndian32(const uint8_t* p) {
  uint32_t v;
  // memcpy allows p to have any alignment.
  std::memcpy(&v, p, 4);  // x86-64 is little-endian
  return v;
}

inline uint32_t ByteStep(uint32_t r, uint8_t b) {
  return Crc32Table[0][(r ^ b) & 0xFF] ^ (r >> 8);
}

uint32_t FinishBytes(const uint8_t* p, uint64_t length, uint32_t r) {
  while (length-- > 0) r = ByteStep(r, *p++);
  return r;
}

// The low byte of the word came first in memory and has the most bytes after it, so it uses the
// highest table. With table = 15 the bytes use tables 15, 14, 13 and 12; table must be at least 3.
inline uint32_t Lookup4(int table, uint32_t word) {
  return Crc32Table[table][word & 0xFF] ^ Crc32Table[table - 1][(word >> 8) & 0xFF] ^
         Crc32Table[table - 2][(word >> 16) & 0xFF] ^ Crc32Table[table - 3][word >> 24];
}

// Slicing steps: the register is folded into the first four bytes, and each
// byte j of the step is looked up in the table for (width - 1 - j) zeros.
inline uint32_t SliceStep16(const uint8_t* p, uint32_t r) {
  return Lookup4(15, LoadLittleEndian32(p) ^ r) ^ Lookup4(11, LoadLittleEndian32(p + 4)) ^
         Lookup4(7, LoadLittleEndian32(p + 8)) ^ Lookup4(3, LoadLittleEndian32(p + 12));
}

inline uint32_t SliceStep8(const uint8_t* p, uint32_t r) {
  return Lookup4(7, LoadLittleEndian32(p) ^ r) ^ Lookup4(3, LoadLittleEndian32(p + 4));
}

}  // namespace

constinit std::atomic<uint8_t> CrcFoldingEnabled{0};

uint32_t Crc32Compute(const void* data, uint32_t length) {
  // The flag must be tested here, because Crc32PclmulUpdate does not look at it.
  if (length > 63 && CrcFoldingEnabled.load(std::memory_order_relaxed))
    return Crc32PclmulUpdate(data, length, 0);
  return Crc32Slice16Update(data, length, 0);
}

uint32_t Crc32PclmulUpdate(const void* data, uint64_t length, uint32_t previous) {
  if (data == nullptr || length < 64) return Crc32Slice16Update(data, length, previous);
  // Rounds down to whole 16-byte pieces: 100 bytes give 96 to fold and a tail of 4.
  uint64_t folded = length & ~uint64_t{15};
  uint32_t crc = ~Crc32Pclmul(data, folded, ~previous);
  if (folded == length) return crc;
  return Crc32Slice16Update(static_cast<const uint8_t*>(data) + folded, length - folded, crc);
}

uint32_t Crc32Slice16Update(const void* data, uint64_t length, uint32_t previous) {
  return Crc32Slice16(data, length, previous);
}

uint32_t Crc32Slice16(const void* data, uint64_t length, uint32_t previous) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t r = ~previous;
  // Up to 63 bytes remain for the byte loop; 100 bytes take one pass and leave 36.
  for (; length >= 64; length -= 64)
    for (int i = 0; i < 4; ++i, p += 16) r = SliceStep16(p, r);
  return ~FinishBytes(p, length, r);
}

uint32_t Crc32Slice8(const void* data, uint64_t length, uint32_t previous) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t r = ~previous;
  for (; length > 7; length -= 8, p += 8) r = SliceStep8(p, r);
  return ~FinishBytes(p, length, r);
}

uint32_t Crc32Slice8x4(const void* data, uint64_t length, uint32_t previous) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t r = ~previous;
  for (; length >= 32; length -= 32)
    for (int i = 0; i < 4; ++i, p += 8) r = SliceStep8(p, r);
  return ~FinishBytes(p, length, r);
}

uint32_t Crc32Byte(const void* data, uint64_t length, uint32_t previous) {
  return ~FinishBytes(static_cast<const uint8_t*>(data), length, ~previous);
}

uint32_t Crc32Bitwise(const void* data, uint64_t length, uint32_t previous) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t r = ~previous;
  while (length-- > 0) {
    r ^= *p++;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ (Crc32Polynomial & (0u - (r & 1)));
  }
  return ~r;
}

uint32_t Crc32HalfByte(const void* data, uint64_t length, uint32_t previous) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t r = ~previous;
  while (length-- > 0) {
    uint8_t b = *p++;
    r = Crc32HalfByteTable[(r ^ b) & 0xF] ^ (r >> 4);
    // The first shift moved the old bits 4 to 7 down, so they now line up with the high half of b.
    // Swapping the two steps would change the result.
    r = Crc32HalfByteTable[(r ^ (b >> 4)) & 0xF] ^ (r >> 4);
  }
  return ~r;
}

uint32_t Crc32ByteTableless(const void* data, uint64_t length, uint32_t previous) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t r = ~previous;
  while (length-- > 0) {
    uint32_t s = (r ^ *p++) & 0xFF;
    uint32_t t = (s ^ (s << 6)) & 0xFF;
    // Each multiplication adds shifted copies of the 8-bit t that do not overlap, so no carries
    // arise and the sum equals an xor. For s = 0x80, t is 0x80 and the terms combine to
    // 0xEDB88320, the same as table 0.
    uint32_t a = t * 0x804004u;
    r = (r >> 8) ^ (t * 0x1010100u) ^ a ^ (a >> 1) ^ (t * 0x101000u) ^ (t << 19) ^ (t << 17) ^
        (t >> 2);
  }
  return ~r;
}

uint32_t Crc32ByteTableless2(const void* data, uint64_t length, uint32_t previous) {
  constexpr uint32_t P = Crc32Polynomial;
  // Entry n is what bit n of the low byte contributes after eight shifts. Bit 7 leaves last and
  // gives P itself; bit 2 gives P >> 5; for bits 1 and 0 the shifted P has itself lost a set bit,
  // which adds a second term.
  constexpr uint32_t kBitTerms[8] = {
      (P >> 7) ^ (P >> 1), (P >> 6) ^ P, P >> 5, P >> 4, P >> 3, P >> 2, P >> 1, P};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t r = ~previous;
  while (length-- > 0) {
    uint32_t v = r ^ *p++;
    uint32_t next = v >> 8;
    for (int bit = 0; bit < 8; ++bit) next ^= kBitTerms[bit] & (0u - ((v >> bit) & 1));
    r = next;
  }
  return ~r;
}

}  // namespace corvenna
