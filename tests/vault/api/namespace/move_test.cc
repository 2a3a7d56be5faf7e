// Moves and renames: what each leaves at its source and destination, the
// codes of the refused ones, and that a refused move (or one rolled back
// half-way) leaves the whole namespace as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vault/api/namespace/full_listing.h"
#include "vault/api/vault_move.h"
#include "vault/storage/vault_repair.h"

namespace corvenna {
namespace namespace_test {
namespace {

// Repairs a copy of the image in a context of its own. The repaired bytes are written back even
// when the repair fails, so the caller has to check the code before using them; *image is
// untouched just when no context could be made.
int Repair(std::vector<uint8_t>* image) {
  CrashStorage storage(*image);
  VaultContext* context = nullptr;
  int result = VaultContextCreate(&context, 1, 0, 1, u'/');
  if (result != kVaultOk) return result;
  // Has to come before the repair, which reaches the bytes through the context. The storage is
  // declared first and so outlives the context freed below.
  storage.Install(context);
  result = VaultCheckAndRepair(context, u"vault", 0, 0, nullptr, 0, nullptr, nullptr);
  *image = storage.DurableBytes();
  VaultContextFree(context);
  return result;
}

// Holds the vault by pointer so that a test can build a fresh one in another case mode half-way
// through.
class MoveTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(1); }

  // The tree has one example for each obstacle the moves meet: a directory with contents, an empty
  // one, and a file with a stream. A failed ASSERT in here returns from Build alone; the calling
  // test goes on.
  void Build(uint8_t case_mode) {
    vault_ = std::make_unique<ObjectVault>(512, case_mode);
    ASSERT_EQ(vault_->Format(), kVaultOk);
    for (const char* dir : {"/a", "/a/sub", "/b", "/full", "/empty"})
      ASSERT_EQ(CreateDirectory(*vault_, U16(dir)), kVaultOk);
    // Each file's contents name the path it was created under, so after a move the data tells
    // where it came from. /g stands before /g:s because a stream needs its file.
    for (const char* file : {"/a/sub/x", "/f", "/g", "/g:s", "/full/k", "/h"})
      ASSERT_EQ(WriteFile(*vault_, U16(file), std::string("data of ") + file), kVaultOk);
  }

  int Move(const std::u16string& from, const std::u16string& to, uint8_t replace = 0,
           uint8_t defer = 0) {
    return VaultMoveEntry(vault_->context(), from.c_str(), to.c_str(), replace, defer);
  }

  // Resolves the path and reads the info record in one transaction. Streams are allowed because
  // the moves tested include /g:s. On failure the result is 0 and the test is marked as failed.
  FileTicks ChangeTime(const std::u16string& path) {
    FileTicks change = 0;
    EXPECT_EQ(vault_->Run(
                  [&](Transaction* transaction) {
                    ResolvedPath resolved;
                    int result = VaultResolvePath(vault_->context(), transaction, path.c_str(),
                                                  ResolveRequest{.allow_stream = true}, &resolved);
                    if (result != kVaultOk) return result;
                    ObjectInfoRecord info{};
                    {
                      // In a block of its own so that the lock is let go before
                      // ResolvedPathRelease gives the node back.
                      ObjectLockGuard guard(resolved.node);
                      result = ObjectReadInfo(resolved.node, transaction, &info);
                    }
                    change = info.change;
                    ResolvedPathRelease(&resolved);
                    return result;
                  },
                  false),
              kVaultOk);
    return change;
  }

