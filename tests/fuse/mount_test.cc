// Mount-level checks: programs run against a real mount served by an
// in-memory file system, compared with what the handler recorded. Slot
// numbers are those of include/corvenna.h.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvenna.h"
#include "tests/fuse/mem_fs.h"
#include "tests/fuse/mount_harness.h"

namespace corvenna::testing {
namespace {

// Runs shell and Python commands against a live mount and checks them from both sides: what the
// command printed, and what MemFs stored or recorded as events. Most tests share one mount through
// SharedMount, so its event record grows across them and each test filters by paths of its own.
// MemFsComponent gives each test an unmounted component instead, for mounts that must fail, and
// EndInInit replaces MemFs to end the component from inside Init. Options are configured before
// Mount, and a handler's object outlives the component that calls it.
int Config(void* fuse, const std::string& statement, std::string* answer = nullptr) {
  void* slots[2] = {const_cast<char*>(statement.c_str()), nullptr};
  int rc = Corvenna_FUSE_Do(fuse, CORVENNA_FUSE_DO_CONFIG, 2, slots, nullptr, nullptr);
  // The answer comes back in slot 1; a slot left null reads as an empty string.
  if (answer) *answer = slots[1] ? static_cast<const char*>(slots[1]) : "";
  return rc;
}

// Converts Unix time to 100-nanosecond ticks since 1601, which is 11644473600 seconds before 1970.
// The division drops the remainder: Ticks(1000, 123) is 11644474600 * 10000000 + 1 =
// 116444746000000001.
int64_t Ticks(int64_t seconds, int64_t nanoseconds) {
  return (seconds + 11644473600LL) * 10000000LL + nanoseconds / 100;
}

// Runs a command in `dir`; expects success.
std::string Sh(const TempDir& dir, const std::string& command) {
  CommandResult r = RunShell("cd '" + dir.path() + "' && " + command);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
  return r.output;
}

// The script sits between single quotes, so it must not contain one itself; the callers write
// their Python strings with escaped double quotes.
std::string Python(const std::string& script) {
  return "python3 -c '" + script + "'";
}

// One MemFs mounted on <temp>/mnt (with -o allow_other) for the whole suite,
// so that the mount's pause is paid once; each test works on paths of its
// own. The suite's teardown unmounts, twice, and checks nothing is left.
class SharedMount : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves all pointers null: SetUp then skips each test, and the teardown has nothing to
    // unmount.
    if (!FuseDeviceAvailable()) return;
    dir_ = new TempDir;
    mnt_ = *dir_ / "mnt";
    fs_ = new MemFs;
    // Taken before Mount, so that the thread recorded with the Init event can be compared with it.
    mounting_thread_ = pthread_self();
    fuse_ = Corvenna_FUSE_Create(MemFs::OnEvent, fs_, nullptr, 0);
    // An early return here keeps mount_code_ at -1, so SetUp fails each test instead of running it
    // on a plain directory.
    if (mkdir(mnt_.c_str(), 0755) != 0 || !fuse_) return;
    // Must precede Mount, because Init already reaches the handler during that call.
    fs_->component = fuse_;
    // Without allow_other the kernel would refuse uid 1234 in the caller identity test.
    mount_code_ = Config(fuse_, "LinuxFUSEParams=-o allow_other");
    if (mount_code_ == 0) mount_code_ = Mount(fuse_, mnt_);
    if (mount_code_ != 0) mount_error_ = Corvenna_FUSE_GetLastError(fuse_);
  }
  static void TearDownTestSuite() {
    if (fuse_) {
      EXPECT_EQ(Unmount(fuse_), 0);
      EXPECT_FALSE(IsMountPoint(mnt_));
      EXPECT_EQ(Unmount(fuse_), 0) << "a second Unmount finds nothing to do";
      Corvenna_FUSE_Destroy(fuse_);
      EXPECT_FALSE(IsMountPoint(mnt_));
    }
    // Deleted only after Destroy, since the component was created with fs_ as its handler's
    // object.
    delete fs_;
    delete dir_;
    fuse_ = nullptr;
    fs_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    SKIP_WITHOUT_FUSE_DEVICE();
    ASSERT_EQ(mount_code_, 0) << mount_error_;
    ASSERT_TRUE(IsMountPoint(mnt_));
  }

