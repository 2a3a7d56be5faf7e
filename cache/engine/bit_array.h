// BitArray: a bit array on 64-bit words with range updates, searches and
// counts. A cache block keeps one bit per byte in two of them (BlockMasks).
//
// Bit i is bit i % 64 of word i / 64. For n bits the storage needs
// ((n - 1) / 64 + 1) * 8 bytes (none for n < 1); it is reallocated only when
// it must grow or would stay larger than needed by more than 256 bytes. Bits
// at or past the bit count are always 0, so that growing adds clear bits and
// the words are the mask stream's bytes as they stand.
//
// Mask stream (the on-disk form of an array): the words as raw little-endian
// bytes, bit i being bit i % 8 of byte i / 8, cut after the last non-zero
// word and at (n - 1) / 8 + 1 bytes; an array with no set bit is an empty
// stream, and bytes missing at the end read as clear bits.
//
// An index or range outside [0, bit count) is a broken invariant and stops
// the process; an empty range may start at the bit count. Not thread-safe:
// the owning block's mutex guards it.
#ifndef CORVENNA_CACHE_ENGINE_BIT_ARRAY_H_
#define CORVENNA_CACHE_ENGINE_BIT_ARRAY_H_

#include <cstdint>
#include <memory>
#include <span>

#include "foundation/base/owned_memory.h"
#include "foundation/component/stream.h"
#include "foundation/log/debug_log.h"

namespace corvenna {

class BitArray : public DebugLog {
 public:
  BitArray() = default;
  BitArray(const BitArray&) = delete;
  BitArray& operator=(const BitArray&) = delete;

  // Keeps the first min(old, new) bits; added bits are clear. 0, or
  // kOutOfMemory with the array unchanged.
  int Resize(int32_t bit_count);
  // Sets or clears [start, start + length).
  void SetRange(int32_t start, int32_t length, bool value);
  void Fill(bool value);

  // True for an empty array.
  bool IsAllSet() const;
  bool IsRangeClear(int32_t start, int32_t length) const;
  // The first set / clear bit at or after from (at most the bit count), or -1.
  int32_t NextSet(int32_t from) const;
  int32_t NextClear(int32_t from) const;
  int32_t CountSet(int32_t start, int32_t length) const;
  int32_t CountAll() const;

  int32_t GetBitCount() const { return bit_count_; }
  // Bytes of storage held.
  int32_t GetCapacity() const { return capacity_; }

  // Both arrays must have the same bit count.
  static bool Disjoint(const BitArray& a, const BitArray& b);
  // Every bit set in a is set in b.
  static bool IsSubset(const BitArray& a, const BitArray& b);
  static int32_t NextSetInBoth(const BitArray& a, const BitArray& b, int32_t from);
  static int32_t NextNotInBoth(const BitArray& a, const BitArray& b, int32_t from);

  // The most bytes a mask stream of bit_count bits holds.
  static int32_t MaxStreamBytes(int32_t bit_count);
  // The mask stream of the array, viewed in its storage: valid until the
  // array next changes.
  std::span<const uint8_t> EncodeStream() const;
  // Resizes the array to bit_count clear bits, then takes the bits of a mask
  // stream; bytes past MaxStreamBytes and bits past the bit count are
  // ignored. 0, or kOutOfMemory with the array unchanged.
  int DecodeStream(std::span<const uint8_t> stream, int32_t bit_count);

  // Writes the array's mask stream from the stream's start and cuts the
  // stream there; the stream's result.
  int Save(Stream& stream) const;
  // Resizes the array to bit_count clear bits and reads a mask stream into
  // it; a short stream leaves the rest clear. On failure the bits are
  // undefined.
  int Load(Stream& stream, int32_t bit_count);

 private:
  int32_t WordCount() const { return capacity_ / 8; }
  int32_t UsedWordCount() const;
  int Reallocate(int32_t capacity);
  void ClearPadding();
  void CheckRange(int32_t start, int32_t length) const;
  void CheckFrom(int32_t from) const;

  std::unique_ptr<uint64_t[], FreeDeleter> words_;
  int32_t bit_count_ = 0;
  int32_t capacity_ = 0;
};

}  // namespace corvenna

#endif  // CORVENNA_CACHE_ENGINE_BIT_ARRAY_H_
