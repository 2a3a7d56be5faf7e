// ManualResetEvent: a flag that threads can wait for. Set wakes every waiter
// and the flag stays set until Reset; a wait never clears it.
//
// Embedded by value with an explicit Init/Destroy pair; Set, Reset and Wait
// are thread-safe once Init succeeded and stop the process before it. Waits
// are measured on the monotonic clock in milliseconds: 0 only tests, a
// negative value waits without limit.
//
// Results, unlike the rest of the library: 1 for success, 0 for failure.
#ifndef CORVENNA_FOUNDATION_SYNC_MANUAL_RESET_EVENT_H_
#define CORVENNA_FOUNDATION_SYNC_MANUAL_RESET_EVENT_H_

#include <pthread.h>

#include <cstdint>

namespace corvenna {

class ManualResetEvent {
 public:
  // The most events one WaitForEvents call accepts.
  static constexpr int kMaxWaitEvents = 15;

  ManualResetEvent() = default;
  ~ManualResetEvent();
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  // Every event is manual-reset and starts unsignalled; the arguments are
  // accepted for callers that name those choices. 1 also when already
  // initialised, 0 when the system objects could not be created.
  int Init(int manualReset = 1, int initialState = 0);
  int Destroy();
  int Set();
  int Reset();
  // 1 when the event is (or becomes) set within the time-out, else 0.
  int Wait(long timeoutMs);
  uint32_t IsInitialised() const { return initialised_; }

  // Polls `events` (1 to 15 of them) until one is seen set (waitAll 0) or
  // each has been seen set at some moment (waitAll 1), or the time-out
  // passes. Returns the index of the event seen (the last one in wait-all
  // mode) or -1. Each pass waits up to 100 ms on every event still pending.
  static int WaitForEvents(ManualResetEvent** events, int count, int waitAll, long timeoutMs);

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t condition_;
  uint32_t signalled_ = 0;
  uint32_t initialised_ = 0;
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_SYNC_MANUAL_RESET_EVENT_H_