  std::string Sh(const std::string& command) { return testing::Sh(*dir_, command); }
  // The events of `id` whose path is `path`.
  std::vector<RecordedEvent> EventsOn(int id, const std::string& path) {
    // Keeps the recorded order, so back() is the latest event on that path.
    std::vector<RecordedEvent> found;
    for (const RecordedEvent& e : fs_->Events(id))
      if (e.path == path) found.push_back(e);
    return found;
  }

  static TempDir* dir_;
  static std::string mnt_;
  static MemFs* fs_;
  static void* fuse_;
  static pthread_t mounting_thread_;
  static int mount_code_;
  static std::string mount_error_;
};

TempDir* SharedMount::dir_ = nullptr;
std::string SharedMount::mnt_;
MemFs* SharedMount::fs_ = nullptr;
void* SharedMount::fuse_ = nullptr;
pthread_t SharedMount::mounting_thread_;
// Starts as a failure, so a setup that never reached Mount cannot pass for a successful one.
int SharedMount::mount_code_ = -1;
std::string SharedMount::mount_error_;

TEST_F(SharedMount, InitArrivesOnceOnTheMountingThreadBeforeMountReturns) {
  auto inits = fs_->Events(CORVENNA_FUSE_EVENT_INIT);
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_TRUE(pthread_equal(inits[0].thread, mounting_thread_));
}

TEST_F(SharedMount, AnOptionAndItsValueReachLibfuseAsTwoArguments) {
  EXPECT_NE(Sh("findmnt -n -o OPTIONS mnt").find("allow_other"), std::string::npos);
}

TEST_F(SharedMount, ASecondMountChangesNothing) {
  // The directory "elsewhere" is never created, so the 0 can only mean that the component was
  // already mounted and ignored the new path.
  EXPECT_EQ(Mount(fuse_, *dir_ / "elsewhere"), 0);
  EXPECT_TRUE(IsMountPoint(mnt_));
}

TEST_F(SharedMount, DirectoriesFilesReadsWritesAndListingsRoundTrip) {
  Sh("mkdir mnt/files");
  EXPECT_EQ(fs_->Node("/files").mode & S_IFMT, S_IFDIR);
  auto mkdirs = EventsOn(CORVENNA_FUSE_EVENT_MKDIR, "/files");
  ASSERT_EQ(mkdirs.size(), 1u);
  EXPECT_EQ(mkdirs[0].values[1] & S_IFDIR, S_IFDIR) << "the mode slot carries S_IFDIR";
  Sh("echo hello > mnt/files/a.txt");
  EXPECT_EQ(fs_->Node("/files/a.txt").data, "hello\n");
  EXPECT_EQ(Sh("cat mnt/files/a.txt"), "hello\n");
  // cmp reads the copy back through the mount, while the size check below looks at what the
  // handler stored.
  Sh("head -c 300000 /dev/urandom > big.bin && cp big.bin mnt/files/ && "
     "cmp big.bin mnt/files/big.bin");
  EXPECT_EQ(fs_->Node("/files/big.bin").data.size(), 300000u);
  EXPECT_EQ(Sh("ls mnt/files"), "a.txt\nbig.bin\n");
  EXPECT_TRUE(fs_->Events(CORVENNA_FUSE_EVENT_COPY_FILE_RANGE).empty()) << "cp never reaches it";
}

