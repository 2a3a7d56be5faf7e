// Cooperative cancellation: a CancellationSource is cancelled once by its
// owner; the CancellationTokens that refer to it let background work notice,
// by asking IsCancellationRequested or by waiting on the source's event.
//
// A source must outlive every token that refers to it. Cancel and the state
// reads are thread-safe. Two process-wide sources exist while the library is
// loaded: one already cancelled (its event set) and one that can never be
// cancelled, to which a token without a source is bound when asked for its
// event.
#ifndef CORVENNA_FOUNDATION_SYNC_CANCELLATION_H_
#define CORVENNA_FOUNDATION_SYNC_CANCELLATION_H_

#include <atomic>
#include <cstdint>

#include "foundation/sync/manual_reset_event.h"
#include "foundation/sync/recursive_mutex.h"

namespace corvenna {

class CancellationToken;

class CancellationSource {
 public:
  // An ordinary source, not cancelled.
  CancellationSource();
  // preset 0: a source that can never be cancelled; otherwise one that is
  // cancelled from the start.
  explicit CancellationSource(int preset);
  ~CancellationSource();
  CancellationSource(const CancellationSource&) = delete;
  CancellationSource& operator=(const CancellationSource&) = delete;

  // Sets the event and wakes every waiter; later calls change nothing.
  void Cancel();
  bool IsCancellationRequested() const;
  ManualResetEvent* GetWaitEvent() { return &event_; }
  CancellationToken GetToken();
  // A heap token the caller owns (a Task takes it over); null without memory.
  CancellationToken* NewToken();

  // The already-cancelled source (true) or the never-cancellable one (false).
  static CancellationSource* GetStaticSource(bool cancelled);

 private:
  enum State { kNotCancelled = 0, kCancelling = 1, kCancelled = 2 };

  void InitObjects();

  RecursiveMutex mutex_;
  ManualResetEvent event_;
  int can_be_cancelled_;
  std::atomic<int> state_;
};

// A small value referring to a source; copies keep the id.
class CancellationToken {
 public:
  // Takes the next process-wide token id (the first is 1).
  explicit CancellationToken(CancellationSource* source);

  bool IsCancellationRequested() const;
  // A token without a source gives the never-cancellable source's event.
  // Thread-safe, also on one token shared by several threads.
  ManualResetEvent* GetWaitEvent();
  void BindNeverCanceled();
  uint64_t id() const { return id_; }

 private:
  CancellationSource* source_;
  uint64_t id_;
};

// Owner of the two process-wide sources, built and destroyed in load order.
class StaticCancellationSources {
 public:
  static void Build();
  static void Release();
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_SYNC_CANCELLATION_H_
