// What a block leaves in the storage and what it makes of it when loaded:
// mask stream bytes, the changing mark after a crash, saved state that
// cannot be trusted, and data kept in host files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/result_codes.h"
#include "tests/cache/engine/block/block_fixture.h"

namespace corvenna {
namespace block_test {
namespace {

Bytes Zeros(size_t count) {
  return Bytes(count, 0);
}

// The mask has one bit per byte, so the full mask of this block would take 131072 bytes; with only
// bit 0 set, 8 are stored.
TEST(CacheBlockState, OnlyFirstByteOfLargeBlockSavesOneWord) {
  constexpr int kLarge = 0x100000;
  BlockFixture fixture(false, kLarge);
  // The fixture's constructor can only record a failure, not end the test. Without this check a
  // failed open would leave no file to create the block on.
  ASSERT_TRUE(fixture.ready());
  auto block = fixture.Create(0);
  Bytes data = Pattern(kLarge, 3);
  ASSERT_EQ(WriteRange(*block, 0, 1, false, data), 0);
  // Close is what writes the masks, so the streams are read only after it.
  ASSERT_EQ(block->Close(), 0);
  Bytes expected = Zeros(8);
  expected[0] = 0x01;
  EXPECT_EQ(fixture.VaultBytes(std::string(block->GetPath()) + ":available"), expected);
  // VaultBytes returns nothing for a stream that does not exist as well as for an empty one. The
  // existence check tells the two apart: a block with no changed byte still saves its changed
  // mask, with length 0.
  EXPECT_TRUE(fixture.VaultExists(std::string(block->GetPath()) + ":changed"));
  EXPECT_EQ(fixture.VaultBytes(std::string(block->GetPath()) + ":changed"), Bytes());
}

TEST(CacheBlockState, MaskStreamsEndAfterTheLastNonZeroWord) {
  struct Case {
    const char* name;
    int offset;
    int count;
    size_t length;
  };
  // The length is 8 * (last / 64 + 1) for the last byte written: byte 63 gives 8, bytes 64 and 127
  // give 16, and the block's last byte gives the whole mask of 8192.
  const Case cases[] = {
      {"first word full", 0, 64, 8},
      {"first bit of the second word", 64, 1, 16},
      {"last bit of a word", 127, 1, 16},
      {"last byte of the block", kBlockSize - 1, 1, kBlockSize / 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockFixture fixture(false);
    ASSERT_TRUE(fixture.ready());
    auto block = fixture.Create(0);
    // Bytes written as changed are present too, so both streams must come out the same.
    ASSERT_EQ(WriteRange(*block, c.offset, c.count, true, AppData()), 0);
    ASSERT_EQ(block->Close(), 0);
    Bytes expected = Zeros(c.length);
    // Byte 127 becomes the top bit of mask byte 15, so that stream is fifteen zeros and 0x80.
    for (int i = c.offset; i < c.offset + c.count; ++i) expected[i / 8] |= 1u << (i % 8);
    EXPECT_EQ(fixture.VaultBytes(std::string(block->GetPath()) + ":available"), expected);
    EXPECT_EQ(fixture.VaultBytes(std::string(block->GetPath()) + ":changed"), expected);
  }
}

// Saved masks written by hand: tags, then the two streams.
void SaveByHand(BlockFixture& fixture, const std::string& path, int fullness, int changed,
                const Bytes& available, const Bytes& changed_bits) {
  // The block's own file is created empty, so the tags and masks alone describe the state that a
  // load finds.
  fixture.WriteVault(path, {});
  ASSERT_EQ(fixture.cache().SetInt64Tag(path.c_str(), BLOCK_TAG_FULLNESS, fullness), 0);
  ASSERT_EQ(fixture.cache().SetInt64Tag(path.c_str(), BLOCK_TAG_CHANGED, changed), 0);
  fixture.WriteVault(path + ":available", available);
  fixture.WriteVault(path + ":changed", changed_bits);
}

TEST(CacheBlockState, ShortMaskStreamsReadAsClearBits) {
  BlockFixture fixture(false);
  ASSERT_TRUE(fixture.ready());
  // A block's name is its start position as 16 hexadecimal digits, here position 0.
  std::string path = std::string(fixture.file().GetDirectoryPath()) + "/0000000000000000";
  // One byte per stream is less than a mask word, so the rest must read as clear. 0x05 makes bytes
  // 0 and 2 present, and 0x04 makes byte 2 changed.
  SaveByHand(fixture, path, CacheBlock::kPartial, 1, {0x05}, {0x04});
  auto block = fixture.Open("0000000000000000");
  ASSERT_TRUE(block);
  ByteStates states = StatesOf(*block);
  EXPECT_EQ(states.present, Bits({{0, 1}, {2, 3}}));
  EXPECT_EQ(states.changed, Bits({{2, 3}}));
  EXPECT_EQ(block->GetAvailableBytes(), 2);
  EXPECT_EQ(block->GetChangedBytes(), 1);
}

// The two result codes separate a name that cannot be a block's position from a saved state that
// does not hold together.
TEST(CacheBlockState, SavedStateThatCannotBeTrustedFailsTheLoad) {
  struct Case {
    const char* name;
    const char* block_name;
    std::function<void(BlockFixture&, const std::string& path)> prepare;
    int expected;
  };
  // A bad name must fail by itself, so nothing is stored for it. 10000000000000000 is 2 to the
  // 64th, one more than 64 bits can hold, and 5 is no multiple of 65536.
  auto no_prepare = [](BlockFixture&, const std::string&) {};
  const Case cases[] = {
      {"not hexadecimal", "xyz", no_prepare, kCacheInternalInvalidParameter},
      {"more than 64 bits", "10000000000000000", no_prepare, kCacheInternalInvalidParameter},
      {"off the block grid", "0000000000000005", no_prepare, kCacheInternalInvalidParameter},
      {"fullness tag of the wrong size", "0000000000010000",
       [](BlockFixture& f, const std::string& path) {
         f.WriteVault(path, {});
         // A string of this length cannot fill the eight bytes of an integer tag.
         ASSERT_EQ(f.cache().SetStringTag(path.c_str(), BLOCK_TAG_FULLNESS, "abc"), 0);
       },
       kCacheInternalStorageFileFailed},
      {"changed tag of the wrong size", "0000000000010000",
       [](BlockFixture& f, const std::string& path) {
         f.WriteVault(path, {});
         // The fullness tag is a proper integer here, which leaves the changed tag as the one of
         // the wrong size.
         ASSERT_EQ(f.cache().SetInt64Tag(path.c_str(), BLOCK_TAG_FULLNESS, 2), 0);
         ASSERT_EQ(f.cache().SetStringTag(path.c_str(), BLOCK_TAG_CHANGED, "1"), 0);
       },
       kCacheInternalStorageFileFailed},
      {"fullness out of range", "0000000000010000",
       [](BlockFixture& f, const std::string& path) {
         f.WriteVault(path, {});
         ASSERT_EQ(f.cache().SetInt64Tag(path.c_str(), BLOCK_TAG_FULLNESS, 7), 0);
       },
       kCacheInternalStorageFileFailed},
      {"partial without masks", "0000000000010000",
       [](BlockFixture& f, const std::string& path) {
         f.WriteVault(path, {});
         // A partial block needs its masks to say which bytes it has. Short streams read as clear
         // bits, but streams that do not exist fail the load.
         ASSERT_EQ(f.cache().SetInt64Tag(path.c_str(), BLOCK_TAG_FULLNESS, 1), 0);
         ASSERT_EQ(f.cache().SetInt64Tag(path.c_str(), BLOCK_TAG_CHANGED, 1), 0);
       },
       kCacheInternalStorageFileFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockFixture fixture(false);
    ASSERT_TRUE(fixture.ready());
    c.prepare(fixture, std::string(fixture.file().GetDirectoryPath()) + "/" + c.block_name);
    std::unique_ptr<CacheBlock> block;
    EXPECT_EQ(fixture.TryOpen(c.block_name, &block), c.expected);
    EXPECT_FALSE(block);
  }
}

// A block loaded with the changing mark trusts only the bytes its saved
// state calls changed.
TEST(CacheBlockState, ChangingMarkKeepsOnlySavedChangedBytes) {
  // The build step makes the state that is saved; present and changed are what a load under the
  // mark must show. The two are equal in each case, since clean bytes are given up.
  struct Case {
    const char* name;
    std::function<void(CacheBlock&)> build;
    std::vector<bool> present;
    std::vector<bool> changed;
  };
  // Backend bytes and application bytes differ at every position, so the data read back also tells
  // which write it came from.
  auto backend = [](CacheBlock& b, int offset, int count) {
    ASSERT_EQ(WriteRange(b, offset, count, false, RemoteData()), 0);
  };
  auto change = [](CacheBlock& b, int offset, int count) {
    ASSERT_EQ(WriteRange(b, offset, count, true, AppData()), 0);
  };
  const Case cases[] = {
      {"partial unchanged", [&](CacheBlock& b) { backend(b, 100, 200); }, Bits({}), Bits({})},
      {"partial changed",
       [&](CacheBlock& b) {
         backend(b, 100, 200);
         change(b, 150, 50);
       },
       Bits({{150, 200}}), Bits({{150, 200}})},
      {"full unchanged", [&](CacheBlock& b) { backend(b, 0, kBlockSize); }, Bits({}), Bits({})},
      {"full changed in part",
       [&](CacheBlock& b) {
         // The 65486 clean bytes around the change must go, although the block was saved as full.
         backend(b, 0, kBlockSize);
         change(b, 150, 50);
       },
       Bits({{150, 200}}), Bits({{150, 200}})},
      {"full changed in full", [&](CacheBlock& b) { change(b, 0, kBlockSize); },
       Bits({{0, kBlockSize}}), Bits({{0, kBlockSize}})},
  };
  for (bool in_files : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (in_files ? " in host files" : " in the vault"));
      BlockFixture fixture(in_files);
      ASSERT_TRUE(fixture.ready());
      // The second block of the file, so that positions in the file and offsets in the block
      // differ.
      auto block = fixture.Create(kBlockSize);
      c.build(*block);
      ASSERT_EQ(block->Close(), 0);
      // Path and name are copied into strings because they are used after the block object is
      // gone.
      std::string path = block->GetPath();
      std::string name = block->GetName();
      // Setting the mark after a finished save gives the storage a crash would leave: complete
      // saved masks that no longer vouch for the clean bytes.
      ASSERT_EQ(fixture.cache().SetInt64Tag(path.c_str(), BLOCK_TAG_CHANGING, 1), 0);
      block.reset();
      // The first load meets the mark, and its Close saves the reduced state. The second load must
      // find the same bytes from that save, without the mark.
      for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load == 0 ? "loaded with the mark" : "loaded after its save");
        block = fixture.Open(name.c_str());
        ASSERT_TRUE(block);
        ByteStates states = StatesOf(*block);
        EXPECT_EQ(states.present, c.present);
        EXPECT_EQ(states.changed, c.changed);
        Bytes expected(kBlockSize);
        // Pattern bytes are never 0, so a zero here means that the byte is absent and was not
        // read.
        for (int i = 0; i < kBlockSize; ++i) expected[i] = c.changed[i] ? AppData()[i] : 0;
        EXPECT_EQ(PresentBytes(*block, states), expected);
        ASSERT_EQ(block->Close(), 0);
        if (!fixture.VaultExists(path)) {
          // Nothing left: the block's file went with its state.
          EXPECT_EQ(c.present, Bits({}));
          break;
        }
        int64_t value = 0;
        // Starts at 1 so that the 0 expected below must come from the call. Reading a tag that is
        // not there succeeds and reports it through found.
        int found = 1;
        EXPECT_EQ(fixture.cache().ReadInt64Tag(path.c_str(), BLOCK_TAG_CHANGING, value, found), 0);
        EXPECT_EQ(found, 0);
      }
    }
  }
}

// Changes after the last save that a crash cuts off: the block's saved
// changed bytes survive, and nothing else reads as clean data.
TEST(CacheBlockState, ChangesCutOffBeforeTheSaveNeverReadAsCleanData) {
  for (bool in_files : {false, true}) {
    SCOPED_TRACE(in_files ? "host files" : "vault");
    BlockFixture fixture(in_files);
    ASSERT_TRUE(fixture.ready());
    auto block = fixture.Create(0);
    ASSERT_EQ(WriteRange(*block, 0, kBlockSize, false, RemoteData()), 0);
    ASSERT_EQ(WriteRange(*block, 150, 50, true, AppData()), 0);
    ASSERT_EQ(block->Close(), 0);
    // Bytes saved as present and clean are overwritten, then the process dies.
    ASSERT_EQ(WriteRange(*block, 1000, 3000, true, AppData()), 0);
    int done = 0;
    // This change is not saved either, so after the load these ten bytes must count as changed
    // again.
    ASSERT_EQ(block->MarkUnchanged(block->GetStart() + 150, 10, &done), 0);
    std::string name = block->GetName();
    // No Close comes first: the object goes away with its last changes unsaved, as when the
    // process dies.
    block.reset();
    block = fixture.Open(name.c_str());
    ASSERT_TRUE(block);
    ByteStates states = StatesOf(*block);
    // The saved masks alone would call the whole block present. Bytes 1000 to 3999 were
    // overwritten since, so the load must give up the clean bytes and keep only the 50 saved as
    // changed.
    EXPECT_EQ(states.present, Bits({{150, 200}}));
    EXPECT_EQ(states.changed, Bits({{150, 200}}));
  }
}

TEST(CacheBlockState, HostDataFilesHoldTheBytesOwnerOnly) {
  BlockFixture fixture(true);
  ASSERT_TRUE(fixture.ready());
  auto block = fixture.Create(kBlockSize);
  ASSERT_EQ(WriteRange(*block, 100, 50, true, AppData()), 0);
  ASSERT_EQ(block->Close(), 0);
  std::string data_path = fixture.DataFilePath(*block);
  // The joined path has a double slash in it, which stat reads as a single one.
  EXPECT_NE(data_path.find("//"), std::string::npos);
  struct stat status {};
  ASSERT_EQ(stat(data_path.c_str(), &status), 0) << data_path;
  // The mask strips the file type and leaves the permission bits: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Bytes sit at their offset within the block, so 50 bytes written at 100 make a file of 150, not
  // 50.
  EXPECT_EQ(status.st_size, 150);
  EXPECT_EQ(fixture.VaultBytes(block->GetPath()), Bytes()) << "data kept in the vault file";
  auto loaded = fixture.Open(block->GetName());
  ASSERT_TRUE(loaded);
  ByteStates states = StatesOf(*loaded);
  Bytes expected(kBlockSize);
  std::copy(AppData().begin() + 100, AppData().begin() + 150, expected.begin() + 100);
  EXPECT_EQ(PresentBytes(*loaded, states), expected);
  ASSERT_EQ(loaded->Clear(), 0);
  // Clear must remove the host file as well; stat fails once it is gone.
  EXPECT_NE(stat(data_path.c_str(), &status), 0) << "data file left behind";
}

// Until the block's save has written the tags that no longer need them,
// the saved masks stay: a crash meanwhile must not find a partial block
// without them.
TEST(CacheBlockState, SavedMasksOutliveEveryChangeThatDropsThemUntilTheSave) {
  // The drop step leads to a state that needs less than the saved masks hold; the two numbers are
  // the tags expected after the next save.
  struct Case {
    const char* name;
    std::function<void(CacheBlock&)> drop;
    int fullness;
    int changed;
  };
  const Case cases[] = {
      {"changed write of the whole block",
       [](CacheBlock& b) { ASSERT_EQ(WriteRange(b, 0, kBlockSize, true, AppData()), 0); },
       CacheBlock::kFull, 1},
      {"mark unchanged of the whole block",
       [](CacheBlock& b) {
         int done = 0;
         // The range covers bytes the block does not have, which is accepted. Only 200 bytes are
         // present, so the block stays partial with nothing changed.
         ASSERT_EQ(b.MarkUnchanged(b.GetStart(), kBlockSize, &done), 0);
       },
       CacheBlock::kPartial, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockFixture fixture(false);
    ASSERT_TRUE(fixture.ready());
    auto block = fixture.Create(0);
    ASSERT_EQ(WriteRange(*block, 100, 200, false, RemoteData()), 0);
    ASSERT_EQ(WriteRange(*block, 150, 50, true, AppData()), 0);
    ASSERT_EQ(block->Close(), 0);
    std::string available = std::string(block->GetPath()) + ":available";
    Bytes saved = fixture.VaultBytes(available);
    c.drop(*block);
    // The drop has happened only in memory, so the stored mask must still match the stored tags,
    // byte for byte.
    EXPECT_EQ(fixture.VaultBytes(available), saved);
    ASSERT_EQ(block->Close(), 0);
    int64_t value = -1;
    int found = 0;
    EXPECT_EQ(fixture.cache().ReadInt64Tag(block->GetPath(), BLOCK_TAG_FULLNESS, value, found), 0);
    EXPECT_EQ(value, c.fullness);
    EXPECT_EQ(fixture.cache().ReadInt64Tag(block->GetPath(), BLOCK_TAG_CHANGED, value, found), 0);
    EXPECT_EQ(value, c.changed);
    // After the save, a full block has no need of the mask and the stream is gone; a partial one
    // keeps it.
    EXPECT_EQ(fixture.VaultExists(available), c.fullness == CacheBlock::kPartial);
  }
}

// The sweep closes a stream left open for reuse, and saves the block with
// it, only when nothing used the stream since the sweep saw it.
TEST(CacheBlockState, IdleSweepClosesOnlyAStreamUnusedSinceItWasSeen) {
  BlockFixture fixture(false);
  ASSERT_TRUE(fixture.ready());
  auto block = fixture.Create(0);
  ASSERT_EQ(WriteRange(*block, 0, 100, true, AppData()), 0);
  // The write leaves its stream open, and the cache counts the block as open until that stream is
  // closed.
  EXPECT_EQ(fixture.cache().CountOpenBlocks(), 1);
  int64_t seen = block->GetLastAccessTick();
  // A tick older than the last access means the stream was used since the sweep saw it, so it
  // stays open and nothing is saved. The call returns 0 in both cases, so the count and the mask
  // stream show what it did.
  EXPECT_EQ(block->CloseIdleStream(seen - 1), 0);
  EXPECT_EQ(fixture.cache().CountOpenBlocks(), 1);
  EXPECT_FALSE(fixture.VaultExists(std::string(block->GetPath()) + ":available"));
  // The tick equals the last access, so the stream counts as idle: it is closed and the masks are
  // written.
  EXPECT_EQ(block->CloseIdleStream(seen), 0);
  EXPECT_EQ(fixture.cache().CountOpenBlocks(), 0);
  EXPECT_TRUE(fixture.VaultExists(std::string(block->GetPath()) + ":available"));
  auto loaded = fixture.Open(block->GetName());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(StatesOf(*loaded).changed, Bits({{0, 100}}));
}

TEST(CacheBlockState, BlockOfLocalFileIsFullAndChangedBeforeAnyWrite) {
  BlockFixture fixture(false);
  ASSERT_TRUE(fixture.ready());
  LiteString id("local-file");
  // The 1 stands where the fixture passes 0 for its own file. The file is declared before the
  // blocks made on it, so it is destroyed after them.
  CacheFile local(&fixture.cache(), &id, 3 * kBlockSize, 1, 0, 0);
  CacheBlock* raw = nullptr;
  // Create rounds a position down to the start of its block, so 65541 gives the block at 65536.
  // Open, by contrast, refuses a name that is off the grid.
  ASSERT_EQ(CacheBlock::Create(&local, kBlockSize + 5, &raw), 0);
  std::unique_ptr<CacheBlock> block(raw);
  EXPECT_EQ(block->GetStart(), kBlockSize);
  EXPECT_EQ(block->GetFullness(), CacheBlock::kFull);
  EXPECT_EQ(block->IsChanged(), 1);
  EXPECT_EQ(block->GetAvailableBytes(), kBlockSize);
  EXPECT_EQ(block->GetChangedBytes(), kBlockSize);
  // Nothing written: no vault file to carry the state.
  EXPECT_EQ(block->Close(), 0);
  // Written, the block is still changed in full, reads zeros where nothing
  // was written, and is saved so.
  ASSERT_EQ(fixture.vault().CreateDirectory(local.GetDirectoryPath(), 1), 0);
  ASSERT_EQ(WriteRange(*block, 10, 10, true, AppData()), 0);
  ASSERT_EQ(block->Close(), 0);
  CacheBlock* loaded = nullptr;
  ASSERT_EQ(CacheBlock::Open(&local, block->GetName(), &loaded), 0);
  std::unique_ptr<CacheBlock> owned(loaded);
  // Ten bytes were written, yet the saved state must say full and changed throughout, as it did
  // before the write.
  EXPECT_EQ(loaded->GetFullness(), CacheBlock::kFull);
  EXPECT_EQ(loaded->GetChangedBytes(), kBlockSize);
  // Zero-filled, so apart from the ten written bytes the whole block must read back as zeros.
  Bytes expected(kBlockSize);
  std::copy(AppData().begin() + 10, AppData().begin() + 20, expected.begin() + 10);
  EXPECT_EQ(PresentBytes(*loaded, StatesOf(*loaded)), expected);
}

}  // namespace
}  // namespace block_test
}  // namespace corvenna
