// The reader's tasks: their start and stop, the round loop that chooses and
// reads chunks, the calls to the backend and what their answers do.
#include <algorithm>
#include <new>
#include <optional>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/file_reader.h"
#include "foundation/base/result_codes.h"

namespace corvenna {

namespace {

// Start launches one task, or several for concurrent random reading, and each repeats rounds until
// FinishRound finds no more work or the reader is cancelled. A round sets the first flags, then
// chooses a chunk, calls the backend, stores the bytes and wakes the waiters, chunk after chunk,
// until EndRound closes the sequence. A lone task carries the sequence in the flags of its chunks,
// while concurrent tasks share one that the first opens and the last closes with calls that carry
// no data. Backend calls run outside the queue mutex, so state they depend on is copied under it
// first.
constexpr int kCanceled = kCacheInternalOperationCanceled;
constexpr int kSerialiseFile = 2;
constexpr int kSerialiseConcurrent = 4;
constexpr int kChunkTooLarge = 0x49000004;
constexpr int kBufferNotAllocated = 0x8001101;
// A request with one of these ends its sequence; no closing call follows.
constexpr uint32_t kEndsSequence =
    kRequestClosing | kRequestWholeFile | kRequestLastOfPass | kRequestLastOfSequence;

// One of the two bits is always set, so last_flags_sent_ is nonzero as soon as a chunk request
// went out; EndRound relies on that.
uint32_t EndFlag(int reachesEnd) {
  return reachesEnd ? kRequestToEnd : kRequestNotToEnd;
}

}  // namespace

FileReader::~FileReader() {
  // Stop comes before the locks: the tasks need both mutexes to finish, and joining them with the
  // locks held would deadlock.
  Stop();
  RecursiveMutexGuard tasks(task_mutex_);
  RecursiveMutexGuard queue(queue_mutex_);
  ClearAll();
}

bool FileReader::IsRunning() {
  RecursiveMutexGuard guard(task_mutex_);
  // Counts tasks whose rounds have not ended. It can be 0 while a task function is still
  // returning.
  return task_count_ > 0;
}

bool FileReader::IsCancelled(TaskContext* context) const {
  return context->source->IsCancellationRequested();
}

void FileReader::Start() {
  RecursiveMutexGuard guard(task_mutex_);
  // A running task needs no help: FinishRound looks at the queue under both mutexes before the
  // task gives up, so new ranges are seen.
  if (task_count_ >= 1) {
    Write(kDetail, "Reader task is already running");
    return;
  }
  Write(kDetail, "Starting background reader task");
  // Every old task has ended its rounds; Wait holds until it returned.
  for (auto& task : tasks_) task->Wait();
  // Contexts and the cancellation source may go only after the waits above, since the tasks use
  // both until they return.
  tasks_.clear();
  contexts_.clear();
  cancel_.reset();
  const int caps = cache_->GetReadingCapabilities();
  const int threads = cache_->GetMaxReaderThreadsPerFile();
  int count = 1;
  // Only random reading can be split among tasks, because the other modes follow a fixed order or
  // read everything at once.
  if (cache_->GetSerializationMode() == kSerialiseConcurrent && threads > 0 &&
      (caps & kReadRandom) && !(caps & kReadWholeFile))
    count = threads;
  {
    RecursiveMutexGuard queue(queue_mutex_);
    concurrent_ = count > 1;
    opened_ = 0;
    closing_done_ = 1;
    openers_ = 0;
    open_result_ = 0;
  }
  opened_event_.Reset();
  closed_event_.Set();
  cancel_ = std::make_unique<CancellationSource>();
  WriteFormat(kDetail, "Reader task starting in %d threads", count);
  int failure = 0;
  for (int i = 0; i < count; ++i) {
    auto context = std::make_unique<TaskContext>();
    context->reader = this;
    context->source = cancel_.get();
    auto task = std::make_unique<Task>(TaskEntry, context.get(), cancel_->NewToken());
    ++task_count_;
    int code = task->Start();
    if (code != 0) {
      // Never queued: nothing will run it or release its Wait.
      --task_count_;
      failure = code;
      continue;
    }
    contexts_.push_back(std::move(context));
    tasks_.push_back(std::move(task));
  }
  Write(kDetail, "Reader task(s) added");
  // If at least one task started, it serves the queue alone and the failure is dropped. With none,
  // SetError wakes the waiters, who would otherwise wait forever.
  if (task_count_ == 0 && failure != 0) SetError(failure);
}

int FileReader::Stop() {
  std::vector<std::unique_ptr<Task>> tasks;
  std::vector<std::unique_ptr<TaskContext>> contexts;
  std::unique_ptr<CancellationSource> source;
  {
    RecursiveMutexGuard guard(task_mutex_);
    if (!cancel_) return 0;
    cancel_->Cancel();
    // The lists are moved out so that the joins below run without the task mutex, which the tasks
    // take to count themselves out.
    tasks.swap(tasks_);
    contexts.swap(contexts_);
    source = std::move(cancel_);
  }
  int first = 0;
  for (auto& task : tasks) {
    // A task no worker took yet runs here, sees the cancel and ends.
    task->RunHereIfQueued();
    int code = task->Wait();
    if (code == kCanceled) {
      Write(kWarning, "cancelled");
      code = 0;
    }
    if (code == 0) continue;
    SetError(code);
    // The first error is kept, but a storage-offline code gives way to a later one.
    if (first == 0 || first == kCanceled || first == kCacheInternalStorageOffline) first = code;
  }
  RecursiveMutexGuard guard(task_mutex_);
  // Another thread may have called Start since the lists were moved out. Its tasks still need the
  // queue, so it is cleared only when none are counted.
  if (task_count_ == 0) {
    RecursiveMutexGuard queue(queue_mutex_);
    ClearAll();
  }
  return first;
}

bool FileReader::RunQueuedTasksHere() {
  bool ran = false;
  for (;;) {
    Task* claimed = nullptr;
    {
      RecursiveMutexGuard guard(task_mutex_);
      for (auto& task : tasks_) {
        // The claim is made under the mutex, while tasks_ cannot change, but the run happens
        // outside it, as it may take as long as the backend does.
        if (task->ClaimQueued()) {
          claimed = task.get();
          break;
        }
      }
    }
    if (claimed == nullptr) return ran;
    // Claimed, the task cannot be deleted before its run completed.
    claimed->RunClaimed();
    ran = true;
  }
}

int FileReader::TaskEntry(void* context) {
  auto* task = static_cast<TaskContext*>(context);
  return task->reader->RunTask(task);
}

int FileReader::RunTask(TaskContext* context) {
  Write(kDetail, "Reader task started");
  for (;;) {
    if (RunRound(context) == kCanceled) {
      Write(kDetail, "Reader task finished/canceled");
      RecursiveMutexGuard guard(task_mutex_);
      // A cancelled task counts itself out here, because it skips FinishRound. What is left in the
      // queue is for Stop to clear.
      --task_count_;
      return kCanceled;
    }
    if (!FinishRound()) break;
  }
  Write(kDetail, "Reader task finished");
  return 0;
}

int FileReader::RunRound(TaskContext* context) {
  active_loops_.fetch_add(1);
  const int caps = cache_->GetReadingCapabilities();
  {
    RecursiveMutexGuard guard(queue_mutex_);
    // Concurrent tasks skip this, since resetting the flags would disturb a sequence that other
    // tasks are still in.
    if (!concurrent_) {
      reaches_end_ = 0;
      last_flags_sent_ = 0;
      if (caps & kReadWholeFile) {
        next_flags_ = kRequestWholeFile;
        reaches_end_ = 1;
      } else {
        next_flags_ = (caps & (kReadRandom | kReadBlockAligned)) == 0 && (caps & kReadSequential)
                          ? kRequestFirstOfPass
                          : kRequestFirstOfSequence;
      }
    }
  }
  int result = IsCancelled(context) ? kCanceled : 0;
  int rbs = file_->GetReadBlockSize();
  while (result == 0) {
    if (file_->GetReadBlockSize() != rbs) {
      Write(kDetail, "Restarting file reading with new read block size");
      rbs = file_->GetReadBlockSize();
      // Ends the round instead of going on with the old block grid. EndRound closes the sequence,
      // and FinishRound begins a new round if waiters remain.
      break;
    }
    if (!ReadNextChunk(context, caps, result)) break;
  }
  return EndRound(context, result);
}

bool FileReader::ReadNextChunk(TaskContext* context, int capabilities, int& result) {
  ChunkPlan plan;
  int64_t endBefore;
  uint32_t flagsBefore;
  {
    RecursiveMutexGuard guard(queue_mutex_);
    busy_chunks_.fetch_add(1);
    if (context->slot < 0) {
      // Kept as an index, because a push_back by another task may move the slots in memory.
      context->slot = static_cast<int>(slots_.size());
      slots_.push_back(Slot{});
    }
    plan.size = file_->GetSize();
    plan.rbs = file_->GetReadBlockSize();
    plan.capabilities = capabilities;
    // Saved together with the flags, so that a choice made for an outdated size can be undone
    // below.
    endBefore = slots_[context->slot].end;
    flagsBefore = next_flags_;
    int error = 0;
    bool found = false;
    // The other strategies divide by the block size or measure chunks with it; a whole-file read
    // does neither.
    if (plan.rbs > 0 || (capabilities & kReadWholeFile))
      found = ChooseChunk(context->slot, plan, error);
    else
      error = kCacheInternalUnsupportedCapabilities;
    if (!found && error == 0) {
      Write(kDetail, "No chunk found, finishing a reader task");
      busy_chunks_.fetch_sub(1);
      return false;
    }
    if (error != 0 || IsCancelled(context)) {
      busy_chunks_.fetch_sub(1);
      result = error != 0 ? error : kCanceled;
      return false;
    }
  }
  const bool sizeKept = plan.size == file_->GetSize();
  if (sizeKept) {
    if (concurrent_) result = SharedSequenceBegin(context);
    if (result == 0) result = ReadChunk(context, plan);
  }
  busy_chunks_.fetch_sub(1);
  {
    RecursiveMutexGuard guard(queue_mutex_);
    // Gives up the claim on the range, so that other tasks can pick what a short answer left. The
    // end stays, as the sequential choice goes on from it.
    slots_[context->slot].start = -1;
  }
  if (sizeKept) return result == 0;
  // Resized meanwhile: the chunk is chosen again over the new size.
  if (context->source->GetWaitEvent()->Wait(100)) result = kCanceled;
  RecursiveMutexGuard guard(queue_mutex_);
  // With rbs 4096 and size 8192, chunk 4096 - 8191 was marked as last of the pass. If the file
  // grows to 12288, restoring end 4095 and flags 0x1 lets the same chunk be chosen again as an
  // inner one.
  slots_[context->slot].end = endBefore;
  next_flags_ = flagsBefore;
  return result == 0;
}

int FileReader::ReadChunk(TaskContext* context, const ChunkPlan& plan) {
  Slot chunk;
  {
    RecursiveMutexGuard guard(queue_mutex_);
    chunk = slots_[context->slot];
  }
  // The end is inclusive, so exactly kMaxRequestBytes still passes. A whole-file read of a larger
  // file fails here.
  if (chunk.end - chunk.start >= kMaxRequestBytes) {
    Write(kFailure, "Request buffer size is too large");
    return kChunkTooLarge;
  }
  const int64_t requested = chunk.end - chunk.start + 1;
  // With kReadWholeBlocks the backend is asked for a full block even at the end of the file: a
  // tail of 1808 bytes with rbs 4096 asks for 4096, of which at most 1808 are stored.
  const int64_t bufferSize =
      (plan.capabilities & kReadWholeBlocks) ? std::max<int64_t>(requested, plan.rbs) : requested;
  if (IsCancelled(context)) return kCanceled;
  cache_->MarkReadActivity(file_);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferSize]);
  if (!buffer) return kBufferNotAllocated;
  uint32_t flags;
  {
    RecursiveMutexGuard guard(queue_mutex_);
    flags = next_flags_ | EndFlag(reaches_end_);
    last_flags_sent_ = flags;
  }
  int done = 0, result = 0;
  int code = CallBackend(plan.size, chunk.start, buffer.get(), static_cast<int>(bufferSize), flags,
                         &done, &result);
  // code tells whether the call itself worked; result is the backend's answer and is judged only
  // after the data is stored.
  if (code != 0) return code;
  if (IsCancelled(context)) return kCanceled;
  // Limits the reported count to 0 - requested, so neither a negative nor an overlong count
  // reaches the store.
  const int64_t stored = std::max<int64_t>(0, std::min<int64_t>(requested, done));
  // Bytes that came along with an error result are stored too, and their waiters are served before
  // the round fails.
  code = StoreAndNotify(context->slot, chunk.start, buffer.get(), stored);
  {
    RecursiveMutexGuard guard(queue_mutex_);
    AdvanceFlags();
  }
  if (code != 0) return code;
  code = MapResult(result, done, static_cast<int>(bufferSize));
  // With a chunk from 8192, 1000 bytes and this result, the remote file ends at 9192.
  if (code == 0 && result == kBackendResultEndOfFile)
    code = EndRemote(context->slot, chunk.start + stored);
  return code;
}

