// The passthrough example mirrors a directory tree: cp -a, diff -r and tar
// round trips through the mount give identical trees.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/fuse/mount_harness.h"

namespace corvenna::testing {
namespace {

// The example running as a child process; stopped with a signal.
class Passthrough {
 public:
  Passthrough(const std::string& source, const std::string& mountPoint) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      execl(CORVENNA_PASSTHROUGH, CORVENNA_PASSTHROUGH, source.c_str(), mountPoint.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    output_ = out[0];
  }
  ~Passthrough() {
    Stop();
    if (output_ >= 0) close(output_);
  }
  // Waits for the example's "mounted" line.
  bool WaitMounted() {
    std::string seen;
    struct pollfd poller = {output_, POLLIN, 0};
    while (seen.find("mounted\n") == std::string::npos) {
      if (poll(&poller, 1, 30000) <= 0) return false;
      char buffer[64];
      ssize_t n = read(output_, buffer, sizeof(buffer));
      if (n <= 0) return false;
      seen.append(buffer, n);
    }
    return true;
  }
  // Sends the signal, then returns the exit status.
  int Stop(int signal = SIGTERM) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

TEST(PassthroughExample, CopyDiffAndTarRoundTripsThroughTheMountKeepTreesIdentical) {
  SKIP_WITHOUT_FUSE_DEVICE();
  TempDir dir;
  auto sh = [&](const std::string& command) { return ShellIn(dir, command); };
  sh("mkdir -p src mnt tree/a/b/c tree/empty-dir out"
     " && head -c 3000000 /dev/urandom > tree/a/large.bin"
     " && head -c 4097 /dev/urandom > tree/a/b/odd.bin && : > tree/empty"
     " && echo text > tree/a/b/c/note.txt && chmod 600 tree/a/b/c/note.txt"
     " && chmod 751 tree/a/b && touch -d @1234567890 tree/a/large.bin");
  Passthrough example(dir / "src", dir / "mnt");
  ASSERT_TRUE(example.WaitMounted());
  ASSERT_TRUE(IsMountPoint(dir / "mnt"));

  const std::string listing = "find . -printf \"%p %y %m %s\\n\" | sort";
  const std::string times = "stat -c \"%n %Y\" a/large.bin";
  sh("cp -a tree mnt/copy && diff -r tree mnt/copy && diff -r tree src/copy");
  EXPECT_EQ(sh("cd tree && " + listing), sh("cd mnt/copy && " + listing));
  EXPECT_EQ(sh("cd tree && " + times), sh("cd mnt/copy && " + times));

  sh("tar -C mnt -cf out/from-mount.tar copy && tar -C out -xf out/from-mount.tar"
     " && diff -r tree out/copy");
  sh("tar -C tree -cf out/tree.tar . && mkdir mnt/untar && tar -C mnt/untar -xf out/tree.tar"
     " && diff -r tree mnt/untar");
  EXPECT_EQ(sh("cd tree && " + listing), sh("cd mnt/untar && " + listing));
  sh("mv mnt/untar mnt/renamed && rm -r mnt/renamed mnt/copy");
  EXPECT_EQ(sh("ls -A src"), "");

  // A hang-up (the terminal closed) unmounts like SIGINT and SIGTERM.
  EXPECT_EQ(example.Stop(SIGHUP), 0);
  EXPECT_FALSE(IsMountPoint(dir / "mnt"));
}

}  // namespace
}  // namespace corvenna::testing
