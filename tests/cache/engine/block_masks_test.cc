/*
 * Checks BlockMasks in two ways. A randomized test applies the same updates to the masks and to a
 * plain model made of two bit vectors and a modified mark, then compares bits, counts, queries and
 * runs after every step. The remaining tests pin fixed cases: fresh masks, runs at block edges,
 * truncation, marking present bytes as changed, and aborts on bad ranges. Run searches on both
 * sides are turned into the same found, start and length value, so one equality check covers the
 * whole result.
 */
#include "cache/engine/block_masks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "tests/cache/engine/bit_model.h"

namespace corvenna {
namespace {

using bit_model::Bits;

enum class RunKind { kAvailable, kUnavailable, kChanged };

// A result that found nothing must hold zeros in both numbers, because equality compares all three
// fields and a default-constructed value stands for "none" in the expectations.
struct FoundRun {
  bool found = false;
  int32_t start = 0;
  int32_t length = 0;
  bool operator==(const FoundRun&) const = default;
};

// Lets gtest print a readable value when a comparison fails. The second number is a length, not an
// end: bytes 120 to 127 print as [120, +8).
std::ostream& operator<<(std::ostream& out, const FoundRun& run) {
  if (!run.found) return out << "none";
  return out << "[" << run.start << ", +" << run.length << ")";
}

FoundRun RunOf(const BlockMasks& masks, RunKind kind, int32_t from) {
  FoundRun run;
  switch (kind) {
    case RunKind::kAvailable:
      run.found = masks.NextAvailableRun(from, &run.start, &run.length);
      break;
    case RunKind::kUnavailable:
      run.found = masks.NextUnavailableRun(from, &run.start, &run.length);
      break;
    case RunKind::kChanged:
      run.found = masks.NextChangedRun(from, &run.start, &run.length);
      break;
  }
  // The tests define no value for the outputs of a failed search, so they are zeroed here.
  // Otherwise a leftover number would make the result differ from the default "none".
  if (!run.found) run.start = run.length = 0;
  return run;
}

// The run of set bits at or after from in a model of one run kind.
FoundRun ModelRun(const Bits& bits, int32_t from) {
  int32_t start = bit_model::Next(bits, from, true);
  if (start == -1) return {};
  // A run that reaches the end of the block has no clear bit after it, so -1 is read as the block
  // size. With 128 bits and 120 to 127 set, the search from 0 gives start 120, end 128 and length
  // 8.
  int32_t end = bit_model::Next(bits, start, false);
  return {true, start, (end == -1 ? static_cast<int32_t>(bits.size()) : end) - start};
}

// The masks' model: both arrays and the modified mark.
struct MasksModel {
  Bits available;
  // May be set for bytes that are not available. The two arrays are independent, and only the
  // kChanged view combines them.
  Bits changed;
  bool modified = false;

  explicit MasksModel(int32_t length) : available(length), changed(length) {}
  int32_t Length() const { return static_cast<int32_t>(available.size()); }