int FileReader::StoreAndNotify(int slot, int64_t start, const char* buffer, int64_t stored) {
  if (stored > 0) {
    // Must precede the notification, since a woken waiter expects to find its bytes in the file.
    int code = file_->StoreReadData(start, buffer, 0, static_cast<int>(stored));
    if (code != 0) return code;
  }
  RecursiveMutexGuard guard(queue_mutex_);
  const int64_t end = start + stored - 1;
  // Records what arrived, not what was asked for, so a sequential pass goes on right behind a
  // short answer. With nothing stored the end is start - 1, and the same position comes up again.
  slots_[slot].end = end;
  if (end < start) return 0;
  WriteFormat(kDetail, "notifying success range %lld - %lld", LogInt(start), LogInt(end));
  WriteFormat(kDetail, "notifying success count %lld", LogInt(stored));
  if (!queue_.empty()) ExcludeRange(start, end);
  slots_[slot].start = -1;
  DumpQueue("Finished notifying success");
  return 0;
}

// The remote ends at remoteEnd. The file keeps what the application wrote
// past it; every waiter beyond is served by the cut (zeros or its bytes).
int FileReader::EndRemote(int slot, int64_t remoteEnd) {
  // Taken before the cut, because the waiters up to the old end have to be found afterwards.
  const int64_t oldSize = file_->GetSize();
  // Outside the queue mutex: the resize takes the file's locks first.
  int code = file_->EndRemoteAt(remoteEnd);
  if (code != 0) return code;
  RecursiveMutexGuard guard(queue_mutex_);
  if (oldSize > remoteEnd && !queue_.empty()) ExcludeRange(remoteEnd, oldSize - 1);
  ClearQueueFrom(remoteEnd);
  // Puts the slot past the old end, so the sequential and whole-file choices find nothing more to
  // read in this round unless the file has grown.
  slots_[slot].end = oldSize;
  return 0;
}

