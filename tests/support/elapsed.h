// Wall time measured around a blocking call, for tests that check a wait
// lasted (or did not last) about as long as asked.
#ifndef CORVENNA_TESTS_SUPPORT_ELAPSED_H_
#define CORVENNA_TESTS_SUPPORT_ELAPSED_H_

#include <chrono>

namespace corvenna {

using Clock = std::chrono::steady_clock;

inline long ElapsedMs(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace corvenna

#endif  // CORVENNA_TESTS_SUPPORT_ELAPSED_H_
