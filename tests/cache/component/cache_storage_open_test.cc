// Opening a cache's storage: what is created, what is reused, and that no
// failed open removes or changes a storage file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "foundation/base/result_codes.h"
#include "tests/cache/support/test_cache.h"
#include "tests/support/scratch_dir.h"

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr char kName[] = "store.vault";
constexpr char kRoot[] = "\\";
// A root tag of the test's own, to tell a reused storage from a new one.
constexpr int kMarkerTag = 0x9001;
constexpr char kKey[] = "correct horse";

// Every test works on one storage file in a scratch directory. Tests usually make it with one
// CacheObject and open it with another, so whatever the second one knows must have come from the
// file.
class CacheStorageOpen : public ::testing::Test {
 protected:
  // The fixture does not create this directory. Open has to, and some tests check that a refused
  // open did not.
  std::string Location() const { return dir_.File("cache"); }
  std::string StoragePath() const { return Location() + "/" + kName; }

  std::unique_ptr<CacheObject> NewCache() {
    return std::make_unique<CacheObject>(kName, Location().c_str());
  }

  // A closed storage made by a cache with default settings, marked with
  // kMarkerTag = 77; more may be added to it while it is open.
  template <typename Fill>
  void MakeStorage(const char* key, Fill&& fill) {
    // A null key means an unencrypted storage. The marker is written before fill runs, and the
    // close at the end puts everything on disk, so callers may read or alter the file directly
    // afterwards.
    auto cache = NewCache();
    ASSERT_EQ(cache->Open(key ? 1 : 0, key, 1), 0);
    ASSERT_EQ(cache->SetInt64Tag(kRoot, kMarkerTag, 77), 0);
    fill(*cache);
    ASSERT_EQ(cache->Close(1, 1), 0);
  }
  void MakeStorage(const char* key = nullptr) {
    MakeStorage(key, [](CacheObject&) {});
  }

  // False after a storage was recreated, because the new one has no such tag. That makes it the
  // test for reused against new.
  static bool HasMarker(CacheObject& cache) {
    int64_t value = 0;
    return cache.GetInt64Tag(kRoot, kMarkerTag, value) == 1 && value == 77;
  }

  ScratchDir dir_;
};

TEST_F(CacheStorageOpen, FreshStorageGetsItsRootTags) {
  auto cache = NewCache();
  ASSERT_EQ(cache->Open(0, nullptr, 1), 0);
  EXPECT_TRUE(cache->IsOpen());
  ASSERT_NE(cache->GetVault(), nullptr);
  EXPECT_TRUE(cache->GetVault()->IsOpen());
  int64_t value = 0;
  ASSERT_EQ(cache->GetInt64Tag(kRoot, kRootTagBlockSize, value), 1);
  // The block size of default settings, where neither reads nor writes are aligned. Later tests
  // provoke a mismatch by asking for another size than this one.
  EXPECT_EQ(value, 0x100000);
  ASSERT_EQ(cache->GetInt64Tag(kRoot, kRootTagMagic, value), 1);
  EXPECT_EQ(value, 0x43E2889E);
  ASSERT_EQ(cache->GetInt64Tag(kRoot, kRootTagFormatVersion, value), 1);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(cache->GetFormatVersion(), 1);
  EXPECT_EQ(cache->Close(1, 1), 0);
  EXPECT_FALSE(cache->IsOpen());
  // Close gives up the vault object but leaves the storage file in place.
  EXPECT_EQ(cache->GetVault(), nullptr);
  EXPECT_TRUE(fs::is_regular_file(StoragePath()));
}