TEST_F(SharedMount, RenamePassesFlagsZeroAndMetadataGoesBothWays) {
  Sh("echo hello > mnt/meta-a.txt && mv mnt/meta-a.txt mnt/meta-b.txt");
  auto renames = EventsOn(CORVENNA_FUSE_EVENT_RENAME, "/meta-a.txt");
  // A rename is recorded under its old path, with the new one in text2.
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].text2, "/meta-b.txt");
  EXPECT_EQ(renames[0].values[2], 0) << "flags";
  Sh("truncate -s 3 mnt/meta-b.txt && chmod 640 mnt/meta-b.txt && "
     "chown 1234:5678 mnt/meta-b.txt");
  // The size falls from the 6 bytes of "hello\n" to the 3 that truncate asked for.
  EXPECT_EQ(Sh("stat -c \"%s %a %u %g\" mnt/meta-b.txt"), "3 640 1234 5678\n");
  for (int id :
       {CORVENNA_FUSE_EVENT_TRUNCATE, CORVENNA_FUSE_EVENT_CHMOD, CORVENNA_FUSE_EVENT_CHOWN}) {
    auto events = EventsOn(id, "/meta-b.txt");
    ASSERT_FALSE(events.empty()) << id;
    for (const RecordedEvent& e : events) EXPECT_EQ(e.handle, nullptr) << id;
  }
}

TEST_F(SharedMount, TimesKeepTheir100NanosecondsAndNowArrivesAsTheCurrentTime) {
  Sh("touch mnt/times.txt && touch -d @1614834367.123456789 mnt/times.txt");
  // 123456789 ns become 1234567 ticks; the last 89 ns are lost, which is why stat reports
  // ...123456700 below.
  EXPECT_EQ(fs_->Node("/times.txt").modifyTicks, Ticks(1614834367, 123456789));
  EXPECT_EQ(Sh(Python("import os; s=os.stat(\"mnt/times.txt\"); "
                      "print(s.st_mtime_ns, s.st_atime_ns)")),
            "1614834367123456700 1614834367123456700\n");
  // os.utime takes the access time first: 123 ns over 1000 s keep 1 tick, and 456 ns over 2000 s
  // keep 4.
  Sh(Python("import os; os.utime(\"mnt/times.txt\", ns=(1000000000123, 2000000000456))"));
  EXPECT_EQ(fs_->Node("/times.txt").accessTicks, Ticks(1000, 123));
  EXPECT_EQ(fs_->Node("/times.txt").modifyTicks, Ticks(2000, 456));
  // time() drops the fraction of a second, so the bounds are widened by one second each way;
  // without the margin, a touch late in a second could land above the upper bound.
  int64_t before = Ticks(time(nullptr) - 1, 0);
  Sh("touch mnt/times.txt");
  int64_t after = Ticks(time(nullptr) + 1, 0);
  EXPECT_GT(fs_->Node("/times.txt").modifyTicks, before) << "now arrives as the current time";
  EXPECT_LT(fs_->Node("/times.txt").modifyTicks, after);
}

TEST_F(SharedMount, FallocateReachesFAllocateWithItsRange) {
  Sh("touch mnt/space.bin && fallocate -o 100 -l 8192 mnt/space.bin");
  auto fallocates = EventsOn(CORVENNA_FUSE_EVENT_FALLOCATE, "/space.bin");
  ASSERT_EQ(fallocates.size(), 1u);
  EXPECT_EQ(fallocates[0].values, std::vector<int64_t>({0, 0, 0, 100, 8192, 0}))
      << "mode 0, offset 100, length 8192";
  // Mode 0 extends the empty file to the end of the range: 100 + 8192 = 8292.
  EXPECT_EQ(fs_->Node("/space.bin").data.size(), 8292u);
}

