// The writer's queue, its rounds and their tasks, its errors and the
// automatic unload. The strategies and the sending of one fragment live in
// file_writer_strategies.cc and file_writer_send.cc.
#include "cache/engine/file_writer.h"

#include <algorithm>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/file_reader.h"
#include "cache/engine/file_writer_round.h"
#include "foundation/base/result_codes.h"
#include "foundation/base/time_helpers.h"
#include "foundation/sync/threads.h"

namespace corvenna {

namespace {

// Changed ranges merge into a sorted queue, and Flush starts one task that sends them in rounds.
// RunTask repeats rounds until the queue is empty or an error or cancellation ends it;
// RestartOrFinish decides this under the task mutex, so a Flush that finds a task running can
// leave its data to it. pending_, current_, flushing_ and idle_event_ change together as a round
// starts and ends. A finished round moves to retired_, because a task cannot delete itself, and
// ReapRounds joins it later from another thread.
constexpr int kAutoUnloadRefused = 0x49000005;

// The writer whose task runs on this thread: its own Stop only cancels, and
// nothing waits for or deletes the task it runs in.
thread_local const FileWriter* t_running_writer = nullptr;

}  // namespace

FileWriter::FileWriter(CacheFile* file) : cache_(file->GetCacheObject()), file_(file) {
  queue_mutex_.Init();
  task_mutex_.Init();
  idle_event_.Init();
  // Starts out set, so WaitIdle returns at once on a writer that never flushed.
  idle_event_.Set();
  write_block_size_.store(file->GetWriteBlockSize());
}

FileWriter::~FileWriter() {
  // Comes first so that the scheduler's thread cannot start a round on a writer that is being
  // destroyed.
  if (FlushScheduler* scheduler = cache_ ? cache_->GetFlushScheduler() : nullptr)
    scheduler->Cancel(this);
  if (OnOwnTask()) {
    // Deleting the writer from its own task would wait for itself.
    Write(kFailure, "Writer deleted from its own task");
  } else {
    Stop();
    ReapRounds(true);
  }
  RecursiveMutexGuard guard(queue_mutex_);
  queue_.clear();
}

// ---- Queue ----

void FileWriter::Queue(int64_t position, int64_t count) {
  RecursiveMutexGuard guard(queue_mutex_);
  AddRange(position, count);
}

void FileWriter::Remove(int64_t position, int64_t count) {
  RecursiveMutexGuard guard(queue_mutex_);
  RemoveRange(position, count);
}

// The write and resize paths hold the queue across their own calls.
void FileWriter::Lock() CORVENNA_NO_THREAD_SAFETY_ANALYSIS {
  // The mutex is recursive, so the holder can still call Queue, Remove and IsEmpty. locked_
  // changes only while the mutex is held.
  queue_mutex_.Lock();
  ++locked_;
}

void FileWriter::Unlock() CORVENNA_NO_THREAD_SAFETY_ANALYSIS {
  --locked_;
  queue_mutex_.Unlock();
}

bool FileWriter::IsEmpty() {
  RecursiveMutexGuard guard(queue_mutex_);
  return queue_.empty();
}

// Keeps the queue sorted, with at least one unchanged byte between neighbours. With {0-9},
// {20-29}, {40-49}, adding position 5, count 16 gives last 20: the range before grows to 0-20,
// then absorbs 20-29, leaving {0-29}, {40-49}.
void FileWriter::AddRange(int64_t position, int64_t count) {
  if (count <= 0) return;
  if (position < 0) position = 0;
  const int64_t size = file_->GetSize();
  if (position >= size) return;
  count = std::min(count, size - position);
  const int64_t last = position + count - 1;
  auto at = std::lower_bound(
      queue_.begin(), queue_.end(), position,
      [](const ChangedRange& range, int64_t first) { return range.first < first; });
  size_t index = static_cast<size_t>(at - queue_.begin());
  if (at != queue_.end() && at->first == position) {
    if (at->last < last) {
      at->last = last;
      AbsorbFollowing(index);
    }
    return;
  }
  // The -1 joins ranges that merely touch: 10-19 followed by position 20 becomes one range.
  if (index > 0 && queue_[index - 1].last >= position - 1) {
    queue_[index - 1].last = std::max(queue_[index - 1].last, last);
    AbsorbFollowing(index - 1);
  } else if (at != queue_.end() && at->first <= last + 1) {
    // Lowering first keeps the order, since the range before was just found to end short of
    // position - 1.
    at->first = position;
    at->last = std::max(at->last, last);
    AbsorbFollowing(index);
  } else {
    queue_.insert(at, ChangedRange{position, last});
  }
}

// Joins into range index every following range that touches it.
void FileWriter::AbsorbFollowing(size_t index) {
  size_t next = index + 1;
  while (next < queue_.size() && queue_[next].first <= queue_[index].last + 1) {
    queue_[index].last = std::max(queue_[index].last, queue_[next].last);
    ++next;
  }
  queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(index + 1),
               queue_.begin() + static_cast<std::ptrdiff_t>(next));
}

