// Every way the writer cuts changed data into WriteData calls: the calls the
// backend sees for each writing capability word, and the remote equal to the
// cache afterwards with nothing left changed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/cache/engine/writer/writer_fixture.h"

namespace corvenna {
namespace {

// Three cache blocks and a bit; write blocks of 0x4000.
constexpr int64_t kFileSize = 0x30100;
// The file is twelve whole write blocks, 0 to 0x30000, and a last one of only 0x100 bytes, so each
// table row also shows what happens to a block the file does not fill.
constexpr int kBlock = 0x4000;

const std::vector<uint8_t> kChange(16, 0xA5);

// kNotLocal has to stay behind kAtEnd: StrategyCase keeps kAtEnd + 1 = 3 call lists, and kNotLocal
// has none of its own. kChangeNames follows the same order.
enum Change { kMidFile, kAdjacent, kAtEnd, kNotLocal, kChangeCount };
const char* const kChangeNames[] = {"mid-file", "adjacent", "at the end", "block not local"};

void MakeChange(WriterFixture& fixture, CacheFile* file, Change change) {
  // Reading first makes the blocks local, so the write changes data the cache already has.
  // kNotLocal skips this and writes the same bytes as kMidFile.
  if (change != kNotLocal) fixture.ReadAll(file);
  switch (change) {
    case kMidFile:
    case kNotLocal:
      fixture.WriteAt(file, 0x14010, kChange);
      break;
    case kAdjacent:
      // Two touching writes across a write-block boundary.
      fixture.WriteAt(file, 0x17FF0, kChange);
      // The first write ends at 0x17FF0 + 16 = 0x18000, where this one starts, so together they
      // form one changed range of 32 bytes with half in each write block.
      fixture.WriteAt(file, 0x18000, kChange);
      break;
    case kAtEnd:
      fixture.WriteAt(file, kFileSize - 16, kChange);
      break;
    default:
      break;
  }
}

struct StrategyCase {
  const char* label;
  int writing;
  int setSizeOpen;
  // By change; kNotLocal sends what kMidFile sends.
  std::vector<WriteCall> calls[kAtEnd + 1];
};

// A pass through the file from `start` to its end in write blocks: the
// first call carries `first`, the middle ones `middle`, the last `last`.
std::vector<WriteCall> Pass(int64_t start, int first, int middle, int last, int lastBytes) {
  // The first and last calls are made separately, hence the minus one. From 0x14000 there are
  // 0x1C000 / 0x4000 = 7 blocks before 0x30000, so 6 middle calls; from 0 there are 11. The start
  // must be a block boundary below 0x30000, which is why a change at the end lists its single call
  // by hand.
  const int middles = static_cast<int>((0x30000 - start) / kBlock) - 1;
  return Join({{{start, kBlock, first}},
               BlockCalls(start + kBlock, middles, kBlock, middle),
               {{0x30000, lastBytes, last}}});
}

// Rows for whole blocks ask for kBlock bytes even at 0x300F0 or 0x30000, past the file's end. The
// from-zero row in whole blocks stops at the block of the change, while the Pass rows go on to the
// file's end. The last two rows differ only in setSizeOpen, which decides whether the pass starts
// at 0 or at the changed block.
const StrategyCase kStrategyCases[] = {
    {"whole file",
     0x100,
     0x13,
     {{{0, kFileSize, 0x2004}}, {{0, kFileSize, 0x2004}}, {{0, kFileSize, 0x2004}}}},
    {"random fragments of any length",
     0x8 | 0x2000 | 0x800,
     0x13,
     {{{0x14010, 16, 0x1300}}, {{0x17FF0, 32, 0x1300}}, {{0x300F0, 16, 0x2300}}}},
    {"random fragments in whole blocks",
     0x8 | 0x2000 | 0x400,
     0x13,
     {{{0x14010, kBlock, 0x1300}}, {{0x17FF0, kBlock, 0x1300}}, {{0x300F0, kBlock, 0x2300}}}},
    {"aligned fragments of data only",
     0x4 | 0x2000 | 0x200,
     0x13,
     {{{0x14000, kBlock, 0x1300}},
      {{0x14000, kBlock, 0x1100}, {0x18000, kBlock, 0x1200}},
      {{0x30000, 0x100, 0x2300}}}},
    {"random start, continuous",
     0x8 | 0x1000 | 0x800,
     0x13,
     {Pass(0x14000, 0x2010, 0x2001, 0x2040, 0x100),
      Pass(0x14000, 0x2010, 0x2001, 0x2040, 0x100),
      {{0x30000, 0x100, 0x2050}}}},
    {"continuous from zero in whole blocks",
     0x1 | 0x400,
     0x13,
     {Join({{{0, kBlock, 0x1010}},
            BlockCalls(kBlock, 4, kBlock, 0x1001),
            {{0x14000, kBlock, 0x1040}}}),
      Join({{{0, kBlock, 0x1010}},
            BlockCalls(kBlock, 5, kBlock, 0x1001),
            {{0x18000, kBlock, 0x1040}}}),
      Pass(0, 0x2010, 0x2001, 0x2040, kBlock)}},
    {"continuous, SetSize only for a fixed start",
     0x2,
     0,
     {Pass(0, 0x2010, 0x2001, 0x2040, 0x100), Pass(0, 0x2010, 0x2001, 0x2040, 0x100),
      Pass(0, 0x2010, 0x2001, 0x2040, 0x100)}},
    {"continuous, SetSize at any start",
     0x2,
     0x2,
     {Pass(0x14000, 0x2010, 0x2001, 0x2040, 0x100),
      Pass(0x14000, 0x2010, 0x2001, 0x2040, 0x100),
      {{0x30000, 0x100, 0x2050}}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StrategyCase; failures then show the label, not raw bytes.
void PrintTo(const StrategyCase& strategy, std::ostream* out) {
  *out << strategy.label;
}

class CacheWriterStrategies : public ::testing::TestWithParam<StrategyCase> {};

TEST_P(CacheWriterStrategies, SendsEachChangeAndLeavesTheRemoteEqualToTheCache) {
  const StrategyCase& strategy = GetParam();
  for (int change = 0; change < kChangeCount; ++change) {
    SCOPED_TRACE(kChangeNames[change]);
    // A new fixture for each change keeps the local blocks and logged calls of one change out of
    // the next.
    WriterFixture fixture(
        {.writing = strategy.writing, .setSizeOpen = strategy.setSizeOpen, .writeBlock = kBlock});
    CacheFile* file = fixture.OpenFile("file", Pattern(kFileSize, 3));
    ASSERT_NE(nullptr, file);
    MakeChange(fixture, file, static_cast<Change>(change));
    // Drops the calls logged while the file was opened and read, so that only the flush is
    // compared.
    fixture.backend().ClearCalls();

    // A failing ASSERT leaves the whole test, so later changes are not tried; a failing EXPECT
    // lets the loop go on.
    ASSERT_EQ(0, fixture.FlushAndWait(file));
    // Used directly, kNotLocal would index one past the three lists.
    const auto& expected = strategy.calls[change == kNotLocal ? kMidFile : change];
    EXPECT_EQ(expected, fixture.WriteCalls());
    fixture.ExpectRemoteMatches(file);
    EXPECT_FALSE(file->HasChangedData());
    EXPECT_TRUE(file->GetWriter()->IsEmpty());

    // Nothing is left to send.
    fixture.backend().ClearCalls();
    ASSERT_EQ(0, fixture.FlushAndWait(file));
    EXPECT_TRUE(fixture.WriteCalls().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Capabilities, CacheWriterStrategies, ::testing::ValuesIn(kStrategyCases),
                         [](const auto& info) {
                           // Test names may not hold spaces or punctuation, so only letters and
                           // digits are kept: "whole file" becomes "wholefile". Labels must still
                           // differ after this, since names within a suite have to be unique.
                           std::string name;
                           for (const char* c = info.param.label; *c; ++c)
                             if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
}  // namespace corvenna
