// The cache object's side of the backend: the one frame every ReadData and
// WriteData call goes through, the activity marks and the status report
// they feed, the sweep of idle block streams, the statistics snapshot and
// the check of a closed storage.
#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "foundation/base/result_codes.h"
#include "foundation/base/time_helpers.h"

namespace corvenna {

namespace {

// Both codes are nonzero on purpose: they end up in pending_status_, where 0 stands for idle.
constexpr int kReadStatus = 4;
constexpr int kWriteStatus = 5;
// The limit is exclusive: a stream last used 1000 ms ago stays open, one at 1001 ms is closed.
constexpr int64_t kIdleStreamMillis = 1000;

// What differs in the log between a read and a write. The level covers the call and success lines
// only; a missing handler or a failed call is logged as a failure for both.
struct FrameTexts {
  const char* missing;
  const char* offline;
  const char* calling;
  const char* returned;
  const char* exception;
  int level;
};

constexpr FrameTexts kReadTexts = {"OnReadData event handler is not set",
                                   "OnReadData: cache is offline",
                                   "Calling OnReadData event to read %d bytes",
                                   "Returned successfully from OnReadData event handler",
                                   "Exception in OnReadData",
                                   DebugLog::kInformation};
constexpr FrameTexts kWriteTexts = {"OnWriteData event handler is not set",
                                    "OnWriteData: cache is offline",
                                    "Calling OnWriteData event to write %d bytes",
                                    "Returned successfully from OnWriteData event handler",
                                    "Exception in OnWriteData",
                                    DebugLog::kDetail};

}  // namespace

// ---- Backend calls ----

int CacheObject::CallReadData(const char* fileId, void* fileContext, int64_t fileSize,
                              int64_t position, void* buffer, int count, int flags, int* done,
                              int* result) {
  return CallData(false, read_hook_, fileId, fileContext, fileSize, position, buffer, count, flags,
                  done, result);
}

int CacheObject::CallWriteData(const char* fileId, void* fileContext, int64_t fileSize,
                               int64_t position, void* buffer, int count, int flags, int* done,
                               int* result) {
  return CallData(true, write_hook_, fileId, fileContext, fileSize, position, buffer, count, flags,
                  done, result);
}

// The return value says whether the call went through, and the backend's own verdict travels
// separately in *result. A verdict other than permanent failure therefore reaches the caller with
// a return of 0, and the caller has to look at both.
int CacheObject::CallData(bool write, const Slot<CacheDataHook>& hook, const char* fileId,
                          void* fileContext, int64_t fileSize, int64_t position, void* buffer,
                          int count, int flags, int* done, int* result) {
  const FrameTexts& texts = write ? kWriteTexts : kReadTexts;
  int ignored = 0;
  // Callers may pass no result; the reference then points at a local, so the code below needs no
  // null checks.
  int& code = result != nullptr ? *result : ignored;
  code = 0;
  // Tested before the offline state, so a missing handler is reported even while offline. Both
  // early exits hand back a permanent failure in the code but leave backend_error_ alone, since
  // the backend was never asked.
  if (hook.function == nullptr) {
    Write(kFailure, texts.missing);
    code = kBackendResultPermanentFailure;
    return kCacheInternalPropertyNotSet;
  }
  if (GetOffline()) {
    Write(kDetail, texts.offline);
    code = kBackendResultPermanentFailure;
    return kCacheInternalStorageOffline;
  }
  WriteFormat(texts.level, texts.calling, count);
  WriteFormat(texts.level, "from '%s' at %lld", fileId, static_cast<long long>(position));
  WriteFormat(texts.level, "flags: %d", flags);
  // The handler works on a copy that starts from the caller's count. If *done is 0 and the handler
  // sets 4096 but returns nonzero, the caller still sees 0.
  int counter = done != nullptr ? *done : 0;
  int returned = 0;
  // In this mode the mutex is held for the whole call, so handlers run one at a time; being
  // recursive, it lets the same thread come back in from within a handler. In other modes calls
  // may overlap.
  if (serialization_mode_ == 1) {
    RecursiveMutexGuard guard(mutex_);
    returned = hook.function(hook.context, fileId, fileContext, fileSize, position, buffer, count,
                             &counter, flags, &code);
  } else {
    returned = hook.function(hook.context, fileId, fileContext, fileSize, position, buffer, count,
                             &counter, flags, &code);
  }
  if (returned == 0) {
    if (done != nullptr) *done = counter;
    Write(texts.level, texts.returned);
  } else {
    Write(kFailure, texts.exception);
  }
  // This outranks the handler's return value and is remembered in backend_error_, beyond this one
  // call. The count may already have been passed back above.
  if (code == kBackendResultPermanentFailure) {
    Write(kDetail, "Permanent backend failure");
    backend_error_.store(kCacheInternalHandlerError);
    return kCacheInternalHandlerError;
  }
  return returned;
}

// ---- Activity and status ----

void CacheObject::MarkReadActivity(CacheFile* file) {
  MarkActivity(kReadStatus, file);
}

void CacheObject::MarkWriteActivity(CacheFile* file) {
  MarkActivity(kWriteStatus, file);
}

// Only the latest mark survives until the next report. A mark without a file also wipes the file
// id left by an earlier one, so status and text stay a pair.
void CacheObject::MarkActivity(int status, CacheFile* file) {
  RecursiveMutexGuard guard(status_mutex_);
  pending_status_ = status;
  pending_text_.Assign(file != nullptr ? file->GetFileId() : "");
}

void CacheObject::ReportStatus() {
  // After one read mark, three calls in a row give a report with code 4, a report with code 0, and
  // then nothing until the next mark. The pending mark is taken under the lock, but figures and
  // hook come after its release, so threads marking activity do not wait for the application.
  CacheStatusInfo info;
  {
    RecursiveMutexGuard guard(status_mutex_);
    if (pending_status_ == 0 && idle_reported_) return;
    info.SetErrorCode(pending_status_);
    // A reported activity is not reported again; the idle state once.
    idle_reported_ = pending_status_ == 0 ? 1 : 0;
    pending_status_ = 0;
    if (!pending_text_.IsEmpty()) {
      info.SetErrorText(pending_text_.CStr());
      info.SetFlags(CacheStatusInfo::kTextValid);
      pending_text_.Clear();
    }
  }
  // Tested only after the mark has been consumed, so a hook set later does not receive old
  // activity.
  if (status_hook_.function == nullptr) return;
  // Fresh figures: nothing else refreshes them between reports. A closing
  // cache reports its last ones.
  if (IsOpen()) RefreshStats();
  CacheStats stats = GetStatsSnapshot();
  status_hook_.function(status_hook_.context, &stats, &info);
}

CacheStats CacheObject::GetStatsSnapshot() {
  // The copy is made under the lock that RefreshStats stores under, so its figures come from one
  // refresh.
  RecursiveMutexGuard guard(stats_mutex_);
  return stats_;
}

// ---- Idle block streams ----

int CacheObject::CloseIdleStreams() {
  RecursiveMutexGuard guard(open_blocks_mutex_);
  // Read once, so all blocks are judged by the same moment. Signed arithmetic matters: a block
  // used after this point gives a negative age and stays open, where an unsigned difference would
  // be huge.
  const int64_t now = static_cast<int64_t>(GetTickMillis());
  // Closing a stream takes its block off this list on this thread, so the
  // walk goes backwards and rechecks the bound after every close.
  for (size_t i = open_blocks_.size(); i-- > 0;) {
    // One close may remove several entries. With i at 4 and two entries left, the walk resumes at
    // index 1.
    if (i >= open_blocks_.size()) {
      if (open_blocks_.empty()) break;
      i = open_blocks_.size() - 1;
    }
    CacheBlock* block = open_blocks_[i];
    int64_t seen = block->GetLastAccessTick();
    if (now - seen > kIdleStreamMillis) block->CloseIdleStream(seen);
  }
  return 0;
}

// ---- Storage check ----

int CacheObject::CheckStorage(const char* key, int options) {
  if (IsOpen()) return kCacheInternalCacheOpen;
  LiteString path;
  int result = GetStorageFileName(path, 0);
  if (result != 0) return result;
  WriteFormat(kDetail, "Checking storage: %s", path.CStr());
  CacheVault vault(this);
  // A null key and an empty one both mean no encryption.
  int encrypt = key != nullptr && *key != 0 ? 1 : 0;
  result = ConfigureStorageVault(vault, path.CStr(), encrypt, key);
  if (result == 0) result = MapVaultError(vault.CheckAndRepair(0));
  // Bit 0 of options allows a rebuild: with options 1 a failed check goes on to create the storage
  // anew, with options 2 its error is returned.
  if (result == 0 || (options & 1) == 0) return result;
  result = CreateStorageIn(vault, path.CStr(), encrypt, key);
  int closed = vault.IsOpen() ? MapVaultError(vault.Close(1)) : 0;
  // The first error wins; a close error counts only if creation succeeded. A successful rebuild is
  // reported by its own code, so 0 from this method means that the storage was not recreated.
  if (result == 0) result = closed;
  return result != 0 ? result : kCacheInternalVaultRecreated;
}

}  // namespace corvenna