// Builds a new list because a cut can split a range: taking position 20, count 30 out of 0-99
// leaves 0-19 and 50-99. Unlike AddRange it does not clip to the file's size, which lets
// RestartOrFinish drop a tail beyond it.
void FileWriter::RemoveRange(int64_t position, int64_t count) {
  if (count <= 0) return;
  const int64_t last = position + count - 1;
  std::vector<ChangedRange> kept;
  kept.reserve(queue_.size() + 1);
  for (const ChangedRange& range : queue_) {
    if (range.last < position || range.first > last) {
      kept.push_back(range);
      continue;
    }
    if (range.first < position) kept.push_back({range.first, position - 1});
    if (range.last > last) kept.push_back({last + 1, range.last});
  }
  queue_.swap(kept);
}

// ---- Flush and rounds ----

bool FileWriter::IsFlushing() {
  return flushing_.load();
}

void FileWriter::WaitIdle() {
  idle_event_.Wait(-1);
}

bool FileWriter::OnOwnTask() const {
  return t_running_writer == this;
}

// Under the task mutex the writer is running, waiting for a delay, or idle, and just the idle case
// opens a new round. The stored error is tested first, so a failed writer refuses to flush until
// the error is reset.
int FileWriter::Flush(int delaySeconds) {
  if (int error = GetError()) return error;
  ReapRounds(false);
  FlushScheduler* scheduler = cache_ ? cache_->GetFlushScheduler() : nullptr;
  RecursiveMutexGuard guard(task_mutex_);
  if (current_) {
    Write(kDetail, "Writer task is already running");
    return 0;
  }
  if (pending_) {
    // Waiting for its delay: a shorter one moves the start up.
    if (delaySeconds > 0 && scheduler != nullptr) {
      // A longer delay changes nothing here, as the scheduler keeps the earlier due time.
      scheduler->Schedule(this, delaySeconds);
      return 0;
    }
    // Remove, not Cancel: Cancel waits for a start in progress, and StartDelayedRound needs the
    // task mutex held here, so the two threads would deadlock.
    if (scheduler != nullptr) scheduler->Remove(this);
    return StartRoundLocked();
  }
  if (IsEmpty()) {
    Write(kDetail, "Writer task not run, nothing to flush");
    return 0;
  }
  pending_ = true;
  flushing_.store(true);
  idle_event_.Reset();
  // Cleared so that a flush waiting on this round does not report the previous one's error.
  last_round_error_.store(0);
  if (delaySeconds > 0 && scheduler != nullptr) {
    scheduler->Schedule(this, delaySeconds);
    return 0;
  }
  return StartRoundLocked();
}

void FileWriter::StartDelayedRound() {
  RecursiveMutexGuard guard(task_mutex_);
  // Stop or an undelayed Flush may have got in first; without this test a second task would start
  // or a stopped round would revive.
  if (!pending_ || current_) return;
  StartRoundLocked();
}

int FileWriter::StartRoundLocked() {
  auto round = std::make_shared<Round>();
  round->writer = this;
  round->cancel = std::make_unique<CancellationSource>();
  // The task holds a bare pointer to the round, so current_ and later retired_ must keep it alive
  // until the task is joined.
  round->task = std::make_unique<Task>(TaskEntry, round.get(), round->cancel->NewToken());
  current_ = round;
  Write(kDetail, "Starting background writer task");
  int result = round->task->Start();
  if (result != 0) {
    // Undoes what Flush set up; otherwise WaitIdle would block on a task that never runs.
    current_.reset();
    pending_ = false;
    flushing_.store(false);
    idle_event_.Set();
    return result;
  }
  Write(kDetail, "Writer task added");
  return 0;
}

int FileWriter::TaskEntry(void* round) {
  Round* self = static_cast<Round*>(round);
  // Restored afterwards instead of cleared, so that a task nested in another writer's task on this
  // thread leaves OnOwnTask right for the outer one.
  const FileWriter* outer = t_running_writer;
  t_running_writer = self->writer;
  int result = self->writer->RunTask(self);
  t_running_writer = outer;
  self->ended.store(true);
  return result;
}

