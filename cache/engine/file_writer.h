// FileWriter: sends one cached file's changed data to the application's
// backend. The write and resize paths queue every changed range here; a
// flush starts a task on the TaskPool that cuts the queue into WriteData
// calls by the cache's writing capabilities. A range leaves the queue when it
// is sent but stays changed in the blocks until the backend accepted it;
// whatever was not accepted is queued again.
//
// A delayed flush holds no pool worker while it waits: the cache's
// FlushScheduler starts the task when the delay ends. A round that needs
// bytes that are not present locally has the reader fetch them on the
// writer's own thread when no worker has taken the reader's task yet.
//
// Ownership: the cached file owns its writer. The writer's task never stops
// or deletes itself: the automatic unload that ends a background flush runs
// on that task, and the task is deleted later by the writer.
//
// Thread safety: every public method may be called from any thread. Lock
// order: the task mutex, then the queue mutex (Lock), then the file's
// blockLock; the reader's locks only outside the queue mutex.
#ifndef CORVENNA_CACHE_ENGINE_FILE_WRITER_H_
#define CORVENNA_CACHE_ENGINE_FILE_WRITER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/log/debug_log.h"
#include "foundation/sync/cancellation.h"
#include "foundation/sync/manual_reset_event.h"
#include "foundation/sync/recursive_mutex.h"
#include "foundation/sync/task.h"

namespace corvenna {

class CacheFile;
class CacheObject;

// Writing capability bits the writer uses.
enum WritingCapability : int {
  kWriteContinuousFromZero = 0x1,
  kWriteContinuous = 0x2,
  kWriteBlockAligned = 0x4,
  kWriteRandom = 0x8,
  kWriteWholeFile = 0x100,
  kWriteDataOnly = 0x200,
  kWriteWholeBlocks = 0x400,
  kWriteAnyLength = 0x800,
  kWriteFlushContinuously = 0x1000,
  kWriteByFragments = 0x2000,
};

// A changed range, both ends inclusive.
struct ChangedRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t Length() const { return last - first + 1; }
};

class FileWriter : public DebugLog {
 public:
  enum AutoUnload : uint64_t { kNone = 0, kRequested = 1, kUnloading = 2, kDone = 3 };

