// The control task: one pool task per open cache that wakes at a fixed
// step, reports the status while a refresh interval is set, and once a
// second runs a round: it sweeps idle block streams, raises the cleanup
// events, starts the automatic flushes, deletes one closed file that is due
// (or, over the size limit, the least recently used one) and purges the
// unchanged blocks of one open file that holds too many.
//
// The files of a round are chosen under the table's lock and held there
// (CacheFileRef); the hooks, flushes, the deletion and the purge run after
// it is released.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/cache_maps.h"
#include "foundation/base/result_codes.h"

namespace corvenna {

namespace {

constexpr int kMaxStepMillis = 1000;
constexpr int kMillisPerHour = 3600 * 1000;
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kMebibyte = 0x100000;
constexpr int kCacheModeNoAutoFlush = 1;
constexpr int kPurgeModeUnused = 3;
enum FlushPolicy : int { kFlushBySize = 1, kFlushByTime, kFlushByTimeOrSize, kFlushByTimeAndSize };

void KeepFirst(int& first, int result) {
  if (first == 0) first = result;
}

// Seconds from `then` to `now`; a time never stored counts as long ago.
int64_t SecondsSince(int64_t now, int64_t then) {
  if (then == CacheFile::kTimeUnset) return std::numeric_limits<int64_t>::max();
  return now - then;
}

CacheFileRef Hold(CacheFile* file) {
  file->AddReference();
  return CacheFileRef(file);
}

// A counter that runs a round when it reaches 0 and starts again at once.
struct StepCounter {
  int reload;
  int left;

  explicit StepCounter(int steps) : reload(std::max(steps, 1)), left(reload) {}
  // True on the step that completes a period.
  bool Step() {
    if (left == 0) left = reload;
    return --left == 0;
  }
  void Rescale(int steps, int oldStep, int newStep) {
    reload = std::max(steps, 1);
    left = static_cast<int>(static_cast<int64_t>(left) * oldStep / newStep);
  }
};

int StepMillis(int interval) {
  return std::min(interval > 0 ? interval : kMaxStepMillis, kMaxStepMillis);
}

}  // namespace

int CacheObject::StartControlTask() {
  if (HasControlTask()) {
    Write(kInformation, "Control task is already running");
    return 0;
  }
  Write(kDetail, "Starting background control task");
  RecursiveMutexGuard guard(control_mutex_);
  if (control_task_ != nullptr) {
    Write(kInformation, "Control task is already running");
    return 0;
  }
  auto* source = new CancellationSource();
  auto* task = new Task(&ControlTaskEntry, this, source->NewToken());
  int result = task->Start();
  if (result != 0) {
    delete task;
    delete source;
    return result;
  }
  control_cancel_ = source;
  control_task_ = task;
  Write(kDetail, "Control task added");
  return 0;
}

bool CacheObject::HasControlTask() {
  RecursiveMutexGuard guard(control_mutex_);
  return control_task_ != nullptr;
}

int CacheObject::CancelControlTask() {
  Write(kWarning, "Canceling control task");
  Task* task = nullptr;
  CancellationSource* source = nullptr;
  {
    RecursiveMutexGuard guard(control_mutex_);
    if (control_cancel_ == nullptr) return 0;
    control_cancel_->Cancel();
    // Taken out here, so that a second cancel finds nothing to delete.
    task = control_task_;
    source = control_cancel_;
    control_task_ = nullptr;
    control_cancel_ = nullptr;
  }
  int result = task->Wait();
  if (result == kCacheInternalOperationCanceled) {
    Write(kWarning, "Control task was canceled");
    result = 0;
  } else if (result != 0) {
    WriteFormat(kFailure, "Control task finished with an error %d", result);
  }
  delete task;
  delete source;
  return result;
}

int CacheObject::ControlTaskEntry(void* cache) {
  if (cache == nullptr) return static_cast<int>(0xFFFFFFFF);
  return static_cast<CacheObject*>(cache)->RunControlLoop();
}

CancellationSource* CacheObject::TakeControlSource() {
  // Start holds the mutex until both are stored; Cancel deletes the source
  // only after this task has ended.
  RecursiveMutexGuard guard(control_mutex_);
  return control_cancel_;
}

// The loop's memory between rounds.
struct CacheObject::ControlLoopState {
  // The cleanup request that StartCleanup was raised for, -1 when none.
  int64_t started_request = -1;
  // The last round did work: the next one runs without waiting.
  bool more_work = false;
  bool hour_round = false;
};

namespace {

// One round's choices. Every chosen file is held until the round ends.
class ControlRound : public DebugLog {
 public:
  ControlRound(CacheObject& cache, int64_t request, bool hourRound)
      : cache_(cache),
        request_(request),
        hour_round_(hourRound),
        now_tick_(cache.NowTickMillis()),
        now_seconds_(cache.NowUnixSeconds()) {}

