/*
 * Works on whole 64-bit words: a range becomes a first and a last word with a mask for each, and
 * the searches share one scan, FindFirst, which is handed a lambda that combines the words to look
 * at. Resizing, filling and loading end by clearing the bits past the count, because growing and
 * encoding rely on them being zero. Both ways of reading a mask stream size and clear the array
 * first, then copy bytes straight into the words.
 */
#include "cache/engine/bit_array.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "cache/engine/cache_block_streams.h"
#include "foundation/base/fatal.h"
#include "foundation/base/result_codes.h"

namespace corvenna {
namespace {

// The words are written to and read from mask streams as they lie in memory.
static_assert(std::endian::native == std::endian::little);

constexpr uint64_t kAllOnes = ~uint64_t{0};
// A smaller array keeps its storage unless that wastes more than this.
constexpr int32_t kShrinkSlack = 256;

// Subtracting first avoids the overflow that adding 63 could cause near the largest count: 64 bits
// give 1 word, 65 give 2.
int32_t WordsFor(int32_t bit_count) {
  return bit_count < 1 ? 0 : (bit_count - 1) / 64 + 1;
}

int32_t CapacityFor(int32_t bit_count) {
  return WordsFor(bit_count) * 8;
}

// The words of [start, start + length), length > 0, and the range's bits in
// the first and the last of them.
struct WordRange {
  int32_t first;
  int32_t last;
  uint64_t head;
  uint64_t tail;

  // For start 60 and length 10, the words are 0 and 1, head keeps the top 4 bits and tail the low
  // 6. A zero length could shift by 64, which is undefined, so callers return before building one.
  WordRange(int32_t start, int32_t length)
      : first(start / 64),
        last((start + length - 1) / 64),
        head(kAllOnes << (start % 64)),
        tail(kAllOnes >> (63 - (start + length - 1) % 64)) {}

