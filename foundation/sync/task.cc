#include "foundation/sync/task.h"

#include <algorithm>
#include <new>

#include "foundation/sync/threads.h"

namespace corvenna {
namespace {

constexpr uint32_t kTransientStates = 1 | 2 | Task::kRunning;

std::atomic<TaskPool*> g_pool{nullptr};
// The pool whose worker the calling thread is, if any.
thread_local const TaskPool* t_worker_pool = nullptr;

long long Address(const void* pointer) {
  return static_cast<long long>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace

// The done event is set exactly once the task is finished and neither queued
// nor in a worker: from then on nothing in the library touches the task, so
// its owner may delete it as soon as Wait returns.

Task::Task(Function function, void* argument, CancellationToken* token, int option)
    : function_(function), argument_(argument), token_(token), option_(option) {
  mutex_.Init();
  done_.Init();
  if (token_ && token_->IsCancellationRequested()) Cancel();
}

Task::~Task() {
  // A task deleted while still queued (never waited for) must not stay in
  // the queue.
  if (TaskPool* pool = Pool()) pool->Unqueue(this);
  done_.Destroy();
  mutex_.Destroy();
}

TaskPool* Task::Pool() {
  return g_pool.load(std::memory_order_acquire);
}

void Task::UpdateState(uint32_t set, uint32_t clear) {
  RecursiveMutexGuard guard(mutex_);
  UpdateStateLocked(set, clear);
}

void Task::UpdateStateLocked(uint32_t set, uint32_t clear) {
  state_.store((state_.load() | set) & ~clear);
}

int Task::Start() {
  if (IsFinished()) return kCacheInternalInvalidContext;
  DebugLog::WriteFormat(kDetail, "Starting task %016llX", Address(this));
  TaskPool* pool = Pool();
  if (pool == nullptr) return kCacheInternalInvalidContext;
  return pool->Enqueue(this);
}

int Task::Wait() {
  done_.Wait(-1);
  return IsCanceled() ? kCacheInternalOperationCanceled : result_;
}

int Task::Cancel() {
  bool newly_cancelled, idle, queued;
  {
    RecursiveMutexGuard guard(mutex_);
    newly_cancelled = !IsCanceled();
    UpdateStateLocked(kCancelRequested, kTransientStates);
    AcknowledgeCancelLocked();
    idle = !queued_ && !in_worker_;
    queued = queued_;
  }
  if (!newly_cancelled) return 0;
  if (idle) {
    done_.Set();
  } else if (queued) {
    // Dropped from the queue now rather than when a worker comes to it, so
    // that Wait returns even while every worker is busy.
    if (TaskPool* pool = Pool()) pool->DropCancelled(this);
  }
  return 0;
}

void Task::AcknowledgeCancel() {
  RecursiveMutexGuard guard(mutex_);
  AcknowledgeCancelLocked();
}

void Task::AcknowledgeCancelLocked() {
  if (state_.load() & kCancelRequested)
    UpdateStateLocked(kCancelled, kTransientStates | kCancelRequested);
}

int Task::MarkCompleted() {
  bool already_finished, release_waiters;
  {
    RecursiveMutexGuard guard(mutex_);
    bool was_running = in_worker_;
    in_worker_ = false;
    already_finished = IsFinished();
    if (!already_finished) UpdateStateLocked(kCompleted, kTransientStates);
    // A task cancelled while its function ran is released here too.
    release_waiters = (was_running || !already_finished) && !queued_;
  }
  if (release_waiters) done_.Set();
  return already_finished ? kCacheInternalInvalidContext : 0;
}

bool Task::ClaimForRun() {
  RecursiveMutexGuard guard(mutex_);
  queued_ = false;
  if (IsFinished()) return false;
  in_worker_ = true;
  UpdateStateLocked(kRunning, 0);
  return true;
}

bool Task::RunHereIfQueued() {
  if (!ClaimQueued()) return false;
  RunClaimed();
  return true;
}

bool Task::ClaimQueued() {
  TaskPool* pool = Pool();
  return pool != nullptr && pool->ClaimQueued(this);
}

void Task::RunClaimed() {
  DebugLog::WriteFormat(kDetail, "Running task %016llX on the waiting thread", Address(this));
  Run();
}

void Task::Run() {
  result_ = function_ ? function_(argument_) : kFailed;
  MarkCompleted();
}

TaskPool::~TaskPool() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // When a task ends the process (exit() runs the unload hooks on this very
  // thread), waiting for every worker would wait for ourselves.
  const uint64_t self = t_worker_pool == this ? 1 : 0;
  for (;;) {
    {
      MutexLock lock(mutex_);
      if (alive_ <= self) break;
    }
    ThreadSleepMs(100);
  }
  // Every worker has left the pool's code; joining them makes sure that none
  // still runs when the library is unmapped.
  std::vector<pthread_t> exited;
  {
    MutexLock lock(mutex_);
    exited.swap(exited_);
  }
  for (pthread_t thread : exited) pthread_join(thread, nullptr);
}

void TaskPool::ReapExited() {
  // Never waits: a leaving thread may still run its per-thread destructors,
  // which can need locks that the caller of Start holds.
  auto ended = [](pthread_t thread) { return pthread_tryjoin_np(thread, nullptr) == 0; };
  exited_.erase(std::remove_if(exited_.begin(), exited_.end(), ended), exited_.end());
}

uint64_t TaskPool::Total() {
  MutexLock lock(mutex_);
  return total_;
}

uint64_t TaskPool::Busy() {
  MutexLock lock(mutex_);
  return busy_;
}

void TaskPool::InitInstance() {
  RecursiveMutex::InitSharedAttribute();
  g_pool.store(new TaskPool, std::memory_order_release);
}

void TaskPool::DestroyInstance() {
  delete g_pool.exchange(nullptr);
}

int TaskPool::Enqueue(Task* task) {
  MutexLock lock(mutex_);
  if (stopping_) return kCacheInternalInvalidContext;
  bool queued_now = false;
  int code = 0;
  if (!QueueTask(task, queued_now, code)) return code;
  const Counts counts = CountsLocked();
  code = EnsureWorker(task, queued_now);
  lock.Unlock();
  DebugLog::WriteFormat(DebugLog::kDetail,
                        "Starting task threads total: %lld, busy: %lld, pool size: %lld",
                        counts.total, counts.busy, static_cast<long long>(kPoolSize));
  if (code == 0) wake_.notify_one();
  return code;
}

bool TaskPool::QueueTask(Task* task, bool& queued_now, int& code) {
  RecursiveMutexGuard guard(task->mutex_);
  if (task->IsFinished()) {
    code = kCacheInternalInvalidContext;
    return false;
  }
  if (task->queued_ || task->in_worker_) return true;
  try {
    queue_.push_back(task);
  } catch (const std::bad_alloc&) {
    code = kOutOfMemory;
    return false;
  }
  task->queued_ = queued_now = true;
  return true;
}

int TaskPool::EnsureWorker(Task* task, bool queued_now) {
  // Every queued task needs a worker that is not running one.
  if (queue_.size() <= total_ - busy_ || total_ > kPoolSize) return 0;
  ReapExited();
  alive_++;
  int code = StartWorker();
  if (code == 0) {
    total_++;
  } else {
    alive_--;
    if (queued_now) UnqueueLocked(task);
  }
  return code;
}

bool TaskPool::UnqueueLocked(Task* task) {
  auto found = std::find(queue_.begin(), queue_.end(), task);
  if (found == queue_.end()) return false;
  queue_.erase(found);
  RecursiveMutexGuard guard(task->mutex_);
  task->queued_ = false;
  return true;
}

void TaskPool::DropCancelled(Task* task) {
  MutexLock lock(mutex_);
  // Not found: a worker took it and releases it.
  if (UnqueueLocked(task)) task->done_.Set();
}

bool TaskPool::ClaimQueued(Task* task) {
  MutexLock lock(mutex_);
  if (!UnqueueLocked(task)) return false;
  if (task->ClaimForRun()) return true;
  // Cancelled while queued: its Cancel left the release to whoever takes it.
  task->done_.Set();
  return false;
}

void TaskPool::Unqueue(Task* task) {
  MutexLock lock(mutex_);
  UnqueueLocked(task);
}

int TaskPool::StartWorker() {
  // Each living worker adds its handle to exited_ when it leaves, under the
  // mutex, where it must not fail.
  try {
    exited_.reserve(exited_.size() + alive_);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  pthread_t thread;
  return pthread_create(&thread, nullptr, WorkerThreadEntry, this);
}

void* TaskPool::WorkerThreadEntry(void* pool) {
  static_cast<TaskPool*>(pool)->RunWorker();
  return nullptr;
}

void TaskPool::RunWorker() {
  t_worker_pool = this;
  MutexLock lock(mutex_);
  const Counts start = CountsLocked();
  lock.Unlock();
  DebugLog::WriteFormat(DebugLog::kDetail,
                        "Task thread method begin, threads total: %lld, busy: %lld", start.total,
                        start.busy);
  lock.Lock();
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) {
        total_--;
        break;
      }
      lock.Wait(wake_);
      continue;
    }
    Task* task = queue_.front();
    queue_.pop_front();
    if (!task->ClaimForRun()) {
      // Cancelled while queued: dropped unrun, and its Wait released.
      task->done_.Set();
      continue;
    }
    if (RunOne(task)) break;
  }
  // The last touch of the pool: its destructor may run once this is released.
  exited_.push_back(pthread_self());
  alive_--;
}