  void Scan();
  int Flush();
  // chosen: a file was chosen for deletion (deleted or postponed).
  int Delete(bool& chosen, bool& moreWork);
  int PurgeBlocks(bool& moreWork);
  bool HasBlockPurge() const { return static_cast<bool>(blocks_); }

 private:
  enum class Limit { kUnchecked, kWithin, kOver };

  void ScanOpen(CacheFile* file);
  void ScanClosed(CacheFile* file);
  bool FlushDue(CacheFile* file) const;
  bool DeletionDue(CacheFile* file) const;
  void ConsiderForLimit(CacheFile* file);
  bool StorageOverLimit() const;
  bool PurgeTimeCame(CacheFile* file) const { return file->GetNextPurgeTime() < now_seconds_; }
  // BeforePurge; delay receives the answer.
  int AskBeforePurge(CacheFile* file, int& delay);
  int DeleteFile(const std::string& fileId, bool& moreWork);

  CacheObject& cache_;
  const int64_t request_;
  const bool hour_round_;
  const int64_t now_tick_;
  const int64_t now_seconds_;
  std::vector<CacheFileRef> flush_;
  CacheFileRef due_;
  CacheFileRef over_limit_;
  int64_t over_limit_use_ = 0;
  CacheFileRef blocks_;
  Limit limit_ = Limit::kUnchecked;
};

void ControlRound::Scan() {
  CacheFileMap* files = cache_.GetFiles();
  if (files == nullptr || cache_.GetOffline()) return;
  LockableGuard guard(*files);
  for (int i = 0; i < files->Count(); i++) {
    CacheFile* file = files->ValueAt(i);
    if (file == nullptr || file->IsLocal()) continue;
    if (file->IsOpen())
      ScanOpen(file);
    else if (!due_)
      ScanClosed(file);
  }
}

// A postponed flush waits for its tick.
void ControlRound::ScanOpen(CacheFile* file) {
  if (cache_.GetAutoFlush() && cache_.GetCacheMode() != kCacheModeNoAutoFlush &&
      file->GetNextFlushTick() <= now_tick_ && file->HasChangedData() && FlushDue(file))
    flush_.push_back(Hold(file));
  const int64_t limit = cache_.GetMaxFileCacheBlocks();
  if (limit >= 1 && !blocks_ && PurgeTimeCame(file) && file->GetBlockCount() > limit)
    blocks_ = Hold(file);
}

bool ControlRound::FlushDue(CacheFile* file) const {
  const bool bySize = static_cast<int64_t>(cache_.GetFlushSizeThreshold()) * kMebibyte <=
                      static_cast<int64_t>(cache_.GetBlockSize()) * file->GetChangedBlockCount();
  const bool byTime = static_cast<int64_t>(cache_.GetFlushTimeThreshold()) * 1000 <=
                      now_tick_ - file->GetLastWriteTick();
  switch (cache_.GetFlushPolicy()) {
    case kFlushBySize:
      return bySize;
    case kFlushByTime:
      return byTime;
    case kFlushByTimeOrSize:
      return byTime || bySize;
    case kFlushByTimeAndSize:
      return byTime && bySize;
    default:
      return false;
  }
}

// Only a file that nothing holds or uses may go; a referenced one is being
// worked on (an open in progress among others).
void ControlRound::ScanClosed(CacheFile* file) {
  if (!file->IsUnloaded() || file->IsPinned() || file->IsReferenced() || file->IsOrphan()) return;
  if (DeletionDue(file)) {
    due_ = Hold(file);
    over_limit_.Reset();
    return;
  }
  ConsiderForLimit(file);
}

// A file whose deletion the application postponed waits, a cleanup too.
bool ControlRound::DeletionDue(CacheFile* file) const {
  if (!PurgeTimeCame(file)) return false;
  if (request_ == 0) return true;
  const int64_t unused = SecondsSince(now_seconds_, file->GetLastUseTime());
  if (request_ > 0 && unused / kSecondsPerHour >= request_) return true;
  const int64_t purgeAfter = file->GetPurgeAfterTime();
  if (purgeAfter != CacheFile::kPurgeAfterUnset && purgeAfter < now_seconds_) return true;
  return hour_round_ && cache_.GetPurgeMode() == kPurgeModeUnused &&
         unused >= cache_.GetPurgeUnusedAfter();
}

void ControlRound::ConsiderForLimit(CacheFile* file) {
  if (!cache_.GetStorageSizeLimitEnabled() || cache_.GetStorageSizeLimit() < 1) return;
  if (limit_ == Limit::kUnchecked) {
    limit_ = StorageOverLimit() ? Limit::kOver : Limit::kWithin;
    if (limit_ == Limit::kOver)
      Write(kInformation, "Storage size exceeds size limit. Starting cleanup");
  }
  if (limit_ != Limit::kOver || !PurgeTimeCame(file)) return;
  const int64_t lastUse = file->GetLastUseTime();
  if (over_limit_ && lastUse >= over_limit_use_) return;
  over_limit_ = Hold(file);
  over_limit_use_ = lastUse;
}

// The bytes in use: the vault never shrinks by itself, so its size alone
// stays over the limit once it was passed.
bool ControlRound::StorageOverLimit() const {
  CacheVault* vault = cache_.GetVault();
  const int64_t limit = cache_.GetStorageSizeLimit();
  if (vault == nullptr || limit > std::numeric_limits<int64_t>::max() / kMebibyte) return false;
  int64_t size = 0;
  int64_t free = 0;
  if (vault->GetVaultSize(size) != 0 || vault->GetFreeSpaceWithoutGrowth(free) != 0) return false;
  return size - free > limit * kMebibyte;
}

int ControlRound::Flush() {
  if (flush_.empty() || !cache_.GetAutoFlush() || cache_.IsBackendFailed()) return 0;
  WriteFormat(kDetail, "[control task] Files to flush: %d", static_cast<int>(flush_.size()));
  int result = 0;
  for (CacheFileRef& file : flush_) {
    if (!file->IsOpen()) continue;
    int delay = 0;
    if (int fired = cache_.FireBeforeFlush(file->GetFileId(), file->GetFileContext(),
                                           file->GetLastUseTime(), &delay)) {
      KeepFirst(result, fired);
      continue;
    }
    if (delay >= 1) {
      file->SetNextFlushTick(static_cast<int64_t>(delay) * 1000 + cache_.NowTickMillis());
      continue;
    }
    WriteFormat(kDetail, "[control task] Starting file flush %s", file->GetFileId());
    int state = 0;
    KeepFirst(result, file->Flush(CacheFile::kFlushStart, 0, nullptr, state));
  }
  return result;
}

int ControlRound::AskBeforePurge(CacheFile* file, int& delay) {
  delay = 0;
  return cache_.FireBeforePurge(file->GetFileId(), file->GetFileContext(), file->GetLastUseTime(),
                                &delay);
}

// The file is let go before BeforePurge: a handler may delete it itself,
// and a deletion waits for every reference but its own.
int ControlRound::Delete(bool& chosen, bool& moreWork) {
  CacheFileRef& file = due_ ? due_ : over_limit_;
  chosen = static_cast<bool>(file);
  if (!file) return 0;
  // Opened since the scan: the next round looks again at once.
  if (!file->IsUnloaded() || file->IsOrphan()) {
    moreWork = true;
    return 0;
  }
  const std::string fileId = file->GetFileId();
  void* const context = file->GetFileContext();
  const int64_t lastUse = file->GetLastUseTime();
  file.Reset();
  int delay = 0;
  if (int fired = cache_.FireBeforePurge(fileId.c_str(), context, lastUse, &delay)) return fired;
  // Postponed, the file still counts: a cleanup goes on with the others.
  if (delay >= 1) {
    if (CacheFileRef again = cache_.LookupFile(fileId.c_str()))
      again->SetNextPurgeTime(cache_.NowUnixSeconds() + delay);
    moreWork = true;
    return 0;
  }
  return DeleteFile(fileId, moreWork);
}

// A file opened or deleted meanwhile is no failure of the round; a failed
// deletion is not retried at once, which would spin on it.
int ControlRound::DeleteFile(const std::string& fileId, bool& moreWork) {
  WriteFormat(kInformation, "[control task] Deleting file %s", fileId.c_str());
  int result = cache_.DeleteCachedFile(fileId.c_str());
  if (result == kCacheInternalInvalidFileState || result == kCacheInternalFileNotFound) result = 0;
  if (result == 0) moreWork = true;
  return result;
}

// The file must stay open while its blocks go: an unload deletes its writer.
int ControlRound::PurgeBlocks(bool& moreWork) {
  CacheFile* file = blocks_.get();
  if (file == nullptr || !file->IsOpen()) return 0;
  int delay = 0;
  if (int fired = AskBeforePurge(file, delay)) return fired;
  if (delay >= 1) {
    file->SetNextPurgeTime(cache_.NowUnixSeconds() + delay);
    moreWork = true;
    return 0;
  }
  if (!file->IsOpen() || file->BeginOperation() != 0) return 0;
  WriteFormat(kInformation, "[control task] Purge unchanged blocks in '%s'", file->GetFileId());
  const int64_t before = file->GetBlockCount();
  int result = file->PurgeUnchangedBlocks(cache_.GetMaxFileCacheBlocks());
  // Nothing went (every block changed, or a flush running): no hurry.
  if (result == 0 && file->GetBlockCount() < before) moreWork = true;
  file->EndOperation();
  return result;
}

}  // namespace

int CacheObject::RunControlLoop() {
  CancellationSource* source = TakeControlSource();
  if (source == nullptr) return kCacheInternalOperationCanceled;
  ManualResetEvent* cancelled = source->GetWaitEvent();
  int interval = GetStatsRefreshInterval();
  int step = StepMillis(interval);
  StepCounter second(kMaxStepMillis / step);
  StepCounter hour(kMillisPerHour / step);
  ControlLoopState loop;
  int result = 0;
  int last_error = 0;
  Write(kInformation, "Control task started");
  for (;;) {
    if (GetStatsRefreshInterval() > 0) ReportStatus();
    loop.hour_round = false;
    if (!loop.more_work) {
      if (cancelled->Wait(step)) {
        result = kCacheInternalOperationCanceled;
        break;
      }
      bool round = second.Step();
      loop.hour_round = hour.Step();
      round = round || loop.hour_round;
      if (GetStatsRefreshInterval() != interval) {
        interval = GetStatsRefreshInterval();
        int new_step = StepMillis(interval);
        second.Rescale(kMaxStepMillis / new_step, step, new_step);
        hour.Rescale(kMillisPerHour / new_step, step, new_step);
        step = new_step;
      }
      if (!round) continue;
    }
    result = RunControlRound(loop, *source);
    control_rounds_.fetch_add(1);
    if (result == kCacheInternalOperationCanceled || source->IsCancellationRequested()) {
      result = kCacheInternalOperationCanceled;
      break;
    }
    if (!IsQuietControlResult(result)) {
      WriteFormat(kFailure, "Error 0x%x happened in control task", static_cast<unsigned>(result));
      last_error = result;
    }
  }
  if (last_error != 0) {
    WriteFormat(kFailure, "Last error in control task: '%s' (error code 0x%x)", "",
                static_cast<unsigned>(last_error));
    result = last_error;
  }
  Write(kInformation, "Control task finished");
  return result;
}

// A deletion refused because the cache began to close is the close's doing.
bool CacheObject::IsQuietControlResult(int result) const {
  return result == 0 || result == kCacheInternalInvalidContext ||
         (result == kCacheInternalCacheNotOpen && !IsOpen());
}

int CacheObject::RunControlRound(ControlLoopState& loop, CancellationSource& source) {
  int result = CloseIdleStreams();
  const int64_t request = GetCleanupRequest();
  if (result == 0 && loop.started_request == -1 && request != -1) {
    result = FireStartCleanup();
    loop.started_request = request;
  } else if (request == -1 && loop.started_request != -1) {
    // Cancelled while it ran: the cleanup that was started still ends.
    loop.started_request = -1;
    KeepFirst(result, FireEndCleanup());
  }
  loop.more_work = false;
  ControlRound round(*this, request, loop.hour_round);
  round.Scan();
  KeepFirst(result, round.Flush());
  if (source.IsCancellationRequested()) return kCacheInternalOperationCanceled;
  bool deleting = false;
  KeepFirst(result, round.Delete(deleting, loop.more_work));
  if (request != -1 && !deleting) {
    ResetCleanupRequest(request);
    loop.started_request = -1;
    KeepFirst(result, FireEndCleanup());
  }
  if (!deleting && round.HasBlockPurge()) {
    if (source.IsCancellationRequested()) return kCacheInternalOperationCanceled;
    KeepFirst(result, round.PurgeBlocks(loop.more_work));
  }
  return result;
}

}  // namespace corvenna