int FileWriter::RunTask(Round* round) {
  Write(kDetail, "Writer task started");
  last_write_tick_.store(cache_->NowTickMillis());
  for (;;) {
    int result = RunRound(round);
    if (result == kCacheInternalOperationCanceled) {
      FinishRound(round, result);
      Write(kDetail, "Writer task finished due to ZRD_CACHE_INTERNAL_OPERATION_CANCELED");
      return result;
    }
    if (result != 0) {
      // Stored before FinishRound wakes the waiters, so they find the error in place. The task
      // itself then returns 0.
      SetError(result);
      WriteFormat(kFailure, "Error %d", result);
      WriteFormat(kDetail, "Writer task finished due to error %d", result);
      FinishRound(round, result);
      return 0;
    }
    if (!RestartOrFinish(round)) break;
    Write(kDetail, "Restarting the writer task, as the queue is not empty");
  }
  // Runs after FinishRound has marked the writer idle, and only when the last round returned 0; a
  // failing round leaves the request standing.
  RunAutoUnload();
  Write(kDetail, "Writer task finished");
  return 0;
}

int FileWriter::RunRound(Round* round) {
  if (IsCancelled(round)) return kCacheInternalOperationCanceled;
  {
    RecursiveMutexGuard guard(queue_mutex_);
    if (queue_.empty()) return 0;
  }
  last_flags_sent_.store(0);
  write_block_size_.store(file_->GetWriteBlockSize());
  const int capabilities = cache_->GetWritingCapabilities();
  int result = RunStrategy(round, capabilities);
  const uint32_t sent = last_flags_sent_.load();
  // The strategy failed after a flagged call went out, and that call carried no ending flag, so
  // the backend is still owed the end of its sequence. If the closing call fails too, its code
  // replaces the first, even a cancellation.
  if (result != 0 && sent != 0 &&
      (sent & (kRequestClosing | kRequestLastOfPass | kRequestLastOfSequence)) == 0) {
    int closing = SendClosingCall();
    if (closing != 0) result = closing;
  }
  return result;
}

// The order of the tests sets the preference. 0x2008 (random, by fragments) goes by fragments,
// 0x1008 (random, flush continuously) goes continuously, and 0x8 alone is refused as unsupported.
int FileWriter::RunStrategy(Round* round, int capabilities) {
  const bool positioned = (capabilities & (kWriteRandom | kWriteBlockAligned)) != 0;
  if (capabilities & kWriteWholeFile) return FlushWholeFile(round);
  if (positioned && (capabilities & kWriteByFragments))
    return FlushByFragments(round, capabilities);
  if ((capabilities & (kWriteContinuousFromZero | kWriteContinuous)) ||
      (positioned && (capabilities & kWriteFlushContinuously)))
    return FlushContinuously(round, capabilities);
  WriteFormat(kFailure, "Failed to flush, writing capabilities: %d", capabilities);
  return kCacheInternalUnsupportedCapabilities;
}

// Queued bytes past a truncation are dropped; data queued during the round
// runs another one.
bool FileWriter::RestartOrFinish(Round* round) {
  RecursiveMutexGuard task_guard(task_mutex_);
  {
    RecursiveMutexGuard guard(queue_mutex_);
    const int64_t size = file_->GetSize();
    // The queue is sorted, so its last range ends highest. With size 100 and a last range ending
    // at 149, this removes position 100, count 50.
    if (!queue_.empty() && queue_.back().last >= size)
      RemoveRange(size, queue_.back().last - size + 1);
    if (!queue_.empty() && !HasError() && !IsCancelled(round)) return true;
  }
  FinishRound(round, 0);
  return false;
}

void FileWriter::FinishRound(Round* round, int result) {
  RecursiveMutexGuard guard(task_mutex_);
  last_round_error_.store(result);
  // The round is retired, not destroyed, because this usually runs inside its own task.
  if (current_.get() == round) {
    retired_.push_back(std::move(current_));
    current_.reset();
  }
  pending_ = false;
  last_write_tick_.store(cache_->NowTickMillis());
  // Cleared before the event is set, so a woken waiter already sees IsFlushing return false.
  flushing_.store(false);
  idle_event_.Set();
}

void FileWriter::RunAutoUnload() {
  uint64_t expected = kRequested;
  // Claims the request in one step, so either this unload or CancelAutoUnload wins it, not both.
  if (!auto_unload_.compare_exchange_strong(expected, kUnloading)) return;
  file_->Unload(static_cast<int>(unload_mode_.load()), 1);
  auto_unload_.store(kDone);
}