void FileReader::AdvanceFlags() {
  // Once a request has ended a pass or sequence, the next one opens another: 0x50 becomes 0x10 and
  // 0x300 becomes 0x100. Otherwise the opening flags give way to kRequestInside, and a whole-file
  // request keeps its flag.
  if (next_flags_ & kRequestLastOfPass) {
    next_flags_ = kRequestFirstOfPass;
  } else if (next_flags_ & kRequestLastOfSequence) {
    next_flags_ = kRequestFirstOfSequence;
  } else if (!(next_flags_ & kRequestWholeFile)) {
    next_flags_ = kRequestInside;
  }
}

int FileReader::MapResult(int result, int done, int bufferSize) {
  // Result 0 promises a full buffer; any other count becomes an error through the default case.
  // The other accepted codes may come with any count.
  if (result == 0 && done != bufferSize) result = kBackendResultShort;
  switch (result) {
    case 0:
    case 0x80:
    case kBackendResultEndOfFile:
    case 0x82:
    case 0x83:
      return 0;
    case kBackendResultFileFailure:
      Write(kFailure, "File backend failure");
      return kCacheInternalHandlerFileError;
    default:
      Write(kFailure, "General backend failure");
      return kCacheInternalHandlerError;
  }
}

int FileReader::CallBackend(int64_t size, int64_t position, char* buffer, int count, uint32_t flags,
                            int* done, int* result) {
  std::optional<RecursiveMutexGuard> serialised;
  // In this mode the file's backend mutex is held until the call has returned, so such calls for
  // one file run one at a time.
  if (cache_->GetSerializationMode() == kSerialiseFile) serialised.emplace(file_->BackendMutex());
  return cache_->CallReadData(file_->GetFileId(), file_->GetFileContext(), size, position, buffer,
                              count, static_cast<int>(flags), done, result);
}