TEST_F(CacheStorageOpen, ReopenKeepsTheStorage) {
  MakeStorage();
  auto cache = NewCache();
  ASSERT_EQ(cache->Open(0, nullptr, 1), 0);
  EXPECT_TRUE(HasMarker(*cache));
  EXPECT_EQ(cache->GetFormatVersion(), 1);
  // The same object opens again after a close.
  ASSERT_EQ(cache->Close(1, 1), 0);
  ASSERT_EQ(cache->Open(0, nullptr, 1), 0);
  EXPECT_TRUE(HasMarker(*cache));
  // Opening an open cache and closing a closed one both succeed without doing anything, so callers
  // need not check the state first.
  EXPECT_EQ(cache->Open(0, nullptr, 1), 0);  // already open
  EXPECT_EQ(cache->Close(1, 1), 0);
  EXPECT_EQ(cache->Close(1, 1), 0);  // already closed
}

// A cached file as the per-file operations leave it: its directory with
// its properties, in the cache's table.
void AddFile(CacheObject& cache, const char* fileId, int local, int pinned) {
  // The directory has to exist before SetPinned and SaveProperties, which store the file's
  // properties on it. The table then gets the key and the file, both allocated here and not
  // deleted here.
  LiteString id(fileId);
  auto* file = new CacheFile(&cache, &id, 10, local, 0, 0);
  ASSERT_EQ(cache.GetVault()->CreateDirectory(file->GetDirectoryPath(), 0), 0);
  ASSERT_EQ(file->SetPinned(pinned), 0);
  ASSERT_EQ(file->SaveProperties(), 0);
  // kAdded also confirms that the id was not in the table yet.
  ASSERT_EQ(cache.GetFiles()->Add(new LiteString(fileId), file), CacheFileMap::kAdded);
}

// A block of the file at 0 with [100, 300) written by the application.
CacheBlock* AddChangedBlock(CacheFile& file) {
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A block that
  // could not be created is therefore caught by hand and returned as null.
  CacheBlock* block = nullptr;
  EXPECT_EQ(CacheBlock::Create(&file, 0, &block), 0);
  if (block == nullptr) return nullptr;
  file.Blocks().Add(block->GetStart(), block);
  char bytes[200];
  // Each byte equals its index, so a range that comes back shifted shows up as a wrong value.
  // Indexes above 127 may turn negative in a signed char, which is why the readers compare against
  // the same cast.
  for (int i = 0; i < 200; ++i) bytes[i] = static_cast<char>(i);
  int written = 0;
  EXPECT_EQ(block->Write(100, bytes, 200, 0, 200, 1, &written), 0);
  EXPECT_EQ(written, 200);
  return block;
}

// Lists the ids in table order, which the tests rely on when they pick files by index.
std::vector<std::string> FileIds(CacheObject& cache) {
  std::vector<std::string> ids;
  CacheFileMap* files = cache.GetFiles();
  for (int64_t i = 0; i < files->Count(); ++i)
    ids.emplace_back(files->KeyAt(static_cast<int>(i))->CStr());
  return ids;
}

TEST_F(CacheStorageOpen, ReopenBringsBackEveryFileWithItsProperties) {
  MakeStorage(nullptr, [](CacheObject& cache) {
    AddFile(cache, "remote/b", 0, 1);
    AddFile(cache, "local/a", 1, 0);
  });
  auto cache = NewCache();
  ASSERT_EQ(cache->Open(0, nullptr, 1), 0);
  // The file remote/b was added first, yet local/a comes first here. The two ValueAt calls below
  // depend on this order.
  ASSERT_EQ(FileIds(*cache), (std::vector<std::string>{"local/a", "remote/b"}));
  CacheFile* local = cache->GetFiles()->ValueAt(0);
  CacheFile* remote = cache->GetFiles()->ValueAt(1);
  EXPECT_TRUE(local->IsLocal());
  EXPECT_FALSE(local->IsPinned());
  EXPECT_FALSE(remote->IsLocal());
  EXPECT_TRUE(remote->IsPinned());
  EXPECT_EQ(remote->GetSize(), 10);
  EXPECT_EQ(cache->Close(1, 1), 0);
  // The file table goes away with the close, so local and remote must not be used from here on.
  EXPECT_EQ(cache->GetFiles(), nullptr);
}

