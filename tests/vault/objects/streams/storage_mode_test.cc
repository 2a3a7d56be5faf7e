// How a file's data is stored as it grows and shrinks, what a load does
// with data records that contradict each other, reads at the end, and
// times set explicitly while the file is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/vault/objects/streams/stream_files.h"
#include "tests/vault/support/recording_sink.h"

namespace corvenna {
namespace streams_test {
namespace {

constexpr uint32_t kPageSize = 4096;
// 4064 data bytes for each page; the block counts below are in this unit, not in whole pages.
constexpr uint32_t kPayload = kPageSize - 32;

// Gives each test a freshly formatted vault with one empty file named f.
class StorageMode : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(CreateFile(vault_, "f"), kVaultOk);
  }

  // Reads the stored records and not the open stream, so changes still held in the stream have to
  // be flushed before a call.
  StoredRecords Stored() {
    StoredRecords stored;
    EXPECT_EQ(ReadStoredRecords(vault_, "f", &stored), kVaultOk);
    return stored;
  }

  ObjectVault vault_{kPageSize, 1};
};

TEST_F(StorageMode, FollowsTheSizeInlinePagedAndEmpty) {
  OpenFile file;
  ASSERT_EQ(file.Open(vault_, "f"), kVaultOk);
  std::vector<uint8_t> data(100, 0x41);
  ASSERT_EQ(file.Write(0, data), kVaultOk);
  ASSERT_EQ(file.Flush(), kVaultOk);
  StoredRecords stored = Stored();
  EXPECT_EQ(stored.Mode(), kStreamInline);
  EXPECT_EQ(stored.stream.logical_size, 100u);
  EXPECT_EQ(stored.stream.inline_length, 100u);
  EXPECT_EQ(stored.stream.allocated_blocks, 0u);

  // Starts past the end at 100, so the bytes from 100 to 4999 become a gap and the size becomes
  // 10000. That takes (10000 + 4063) / 4064 = 3 blocks, too much to stay inline.
  ASSERT_EQ(file.Write(5000, std::vector<uint8_t>(5000, 0x42)), kVaultOk);
  ASSERT_EQ(file.Flush(), kVaultOk);
  stored = Stored();
  EXPECT_EQ(stored.Mode(), kStreamPaged);
  EXPECT_EQ(stored.stream.allocated_blocks, (10000 + kPayload - 1) / kPayload);
  EXPECT_EQ(stored.stream.inline_length, 0u);

  // 50 bytes would fit inline, as 100 did above, yet the form has to stay paged, with the one
  // block that still covers them.
  ASSERT_EQ(file.SetSize(50), kVaultOk);
  ASSERT_EQ(file.Flush(), kVaultOk);
  stored = Stored();
  EXPECT_EQ(stored.Mode(), kStreamPaged) << "a shrink alone keeps the blocks";
  EXPECT_EQ(stored.stream.logical_size, 50u);
  EXPECT_EQ(stored.stream.allocated_blocks, 1u);
  std::vector<uint8_t> got;
  // Asks for 100 bytes and gets the 50 that are left after the cut.
  ASSERT_EQ(file.Read(0, 100, &got), kVaultOk);
  EXPECT_EQ(got, std::vector<uint8_t>(50, 0x41));

  ASSERT_EQ(file.SetSize(0), kVaultOk);
  ASSERT_EQ(file.Flush(), kVaultOk);
  stored = Stored();
  EXPECT_EQ(stored.Mode(), kStreamEmpty);
  // Mode() derives empty from the absence of inline data and of a block map, so the presence of
  // the stream record has to be checked separately.
  EXPECT_TRUE(stored.has_stream_record);
  EXPECT_EQ(stored.stream.logical_size, 0u);
  EXPECT_EQ(stored.stream.allocated_blocks, 0u);
  ASSERT_EQ(file.Close(), kVaultOk);
  EXPECT_TRUE(vault_.Walk().empty());
}

// Emptied and grown again before a flush: the old blocks must not come
// back, neither their bytes nor their allocation.
TEST_F(StorageMode, AFileEmptiedAndGrownInOneGoReadsZeros) {
  OpenFile file;
  ASSERT_EQ(file.Open(vault_, "f"), kVaultOk);
  ASSERT_EQ(file.Write(0, std::vector<uint8_t>(9 * kPayload, 0x77)), kVaultOk);
  // Nine blocks hold 0x77 and 21 more are allocated without having been written, so both kinds are
  // there to be dropped.
  ASSERT_EQ(file.SetSize(30 * kPayload, true), kVaultOk);
  ASSERT_EQ(file.Flush(), kVaultOk);
  for (bool allocation_only : {false, true}) {
    SCOPED_TRACE(allocation_only ? "emptied by allocation" : "emptied by size");
    // An allocation of 0 lies below the size and so takes the size to 0 as well; both ways have to
    // end in the same state.
    ASSERT_EQ(file.SetSize(0, allocation_only), kVaultOk);
    // No flush comes between the two calls. The five blocks regrown here lie within the nine that
    // held 0x77, so a block that survived would show in the read.
    ASSERT_EQ(file.SetSize(5 * kPayload), kVaultOk);
    std::vector<uint8_t> got;
    ASSERT_EQ(file.Read(0, 5 * kPayload, &got), kVaultOk);
    EXPECT_TRUE(got == std::vector<uint8_t>(5 * kPayload, 0));
    ASSERT_EQ(file.Flush(), kVaultOk);
    // Five blocks for the new size; if the old allocation had come back, this would be 30.
    EXPECT_EQ(Stored().stream.allocated_blocks, 5u);
    // Restores nine written and 30 allocated blocks, so that the second pass starts where the
    // first one did.
    ASSERT_EQ(file.Write(0, std::vector<uint8_t>(9 * kPayload, 0x77)), kVaultOk);
    ASSERT_EQ(file.SetSize(30 * kPayload, true), kVaultOk);
    ASSERT_EQ(file.Flush(), kVaultOk);
  }
  ASSERT_EQ(file.Close(), kVaultOk);
  EXPECT_TRUE(vault_.Walk().empty());
}

TEST_F(StorageMode, ReadsStopAtTheEnd) {
  OpenFile file;
  ASSERT_EQ(file.Open(vault_, "f"), kVaultOk);
  // Three full blocks and a tail of 7 bytes, 12199 in all.
  std::vector<uint8_t> data(3 * kPayload + 7);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(file.Write(0, data), kVaultOk);
  std::vector<uint8_t> got;
  // A read that starts exactly at the end is already an error, not an empty success.
  EXPECT_EQ(file.Read(data.size(), 1, &got), kVaultSeekBeyondEof);
  EXPECT_EQ(file.Read(data.size() + 100, 1, &got), kVaultSeekBeyondEof);
  // The 10 bytes before the end cross a block border: 3 come from the third block and 7 from the
  // tail. The request for 100 is cut short without an error.
  ASSERT_EQ(file.Read(data.size() - 10, 100, &got), kVaultOk);
  EXPECT_EQ(got, std::vector<uint8_t>(data.end() - 10, data.end()));
  ASSERT_EQ(file.Read(0, 0, &got), kVaultOk);
  EXPECT_TRUE(got.empty());
}

TEST_F(StorageMode, AllocationGrowsWithoutMovingTheSizeAndTruncatesBelowIt) {
  OpenFile file;
  ASSERT_EQ(file.Open(vault_, "f"), kVaultOk);
  ASSERT_EQ(file.Write(0, std::vector<uint8_t>(10, 1)), kVaultOk);
  // Sets the allocation alone: ten bytes would fit inline, but asking for 20 blocks makes the
  // stored form paged while the size stays 10.
  ASSERT_EQ(file.SetSize(20 * kPayload, true), kVaultOk);
  ASSERT_EQ(file.Flush(), kVaultOk);
  StoredRecords stored = Stored();
  EXPECT_EQ(stored.Mode(), kStreamPaged);
  EXPECT_EQ(stored.stream.logical_size, 10u);
  EXPECT_EQ(stored.stream.allocated_blocks, 20u);
  {
    ObjectLockGuard guard(file.node());
    // Allocated bytes are counted in payload, 20 * 4064 = 81280, and not in pages of 4096.
    EXPECT_EQ(DataStreamAllocatedBytes(file.stream()), 20u * kPayload);
  }
  // Allocated but never written blocks read as zeros once the size covers them.
  ASSERT_EQ(file.SetSize(5 * kPayload), kVaultOk);
  std::vector<uint8_t> got;
  ASSERT_EQ(file.Read(0, 5 * kPayload, &got), kVaultOk);
  std::vector<uint8_t> expected(5 * kPayload, 0);
  std::fill(expected.begin(), expected.begin() + 10, 1);
  EXPECT_EQ(got, expected);
  // An allocation of 4 bytes lies below the size of 20320, so it cuts the size too. One block
  // remains to hold the 4 bytes.
  ASSERT_EQ(file.SetSize(4, true), kVaultOk);
  ASSERT_EQ(file.Flush(), kVaultOk);
  stored = Stored();
  EXPECT_EQ(stored.stream.logical_size, 4u);
  EXPECT_EQ(stored.stream.allocated_blocks, 1u);
}

// The growth dirties the first block's buffer; the cut that follows must
// not take its flush back inline.
TEST_F(StorageMode, APagedStreamCutShortStaysPagedWhateverItsBufferHolds) {
  OpenFile file;
  ASSERT_EQ(file.Open(vault_, "f"), kVaultOk);
  ASSERT_EQ(file.Write(0, std::vector<uint8_t>(10, 1)), kVaultOk);
  ASSERT_EQ(file.SetSize(20 * kPayload, true), kVaultOk);
  ASSERT_EQ(file.Flush(), kVaultOk);
  // There is no flush between this growth and the cut below, so a single flush has to deal with
  // the dirty buffer and the short size together.
  ASSERT_EQ(file.SetSize(5 * kPayload), kVaultOk);
  ASSERT_EQ(file.SetSize(4, true), kVaultOk);
  ASSERT_EQ(file.Flush(), kVaultOk);
  StoredRecords stored = Stored();
  EXPECT_EQ(stored.Mode(), kStreamPaged);
  EXPECT_EQ(stored.stream.logical_size, 4u);
  EXPECT_EQ(stored.stream.allocated_blocks, 1u);
  std::vector<uint8_t> got;
  ASSERT_EQ(file.Read(0, 100, &got), kVaultOk);
  EXPECT_EQ(got, std::vector<uint8_t>(4, 1));
}

TEST_F(StorageMode, AnExplicitModificationTimeSurvivesLaterWrites) {
  OpenFile file;
  ASSERT_EQ(file.Open(vault_, "f"), kVaultOk);
  // In units of 100 nanoseconds counted from 1601: the 11644473600 seconds up to 1970, times ten
  // million.
  constexpr FileTicks kSet = 116444736000000000;  // 1970
  ASSERT_EQ(vault_.Run([&](Transaction* transaction) {
    // ObjectSetInfo is called on a node whose stream is open, so the object lock is taken around
    // it here.
    ObjectLockGuard guard(file.node());
    ObjectInfoChange change{};
    change.modification = kSet;
    return ObjectSetInfo(file.node(), transaction, kInfoModification, change);
  }),
            kVaultOk);
  // An ordinary write after the explicit time was set; neither it nor the close may replace that
  // time.
  ASSERT_EQ(file.Write(0, std::vector<uint8_t>(5000, 3)), kVaultOk);
  ASSERT_EQ(file.Close(), kVaultOk);
  ObjectInfoRecord info{};
  ASSERT_EQ(vault_.Run(
                [&](Transaction* transaction) {
                  ObjectNode* node = nullptr;
                  int result = LookUp(vault_, transaction, "f", &node);
                  if (result == kVaultOk) result = ObjectReadInfo(node, transaction, &info);
                  if (node != nullptr) ObjectRelease(node, 0, nullptr);
                  return result;
                },
                false),
            kVaultOk);
  EXPECT_EQ(info.modification, kSet);
  // The change time is not pinned by the explicit modification time and has to have moved past it.
  EXPECT_GT(info.change, kSet);
}

// Records a damaged vault might hold; the load must refuse them.
struct Contradiction {
  const char* name;
  // The length that the stream record claims, while inline_bytes is the number of bytes really
  // stored. It is not written when block_map is set.
  uint16_t inline_length;
  uint32_t inline_bytes;
  bool block_map;
  // The diagnostic site the failed load has to report, which tells the two refusals apart although
  // both return the same code.
  uint16_t site;
};

TEST_F(StorageMode, ContradictoryDataRecordsFailTheLoad) {
  const Contradiction cases[] = {
      {"inline shorter than recorded", 200, 64, false, kDiagnosticSiteInlineDataShort},
      {"inline beside a block map", 64, 64, true, kDiagnosticSiteInlineDataAndBlockMap},
  };
  for (const Contradiction& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("bad ") + c.name;
    ASSERT_EQ(CreateFile(vault_, name), kVaultOk);
    // The block map is made by a real write of three blocks and stored by the close; the inline
    // data is then added beside it.
    if (c.block_map) {
      OpenFile paged;
      ASSERT_EQ(paged.Open(vault_, name), kVaultOk);
      ASSERT_EQ(paged.Write(0, std::vector<uint8_t>(3 * kPayload, 5)), kVaultOk);
      ASSERT_EQ(paged.Close(), kVaultOk);
    }
    ASSERT_EQ(vault_.Run([&](Transaction* transaction) {
      ObjectNode* node = nullptr;
      int result = LookUp(vault_, transaction, name, &node);
      // For the first case the record claims 200 inline bytes while 64 are stored. In the second
      // the record is not written, so the one left by the close stays.
      DataStreamRecord record{c.inline_length, 0, 0, c.inline_length, 0, 0, 0};
      if (result == kVaultOk && !c.block_map)
        result = ObjectSetRecordImage(node, transaction, EncodeStreamRecord(record), 0);
      std::vector<uint8_t> bytes(c.inline_bytes, 0x33);
      if (result == kVaultOk)
        result = ObjectSetRecord(node, transaction, kRecordInlineData, bytes, 0);
      if (node != nullptr) ObjectRelease(node, 0, nullptr);
      return result;
    }),
              kVaultOk);
    RecordingSink sink;
    vault_.context()->diagnostics = sink.sink();
    OpenFile file;
    EXPECT_EQ(file.Open(vault_, name), kVaultCorrupted);
    // An assertion that ends the test, because back() below must not be called on an empty list.
    ASSERT_FALSE(sink.reports().empty());
    EXPECT_EQ(sink.reports().back().site, c.site);
    EXPECT_EQ(sink.reports().back().area, kDiagnosticAreaStreamLoad);
  }
}

}  // namespace
}  // namespace streams_test
}  // namespace corvenna

