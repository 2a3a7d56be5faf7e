// Every start state of a block against every change it can take: the
// result must be exactly what the bytes went through, in memory, in the
// saved masks and tags, and again after the block is loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/cache/engine/block/block_fixture.h"

namespace corvenna {
namespace block_test {
namespace {

// The meaning of a block: per byte present, changed and its value.
struct Model {
  // All three arrays start at kBlockSize zeroed entries, so a fresh Model is the empty block and a
  // step may index offsets below kBlockSize without growing anything.
  std::vector<bool> present = std::vector<bool>(kBlockSize);
  // A changed byte is also present: writes set both flags, ClearFrom drops both, and Mark sets
  // changed only where present holds. A new step has to keep this rule.
  std::vector<bool> changed = std::vector<bool>(kBlockSize);
  Bytes data = Bytes(kBlockSize);

  int Fullness() const {
    int64_t count = std::count(present.begin(), present.end(), true);
    return count == 0            ? CacheBlock::kEmpty
           : count == kBlockSize ? CacheBlock::kFull
                                 : CacheBlock::kPartial;
  }
  bool AnyChanged() const {
    return std::find(changed.begin(), changed.end(), true) != changed.end();
  }
};

// Applies a step to the block and to the model.
struct Step {
  std::string name;
  std::function<int(CacheBlock&)> apply;
  std::function<void(Model&)> model;
};

// The lambdas capture offset and count by value, since the Step outlives this call. Data is
// indexed by offset within the block, and the model takes the range unchecked, so it must end
// within kBlockSize.
Step ChangedWrite(int offset, int count) {
  return {"changed write [" + std::to_string(offset) + ", +" + std::to_string(count) + ")",
          [=](CacheBlock& block) { return WriteRange(block, offset, count, true, AppData()); },
          [=](Model& m) {
            for (int i = offset; i < offset + count; ++i) {
              m.present[i] = m.changed[i] = true;
              m.data[i] = AppData()[i];
            }
          }};
}

// Backend bytes only fill gaps. Over present 100..299 with 150..199 changed, BackendWrite(50, 300)
// adds 50..99 and 300..349 and leaves the rest with its old values and marks.
Step BackendWrite(int offset, int count) {
  return {"backend write [" + std::to_string(offset) + ", +" + std::to_string(count) + ")",
          [=](CacheBlock& block) { return WriteRange(block, offset, count, false, RemoteData()); },
          [=](Model& m) {
            for (int i = offset; i < offset + count; ++i) {
              if (m.present[i]) continue;
              m.present[i] = true;
              m.data[i] = RemoteData()[i];
            }
          }};
}

// The model's data keeps its old values past the offset, which does no harm because ModelBytes
// reads absent bytes as zero. On present 100..299, an offset of 200 keeps 100..199, while an
// offset of 1 leaves the block empty.
Step ClearFrom(int offset) {
  return {"clear from " + std::to_string(offset),
          [=](CacheBlock& block) { return block.ClearFrom(block.GetStart() + offset); },
          [=](Model& m) {
            for (int i = offset; i < kBlockSize; ++i) m.present[i] = m.changed[i] = false;
          }};
}

Step Mark(bool changed, int offset, int count) {
  return {std::string(changed ? "mark changed" : "mark unchanged") + " [" + std::to_string(offset) +
              ", +" + std::to_string(count) + ")",
          [=](CacheBlock& block) {
            int done = 0;
            // The block's calls take positions, not offsets, so the start of the block is added
            // first.
            int64_t position = block.GetStart() + offset;
            int result = changed ? block.MarkChanged(position, count, &done)
                                 : block.MarkUnchanged(position, count, &done);
            // The full count is expected even where bytes are absent and take no mark, as on an
            // empty block.
            EXPECT_EQ(done, count);
            return result;
          },
          [=](Model& m) {
            // Marking unchanged leaves presence alone. Marking 120..169 changed on a block holding
            // 100..299 with 150..199 changed gives 120..199 changed.
            for (int i = offset; i < offset + count; ++i) m.changed[i] = changed && m.present[i];
          }};
}

// Zeros through a small buffer, so that the range takes several pieces.
Step Zeroize(bool changed, int offset, int count) {
  return {std::string(changed ? "changed" : "backend") + " zero fill [" + std::to_string(offset) +
              ", +" + std::to_string(count) + ")",
          [=](CacheBlock& block) {
            static const char zeros[64] = {};
            int done = 0;
            // With 64 zeros at a time, a range of 300 bytes needs at least five pieces when all of
            // it is written, the last with 44 bytes.
            int result = block.Zeroize(block.GetStart() + offset, count, changed, zeros,
                                       sizeof zeros, &done);
            // The count is compared only on success. A failing code goes back to the test, whose
            // assertion on the step reports it.
            EXPECT_EQ(done, result == 0 ? count : done);
            return result;
          },
          [=](Model& m) {
            for (int i = offset; i < offset + count; ++i) {
              if (!changed && m.present[i]) continue;
              m.present[i] = true;
              // A backend fill gets here only for absent bytes, which are not changed, so the flag
              // stays false for them.
              m.changed[i] = m.changed[i] || changed;
              m.data[i] = 0;
            }
          }};
}

struct StartState {
  std::string name;
  std::vector<Step> steps;
};

// The states cover each form a save can take: nothing, masks for a partial block, no masks for a
// full block that is clean or changed throughout, and masks for a full block changed in part.
std::vector<StartState> StartStates() {
  return {
      {"empty", {}},
      {"partial unchanged", {BackendWrite(100, 200)}},
      {"partial changed", {BackendWrite(100, 200), ChangedWrite(150, 50)}},
      {"full unchanged", {BackendWrite(0, kBlockSize)}},
      {"full changed in part", {BackendWrite(0, kBlockSize), ChangedWrite(150, 50)}},
      {"full changed in full", {ChangedWrite(0, kBlockSize)}},
  };
}

// The ranges cut across the edges of the start states, 100..299 present and 150..199 changed.
// Mark(false, 160, 20), for one, splits the changed run into 150..159 and 180..199. The furthest
// fixed range ends at 400, so kBlockSize must not be smaller.
std::vector<Step> Changes() {
  return {ChangedWrite(250, 150),
          ChangedWrite(0, kBlockSize),
          BackendWrite(50, 300),
          ClearFrom(200),
          ClearFrom(1),
          Mark(false, 160, 20),
          Mark(false, 0, kBlockSize),
          Mark(true, 120, 50),
          Zeroize(true, 90, 300),
          Zeroize(false, 90, 300)};
}

// A mask stream: bit i is bit i % 8 of byte i / 8, cut after the last
// non-zero 64-bit word and at the array's last byte.
Bytes MaskStream(const std::vector<bool>& bits) {
  int64_t last = -1;
  for (int64_t i = 0; i < static_cast<int64_t>(bits.size()); ++i) {
    if (bits[i]) last = i;
  }
  // A mask without a set bit is an empty stream, as the changed mask of a clean partial block is.
  if (last < 0) return {};
  // With 299 as the last set bit, 299 / 64 + 1 gives 5 words, or 40 bytes. The second limit
  // matters only when the number of bits does not fill a whole 64-bit word.
  size_t length = std::min<size_t>((last / 64 + 1) * 8, (bits.size() - 1) / 8 + 1);
  Bytes bytes(length);
  for (int64_t i = 0; i <= last; ++i) {
    // Bit 100 lands in byte 12 as 0x10.
    if (bits[i]) bytes[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return bytes;
}

Bytes ModelBytes(const Model& m) {
  Bytes bytes(kBlockSize);
  for (int i = 0; i < kBlockSize; ++i) bytes[i] = m.present[i] ? m.data[i] : 0;
  return bytes;
}

// Serves both the block in memory and the one loaded later. The checks do not stop at the first
// failure, so one run shows whether the flags, the masks, the counts or the bytes disagree.
void ExpectBlockIs(CacheBlock& block, const Model& m) {
  EXPECT_EQ(block.GetFullness(), m.Fullness());
  EXPECT_EQ(block.IsChanged(), m.AnyChanged() ? 1 : 0);
  ByteStates states = StatesOf(block);
  EXPECT_TRUE(states.present == m.present) << "present bytes differ";
  EXPECT_TRUE(states.changed == m.changed) << "changed bytes differ";
  auto present = static_cast<int>(std::count(m.present.begin(), m.present.end(), true));
  auto changed = static_cast<int>(std::count(m.changed.begin(), m.changed.end(), true));
  EXPECT_EQ(block.GetAvailableBytes(), present);
  EXPECT_EQ(block.GetChangedBytes(), changed);
  int available_size = 0;
  int changed_size = 0;
  block.GetDataSizes(&available_size, &changed_size);
  EXPECT_EQ(available_size, present);
  EXPECT_EQ(changed_size, changed);
  EXPECT_TRUE(PresentBytes(block, states) == ModelBytes(m)) << "bytes read back differ";
}

// Masks are kept for a partial block and for a full one changed in part.
void ExpectSavedMasks(BlockFixture& fixture, CacheBlock& block, const Model& m) {
  std::string path = block.GetPath();
  // In the other cases the tags alone tell each byte's state. The streams must then be gone,
  // including those of an earlier save, as when a partial block is saved, loaded and written in
  // full.
  bool masked = m.Fullness() == CacheBlock::kPartial ||
                (m.Fullness() == CacheBlock::kFull && m.AnyChanged() &&
                 std::find(m.changed.begin(), m.changed.end(), false) != m.changed.end());
  EXPECT_EQ(fixture.VaultExists(path + ":available"), masked);
  EXPECT_EQ(fixture.VaultExists(path + ":changed"), masked);
  if (masked) {
    EXPECT_TRUE(fixture.VaultBytes(path + ":available") == MaskStream(m.present));
    EXPECT_TRUE(fixture.VaultBytes(path + ":changed") == MaskStream(m.changed));
  }
  if (m.Fullness() == CacheBlock::kEmpty) return;
  int64_t value = -1;
  int found = 0;
  EXPECT_EQ(fixture.cache().ReadInt64Tag(path.c_str(), BLOCK_TAG_FULLNESS, value, found), 0);
  EXPECT_EQ(value, m.Fullness());
  EXPECT_EQ(fixture.cache().ReadInt64Tag(path.c_str(), BLOCK_TAG_CHANGED, value, found), 0);
  EXPECT_EQ(value, m.AnyChanged() ? 1 : 0);
  EXPECT_EQ(fixture.cache().ReadInt64Tag(path.c_str(), BLOCK_TAG_CHANGING, value, found), 0);
  // The read returns 0 for a missing tag too, so only found tells that the mark is gone.
  EXPECT_EQ(found, 0) << "changing mark left after the save";
}

class CacheBlockState : public testing::TestWithParam<bool> {};

// Six start states, ten changes and two ways of reaching the change make 120 runs for each data
// place, each with a fixture of its own so that nothing saved by one reaches the next.
TEST_P(CacheBlockState, EveryChangeOfEveryStateIsExactAndSurvivesCloseAndOpen) {
  for (const StartState& start : StartStates()) {
    for (const Step& change : Changes()) {
      for (bool reload_first : {false, true}) {
        SCOPED_TRACE(start.name + ", then " + change.name +
                     (reload_first ? ", loaded in between" : ""));
        BlockFixture fixture(GetParam());
        ASSERT_TRUE(fixture.ready());
        Model model;
        // The position is neither zero nor a multiple of kBlockSize, so a position taken for an
        // offset shows up as a wrong result.
        auto block = fixture.Create(2 * kBlockSize + 10);
        ASSERT_TRUE(block);
        for (const Step& step : start.steps) {
          ASSERT_EQ(step.apply(*block), 0) << step.name;
          step.model(model);
        }
        // An empty block is not opened again, so for that start both passes do the same.
        if (reload_first && model.Fullness() != CacheBlock::kEmpty) {
          ASSERT_EQ(block->Close(), 0);
          block = fixture.Open(block->GetName());
          ASSERT_TRUE(block);
        }
        ASSERT_EQ(change.apply(*block), 0);
        change.model(model);
        ExpectBlockIs(*block, model);
        ASSERT_EQ(block->Close(), 0);
        // The saved form is looked at only after Close, which writes the masks and tags.
        ExpectSavedMasks(fixture, *block, model);
        if (model.Fullness() == CacheBlock::kEmpty) continue;
        auto loaded = fixture.Open(block->GetName());
        ASSERT_TRUE(loaded);
        ExpectBlockIs(*loaded, model);
      }
    }
  }
}

// A read gives no more than the block holds from its position and the
// buffer has room for: the bytes after either are not the block's to give.
TEST_P(CacheBlockState, ReadStopsAtTheBlockEndAndTheBufferEnd) {
  struct Case {
    const char* name;
    int offset;
    int count;
    int buffer_size;
    int expected;
  };
  const Case cases[] = {
      {"across the block end", kBlockSize - 10, 20, 20, 10},
      {"longer than the buffer", 100, 20, 10, 10},
      {"within both", 100, 20, 20, 20},
  };
  BlockFixture fixture(GetParam());
  ASSERT_TRUE(fixture.ready());
  // With the block made at 0, the offsets of the cases serve as positions too.
  auto block = fixture.Create(0);
  ASSERT_EQ(WriteRange(*block, 0, kBlockSize, false, RemoteData()), 0);
  ASSERT_EQ(block->GetFullness(), CacheBlock::kFull);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr uint8_t kUntouched = 0xEE;
    // The real buffer is larger than any buffer_size passed, so a read that goes too far lands in
    // the 0xEE filling, where the loop below finds it.
    Bytes buffer(64, kUntouched);
    int read = -1;
    ASSERT_EQ(block->Read(c.offset, c.count, reinterpret_cast<char*>(buffer.data()), c.buffer_size,
                          0, &read),
              0);
    EXPECT_EQ(read, c.expected);
    for (int i = 0; i < static_cast<int>(buffer.size()); ++i) {
      uint8_t wanted = i < c.expected ? RemoteData()[c.offset + i] : kUntouched;
      ASSERT_EQ(buffer[i], wanted) << "byte " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DataPlace, CacheBlockState, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("HostFiles") : std::string("Vault");
                         });

}  // namespace
}  // namespace block_test
}  // namespace corvenna