int FileReader::EndRound(TaskContext* context, int result) {
  if (context->slot >= 0) {
    RecursiveMutexGuard guard(queue_mutex_);
    Write(kDetail, "Reader task proc ClearChunkPositions");
    slots_[context->slot] = Slot{};
  }
  // Must come before SharedSequenceEnd, which closes the sequence only when no round is active.
  active_loops_.fetch_sub(1);
  if (concurrent_) {
    int closing = SharedSequenceEnd(result != 0 && result != kCanceled);
    if ((result == 0 || result == kCanceled) && closing != 0) result = closing;
  } else {
    uint32_t last;
    {
      RecursiveMutexGuard guard(queue_mutex_);
      last = last_flags_sent_;
    }
    // Sends a closing call only if a request went out and the last one did not end the sequence
    // itself: 0x2001 needs one, 0x2040 does not.
    if (last != 0 && !(last & kEndsSequence)) {
      if (result != 0) Write(kDetail, "The error occurred, canceling");
      int closing = CloseSequence(kRequestClosing);
      {
        RecursiveMutexGuard guard(queue_mutex_);
        next_flags_ = 0;
        last_flags_sent_ = 0;
      }
      // An earlier error is kept. A failed closing call replaces success or cancellation, and the
      // task then leaves through FinishRound.
      if (result == 0 || (result == kCanceled && closing != 0)) result = closing;
    }
  }
  if (result == kCanceled) return result;
  // Stored even when it is 0 or a code that SetError does not keep, so a woken waiter can still
  // learn why its bytes are missing.
  last_round_error_.store(result);
  if (result != 0) SetError(result);
  return 0;
}

