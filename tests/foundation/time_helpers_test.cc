/*
 * Checks the conversions between Unix time and file ticks, the clock and sleep helpers, and a few
 * file and memory helpers. Ticks are 100 ns units with their zero 11644473600 seconds before 1970,
 * so a Unix time has that offset added. The table is converted both ways, and the results must
 * agree.
 */
#include "foundation/base/time_helpers.h"

#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace corvenna {
namespace {

TEST(FileTicksTest, ConversionTable) {
  struct Case {
    int64_t seconds;
    int nanoseconds;
    int64_t ticks;
  } cases[] = {
      {0, 0, 116444736000000000},
      {1, 999999999, 116444736019999999},
      {-1, 0, 116444735990000000},
      {-11644473600, 0, 0},
      {1700000000, 500, 116444736000000000 + 17000000000000000 + 5},
  };
  // A tick holds 100 ns, so 999999999 ns become 9999999 ticks and come back as 999999900; the
  // expected values are rounded down to match.
  for (const Case& c : cases) {
    int64_t ticks = 0;
    EXPECT_EQ(UnixToFileTicksNs(c.seconds, c.nanoseconds, ticks), 0);
    EXPECT_EQ(ticks, c.ticks) << c.seconds;
    if (c.nanoseconds == 0) {
      EXPECT_EQ(UnixToFileTicks(c.seconds), static_cast<FileTicks>(c.ticks)) << c.seconds;
    }
    int64_t seconds = 99;
    int nanos = 99;
    EXPECT_EQ(FileTicksToUnix(ticks, seconds), 0);
    EXPECT_EQ(FileTicksToNanos(ticks, nanos), 0);
    EXPECT_EQ(seconds, c.seconds);
    EXPECT_EQ(nanos, c.nanoseconds / 100 * 100);
    timespec converted = {99, 99};
    FileTicksToTimespec(ticks, converted);
    EXPECT_EQ(converted.tv_sec, c.seconds);
    EXPECT_EQ(converted.tv_nsec, c.nanoseconds / 100 * 100);
  }
}

// Times from the application are converted unchecked; far out of range
// they wrap like the unsigned form rather than overflow.
TEST(FileTicksTest, OutOfRangeSecondsWrapLikeTheUnsignedForm) {
  // Each of these times 10^7 exceeds 64 bits; the signed form must give the unsigned result modulo
  // 2^64, without signed overflow.
  for (int64_t seconds : {INT64_MAX / 1000, INT64_MIN / 1000, INT64_MAX, INT64_MIN}) {
    int64_t ticks = 0;
    UnixToFileTicksNs(seconds, 0, ticks);
    EXPECT_EQ(static_cast<FileTicks>(ticks), UnixToFileTicks(seconds)) << seconds;
  }
}

TEST(FileTicksTest, TicksBefore1970GiveNegativeSeconds) {
  int64_t seconds = 0;
  FileTicksToUnix(116444736000000000 - 86400 * kFileTicksPerSecond, seconds);
  EXPECT_EQ(seconds, -86400);
}

TEST(ClockTest, MonotonicMillisAdvancesAcrossASleep) {
  uint64_t before = GetTickMillis();
  EXPECT_EQ(SleepMillis(20), 0);
  uint64_t after = MonotonicMillis();
  // 19 instead of 20 leaves room for rounding to whole milliseconds. The difference makes sense
  // because both functions must read the same clock.
  EXPECT_GE(after - before, 19u);
  EXPECT_EQ(SleepMillis(0), 0);
  EXPECT_EQ(SleepMillis(-5), 0);
}

TEST(ClockTest, CalendarSecondsAndSpans) {
  int64_t now = NowSeconds();
  EXPECT_LE(std::abs(now - static_cast<int64_t>(time(nullptr))), 1);
  EXPECT_EQ(TimeAddSeconds(now, -60), now - 60);
  EXPECT_EQ(TimeSpanSeconds(TimeAddSeconds(now, 5) - now), 5);
  EXPECT_EQ(MillisToSeconds(1999), 1);
  // Division truncates toward zero; rounding down would give -2.
  EXPECT_EQ(MillisToSeconds(-1999), -1);
}

TEST(ClockTest, NowFileTicksIsTheWallClockInWholeMicroseconds) {
  int64_t before = 0, after = 0;
  UnixToFileTicksNs(time(nullptr), 0, before);
  int64_t now = NowFileTicks();
  // time() drops the fraction of the second, so the upper bound needs one second more.
  UnixToFileTicksNs(time(nullptr) + 1, 0, after);
  EXPECT_GE(now, before);
  EXPECT_LT(now, after);
  EXPECT_EQ(now % 10, 0) << "10 ticks a microsecond";
}

TEST(FileHelpersTest, ExistsAndDelete) {
  // A writable array, because mkstemp replaces the X characters in it.
  char path[] = "/tmp/corvenna_time_helpers_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(DeleteFile(path), 0);
  EXPECT_FALSE(FileExists(path));
  // A failed delete returns the errno value itself, not -1.
  EXPECT_EQ(DeleteFile(path), ENOENT);
  EXPECT_FALSE(FileExists(nullptr));
}

TEST(FileHelpersTest, AlignedAllocHonoursAlignment) {
  for (uint64_t alignment : {16u, 32u, 4096u}) {
    void* block = AlignedAlloc(100, alignment);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
    free(block);
  }
}

}  // namespace
}  // namespace corvenna