  std::unique_ptr<ObjectVault> vault_;
};

TEST_F(MoveTest, RefusedMovesGiveTheirCodeAndChangeNothing) {
  // Open during all the cases, since two rows depend on it: a move that would replace /a/sub/x is
  // refused because the file is in use.
  Handle x;
  ASSERT_EQ(OpenFile(*vault_, u"/a/sub/x", &x), kVaultOk);
  struct Case {
    const char* from;
    const char* to;
    uint8_t replace;
    uint8_t defer;
    int result;
  };
  // The rows also fix which check comes first. /a onto /a/sub with replace gives
  // kVaultDirectoryNotEmpty, not the kVaultSharingViolation of a directory moved below itself.
  // /b/../g is resolved before the comparison and so collides with /g. An empty path, as source or
  // destination, gives kVaultNameExists.
  const Case cases[] = {
      {"/missing", "/z", 0, 0, kVaultFileNotFound},
      {"/nodir/f", "/z", 0, 0, kVaultPathNotFound},
      {"/f", "/nodir/z", 0, 0, kVaultPathNotFound},
      {"/f", "/g", 0, 0, kVaultNameExists},
      {"/f", "/b/../g", 0, 0, kVaultNameExists},
      {"/f", "/full", 1, 0, kVaultDirectoryNotEmpty},
      {"/h", "/g", 1, 0, kVaultDirectoryNotEmpty},  // g has a stream
      {"/a", "/a/sub/y", 0, 0, kVaultSharingViolation},
      {"/a", "/a/y", 0, 0, kVaultSharingViolation},
      {"/a/sub", "/a/sub/sub", 0, 0, kVaultSharingViolation},
      {"/a", "/a/sub", 1, 0, kVaultDirectoryNotEmpty},
      {"/b", "/a/sub/x", 1, 0, kVaultSharingViolation},  // x is open
      {"/a", "/a/sub/x", 1, 1, kVaultSharingViolation},  // x deferred, then refused
      {"/g:s", "/f:s", 0, 0, kVaultInvalidParameter},
      {"/g:s", "/z", 0, 0, kVaultInvalidParameter},
      {"/f", "/g:t", 0, 0, kVaultInvalidParameter},
      {"/a:s", "/a:t", 0, 0, kVaultInvalidFileName},
      {"", "/z", 0, 0, kVaultNameExists},
      {"/f", "", 0, 0, kVaultNameExists},
  };
  // Taken with x already open, so the open itself cannot show up as a difference.
  const Listing before = FullListing(*vault_);
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.from) + " -> " + test.to);
    EXPECT_EQ(Move(U16(test.from), U16(test.to), test.replace, test.defer), test.result);
    // Compared after each row, not once at the end, so that the trace names the move that left
    // something behind.
    EXPECT_EQ(Differences(before, FullListing(*vault_)), "");
  }
  EXPECT_TRUE(vault_->Walk().empty());
  // The comparison after the reopen covers two more things: the last close of x must change
  // nothing, and the stored state must match what was seen in memory.
  x.reset();
  ASSERT_EQ(vault_->Reopen(), kVaultOk);
  EXPECT_EQ(Differences(before, FullListing(*vault_)), "");
}

// The move that deletes an open destination with defer and then finds the
// destination below the moved directory: the rolled-back delete must not
// take the file at its last close.
TEST_F(MoveTest, AFileDeferredByARefusedMoveLivesOnAfterItsLastClose) {
  const std::string contents = ReadFile(*vault_, u"/a/sub/x");
  {
    // The end of this block is the last close the test is about; the file has to be read again
    // after it, not inside.
    Handle x;
    ASSERT_EQ(OpenFile(*vault_, u"/a/sub/x", &x), kVaultOk);
    EXPECT_EQ(Move(u"/a", u"/a/sub/x", 1, 1), kVaultSharingViolation);
  }
  EXPECT_EQ(ReadFile(*vault_, u"/a/sub/x"), contents);
  // This listing is taken after the refused move, so it guards the reopen and the repair. What the
  // move itself did is checked against contents, read before it.
  const Listing before = FullListing(*vault_);
  ASSERT_EQ(vault_->Reopen(), kVaultOk);
  EXPECT_EQ(ReadFile(*vault_, u"/a/sub/x"), contents);
  EXPECT_EQ(Differences(before, FullListing(*vault_)), "");
  EXPECT_EQ(vault_->Walk(), walker::Problems{});
  // A repair of the closed vault finds nothing to drop.
  const uint32_t used = vault_->UsedPages();
  // Closed first, so that the image taken next is that of a closed vault.
  ASSERT_EQ(vault_->Close(), kVaultOk);
  std::vector<uint8_t> image = vault_->storage().DurableBytes();
  ASSERT_EQ(Repair(&image), kVaultOk);
  ASSERT_EQ(vault_->Mount(image, vault_->root_page()), kVaultOk);
  EXPECT_EQ(Differences(before, FullListing(*vault_)), "");
  // An equal count means that the repair found no pages in use that nothing refers to, and gave
  // none back.
  EXPECT_EQ(vault_->UsedPages(), used);
}

