#include "foundation/sync/manual_reset_event.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "foundation/base/fatal.h"

namespace corvenna {
namespace {

constexpr long kPollSliceMs = 100;

timespec MonotonicDeadline(long timeoutMs) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += (timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left before `deadline`, rounded up so that a wait never ends
// early; 0 once it has passed.
long MsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<long>(left) : 0;
}

}  // namespace

ManualResetEvent::~ManualResetEvent() {
  if (initialised_) Destroy();
}

int ManualResetEvent::Init(int, int) {
  if (initialised_) return 1;
  signalled_ = 0;
  if (pthread_mutex_init(&mutex_, nullptr) != 0) return 0;
  pthread_condattr_t attribute;
  bool built = pthread_condattr_init(&attribute) == 0;
  if (built) {
    built = pthread_condattr_setclock(&attribute, CLOCK_MONOTONIC) == 0 &&
            pthread_cond_init(&condition_, &attribute) == 0;
    pthread_condattr_destroy(&attribute);
  }
  if (!built) {
    pthread_mutex_destroy(&mutex_);
    return 0;
  }
  initialised_ = 1;
  return 1;
}

int ManualResetEvent::Destroy() {
  if (!initialised_) return 1;
  initialised_ = 0;
  pthread_cond_destroy(&condition_);
  pthread_mutex_destroy(&mutex_);
  return 1;
}

int ManualResetEvent::Set() {
  CORVENNA_ASSERT(initialised_, "ManualResetEvent used before Init");
  if (pthread_mutex_lock(&mutex_) != 0) return 0;
  signalled_ = 1;
  int error = pthread_cond_broadcast(&condition_);
  pthread_mutex_unlock(&mutex_);
  return error == 0 ? 1 : 0;
}

int ManualResetEvent::Reset() {
  CORVENNA_ASSERT(initialised_, "ManualResetEvent used before Init");
  if (pthread_mutex_lock(&mutex_) != 0) return 0;
  signalled_ = 0;
  pthread_mutex_unlock(&mutex_);
  return 1;
}

int ManualResetEvent::Wait(long timeoutMs) {
  CORVENNA_ASSERT(initialised_, "ManualResetEvent used before Init");
  if (pthread_mutex_lock(&mutex_) != 0) return 0;
  if (timeoutMs < 0) {
    while (!signalled_)
      if (pthread_cond_wait(&condition_, &mutex_) != 0) break;
  } else if (timeoutMs > 0) {
    timespec deadline = MonotonicDeadline(timeoutMs);
    while (!signalled_)
      if (pthread_cond_timedwait(&condition_, &mutex_, &deadline) != 0) break;
  }
  int result = signalled_ ? 1 : 0;
  pthread_mutex_unlock(&mutex_);
  return result;
}

int ManualResetEvent::WaitForEvents(ManualResetEvent** events, int count, int waitAll,
                                    long timeoutMs) {
  if (count < 1 || count > kMaxWaitEvents) return -1;
  bool pending[kMaxWaitEvents];
  for (int i = 0; i < count; i++) {
    CORVENNA_ASSERT(events[i] != nullptr, "WaitForEvents given a null event");
    CORVENNA_ASSERT(events[i]->IsInitialised(), "WaitForEvents given an event before Init");
    pending[i] = true;
  }
  // Longer limits would overflow the clock; a century is without limit too.
  constexpr long kLongestWaitMs = 100L * 365 * 24 * 3600 * 1000;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::min(timeoutMs, kLongestWaitMs));
  int seen = 0;
  for (;;) {
    int last = -1;
    for (int i = 0; i < count && last < 0; i++) {
      if (!pending[i]) continue;
      long slice = kPollSliceMs;
      if (timeoutMs == 0) slice = 0;
      if (timeoutMs > 0 && MsUntil(deadline) < slice) slice = MsUntil(deadline);
      if (events[i]->Wait(slice)) {
        pending[i] = false;
        last = i;
        seen++;
      }
    }
    if (last >= 0 && (!waitAll || seen == count)) return last;
    if (timeoutMs == 0 || (timeoutMs > 0 && MsUntil(deadline) == 0)) return -1;
  }
}

}  // namespace corvenna
