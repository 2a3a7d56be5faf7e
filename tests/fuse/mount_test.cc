// Mount-level checks: programs run against a real mount served by an
// in-memory file system, compared with what the handler recorded.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <string>

#include <gtest/gtest.h>

#include "corvenna.h"
#include "tests/fuse/mem_fs.h"
#include "tests/fuse/mount_harness.h"

namespace corvenna::testing {
namespace {

int Config(void* fuse, const std::string& statement, std::string* answer = nullptr) {
  void* slots[2] = {const_cast<char*>(statement.c_str()), nullptr};
  int rc = Corvenna_FUSE_Do(fuse, CORVENNA_FUSE_DO_CONFIG, 2, slots, nullptr, nullptr);
  if (answer) *answer = slots[1] ? static_cast<const char*>(slots[1]) : "";
  return rc;
}

int Mount(void* fuse, const std::string& path) {
  void* slots[1] = {const_cast<char*>(path.c_str())};
  return Corvenna_FUSE_Do(fuse, CORVENNA_FUSE_DO_MOUNT, 1, slots, nullptr, nullptr);
}

int Unmount(void* fuse) {
  return Corvenna_FUSE_Do(fuse, CORVENNA_FUSE_DO_UNMOUNT, 0, nullptr, nullptr, nullptr);
}

int64_t Ticks(int64_t seconds, int64_t nanoseconds) {
  return (seconds + 11644473600LL) * 10000000LL + nanoseconds / 100;
}

// One component serving a MemFs on <temp>/mnt; teardown always unmounts.
class MemFsMount : public ::testing::Test {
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
    if (!fuse) return;
    Unmount(fuse);
    Corvenna_FUSE_Destroy(fuse);
    EXPECT_FALSE(IsMountPoint(mnt));
  }
  // Runs a command in the mount point's directory; expects success.
  std::string Sh(const std::string& command) {
    CommandResult r = RunShell("cd '" + dir.path() + "' && " + command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
    return r.output;
  }

  TempDir dir;
  std::string mnt;
  MemFs fs;
  void* fuse = nullptr;
};

std::string Python(const std::string& script) {
  return "python3 -c '" + script + "'";
}

TEST_F(MemFsMount, ProgramsOnTheMountSeeWhatTheHandlerAnswersAndItSeesWhatTheyAsk) {
  ASSERT_EQ(Config(fuse, "LinuxFUSEParams=-o allow_other"), 0);
  ASSERT_EQ(Mount(fuse, mnt), 0) << Corvenna_FUSE_GetLastError(fuse);
  ASSERT_TRUE(IsMountPoint(mnt));

  // Init came once, on this thread, before Mount returned.
  auto inits = fs.Events(CORVENNA_FUSE_EVENT_INIT);
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_TRUE(pthread_equal(inits[0].thread, pthread_self()));
  // The option and its value reached libfuse as two arguments.
  EXPECT_NE(Sh("findmnt -n -o OPTIONS mnt").find("allow_other"), std::string::npos);
  // A second Mount changes nothing.
  EXPECT_EQ(Mount(fuse, dir / "elsewhere"), 0);
  EXPECT_TRUE(IsMountPoint(mnt));

  // Directories, files, reads and writes, listing.
  Sh("mkdir mnt/dir");
  EXPECT_EQ(fs.Node("/dir").mode & S_IFMT, S_IFDIR);
  ASSERT_EQ(fs.Events(CORVENNA_FUSE_EVENT_MKDIR).size(), 1u);
  EXPECT_EQ(fs.Events(CORVENNA_FUSE_EVENT_MKDIR)[0].values[0] & S_IFDIR, S_IFDIR);
  Sh("echo hello > mnt/dir/a.txt");
  EXPECT_EQ(fs.Node("/dir/a.txt").data, "hello\n");
  EXPECT_EQ(Sh("cat mnt/dir/a.txt"), "hello\n");
  Sh("head -c 300000 /dev/urandom > big.bin && cp big.bin mnt/dir/ && cmp big.bin mnt/dir/big.bin");
  EXPECT_EQ(fs.Node("/dir/big.bin").data.size(), 300000u);
  EXPECT_EQ(Sh("ls mnt/dir"), "a.txt\nbig.bin\n");

  // Renames pass flags 0; metadata goes both ways.
  Sh("mv mnt/dir/a.txt mnt/dir/b.txt");
  auto renames = fs.Events(CORVENNA_FUSE_EVENT_RENAME);
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].path, "/dir/a.txt");
  EXPECT_EQ(renames[0].text2, "/dir/b.txt");
  EXPECT_EQ(renames[0].values, std::vector<int64_t>({0}));
  Sh("truncate -s 3 mnt/dir/b.txt && chmod 640 mnt/dir/b.txt && chown 1234:5678 mnt/dir/b.txt");
  EXPECT_EQ(Sh("stat -c \"%s %a %u %g\" mnt/dir/b.txt"), "3 640 1234 5678\n");
  for (int id :
       {CORVENNA_FUSE_EVENT_TRUNCATE, CORVENNA_FUSE_EVENT_CHMOD, CORVENNA_FUSE_EVENT_CHOWN})
    for (const RecordedEvent& e : fs.Events(id)) EXPECT_EQ(e.handle, nullptr) << id;

