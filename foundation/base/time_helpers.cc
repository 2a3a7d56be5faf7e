#include "foundation/base/time_helpers.h"

#include <errno.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace corvenna {

uint64_t MonotonicMillis() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

int SleepMillis(int ms) {
  // 64-bit microseconds: ms x 1000 does not fit usleep's 32-bit argument.
  int64_t micros = ms > 0 ? static_cast<int64_t>(ms) * 1000 : 0;
  timespec pause = {static_cast<time_t>(micros / 1000000),
                    static_cast<long>(micros % 1000000) * 1000};
  return nanosleep(&pause, nullptr);
}

int64_t NowSeconds() {
  return static_cast<int64_t>(time(nullptr));
}

FileTicks UnixToFileTicks(int64_t seconds) {
  return static_cast<FileTicks>(kUnixEpochSecondsFrom1601 * kFileTicksPerSecond) +
         static_cast<FileTicks>(seconds) * kFileTicksPerSecond;
}

int FileTicksToUnix(int64_t ticks, int64_t& out) {
  out = ticks / kFileTicksPerSecond - kUnixEpochSecondsFrom1601;
  return 0;
}

int FileTicksToNanos(int64_t ticks, int& out) {
  out = static_cast<int>(ticks % kFileTicksPerSecond) * 100;
  return 0;
}

int UnixToFileTicksNs(int64_t seconds, int nanoseconds, int64_t& out) {
  // Unsigned, so that a time far out of range wraps instead of overflowing:
  // callers pass application-supplied times unchecked.
  uint64_t ticks =
      (static_cast<uint64_t>(seconds) + kUnixEpochSecondsFrom1601) * kFileTicksPerSecond +
      static_cast<uint64_t>(nanoseconds / 100);
  out = static_cast<int64_t>(ticks);
  return 0;
}

void FileTicksToTimespec(int64_t ticks, timespec& out) {
  int64_t seconds = 0;
  int nanoseconds = 0;
  FileTicksToUnix(ticks, seconds);
  FileTicksToNanos(ticks, nanoseconds);
  out.tv_sec = seconds;
  out.tv_nsec = nanoseconds;
}

int64_t NowFileTicks() {
  timeval now;
  gettimeofday(&now, nullptr);
  int64_t ticks = 0;
  UnixToFileTicksNs(now.tv_sec, static_cast<int>(now.tv_usec * 1000), ticks);
  return ticks;
}

bool FileExists(const char* path) {
  return path != nullptr && access(path, F_OK) == 0;
}

int DeleteFile(const char* path) {
  return unlink(path) == 0 ? 0 : errno;
}

void* AlignedAlloc(uint64_t size, uint64_t alignment) {
  void* block = nullptr;
  if (posix_memalign(&block, alignment, size) != 0) return nullptr;
  return block;
}

}  // namespace corvenna
