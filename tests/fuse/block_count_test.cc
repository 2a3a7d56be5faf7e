// Files on a mount read as fully allocated: st_blocks is the size in
// 512-byte units, rounded up, and st_blksize is 4096. With no blocks, du
// shows 0 and tar -S stores a file as one hole, which extracts as zeros.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "corvenna.h"
#include "tests/fuse/mem_fs.h"
#include "tests/fuse/mount_harness.h"

namespace corvenna::testing {
namespace {

TEST(BlockCount, StatAndSparseTarSeeEveryFileFullyAllocated) {
  SKIP_WITHOUT_FUSE_DEVICE();
  TempDir dir;
  auto sh = [&](const std::string& command) { return ShellIn(dir, command); };
  ASSERT_EQ(mkdir((dir / "mnt").c_str(), 0755), 0);
  MemFs fs;
  void* fuse = Corvenna_FUSE_Create(MemFs::OnEvent, &fs, nullptr, 0);
  ASSERT_NE(fuse, nullptr);
  fs.component = fuse;
  ASSERT_EQ(Mount(fuse, dir / "mnt"), 0) << Corvenna_FUSE_GetLastError(fuse);

  sh("head -c 10485760 /dev/urandom > random.bin && cp random.bin mnt/ && touch mnt/random.bin"
     " && : > mnt/empty && printf x > mnt/one && head -c 513 /dev/zero > mnt/odd");
  EXPECT_EQ(sh("stat -c %b mnt/random.bin mnt/empty mnt/one mnt/odd"), "20480\n0\n1\n2\n");
  EXPECT_EQ(sh("stat -c %o mnt/one"), "4096\n");
  EXPECT_EQ(sh("du -k mnt/random.bin"), "10240\tmnt/random.bin\n");

  // Archived from the mount, extracted on the host and back on the mount.
  sh("mkdir out mnt/out && tar -S -cf random.tar -C mnt random.bin"
     " && tar -xf random.tar -C out && cmp random.bin out/random.bin"
     " && tar -xf random.tar -C mnt/out && cmp random.bin mnt/out/random.bin");

  EXPECT_EQ(Unmount(fuse), 0);
  Corvenna_FUSE_Destroy(fuse);
  EXPECT_FALSE(IsMountPoint(dir / "mnt"));
}

}  // namespace
}  // namespace corvenna::testing