TEST_F(SharedMount, AnOpenFilesHandleArrivesInEveryLaterEventOfIt) {
  // The shell creates the file and closes it, so the Python process below opens an existing file
  // and its Open is the last one recorded.
  Sh("echo hello > mnt/handle.txt");
  Sh(
      Python("import os, fcntl\n"
             "fd = os.open(\"mnt/handle.txt\", os.O_RDWR)\n"
             "os.pread(fd, 3, 0); os.fsync(fd); os.fdatasync(fd)\n"
             "os.posix_fallocate(fd, 0, 16)\n"
             "fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 4, 0)\n"
             "os.close(fd)\n"));
  auto opens = EventsOn(CORVENNA_FUSE_EVENT_OPEN, "/handle.txt");
  ASSERT_FALSE(opens.empty());
  void* handle = opens.back().handle;
  ASSERT_NE(handle, nullptr);
  for (int id :
       {CORVENNA_FUSE_EVENT_READ, CORVENNA_FUSE_EVENT_FSYNC, CORVENNA_FUSE_EVENT_FALLOCATE,
        CORVENNA_FUSE_EVENT_LOCK, CORVENNA_FUSE_EVENT_FLUSH, CORVENNA_FUSE_EVENT_RELEASE}) {
    auto events = EventsOn(id, "/handle.txt");
    ASSERT_FALSE(events.empty()) << id;
    // Compares the latest event only, because the shell's own close also left Flush and Release
    // events on this path.
    EXPECT_EQ(events.back().handle, handle) << id;
  }
  auto fsyncs = EventsOn(CORVENNA_FUSE_EVENT_FSYNC, "/handle.txt");
  ASSERT_GE(fsyncs.size(), 2u);
  // The script calls fsync and then fdatasync, so the last two events are theirs in that order.
  EXPECT_EQ(fsyncs[fsyncs.size() - 2].values[2], 0);
  EXPECT_EQ(fsyncs.back().values[2], 1) << "fdatasync asks for data only";
  bool sawSetLock = false;
  // LOCK_NB makes Python issue F_SETLK rather than the waiting F_SETLKW. Every lock event is
  // searched, as the close may add an unlock after it.
  for (const RecordedEvent& e : EventsOn(CORVENNA_FUSE_EVENT_LOCK, "/handle.txt"))
    if (e.values[5] == F_SETLK && e.values[2] == F_WRLCK) sawSetLock = true;
  EXPECT_TRUE(sawSetLock) << "command F_SETLK for a write lock";
}

TEST_F(SharedMount, AnFGetlkAnswerGoesBackToTheCaller) {
  Sh("touch mnt/locks.txt");
  // The format spells out the 64-bit struct flock: type and whence as shorts, 4 bytes of padding,
  // start and length as 64-bit numbers, then the pid and 4 more bytes of padding, 32 in all.
  const std::string query =
      "import os, fcntl, struct\n"
      "fd = os.open(\"mnt/locks.txt\", os.O_RDWR)\n"
      "got = fcntl.fcntl(fd, fcntl.F_GETLK, struct.pack(\"hh4xqqi4x\", fcntl.F_WRLCK, 0, 0, 100, "
      "0))\n"
      "print(*struct.unpack(\"hh4xqqi4x\", got))\n";
  fs_->conflictPid = getpid();
  fs_->reportConflict = true;
  // The query asks about start 0 and length 100, so the 10 and 5 printed here can only have come
  // from the handler.
  EXPECT_EQ(Sh(Python(query)),
            std::to_string(F_WRLCK) + " 0 10 5 " + std::to_string(getpid()) + "\n");
  // fs_ is shared, so a flag left on would report conflicts to later tests too.
  fs_->reportConflict = false;
  EXPECT_EQ(Sh(Python(query)).substr(0, 2), std::to_string(F_UNLCK) + " ") << "no conflict";
}

