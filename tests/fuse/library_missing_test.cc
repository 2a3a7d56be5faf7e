// Without libfuse only mounting fails: the probe runs in a private mount
// namespace where the libfuse file reads as empty.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/fuse/mount_harness.h"

namespace corvenna::testing {
namespace {

// The file behind libfuse.so.2 on this machine, found without loading it.
std::string LibfusePath() {
  CommandResult r = RunShell("ldconfig -p | awk '/libfuse\\.so\\.2 /{print $NF; exit}'");
  std::string path = r.output.substr(0, r.output.find('\n'));
  char resolved[PATH_MAX];
  return !path.empty() && realpath(path.c_str(), resolved) ? resolved : "";
}

TEST(LibraryMissing, MountFailsWithMinus79AndEverythingElseStillWorks) {
  std::string libfuse = LibfusePath();
  if (libfuse.empty()) GTEST_SKIP() << "libfuse is not installed here: nothing to hide";
  if (RunShell("unshare -m sh -c \"mount --bind /dev/null " + libfuse + "\"").status != 0)
    GTEST_SKIP() << "no private mount namespace here (unshare -m with a bind mount)";
  CommandResult r = RunShell("unshare -m sh -c \"mount --bind /dev/null " + libfuse + " && exec " +
                             CORVENNA_MISSING_PROBE + "\"");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("probe: ok"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace corvenna::testing