TEST_F(CacheStorageOpen, ReopenBringsBackBlocksWithTheirExactMasks) {
  MakeStorage(nullptr, [](CacheObject& cache) {
    AddFile(cache, "remote/b", 0, 0);
    AddChangedBlock(*cache.GetFiles()->ValueAt(0));
  });
  auto cache = NewCache();
  ASSERT_EQ(cache->Open(0, nullptr, 1), 0);
  ASSERT_EQ(FileIds(*cache), (std::vector<std::string>{"remote/b"}));
  CacheFile* file = cache->GetFiles()->ValueAt(0);
  ASSERT_EQ(file->DetectOrphan(), 0);
  ASSERT_EQ(file->Blocks().Count(), 1);
  CacheBlock* block = file->Blocks().ValueAt(0);
  int64_t start = 0;
  int64_t count = 0;
  // Searching from 0 has to skip the first 100 bytes and stop after 200, giving exactly [100,
  // 300). A mask rounded out to larger units would start earlier or run longer.
  ASSERT_EQ(block->FindAvailableRange(0, &start, &count), 1);
  EXPECT_EQ(start, 100);
  EXPECT_EQ(count, 200);
  // The changed range is kept apart from the available one and must survive as well, since it
  // tells which bytes the backend does not have yet.
  ASSERT_EQ(block->FindChangedRange(0, &start, &count), 1);
  EXPECT_EQ(start, 100);
  EXPECT_EQ(count, 200);
  char bytes[200] = {};
  int read = 0;
  ASSERT_EQ(block->Read(100, 200, bytes, 200, 0, &read), 0);
  ASSERT_EQ(read, 200);
  // The last byte of the range, which would be missing or wrong if the restored data were cut
  // short or shifted.
  EXPECT_EQ(bytes[199], static_cast<char>(199));
  EXPECT_EQ(cache->Close(1, 1), 0);
}

TEST_F(CacheStorageOpen, NewBlockSizeKeepsAStorageWithAChangedBlock) {
  MakeStorage(nullptr, [](CacheObject& cache) {
    AddFile(cache, "remote/b", 0, 0);
    AddChangedBlock(*cache.GetFiles()->ValueAt(0));
  });
  // Taken after the close, so it is the complete file. Comparing all bytes later catches even a
  // small write by the refused open.
  Bytes before = ReadHostFile(StoragePath());
  auto cache = NewCache();
  // The storage was made with 0x100000. A mismatch like this would normally recreate it, but the
  // changed block exists nowhere else, so the open has to fail instead.
  cache->SetBlockSize(0x20000);
  EXPECT_EQ(cache->Open(0, nullptr, 1), kCacheInternalStorageFileFailed);
  EXPECT_FALSE(cache->IsOpen());
  EXPECT_EQ(ReadHostFile(StoragePath()), before);
  // With the block size it was made with, everything is still there.
  auto same = NewCache();
  ASSERT_EQ(same->Open(0, nullptr, 1), 0);
  EXPECT_TRUE(HasMarker(*same));
  EXPECT_EQ(FileIds(*same), (std::vector<std::string>{"remote/b"}));
  EXPECT_EQ(same->Close(1, 1), 0);
}

