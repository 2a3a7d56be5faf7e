// FileReader: fetches the missing bytes of one cached file from the
// application's backend. The read path queues the ranges it misses and waits
// on the CountdownEvent it gets back; reader tasks on the TaskPool cut the
// queue into backend requests (chunks) by the cache's reading capabilities,
// call the ReadData hook, store what arrives as unchanged data and wake the
// waiters. Every request carries a flags word that tells the backend where it
// stands in a sequence of requests.
//
// Ownership: the cached file owns its reader (a local file has none). The
// reader owns its queue, the events it keeps (owned requests and events
// handed back by Release) and its tasks.
//
// Thread safety: every public method may be called from any thread. Lock
// order: the task mutex, then the queue mutex, then the file's blockLock.
// Callers must not hold blockLock when they call Enqueue or Exclude.
#ifndef CORVENNA_CACHE_ENGINE_FILE_READER_H_
#define CORVENNA_CACHE_ENGINE_FILE_READER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "foundation/log/debug_log.h"
#include "foundation/sync/cancellation.h"
#include "foundation/sync/countdown_event.h"
#include "foundation/sync/manual_reset_event.h"
#include "foundation/sync/recursive_mutex.h"
#include "foundation/sync/task.h"

namespace corvenna {

class CacheFile;
class CacheObject;

// Flags word of a ReadData or WriteData request.
enum BackendRequestFlag : uint32_t {
  kRequestInside = 0x1,
  kRequestClosing = 0x2,
  kRequestWholeFile = 0x4,
  kRequestFirstOfPass = 0x10,
  kRequestPassRestarted = 0x20,
  kRequestLastOfPass = 0x40,
  kRequestFirstOfSequence = 0x100,
  kRequestLastOfSequence = 0x200,
  kRequestNotToEnd = 0x1000,
  kRequestToEnd = 0x2000,
};

// Reading capability bits the reader uses.
enum ReadingCapability : int {
  kReadSequential = 0x1,
  kReadBlockAligned = 0x4,
  kReadRandom = 0x8,
  kReadWholeFile = 0x100,
  kReadInBlocks = 0x200,
  kReadWholeBlocks = 0x400,
  kReadAnyLength = 0x800,
};

// Result codes of a backend request.
enum BackendResult : int {
  kBackendResultEndOfFile = 0x81,
  kBackendResultShort = 0x8D,  // set by the cache: result 0 with a short count
  kBackendResultFileFailure = 0x8E,
};

// Largest chunk one request may ask for.
constexpr int64_t kMaxRequestBytes = 104857600;

// One boundary point of the queued ranges: the waiters (events) whose range
// starts or ends here, each with the other end of its range.
struct ReadQueueItem {
  int64_t position = 0;
  std::map<CountdownEvent*, int64_t> waiters;
};

class FileReader : public DebugLog {
 public:
  explicit FileReader(CacheFile* file);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Queues the missing parts of [position, position + count) and returns the
  // event that reaches 0 once all of them arrived (or the reader failed);
  // null when nothing is missing or position is at or past the file's size.
  // With owned the reader keeps the event (nobody waits); otherwise the
  // caller waits and hands it back with Release. Starts the tasks.
  CountdownEvent* Enqueue(int64_t position, int64_t count, int owned);
  // Takes back an event from Enqueue; null is ignored.
  void Release(CountdownEvent* event);
  // [position, position + count) is present now: waiters inside it are
  // woken, waiters that reach into it wait for what is left.
  void Exclude(int64_t position, int64_t count);

  // Cancels and joins the tasks, wakes every waiter; the first error.
  int Stop();
  // Runs on the calling thread every reader task that a pool worker has not
  // taken yet, so that a thread that waits for data never needs a free
  // worker. Returns whether one ran.
  bool RunQueuedTasksHere();
  bool IsRunning();

  int GetError();
  bool HasError();
  void ResetError();
  // Stores code (unless it is 0x48000005, 0x48000013 or 0x48000011) and
  // wakes every waiter.
  void SetError(int code);
  // The error of the last failed round, whether stored or not; 0 after a
  // round without error. A waiter woken before its bytes arrived reports it.
  int GetLastRoundError();

 private:
  struct Slot {
    int64_t start = -1;
    int64_t end = -1;
  };
  struct TaskContext {
    FileReader* reader = nullptr;
    // Lives until Stop has waited for the task.
    CancellationSource* source = nullptr;
    int slot = -1;
  };
  // What a chunk was chosen with.
  struct ChunkPlan {
    int64_t size = 0;
    int rbs = 0;
    int capabilities = 0;
  };

