/*
 * Drives BitArray through random walks beside a std::vector<bool> model, then pins storage, empty
 * arrays, range checks and the stream format with fixed cases. In a walk, a Picker seeded from
 * Seeds() draws an operation, the same operation goes to the array and to its model, and the
 * helpers then compare the two. Model and array must change in the same step, since a comparison
 * follows directly. The expected streams and answers of the walks come from bit_model, while the
 * fixed cases also carry literal sizes and bytes that do not depend on it.
 */
#include "cache/engine/bit_array.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "tests/cache/engine/bit_model.h"

namespace corvenna {
namespace {

using bit_model::Bits;
using bit_model::Bytes;

// Fixed seeds repeat known walks; the clock seed adds a new one each run.
std::vector<uint32_t> Seeds() {
  // The cast keeps the low 32 bits of the tick count, the part that changes fastest.
  auto clock_seed =
      static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // This seed differs from run to run, so it has to be printed: put into the list below, it
  // replays the same walk.
  std::printf("clock seed %u\n", clock_seed);
  return {1u, 2u, 3u, clock_seed};
}

// All draws come from one generator, so a walk depends on the seed and on the order of the calls.
// Adding or moving a draw changes everything that follows it for the same seed.
class Picker {
 public:
  explicit Picker(uint32_t seed) : random_(seed) {}
  // Both ends are included, and lo must not exceed hi.
  int32_t Between(int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(random_);
  }
  // Sizes next to word and byte edges come up often.
  int32_t Size() {
    // One size in three is spread evenly over 0 to 3000; the rest fall beside a multiple of 64.
    if (Between(0, 2) == 0) return Between(0, 3000);
    int32_t edge = 64 * Between(0, 20);
    // An edge of 128 gives 127, 128 or 129. Edge 0 with -1 would be negative, which Resize does
    // not accept, so it is held at 0.
    return std::max(0, edge + Between(-1, 1));
  }

