// Host file access: whole-count transfers, size queries that never report a
// false 0, the descriptor-0 rule and the UTF-16 heap routines.
#include "vault/storage/plat_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "vault/storage/file_times.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Runs the host file routines against real files and directories and checks the returned error,
// the out parameters and what is left on disk. The routines return 0 or an error number, and a
// handle of 0 stands for no file. One fixture adopts a temporary descriptor, a second works by
// UTF-16 name in a scratch directory, and a third adds links and a FIFO to look for writes that
// escape a directory. Some tests change state of the whole process or thread, such as descriptor 0
// or the file-system user id, and put it back before they assert.
class PlatFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the chosen name into this array, so it has to be writable and is copied to
    // path_ only afterwards.
    char pattern[] = "/tmp/plat_file_XXXXXX";
    int descriptor = mkstemp(pattern);
    ASSERT_GE(descriptor, 0);
    path_ = pattern;
    // From here the file is reached and closed through file_, as adopting may move it to another
    // descriptor number.
    ASSERT_EQ(PlatFileAdopt(descriptor, &file_), 0);
  }
  void TearDown() override {
    EXPECT_EQ(PlatFileClose(&file_), 0);
    unlink(path_.c_str());
  }

  std::string path_;
  PlatFileHandle file_ = 0;
};

TEST_F(PlatFileTest, WholeCountsRoundTripAtAnyOffset) {
  std::vector<uint8_t> out(10000), in(10000);
  // The pattern repeats after 256 bytes, because 7 is odd: i = 37 gives 259, stored as 3. Data
  // shifted by less than that would not compare equal.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(PlatFileWrite(file_, 123456, out.data(), 10000), 0);
  uint64_t size = 0;
  ASSERT_EQ(PlatFileGetSize(file_, &size), 0);
  // 123456 + 10000: the size counts from the start of the file and includes the gap that was never
  // written.
  EXPECT_EQ(size, 133456u);
  ASSERT_EQ(PlatFileRead(file_, 123456, in.data(), 10000), 0);
  EXPECT_EQ(in, out);
}

TEST_F(PlatFileTest, ReadThatMeetsTheEndOfFileFailsWithEio) {
  std::vector<uint8_t> bytes(8192, 1);
  ASSERT_EQ(PlatFileWrite(file_, 0, bytes.data(), 6000), 0);
  // Only 6000 of the 8192 bytes exist. A short read is an error, not a partial success.
  EXPECT_EQ(PlatFileRead(file_, 0, bytes.data(), 8192), EIO);
  EXPECT_EQ(PlatFileRead(file_, 6000, bytes.data(), 1), EIO);
  // A range that ends exactly at the end of the file is still whole.
  EXPECT_EQ(PlatFileRead(file_, 0, bytes.data(), 6000), 0);
}

TEST_F(PlatFileTest, SetSizeTruncatesAndGrowsWithZeros) {
  std::vector<uint8_t> bytes(4096, 0xAB);
  ASSERT_EQ(PlatFileWrite(file_, 0, bytes.data(), 4096), 0);
  // Cutting to 100 bytes and growing again must not bring the old bytes back: byte 99 is the last
  // 0xAB and byte 100 the first zero.
  ASSERT_EQ(PlatFileSetSize(file_, 100), 0);
  ASSERT_EQ(PlatFileSetSize(file_, 4096), 0);
  ASSERT_EQ(PlatFileRead(file_, 0, bytes.data(), 4096), 0);
  EXPECT_EQ(bytes[99], 0xAB);
  EXPECT_EQ(bytes[100], 0);
  EXPECT_EQ(PlatFileSync(file_), 0);
}

TEST(PlatFileErrorTest, FailedQueriesReturnTheErrorAndZero) {
  int descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  close(descriptor);  // now a descriptor nobody holds
  // Preset to a value other than 0, so the 0 found afterwards must have been written by the
  // failing call.
  uint64_t bytes = 77;
  EXPECT_EQ(PlatFileGetSize(descriptor, &bytes), EBADF);
  EXPECT_EQ(bytes, 0u);
  bytes = 77;
  EXPECT_EQ(PlatFreeSpace(descriptor, &bytes), EBADF);
  EXPECT_EQ(bytes, 0u);
  std::vector<uint8_t> page(512);
  EXPECT_EQ(PlatFileWrite(descriptor, 0, page.data(), 512), EBADF);
  EXPECT_EQ(PlatFileSync(descriptor), EBADF);
}