  static int TaskEntry(void* context);
  int RunTask(TaskContext* context);

  // ---- Queue (file_reader.cc) ----
  // Index of the first item at or after position.
  size_t SearchIndex(int64_t position) const;
  void AddWaiter(int64_t position, CountdownEvent* event, int64_t otherEnd);
  void RemoveWaiter(int64_t position, CountdownEvent* event);
  void QueueRun(int64_t first, int64_t last, int owned, CountdownEvent*& event);
  // Calls queueRun(first, last) for each missing run of [from, to).
  template <typename QueueRunFn>
  void WalkMissing(int64_t from, int64_t to, QueueRunFn&& queueRun);
  // [first, last] is present: waiters inside it are woken, the others wait
  // for what is left of their ranges.
  void ExcludeRange(int64_t first, int64_t last);
  void ClearQueueFrom(int64_t position);
  // Wakes every waiter and owned event and empties the queue, the owned
  // events and the chunk lists; task and queue mutex held.
  void ClearAll();
  static bool IsStartFor(const ReadQueueItem& item, CountdownEvent* event, int64_t otherEnd);
  static bool IsDone(const ReadQueueItem& item);
  // The first item at or after from that starts an unsignalled waiter and
  // lies in no other slot's chunk; done items met are removed. -1 if none.
  int FindStartItem(int64_t from, int slot = -1);
  bool HasItemAtOrAfter(int64_t position);
  void DumpQueue(const char* heading);

  // ---- Chunk choice (file_reader_chunks.cc), queue mutex held ----
  bool ChooseChunk(int slot, const ChunkPlan& plan, int& error);
  bool ChooseWholeFile(int slot, const ChunkPlan& plan);
  bool ChooseRandom(int slot, const ChunkPlan& plan, int& error);
  bool ChooseBlockAligned(int slot, const ChunkPlan& plan, int& error);
  bool ChooseSequential(int slot, const ChunkPlan& plan, int& error);
  int64_t ExactChunkEnd(int startIndex, int64_t start, int rbs);
  void FinishRandomChunk(int slot, int64_t end, int64_t size);
  bool IsPresent(int64_t position, int64_t count);

  // ---- Tasks and backend calls (file_reader_tasks.cc) ----
  void Start();
  // One round of a task; 0 or 0x48000013 (other errors went to SetError).
  int RunRound(TaskContext* context);
  // Chooses and reads one chunk; false when the round's loop ends.
  bool ReadNextChunk(TaskContext* context, int capabilities, int& result);
  int ReadChunk(TaskContext* context, const ChunkPlan& plan);
  int StoreAndNotify(int slot, int64_t start, const char* buffer, int64_t stored);
  int EndRemote(int slot, int64_t remoteEnd);
  int EndRound(TaskContext* context, int result);
  int CloseSequence(uint32_t flags);
  int SharedSequenceBegin(TaskContext* context);
  int SharedSequenceEnd(bool failed);
  // True when the task runs another round.
  bool FinishRound();
  int CallBackend(int64_t size, int64_t position, char* buffer, int count, uint32_t flags,
                  int* done, int* result);
  static int MapResult(int result, int done, int bufferSize);
  bool IsCancelled(TaskContext* context) const;
  void AdvanceFlags();

  CacheObject* cache_;
  CacheFile* file_;
  std::atomic<int> error_{0};
  std::atomic<int> last_round_error_{0};

  RecursiveMutex queue_mutex_;
  // Sorted by position, at most one item per position.
  std::vector<std::unique_ptr<ReadQueueItem>> queue_;
  std::vector<std::unique_ptr<CountdownEvent>> owned_events_;
  std::vector<Slot> slots_;
  int concurrent_ = 0;
  int reaches_end_ = 0;
  uint32_t next_flags_ = 0;
  uint32_t last_flags_sent_ = 0;

  RecursiveMutex task_mutex_;
  std::vector<std::unique_ptr<Task>> tasks_;
  std::vector<std::unique_ptr<TaskContext>> contexts_;
  std::unique_ptr<CancellationSource> cancel_;
  int task_count_ = 0;
  std::atomic<int64_t> active_loops_{0};
  std::atomic<int64_t> busy_chunks_{0};

  // Shared sequence of concurrent tasks.
  uint32_t opened_ = 0;
  uint32_t closing_done_ = 1;
  uint32_t openers_ = 0;
  uint32_t open_result_ = 0;
  ManualResetEvent opened_event_;
  ManualResetEvent closed_event_;
};

}  // namespace corvenna

#endif  // CORVENNA_CACHE_ENGINE_FILE_READER_H_