  uint64_t MaskOf(int32_t word) const {
    return (word == first ? head : kAllOnes) & (word == last ? tail : kAllOnes);
  }
};

// The first index at or after from, below bit_count, whose bit is set in
// word_at(word index). Whole zero words are skipped.
template <typename WordAt>
int32_t FindFirst(int32_t bit_count, int32_t from, WordAt word_at) {
  int32_t words = WordsFor(bit_count);
  int32_t word_index = from / 64;
  // Starting at the bit count is allowed: with 64 bits, from 64 gives word 1 of 1, which must not
  // be read.
  if (word_index >= words) return -1;
  uint64_t word = word_at(word_index) & (kAllOnes << (from % 64));
  while (word == 0) {
    if (++word_index == words) return -1;
    word = word_at(word_index);
  }
  int64_t index = int64_t{word_index} * 64 + std::countr_zero(word);
  // Inverted words show the padding as set bits. In 70 set bits, NextClear finds index 70 here and
  // has to answer -1.
  return index < bit_count ? static_cast<int32_t>(index) : -1;
}

void CheckSameSize(const BitArray& a, const BitArray& b) {
  CORVENNA_ASSERT(a.GetBitCount() == b.GetBitCount(), "BitArray sizes differ");
}

}  // namespace

int BitArray::Resize(int32_t bit_count) {
  CORVENNA_ASSERT(bit_count >= 0, "Negative BitArray size");
  int32_t needed = CapacityFor(bit_count);
  if (needed > capacity_ || capacity_ - needed > kShrinkSlack) {
    if (int result = Reallocate(needed)) return result;
  }
  // Changed after the allocation has succeeded, so a failure leaves the old count with the old
  // words.
  bit_count_ = bit_count;
  ClearPadding();
  return 0;
}

int BitArray::Reallocate(int32_t capacity) {
  uint64_t* words = nullptr;
  if (capacity > 0) {
    // Zeroed memory makes the added words clear; the old storage is freed after its words are
    // copied.
    words = static_cast<uint64_t*>(std::calloc(capacity / 8, sizeof(uint64_t)));
    if (!words) return kOutOfMemory;
    int32_t kept = std::min(capacity, capacity_);
    if (kept > 0) std::memcpy(words, words_.get(), kept);
  }
  words_.reset(words);
  capacity_ = capacity;
  return 0;
}

void BitArray::ClearPadding() {
  int32_t used = UsedWordCount();
  // For 70 bits the shift is 58, which keeps the low 6 bits of the second word. A full last word
  // is skipped, as it would need a shift by 64.
  if (bit_count_ % 64 != 0) words_[used - 1] &= kAllOnes >> (64 - bit_count_ % 64);
  // Storage kept after a shrink may still hold old bits, which would reappear when the array grows
  // again.
  if (WordCount() > used) std::memset(&words_[used], 0, (WordCount() - used) * sizeof(uint64_t));
}

int32_t BitArray::UsedWordCount() const {
  return WordsFor(bit_count_);
}

void BitArray::CheckRange(int32_t start, int32_t length) const {
  // Compared by subtraction because start + length could overflow.
  CORVENNA_ASSERT(start >= 0 && length >= 0 && start <= bit_count_ - length,
                  "Bit range out of bounds in BitArray");
}

void BitArray::CheckFrom(int32_t from) const {
  CORVENNA_ASSERT(from >= 0 && from <= bit_count_, "Bit index out of bounds in BitArray");
}

void BitArray::SetRange(int32_t start, int32_t length, bool value) {
  CheckRange(start, length);
  if (length == 0) return;
  WordRange range(start, length);
  auto apply = [&](int32_t word, uint64_t mask) {
    words_[word] = value ? words_[word] | mask : words_[word] & ~mask;
  };
  if (range.first == range.last) {
    // Within one word both masks must apply at once: start 3, length 2 touches bits 3 and 4, while
    // head alone would reach bit 63.
    apply(range.first, range.head & range.tail);
    return;
  }
  apply(range.first, range.head);
  // Neighbouring words leave nothing between them, and the size is then 0.
  std::memset(&words_[range.first + 1], value ? 0xFF : 0,
              (range.last - range.first - 1) * sizeof(uint64_t));
  apply(range.last, range.tail);
}

void BitArray::Fill(bool value) {
  if (capacity_ == 0) return;
  std::memset(words_.get(), value ? 0xFF : 0, UsedWordCount() * sizeof(uint64_t));
  ClearPadding();
}

bool BitArray::IsAllSet() const {
  return NextClear(0) == -1;
}

bool BitArray::IsRangeClear(int32_t start, int32_t length) const {
  CheckRange(start, length);
  if (length == 0) return true;
  WordRange range(start, length);
  for (int32_t word = range.first; word <= range.last; ++word) {
    if (words_[word] & range.MaskOf(word)) return false;
  }
  return true;
}

int32_t BitArray::NextSet(int32_t from) const {
  CheckFrom(from);
  return FindFirst(bit_count_, from, [this](int32_t word) { return words_[word]; });
}

int32_t BitArray::NextClear(int32_t from) const {
  CheckFrom(from);
  return FindFirst(bit_count_, from, [this](int32_t word) { return ~words_[word]; });
}

int32_t BitArray::CountSet(int32_t start, int32_t length) const {
  CheckRange(start, length);
  if (length == 0) return 0;
  WordRange range(start, length);
  int32_t count = 0;
  for (int32_t word = range.first; word <= range.last; ++word) {
    count += std::popcount(words_[word] & range.MaskOf(word));
  }
  return count;
}

int32_t BitArray::CountAll() const {
  return CountSet(0, bit_count_);
}

bool BitArray::Disjoint(const BitArray& a, const BitArray& b) {
  return NextSetInBoth(a, b, 0) == -1;
}

bool BitArray::IsSubset(const BitArray& a, const BitArray& b) {
  CheckSameSize(a, b);
  // A bit left in a & ~b is set in a but missing from b, so one hit disproves the subset.
  return FindFirst(a.bit_count_, 0,
                   [&](int32_t word) { return a.words_[word] & ~b.words_[word]; }) == -1;
}

int32_t BitArray::NextSetInBoth(const BitArray& a, const BitArray& b, int32_t from) {
  CheckSameSize(a, b);
  a.CheckFrom(from);
  return FindFirst(a.bit_count_, from,
                   [&](int32_t word) { return a.words_[word] & b.words_[word]; });
}

int32_t BitArray::NextNotInBoth(const BitArray& a, const BitArray& b, int32_t from) {
  CheckSameSize(a, b);
  a.CheckFrom(from);
  return FindFirst(a.bit_count_, from,
                   [&](int32_t word) { return ~(a.words_[word] & b.words_[word]); });
}

int32_t BitArray::MaxStreamBytes(int32_t bit_count) {
  return bit_count < 1 ? 0 : (bit_count - 1) / 8 + 1;
}

std::span<const uint8_t> BitArray::EncodeStream() const {
  int32_t last = UsedWordCount() - 1;
  while (last >= 0 && words_[last] == 0) --last;
  // With 70 bits, bit 69 set gives min(16, 9) = 9 bytes; bit 3 alone gives 8, and no set bit gives
  // 0.
  int32_t bytes = std::min((last + 1) * 8, MaxStreamBytes(bit_count_));
  return {reinterpret_cast<const uint8_t*>(words_.get()), static_cast<size_t>(bytes)};
}

int BitArray::DecodeStream(std::span<const uint8_t> stream, int32_t bit_count) {
  if (int result = Resize(bit_count)) return result;
  // Resize keeps the old bits, and a short stream would leave them in place.
  Fill(false);
  size_t bytes = std::min(stream.size(), static_cast<size_t>(MaxStreamBytes(bit_count)));
  if (bytes > 0) std::memcpy(words_.get(), stream.data(), bytes);
  ClearPadding();
  return 0;
}

int BitArray::Save(Stream& stream) const {
  std::span<const uint8_t> bytes = EncodeStream();
  if (int result = stream.Seek(0, Stream::Origin::kBegin, nullptr)) return result;
  if (int result = WriteWhole(stream, bytes.data(), static_cast<int64_t>(bytes.size()))) {
    return result;
  }
  // Without the cut, the tail of a longer earlier mask would be read back as set bits.
  return stream.SetLength(static_cast<int64_t>(bytes.size()));
}

int BitArray::Load(Stream& stream, int32_t bit_count) {
  if (int result = Resize(bit_count)) return result;
  Fill(false);
  int64_t length = stream.GetLength();
  if (length < 0)
    return stream.GetLastErrorCode() != 0 ? stream.GetLastErrorCode() : kCacheInternalIoFailed;
  // The minimum is taken in 64 bits, so the cast can't truncate a huge length.
  int32_t wanted = static_cast<int32_t>(std::min<int64_t>(length, MaxStreamBytes(bit_count)));
  if (wanted == 0) return 0;
  if (int result = stream.Seek(0, Stream::Origin::kBegin, nullptr)) return result;
  int read = 0;
  int result = ReadWhole(stream, words_.get(), wanted, &read);
  // Runs after a failed read too, since the bytes that did arrive may have set padding bits.
  ClearPadding();
  // The stream reported at least this many bytes, so fewer without an error still counts as a
  // failure.
  if (result == 0 && read < wanted) result = kCacheInternalIoFailed;
  return result;
}

}  // namespace corvenna
