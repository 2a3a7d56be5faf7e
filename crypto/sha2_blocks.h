// What SHA-256 and SHA-512 share: big-endian word access, the round macros,
// and the buffering of message bytes into blocks with the final padding.
// Included only by the two hash implementations; everything works on the
// caller's buffers and is thread-safe.
#ifndef CORVENNA_CRYPTO_SHA2_BLOCKS_H_
#define CORVENNA_CRYPTO_SHA2_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvenna::sha2 {

template <typename Word>
inline Word LoadBigEndian(const uint8_t* p) {
  Word v = 0;
  for (size_t i = 0; i < sizeof(Word); ++i) v = Word(v << 8 | p[i]);
  return v;
}

template <typename Word>
inline void StoreBigEndian(uint8_t* p, Word v) {
  for (size_t i = sizeof(Word); i-- > 0; v = Word(v >> 8)) p[i] = uint8_t(v);
}

template <typename Word>
using BlockFunction = void (*)(Word* state, const uint8_t* blocks, uint64_t count);

// Feeds `length` bytes to a block buffer that already holds `index` bytes:
// the buffer is topped up and compressed, whole blocks are compressed
// straight from `data`, and the rest is kept in the buffer.
template <size_t kBlockSize, typename Word>
void Absorb(Word* state, uint8_t* block, size_t index, const uint8_t* data, uint64_t length,
            BlockFunction<Word> compress) {
  if (length == 0) return;  // data may be null
  if (index > 0) {
    size_t room = kBlockSize - index;
    if (length < room) {
      std::memcpy(block + index, data, length);
      return;
    }
    std::memcpy(block + index, data, room);
    compress(state, block, 1);
    data += room;
    length -= room;
  }
  compress(state, data, length / kBlockSize);
  std::memcpy(block, data + (length - length % kBlockSize), length % kBlockSize);
}

// Pads the buffer holding `index` message bytes (0x80, zeros, then the
// message length in bits as two big-endian words) and compresses it, taking
// a second block when the length no longer fits.
template <size_t kBlockSize, typename Word>
void Pad(Word* state, uint8_t* block, size_t index, Word bits_high, Word bits_low,
         BlockFunction<Word> compress) {
  constexpr size_t kLengthAt = kBlockSize - 2 * sizeof(Word);
  block[index++] = 0x80;
  if (index > kLengthAt) {
    std::memset(block + index, 0, kBlockSize - index);
    compress(state, block, 1);
    index = 0;
  }
  std::memset(block + index, 0, kLengthAt - index);
  StoreBigEndian(block + kLengthAt, bits_high);
  StoreBigEndian(block + kLengthAt + sizeof(Word), bits_low);
  compress(state, block, 1);
}

}  // namespace corvenna::sha2

// One round; the caller rotates the roles of a..h instead of moving values.
// BigSigma0/1, Choose and Majority are the word size's own.
#define SHA2_ROUND(a, b, c, d, e, f, g, h, wk)           \
  do {                                                   \
    auto t1 = h + BigSigma1(e) + Choose(e, f, g) + (wk); \
    auto t2 = BigSigma0(a) + Majority(a, b, c);          \
    d += t1;                                             \
    h = t1 + t2;                                         \
  } while (0)

// Eight rounds from working variables a..h; wk(i) gives W[t] + K[t].
#define SHA2_EIGHT_ROUNDS(wk, i)                 \
  SHA2_ROUND(a, b, c, d, e, f, g, h, wk(i + 0)); \
  SHA2_ROUND(h, a, b, c, d, e, f, g, wk(i + 1)); \
  SHA2_ROUND(g, h, a, b, c, d, e, f, wk(i + 2)); \
  SHA2_ROUND(f, g, h, a, b, c, d, e, wk(i + 3)); \
  SHA2_ROUND(e, f, g, h, a, b, c, d, wk(i + 4)); \
  SHA2_ROUND(d, e, f, g, h, a, b, c, wk(i + 5)); \
  SHA2_ROUND(c, d, e, f, g, h, a, b, wk(i + 6)); \
  SHA2_ROUND(b, c, d, e, f, g, h, a, wk(i + 7))

#endif  // CORVENNA_CRYPTO_SHA2_BLOCKS_H_