void FileWriter::ReapRounds(bool all) {
  if (OnOwnTask()) return;
  std::vector<std::shared_ptr<Round>> ended;
  {
    RecursiveMutexGuard guard(task_mutex_);
    auto done = [all](const std::shared_ptr<Round>& round) { return all || round->ended.load(); };
    auto split = std::stable_partition(retired_.begin(), retired_.end(),
                                       [&](const auto& round) { return !done(round); });
    ended.assign(std::make_move_iterator(split), std::make_move_iterator(retired_.end()));
    retired_.erase(split, retired_.end());
  }
  // Waits outside the mutex, since a retired task may still need it before it returns.
  for (auto& round : ended) round->task->Wait();
}

bool FileWriter::IsCancelled(Round* round) const {
  return round->cancel->IsCancellationRequested();
}

int FileWriter::Stop() {
  if (!OnOwnTask()) {
    // Called before taking the task mutex, because it waits for a start in progress that needs
    // that mutex. The Remove below catches a delay set in between.
    if (FlushScheduler* scheduler = cache_ ? cache_->GetFlushScheduler() : nullptr)
      scheduler->Cancel(this);
  }
  std::shared_ptr<Round> running;
  {
    RecursiveMutexGuard guard(task_mutex_);
    if (FlushScheduler* scheduler = cache_ ? cache_->GetFlushScheduler() : nullptr)
      scheduler->Remove(this);
    running = current_;
    if (running) running->cancel->Cancel();
    // A delayed round has no task to finish it, so the idle state is restored here.
    if (!running && pending_) {
      pending_ = false;
      flushing_.store(false);
      idle_event_.Set();
    }
  }
  if (OnOwnTask()) return 0;
  int result = 0;
  if (running) {
    // Joined without the task mutex, which the task takes in FinishRound; the local shared_ptr
    // keeps the round alive meanwhile.
    result = running->task->Wait();
    if (result == kCacheInternalOperationCanceled) {
      Write(kWarning, "cancelled");
      result = 0;
    } else if (result != 0) {
      SetError(result);
    }
    // A task dropped before it ran never finished its round.
    RecursiveMutexGuard guard(task_mutex_);
    if (current_ == running) FinishRound(running.get(), kCacheInternalOperationCanceled);
  }
  ReapRounds(true);
  return result;
}

// ---- Errors ----

int FileWriter::GetError() {
  int error = error_.load();
  if (error != 0) return error;
  return cache_ ? cache_->GetBackendError() : 0;
}

bool FileWriter::HasError() {
  return error_.load() != 0 || (cache_ != nullptr && cache_->IsBackendFailed());
}

void FileWriter::ResetError() {
  error_.store(0);
}

void FileWriter::SetError(int code) {
  // These codes end a round without being stored, so they do not make the next Flush refuse, and
  // the queued data can be tried again.
  if (code == kCacheInternalHandlerError || code == kCacheInternalOperationCanceled ||
      code == kCacheInternalStorageOffline)
    return;
  error_.store(code);
}

int FileWriter::GetLastRoundError() {
  return last_round_error_.load();
}

// ---- Automatic unload ----

int FileWriter::EnableAutoUnload(int mode) {
  for (;;) {
    uint64_t state = auto_unload_.load();
    if (state == kRequested) {
      unload_mode_.store(static_cast<uint32_t>(mode));
      return 0;
    }
    if (state != kNone) {
      Write(kFailure, "Failed to enable automatic file unload on unloaded file");
      return kAutoUnloadRefused;
    }
    // Stored before the state turns to kRequested, so a round that claims the request reads the
    // right mode. If the exchange fails, the state is examined anew.
    unload_mode_.store(static_cast<uint32_t>(mode));
    if (auto_unload_.compare_exchange_strong(state, kRequested)) return 0;
  }
}

void FileWriter::CancelAutoUnload() {
  for (;;) {
    uint64_t state = auto_unload_.load();
    if (state == kNone || state == kDone) return;
    if (state == kRequested && auto_unload_.compare_exchange_strong(state, kNone)) return;
    // While a round is unloading, this polls until kDone, but leaves early once the file reports
    // that it is unloading.
    if (file_->IsUnloading()) return;
    ThreadSleepMs(1);
  }
}

// An unload that a round is finishing may let the file load again before
// it records that it is done.
void FileWriter::ResetAutoUnload() {
  while (auto_unload_.load() == kUnloading && !OnOwnTask()) ThreadSleepMs(1);
  uint64_t done = kDone;
  // Only kDone goes back to kNone; a request made meanwhile is kept.
  auto_unload_.compare_exchange_strong(done, kNone);
}

}  // namespace corvenna
