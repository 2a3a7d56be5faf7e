// Create, delete and directory operations: their codes, what they leave in
// the tree, and deletes of objects open elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vault/api/namespace/namespace_fixture.h"

namespace corvenna {
namespace namespace_test {
namespace {

using objects_test::ListDirectory;
using objects_test::ListedEntry;
using objects_test::ListTree;

// Every test starts from a newly formatted vault holding the directory "/d" and the file "/d/f".
// The two helpers list directories by node and not by path, since path resolution refuses the name
// ":unlink".
class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(CreateDirectory(vault_, u"/d"), kVaultOk);
    ASSERT_EQ(CreateFile(vault_, u"/d/f"), kVaultOk);
  }

  // Lists the root's raw entries, so ":unlink" shows up here once it exists.
  std::vector<std::u16string> RootNames() {
    std::vector<std::u16string> names;
    EXPECT_EQ(vault_.Run(
                  [&](Transaction* transaction) {
                    std::vector<ListedEntry> listed;
                    int result = ListDirectory(vault_, transaction, vault_.root(), &listed);
                    for (const ListedEntry& entry : listed) names.push_back(entry.name);
                    return result;
                  },
                  false),
              kVaultOk);
    return names;
  }

  // Names of the files deleted while open and still waiting for their last release.
  std::vector<std::u16string> UnlinkedNames() {
    std::vector<std::u16string> names;
    EXPECT_EQ(vault_.Run(
                  [&](Transaction* transaction) {
                    ObjectNode* unlink = nullptr;
                    int result = VaultUnlinkDirectory(vault_.context(), transaction, 0, &unlink);
                    // A null node with kVaultOk means that the directory has not been made yet,
                    // and the list stays empty. The first deferred delete makes it.
                    if (result != kVaultOk || unlink == nullptr) return result;
                    std::vector<ListedEntry> listed;
                    result = ListDirectory(vault_, transaction, unlink, &listed);
                    for (const ListedEntry& entry : listed) names.push_back(entry.name);
                    ObjectRelease(unlink, 0, nullptr);
                    return result;
                  },
                  false),
              kVaultOk);
    return names;
  }