TEST_F(SharedMount, TheCallersIdentityReachesGetAttrAndTheCallerMethods) {
  // Never looked up before: no cached attributes stand in for GetAttr.
  MemNode file;
  // Put adds the node straight to MemFs, so the kernel first hears of the file when stat runs
  // below.
  file.mode = S_IFREG | 0644;
  fs_->Put("/caller.txt", file);
  // uid 1234 needs search permission on the temporary directory to reach mnt from it.
  ASSERT_EQ(chmod(dir_->path().c_str(), 0755), 0);
  Sh("setpriv --reuid 1234 --regid 5678 --clear-groups stat mnt/caller.txt > /dev/null");
  bool sawCaller = false;
  for (const RecordedEvent& e : EventsOn(CORVENNA_FUSE_EVENT_GET_ATTR, "/caller.txt"))
    if (e.values[4] == 1234 && e.values[5] == 5678 && e.callerUid == 1234 && e.callerGid == 5678)
      sawCaller = true;
  EXPECT_TRUE(sawCaller) << "uid and gid slots, then CALLER_UID and CALLER_GID";
}

TEST_F(SharedMount, StatFsAnsweredWithZerosGives512ByteBlocksAnd255CharacterNames) {
  EXPECT_EQ(Sh("stat -f -c \"%S %l\" mnt"), "512 255\n");
}

TEST_F(SharedMount, AHandlerThatFailsWithoutAResultGivesEioAndOneErrorEvent) {
  MemNode failing;
  failing.mode = S_IFREG | 0644;
  fs_->Put("/handler-fails", failing);
  // Uses RunShell directly, because Sh would count the expected non-zero status as a failure.
  CommandResult failed = RunShell("stat '" + mnt_ + "/handler-fails'");
  EXPECT_NE(failed.status, 0);
  EXPECT_NE(failed.output.find("Input/output error"), std::string::npos) << failed.output;
  auto errors = fs_->Events(CORVENNA_FUSE_EVENT_ERROR);
  ASSERT_FALSE(errors.empty());
  // The record spans the whole suite, so errors[0] is this failure only while no other test raises
  // an Error event before it.
  EXPECT_EQ(errors[0].values[0], 7) << "the handler's code";
  EXPECT_EQ(errors[0].text2, "An unhandled error occurred in the GetAttr event handler");
}

TEST_F(SharedMount, RemovalReachesUnlinkAndRmDir) {
  Sh("mkdir mnt/gone && touch mnt/gone/a mnt/gone/b && rm mnt/gone/a mnt/gone/b && "
     "rmdir mnt/gone");
  EXPECT_FALSE(fs_->Has("/gone"));
  EXPECT_EQ(EventsOn(CORVENNA_FUSE_EVENT_UNLINK, "/gone/a").size(), 1u);
  EXPECT_EQ(EventsOn(CORVENNA_FUSE_EVENT_UNLINK, "/gone/b").size(), 1u);
  EXPECT_EQ(EventsOn(CORVENNA_FUSE_EVENT_RMDIR, "/gone").size(), 1u);
}

// Failures (lookups of new names) are each thread's last error; byte counts
// of reads and writes are not. Destroy never arrives from a mount.
TEST_F(SharedMount, EventsRunOnLibfuseThreadsWithEachFailureAsTheirLastError) {
  Sh("echo data > mnt/threads.txt && cat mnt/threads.txt > /dev/null");
  for (const RecordedEvent& e : fs_->AllEvents()) {
    if (e.id == CORVENNA_FUSE_EVENT_INIT) continue;
    EXPECT_FALSE(pthread_equal(e.thread, mounting_thread_)) << "event " << e.id;
  }
  bool sawFailureRecorded = false;
  for (const RecordedEvent& e : fs_->AllEvents()) {
    EXPECT_LE(e.lastErrorCode, 0) << "event " << e.id << " on " << e.path;
    // The shell looks up threads.txt before creating it, and that lookup fails with ENOENT.
    if (e.lastErrorCode == -ENOENT) sawFailureRecorded = true;
  }
  EXPECT_TRUE(sawFailureRecorded);
  EXPECT_TRUE(fs_->Events(CORVENNA_FUSE_EVENT_DESTROY).empty());
}