TEST(PlatFileErrorTest, CloseOfNoFileIsHarmlessAndZeroesTheSlot) {
  PlatFileHandle none = 0;
  // 0 means no file, so this must not close descriptor 0 of the process.
  EXPECT_EQ(PlatFileClose(&none), 0);
  int descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
  PlatFileHandle file = descriptor;
  EXPECT_EQ(PlatFileClose(&file), 0);
  // With the slot zeroed, a second close finds no file instead of a number that may have been
  // reused.
  EXPECT_EQ(file, 0);
}

TEST(PlatFileErrorTest, DescriptorZeroMovesAboveStandardError) {
  // Keeps standard input alive under another number while 0 is given up.
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  // open returns the lowest free number, which is 0 now that it has been closed; the ASSERT below
  // confirms that.
  int descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
  PlatFileHandle file = 0;
  int result = PlatFileAdopt(descriptor, &file);
  // Read before dup2 fills 0 again, otherwise it would describe the restored descriptor.
  int zero_flags = fcntl(0, F_GETFD);
  // Restored before the first assertion on the result, since a fatal failure would otherwise leave
  // the process without its standard input.
  dup2(saved, 0);
  close(saved);
  ASSERT_EQ(descriptor, 0);
  EXPECT_EQ(result, 0);
  EXPECT_GT(file, 2);
  EXPECT_EQ(zero_flags, -1);  // the original 0 was closed
  // A plain dup clears close-on-exec, so the moved descriptor must have had it set again.
  EXPECT_NE(fcntl(static_cast<int>(file), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(PlatFileClose(&file), 0);
}

TEST(PlatFileErrorTest, FreeSpaceAndPhysicalMemoryAreReported) {
  int descriptor = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  uint64_t room = 0, memory = 0;
  // The amount is not checked, as a full disk may rightly report 0.
  EXPECT_EQ(PlatFreeSpace(descriptor, &room), 0);
  close(descriptor);
  EXPECT_EQ(PlatPhysicalMemory(&memory), 0);
  // 16u << 20 is 16777216 bytes, or 16 MiB.
  EXPECT_GT(memory, 16u << 20);
}

class PlatFileNameTest : public testing::Test {
 protected:
  // The result is a temporary. Calling c_str() on it inside the argument list is fine, as it lives
  // until the call has returned.
  std::u16string Name(const std::string& leaf) const { return Utf16(dir_.File(leaf)); }
  ScratchDir dir_;
};

TEST_F(PlatFileNameTest, CreateRefusesAnExistingFileUnlessOverwriting) {
  PlatFileHandle file = 0;
  ASSERT_EQ(PlatFileCreate(Name("f").c_str(), &file, 0, 1, 0), 0);
  uint8_t byte = 7;
  ASSERT_EQ(PlatFileWrite(file, 0, &byte, 1), 0);
  ASSERT_EQ(PlatFileClose(&file), 0);
  // The third argument is 0, so the existing file is refused and no handle is given out; with 1,
  // as below, it is emptied and opened.
  EXPECT_EQ(PlatFileCreate(Name("f").c_str(), &file, 0, 1, 0), EEXIST);
  EXPECT_EQ(file, 0);
  ASSERT_EQ(PlatFileCreate(Name("f").c_str(), &file, 1, 1, 0), 0);
  uint64_t size = 99;
  EXPECT_EQ(PlatFileGetSize(file, &size), 0);
  EXPECT_EQ(size, 0u);  // truncated
  EXPECT_EQ(PlatFileClose(&file), 0);
  struct stat info;
  ASSERT_EQ(stat(dir_.File("f").c_str(), &info), 0);
  // umask can be read only by setting it, so it is set to 0 and put back at once.
  mode_t mask = umask(0);
  umask(mask);
  // The file asks for 0644 and the mask takes bits away: 022 leaves 0644, 077 leaves 0600.
  EXPECT_EQ(info.st_mode & 0777, 0644u & ~mask);
}

TEST_F(PlatFileNameTest, OpenWithoutWritePermissionFallsBackToReadOnly) {
  PlatFileHandle file = 0;
  ASSERT_EQ(PlatFileCreate(Name("ro").c_str(), &file, 0, 1, 0), 0);
  ASSERT_EQ(PlatFileClose(&file), 0);
  ASSERT_EQ(chmod(dir_.File("ro").c_str(), 0444), 0);
  // The other user id has to be able to search the directory, or the open would fail before it got
  // to the file's own permissions.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // Root writes anything; another file-system user id drops that right.
  setfsuid(65534);
  uint8_t read_only = 0;
  int result = PlatFileOpen(Name("ro").c_str(), &file, &read_only, 1, 0);
  // Put back before the assertions, so that a failure cannot leave later tests with the reduced
  // rights.
  setfsuid(0);
  ASSERT_EQ(result, 0);
  // The fallback is reported with 0xFF, not 1.
  EXPECT_EQ(read_only, 0xFF);
  uint8_t byte = 1;
  // The handle was opened for reading only, so write itself fails with EBADF.
  EXPECT_EQ(PlatFileWrite(file, 0, &byte, 1), EBADF);
  EXPECT_EQ(PlatFileClose(&file), 0);
}

TEST_F(PlatFileNameTest, OpenOfAMissingFileIsNotDowngradedToReadOnly) {
  PlatFileHandle file = 0;
  uint8_t read_only = 0;
  EXPECT_EQ(PlatFileOpen(Name("none").c_str(), &file, &read_only, 1, 0), ENOENT);
  EXPECT_EQ(read_only, 0);
  ASSERT_EQ(mkdir(dir_.File("d").c_str(), 0755), 0);
  // A read-only open of a directory succeeds on Linux, so falling back here would hand out a
  // directory as if it were a file.
  EXPECT_EQ(PlatFileOpen(Name("d").c_str(), &file, &read_only, 1, 0), EISDIR);
  EXPECT_EQ(read_only, 0);
  EXPECT_EQ(file, 0);
}

TEST_F(PlatFileNameTest, ExistenceTypeTimeAndDeletion) {
  PlatFileHandle file = 0;
  ASSERT_EQ(PlatFileCreate(Name("t").c_str(), &file, 0, 1, 0), 0);
  ASSERT_EQ(PlatFileClose(&file), 0);
  timespec when = {1700000000, 123456789};
  timespec times[2] = {when, when};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.File("t").c_str(), times, 0), 0);
  // directory starts at 9, so the 0 expected for a plain file must come from the call.
  uint8_t yes = 0, directory = 9;
  EXPECT_EQ(PlatFileExists(Name("t").c_str(), &yes), 0);
  EXPECT_EQ(yes, 1);
  EXPECT_EQ(PlatIsDirectory(Name("t").c_str(), &directory), 0);
  EXPECT_EQ(directory, 0);
  EXPECT_EQ(PlatIsDirectory(Utf16(dir_.path()).c_str(), &directory), 0);
  EXPECT_EQ(directory, 1);
  FileTicks ticks = 0, expected = 0;
  EXPECT_EQ(PlatFileGetTime(Name("t").c_str(), &ticks), 0);
  // The expected ticks come from the shared conversion, so this checks that the file's
  // modification time is the one used, not the conversion itself.
  TicksFromTimespec(when, &expected);
  EXPECT_EQ(ticks, expected);
  EXPECT_EQ(PlatFileDelete(Name("t").c_str()), 0);
  // For the existence query a missing file is an answer, result 0 and yes 0, while the type query
  // and the delete report ENOENT.
  EXPECT_EQ(PlatFileExists(Name("t").c_str(), &yes), 0);
  EXPECT_EQ(yes, 0);
  EXPECT_EQ(PlatIsDirectory(Name("t").c_str(), &directory), ENOENT);
  EXPECT_EQ(PlatFileDelete(Name("t").c_str()), ENOENT);
  EXPECT_EQ(PlatFileExists(nullptr, &yes), kVaultInvalidParameter);
}