TEST_F(CacheStorageOpen, CloseThatCannotSaveABlockStillClosesEverything) {
  auto cache = NewCache();
  ASSERT_EQ(cache->Open(0, nullptr, 1), 0);
  AddFile(*cache, "remote/b", 0, 0);
  CacheBlock* block = AddChangedBlock(*cache->GetFiles()->ValueAt(0));
  ASSERT_NE(block, nullptr);
  // The block file goes from under the block: its state cannot be saved.
  ASSERT_EQ(block->CloseStream(1), 0);
  ASSERT_EQ(cache->GetVault()->DeleteFile(block->GetPath()), 0);
  // The error is returned, but it must not stop the teardown halfway: the checks below expect the
  // files, the vault and the control task all to be gone.
  EXPECT_NE(cache->Close(1, 1), 0);
  EXPECT_FALSE(cache->IsOpen());
  EXPECT_EQ(cache->GetFiles(), nullptr);
  EXPECT_EQ(cache->GetVault(), nullptr);
  EXPECT_FALSE(cache->HasControlTask());
  EXPECT_EQ(cache->CountOpenBlocks(), 0);
  // The storage was closed: it opens again.
  ASSERT_EQ(cache->Open(0, nullptr, 1), 0);
  EXPECT_EQ(cache->Close(1, 1), 0);
}

// The third argument of Open decides whether "Same" and "same" are one id. When they are, only one
// directory can be loaded into the table, but the other must not be deleted, as it may hold data.
TEST_F(CacheStorageOpen, TwoDirectoriesOfOneFileIdLoadOneAndKeepBoth) {
  struct Case {
    const char* first;
    const char* second;
    int case_sensitive;
    size_t loaded;
  };
  const Case cases[] = {
      {"same", "same", 1, 1},
      {"Same", "same", 0, 1},
      {"Same", "same", 1, 2},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(::testing::Message() << item.first << " " << item.case_sensitive);
    // Each row needs a storage of its own. Without this, the directories of the previous row would
    // be loaded too.
    fs::remove_all(Location());
    std::vector<std::string> directories;
    MakeStorage(nullptr, [&](CacheObject& cache) {
      AddFile(cache, item.first, 0, 0);
      // The second is known to the storage only.
      LiteString id(item.second);
      // Lives on the stack and never enters the table. Saving its properties is enough to leave a
      // second directory in the storage, which the next open finds.
      CacheFile file(&cache, &id, 10, 0, 0, 0);
      ASSERT_EQ(cache.GetVault()->CreateDirectory(file.GetDirectoryPath(), 0), 0);
      ASSERT_EQ(file.SaveProperties(), 0);
      // Copied into strings because both file objects are gone once MakeStorage returns.
      directories = {cache.GetFiles()->ValueAt(0)->GetDirectoryPath(), file.GetDirectoryPath()};
    });
    auto cache = NewCache();
    ASSERT_EQ(cache->Open(0, nullptr, item.case_sensitive), 0);
    EXPECT_EQ(FileIds(*cache).size(), item.loaded);
    for (const std::string& directory : directories) {
      int exists = 0;
      EXPECT_EQ(cache->GetVault()->FileExists(directory.c_str(), exists), 0);
      // Checked for both paths, so it does not matter which of the two directories was loaded.
      EXPECT_NE(exists, 0) << directory;
    }
    EXPECT_EQ(cache->Close(1, 1), 0);
  }
}

TEST_F(CacheStorageOpen, EncryptedStorageReopensWithItsKey) {
  MakeStorage(kKey);
  auto cache = NewCache();
  ASSERT_EQ(cache->Open(1, kKey, 1), 0);
  // Mode 2 is what the vault reports for a storage opened with a key.
  EXPECT_EQ(cache->GetVault()->GetEncryptionMode(), 2);
  EXPECT_TRUE(HasMarker(*cache));
  EXPECT_EQ(cache->Close(1, 1), 0);
  // The key reached the pages: the marker is nowhere in the clear.
  Bytes image = ReadHostFile(StoragePath());
  std::string text(image.begin(), image.end());
  EXPECT_EQ(text.find("MaxNonPaged"), std::string::npos);
}