// A component that has not mounted: each test makes its own.
class MemFsComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_FUSE_DEVICE();
    mnt = dir / "mnt";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    fuse = Corvenna_FUSE_Create(MemFs::OnEvent, &fs, nullptr, 0);
    ASSERT_NE(fuse, nullptr);
    fs.component = fuse;
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed SetUp, when there may be no component.
    if (!fuse) return;
    // The result is ignored, since a test may well leave nothing mounted.
    Unmount(fuse);
    Corvenna_FUSE_Destroy(fuse);
    EXPECT_FALSE(IsMountPoint(mnt));
  }

  TempDir dir;
  std::string mnt;
  MemFs fs;
  void* fuse = nullptr;
};

// Mounts that fail return at once and leave no kernel mount behind.
TEST_F(MemFsComponent, FailedMountsReturnTheirCodeAndLeaveNothingMounted) {
  // The first three cases fail on the mount point itself; the last has a valid directory and fails
  // on its option, so it is the one where a kernel mount may have to be undone.
  struct Case {
    const char* name;
    std::string mountPoint;
    std::string params;
  } cases[] = {
      {"empty mount point", "", ""},
      {"one character", "m", ""},
      {"missing directory", dir / "missing", ""},
      {"option libfuse refuses after mounting", mnt, "-o modules=no_such_module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set even when empty, so that no case inherits the options of the one before.
    ASSERT_EQ(Config(fuse, "LinuxFUSEParams=" + c.params), 0);
    // 22 is EINVAL on Linux, matching the text checked below.
    EXPECT_EQ(Mount(fuse, c.mountPoint), 22);
    EXPECT_EQ(Corvenna_FUSE_GetLastErrorCode(fuse), 22);
    EXPECT_STREQ(Corvenna_FUSE_GetLastError(fuse), "Invalid argument");
    EXPECT_FALSE(IsMountPoint(mnt));
  }
  // No failed mount got as far as Init.
  EXPECT_TRUE(fs.Events(CORVENNA_FUSE_EVENT_INIT).empty());
}

// Init runs on the mounting thread, inside Mount: its handler cannot
// unmount (Mount is not done), and a Destroy there takes effect when Mount
// returns, leaving no mount, no thread and (under ASan) no freed memory
// behind for Mount to touch.
struct EndInInit {
  // Filled in after Create but before Mount, because OnEvent uses it during Mount.
  void* fuse = nullptr;
  // Still -1 after Mount if Init never arrived, which the EDEADLK check would catch.
  int unmountCode = -1;
  static int OnEvent(void* user, int id, int, void**, int*) {
    auto* self = static_cast<EndInInit*>(user);
    if (id != CORVENNA_FUSE_EVENT_INIT) return 0;
    self->unmountCode = Unmount(self->fuse);
    Corvenna_FUSE_Destroy(self->fuse);
    return 0;
  }
};

TEST(InitHandler, CannotUnmountAndDestroysTheComponentOnceMountReturns) {
  SKIP_WITHOUT_FUSE_DEVICE();
  TempDir dir;
  std::string mnt = dir / "mnt";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  // Counted before the component exists, so any thread it leaves behind shows up as an excess.
  const int baseline = ThreadCount();
  EndInInit handler;
  handler.fuse = Corvenna_FUSE_Create(EndInInit::OnEvent, &handler, nullptr, 0);
  ASSERT_NE(handler.fuse, nullptr);
  // Mount still returns 0, but the component is gone by then: handler.fuse dangles and must not be
  // passed to Unmount or Destroy.
  EXPECT_EQ(Mount(handler.fuse, mnt), 0);
  EXPECT_EQ(handler.unmountCode, EDEADLK);
  EXPECT_FALSE(IsMountPoint(mnt));
  // Waits for the count to settle, as threads may take a moment to exit.
  EXPECT_TRUE(WaitForThreadCount(baseline, 10)) << ThreadCount() << " threads";
}

}  // namespace
}  // namespace corvenna::testing