TEST_F(PlatFileNameTest, DirCreatePathMakesTheMissingLevelsInOrder) {
  ASSERT_EQ(PlatDirCreate(Name("a").c_str(), 0755, 0, 0), 0);
  EXPECT_EQ(PlatDirCreate(Name("a").c_str(), 0755, 0, 0), 0);  // existing is fine
  // Both separators are accepted in one path. The level a already exists and is passed over, then
  // b and c are made in turn.
  ASSERT_EQ(PlatDirCreatePath(Name("a\\b/c").c_str(), 0755, 0, 0), 0);
  uint8_t directory = 0;
  EXPECT_EQ(PlatIsDirectory(Name("a/b/c").c_str(), &directory), 0);
  EXPECT_EQ(directory, 1);
  EXPECT_EQ(PlatDirCreatePath(nullptr, 0755, 0, 0), kVaultInvalidParameter);
  // A file in the way is not a directory that exists.
  PlatFileHandle file = 0;
  ASSERT_EQ(PlatFileCreate(Name("a/f").c_str(), &file, 0, 1, 0), 0);
  ASSERT_EQ(PlatFileClose(&file), 0);
  EXPECT_EQ(PlatDirCreate(Name("a/f").c_str(), 0755, 0, 0), EEXIST);
  // The walk stops at a/f, a file where a directory is needed, and returns its EEXIST.
  EXPECT_EQ(PlatDirCreatePath(Name("a/f/g").c_str(), 0755, 0, 0), EEXIST);
}

