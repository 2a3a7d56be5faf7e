// Files found in the storage whose properties do not load: their data goes
// only when nothing in it exists nowhere else; a file holding a changed
// block or a zeroized range stays in the storage, logged and skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "foundation/base/result_codes.h"
#include "tests/cache/engine/file/stored_file_fixture.h"

namespace corvenna {
namespace stored_file_test {
namespace {

// Plants a vault directory by hand, completes or spoils its properties, opens it by internal id,
// and checks whether its data is loaded, kept or deleted. MakeDirectory sets internal_id_ and
// dir_, on which the other helpers work, so it has to run first, and a second call moves them all
// to a new directory. When the properties do not load, the directory goes with both block files
// unless a block is marked changed, a changed mark cannot be read, or a zeroized range is tagged.
// With data files switched on, the matching host directory shares that fate.
const std::string kBlockA = "0000000000000000";
const std::string kBlockB = "0000000000100000";

class FoundFile : public StoredFileTest {
 public:
  // A directory with a fresh internal id, holding two block files.
  std::string MakeDirectory() {
    LiteString unused("unused");
    // The model is never stored; it lends its fresh id and the directory path that belongs to it.
    CacheFile model(cache_, &unused, 0, 0, 0, 0);
    internal_id_ = model.GetInternalId();
    dir_ = model.GetDirectoryPath();
    EXPECT_EQ(vault()->CreateDirectory(dir_.c_str(), 1), 0);
    // The block files get no tags here, and a block without a changed tag counts as unchanged.
    PutVaultFile(dir_ + "/" + kBlockA, std::string(100, 'a'));
    PutVaultFile(dir_ + "/" + kBlockB, std::string(100, 'b'));
    return dir_;
  }

  void SetGoodProperties() {
    SetTag(dir_, FILE_TAG_FILE_ID, "found");
    // 0x200000 bytes cover both blocks, which start at 0 and 0x100000, so neither lies past the
    // end.
    SetTag(dir_, FILE_TAG_SIZE, Int64Bytes(0x200000));
  }

  // Goes round the file table, so the caller owns the returned file and deletes it. A size of -1
  // means that the stored one is used.
  CacheFile* OpenFound(int64_t size, int* result) {
    LiteString id(internal_id_.c_str());
    return CacheFile::OpenExisting(cache_, &id, size, result);
  }

  // LogCapture compares whole lines, so this has to be the complete text.
  std::string FailedLoadLine() const {
    return "Failed to load '" + internal_id_ + "' from the cache storage";
  }