 private:
  std::mt19937 random_;
};

// The array must already have its size: an index outside it fails SetRange's bounds check and
// stops the process.
void SetBits(BitArray& array, const std::vector<int32_t>& set) {
  for (int32_t index : set) array.SetRange(index, 1, true);
}

// The words' bytes are the array's whole state, padding included.
void ExpectState(const BitArray& array, const Bits& model) {
  // The size needs its own check because the stream does not tell it: 64 and 640 bits with none
  // set both encode to nothing.
  ASSERT_EQ(array.GetBitCount(), static_cast<int32_t>(model.size()));
  // The model's stream has clear padding, so a stray bit shows up here. With 12 bits all set the
  // second byte is 0x0F, and a set bit 12 would make it 0x1F.
  ASSERT_EQ(bit_model::Copy(array.EncodeStream()), bit_model::Stream(model));
}

// Uses EXPECT throughout, so one bad step reports all its wrong answers; the caller decides
// whether to stop.
void ExpectQueries(const BitArray& array, const Bits& model, Picker& pick) {
  int32_t n = static_cast<int32_t>(model.size());
  EXPECT_EQ(array.CountAll(), bit_model::Count(model, 0, n));
  // All set means that no clear bit is found, which also makes an array of no bits all set.
  EXPECT_EQ(array.IsAllSet(), bit_model::Next(model, 0, false) == -1);
  for (int probe = 0; probe < 4; ++probe) {
    // The start may equal n, one past the last bit. The length drawn next is then 0, and both
    // searches must answer -1.
    int32_t start = pick.Between(0, n);
    int32_t length = pick.Between(0, n - start);
    EXPECT_EQ(array.CountSet(start, length), bit_model::Count(model, start, length));
    EXPECT_EQ(array.IsRangeClear(start, length), bit_model::Count(model, start, length) == 0);
    EXPECT_EQ(array.NextSet(start), bit_model::Next(model, start, true)) << start;
    EXPECT_EQ(array.NextClear(start), bit_model::Next(model, start, false)) << start;
  }
}

// Random resizes, range updates, fills and stream round trips on an array
// and on std::vector<bool>; state and answers compared after every step.
TEST(BitArrayModelTest, BehavesLikeVectorOfBool) {
  for (uint32_t seed : Seeds()) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Picker pick(seed);
    BitArray array;
    Bits model;
    for (int step = 0; step < 3000; ++step) {
      // The size before this step; the cases that resize do not use it afterwards.
      int32_t n = static_cast<int32_t>(model.size());
      // Three of the ten numbers resize, fill or decode; the other seven update a range. Array and
      // model start empty, so the steps before the first resize or decode run on zero bits.
      switch (pick.Between(0, 9)) {
        case 0: {
          int32_t size = pick.Size();
          ASSERT_EQ(array.Resize(size), 0);
          model.resize(size, false);
          break;
        }
        case 1: {
          bool value = pick.Between(0, 3) != 0;
          array.Fill(value);
          model.assign(n, value);
          break;
        }
        case 2: {
          // Decoding into another size keeps the bits both sizes share.
          Bytes stream = bit_model::Copy(array.EncodeStream());
          int32_t size = pick.Size();
          // The stream was copied out first, so the input stays put while the same array is
          // rewritten. Going from 100 bits to 70 keeps bits 0 to 69; going to 200 leaves 100 to
          // 199 clear.
          ASSERT_EQ(array.DecodeStream(stream, size), 0);
          model.resize(size, false);
          break;
        }
        default: {
          int32_t start = pick.Between(0, n);
          // Half the draws allow at most 8 bits, to stay within a byte or two, and half allow 700,
          // to cross whole words. The room left caps both: with n = 130 and start = 126 the length
          // is at most 4.
          int32_t length = pick.Between(0, std::min(n - start, pick.Between(0, 1) ? 8 : 700));
          bool value = pick.Between(0, 1);
          array.SetRange(start, length, value);
          bit_model::SetRange(model, start, length, value);
          break;
        }
      }
      // An ASSERT inside the helper returns only from the helper, so the wrapper is needed to end
      // the walk here.
      ASSERT_NO_FATAL_FAILURE(ExpectState(array, model)) << "step " << step;
      ExpectQueries(array, model, pick);
      // The queries fail without returning. Stopping at the first bad step keeps later steps from
      // repeating the same failure.
      if (HasFailure()) FAIL() << "step " << step;
    }
  }
}

// Both models must have the same size, as the loop runs over model_a's and indexes model_b with
// it. Each pair answer becomes a plain search in a combined map. With a = {0, 1} and b = {1, 2} in
// three bits, only bit 1 is in both, so they are not disjoint, neither is a subset, and the first
// index from 1 that is not in both is 2.
void ExpectPairQueries(const BitArray& a, const BitArray& b, const Bits& model_a,
                       const Bits& model_b, Picker& pick) {
  int32_t n = static_cast<int32_t>(model_a.size());
  Bits both(n), a_not_b(n), b_not_a(n);
  for (int32_t i = 0; i < n; ++i) {
    both[i] = model_a[i] && model_b[i];
    a_not_b[i] = model_a[i] && !model_b[i];
    b_not_a[i] = model_b[i] && !model_a[i];
  }
  EXPECT_EQ(BitArray::Disjoint(a, b), bit_model::Next(both, 0, true) == -1);
  EXPECT_EQ(BitArray::IsSubset(a, b), bit_model::Next(a_not_b, 0, true) == -1);
  EXPECT_EQ(BitArray::IsSubset(b, a), bit_model::Next(b_not_a, 0, true) == -1);
  for (int probe = 0; probe < 4; ++probe) {
    int32_t from = pick.Between(0, n);
    EXPECT_EQ(BitArray::NextSetInBoth(a, b, from), bit_model::Next(both, from, true)) << from;
    EXPECT_EQ(BitArray::NextNotInBoth(a, b, from), bit_model::Next(both, from, false)) << from;
  }
}

// Two arrays of one size, each changed at random; the two-array answers
// are compared with the models' after every step.
TEST(BitArrayModelTest, TwoArrayOperationsMatchTheModel) {
  for (uint32_t seed : Seeds()) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Picker pick(seed);
    BitArray a, b;
    Bits model_a, model_b;
    for (int step = 0; step < 3000; ++step) {
      int32_t n = static_cast<int32_t>(model_a.size());
      // Of twenty numbers, 0 resizes both, 1 fills b, and the rest update one array: odd ones a,
      // even ones b, nine numbers for each.
      int action = pick.Between(0, 19);
      if (action == 0) {
        int32_t size = pick.Size();
        ASSERT_EQ(a.Resize(size), 0);
        // Both arrays change size in the same step, because a pair operation on different sizes
        // stops the process.
        ASSERT_EQ(b.Resize(size), 0);
        model_a.resize(size, false);
        model_b.resize(size, false);
      } else if (action == 1) {
        bool value = pick.Between(0, 1);
        // A filled b makes every a a subset, and a cleared b makes the two disjoint, so both true
        // answers come up for large arrays too.
        b.Fill(value);
        model_b.assign(n, value);
      } else {
        bool first = action % 2;
        int32_t start = pick.Between(0, n);
        int32_t length = pick.Between(0, std::min(n - start, 200));
        bool value = pick.Between(0, 2) != 0;
        (first ? a : b).SetRange(start, length, value);
        bit_model::SetRange(first ? model_a : model_b, start, length, value);
      }
      ExpectPairQueries(a, b, model_a, model_b, pick);
      if (HasFailure()) FAIL() << "step " << step;
    }
  }
}