TEST_F(MoveTest, MovedEntriesKeepTheirObjectUnderTheNewName) {
  struct Case {
    const char* from;
    const char* to;
    uint8_t replace;
  };
  // The rows build on each other and cannot be reordered. /f goes to /f2, /b/f and /a/sub/f, and
  // then travels inside its directory to /b/sub/f. /h replaces the x that came to /b/sub with the
  // same directory. The last row asks for replace where there is nothing to replace, which is
  // allowed.
  const Case cases[] = {
      {"/f", "/f2", 0},         // rename
      {"/f2", "/b/f", 0},       // to another directory
      {"/b/f", "/a/sub/f", 0},  // deeper, same name
      {"/a/sub", "/b/sub", 0},  // a directory with its contents
      {"/b/sub", "/b/sub", 0},  // onto itself
      {"/h", "/b/sub/x", 1},    // replacing a closed file
      {"/g:s", "/g:t", 0},      // a stream within its file
      {"/empty", "/b/e", 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.from) + " -> " + test.to);
    const std::u16string from = U16(test.from);
    const std::u16string to = U16(test.to);
    // Id and change time are read before the move, because afterwards the old name leads nowhere.
    // The same id under the new name shows that the object was moved and not copied.
    const uint32_t id = IdOf(*vault_, from);
    const FileTicks change = ChangeTime(from);
    ASSERT_EQ(Move(from, to, test.replace), kVaultOk);
    EXPECT_EQ(IdOf(*vault_, to), id);
    // The move onto itself keeps its name, so there the source must still exist.
    if (from != to) {
      EXPECT_FALSE(Exists(*vault_, from));
    }
    // Not strictly greater: both times may fall on the same tick.
    EXPECT_GE(ChangeTime(to), change);
  }
  EXPECT_EQ(ReadFile(*vault_, u"/b/sub/x"), "data of /h");
  EXPECT_EQ(ReadFile(*vault_, u"/b/sub/f"), "data of /f");
  EXPECT_EQ(ReadFile(*vault_, u"/g:t"), "data of /g:s");
  const Listing after = FullListing(*vault_);
  // Listing keys have no leading slash, and a directory ends in one, hence "b/e/".
  EXPECT_EQ(after.count("b/sub/x"), 1u);
  EXPECT_EQ(after.count("b/e/"), 1u);
  EXPECT_TRUE(vault_->Walk().empty());
  ASSERT_EQ(vault_->Reopen(), kVaultOk);
  EXPECT_EQ(Differences(after, FullListing(*vault_)), "");
}

// A new name that differs only in case is the name the entry gets, in
// every case mode, with or without replace, in the same directory or
// another.
TEST_F(MoveTest, CaseOnlyRenamesTakeTheNewSpelling) {
  for (uint8_t mode : {0, 1, 2}) {
    for (uint8_t replace : {0, 1}) {
      for (const char* to : {"/F", "/b/F"}) {
        // The modes are turned into int because a uint8_t would be printed as a character.
        SCOPED_TRACE(::testing::Message()
                     << "mode " << int{mode} << " replace " << int{replace} << " to " << to);
        // Each of the 12 combinations needs a fresh vault, since the move uses up /f.
        Build(mode);
        const uint32_t id = IdOf(*vault_, u"/f");
        // For /F the entry found at the destination can be the source itself. It must not count as
        // an existing name without replace, nor be deleted with it.
        ASSERT_EQ(Move(u"/f", U16(to), replace), kVaultOk);
        const Listing listing = FullListing(*vault_);
        std::string bare = std::string(to).substr(1);
        EXPECT_EQ(listing.count(bare), 1u);
        // The old spelling must be gone: for /b/F, the listing has "b/F" and not "b/f". The
        // listing is used because a lookup by path could accept both spellings.
        EXPECT_EQ(listing.count(bare.substr(0, bare.size() - 1) + "f"), 0u);
        EXPECT_EQ(IdOf(*vault_, U16(to)), id);
        EXPECT_EQ(ReadFile(*vault_, U16(to)), "data of /f");
      }
    }
  }
}

