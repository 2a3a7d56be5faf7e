// Task and TaskPool: background work run on the process-wide pool of worker
// threads.
//
// A Task wraps a function and its argument. Start queues it and makes sure a
// worker will run it; Wait blocks until it has run (or was dropped after a
// cancel) and returns the function's result. The code that creates a task
// owns it and deletes it only after Wait returned; the pool only points at
// queued tasks. A task owns its CancellationToken; the function watches the
// token to stop early. Start, Wait and the state reads are thread-safe.
//
// The pool is sized for 16 workers. A worker is started when a task is queued
// and no idle worker is left for it, while at most 16 exist (so a 17th can
// exist); a worker leaves after finishing a task while more than 16 exist
// (unless a queued task would be left without an idle worker), and
// every worker leaves when the pool is destroyed at unload, which waits for
// them. Idle workers sleep until a task is queued. Every step is logged at
// level 4.
#ifndef CORVENNA_FOUNDATION_SYNC_TASK_H_
#define CORVENNA_FOUNDATION_SYNC_TASK_H_

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "foundation/base/mutex.h"
#include "foundation/base/result_codes.h"
#include "foundation/base/thread_annotations.h"
#include "foundation/log/debug_log.h"
#include "foundation/sync/cancellation.h"
#include "foundation/sync/manual_reset_event.h"
#include "foundation/sync/recursive_mutex.h"

namespace corvenna {

class TaskPool;

class Task : public DebugLog {
 public:
  using Function = int (*)(void* argument);
  enum StateFlag : uint32_t {
    kRunning = 4,
    kCancelRequested = 8,
    kCancelled = 16,
    kCompleted = 64,
  };

  // Takes over `token` (may be null). A task whose token is already
  // cancelled is cancelled at once and never runs. `option` is kept for
  // callers that pass one; every caller passes 1.
  Task(Function function, void* argument, CancellationToken* token, int option = 1);
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // 0; kCacheInternalInvalidContext for a finished task or without a
  // pool; the thread-creation error or kOutOfMemory, in which cases
  // the task is not queued. Starting a queued or running task changes nothing.
  int Start();
  // The function's result (kFailed without a function), or
  // kCacheInternalOperationCanceled for a cancelled task.
  int Wait();
  // Marks the task cancelled; a queued task is dropped without running.
  int Cancel();
  void AcknowledgeCancel();
  // Called by the worker after the function returned; releases Wait.
  // kCacheInternalInvalidContext when the task was already finished.
  int MarkCompleted();

  // Runs a task that is queued and not yet taken by a worker on the calling
  // thread, and completes it as a worker would: Wait then returns its
  // result. False, with nothing done, when no worker could take it now
  // (running, finished, never started). A thread that waits for such a task
  // so never needs a free worker.
  bool RunHereIfQueued();
  // The two halves of RunHereIfQueued, for an owner that must find the task
  // under a lock of its own: once ClaimQueued returned true the task counts
  // as running (its Wait holds until RunClaimed completed it), so the owner
  // may let go of that lock before it calls RunClaimed.
  bool ClaimQueued();
  void RunClaimed();

  bool IsCanceled() const { return (state_.load() & (kCancelRequested | kCancelled)) != 0; }
  bool IsFinished() const {
    return (state_.load() & (kCancelRequested | kCancelled | kCompleted)) != 0;
  }
  // state = (state | set) & ~clear, with the task's mutex held.
  void UpdateState(uint32_t set, uint32_t clear);

  // The process-wide pool; null before the load-order statics ran.
  static TaskPool* Pool();

 private:
  friend class TaskPool;

  void UpdateStateLocked(uint32_t set, uint32_t clear) CORVENNA_REQUIRES(mutex_);
  void AcknowledgeCancelLocked() CORVENNA_REQUIRES(mutex_);
  // Worker side, both under the task's mutex: claims a popped task for a
  // run (false when it was cancelled and is to be dropped).
  bool ClaimForRun();
  void Run();

  RecursiveMutex mutex_;
  ManualResetEvent done_;
  std::atomic<uint32_t> state_{0};
  Function function_;
  void* argument_;
  std::unique_ptr<CancellationToken> token_;
  [[maybe_unused]] int option_;  // kept for the task's creator; nothing reads it
  int result_ = 0;
  // queued_ is changed only with the pool's mutex held too.
  bool queued_ CORVENNA_GUARDED_BY(mutex_) = false;
  bool in_worker_ CORVENNA_GUARDED_BY(mutex_) = false;
};

class TaskPool {
 public:
  static constexpr uint64_t kPoolSize = 16;

  TaskPool() = default;
  // Wakes every worker and waits, in 100 ms steps, until all have left.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Worker threads that exist, and those running a task.
  uint64_t Total();
  uint64_t Busy();

  // Built and destroyed in load order.
  static void InitInstance();
  static void DestroyInstance();

 private:
  friend class Task;

  // Worker counts for a log line, read under the pool's mutex.
  struct Counts {
    long long total;
    long long busy;
  };

  int Enqueue(Task* task);
  // Queues the task unless it is finished, queued or running; false with
  // `code` set when it cannot be queued.
  bool QueueTask(Task* task, bool& queued_now, int& code) CORVENNA_REQUIRES(mutex_);
  // Starts a worker when the queue holds more tasks than idle workers.
  int EnsureWorker(Task* task, bool queued_now) CORVENNA_REQUIRES(mutex_);
  // Takes `task` out of the queue when it is there.
  void Unqueue(Task* task);
  // Takes a queued task out of the queue for the calling thread to run;
  // a task cancelled meanwhile is dropped as a worker would drop it.
  bool ClaimQueued(Task* task);
  bool UnqueueLocked(Task* task) CORVENNA_REQUIRES(mutex_);
  // Takes a cancelled task out of the queue and releases its Wait, unless a
  // worker has already taken it (the worker then does both).
  void DropCancelled(Task* task);
  // Starts a joinable worker thread.
  int StartWorker() CORVENNA_REQUIRES(mutex_);
  void RunWorker();
  // Runs one popped task, releasing the caller's hold of the mutex around
  // the run and the log lines; true when this worker is surplus and leaves.
  bool RunOne(Task* task) CORVENNA_REQUIRES(mutex_);
  // Joins the exited workers whose threads have ended.
  void ReapExited() CORVENNA_REQUIRES(mutex_);
  Counts CountsLocked() const CORVENNA_REQUIRES(mutex_) {
    return {static_cast<long long>(total_), static_cast<long long>(busy_)};
  }
  static void* WorkerThreadEntry(void* pool);

  Mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task*> queue_ CORVENNA_GUARDED_BY(mutex_);
  uint64_t total_ CORVENNA_GUARDED_BY(mutex_) = 0;  // counted from the start of the thread
  uint64_t busy_ CORVENNA_GUARDED_BY(mutex_) = 0;
  uint64_t alive_ CORVENNA_GUARDED_BY(mutex_) = 0;  // threads that still run pool code
  // Workers that have left the pool's code and are yet to be joined.
  std::vector<pthread_t> exited_ CORVENNA_GUARDED_BY(mutex_);
  bool stopping_ CORVENNA_GUARDED_BY(mutex_) = false;
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_SYNC_TASK_H_