  // Times, to the 100 ns the component carries; 0 leaves a time alone.
  Sh("touch -d @1614834367.123456789 mnt/dir/b.txt");
  EXPECT_EQ(fs.Node("/dir/b.txt").modifyTicks, Ticks(1614834367, 123456789));
  EXPECT_EQ(
      Sh(Python("import os; s=os.stat(\"mnt/dir/b.txt\"); print(s.st_mtime_ns, s.st_atime_ns)")),
      "1614834367123456700 1614834367123456700\n");
  Sh(Python("import os; os.utime(\"mnt/dir/b.txt\", ns=(1000000000123, 2000000000456))"));
  EXPECT_EQ(fs.Node("/dir/b.txt").accessTicks, Ticks(1000, 123));
  EXPECT_EQ(fs.Node("/dir/b.txt").modifyTicks, Ticks(2000, 456));
  // "Now" arrives as the current time.
  int64_t before = Ticks(time(nullptr) - 1, 0);
  Sh("touch mnt/dir/b.txt");
  int64_t after = Ticks(time(nullptr) + 1, 0);
  EXPECT_GT(fs.Node("/dir/b.txt").modifyTicks, before);
  EXPECT_LT(fs.Node("/dir/b.txt").modifyTicks, after);

  // fallocate(1) reaches FAllocate with its range.
  Sh("fallocate -o 100 -l 8192 mnt/dir/b.txt");
  auto fallocates = fs.Events(CORVENNA_FUSE_EVENT_FALLOCATE);
  ASSERT_EQ(fallocates.size(), 1u);
  EXPECT_EQ(fallocates[0].values, std::vector<int64_t>({0, 100, 8192, 0}));

  // One open file: its handle arrives in every later event of it, and
  // F_GETLK answers go back to the caller.
  fs.reportConflict = true;
  fs.conflictPid = getpid();
  std::string lockScript =
      "import os, fcntl, struct\n"
      "fd = os.open(\"mnt/dir/b.txt\", os.O_RDWR)\n"
      "os.pread(fd, 3, 0); os.fsync(fd); os.fdatasync(fd)\n"
      "os.posix_fallocate(fd, 0, 16)\n"
      "got = fcntl.fcntl(fd, fcntl.F_GETLK, struct.pack(\"hh4xqqi4x\", fcntl.F_WRLCK, 0, 0, 100, "
      "0))\n"
      "print(*struct.unpack(\"hh4xqqi4x\", got))\n"
      "fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 4, 0)\n"
      "os.close(fd)\n";
  std::string answer = Sh("python3 -c '" + lockScript + "'");
  EXPECT_EQ(answer, std::to_string(F_WRLCK) + " 0 10 5 " + std::to_string(getpid()) + "\n");
  auto opens = fs.Events(CORVENNA_FUSE_EVENT_OPEN);
  ASSERT_FALSE(opens.empty());
  void* handle = opens.back().handle;
  ASSERT_NE(handle, nullptr);
  for (int id :
       {CORVENNA_FUSE_EVENT_READ, CORVENNA_FUSE_EVENT_FSYNC, CORVENNA_FUSE_EVENT_FALLOCATE,
        CORVENNA_FUSE_EVENT_LOCK, CORVENNA_FUSE_EVENT_FLUSH, CORVENNA_FUSE_EVENT_RELEASE}) {
    auto events = fs.Events(id);
    ASSERT_FALSE(events.empty()) << id;
    EXPECT_EQ(events.back().handle, handle) << id;
  }
  auto fsyncs = fs.Events(CORVENNA_FUSE_EVENT_FSYNC);
  ASSERT_GE(fsyncs.size(), 2u);
  EXPECT_EQ(fsyncs[fsyncs.size() - 2].values[0], 0);
  EXPECT_EQ(fsyncs.back().values[0], 1) << "fdatasync asks for data only";
  bool sawSetLock = false;
  for (const RecordedEvent& e : fs.Events(CORVENNA_FUSE_EVENT_LOCK))
    if (e.values[3] == F_SETLK && e.values[0] == F_WRLCK) sawSetLock = true;
  EXPECT_TRUE(sawSetLock);
  fs.reportConflict = false;
  EXPECT_EQ(Sh(Python("import os, fcntl, struct\n"
                      "fd = os.open(\"mnt/dir/b.txt\", os.O_RDWR)\n"
                      "got = fcntl.fcntl(fd, fcntl.F_GETLK, struct.pack(\"hh4xqqi4x\", "
                      "fcntl.F_WRLCK, 0, 0, 0, 0))\n"
                      "print(struct.unpack(\"hh4xqqi4x\", got)[0] == fcntl.F_UNLCK)")),
            "True\n");

