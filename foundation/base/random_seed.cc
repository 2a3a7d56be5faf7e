#include "foundation/base/random_seed.h"

#include <errno.h>
#include <sys/random.h>

#include <cstdlib>
#include <ctime>

#include "foundation/base/time_helpers.h"

namespace corvenna {

void RandomSeed() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t ticks = 0;
  UnixToFileTicksNs(now.tv_sec, static_cast<int>(now.tv_nsec), ticks);
  srand(static_cast<unsigned>(ticks));
}

uint32_t Random32() {
  uint32_t high = static_cast<uint32_t>(rand()) & 0x3;
  uint32_t middle = static_cast<uint32_t>(rand()) & 0x7FFF;
  uint32_t low = static_cast<uint32_t>(rand()) & 0x7FFF;
  return (high << 30) | (middle << 15) | low;
}

bool FillRandomBytes(void* out, size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t got = getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace corvenna