  std::string internal_id_;
  std::string dir_;
};

struct BrokenCase {
  const char* name;
  std::function<void(FoundFile&)> prepare;
  bool kept;
};

void EmptyFileId(FoundFile& t) {
  t.SetGoodProperties();
  t.SetTag(t.dir_, FILE_TAG_FILE_ID, "");
}

void NoFileId(FoundFile& t) {
  t.SetGoodProperties();
  ASSERT_EQ(t.cache_->DeleteTag(t.dir_.c_str(), FILE_TAG_FILE_ID), 0);
}

void NoSize(FoundFile& t) {
  t.SetGoodProperties();
  ASSERT_EQ(t.cache_->DeleteTag(t.dir_.c_str(), FILE_TAG_SIZE), 0);
}

void ShortSize(FoundFile& t) {
  t.SetGoodProperties();
  // Four bytes, where a stored size is an eight-byte integer.
  t.SetTag(t.dir_, FILE_TAG_SIZE, "1234");
}

TEST_F(FoundFile, BrokenPropertiesDeleteOnlyDataThatExistsElsewhere) {
  const BrokenCase cases[] = {
      {"empty File ID", EmptyFileId, false},
      {"no File ID", NoFileId, false},
      {"no size", NoSize, false},
      {"size of 4 bytes", ShortSize, false},
      {"negative size",
       [](FoundFile& t) {
         t.SetGoodProperties();
         // The width is right this time, but the value cannot be a size.
         t.SetTag(t.dir_, FILE_TAG_SIZE, FoundFile::Int64Bytes(-5));
       },
       false},
      // A zeroized range holds data that exists nowhere else, even when its
      // bounds cannot be used.
      {"zeroized range ending before its start",
       [](FoundFile& t) {
         t.SetGoodProperties();
         t.SetTag(t.dir_, FILE_TAG_ZEROIZED_START, FoundFile::Int64Bytes(50));
         t.SetTag(t.dir_, FILE_TAG_ZEROIZED_END, FoundFile::Int64Bytes(10));
       },
       true},
      {"zeroized range without an end",
       [](FoundFile& t) {
         t.SetGoodProperties();
         t.SetTag(t.dir_, FILE_TAG_ZEROIZED_START, FoundFile::Int64Bytes(0));
       },
       true},
      {"empty File ID, changed block",
       [](FoundFile& t) {
         EmptyFileId(t);
         t.SetTag(t.dir_ + "/" + kBlockB, BLOCK_TAG_CHANGED, FoundFile::Int64Bytes(1));
       },
       true},
      {"no size, block whose changed tag cannot be read",
       [](FoundFile& t) {
         NoSize(t);
         // One byte in place of eight cannot be read as a mark, and in doubt the block counts as
         // changed, so the data stays.
         t.SetTag(t.dir_ + "/" + kBlockA, BLOCK_TAG_CHANGED, "\x01");
       },
       true},
      {"no File ID, zeroized range",
       [](FoundFile& t) {
         NoFileId(t);
         t.SetTag(t.dir_, FILE_TAG_ZEROIZED_START, FoundFile::Int64Bytes(0));
         t.SetTag(t.dir_, FILE_TAG_ZEROIZED_END, FoundFile::Int64Bytes(99));
       },
       true},
      {"empty File ID, block tagged unchanged",
       [](FoundFile& t) {
         EmptyFileId(t);
         // The tag is there but holds 0: its value decides, not its presence, so the data may go.
         t.SetTag(t.dir_ + "/" + kBlockA, BLOCK_TAG_CHANGED, FoundFile::Int64Bytes(0));
       },
       false},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory and id for each case, with a log capture of its own, keep one case from
    // satisfying the checks of the next.
    MakeDirectory();
    c.prepare(*this);
    LogCapture log;
    int result = 0;
    EXPECT_EQ(OpenFound(-1, &result), nullptr);
    EXPECT_EQ(result, kCacheInternalStorageFileFailed);
    // The directory and both blocks go or stay together, even when just one of the blocks is
    // marked.
    EXPECT_EQ(Exists(dir_), c.kept);
    EXPECT_EQ(Exists(dir_ + "/" + kBlockA), c.kept);
    EXPECT_EQ(Exists(dir_ + "/" + kBlockB), c.kept);
    EXPECT_TRUE(log.Contains(FailedLoadLine()));
    EXPECT_EQ(log.Contains("\tdata of " + internal_id_ + " kept: it holds unsaved changes"),
              c.kept);
  }
}

TEST_F(FoundFile, ReopenSkipsTheBrokenFilesAndKeepsTheOneWithChanges) {
  MakeDirectory();
  EmptyFileId(*this);
  // The next MakeDirectory overwrites dir_ and internal_id_, so this path is set aside;
  // FailedLoadLine below then speaks of the second directory.
  const std::string deleted_dir = dir_;
  MakeDirectory();
  NoFileId(*this);
  SetTag(dir_ + "/" + kBlockA, BLOCK_TAG_CHANGED, Int64Bytes(1));
  const std::string kept_dir = dir_;
  AddFile("healthy", 10, 0);

  LogCapture log;
  Reopen();
  EXPECT_FALSE(Exists(deleted_dir));
  EXPECT_TRUE(Exists(kept_dir + "/" + kBlockA));
  EXPECT_TRUE(Exists(kept_dir + "/" + kBlockB));
  EXPECT_TRUE(log.Contains(FailedLoadLine()));
  EXPECT_EQ(cache_->GetFiles()->Count(), 1);
  EXPECT_NE(Find("healthy"), nullptr);
  EXPECT_EQ(Find(""), nullptr);

  // Still there, and still refused, at the next open.
  Reopen();
  EXPECT_TRUE(Exists(kept_dir + "/" + kBlockA));
  EXPECT_EQ(cache_->GetFiles()->Count(), 1);
}

class FoundFileWithDataFiles : public FoundFile {
 public:
  void SetUp() override {
    // Has to come before the base SetUp, which opens the cache with this setting.
    store_data_in_files_ = 1;
    FoundFile::SetUp();
  }

