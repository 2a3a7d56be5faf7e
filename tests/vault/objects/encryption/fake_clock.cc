// The engine's wall clock, wrapped at link time (--wrap) so that a test can
// move it ahead: key cache lifetimes pass without waiting.
#include <atomic>

#include "tests/vault/objects/encryption/encrypted_files.h"
#include "vault/storage/file_times.h"

namespace {
std::atomic<int64_t> clock_ahead_seconds{0};
}  // namespace

extern "C" corvenna::FileTicks __real__ZN8corvenna8TicksNowEv();
extern "C" corvenna::FileTicks __wrap__ZN8corvenna8TicksNowEv() {
  return __real__ZN8corvenna8TicksNowEv() +
         corvenna::FileTicks(clock_ahead_seconds.load()) * corvenna::kFileTicksPerSecond;
}

namespace corvenna::objects_test {

void SetClockAhead(int64_t seconds) {
  clock_ahead_seconds.store(seconds);
}

}  // namespace corvenna::objects_test
