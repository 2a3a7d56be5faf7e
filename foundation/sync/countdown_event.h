// CountdownEvent: a counter joined to a ManualResetEvent that is set exactly
// while the count is 0.
//
// Waiters add to the count and wait on GetWaitEvent(); the producer signals
// the count down, and the call that brings it to 0 sets the event and so
// releases them. Every operation is thread-safe after Init; a negative count,
// signalling more than the count, or use before Init stops the process.
//
// Results, unlike the rest of the library: 1 for success, 0 for failure
// (Signal's 1 says the count reached 0).
#ifndef CORVENNA_FOUNDATION_SYNC_COUNTDOWN_EVENT_H_
#define CORVENNA_FOUNDATION_SYNC_COUNTDOWN_EVENT_H_

#include <cstdint>

#include "foundation/sync/manual_reset_event.h"
#include "foundation/sync/recursive_mutex.h"

namespace corvenna {

class CountdownEvent {
 public:
  CountdownEvent() = default;
  CountdownEvent(const CountdownEvent&) = delete;
  CountdownEvent& operator=(const CountdownEvent&) = delete;

  // Once; a second call changes nothing. Returns 1.
  int Init(int count);
  int Destroy();

  int GetCount();
  bool IsSet();
  // The event stays owned by this object; callers only wait on it.
  ManualResetEvent* GetWaitEvent();

  void Reset(int count);
  void AddCount(int n = 1);
  // 1 when added, 0 when another thread held the mutex (nothing changed).
  int TryAddCount(int n = 1);
  // Subtracts n (at most the count); 1 when the count is 0 afterwards.
  int Signal(int n = 1);

 private:
  void StoreCount(int count) CORVENNA_REQUIRES(mutex_);
  void CheckInitialised() const;

  uint32_t initialised_ = 0;
  RecursiveMutex mutex_;
  ManualResetEvent event_;
  int32_t count_ CORVENNA_GUARDED_BY(mutex_) = 0;
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_SYNC_COUNTDOWN_EVENT_H_