// Giving a directory to another user takes the right to change owners, so on Linux this test has
// to run privileged.
TEST_F(PlatFileNameTest, NewDirectoryIsChownedWhenAnOwnerIsGiven) {
  ASSERT_EQ(PlatDirCreate(Name("owned").c_str(), 0700, 4321, 8765), 0);
  struct stat info;
  ASSERT_EQ(stat(dir_.File("owned").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 8765u);
}

struct Listed {
  uint32_t attributes;
  uint64_t size;
};

// Opens the search, collects entries by name until a null name comes back, then closes it. As the
// function returns a value it cannot use ASSERT, so a failed open is recorded and yields an empty
// map.
std::map<std::u16string, Listed> ListAll(const std::u16string& path) {
  std::map<std::u16string, Listed> found;
  PlatFindHandle* handle = nullptr;
  EXPECT_EQ(PlatFindOpen(path.c_str(), &handle), 0);
  if (handle == nullptr) return found;
  for (;;) {
    // Reset for each entry, so that a call that fails without setting a name ends the loop too.
    const char16_t* name = nullptr;
    uint32_t attributes = 0, mode = 0, uid = 0, gid = 0;
    FileTicks modified = 0;
    uint64_t size = 0;
    EXPECT_EQ(PlatFindNext(handle, &name, &attributes, &mode, &uid, &gid, &modified, &size), 0);
    // The end of the listing is a null name with result 0, not an error.
    if (name == nullptr) break;
    EXPECT_GT(modified, 0u);
    found[name] = {attributes, size};
  }
  EXPECT_EQ(PlatFindClose(&handle), 0);
  EXPECT_EQ(handle, nullptr);
  return found;
}

TEST_F(PlatFileNameTest, ListingMatchesThePatternAndSkipsTheDotEntries) {
  PlatFileHandle file = 0;
  ASSERT_EQ(PlatFileCreate(Name("one.txt").c_str(), &file, 0, 1, 0), 0);
  uint8_t bytes[3] = {1, 2, 3};
  ASSERT_EQ(PlatFileWrite(file, 0, bytes, 3), 0);
  ASSERT_EQ(PlatFileClose(&file), 0);
  ASSERT_EQ(PlatFileCreate(Name("two.dat").c_str(), &file, 0, 1, 0), 0);
  ASSERT_EQ(PlatFileClose(&file), 0);
  // Without any write permission the entry must carry the read-only attribute beside the file
  // attribute.
  ASSERT_EQ(chmod(dir_.File("two.dat").c_str(), 0444), 0);
  ASSERT_EQ(PlatDirCreate(Name("sub").c_str(), 0755, 0, 0), 0);

  auto all = ListAll(Name("*"));
  // Checked before the lookups, because operator[] would add a missing name and change the size.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[u"one.txt"].attributes, kPlatFindFile);
  EXPECT_EQ(all[u"one.txt"].size, 3u);
  EXPECT_EQ(all[u"two.dat"].attributes, kPlatFindFile | kPlatFindReadOnly);
  EXPECT_EQ(all[u"sub"].attributes, kPlatFindDirectory);
  auto text = ListAll(Name("*.TXT"));
  EXPECT_TRUE(text.empty());  // matching is case-sensitive
  EXPECT_EQ(ListAll(Name("???.txt")).count(u"one.txt"), 1u);
}

TEST_F(PlatFileNameTest, ListingReportsLinksAsLinksWhereverTheyPoint) {
  ASSERT_EQ(PlatDirCreate(Name("sub").c_str(), 0755, 0, 0), 0);
  // A relative target is resolved from the directory that holds the link, so this one leads to the
  // directory made above.
  ASSERT_EQ(symlink("sub", dir_.File("to_dir").c_str()), 0);
  ASSERT_EQ(symlink("/etc/hostname", dir_.File("to_file").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir_.File("dangling").c_str()), 0);
  auto all = ListAll(Name("*"));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[u"sub"].attributes, kPlatFindDirectory);
  // The link attribute stands alone, without the directory one, so a caller walking the tree can
  // tell to_dir from a real directory.
  for (const char16_t* link : {u"to_dir", u"to_file", u"dangling"})
    EXPECT_EQ(all[link].attributes, kPlatFindLink);
}

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Descriptor-relative work below a directory: nothing is written through a
// link, and nothing blocks on a FIFO.
class PlatFileBelowTest : public PlatFileNameTest {
 protected:
  // Both links lie inside top and lead to its neighbour outside, so any call that follows one
  // leaves a trace there.
  void SetUp() override {
    ASSERT_EQ(PlatDirCreate(Name("outside").c_str(), 0755, 0, 0), 0);
    ASSERT_EQ(PlatDirCreate(Name("top").c_str(), 0755, 0, 0), 0);
    ASSERT_EQ(PlatDirOpen(Name("top").c_str(), &top_), 0);
    ASSERT_EQ(symlink("../outside", dir_.File("top/to_dir").c_str()), 0);
    ASSERT_EQ(symlink("../outside/target", dir_.File("top/to_file").c_str()), 0);
    ASSERT_EQ(mkfifo(dir_.File("top/fifo").c_str(), 0644), 0);
    PlatFileHandle file = 0;
    ASSERT_EQ(PlatFileCreate(Name("outside/target").c_str(), &file, 0, 1, 0), 0);
    uint8_t byte = 7;
    // One byte in the target makes a truncation through the link visible as size 0.
    ASSERT_EQ(PlatFileWrite(file, 0, &byte, 1), 0);
    ASSERT_EQ(PlatFileClose(&file), 0);
  }
  // Runs after every test of this fixture: the target must still hold its one byte, and outside
  // must contain no other visible entry.
  void TearDown() override {
    EXPECT_EQ(PlatFileClose(&top_), 0);
    struct stat info;
    ASSERT_EQ(stat(dir_.File("outside/target").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 1);
    EXPECT_EQ(HostNames(dir_.File("outside")), std::vector<std::string>{"target"});
  }
  // Reads the directory with the host's own calls, so the check does not rest on the listing
  // routines under test. A directory that cannot be opened gives an empty list, which the
  // comparison in TearDown rejects.
  static std::vector<std::string> HostNames(const std::string& directory) {
    std::vector<std::string> names;
    DIR* stream = opendir(directory.c_str());
    while (dirent* entry = stream != nullptr ? readdir(stream) : nullptr) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    if (stream != nullptr) closedir(stream);
    return names;
  }
  PlatFileHandle top_ = 0;
};

TEST_F(PlatFileBelowTest, LinksAndSpecialFilesRefuseEveryWrite) {
  PlatFileHandle opened = 0;
  int result = PlatDirCreateAt(top_, u"to_dir", 0755, 0, 0, &opened);
  // Either error shows that the link was not followed; which one comes depends on how the host
  // checks a link opened as a directory.
  EXPECT_TRUE(result == ELOOP || result == ENOTDIR) << result;
  EXPECT_EQ(opened, 0);
  // With overwriting asked for, following the link would empty the target. Without it, on the next
  // line, the link itself already counts as an existing file.
  EXPECT_EQ(PlatFileCreateAt(top_, u"to_file", 1, &opened), ELOOP);
  EXPECT_EQ(PlatFileCreateAt(top_, u"to_file", 0, &opened), EEXIST);
  EXPECT_EQ(PlatFileCreateAt(top_, u"to_dir", 1, &opened), ELOOP);
  EXPECT_EQ(PlatFileCreateAt(top_, u"fifo", 1, &opened), ENXIO);  // no reader: never blocks
  EXPECT_EQ(PlatFileOpenRegular(Name("top/to_file").c_str(), &opened), ELOOP);
  // The FIFO is refused for not being a regular file, and the open must not wait for a writer.
  EXPECT_EQ(PlatFileOpenRegular(Name("top/fifo").c_str(), &opened), EINVAL);
  EXPECT_EQ(opened, 0);
  uint32_t mode = 0;
  FileTicks modified = 0;
  ASSERT_EQ(PlatEntryStatAt(top_, u"to_file", &mode, &modified), 0);
  EXPECT_TRUE(S_ISLNK(mode));
  // A missing entry is not an error here: the call returns 0 and sets mode to 0, so the caller has
  // to test mode.
  ASSERT_EQ(PlatEntryStatAt(top_, u"missing", &mode, &modified), 0);
  EXPECT_EQ(mode, 0u);
}

TEST_F(PlatFileBelowTest, DirectoriesAndFilesAreMadeBelowTheDescriptor) {
  PlatFileHandle sub = 0;
  ASSERT_EQ(PlatDirCreateAt(top_, u"sub", 0750, 0, 0, &sub), 0);
  PlatFileHandle again = 0;
  // The different mode must not be applied to a directory that exists; the check for 0750 at the
  // end confirms it.
  ASSERT_EQ(PlatDirCreateAt(top_, u"sub", 0700, 0, 0, &again), 0);  // existing: opened
  EXPECT_EQ(PlatFileClose(&again), 0);
  PlatFileHandle file = 0;
  ASSERT_EQ(PlatFileCreateAt(sub, u"f", 0, &file), 0);
  uint8_t bytes[2] = {1, 2};
  ASSERT_EQ(PlatFileWrite(file, 0, bytes, 2), 0);
  EXPECT_EQ(PlatFileClose(&file), 0);
  EXPECT_EQ(PlatFileCreateAt(sub, u"f", 0, &file), EEXIST);
  ASSERT_EQ(PlatFileCreateAt(sub, u"f", 1, &file), 0);
  uint64_t size = 9;
  EXPECT_EQ(PlatFileGetSize(file, &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(PlatFileClose(&file), 0);
  EXPECT_EQ(PlatFileDeleteAt(sub, u"f"), 0);
  EXPECT_EQ(PlatFileClose(&sub), 0);
  struct stat info;
  // Looked up by host path, which shows that the entries really were made below top.
  ASSERT_EQ(stat(dir_.File("top/sub").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0750u & ~CurrentUmask());
  EXPECT_EQ(access(dir_.File("top/sub/f").c_str(), F_OK), -1);
}

TEST_F(PlatFileNameTest, ListingOfAMissingDirectoryOrAnEmptyPathFails) {
  PlatFindHandle* handle = nullptr;
  // The missing directory is reported by the open, before any entry is asked for, and no handle is
  // left to close.
  EXPECT_EQ(PlatFindOpen(Name("none/*").c_str(), &handle), ENOENT);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(PlatFindOpen(u"", &handle), ENOENT);
  EXPECT_EQ(handle, nullptr);
}

TEST(UStrHeapTest, DupAndAppendTerminate) {
  // Copies three of the six units and adds the terminator itself, as the source has none at that
  // place.
  char16_t* text = UStrDupN(u"abcdef", 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"abc");
  // Takes the address of the pointer because growing may move the string. Only two of the three
  // units are added.
  ASSERT_EQ(UStrAppendN(&text, u"XYZ", 2), 0);
  EXPECT_EQ(std::u16string(text), u"abcXY");
  free(text);
  char16_t* fresh = nullptr;
  // A null string counts as empty, so the first append allocates it.
  ASSERT_EQ(UStrAppendN(&fresh, u"q", 1), 0);
  EXPECT_EQ(std::u16string(fresh), u"q");
  free(fresh);
}

TEST(UStrHeapTest, MemResizeGrowsAndFreesAtZero) {
  void* block = nullptr;
  ASSERT_EQ(PlatMemResize(&block, 64), 0);
  ASSERT_NE(block, nullptr);
  // Marks the last byte of the first block, to show that growing keeps the old contents to the
  // end.
  static_cast<char*>(block)[63] = 'z';
  ASSERT_EQ(PlatMemResize(&block, 4096), 0);
  EXPECT_EQ(static_cast<char*>(block)[63], 'z');
  // Size 0 frees the block and clears the pointer, so there is nothing left to free.
  ASSERT_EQ(PlatMemResize(&block, 0), 0);
  EXPECT_EQ(block, nullptr);
}

}  // namespace
}  // namespace corvenna