  // The caller's identity reaches GetAttr and the caller methods.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  Sh("setpriv --reuid 1234 --regid 5678 --clear-groups stat mnt/dir/big.bin > /dev/null");
  bool sawCaller = false;
  for (const RecordedEvent& e : fs.Events(CORVENNA_FUSE_EVENT_GET_ATTR))
    if (e.values == std::vector<int64_t>({1234, 5678, 5678, 1234})) sawCaller = true;
  EXPECT_TRUE(sawCaller) << "uid and gid slots, then CALLER_GID and CALLER_UID";

  // StatFS answered with zeros: 512-byte blocks and 255-character names.
  EXPECT_EQ(Sh("stat -f -c \"%S %l\" mnt"), "512 255\n");

  // A handler that fails without a result: -EIO to the program, the event
  // error text, and an Error event on the same thread.
  MemNode failing;
  failing.mode = S_IFREG | 0644;
  fs.Put("/handler-fails", failing);
  CommandResult failed = RunShell("stat '" + mnt + "/handler-fails'");
  EXPECT_NE(failed.status, 0);
  EXPECT_NE(failed.output.find("Input/output error"), std::string::npos) << failed.output;
  auto errors = fs.Events(CORVENNA_FUSE_EVENT_ERROR);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].values, std::vector<int64_t>({7}));
  EXPECT_EQ(errors[0].text2, "An unhandled error occurred in the GetAttr event handler");

  // Removal; then a mount of many operations leaves no event on this thread
  // but Init.
  Sh("rm mnt/dir/b.txt mnt/dir/big.bin && rmdir mnt/dir");
  EXPECT_FALSE(fs.Has("/dir"));
  EXPECT_EQ(fs.Events(CORVENNA_FUSE_EVENT_UNLINK).size(), 2u);
  EXPECT_EQ(fs.Events(CORVENNA_FUSE_EVENT_RMDIR).size(), 1u);
  for (const RecordedEvent& e : fs.AllEvents()) {
    if (e.id != CORVENNA_FUSE_EVENT_INIT) {
      EXPECT_FALSE(pthread_equal(e.thread, pthread_self()));
    }
  }
  // Failures (lookups of new names) are each thread's last error; byte
  // counts of reads and writes are not.
  bool sawFailureRecorded = false;
  for (const RecordedEvent& e : fs.AllEvents()) {
    EXPECT_LE(e.lastErrorCode, 0) << "event " << e.id << " on " << e.path;
    if (e.lastErrorCode == -ENOENT) sawFailureRecorded = true;
  }
  EXPECT_TRUE(sawFailureRecorded);
  EXPECT_TRUE(fs.Events(CORVENNA_FUSE_EVENT_DESTROY).empty());
  EXPECT_TRUE(fs.Events(CORVENNA_FUSE_EVENT_COPY_FILE_RANGE).empty());

  EXPECT_EQ(Unmount(fuse), 0);
  EXPECT_FALSE(IsMountPoint(mnt));
  EXPECT_EQ(Unmount(fuse), 0);
}

// Mounts that fail return at once and leave no kernel mount behind.
TEST_F(MemFsMount, FailedMountsReturnTheirCodeAndLeaveNothingMounted) {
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
    ASSERT_EQ(Config(fuse, "LinuxFUSEParams=" + c.params), 0);
    EXPECT_EQ(Mount(fuse, c.mountPoint), 22);
    EXPECT_EQ(Corvenna_FUSE_GetLastErrorCode(fuse), 22);
    EXPECT_STREQ(Corvenna_FUSE_GetLastError(fuse), "Invalid argument");
    EXPECT_FALSE(IsMountPoint(mnt));
  }
  EXPECT_TRUE(fs.Events(CORVENNA_FUSE_EVENT_INIT).empty());
}

// Init runs on the mounting thread, inside Mount: its handler cannot
// unmount (Mount is not done), and a Destroy there takes effect when Mount
// returns, leaving no mount, no thread and (under ASan) no freed memory
// behind for Mount to touch.
struct EndInInit {
  void* fuse = nullptr;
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
  const int baseline = ThreadCount();
  EndInInit handler;
  handler.fuse = Corvenna_FUSE_Create(EndInInit::OnEvent, &handler, nullptr, 0);
  ASSERT_NE(handler.fuse, nullptr);
  EXPECT_EQ(Mount(handler.fuse, mnt), 0);
  EXPECT_EQ(handler.unmountCode, EDEADLK);
  EXPECT_FALSE(IsMountPoint(mnt));
  EXPECT_TRUE(WaitForThreadCount(baseline, 10)) << ThreadCount() << " threads";
}

}  // namespace
}  // namespace corvenna::testing