  // Bytes of the run's kind: present, absent, or present and changed.
  Bits OfKind(RunKind kind) const {
    Bits bits(Length());
    for (int32_t i = 0; i < Length(); ++i) {
      bits[i] = kind == RunKind::kAvailable     ? available[i]
                : kind == RunKind::kUnavailable ? !available[i]
                                                : available[i] && changed[i];
    }
    return bits;
  }
  void Clear() {
    available.assign(Length(), false);
    changed.assign(Length(), false);
    modified = false;
  }
};

// Draws its probes from the caller's generator, so changing the number of draws here also changes
// every later step of a seed. The ASSERT checks only leave this function; the caller has to test
// for fatal failures itself.
void ExpectMatches(const BlockMasks& masks, const MasksModel& model, std::mt19937& random) {
  auto pick = [&](int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(random);
  };
  int32_t n = model.Length();
  ASSERT_EQ(bit_model::Copy(masks.GetAvailable().EncodeStream()),
            bit_model::Stream(model.available));
  ASSERT_EQ(bit_model::Copy(masks.GetChanged().EncodeStream()), bit_model::Stream(model.changed));
  EXPECT_EQ(masks.IsModified(), model.modified);
  const RunKind kinds[] = {RunKind::kAvailable, RunKind::kUnavailable, RunKind::kChanged};
  const Bits of_kind[] = {model.OfKind(kinds[0]), model.OfKind(kinds[1]), model.OfKind(kinds[2])};
  // Relies on kChanged standing third in kinds.
  const Bits& present_changed = of_kind[2];
  EXPECT_EQ(masks.IsFull(), bit_model::Next(model.available, 0, false) == -1);
  EXPECT_EQ(masks.HasChanged(), bit_model::Next(present_changed, 0, true) != -1);
  // Equal counts are enough, since the changed-and-present bits are a subset of the available
  // ones. With nothing available both counts are 0 and the expected answer is true.
  EXPECT_EQ(masks.AllAvailableChanged(),
            bit_model::Count(model.available, 0, n) == bit_model::Count(present_changed, 0, n));
  EXPECT_EQ(masks.AvailableCount(), bit_model::Count(model.available, 0, n));
  EXPECT_EQ(masks.ChangedCount(), bit_model::Count(model.changed, 0, n));
  for (int probe = 0; probe < 4; ++probe) {
    // The start may equal the block length, which leaves only an empty range and a search that
    // finds nothing.
    int32_t start = pick(0, n);
    int32_t length = pick(0, n - start);
    EXPECT_EQ(masks.AnyAvailable(start, length),
              bit_model::Count(model.available, start, length) > 0);
    int32_t max = pick(0, n);
    int32_t gap = bit_model::Next(model.available, start, false);
    // The expected length runs from start to the first absent byte, capped at max. With bytes 10
    // to 19 present, start 15 and max 3 give min(20 - 15, 3) = 3; an absent start byte gives 0.
    EXPECT_EQ(masks.AvailableLength(start, max), std::min((gap == -1 ? n : gap) - start, max));
    for (int kind = 0; kind < 3; ++kind) {
      EXPECT_EQ(RunOf(masks, kinds[kind], start), ModelRun(of_kind[kind], start))
          << "kind " << kind << " from " << start;
    }
  }
}

// Random updates of masks and of two std::vector<bool>; bits, the modified
// mark, queries and runs compared after every step.
TEST(BlockMasksModelTest, BehavesLikeTwoVectorsOfBool) {
  for (uint32_t seed : {21u, 22u, 23u}) {
    // 63, 64 and 65 lie just below, on and just above a multiple of 64, where partly filled last
    // words differ.
    for (int32_t length : {1, 63, 64, 65, 200, 4096}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " length " << length);
      std::mt19937 random(seed);
      auto pick = [&](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(random);
      };
      std::unique_ptr<BlockMasks> masks;
      ASSERT_EQ(BlockMasks::Create(nullptr, length, &masks), 0);
      MasksModel model(length);
      for (int step = 0; step < 600; ++step) {
        int32_t start = pick(0, length);
        // About half the steps use a cap of 4 bytes, the others the whole block, and the remaining
        // space limits both. At length 200 and start 198 the count is at most 2. A count of 0 is
        // possible, and the range updates below still expect the modified mark to be set.
        int32_t count = pick(0, std::min(length - start, pick(0, 1) ? 4 : length));
        bool flag = pick(0, 1);
        // Values 8 to 12 fall to the default case, so making bytes available is the most frequent
        // update.
        switch (pick(0, 12)) {
          case 0:
            masks->SetAllAvailable(flag);
            model.available.assign(length, true);
            model.changed.assign(length, flag);
            model.modified = true;
            break;
          case 1:
            // The return value picks the model's branch, and the assertion in each branch checks
            // that the choice was right: 1 requires that no available byte remains below start. In
            // that case everything is cleared, including the modified mark; otherwise only the
            // tail is cleared and the mark is set.
            if (masks->TruncateTo(start) == 1) {
              ASSERT_EQ(bit_model::Count(model.available, 0, start), 0);
              model.Clear();
            } else {
              ASSERT_GT(bit_model::Count(model.available, 0, start), 0);
              bit_model::SetRange(model.available, start, length - start, false);
              bit_model::SetRange(model.changed, start, length - start, false);
              model.modified = true;
            }
            break;
          case 2:
            masks->Clear();
            model.Clear();
            break;
          case 3:
            masks->SetModified(flag);
            model.modified = flag;
            break;
          case 4:
          case 5:
            masks->SetChanged(start, count, flag);
            bit_model::SetRange(model.changed, start, count, flag);
            model.modified = true;
            break;
          case 6:
          case 7:
            masks->MarkAvailableChanged(start, count);
            // Only raises bits of present bytes. Changed bits already set on absent bytes in the
            // range stay as they were.
            for (int32_t i = start; i < start + count; ++i) {
              if (model.available[i]) model.changed[i] = true;
            }
            model.modified = true;
            break;
          default:
            // Overwrites the changed bits of the range as well, so a false flag erases earlier
            // change marks there.
            masks->SetAvailable(start, count, flag);
            bit_model::SetRange(model.available, start, count, true);
            bit_model::SetRange(model.changed, start, count, flag);
            model.modified = true;
            break;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectMatches(*masks, model, random)) << "step " << step;
        // Catches the EXPECT failures, which the fatal check above lets through, and stops at the
        // first step that diverges instead of repeating the mismatch for the rest of the run.
        if (HasFailure()) FAIL() << "step " << step;
      }
    }
  }
}

TEST(BlockMasksTest, CreatedMasksAreClearAndUnmodified) {
  int owner = 0;
  // Serves only as a pointer value to compare with GetBlock. It points at an int, so it must not
  // be dereferenced as a block.
  auto* block = reinterpret_cast<CacheBlock*>(&owner);
  std::unique_ptr<BlockMasks> masks;
  ASSERT_EQ(BlockMasks::Create(block, 0x100000, &masks), 0);
  EXPECT_EQ(masks->GetBlock(), block);
  EXPECT_EQ(masks->GetLength(), 0x100000);
  EXPECT_EQ(masks->GetChanged().GetBitCount(), 0x100000);
  EXPECT_EQ(masks->AvailableCount(), 0);
  EXPECT_EQ(masks->ChangedCount(), 0);
  EXPECT_FALSE(masks->IsModified());
  EXPECT_TRUE(masks->GetAvailable().EncodeStream().empty());
  EXPECT_TRUE(masks->GetChanged().EncodeStream().empty());
}

struct Range {
  int32_t start;
  int32_t length;
};

// Builds masks from lists of ranges. Any listed range leaves the modified mark set, so tests of
// that mark reset it first. Creation is checked with EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::unique_ptr<BlockMasks> MasksWith(int32_t length, const std::vector<Range>& available,
                                      const std::vector<Range>& changed) {
  std::unique_ptr<BlockMasks> masks;
  EXPECT_EQ(BlockMasks::Create(nullptr, length, &masks), 0);
  // Available ranges go first because SetAvailable rewrites the changed bits of its range; in the
  // opposite order it would wipe the marks set by the second loop.
  for (Range range : available) masks->SetAvailable(range.start, range.length, false);
  for (Range range : changed) masks->SetChanged(range.start, range.length, true);
  return masks;
}

