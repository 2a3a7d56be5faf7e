#include "foundation/sync/shared_lock.h"

#include <pthread.h>

#include "foundation/base/fatal.h"

namespace corvenna {
namespace {

uint64_t CurrentThread() {
  return static_cast<uint64_t>(pthread_self());
}

}  // namespace

SharedLock::~SharedLock() {
  if (initialised_) Destroy();
}

int SharedLock::Init() {
  if (initialised_) return 1;
  Guard guard(guard_);
  reader_count_ = writer_depth_ = waiting_reads_ = sleepers_ = 0;
  writer_thread_ = 0;
  for (int i = 0; i < kTrackedThreads; i++) {
    tracked_threads_[i] = 0;
    tracked_counts_[i] = 0;
  }
  initialised_ = 1;
  return 1;
}

int SharedLock::Destroy() {
  if (!initialised_) return 1;
  Guard guard(guard_);
  reader_count_ = writer_depth_ = waiting_reads_ = 0;
  writer_thread_ = 0;
  for (int i = 0; i < kTrackedThreads; i++) {
    tracked_threads_[i] = 0;
    tracked_counts_[i] = 0;
  }
  initialised_ = 0;
  return 1;
}

void SharedLock::CheckInitialised() const {
  CORVENNA_ASSERT(initialised_, "SharedLock used before Init");
}

void SharedLock::NestInWrite() {
  CORVENNA_ASSERT(writer_depth_ > 0, "SharedLock read by a writer that has only claimed it");
  writer_depth_++;
}

void SharedLock::WakeWaiters() {
  if (sleepers_ > 0) wake_.notify_all();
}

void SharedLock::Block(Guard& guard, uint32_t own, bool& registered) {
  if (!registered && own > 0) {
    // A writer waiting for the readers to drain may now count these reads
    // as those of a blocked thread.
    waiting_reads_ += own;
    registered = true;
    WakeWaiters();
  }
  sleepers_++;
  guard.Wait(wake_);
  sleepers_--;
}

void SharedLock::Unblock(uint32_t own, bool registered) {
  if (registered) waiting_reads_ -= own;
}

int SharedLock::LockRead() {
  CheckInitialised();
  const uint64_t self = CurrentThread();
  Guard guard(guard_);
  for (;;) {
    if (writer_thread_ == self) {
      NestInWrite();
      reader_count_++;
      return 1;
    }
    if (writer_depth_ == 0) {
      reader_count_++;
      return 1;
    }
    sleepers_++;
    guard.Wait(wake_);
    sleepers_--;
  }
}

int SharedLock::LockReadTracked() {
  CheckInitialised();
  const uint64_t self = CurrentThread();
  Guard guard(guard_);
  const uint32_t own = TrackedReadCount(self);
  bool registered = false;
  for (;;) {
    if ((writer_thread_ == self || writer_thread_ == 0) && EnterTrackedRead(self)) {
      Unblock(own, registered);
      return 1;
    }
    Block(guard, own, registered);  // another writer, or the table is full
  }
}

bool SharedLock::EnterTrackedRead(uint64_t self) {
  const bool nested = writer_thread_ == self;
  if (nested) NestInWrite();
  if (!AddTrackedRead(self)) {
    if (nested) writer_depth_--;
    return false;
  }
  reader_count_++;
  return true;
}

int SharedLock::LockWrite() {
  CheckInitialised();
  const uint64_t self = CurrentThread();
  Guard guard(guard_);
  const uint32_t own = TrackedReadCount(self);
  bool registered = false;
  for (;;) {
    if (writer_thread_ == 0) writer_thread_ = self;  // claim: new tracked readers now wait
    if (writer_thread_ == self) {
      int32_t others_waiting = waiting_reads_ - (registered ? static_cast<int32_t>(own) : 0);
      if (writer_depth_ > 0 || reader_count_ <= 0 ||
          reader_count_ - others_waiting == static_cast<int32_t>(own)) {
        writer_depth_++;
        Unblock(own, registered);
        return 1;
      }
    }
    Block(guard, own, registered);
  }
}

void SharedLock::ReleaseRead(uint64_t self) {
  if (writer_thread_ == self) {
    CORVENNA_ASSERT(writer_depth_ >= 2, "SharedLock read released by its writer out of order");
    writer_depth_--;
  } else {
    CORVENNA_ASSERT(writer_depth_ == 0, "SharedLock read released while another thread writes");
  }
  CORVENNA_ASSERT(reader_count_ > 0, "SharedLock read released that nobody holds");
  reader_count_--;
}

int SharedLock::UnlockRead() {
  CheckInitialised();
  Guard guard(guard_);
  ReleaseRead(CurrentThread());
  WakeWaiters();
  return 1;
}

int SharedLock::UnlockReadTracked() {
  CheckInitialised();
  const uint64_t self = CurrentThread();
  Guard guard(guard_);
  CORVENNA_ASSERT(TrackedReadCount(self) > 0, "SharedLock tracked read released that is not held");
  ReleaseRead(self);
  RemoveTrackedRead(self);
  WakeWaiters();
  return 1;
}

int SharedLock::UnlockWrite() {
  CheckInitialised();
  Guard guard(guard_);
  CORVENNA_ASSERT(writer_thread_ == CurrentThread(),
                  "SharedLock write released by a thread that does not hold it");
  CORVENNA_ASSERT(writer_depth_ > 0, "SharedLock write released that is only claimed");
  if (--writer_depth_ == 0) {
    writer_thread_ = 0;
    WakeWaiters();
  }
  return 1;
}

int SharedLock::TryLockRead() {
  CheckInitialised();
  const uint64_t self = CurrentThread();
  if (!guard_.TryLock()) return 0;
  Guard guard(guard_, std::adopt_lock);
  CORVENNA_ASSERT(TrackedReadCount(self) == 0, "SharedLock TryLockRead by a tracked reader");
  if (writer_thread_ == self) {
    NestInWrite();
  } else if (writer_depth_ > 0) {
    return 0;
  }
  reader_count_++;
  return 1;
}

int SharedLock::TryLockReadTracked() {
  CheckInitialised();
  const uint64_t self = CurrentThread();
  if (!guard_.TryLock()) return 0;
  Guard guard(guard_, std::adopt_lock);
  if (writer_thread_ != self && writer_thread_ != 0) return 0;
  return EnterTrackedRead(self) ? 1 : 0;
}

int SharedLock::TryLockWrite() {
  CheckInitialised();
  const uint64_t self = CurrentThread();
  if (!guard_.TryLock()) return 0;
  Guard guard(guard_, std::adopt_lock);
  if (reader_count_ > 0 || (writer_thread_ != 0 && writer_thread_ != self)) return 0;
  writer_thread_ = self;
  writer_depth_++;
  return 1;
}

bool SharedLock::AddTrackedRead(uint64_t thread) {
  int free_slot = -1;
  for (int i = 0; i < kTrackedThreads; i++) {
    if (tracked_threads_[i] == thread) {
      tracked_counts_[i]++;
      return true;
    }
    if (tracked_threads_[i] == 0 && free_slot < 0) {
      CORVENNA_ASSERT(tracked_counts_[i] == 0, "SharedLock free tracked slot with a count");
      free_slot = i;
    }
  }
  if (free_slot < 0) return false;
  tracked_threads_[free_slot] = thread;
  tracked_counts_[free_slot] = 1;
  return true;
}

void SharedLock::RemoveTrackedRead(uint64_t thread) {
  for (int i = 0; i < kTrackedThreads; i++) {
    if (tracked_threads_[i] != thread) continue;
    CORVENNA_ASSERT(tracked_counts_[i] > 0, "SharedLock tracked slot without a count");
    if (--tracked_counts_[i] == 0) tracked_threads_[i] = 0;
    return;
  }
  CORVENNA_FATAL("SharedLock tracked read released by a thread without one");
}

uint32_t SharedLock::TrackedReadCount(uint64_t thread) const {
  for (int i = 0; i < kTrackedThreads; i++)
    if (tracked_threads_[i] == thread) return tracked_counts_[i];
  return 0;
}

}  // namespace corvenna
