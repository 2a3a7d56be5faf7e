// A found file's block files: which are loaded, which deleted, and what the
// loaded ones make of the file's state.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "foundation/text/lite_string.h"
#include "tests/cache/engine/file/stored_file_fixture.h"

namespace corvenna {
namespace stored_file_test {
namespace {

// Puts block files into a cached file's vault directory, brings the file back, and checks which
// blocks survive and what state they give it. SetUp adds a file of four blocks and copies its
// directory path and internal id. StoreBlock then writes blocks through CacheBlock, and in most
// tests the file returns through a reopen of the cache or through CacheFile::OpenExisting. The
// pointer file_ is good only until DropFromTable deletes the object, while dir_ and internal_id_
// outlive it.
class FoundBlocks : public StoredFileTest {
 public:
  void SetUp() override {
    StoredFileTest::SetUp();
    block_ = cache_->GetBlockSize();
    ASSERT_GT(block_, 0);
    file_ = AddFile("blocks", 4 * static_cast<int64_t>(block_), 0);
    dir_ = file_->GetDirectoryPath();
    internal_id_ = file_->GetInternalId();
  }

  // A block file is named by its start offset in hex, zero-padded to sixteen digits: a start of
  // 0x100000 gives 0000000000100000.
  static std::string Name(int64_t start) {
    LiteString name;
    name.SetHex64(start);
    return name.CStr();
  }

  std::string PathOf(int64_t start) const { return dir_ + "/" + Name(start); }

  // A block holding count bytes at its start, saved and closed.
  void StoreBlock(int64_t start, int count, int changed) {
    CacheBlock* block = nullptr;
    ASSERT_EQ(CacheBlock::Create(file_, start, &block), 0);
    std::string bytes(static_cast<size_t>(count), changed ? 'c' : 'u');
    int written = 0;
    ASSERT_EQ(block->Write(start, bytes.data(), count, 0, count, changed, &written), 0);
    ASSERT_EQ(written, count);
    ASSERT_EQ(block->Close(), 0);
    // CacheBlock::Create left the object to this caller, so it is deleted here; the stored file
    // stays for the later load.
    delete block;
    ASSERT_TRUE(Exists(PathOf(start)));
  }

  // The file as the next cache open finds it, with the size tag given.
  CacheFile* FindAfterReopen(int64_t size) {
    // The tag is set and the file leaves the table before the reopen, so the closing cache no
    // longer holds a file whose own size could be written over the tag.
    SetTag(dir_, FILE_TAG_SIZE, Int64Bytes(size));
    DropFromTable("blocks");
    // DropFromTable has deleted the object, so the old pointer must not be used again.
    file_ = nullptr;
    Reopen();
    return Find("blocks");
  }