// Storage follows the needed capacity upwards at once, and downwards only
// when more than 256 bytes would be wasted; the leading bits survive either
// way and bits that come back into range are clear.
TEST(BitArrayTest, StorageShrinksOnlyPastTheSlack) {
  struct Case {
    int32_t from_bits;
    int32_t to_bits;
    int32_t capacity;
  };
  // Capacity is in bytes, in whole 8-byte words: 65 bits need 16 and 3000 bits need 376. Dropping
  // to zero bits follows the same slack: 2048 bits hold 256 bytes and keep them, while 2049 bits
  // hold 264 and give them up.
  const Case cases[] = {
      {0, 0, 0},        {0, 1, 8},      {64, 65, 16}, {65, 64, 16},
      {2560, 512, 320},  // 256 bytes smaller: kept
      {2560, 448, 56},   // 264 bytes smaller: reallocated
      {2560, 0, 0},     {2048, 0, 256}, {2049, 0, 0}, {100, 3000, 376},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from_bits << " -> " << c.to_bits);
    BitArray array;
    ASSERT_EQ(array.Resize(c.from_bits), 0);
    Bits model(c.from_bits);
    for (int32_t i = 0; i < c.from_bits; i += 3) {
      array.SetRange(i, 1, true);
      model[i] = true;
    }
    ASSERT_EQ(array.Resize(c.to_bits), 0);
    EXPECT_EQ(array.GetCapacity(), c.capacity);
    model.resize(c.to_bits);
    ExpectState(array, model);
    // Growing back shows whether cut-off bits were cleared. For 2560 to 512 the storage was kept,
    // and bit 513, set before the cut, must now read clear.
    ASSERT_EQ(array.Resize(c.from_bits), 0);
    model.resize(c.from_bits, false);
    ExpectState(array, model);
  }
}

TEST(BitArrayTest, ZeroLengthArrayIsAllSetAndHoldsNothing) {
  // One array never had a size and one had bits and lost them; both must answer alike. The second
  // dropped only 16 bytes, within the slack, so its answers must follow the bit count and not the
  // storage.
  BitArray fresh, emptied, other;
  ASSERT_EQ(emptied.Resize(100), 0);
  emptied.Fill(true);
  ASSERT_EQ(emptied.Resize(0), 0);
  for (BitArray* array : {&fresh, &emptied}) {
    array->SetRange(0, 0, true);
    array->Fill(true);
    EXPECT_EQ(array->GetBitCount(), 0);
    EXPECT_TRUE(array->IsAllSet());
    EXPECT_TRUE(array->IsRangeClear(0, 0));
    EXPECT_EQ(array->NextSet(0), -1);
    EXPECT_EQ(array->NextClear(0), -1);
    EXPECT_EQ(array->CountSet(0, 0), 0);
    EXPECT_EQ(array->CountAll(), 0);
    EXPECT_TRUE(array->EncodeStream().empty());
    EXPECT_TRUE(BitArray::Disjoint(*array, other));
    EXPECT_TRUE(BitArray::IsSubset(*array, other));
    EXPECT_EQ(BitArray::NextSetInBoth(*array, other, 0), -1);
    EXPECT_EQ(BitArray::NextNotInBoth(*array, other, 0), -1);
  }
  const uint8_t stream[] = {0xFF, 0xFF};
  // Both bytes lie beyond an array of no bits, so they are dropped and no storage is taken for
  // them.
  ASSERT_EQ(fresh.DecodeStream(stream, 0), 0);
  EXPECT_EQ(fresh.GetCapacity(), 0);
  EXPECT_EQ(BitArray::MaxStreamBytes(0), 0);
}

TEST(BitArrayTest, EmptyRangesAtTheEndAreAccepted) {
  BitArray array;
  // A range may start at the bit count if its length is 0, and a search may start there too. One
  // step further is out of bounds, as the death test below shows.
  ASSERT_EQ(array.Resize(64), 0);
  array.SetRange(64, 0, true);
  EXPECT_TRUE(array.IsRangeClear(64, 0));
  EXPECT_EQ(array.CountSet(64, 0), 0);
  EXPECT_EQ(array.NextSet(64), -1);
  EXPECT_EQ(array.NextClear(64), -1);
  EXPECT_EQ(array.CountAll(), 0);
}