  std::string HostDirectory() const { return location() + "/" + dir_; }
};

TEST_F(FoundFileWithDataFiles, DeletedDataTakesItsHostFilesAlong) {
  MakeDirectory();
  EmptyFileId(*this);
  // MakeDirectory writes to the vault alone, so the host copy is put in place by hand.
  std::filesystem::create_directories(HostDirectory());
  // The stream is a temporary that closes at the end of the statement, so the bytes are on the
  // host before the file is opened.
  std::ofstream(HostDirectory() + "/" + kBlockA) << "host bytes";
  int result = 0;
  EXPECT_EQ(OpenFound(-1, &result), nullptr);
  EXPECT_EQ(result, kCacheInternalStorageFileFailed);
  EXPECT_FALSE(Exists(dir_));
  EXPECT_FALSE(std::filesystem::exists(HostDirectory()));
}

TEST_F(FoundFileWithDataFiles, KeptDataKeepsItsHostFiles) {
  MakeDirectory();
  NoSize(*this);
  SetTag(dir_ + "/" + kBlockA, BLOCK_TAG_CHANGED, Int64Bytes(1));
  std::filesystem::create_directories(HostDirectory());
  std::ofstream(HostDirectory() + "/" + kBlockA) << "host bytes";
  int result = 0;
  EXPECT_EQ(OpenFound(-1, &result), nullptr);
  EXPECT_TRUE(Exists(dir_ + "/" + kBlockA));
  EXPECT_TRUE(std::filesystem::exists(HostDirectory() + "/" + kBlockA));
}

TEST_F(FoundFile, GivenSizeReplacesTheStoredOne) {
  MakeDirectory();
  SetGoodProperties();
  ASSERT_EQ(vault()->DeleteFile((dir_ + "/" + kBlockA).c_str()), 0);
  ASSERT_EQ(vault()->DeleteFile((dir_ + "/" + kBlockB).c_str()), 0);
  int result = -1;
  CacheFile* file = OpenFound(777, &result);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(file->GetSize(), 777);
  EXPECT_EQ(Tag(dir_, FILE_TAG_SIZE), Int64Bytes(777));
  EXPECT_STREQ(file->GetFileId(), "found");
  EXPECT_FALSE(file->IsOrphan());
  delete file;

  // Opening again with -1 takes the size from the tag, which shows that 777 was saved and not
  // merely held by the first object.
  file = OpenFound(-1, &result);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), 777);
  delete file;
}

// The zeroized bytes still have to reach the backend: a file holding them
// is no candidate for a purge of unchanged files.
TEST_F(FoundFile, ZeroizedRangeOfANonLocalFileIsChangedData) {
  for (int local : {0, 1}) {
    SCOPED_TRACE(local);
    MakeDirectory();
    SetGoodProperties();
    // With no block files left, the zeroized range is the one thing that can make the file count
    // as changed.
    ASSERT_EQ(vault()->DeleteFile((dir_ + "/" + kBlockA).c_str()), 0);
    ASSERT_EQ(vault()->DeleteFile((dir_ + "/" + kBlockB).c_str()), 0);
    SetTag(dir_, FILE_TAG_LOCAL, Int64Bytes(local));
    SetTag(dir_, FILE_TAG_ZEROIZED_START, Int64Bytes(100));
    SetTag(dir_, FILE_TAG_ZEROIZED_END, Int64Bytes(199));
    int result = -1;
    CacheFile* file = OpenFound(-1, &result);
    ASSERT_NE(file, nullptr);
    // The same range gives two answers: a non-local file becomes an orphan with changed data,
    // while a local one counts neither as changed nor as unchanged and answers to 3.
    EXPECT_EQ(file->IsOrphan(), !local);
    EXPECT_EQ(file->HasStatus(1), !local);
    EXPECT_FALSE(file->HasStatus(2));
    EXPECT_EQ(file->HasStatus(3), local);
    delete file;
  }
}

}  // namespace
}  // namespace stored_file_test
}  // namespace corvenna
