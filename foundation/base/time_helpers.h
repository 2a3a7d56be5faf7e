// Time and file helpers: the monotonic millisecond clock, calendar seconds,
// conversions between Unix time, timespec and FileTicks, a file-existence
// test, file deletion and aligned allocation.
//
// FileTicks count 100-ns intervals since 1601-01-01 00:00 UTC; Unix second s
// is (s + 11644473600) x 10^7 ticks. The conversions never check their range.
// All functions are thread-safe.
#ifndef CORVENNA_FOUNDATION_BASE_TIME_HELPERS_H_
#define CORVENNA_FOUNDATION_BASE_TIME_HELPERS_H_

#include <cstdint>
#include <ctime>

namespace corvenna {

using FileTicks = uint64_t;

constexpr int64_t kUnixEpochSecondsFrom1601 = 11644473600;
constexpr int64_t kFileTicksPerSecond = 10000000;

// Milliseconds of CLOCK_MONOTONIC: never going back, arbitrary origin.
uint64_t MonotonicMillis();
// The interval clock of the cache engine: MonotonicMillis.
inline uint64_t GetTickMillis() {
  return MonotonicMillis();
}
inline int64_t MillisToSeconds(int64_t ms) {
  return ms / 1000;
}
// Suspends the calling thread for ms milliseconds (none when ms <= 0);
// 0, or -1 when a signal cut the pause short.
int SleepMillis(int ms);

// Calendar seconds since 1970-01-01 UTC (time()).
int64_t NowSeconds();
inline int64_t TimeAddSeconds(int64_t time, int seconds) {
  return time + seconds;
}
inline int64_t TimeSpanSeconds(int64_t difference) {
  return difference;
}

FileTicks UnixToFileTicks(int64_t seconds);
// out = whole Unix seconds (negative before 1970); returns 0.
int FileTicksToUnix(int64_t ticks, int64_t& out);
// out = the sub-second part in nanoseconds; returns 0.
int FileTicksToNanos(int64_t ticks, int& out);
// Nanoseconds are truncated to 100-ns units; returns 0.
int UnixToFileTicksNs(int64_t seconds, int nanoseconds, int64_t& out);
// The same instant as seconds and nanoseconds since 1970.
void FileTicksToTimespec(int64_t ticks, timespec& out);
// The wall clock (gettimeofday) as FileTicks, in whole microseconds.
int64_t NowFileTicks();

bool FileExists(const char* path);
// unlink: 0, or the errno value when it fails.
int DeleteFile(const char* path);
// posix_memalign (alignment a power of two and a multiple of the pointer
// size); null when it fails. Release the block with free().
void* AlignedAlloc(uint64_t size, uint64_t alignment);

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_BASE_TIME_HELPERS_H_