TEST_F(CacheStorageOpen, NewBlockSizeRecreatesACleanStorage) {
  MakeStorage();
  auto cache = NewCache();
  // Both directions are aligned with these words, so the block size is the greatest common divisor
  // of the two sizes: 0x30000 and 0x20000 give 0x10000. That differs from the stored 0x100000, and
  // as nothing unsaved is inside, the storage is made anew.
  cache->SetReadingCapabilities(0x218);
  cache->SetWritingCapabilities(0x2228);
  cache->SetReadBlockSize(0x30000);
  cache->SetWriteBlockSize(0x20000);
  ASSERT_EQ(cache->Open(0, nullptr, 1), 0);
  EXPECT_FALSE(HasMarker(*cache));
  int64_t value = 0;
  ASSERT_EQ(cache->GetInt64Tag(kRoot, kRootTagBlockSize, value), 1);
  // The new storage records the block size it was made with, so the next open with these settings
  // will match.
  EXPECT_EQ(value, 0x10000);
  EXPECT_EQ(cache->Close(1, 1), 0);
}

// What a storage holds that exists nowhere else keeps it when its root tags
// no longer fit; what is only a copy of the backend does not.
struct UnsavedCase {
  const char* label;
  const char* object;  // "dir" or "block"
  // 0 means that no tag is set at all.
  int tag;
  int64_t value;
  // True when the open must refuse and leave the file as it was, false when it may recreate the
  // storage.
  bool kept;
};

// Adds a parameter to the storage fixture, so that each kind of unsaved content runs as a test
// with its own name.
class CacheStorageUnsaved : public CacheStorageOpen,
                            public ::testing::WithParamInterface<UnsavedCase> {};

constexpr char kFileDir[] = "/{6a1e0c4d-95a3-4f73-9d0c-2b7f5e8a1c33}";
// Lies inside kFileDir, so that directory has to be created first.
constexpr char kBlockFile[] = "/{6a1e0c4d-95a3-4f73-9d0c-2b7f5e8a1c33}/0000000000000000";

// Builds the directory and its block file directly in the vault, without CacheFile or CacheBlock.
// No other properties are written, so the one tag of the row alone decides the outcome.
void AddFileDirectory(CacheObject& cache, const UnsavedCase& item) {
  CacheVault* vault = cache.GetVault();
  ASSERT_EQ(vault->CreateDirectory(kFileDir, 0), 0);
  Stream* stream = nullptr;
  ASSERT_EQ(vault->OpenFile(kBlockFile, 3, 1, 1, nullptr, stream), 0);
  const std::byte bytes[3] = {std::byte{1}, std::byte{2}, std::byte{3}};
  int done = 0;
  ASSERT_EQ(stream->Write(bytes, &done), 0);
  ASSERT_EQ(done, 3);
  // The stream belongs to the caller and is closed before the tag is set and the storage is shut.
  delete stream;
  // The string is built so that the text is compared; two const char pointers would compare
  // addresses.
  const char* path = std::string(item.object) == "dir" ? kFileDir : kBlockFile;
  if (item.tag != 0) {
    ASSERT_EQ(cache.SetInt64Tag(path, item.tag, item.value), 0);
  }
}

TEST_P(CacheStorageUnsaved, WrongRootTagsRecreateOnlyWhatHoldsNoChanges) {
  const UnsavedCase& item = GetParam();
  MakeStorage(nullptr, [&](CacheObject& cache) { AddFileDirectory(cache, item); });
  Bytes before = ReadHostFile(StoragePath());
  auto cache = NewCache();
  // Any size other than the stored 0x100000 makes the root tags unfit and forces the choice
  // between keeping and recreating.
  cache->SetBlockSize(0x20000);
  int result = cache->Open(0, nullptr, 1);
  if (item.kept) {
    EXPECT_EQ(result, kCacheInternalStorageFileFailed);
    EXPECT_FALSE(cache->IsOpen());
    EXPECT_EQ(cache->GetVault(), nullptr);
    EXPECT_EQ(ReadHostFile(StoragePath()), before);
  } else {
    ASSERT_EQ(result, 0);
    EXPECT_FALSE(HasMarker(*cache));
    // Starts at 1, so the 0 below can only come from FileExists.
    int exists = 1;
    EXPECT_EQ(cache->GetVault()->FileExists(kFileDir, exists), 0);
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(cache->Close(1, 1), 0);
  }
}