// A call without data that opens or closes a sequence.
int FileReader::CloseSequence(uint32_t flags) {
  int done = 0, result = 0;
  int code = CallBackend(file_->GetSize(), 0, nullptr, 0, flags, &done, &result);
  if (code != 0) return code;
  // Passes equal counts, so result 0 is not taken for a short answer in a call that carries no
  // data.
  return MapResult(result, 0, 0);
}

// The first task to arrive opens the sequence while the others wait, and all of them get the
// result of that one call. The waits are timed and the state is tested again after each, so a
// cancelled task gets out even if the event is not set.
int FileReader::SharedSequenceBegin(TaskContext* context) {
  for (;;) {
    ManualResetEvent* wait = nullptr;
    {
      RecursiveMutexGuard guard(queue_mutex_);
      if (!closing_done_) {
        wait = &closed_event_;
      } else if (opened_) {
        return static_cast<int>(open_result_);
      } else if (openers_ == 0) {
        openers_ = 1;
        opened_event_.Reset();
      } else {
        wait = &opened_event_;
      }
    }
    if (wait != nullptr) {
      if (IsCancelled(context)) return kCanceled;
      wait->Wait(100);
      continue;
    }
    uint32_t flags;
    {
      RecursiveMutexGuard guard(queue_mutex_);
      flags = kRequestFirstOfSequence | EndFlag(reaches_end_);
    }
    int code = CloseSequence(flags);
    RecursiveMutexGuard guard(queue_mutex_);
    open_result_ = static_cast<uint32_t>(code);
    next_flags_ = kRequestInside;
    // Set even if the opening failed: the other tasks then fail with the same code instead of
    // repeating the call, and the last one still closes the sequence.
    opened_ = 1;
    opened_event_.Set();
    return code;
  }
}

int FileReader::SharedSequenceEnd(bool failed) {
  uint32_t flags;
  {
    RecursiveMutexGuard guard(queue_mutex_);
    // Only the last task to leave its round closes, and only if a sequence was opened.
    if (active_loops_.load() != 0 || !opened_) return 0;
    opened_ = 0;
    openers_ = 0;
    // Holds back tasks that want to open the next sequence, so the opening call cannot overtake
    // the closing one.
    closing_done_ = 0;
    closed_event_.Reset();
    flags = failed ? kRequestClosing : kRequestLastOfSequence | EndFlag(reaches_end_);
  }
  int code = CloseSequence(flags);
  RecursiveMutexGuard guard(queue_mutex_);
  if (!failed) next_flags_ = 0;
  // Done whatever the closing call returned, or the tasks waiting in SharedSequenceBegin would
  // stay blocked until cancelled.
  closing_done_ = 1;
  closed_event_.Set();
  return code;
}

bool FileReader::FinishRound() {
  RecursiveMutexGuard tasks(task_mutex_);
  RecursiveMutexGuard queue(queue_mutex_);
  // Counted out first and back in on a restart, so that the test at the end sees 0 only when no
  // task is left to serve the queue.
  --task_count_;
  if (!HasError() && !queue_.empty()) {
    if (FindStartItem(0) >= 0) {
      Write(kDetail, "Restarting the reader task, as the queue is not empty");
      ++task_count_;
      return true;
    }
    Write(kDetail, "\tNo starting queue item found");
  }
  // Decided with both mutexes held, so that nothing enqueued meanwhile is
  // cleared without a task to serve it.
  if (task_count_ == 0) ClearAll();
  return false;
}

}  // namespace corvenna