  int block_ = 0;
  CacheFile* file_ = nullptr;
  std::string dir_;
  std::string internal_id_;
};

TEST_F(FoundBlocks, BadNamesAreDeletedAndTheOthersStillLoad) {
  StoreBlock(0, 10, 1);
  StoreBlock(block_, 10, 0);
  // The last two read as the offsets of the blocks beside them.
  std::string short_name = Name(block_).substr(Name(block_).find_first_not_of('0'));
  // A wrong letter, a word and a number one digit too wide cannot be offsets. The last two have
  // the right value in the wrong width; if they were accepted, they would claim the starts 0 and
  // block_ a second time.
  const std::vector<std::string> bad = {"00000000000G0000", "block", "1FFFFFFFFFFFFFFFF", "0",
                                        short_name};
  for (const std::string& name : bad) PutVaultFile(dir_ + "/" + name, "junk");

  CacheFile* found = FindAfterReopen(4 * static_cast<int64_t>(block_));
  ASSERT_NE(found, nullptr);
  // Block 0 was stored as changed, and one such block is enough to make the file an orphan.
  EXPECT_TRUE(found->IsOrphan());
  EXPECT_EQ(found->GetBlockCount(), 2);
  EXPECT_EQ(found->GetChangedBlockCount(), 1);
  for (const std::string& name : bad) EXPECT_FALSE(Exists(dir_ + "/" + name)) << name;
  EXPECT_TRUE(Exists(PathOf(0)));
  EXPECT_TRUE(Exists(PathOf(block_)));
}

// The size tag is cut to one block, so the files at b, 2b and 3b all start at or past the end. The
// two unchanged ones can go, but the changed bytes at 3b would be lost, so that block stays loaded
// although it lies outside the size.
TEST_F(FoundBlocks, UnchangedBlocksPastTheSizeGoChangedOnesStayAndMakeAnOrphan) {
  const int64_t b = block_;
  StoreBlock(0, 10, 0);
  StoreBlock(b, 10, 0);
  StoreBlock(2 * b, 10, 0);
  StoreBlock(3 * b, 10, 1);

  CacheFile* found = FindAfterReopen(b);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->IsOrphan());
  EXPECT_TRUE(Exists(PathOf(0)));
  EXPECT_FALSE(Exists(PathOf(b)));  // starts at the size
  EXPECT_FALSE(Exists(PathOf(2 * b)));
  EXPECT_TRUE(Exists(PathOf(3 * b)));
  EXPECT_EQ(found->GetBlockCount(), 2);
  EXPECT_EQ(found->GetChangedBlockCount(), 1);
  EXPECT_TRUE(found->HasStatus(1));
  EXPECT_FALSE(found->HasStatus(2));
  EXPECT_TRUE(found->HasStatus(4));
  int64_t available = 0, changed = 0;
  found->GetDataSizes(available, changed);
  EXPECT_EQ(available, 20);
  EXPECT_EQ(changed, 10);
}

TEST_F(FoundBlocks, OnlyUnchangedBlocksMakeAnUnchangedFile) {
  StoreBlock(0, 10, 0);
  StoreBlock(block_, 10, 0);
  CacheFile* found = FindAfterReopen(4 * static_cast<int64_t>(block_));
  ASSERT_NE(found, nullptr);
  EXPECT_FALSE(found->IsOrphan());
  EXPECT_FALSE(found->HasStatus(1));
  EXPECT_TRUE(found->HasStatus(2));
  EXPECT_FALSE(found->HasStatus(4));
  EXPECT_EQ(found->GetBlockCount(), 2);
}

// A changed block that cannot be read is no reason to forget it: the load
// fails, the block stays, and the file never passes for unchanged.
TEST_F(FoundBlocks, UnreadableChangedBlockFailsTheLoadAndStays) {
  StoreBlock(0, 10, 0);
  StoreBlock(block_, 10, 1);
  // Replaces the block's fullness tag with a single byte that the load cannot use; the changed
  // mark is a tag of its own and stays.
  SetTag(PathOf(block_), BLOCK_TAG_FULLNESS, "\x02");
  SetTag(dir_, FILE_TAG_SIZE, Int64Bytes(4 * static_cast<int64_t>(block_)));
  DropFromTable("blocks");
  file_ = nullptr;

  LogCapture log;
  LiteString id(internal_id_.c_str());
  int result = 0;
  EXPECT_EQ(CacheFile::OpenExisting(cache_, &id, 100, &result), nullptr);
  EXPECT_NE(result, 0);
  EXPECT_TRUE(log.Contains("Failed to load '" + internal_id_ + "' from the cache storage"));
  EXPECT_TRUE(Exists(PathOf(0)));
  EXPECT_TRUE(Exists(PathOf(block_)));

  // Found without a size, it loads, but its blocks cannot be listed.
  CacheFile* found = CacheFile::OpenExisting(cache_, &id, -1, &result);
  ASSERT_NE(found, nullptr);
  // With its blocks unknown the file answers on the careful side, as one holding changed data, so
  // it cannot pass for one whose data may go.
  EXPECT_FALSE(found->IsUnchanged());
  EXPECT_TRUE(found->HasChangedData());
  EXPECT_TRUE(Exists(PathOf(block_)));
  delete found;
}

// The caller gives size 5 while the tag says four blocks. With a changed block present the stored
// size wins, in the object and in the tag, since 5 would cut into the 10 changed bytes.
TEST_F(FoundBlocks, GivenSizeIsKeptOutOfAnOrphan) {
  StoreBlock(0, 10, 1);
  SetTag(dir_, FILE_TAG_SIZE, Int64Bytes(4 * static_cast<int64_t>(block_)));
  DropFromTable("blocks");
  file_ = nullptr;
  LiteString id(internal_id_.c_str());
  int result = -1;
  CacheFile* found = CacheFile::OpenExisting(cache_, &id, 5, &result);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(found->IsOrphan());
  EXPECT_EQ(found->GetSize(), 4 * static_cast<int64_t>(block_));
  EXPECT_EQ(Tag(dir_, FILE_TAG_SIZE), Int64Bytes(4 * static_cast<int64_t>(block_)));
  delete found;
}

TEST_F(FoundBlocks, SavedAndClosedBlocksStayLoadedAndComeBackChanged) {
  StoreBlock(0, 10, 0);
  StoreBlock(block_, 10, 0);
  CacheFile* found = FindAfterReopen(4 * static_cast<int64_t>(block_));
  ASSERT_NE(found, nullptr);
  ASSERT_FALSE(found->IsOrphan());
  CacheBlock* first = found->Blocks().GetC(0);
  ASSERT_NE(first, nullptr);
  int written = 0;
  // Covers bytes 20 to 29 of block 0 and leaves 10 to 19 missing, so the block turns changed with
  // a gap in it.
  ASSERT_EQ(first->Write(20, "0123456789", 10, 0, 10, 1, &written), 0);
  ASSERT_EQ(written, 10);

  ASSERT_EQ(found->SaveAndCloseBlocks(), 0);
  EXPECT_EQ(found->GetBlockCount(), 2);
  EXPECT_EQ(found->Blocks().GetC(0), first);
  // Closed blocks reopen their streams on use.
  char back[10] = {};
  int read = 0;
  ASSERT_EQ(first->Read(20, 10, back, sizeof back, 0, &read), 0);
  EXPECT_EQ(std::string(back, 10), "0123456789");

  DropFromTable("blocks");
  Reopen();
  found = Find("blocks");
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->IsOrphan());
  EXPECT_EQ(found->GetChangedBlockCount(), 1);
  int64_t available = 0, changed = 0;
  found->GetDataSizes(available, changed);
  // The two stored pieces of 10 bytes and the 10 written at 20 make 30; the gap is not counted.
  EXPECT_EQ(available, 30);
  EXPECT_EQ(changed, 10);
}

TEST_F(FoundBlocks, FileWithoutDirectoryOrBlocksIsNoOrphan) {
  ASSERT_EQ(vault()->DeleteFile(dir_.c_str()), 0);
  // A missing directory counts as holding no blocks and is no error, yet deleting a named block
  // from it still reports a failure.
  EXPECT_EQ(file_->DetectOrphan(), 0);
  EXPECT_FALSE(file_->IsOrphan());
  EXPECT_EQ(file_->GetBlockCount(), 0);
  EXPECT_NE(file_->DeleteBlockFile(Name(0).c_str()), 0);

  ASSERT_EQ(vault()->CreateDirectory(dir_.c_str(), 0), 0);
  EXPECT_EQ(file_->DetectOrphan(), 0);
  EXPECT_FALSE(file_->IsOrphan());
  EXPECT_NE(file_->DeleteBlockFile(Name(0).c_str()), 0);
}

// Entries deleted while the directory is listed: many bad names, sorted in
// among the good blocks, all go and no good block is missed.
TEST_F(FoundBlocks, EveryBadNameAmongManyBlocksIsDeleted) {
  constexpr int kBlocks = 24;
  std::vector<std::string> bad;
  for (int i = 0; i < kBlocks; i++) {
    const int64_t start = i * static_cast<int64_t>(block_);
    StoreBlock(start, 10, i % 3 == 0);
    std::string name = Name(start);
    // The name keeps its sixteen characters but is no longer hex, and its leading digits still
    // match those of its block.
    name[15] = 'G';
    bad.push_back(name);
    PutVaultFile(dir_ + "/" + name, "junk");
  }
  // SetUp gave the file four blocks, so the size tag has to grow to 24; otherwise the unchanged
  // blocks from the fifth on would start past the size and be deleted too.
  CacheFile* found = FindAfterReopen(kBlocks * static_cast<int64_t>(block_));
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->IsOrphan());
  EXPECT_EQ(found->GetBlockCount(), kBlocks);
  // The changed blocks are 0, 3 and so on up to 21, which makes 8 of the 24.
  EXPECT_EQ(found->GetChangedBlockCount(), kBlocks / 3);
  for (const std::string& name : bad) EXPECT_FALSE(Exists(dir_ + "/" + name)) << name;
}

}  // namespace
}  // namespace stored_file_test
}  // namespace corvenna
