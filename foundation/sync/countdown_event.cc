#include "foundation/sync/countdown_event.h"

#include "foundation/base/fatal.h"

namespace corvenna {

int CountdownEvent::Init(int count) {
  CORVENNA_ASSERT(count >= 0, "CountdownEvent count below 0");
  if (initialised_) return 1;
  mutex_.Init();
  event_.Init();
  {
    RecursiveMutexGuard guard(mutex_);
    StoreCount(count);
  }
  initialised_ = 1;
  return 1;
}

int CountdownEvent::Destroy() {
  if (!initialised_) return 1;
  mutex_.Destroy();
  event_.Destroy();
  initialised_ = 0;
  return 1;
}

void CountdownEvent::CheckInitialised() const {
  CORVENNA_ASSERT(initialised_, "CountdownEvent used before Init");
}

void CountdownEvent::StoreCount(int count) {
  count_ = count;
  if (count == 0)
    event_.Set();
  else
    event_.Reset();
}

int CountdownEvent::GetCount() {
  CheckInitialised();
  RecursiveMutexGuard guard(mutex_);
  return count_;
}

bool CountdownEvent::IsSet() {
  return GetCount() == 0;
}

ManualResetEvent* CountdownEvent::GetWaitEvent() {
  CheckInitialised();
  return &event_;
}

void CountdownEvent::Reset(int count) {
  CORVENNA_ASSERT(count >= 0, "CountdownEvent count below 0");
  CheckInitialised();
  RecursiveMutexGuard guard(mutex_);
  StoreCount(count);
}

void CountdownEvent::AddCount(int n) {
  CORVENNA_ASSERT(n >= 0, "CountdownEvent count below 0");
  CheckInitialised();
  RecursiveMutexGuard guard(mutex_);
  StoreCount(count_ + n);
}

int CountdownEvent::TryAddCount(int n) {
  CORVENNA_ASSERT(n >= 0, "CountdownEvent count below 0");
  CheckInitialised();
  if (!mutex_.TryLock()) return 0;
  StoreCount(count_ + n);
  mutex_.Unlock();
  return 1;
}

int CountdownEvent::Signal(int n) {
  CheckInitialised();
  CORVENNA_ASSERT(n >= 0, "CountdownEvent count below 0");
  RecursiveMutexGuard guard(mutex_);
  CORVENNA_ASSERT(n <= count_, "CountdownEvent signalled more than its count");
  count_ -= n;
  int reached_zero = count_ == 0 ? 1 : 0;
  if (reached_zero) event_.Set();
  return reached_zero;
}

}  // namespace corvenna
