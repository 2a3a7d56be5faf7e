// The change log that crash images are built from: replaying a prefix of
// it must give the files exactly as they were after that many changes.
#include "tests/cache/crash/host_write_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace corvenna {
namespace {

// Takes a real image and the change count after each step, then compares each image with the
// replay of that many changes. `seen` and `cuts` run in parallel, with entry 0 standing for the
// state before any step.
TEST(HostWriteLog, EveryPrefixReplaysToTheFilesAsTheyWereThen) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  ASSERT_EQ(mkdir(scratch.File("d").c_str(), 0700), 0);
  {
    // Written before Start, so its ten bytes can reach a replay only through the base image.
    int before = open(scratch.File("kept").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(pwrite(before, "0123456789", 10, 0), 10);
    close(before);
  }
  HostWriteLog log;
  log.Start(scratch.path());
  std::vector<CacheImage> seen{ReadCacheImage(scratch.path())};
  std::vector<size_t> cuts{0};
  int fd = -1;
  // Opened without O_CREAT or O_TRUNC, so it logs nothing and the first cut stays 0.
  int dir = open(scratch.File("d").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  // "kept" goes from "0123456789" to "0123ab6789", grows to 17 bytes, is cut to "0123ab" and ends
  // as "01WWab". Steps such as lseek, close and the write to the unlinked "t" log nothing, so
  // their cut repeats the previous one.
  const std::vector<std::function<void()>> steps = {
      [&] { fd = open(scratch.File("kept").c_str(), O_RDWR); },
      [&] { ASSERT_EQ(pwrite(fd, "ab", 2, 4), 2); },
      [&] { ASSERT_EQ(pwrite(fd, "xyz", 3, 14), 3); },  // past the end: a zero gap
      [&] { ASSERT_EQ(ftruncate(fd, 6), 0); },
      [&] { ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2); },
      [&] { ASSERT_EQ(write(fd, "WW", 2), 2); },
      [&] { close(fd); },
      [&] { fd = openat(dir, "new", O_RDWR | O_CREAT | O_TRUNC, 0600); },
      [&] { ASSERT_EQ(write(fd, "n", 1), 1); },
      [&] { close(fd); },
      [&] { ASSERT_EQ(rename(scratch.File("d/new").c_str(), scratch.File("moved").c_str()), 0); },
      [&] { close(open(scratch.File("d/empty").c_str(), O_WRONLY | O_CREAT, 0600)); },
      [&] { close(open(scratch.File("moved").c_str(), O_WRONLY | O_TRUNC)); },
      [&] { fd = open((scratch.path() + "//d/../t").c_str(), O_WRONLY | O_CREAT, 0600); },
      [&] { ASSERT_EQ(write(fd, "t", 1), 1); },
      [&] { ASSERT_EQ(unlink(scratch.File("t").c_str()), 0); },
      [&] { ASSERT_EQ(write(fd, "unlinked", 8), 8); },
      [&] { close(fd); },
      [&] { ASSERT_EQ(unlinkat(AT_FDCWD, scratch.File("kept").c_str(), 0), 0); },
  };
  // A failed ASSERT inside a step leaves only that lambda, and the loop goes on.
  for (const auto& step : steps) {
    step();
    seen.push_back(ReadCacheImage(scratch.path()));
    cuts.push_back(log.ChangeCount());
  }
  close(dir);
  log.Stop();
  std::FILE* outside = std::fopen(scratch.File("after").c_str(), "w");
  std::fclose(outside);
  EXPECT_EQ(log.ChangeCount(), cuts.back()) << "a change after Stop was logged";
  // The steps above log 15 changes; the two opens with O_TRUNC count twice.
  EXPECT_GT(cuts.back(), 8u);
  for (size_t k = 0; k < seen.size(); ++k) {
    SCOPED_TRACE("after step " + std::to_string(k));
    EXPECT_EQ(log.ImageAt(cuts[k]).files, seen[k].files);
  }
}

}  // namespace
}  // namespace corvenna