// Runs that touch the first or the last byte of a block, searches that
// start on a run's last byte, past it or at the block end.
TEST(BlockMasksTest, RunsAtTheBlockEdges) {
  struct Case {
    const char* name;
    std::vector<Range> available;
    std::vector<Range> changed;
    RunKind kind;
    int32_t from;
    FoundRun expected;
  };
  // A search that starts inside a run reports only the rest of it: bytes 10 to 19 searched from 15
  // give start 15 and length 5. Changed runs are cut to present bytes, so 40 to 127 present and 0
  // to 49 changed give start 40 and length 10. Starting at 128, the block end, is allowed and
  // finds nothing.
  const Case cases[] = {
      {"present first byte", {{0, 1}}, {}, RunKind::kAvailable, 0, {true, 0, 1}},
      {"absent after the first byte", {{0, 1}}, {}, RunKind::kUnavailable, 0, {true, 1, 127}},
      {"present last byte", {{127, 1}}, {}, RunKind::kAvailable, 0, {true, 127, 1}},
      {"from the last byte", {{127, 1}}, {}, RunKind::kAvailable, 127, {true, 127, 1}},
      {"absent run ends before the last byte",
       {{127, 1}},
       {},
       RunKind::kUnavailable,
       5,
       {true, 5, 122}},
      {"no absent byte from the last", {{127, 1}}, {}, RunKind::kUnavailable, 127, {}},
      {"whole block", {{0, 128}}, {}, RunKind::kAvailable, 0, {true, 0, 128}},
      {"full block has no hole", {{0, 128}}, {}, RunKind::kUnavailable, 0, {}},
      {"from the block end", {{0, 128}}, {}, RunKind::kAvailable, 128, {}},
      {"absent from the block end", {}, {}, RunKind::kUnavailable, 128, {}},
      {"after the last present byte", {{10, 10}}, {}, RunKind::kAvailable, 20, {}},
      {"inside a run", {{10, 10}}, {}, RunKind::kAvailable, 15, {true, 15, 5}},
      {"empty block", {}, {}, RunKind::kUnavailable, 0, {true, 0, 128}},
      {"changed run at the block end",
       {{100, 28}},
       {{120, 8}},
       RunKind::kChanged,
       0,
       {true, 120, 8}},
      {"changed only where present", {{40, 88}}, {{0, 50}}, RunKind::kChanged, 0, {true, 40, 10}},
      {"changed but absent", {{0, 10}}, {{10, 118}}, RunKind::kChanged, 0, {}},
      {"changed run across a word edge",
       {{0, 128}},
       {{60, 10}},
       RunKind::kChanged,
       61,
       {true, 61, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto masks = MasksWith(128, c.available, c.changed);
    EXPECT_EQ(RunOf(*masks, c.kind, c.from), c.expected);
  }
}

TEST(BlockMasksTest, TruncateClearsWhenNothingPresentIsLeft) {
  struct Case {
    const char* name;
    std::vector<Range> available;
    int32_t length;
    // 1 when no available byte is left below the length and the masks were cleared, 0 otherwise.
    int result;
    int32_t available_after;
    int32_t changed_after;
    bool modified;
  };
  const Case cases[] = {
      {"to zero", {{0, 4096}}, 0, 1, 0, 0, false},
      {"present bytes only past the length", {{2000, 10}}, 1000, 1, 0, 0, false},
      {"present bytes before and after", {{990, 20}}, 1000, 0, 10, 10, true},
      {"to the block length", {{0, 4096}}, 4096, 0, 4096, 4096, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto masks = MasksWith(4096, c.available, c.available);
    // Building the masks has set the mark, so without this reset the rows expecting true would
    // pass even if TruncateTo never touched it.
    masks->SetModified(false);
    // In the row with bytes 990 to 1009, truncating to 1000 keeps 990 to 999, hence 10 available
    // and 10 changed.
    EXPECT_EQ(masks->TruncateTo(c.length), c.result);
    EXPECT_EQ(masks->AvailableCount(), c.available_after);
    EXPECT_EQ(masks->ChangedCount(), c.changed_after);
    EXPECT_EQ(masks->IsModified(), c.modified);
    // Truncation clears bits but does not shrink the arrays.
    EXPECT_EQ(masks->GetLength(), 4096);
  }
}

TEST(BlockMasksTest, MarkAvailableChangedLeavesAbsentBytesAlone) {
  auto masks = MasksWith(256, {{0, 10}, {60, 10}, {250, 6}}, {});
  masks->SetModified(false);
  // The range covers 5 to 255 and ends exactly at the block end. It takes in 5 bytes of the first
  // run, all 10 of the second and all 6 of the third.
  masks->MarkAvailableChanged(5, 251);
  EXPECT_TRUE(masks->IsModified());
  EXPECT_EQ(masks->ChangedCount(), 5 + 10 + 6);
  EXPECT_TRUE(masks->GetChanged().IsRangeClear(0, 5));
  EXPECT_TRUE(masks->GetChanged().IsRangeClear(10, 50));
  EXPECT_TRUE(masks->AllAvailableChanged() == false);
  // Adds the present bytes 0 to 4 that the first call left out. All 26 present bytes are then
  // changed, although the block is far from full.
  masks->MarkAvailableChanged(0, 256);
  EXPECT_TRUE(masks->AllAvailableChanged());
  EXPECT_FALSE(masks->IsFull());
}

// Each call is just outside the limits: 120 + 9 ends at 129, one past the block; -1 is a negative
// start even though the range ends inside; and 129 is the first search index beyond the permitted
// 128. EXPECT_DEATH runs the call in a child process, so the same masks can serve all three
// checks.
TEST(BlockMasksDeathTest, RangeOutsideTheBlockStops) {
  auto masks = MasksWith(128, {}, {});
  EXPECT_DEATH(masks->MarkAvailableChanged(120, 9), "Byte range out of bounds in BlockMasks");
  EXPECT_DEATH(masks->SetAvailable(-1, 2, true), "Bit range out of bounds in BitArray");
  EXPECT_DEATH(masks->NextAvailableRun(129, nullptr, nullptr),
               "Bit index out of bounds in BitArray");
}

}  // namespace
}  // namespace corvenna