TEST(BitArrayDeathTest, IndexOrRangeOutsideTheArrayStops) {
  struct Case {
    const char* name;
    std::function<void(BitArray&, BitArray&)> call;
    const char* message;
  };
  const char* range = "Bit range out of bounds in BitArray";
  const char* index = "Bit index out of bounds in BitArray";
  const Case cases[] = {
      {"negative start", [](BitArray& a, BitArray&) { a.SetRange(-1, 1, true); }, range},
      {"past the end", [](BitArray& a, BitArray&) { a.SetRange(60, 5, true); }, range},
      {"negative length", [](BitArray& a, BitArray&) { a.SetRange(0, -1, true); }, range},
      {"count past the end", [](BitArray& a, BitArray&) { a.CountSet(64, 1); }, range},
      {"clear test across the end", [](BitArray& a, BitArray&) { a.IsRangeClear(63, 2); }, range},
      {"search past the end", [](BitArray& a, BitArray&) { a.NextSet(65); }, index},
      {"negative search", [](BitArray& a, BitArray&) { a.NextClear(-1); }, index},
      {"pair search past the end",
       [](BitArray& a, BitArray& b) { BitArray::NextSetInBoth(a, b, 65); }, index},
      {"negative size", [](BitArray& a, BitArray&) { a.Resize(-1); }, "Negative BitArray size"},
      {"sizes differ",
       [](BitArray& a, BitArray& b) {
         // 63 and 64 bits both fill one word, so this stops only if bit counts are compared and
         // not word counts.
         b.Resize(63);
         BitArray::Disjoint(a, b);
       },
       "BitArray sizes differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitArray a, b;
    ASSERT_EQ(a.Resize(64), 0);
    ASSERT_EQ(b.Resize(64), 0);
    // The call runs in a child process, and the message is matched as a regular expression against
    // what the child writes to stderr.
    EXPECT_DEATH(c.call(a, b), c.message);
  }
}

// Stream length: up to the last non-zero word, cut at the last bit's byte.
TEST(BitArrayStreamTest, EncodingStopsAtTheLastNonZeroWord) {
  struct Case {
    const char* name;
    int32_t bits;
    std::vector<int32_t> set;
    bool fill;
    size_t size;
  };
  // The size is the smaller of the bytes up to the last non-zero word and the bytes up to the last
  // bit. For 70 bits with bit 69 set, that is 16 against 9, so 9.
  const Case cases[] = {
      {"no bit set", 4096, {}, false, 0},
      {"only byte 0 of a 0x100000-byte block", 0x100000, {0}, false, 8},
      {"last bit of a word", 128, {63}, false, 8},
      {"first bit of the next word", 128, {64}, false, 16},
      {"trailing zero words dropped", 640, {5, 70}, false, 16},
      {"partial last byte", 9, {8}, false, 2},
      {"cut inside the last word", 70, {69}, false, 9},
      {"filled, padding stays clear", 12, {}, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitArray array;
    ASSERT_EQ(array.Resize(c.bits), 0);
    if (c.fill) array.Fill(true);
    SetBits(array, c.set);
    Bits model(c.bits, c.fill);
    for (int32_t index : c.set) model[index] = true;
    Bytes stream = bit_model::Copy(array.EncodeStream());
    // The literal size checks the model's stream as well, which the next line relies on.
    EXPECT_EQ(stream.size(), c.size);
    EXPECT_EQ(stream, bit_model::Stream(model));
  }
  BitArray block;
  ASSERT_EQ(block.Resize(0x100000), 0);
  block.SetRange(0, 1, true);
  EXPECT_EQ(bit_model::Copy(block.EncodeStream()), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  BitArray twelve;
  ASSERT_EQ(twelve.Resize(12), 0);
  twelve.Fill(true);
  EXPECT_EQ(bit_model::Copy(twelve.EncodeStream()), (Bytes{0xFF, 0x0F}));
}

// A stream is outside input: short ones read as clear bits at the end, and
// bytes or bits beyond the array are dropped.
TEST(BitArrayStreamTest, DecodingTakesOnlyWhatFitsTheBitCount) {
  struct Case {
    const char* name;
    Bytes stream;
    int32_t bits;
    int32_t set_count;
    int32_t last_set;
  };
  const Case cases[] = {
      {"empty stream", {}, 4096, 0, -1},
      {"short stream", {0xFF}, 64, 8, 7},
      {"bits past the count ignored", {0xFF, 0xFF, 0xFF}, 12, 12, 11},
      {"long stream", Bytes(40, 0x01), 128, 16, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitArray array;
    ASSERT_EQ(array.Resize(c.bits), 0);
    // Every bit starts set, so a decode that left old bits in place would show in the count, above
    // all for the empty stream.
    array.Fill(true);
    ASSERT_EQ(array.DecodeStream(c.stream, c.bits), 0);
    EXPECT_EQ(array.GetBitCount(), c.bits);
    EXPECT_EQ(array.CountAll(), c.set_count);
    int32_t last = -1;
    // After the last bit, i + 1 can equal the bit count, which NextSet accepts and answers with
    // -1.
    for (int32_t i = array.NextSet(0); i != -1; i = array.NextSet(i + 1)) last = i;
    EXPECT_EQ(last, c.last_set);
    EXPECT_LE(array.EncodeStream().size(), static_cast<size_t>(BitArray::MaxStreamBytes(c.bits)));
  }
}

}  // namespace
}  // namespace corvenna