// The values matter for two tags and not for the others. BLOCK_TAG_CHANGED and FILE_TAG_LOCAL keep
// the storage at 1 and not at 0, while BLOCK_TAG_CHANGING and FILE_TAG_ZEROIZED_START keep it by
// being present, even with the value 0.
INSTANTIATE_TEST_SUITE_P(
    Storage, CacheStorageUnsaved,
    ::testing::Values(UnsavedCase{"ChangedBlock", "block", BLOCK_TAG_CHANGED, 1, true},
                      UnsavedCase{"BlockBeingChanged", "block", BLOCK_TAG_CHANGING, 0, true},
                      UnsavedCase{"LocalFile", "dir", FILE_TAG_LOCAL, 1, true},
                      UnsavedCase{"ZeroizedRange", "dir", FILE_TAG_ZEROIZED_START, 0, true},
                      UnsavedCase{"UnchangedBlock", "block", BLOCK_TAG_CHANGED, 0, false},
                      UnsavedCase{"RemoteFile", "dir", FILE_TAG_LOCAL, 0, false},
                      UnsavedCase{"UntaggedBlock", "block", 0, 0, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CacheStorageOpen, KeyMismatchFailsAndKeepsTheStorage) {
  struct Case {
    const char* made_with;
    int encrypt;
    const char* opened_with;
  };
  // All three mismatches give the same code, so a caller cannot tell a wrong key from a missing or
  // a needless one.
  const Case cases[] = {
      {kKey, 1, "wrong key"},  // wrong key
      {kKey, 0, nullptr},      // no key for an encrypted storage
      {nullptr, 1, kKey},      // a key for a storage kept in the clear
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.opened_with ? item.opened_with : "no key");
    fs::remove_all(Location());
    MakeStorage(item.made_with);
    Bytes before = ReadHostFile(StoragePath());
    auto cache = NewCache();
    EXPECT_EQ(cache->Open(item.encrypt, item.opened_with, 1), kCacheInternalWrongEncryptionKey);
    EXPECT_FALSE(cache->IsOpen());
    // A wrong key must not be taken for a damaged storage and lead to a repair or a new file.
    EXPECT_EQ(ReadHostFile(StoragePath()), before);
    // The right key still opens it, unchanged.
    ASSERT_EQ(cache->Open(item.made_with ? 1 : 0, item.made_with, 1), 0);
    EXPECT_TRUE(HasMarker(*cache));
    EXPECT_EQ(cache->Close(1, 1), 0);
  }
}

TEST_F(CacheStorageOpen, FileThatIsNoVaultIsKept) {
  fs::create_directories(Location());
  // Long enough to have pages to look at, so the refusal comes from the content and not from a
  // short file.
  Bytes junk(200000, 'x');
  ASSERT_TRUE(WriteHostFile(StoragePath(), junk));
  auto cache = NewCache();
  EXPECT_EQ(cache->Open(0, nullptr, 1), kCacheInternalStorageFileFailed);
  EXPECT_FALSE(cache->IsOpen());
  EXPECT_EQ(ReadHostFile(StoragePath()), junk);
}

// A crash right after the storage file was made leaves it empty; it holds
// nothing, so the next open makes the storage instead of refusing for ever.
TEST_F(CacheStorageOpen, EmptyStorageFileIsMadeAnew) {
  fs::create_directories(Location());
  ASSERT_TRUE(WriteHostFile(StoragePath(), Bytes()));
  auto cache = NewCache();
  ASSERT_EQ(cache->Open(0, nullptr, 1), 0);
  int64_t value = 0;
  EXPECT_EQ(cache->GetInt64Tag(kRoot, kRootTagMagic, value), 1);
  EXPECT_EQ(cache->Close(1, 1), 0);
  // The file was empty before, so any size shows that the storage was really written.
  EXPECT_GT(fs::file_size(StoragePath()), 0u);
}

TEST_F(CacheStorageOpen, CorruptedStorageIsKeptForRepair) {
  MakeStorage();
  Bytes image = ReadHostFile(StoragePath());
  // A byte of the header page after a clean close: its checksum fails.
  ASSERT_GT(image.size(), 2u * CacheObject::kStoragePageSize);
  // XOR with a non-zero value always changes the byte, whatever it was. The offset lies 200 bytes
  // into the second page, and the size check above makes sure that page exists.
  image[CacheObject::kStoragePageSize + 200] ^= 0x5A;
  ASSERT_TRUE(WriteHostFile(StoragePath(), image));
  auto cache = NewCache();
  // A damaged vault has a different code from a file that is no vault at all, which tells the
  // caller that a repair is worth trying.
  EXPECT_EQ(cache->Open(0, nullptr, 1), kCacheInternalVaultCorrupted);
  EXPECT_FALSE(cache->IsOpen());
  EXPECT_EQ(ReadHostFile(StoragePath()), image);
}

TEST_F(CacheStorageOpen, CheckRepairsACorruptedStorage) {
  MakeStorage(kKey);
  auto cache = NewCache();
  ASSERT_EQ(cache->Open(1, kKey, 1), 0);
  // The check refuses an open cache, even when it is allowed to recreate the storage.
  EXPECT_EQ(cache->CheckStorage(kKey, 1), kCacheInternalCacheOpen);
  ASSERT_EQ(cache->Close(1, 1), 0);
  EXPECT_EQ(cache->CheckStorage(kKey, 0), 0);

  Bytes image = ReadHostFile(StoragePath());
  image[CacheObject::kStoragePageSize + 200] ^= 0x5A;
  ASSERT_TRUE(WriteHostFile(StoragePath(), image));
  // Confirms that the damage is noticed. Without this, the successful check below would prove
  // nothing.
  ASSERT_EQ(cache->Open(1, kKey, 1), kCacheInternalVaultCorrupted);
  // The second argument is 0, so recreating is not allowed. Together with the marker found below,
  // this shows that the old content was repaired and not replaced.
  EXPECT_EQ(cache->CheckStorage(kKey, 0), 0);
  ASSERT_EQ(cache->Open(1, kKey, 1), 0);
  EXPECT_TRUE(HasMarker(*cache));
  EXPECT_EQ(cache->Close(1, 1), 0);
}

TEST_F(CacheStorageOpen, CheckRecreatesWhatItCannotRepairOnlyWhenAsked) {
  fs::create_directories(Location());
  Bytes junk(200000, 'x');
  ASSERT_TRUE(WriteHostFile(StoragePath(), junk));
  auto cache = NewCache();
  // Which error comes back is left open. It only must not be the one that says the storage was
  // recreated, as the bytes have to stay.
  int failed = cache->CheckStorage(kKey, 0);
  EXPECT_NE(failed, 0);
  EXPECT_NE(failed, kCacheInternalVaultRecreated);
  EXPECT_EQ(ReadHostFile(StoragePath()), junk);
  // Asked to, the check makes a new empty storage with the key.
  EXPECT_EQ(cache->CheckStorage(kKey, 1), kCacheInternalVaultRecreated);
  ASSERT_EQ(cache->Open(1, kKey, 1), 0);
  EXPECT_EQ(cache->GetVault()->GetEncryptionMode(), 2);
  int64_t value = 0;
  EXPECT_EQ(cache->GetInt64Tag(kRoot, kRootTagMagic, value), 1);
  EXPECT_EQ(cache->Close(1, 1), 0);
}

TEST_F(CacheStorageOpen, LocationThatIsAFileMakesNothing) {
  ASSERT_TRUE(WriteHostFile(Location(), Bytes{'a'}));
  auto cache = NewCache();
  EXPECT_EQ(cache->Open(0, nullptr, 1), kCacheCodeNotDirectory);
  EXPECT_FALSE(cache->IsOpen());
  EXPECT_EQ(cache->GetVault(), nullptr);
  EXPECT_EQ(ReadHostFile(Location()), Bytes{'a'});
  // One entry, the file itself: nothing was put next to it, such as a temporary file or a
  // directory of another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(CacheStorageOpen, MissingLocationIsCreated) {
  // None of the three levels exists, so Open has to create the parents as well.
  auto cache = std::make_unique<CacheObject>(kName, dir_.File("a/b/c").c_str());
  ASSERT_EQ(cache->Open(0, nullptr, 1), 0);
  EXPECT_TRUE(fs::is_regular_file(dir_.File("a/b/c/") + kName));
  EXPECT_EQ(cache->Close(1, 1), 0);
}

TEST_F(CacheStorageOpen, SettingsThatCannotWorkFailBeforeAnythingIsMade) {
  struct Case {
    const char* label;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*set)(CacheObject&);
    int encrypt;
    int expected;
  };
  // Each row starts from the defaults and sets up one combination that cannot work. For example,
  // 0x418 asks for aligned reads where passthrough needs the unaligned 0x800, and 0x2424 picks the
  // write strategy 0x4 where it needs 0x8.
  const Case cases[] = {
      {"passthrough without unaligned reads",
       [](CacheObject& c) {
         c.SetCacheMode(2);
         c.SetReadingCapabilities(0x418);
       },
       0, kCacheInternalUnsupportedCapabilities},
      {"passthrough without whole-block writes",
       [](CacheObject& c) {
         c.SetCacheMode(2);
         c.SetWritingCapabilities(0x2424);
       },
       0, kCacheInternalUnsupportedCapabilities},
      {"concurrent readers without threads",
       [](CacheObject& c) {
         c.SetSerializationMode(4);
         c.SetMaxReaderThreadsPerFile(0);
       },
       0, kCacheInternalUnsupportedCapabilities},
      {"concurrent readers with block-aligned reads",
       [](CacheObject& c) {
         c.SetSerializationMode(4);
         c.SetReadingCapabilities(0x118);
       },
       0, kCacheInternalUnsupportedCapabilities},
      {"key with data in host files", [](CacheObject& c) { c.SetStoreDataInFiles(1); }, 1,
       kCacheInternalInvalidContext},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    // A new object for each row, so that the settings of one row do not decide the next.
    auto cache = NewCache();
    item.set(*cache);
    EXPECT_EQ(cache->Open(item.encrypt, item.encrypt ? kKey : nullptr, 1), item.expected);
    EXPECT_FALSE(cache->IsOpen());
    // The directory is absent only if the settings are checked before Open touches the disk. A
    // check made later would leave an empty directory behind.
    EXPECT_FALSE(fs::exists(Location()));
  }
  CacheObject unnamed("", Location().c_str());
  EXPECT_EQ(unnamed.Open(0, nullptr, 1), kCacheInternalPropertyNotSet);
  CacheObject nowhere(kName, "");
  EXPECT_EQ(nowhere.Open(0, nullptr, 1), kCacheInternalPropertyNotSet);
  EXPECT_FALSE(fs::exists(Location()));
}

// The counterpart of the refused passthrough rows: reads are unaligned with 0x800 and writes use
// the strategy 0x8, so the same cache mode is accepted.
TEST_F(CacheStorageOpen, PassthroughWithEveryCapabilityItNeedsOpens) {
  auto cache = NewCache();
  cache->SetCacheMode(2);
  cache->SetReadingCapabilities(0x808);
  cache->SetWritingCapabilities(0x2808);
  EXPECT_EQ(cache->Open(0, nullptr, 1), 0);
  EXPECT_EQ(cache->Close(1, 1), 0);
}

}  // namespace
}  // namespace corvenna