  ObjectVault vault_{512, 1};
};

TEST_F(OperationsTest, CreateRefusesWhatThePathCannotHold) {
  struct Case {
    std::u16string path;
    uint32_t attributes;
    int result;
  };
  // A stream needs an existing file: "/d:s" names a directory and is refused, and "/x:s" reports a
  // missing file, while "/x/g" reports a missing path. kAttrStream cannot be asked for, as it
  // follows from the ':' in the path. The empty path is the root, which already exists.
  const Case cases[] = {
      {u"/d/f", kAttrFile, kVaultNameExists},
      {u"/d:s", kAttrFile, kVaultInvalidFileName},
      {u"/d/f:s", kAttrDirectory, kVaultInvalidFileName},
      {u"/d/f:s", kAttrLink, kVaultInvalidFileName},
      {u"/d/g", kAttrStream, kVaultInvalidParameter},
      {u"/x/g", kAttrFile, kVaultPathNotFound},
      {u"/x:s", kAttrFile, kVaultFileNotFound},
      {u"/d/f/g", kAttrFile, kVaultPathNotFound},
      {u"", kAttrFile, kVaultNameExists},
  };
  // Taken before the refused creates, so that a half-made entry would show up as a difference
  // afterwards.
  auto before = ListTree(vault_);
  for (const Case& test : cases) {
    SCOPED_TRACE(U8(test.path));
    EXPECT_EQ(CreateFile(vault_, test.path, test.attributes), test.result);
  }
  EXPECT_EQ(ListTree(vault_), before);
  EXPECT_TRUE(vault_.Walk().empty());
}

TEST_F(OperationsTest, CreateGivesStreamsTheirBitAndPassesOnCompression) {
  // The stream is made before "/d" is marked compressed, so its attributes below must lack that
  // bit.
  ASSERT_EQ(CreateFile(vault_, u"/d/f:s"), kVaultOk);
  ASSERT_EQ(vault_.Run([&](Transaction* transaction) {
    ObjectNode* dir = nullptr;
    ResolvedPath resolved;
    int result =
        VaultResolvePath(vault_.context(), transaction, u"/d", ResolveRequest{}, &resolved);
    if (result != kVaultOk) return result;
    dir = resolved.node;
    {
      ObjectLockGuard guard(dir);
      result = ObjectChangeAttributes(dir, transaction, kAttrCompressed, 0);
    }
    // The directory node belongs to resolved, so it is released here, after the guard's block has
    // unlocked it.
    ResolvedPathRelease(&resolved);
    return result;
  }),
            kVaultOk);
  ASSERT_EQ(vault_.Run([&](Transaction* transaction) {
    // With open_existing set, an entry that is already there is opened and not answered with
    // kVaultNameExists.
    CreateRequest request{.attributes = kAttrFile, .open_existing = 1};
    ObjectNode* node = nullptr;
    // Preset to the opposite of what the first call should report, so that an output left
    // unwritten fails the test.
    bool created = true;
    uint32_t attributes = 0;
    int result = VaultCreateEntry(vault_.context(), transaction, u"/d/f:s", request, &node,
                                  &created, &attributes);
    EXPECT_FALSE(created);
    // Opening reports the attributes the stream already has: its own bit, and no compression from
    // the directory.
    EXPECT_EQ(attributes, kAttrFile | kAttrStream);
    if (node != nullptr) ObjectRelease(node, 0, nullptr);
    if (result != kVaultOk) return result;
    // "/d/g" is missing, so the same request now creates it, and the new file takes
    // kAttrCompressed from "/d" without asking for it.
    result = VaultCreateEntry(vault_.context(), transaction, u"/d/g", request, &node, &created,
                              &attributes);
    EXPECT_TRUE(created);
    EXPECT_EQ(attributes, kAttrFile | kAttrCompressed);
    if (node != nullptr) ObjectRelease(node, 0, nullptr);
    return result;
  }),
            kVaultOk);
}

TEST(NormalizeMode, TypeBitsFollowTheObjectUnlessAFileAsksForAnotherFileKind) {
  struct Case {
    uint32_t type;
    uint32_t mode;
    uint32_t expected;
  };
  // A mode of 0 becomes 0777. A file keeps type bits that ask for another kind, such as 0x1000 or
  // 0xC000, except the directory type: 0x4000 | 0600 comes back as 0x8000 | 0600. Directories and
  // links keep their own type whatever the mode says.
  const Case cases[] = {
      {0x8000, 0, 0x8000 | 0777},
      {0x4000, 0, 0x4000 | 0777},
      {0x8000, 0644, 0x8000 | 0644},
      {0x4000, 0x8000 | 0755, 0x4000 | 0755},
      {0x8000, 0x8000 | 0600, 0x8000 | 0600},
      {0x8000, 0x1000 | 0644, 0x1000 | 0644},
      {0x8000, 0xC000 | 0600, 0xC000 | 0600},
      {0x8000, 0x4000 | 0600, 0x8000 | 0600},
      {0x4000, 0x1000 | 0700, 0x4000 | 0700},
      {0xA000, 0x1000 | 0777, 0xA000 | 0777},
  };
  for (const Case& test : cases)
    EXPECT_EQ(VaultNormalizeMode(test.type, test.mode), test.expected)
        << std::hex << test.type << " " << test.mode;
}

TEST_F(OperationsTest, CreateDirectoriesMakesEveryMissingLevelAndStopsAtAFile) {
  // Reads as "/p/q/r": the leading '/' may be left out, '\' separates like '/', and a closing
  // separator adds no level.
  ASSERT_EQ(VaultCreateDirectories(vault_.context(), u"p/q\\r/", 0, 0, 0, 0), kVaultOk);
  // The three upper levels exist by now and are passed over; "s" alone is new.
  ASSERT_EQ(VaultCreateDirectories(vault_.context(), u"/p/q/r/s", 0, 0, 0, 0), kVaultOk);
  uint8_t exists = 0;
  uint8_t lacks = 0;
  ASSERT_EQ(VaultFileExists(vault_.context(), u"/p/q/r/s", 0, kAttrDirectory, &lacks, &exists),
            kVaultOk);
  // The engine's true byte is 0xFF, not 1, so an exact comparison with 1 would fail.
  EXPECT_EQ(exists, 0xFF);
  EXPECT_EQ(lacks, 0);
  auto before = ListTree(vault_);
  // Stopping at the file "/d/f" gives kVaultNotADirectory, whereas a single create below a file
  // gives kVaultPathNotFound.
  EXPECT_EQ(VaultCreateDirectories(vault_.context(), u"/d/f/x/y", 0, 0, 0, 0), kVaultNotADirectory);
  EXPECT_EQ(VaultCreateDirectories(vault_.context(), nullptr, 0, 0, 0, 0), kVaultInvalidParameter);
  // Making one directory refuses an existing name, which VaultCreateDirectories accepts.
  EXPECT_EQ(VaultCreateDirectory(vault_.context(), u"/p", 0, 0, 0, 0), kVaultNameExists);
  EXPECT_EQ(ListTree(vault_), before);
}

TEST_F(OperationsTest, FileExistsTellsMaskAndMissingApart) {
  struct Case {
    std::u16string path;
    uint32_t mask;
    int result;
    uint8_t exists;
    uint8_t lacks;
  };
  // An object that exists without the attributes in the mask counts as not existing, and lacks
  // tells it from a missing name: "/d/f" asked for as a directory gives 0 and 0xFF, "/d/none"
  // gives 0 and 0. A mask of 0 accepts any object.
  const Case cases[] = {
      {u"/d/f", 0, kVaultOk, 0xFF, 0},
      {u"/d/f", kAttrFile, kVaultOk, 0xFF, 0},
      {u"/d/f", kAttrDirectory, kVaultOk, 0, 0xFF},
      {u"/d/none", 0, kVaultOk, 0, 0},
      {u"/none/f", 0, kVaultPathNotFound, 0x55, 0x55},
      {u"", kAttrDirectory, kVaultOk, 0xFF, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(U8(test.path));
    // 0x55 is neither answer, so the "/none/f" row shows that a failed call leaves both bytes
    // unwritten.
    uint8_t exists = 0x55;
    uint8_t lacks = 0x55;
    EXPECT_EQ(VaultFileExists(vault_.context(), test.path.c_str(), 0, test.mask, &lacks, &exists),
              test.result);
    EXPECT_EQ(exists, test.exists);
    EXPECT_EQ(lacks, test.lacks);
  }
}

TEST_F(OperationsTest, DirectoryDeleteAndEmptinessFollowTheEntries) {
  uint8_t empty = 0;
  ASSERT_EQ(VaultIsDirectoryEmpty(vault_.context(), u"/d", &empty), kVaultOk);
  EXPECT_EQ(empty, 0);
  // The refusals leave "/d" and "/d/f" in place, which the successful deletes further down depend
  // on.
  EXPECT_EQ(VaultDeleteDirectory(vault_.context(), u"/d"), kVaultDirectoryNotEmpty);
  EXPECT_EQ(VaultDeleteDirectory(vault_.context(), u"/d/f"), kVaultNotADirectory);
  EXPECT_EQ(VaultDeleteDirectory(vault_.context(), u"/d/none"), kVaultFileNotFound);
  // With its one entry gone, "/d" must turn from full to empty and then be deletable.
  ASSERT_EQ(VaultDeleteFile(vault_.context(), u"/d/f"), kVaultOk);
  ASSERT_EQ(VaultIsDirectoryEmpty(vault_.context(), u"/d", &empty), kVaultOk);
  EXPECT_EQ(empty, 0xFF);
  ASSERT_EQ(VaultDeleteDirectory(vault_.context(), u"/d"), kVaultOk);
  EXPECT_FALSE(Exists(vault_, u"/d"));
  EXPECT_TRUE(vault_.Walk().empty());
}

TEST_F(OperationsTest, DeletingAFileTakesItsStreamsUnlessOneIsOpen) {
  // Counted before the file is made; the same count at the end shows that the file and its streams
  // gave back their pages.
  uint32_t used = vault_.UsedPages();
  ASSERT_EQ(CreateFile(vault_, u"/d/g"), kVaultOk);
  ASSERT_EQ(CreateFile(vault_, u"/d/g:s1"), kVaultOk);
  ASSERT_EQ(CreateFile(vault_, u"/d/g:s2"), kVaultOk);
  {
    // An open stream blocks the delete of the whole file, although the file itself is not open.
    // The block closes the handle so that the later delete can succeed.
    HeldObject stream(vault_, u"/d/g:s1");
    ASSERT_EQ(stream.result(), kVaultOk);
    EXPECT_EQ(VaultDeleteFile(vault_.context(), u"/d/g"), kVaultSharingViolation);
  }
  // Deleting one stream by its path leaves the file and its other stream alone.
  ASSERT_EQ(VaultDeleteFile(vault_.context(), u"/d/g:s2"), kVaultOk);
  EXPECT_TRUE(Exists(vault_, u"/d/g:s1"));
  EXPECT_FALSE(Exists(vault_, u"/d/g:s2"));
  // "s1" still exists here and has to go with the file, or the page count below would not match.
  ASSERT_EQ(VaultDeleteFile(vault_.context(), u"/d/g"), kVaultOk);
  EXPECT_FALSE(Exists(vault_, u"/d/g"));
  EXPECT_EQ(vault_.UsedPages(), used);
  EXPECT_TRUE(vault_.Walk().empty());
}

TEST_F(OperationsTest, AFileOpenElsewhereGoesOnlyWithDeferAndLeavesNothingAtItsLastRelease) {
  uint32_t used = vault_.UsedPages();
  ASSERT_EQ(CreateFile(vault_, u"/d/g"), kVaultOk);
  ASSERT_EQ(CreateFile(vault_, u"/d/g:s"), kVaultOk);
  // Read while the path still resolves; after the deferred delete the id is what identifies the
  // file.
  uint32_t id = IdOf(vault_, u"/d/g");
  HeldObject held(vault_, u"/d/g");
  ASSERT_EQ(held.result(), kVaultOk);
  // A plain delete is refused while the handle is open and leaves the path in place.
  EXPECT_EQ(VaultDeleteFile(vault_.context(), u"/d/g"), kVaultSharingViolation);
  EXPECT_TRUE(Exists(vault_, u"/d/g"));
  // The deferred form takes the name away at once and parks the object under ":unlink" until its
  // last handle goes.
  ASSERT_EQ(VaultDeleteFileDeferred(vault_.context(), u"/d/g"), kVaultOk);
  EXPECT_FALSE(Exists(vault_, u"/d/g"));
  char hex[16];
  // The parked entry is named by its object id in upper-case hex without padding: an id of 26
  // would be "1A".
  std::snprintf(hex, sizeof hex, "%X", id);
  EXPECT_EQ(UnlinkedNames(), std::vector<std::u16string>{U16(hex)});
  // The listing puts ":unlink" before "d".
  EXPECT_EQ(RootNames(), (std::vector<std::u16string>{u":unlink", u"d"}));
  // The node still reads.
  ASSERT_EQ(vault_.Run(
                [&](Transaction* transaction) {
                  ObjectLockGuard guard(held.node());
                  ObjectInfoRecord info{};
                  int result = ObjectReadInfo(held.node(), transaction, &info);
                  EXPECT_EQ(info.object_id, id);
                  return result;
                },
                false),
            kVaultOk);
  // The last release does the actual delete, of the file and its stream, so the checks after it
  // must not move above it.
  held.Release();
  EXPECT_TRUE(UnlinkedNames().empty());
  // The emptied ":unlink" keeps its directory page.
  EXPECT_EQ(vault_.UsedPages(), used + 1);
  EXPECT_TRUE(vault_.Walk().empty());
}

TEST_F(OperationsTest, AFileDeletedWhileOpenIsPurgedWhenTheVaultOpensAgain) {
  uint32_t used = vault_.UsedPages();
  ASSERT_EQ(CreateFile(vault_, u"/d/g"), kVaultOk);
  HeldObject held(vault_, u"/d/g");
  ASSERT_EQ(VaultDeleteFileDeferred(vault_.context(), u"/d/g"), kVaultOk);
  // Closes the vault with the file still parked, so the purge has to happen on opening and not at
  // a release.
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  // Must come before held goes out of scope, since its destructor would otherwise release a node
  // that the close has freed.
  held.Forget();
  EXPECT_TRUE(UnlinkedNames().empty());
  EXPECT_EQ(vault_.UsedPages(), used + 1);
  EXPECT_TRUE(vault_.Walk().empty());
}

TEST_F(OperationsTest, AnImageCutWhileADeletedFileIsOpenReopensWithItPurged) {
  uint32_t used = vault_.UsedPages();
  ASSERT_EQ(CreateFile(vault_, u"/d/g"), kVaultOk);
  ASSERT_EQ(CreateFile(vault_, u"/d/g:s"), kVaultOk);
  HeldObject held(vault_, u"/d/g");
  ASSERT_EQ(VaultDeleteFileDeferred(vault_.context(), u"/d/g"), kVaultOk);
  // A copy of the stored bytes with the file already unlinked but still open, as storage would
  // stand if the run stopped here.
  std::vector<uint8_t> cut = vault_.storage().DurableBytes();
  // Releases into the vault that is still mounted, because Mount replaces it. The delete this sets
  // off does not reach the copy in cut.
  held.Release();
  // The copy still holds the parked file, so the checks below pass just if mounting purges it.
  ASSERT_EQ(vault_.Mount(cut, vault_.root_page()), kVaultOk);
  EXPECT_FALSE(Exists(vault_, u"/d/g"));
  EXPECT_TRUE(UnlinkedNames().empty());
  EXPECT_EQ(vault_.UsedPages(), used + 1);
  EXPECT_TRUE(vault_.Walk().empty());
}

TEST_F(OperationsTest, ARolledBackDeferredDeleteNeverDeletesAtTheLastRelease) {
  // The handle is needed for the delete to be deferred at all, and is kept across the rollback.
  HeldObject held(vault_, u"/d/f");
  ASSERT_EQ(held.result(), kVaultOk);
  auto before = ListTree(vault_);
  DeleteRequest request;
  request.defer = 1;
  // The delete itself succeeds, but the false at the end makes Run roll it back.
  EXPECT_EQ(vault_.Run(
                [&](Transaction* transaction) {
                  return VaultDeletePath(vault_.context(), transaction, u"/d/f", request);
                },
                false),
            kVaultOk);
  // If the rollback left the node marked for deletion, this release would remove "/d/f".
  held.Release();
  EXPECT_EQ(ListTree(vault_), before);
  // Shows that the file is also intact in storage, not just in the open vault.
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  EXPECT_EQ(ListTree(vault_), before);
  EXPECT_TRUE(vault_.Walk().empty());
}

TEST_F(OperationsTest, ReadOnlyVaultRefusesDeletes) {
  ASSERT_EQ(vault_.Run(
                [&](Transaction* transaction) {
                  // The flag is set inside the transaction and cleared before the callback
                  // returns, so that it covers the one delete and not the end of the transaction.
                  vault_.context()->read_only = 1;
                  int result =
                      VaultDeletePath(vault_.context(), transaction, u"/d/f", DeleteRequest{});
                  vault_.context()->read_only = 0;
                  // Turns the expected refusal into success. Any other code, including a delete
                  // that goes through, becomes kVaultInternal and fails the test.
                  return result == kVaultReadOnly ? kVaultOk : kVaultInternal;
                },
                false),
            kVaultOk);
}

}  // namespace
}  // namespace namespace_test
}  // namespace corvenna