  explicit FileWriter(CacheFile* file);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Adds [position, position + count) (cut at the file's size) to the queue.
  void Queue(int64_t position, int64_t count);
  // Takes [position, position + count) out of the queue.
  void Remove(int64_t position, int64_t count);
  // Hold the queue while the caller changes blocks and queue together.
  void Lock();
  void Unlock();
  bool IsEmpty();
  // A round is scheduled, waiting for its delay, or running.
  bool IsFlushing();
  bool IsRunning() { return IsFlushing(); }
  // Waits until no round is scheduled or running.
  void WaitIdle();

  // The stored error when there is one; else starts a round after
  // delaySeconds (a round already waiting has its delay shortened) and
  // returns 0. An empty queue starts nothing.
  int Flush(int delaySeconds);
  // Cancels and joins the round; on the writer's own task it only cancels.
  int Stop();

  int GetError();
  bool HasError();
  void ResetError();
  // Stores code unless it is 0x48000005, 0x48000013 or 0x48000011; the
  // queue stays.
  void SetError(int code);
  // The error of the last round that ended, stored or not (0 when it
  // succeeded): what a waiting flush reports.
  int GetLastRoundError();

  // The round that a close started unloads the file with mode when it ends.
  int EnableAutoUnload(int mode);
  // Gives up a requested unload; returns once none is pending or running.
  void CancelAutoUnload();
  // Back to no unload requested when the file is loaded again.
  void ResetAutoUnload();

  // Called by the FlushScheduler when a delay ended.
  void StartDelayedRound();

 private:
  // One task with its source; the task's function gets the round.
  struct Round;
  // Where a fragment stands in its sequence of calls.
  struct Send {
    int64_t position = 0;
    int64_t count = 0;  // data bytes
    int bytes = 0;      // bytes of the buffer sent
    uint32_t flags = 0;
    int64_t size = 0;  // the file size the fragment was taken at
  };
  // A request buffer; Allocate is false when memory ran out.
  struct Buffer {
    std::unique_ptr<char[]> data;
    int64_t size = 0;
    bool Allocate(int64_t bytes);
  };
  struct Fragment {
    int64_t position = 0;
    int64_t count = 0;
  };
  // What the strategies need to know of the queue next to a fragment.
  struct Outlook {
    bool reachesEnd = false;  // a queued range reaches the end mark
    bool emptied = false;     // nothing else queued after the fragment
  };

  static int TaskEntry(void* round);
  int RunTask(Round* round);
  // One round: the strategy, then the closing call when one is owed.
  int RunRound(Round* round);
  int RunStrategy(Round* round, int capabilities);
  // After a round without error: true when another round is to run.
  bool RestartOrFinish(Round* round);
  void FinishRound(Round* round, int result);
  void RunAutoUnload();
  int StartRoundLocked();
  // Drops rounds whose task body ended; all of them (waiting) with all.
  void ReapRounds(bool all);
  bool OnOwnTask() const;

  // Queue work, with the queue mutex held.
  void AddRange(int64_t position, int64_t count);
  void RemoveRange(int64_t position, int64_t count);
  void AbsorbFollowing(size_t index);
  bool NextFragment(bool random, bool joining, Fragment& fragment);
  Outlook LookAhead(const Fragment& fragment, int64_t size, int64_t endMark);
  // Marks the accepted bytes unchanged, except those queued meanwhile.
  int MarkAccepted(int64_t position, int64_t count);

  // Sending.
  int WaitForLocalData(Round* round, int64_t position, int64_t count, bool testFirst);
  int WaitForReader(Round* round, int64_t position, int64_t count);
  int SendFragment(Round* round, const Send& send, Buffer& buffer, int64_t& written,
                   bool& sizeChanged);
  int TakeFragment(const Send& send, Buffer& buffer, bool& sizeChanged);
  int CallBackend(const Send& send, Buffer& buffer, int& done, int& result);
  void SettleFragment(const Send& send, int returned, int result, int64_t written);
  static int MapResult(int result);
  int SendClosingCall();
  bool IsCancelled(Round* round) const;

  // Strategies.
  int FlushWholeFile(Round* round);
  int FlushByFragments(Round* round, int capabilities);
  int FlushContinuously(Round* round, int capabilities);
  int FindContinuousStart(int capabilities, bool mustStartAtZero, int64_t& start);
  int MarkTail(int64_t from, int64_t to);

  CacheObject* cache_;
  CacheFile* file_;
  std::atomic<int> error_{0};
  std::atomic<int> last_round_error_{0};

  RecursiveMutex queue_mutex_;
  std::vector<ChangedRange> queue_;
  int locked_ = 0;
  ManualResetEvent idle_event_;
  std::atomic<uint32_t> last_flags_sent_{0};
  std::atomic<int> write_block_size_{0};

  RecursiveMutex task_mutex_;
  // The round scheduled or running, with the task mutex held.
  bool pending_ = false;
  std::shared_ptr<Round> current_;
  // Ended rounds whose tasks are yet to be deleted.
  std::vector<std::shared_ptr<Round>> retired_;
  std::atomic<bool> flushing_{false};
  std::atomic<uint64_t> auto_unload_{kNone};
  std::atomic<uint32_t> unload_mode_{0};
  std::atomic<int64_t> last_write_tick_{0};
};

// Starts delayed writer rounds when their delay ends, from one thread per
// cache, so that no pool worker is held by a wait.
class FlushScheduler {
 public:
  FlushScheduler();
  ~FlushScheduler();  // stops the thread; entries left are dropped
  FlushScheduler(const FlushScheduler&) = delete;
  FlushScheduler& operator=(const FlushScheduler&) = delete;

  // Due in delaySeconds; an earlier due time already set stays.
  void Schedule(FileWriter* writer, int64_t delaySeconds);
  // Removes the writer; waits while its start is being run.
  void Cancel(FileWriter* writer);
  bool IsScheduled(FileWriter* writer);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  friend class FileWriter;
  // Takes the writer out without waiting for a start being run.
  void Remove(FileWriter* writer);

  // Due tick (milliseconds) per writer.
  std::map<FileWriter*, int64_t> due_;
  FileWriter* starting_ = nullptr;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace corvenna

#endif  // CORVENNA_CACHE_ENGINE_FILE_WRITER_H_
