// MovedClock: the cache clocks of a test, standing still until the test
// moves them. Both clocks move together: a step of n seconds is n x 1000
// ticks. Install it with CacheObject::SetClock before the cache opens.
//
// Thread safety: read by the cache's threads while the test moves it.
#ifndef CORVENNA_TESTS_CACHE_SUPPORT_MOVED_CLOCK_H_
#define CORVENNA_TESTS_CACHE_SUPPORT_MOVED_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "cache/component/cache_object.h"

namespace corvenna {

class MovedClock : public CacheClock {
 public:
  // A calendar time well past 1970 and a tick far from 0, as real ones are.
  static constexpr int64_t kStartSeconds = 1800000000;
  static constexpr int64_t kStartTick = 50000000;

  int64_t TickMillis() override { return tick_.load(); }
  int64_t UnixSeconds() override { return seconds_.load(); }

  void AdvanceSeconds(int64_t seconds) {
    seconds_.fetch_add(seconds);
    tick_.fetch_add(seconds * 1000);
  }
  // Only the tick clock; the calendar follows whole seconds of it.
  void AdvanceMillis(int64_t millis) {
    int64_t before = tick_.fetch_add(millis);
    seconds_.fetch_add((before + millis) / 1000 - before / 1000);
  }

 private:
  std::atomic<int64_t> tick_{kStartTick};
  std::atomic<int64_t> seconds_{kStartSeconds};
};

}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_SUPPORT_MOVED_CLOCK_H_