TEST_F(MoveTest, OpenEntriesMoveAcrossDirectoriesAndKeepTheirData) {
  Handle file;
  Handle in_directory;
  ASSERT_EQ(OpenFile(*vault_, u"/f", &file), kVaultOk);
  ASSERT_EQ(OpenFile(*vault_, u"/a/sub/x", &in_directory), kVaultOk);
  ASSERT_EQ(Move(u"/f", u"/b/f"), kVaultOk);
  // No handle is open on /a itself, just on a file two levels below it, and that must not stop the
  // move.
  ASSERT_EQ(Move(u"/a", u"/b/a"), kVaultOk);
  // Written through handles opened under the old names. Finding this text under the new names
  // shows that a handle follows its object and not its path.
  ASSERT_EQ(WriteAt(file.get(), 0, "moved while open"), kVaultOk);
  ASSERT_EQ(WriteAt(in_directory.get(), 0, "moved with its directory"), kVaultOk);
  // Still open elsewhere: the old names are free, the new ones taken.
  EXPECT_EQ(VaultDeleteFile(vault_->context(), u"/b/f"), kVaultSharingViolation);
  EXPECT_EQ(WriteFile(*vault_, u"/f", "new file"), kVaultOk);
  EXPECT_EQ(ReadFile(*vault_, u"/f"), "new file");
  // Closed by hand to check the codes and to have both files closed before the reopen. The Handles
  // keep their pointers and free them at the end of the test.
  ASSERT_EQ(FileHandleClose(file.get()), kVaultOk);
  ASSERT_EQ(FileHandleClose(in_directory.get()), kVaultOk);
  ASSERT_EQ(vault_->Reopen(), kVaultOk);
  EXPECT_EQ(ReadFile(*vault_, u"/b/f"), "moved while open");
  EXPECT_EQ(ReadFile(*vault_, u"/b/a/sub/x"), "moved with its directory");
  EXPECT_TRUE(vault_->Walk().empty());
}

TEST_F(MoveTest, ReplacingAnOpenFileWithDeferKeepsItReadableUntilItsLastClose) {
  Handle old_g;
  // Despite its name, old_g is open on /h, the file about to be replaced.
  ASSERT_EQ(OpenFile(*vault_, u"/h", &old_g), kVaultOk);
  // Without defer an open destination refuses the move, and /f must still be there for the next
  // try.
  EXPECT_EQ(Move(u"/f", u"/h", 1, 0), kVaultSharingViolation);
  ASSERT_EQ(Move(u"/f", u"/h", 1, 1), kVaultOk);
  EXPECT_EQ(ReadFile(*vault_, u"/h"), "data of /f");
  std::string data(10, '\0');
  uint32_t done = 0;
  ASSERT_EQ(StreamReadAt(old_g.get(), 0, data.data(), 10, &done), kVaultOk);
  // Cut to the bytes actually read, so a short read fails the comparison; "data of /h" is 10 bytes
  // long.
  EXPECT_EQ(data.substr(0, done), "data of /h");
  // Counted while the replaced file is still held. The drop after the last close shows that its
  // pages are given back then, not at the next open.
  uint32_t used = vault_->UsedPages();
  old_g.reset();
  EXPECT_LT(vault_->UsedPages(), used);
  for (const auto& [path, digest] : FullListing(*vault_))
    EXPECT_FALSE(path.rfind(":unlink/", 0) == 0 && path != ":unlink/") << path;
  EXPECT_TRUE(vault_->Walk().empty());
}

TEST_F(MoveTest, StreamsMoveToAnotherFileOnlyWhenTheVaultAllowsItAndNotWhileOpen) {
  EXPECT_EQ(Move(u"/g:s", u"/f:s"), kVaultInvalidParameter);
  // The same move was refused just above with the option off, so the success below is due to this
  // setting.
  vault_->context()->options[kOptionMoveStreams] = 1;
  {
    Handle stream;
    ASSERT_EQ(OpenFile(*vault_, u"/g:s", &stream), kVaultOk);
    // Unlike a whole file, which moves while open, a stream that is open does not move to another
    // file.
    EXPECT_EQ(Move(u"/g:s", u"/f:s"), kVaultSharingViolation);
  }
  ASSERT_EQ(Move(u"/g:s", u"/f:s"), kVaultOk);
  EXPECT_EQ(ReadFile(*vault_, u"/f:s"), "data of /g:s");
  // The stream left g: g deletes alone, f only with its stream.
  EXPECT_EQ(Move(u"/h", u"/g", 1), kVaultOk);
  {
    Handle stream;
    // An open stream is enough to keep its new file from being deleted. Once it is closed, the
    // delete takes f and the stream together.
    ASSERT_EQ(OpenFile(*vault_, u"/f:s", &stream), kVaultOk);
    EXPECT_EQ(VaultDeleteFile(vault_->context(), u"/f"), kVaultSharingViolation);
  }
  EXPECT_EQ(VaultDeleteFile(vault_->context(), u"/f"), kVaultOk);
  EXPECT_TRUE(vault_->Walk().empty());
}

}  // namespace
}  // namespace namespace_test
}  // namespace corvenna