bool TaskPool::RunOne(Task* task) {
  busy_++;
  const Counts before = CountsLocked();
  mutex_.Unlock();
  DebugLog::WriteFormat(DebugLog::kDetail,
                        "Task thread method task found %016llX, threads total: %lld, busy: %lld",
                        Address(task), before.total, before.busy);
  task->Run();  // from here on the task may be deleted by its owner
  mutex_.Lock();
  busy_--;
  const Counts after = CountsLocked();
  // A surplus worker stays while the queue holds a task that no idle
  // worker is left for: leaving then would strand it behind busy workers.
  const uint64_t idle_others = total_ - busy_ - 1;
  const bool surplus = total_ > kPoolSize && queue_.size() <= idle_others;
  if (surplus) total_--;
  mutex_.Unlock();
  DebugLog::WriteFormat(DebugLog::kDetail,
                        "task thread method task completed, threads total: %lld, busy: %lld",
                        after.total, after.busy);
  if (surplus)
    DebugLog::WriteFormat(DebugLog::kDetail,
                          "task thread method too many worker threads, threads total: %lld, "
                          "busy: %lld, pool size: %lld",
                          after.total - 1, after.busy, static_cast<long long>(kPoolSize));
  mutex_.Lock();
  return surplus;
}

}  // namespace corvenna