namespace corvenna {
namespace streams_test {
namespace {

// A file sized first and then filled piece by piece in random order, on
// small and ordinary pages: every piece lands in a block the size made.
TEST(SparseFill, RandomPiecesBelowTheSizeReadBack) {
  for (uint32_t page_size : {512u, 4096u}) {
    SCOPED_TRACE(page_size);
    ObjectVault vault(page_size, 1);
    ASSERT_EQ(vault.Format(), kVaultOk);
    ASSERT_EQ(CreateFile(vault, "f"), kVaultOk);
    OpenFile file;
    ASSERT_EQ(file.Open(vault, "f"), kVaultOk);
    uint32_t payload = page_size - 32;
    // Both sizes make 21 blocks with 308 bytes in the last: 20 * 480 + 308 = 9908, and 20 * 4064 +
    // 308 = 81588.
    uint64_t size = page_size == 512 ? 9908 : 4 * (5 * payload + 77);
    ASSERT_EQ(file.SetSize(size), kVaultOk);
    std::vector<uint8_t> model(size, 0);
    // A fixed seed for each page size, so a failing sequence of pieces comes back on the next run.
    std::mt19937 random(page_size);
    for (int piece = 0; piece < 200; ++piece) {
      uint64_t offset = random() % size;
      // The offset is below the size, so the modulus is at least 1 and the piece ends at or before
      // the size. With 1440 bytes, three blocks of 480, a piece on small pages can touch up to
      // four blocks.
      uint32_t length = 1 + random() % std::min<uint64_t>(1440, size - offset);
      std::vector<uint8_t> data(length);
      for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
      ASSERT_EQ(file.Write(offset, data), kVaultOk) << offset << "+" << length;
      std::copy(data.begin(), data.end(), model.begin() + offset);
      // Flushes after pieces 50, 100, 150 and 200, so later pieces land partly in blocks already
      // stored and partly in blocks still held by the stream.
      if (piece % 50 == 49) {
        ASSERT_EQ(file.Flush(), kVaultOk);
      }
    }
    std::vector<uint8_t> got;
    // Ranges that no piece reached are still zero in the model, so the comparison covers them as
    // well.
    ASSERT_EQ(file.Read(0, static_cast<uint32_t>(size), &got), kVaultOk);
    EXPECT_TRUE(got == model);
    ASSERT_EQ(file.Close(), kVaultOk);
    EXPECT_TRUE(vault.Walk().empty());
  }
}

}  // namespace
}  // namespace streams_test
}  // namespace corvenna
