// Host file access: whole-count transfers, size queries that never report a
// false 0, the descriptor-0 rule and the UTF-16 heap routines.
#include "vault/storage/plat_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

class PlatFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plat_file_XXXXXX";
    int descriptor = mkstemp(pattern);
    ASSERT_GE(descriptor, 0);
    path_ = pattern;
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
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(PlatFileWrite(file_, 123456, out.data(), 10000), 0);
  uint64_t size = 0;
  ASSERT_EQ(PlatFileGetSize(file_, &size), 0);
  EXPECT_EQ(size, 133456u);
  ASSERT_EQ(PlatFileRead(file_, 123456, in.data(), 10000), 0);
  EXPECT_EQ(in, out);
}

TEST_F(PlatFileTest, ReadThatMeetsTheEndOfFileFailsWithEio) {
  std::vector<uint8_t> bytes(8192, 1);
  ASSERT_EQ(PlatFileWrite(file_, 0, bytes.data(), 6000), 0);
  EXPECT_EQ(PlatFileRead(file_, 0, bytes.data(), 8192), EIO);
  EXPECT_EQ(PlatFileRead(file_, 6000, bytes.data(), 1), EIO);
  EXPECT_EQ(PlatFileRead(file_, 0, bytes.data(), 6000), 0);
}

TEST_F(PlatFileTest, SetSizeTruncatesAndGrowsWithZeros) {
  std::vector<uint8_t> bytes(4096, 0xAB);
  ASSERT_EQ(PlatFileWrite(file_, 0, bytes.data(), 4096), 0);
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
  EXPECT_EQ(PlatFileClose(&none), 0);
  int descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
  PlatFileHandle file = descriptor;
  EXPECT_EQ(PlatFileClose(&file), 0);
  EXPECT_EQ(file, 0);
}

TEST(PlatFileErrorTest, DescriptorZeroMovesAboveStandardError) {
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  int descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
  PlatFileHandle file = 0;
  int result = PlatFileAdopt(descriptor, &file);
  int zero_flags = fcntl(0, F_GETFD);
  dup2(saved, 0);
  close(saved);
  ASSERT_EQ(descriptor, 0);
  EXPECT_EQ(result, 0);
  EXPECT_GT(file, 2);
  EXPECT_EQ(zero_flags, -1);  // the original 0 was closed
  EXPECT_NE(fcntl(static_cast<int>(file), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(PlatFileClose(&file), 0);
}

TEST(PlatFileErrorTest, FreeSpaceAndPhysicalMemoryAreReported) {
  int descriptor = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  uint64_t room = 0, memory = 0;
  EXPECT_EQ(PlatFreeSpace(descriptor, &room), 0);
  close(descriptor);
  EXPECT_EQ(PlatPhysicalMemory(&memory), 0);
  EXPECT_GT(memory, 16u << 20);
}

TEST(UStrHeapTest, DupAndAppendTerminate) {
  char16_t* text = UStrDupN(u"abcdef", 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"abc");
  ASSERT_EQ(UStrAppendN(&text, u"XYZ", 2), 0);
  EXPECT_EQ(std::u16string(text), u"abcXY");
  free(text);
  char16_t* fresh = nullptr;
  ASSERT_EQ(UStrAppendN(&fresh, u"q", 1), 0);
  EXPECT_EQ(std::u16string(fresh), u"q");
  free(fresh);
}

TEST(UStrHeapTest, MemResizeGrowsAndFreesAtZero) {
  void* block = nullptr;
  ASSERT_EQ(PlatMemResize(&block, 64), 0);
  ASSERT_NE(block, nullptr);
  static_cast<char*>(block)[63] = 'z';
  ASSERT_EQ(PlatMemResize(&block, 4096), 0);
  EXPECT_EQ(static_cast<char*>(block)[63], 'z');
  ASSERT_EQ(PlatMemResize(&block, 0), 0);
  EXPECT_EQ(block, nullptr);
}

}  // namespace
}  // namespace corvenna
