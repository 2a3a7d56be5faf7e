// The control task: one pool task per open cache that wakes at a fixed
// step, reports the status while a refresh interval is set, and once a
// second sweeps the block streams left idle.
#include <algorithm>

#include "cache/component/cache_object.h"
#include "foundation/base/result_codes.h"

namespace corvenna {

namespace {

constexpr int kMaxStepMillis = 1000;
constexpr int kMillisPerHour = 3600 * 1000;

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

int CacheObject::RunControlLoop() {
  CancellationSource* source = TakeControlSource();
  if (source == nullptr) return kCacheInternalOperationCanceled;
  ManualResetEvent* cancelled = source->GetWaitEvent();
  int interval = GetStatsRefreshInterval();
  int step = StepMillis(interval);
  StepCounter second(kMaxStepMillis / step);
  StepCounter hour(kMillisPerHour / step);
  int result = 0;
  int last_error = 0;
  Write(kInformation, "Control task started");
  for (;;) {
    if (GetStatsRefreshInterval() > 0) ReportStatus();
    if (cancelled->Wait(step)) {
      result = kCacheInternalOperationCanceled;
      break;
    }
    bool round = second.Step();
    round = hour.Step() || round;
    if (GetStatsRefreshInterval() != interval) {
      interval = GetStatsRefreshInterval();
      int new_step = StepMillis(interval);
      second.Rescale(kMaxStepMillis / new_step, step, new_step);
      hour.Rescale(kMillisPerHour / new_step, step, new_step);
      step = new_step;
    }
    if (!round) continue;
    result = RunControlRound();
    if (source->IsCancellationRequested()) {
      result = kCacheInternalOperationCanceled;
      break;
    }
    if (result != 0 && result != kCacheInternalInvalidContext) {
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

int CacheObject::RunControlRound() {
  return CloseIdleStreams();
}

}  // namespace corvenna
