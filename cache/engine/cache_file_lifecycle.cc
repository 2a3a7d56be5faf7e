// A cached file's life: the first open loads it (directory, block list,
// reader and writer), closes flush and unload it by their modes, flushes
// start, report or wait for its writer, and a delete removes every trace of
// it from the storage.
//
// Load and unload are exclusive through the atomic loadState; the file's
// mutex serialises open, close, the closed-file flush and delete. An unload
// asked for by a close runs on the writer's own task, so nothing here waits
// for or deletes the writer when called from there (keepWriter).
#include <cerrno>
#include <utility>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/block_data_file.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/file_reader.h"
#include "cache/engine/file_writer.h"
#include "foundation/base/result_codes.h"
#include "foundation/base/time_helpers.h"

namespace corvenna {

namespace {

constexpr int kFlushCanceled = 0x8001005;
constexpr uint32_t kClosingCallFlags = kRequestLastOfSequence;
constexpr int kSerialisePerFile = 2;

void KeepFirst(int& first, int result) {
  if (first == 0) first = result;
}

const char* UnloadText(int unloadMode) {
  switch (unloadMode) {
    case 3:
      return "Deleting unchanged and changed blocks";
    case 1:
      return "Deleting unchanged blocks if file wasn't changed";
    case 2:
      return "Deleting unchanged blocks";
    default:
      return "Closing blocks";
  }
}

const char* UnloadedText(int unloadMode, bool deleteUnchanged) {
  if (unloadMode == 3) return "Unchanged and changed blocks deleted";
  return deleteUnchanged ? "Unchanged blocks deleted" : "All blocks closed";
}

}  // namespace

// ---- Open and load ----

int CacheFile::Open(void* fileContext) {
  WriteFormat(kInformation, "Opening file %s", GetFileId());
  RecursiveMutexGuard guard(file_mutex_);
  if (open_count_.load() > 0) {
    open_count_.fetch_add(1);
    Write(kInformation, "Ready");
    return 0;
  }
  int result = Load(fileContext);
  if (result != 0) return result;
  open_count_.store(1);
  last_access_tick_.store(cache_->NowTickMillis());
  // What fails to queue stays changed in the blocks and is found again.
  if (IsOrphan()) {
    if (int queued = QueueOrphanChanges())
      WriteFormat(kFailure, "Failed to queue the changes of %s: %d", GetFileId(), queued);
  }
  Write(kInformation, "Ready");
  return 0;
}

// Waits out another thread's load or unload; true once this thread moved
// the state from `from` to `to`, false when it settled elsewhere.
bool CacheFile::EnterLoadTransition(uint64_t from, uint64_t to) {
  for (;;) {
    uint64_t state = load_state_.load();
    if (state == kLoading || state == kUnloading) {
      state_event_.Wait(-1);
      continue;
    }
    if (state != from) return false;
    if (load_state_.compare_exchange_strong(state, to)) return true;
  }
}

int CacheFile::Load(void* fileContext) {
  if (writer_ != nullptr) writer_->CancelAutoUnload();
  if (!EnterLoadTransition(kUnloaded, kLoading)) {
    if (writer_ != nullptr) writer_->ResetAutoUnload();
    return 0;
  }
  state_event_.Reset();
  purge_after_time_.store(kPurgeAfterUnset);
  last_use_time_.store(kTimeUnset);
  int result = LoadDirectory();
  if (result == 0) {
    file_context_ = fileContext;
    if (!local_ && reader_ == nullptr) reader_ = new FileReader(this);
    if (writer_ == nullptr) writer_ = new FileWriter(this);
    // A kept writer may still be finishing the unload it made: once that
    // is over, it may be asked for the next one.
    writer_->CancelAutoUnload();
    writer_->ResetAutoUnload();
    load_state_.store(kLoaded);
  } else {
    load_state_.store(kUnloaded);
  }
  state_event_.Set();
  return result;
}

int CacheFile::LoadDirectory() {
  bool exists = false;
  if (int result = DirectoryExists(exists, nullptr)) return result;
  if (exists) return GetBlockCount() == 0 ? DetectOrphan() : 0;
  WriteFormat(kInformation, "\tcreating file directory: %s", GetDirectoryPath());
  int result = CacheObject::MapVaultError(GetVault()->CreateDirectory(GetDirectoryPath(), 1));
  if (result != 0) return result;
  Write(kInformation, "\tcreated");
  return SaveProperties();
}

int CacheFile::QueueOrphanChanges() {
  if (local_ || IsPassthroughMode() || IsWriteThroughMode() || writer_ == nullptr) return 0;
  // The writer's queue comes before blockLock; the ranges are taken under
  // blockLock and queued once it is released.
  writer_->Lock();
  std::vector<std::pair<int64_t, int64_t>> runs;
  block_lock_.LockWrite();
  int result = CollectChangedRuns(runs);
  bool zeroizedChanged = TrimZeroizedRange();
  if (zeroized_start_ != -1)
    runs.emplace_back(zeroized_start_, zeroized_end_ - zeroized_start_ + 1);
  block_lock_.UnlockWrite();
  for (const auto& [position, count] : runs) writer_->Queue(position, count);
  // Changes that all lay past the size are gone: nothing is left to send.
  if (result == 0 && runs.empty()) orphan_state_ = kNotOrphan;
  writer_->Unlock();
  if (zeroizedChanged) KeepFirst(result, SaveZeroizedTags());
  int64_t now = cache_->NowTickMillis();
  last_write_tick_.store(now);
  last_access_tick_.store(now);
  return result;
}

int CacheFile::CollectChangedRuns(std::vector<std::pair<int64_t, int64_t>>& runs) {
  const int64_t size = GetSize();
  int result = 0;
  for (int i = 0; i < blocks_.Count(); i++) {
    CacheBlock* block = blocks_.ValueAt(i);
    if (!block->IsChanged()) continue;
    if (block->GetStart() >= size) {
      KeepFirst(result, block->Clear());
      continue;
    }
    int64_t position = block->GetStart();
    int64_t start = 0;
    int64_t count = 0;
    while (position <= block->GetEnd() && block->FindChangedRange(position, &start, &count) &&
           count >= 1) {
      int64_t end = start + count;
      if (end > size) end = size;
      if (end > start) runs.emplace_back(start, end - start);
      position = start + count;
    }
  }
  return result;
}

bool CacheFile::TrimZeroizedRange() {
  const int64_t size = GetSize();
  if (zeroized_start_ == -1) return false;
  if (zeroized_start_ >= size) {
    zeroized_start_ = zeroized_end_ = -1;
    Write(kDetail, "Removed zeroized data");
    return true;
  }
  if (zeroized_end_ > size - 1) {
    zeroized_end_ = size - 1;
    Write(kDetail, "Zeroized data updated");
    return true;
  }
  return false;
}

// ---- Close ----

int CacheFile::Close(int closeMode, int purgeMode) {
  return CloseEx(closeMode, purgeMode, 0);
}

int CacheFile::CloseEx(int closeMode, int purgeMode, int force) {
  int flushDelay = closeMode == kCloseFlushInBackground ? cache_->GetCloseFlushDelay() : 0;
  return CloseCore(closeMode, flushDelay, purgeMode, force);
}

int CacheFile::CloseCore(int closeMode, int flushDelay, int purgeMode, int force) {
  Write(kInformation, "Closing");
  RecursiveMutexGuard guard(file_mutex_);
  int result = 0;
  const int count = open_count_.load();
  if (count == 1 || (force && count > 0)) {
    result = CloseLast(closeMode, flushDelay, purgeMode);
  } else if (count > 1) {
    open_count_.fetch_sub(1);
    int state = 0;
    if (closeMode == kCloseFlushAndWait)
      result = FlushInternal(kFlushWait, 0, state);
    else if (closeMode == kCloseFlushInBackground)
      result = FlushInternal(kFlushStart, flushDelay, state);
  } else {
    WriteFormat(kFailure, "File '%s' is already closed", GetFileId());
    return kCacheInternalFileNotOpen;
  }
  Write(kInformation, "Closed");
  return result;
}

int CacheFile::CloseLast(int closeMode, int flushDelay, int purgeMode) {
  open_count_.store(0);
  // No read or write may still be on its way to the backend once its
  // sequence is closed.
  WaitForOperations();
  int result = 0;
  if (IsPassthroughMode()) {
    KeepFirst(result, CloseBackendSide(false));
    KeepFirst(result, CloseBackendSide(true));
  }
  int unloadMode = UnloadModeForClose(purgeMode);
  if (closeMode == kCloseAtOnce || local_ || IsPassthroughMode() || IsWriteThroughMode()) {
    KeepFirst(result, Unload(unloadMode, 0));
  } else if (closeMode == kCloseFlushAndWait) {
    WaitForOperations();
    int state = 0;
    int flushed = FlushInternal(kFlushWait, 0, state);
    KeepFirst(result, flushed != 0 ? flushed : Unload(unloadMode, 0));
  } else {
    KeepFirst(result, CloseInBackground(flushDelay, unloadMode));
  }
  return result;
}

int CacheFile::CloseInBackground(int flushDelay, int unloadMode) {
  WaitForOperations();
  if (int result = writer_->EnableAutoUnload(unloadMode)) {
    // Unflushed changes stay in the storage for the next open.
    KeepFirst(result, Unload(unloadMode, 0));
    return result;
  }
  int state = 0;
  int delay = writer_->IsFlushing() ? 0 : flushDelay;
  int result = FlushInternal(kFlushStart, delay, state);
  if (result == 0 && state == kBeingFlushed) return 0;
  // No round was started, so none will unload the file.
  writer_->CancelAutoUnload();
  return result == 0 ? Unload(unloadMode, 0) : result;
}

// The purge mode decides what the unload keeps; a pinned file keeps
// everything and gets no purge-after time.
int CacheFile::UnloadModeForClose(int purgeMode) {
  if (pinned_) return 0;
  const int purgeDelay = cache_->GetPurgeDelay();
  if (purgeMode == 0 && purgeDelay == 0) purgeMode = 2;
  if (purgeMode == 0) purge_after_time_.store(cache_->NowUnixSeconds() + purgeDelay);
  return purgeMode == 2 ? 1 : 0;
}

// The closing call of a sequence of passthrough reads or writes.
int CacheFile::CloseBackendSide(bool write) {
  std::atomic<int>& open = write ? backend_write_open_ : backend_read_open_;
  if (!open) return 0;
  int code = 0;
  int returned = 0;
  if (cache_->GetSerializationMode() == kSerialisePerFile) {
    RecursiveMutexGuard guard(backend_mutex_);
    returned = CallClosing(write, code);
  } else {
    returned = CallClosing(write, code);
  }
  if (returned != 0) return returned;
  if (code != 0) return kCacheInternalHandlerError;
  open = 0;
  return 0;
}

int CacheFile::CallClosing(bool write, int& code) {
  int done = 0;
  if (write)
    return cache_->CallWriteData(GetFileId(), file_context_, GetSize(), 0, nullptr, 0,
                                 kClosingCallFlags, &done, &code);
  return cache_->CallReadData(GetFileId(), file_context_, GetSize(), 0, nullptr, 0,
                              kClosingCallFlags, &done, &code);
}

// ---- Flush ----

int CacheFile::Flush(int flushMode, int delaySeconds, void* fileContext, int& flushState) {
  flushState = kNothingToFlush;
  if (local_) {
    WriteFormat(kDetail, "File %s is local file -> can't flush", GetFileId());
    return 0;
  }
  if (IsPassthroughMode() || IsNoFlushMode()) {
    Write(kDetail, "Passthrough or mirror or shadow mode -> can't flush");
    return 0;
  }
  // The mode of the close that ends a flush which had to open the file.
  int closePurgeMode = -1;
  if (!IsOpen()) {
    RecursiveMutexGuard guard(file_mutex_);
    if (!IsOpen()) {
      bool goOn = false;
      int result = FlushClosed(flushMode, delaySeconds, fileContext, flushState, goOn);
      if (result != 0 || !goOn) return result;
      closePurgeMode = PurgeModeForFlush();
    }
  }
  int result = FlushOpen(flushMode, delaySeconds, flushState);
  if (closePurgeMode >= 0) KeepFirst(result, Close(kCloseAtOnce, closePurgeMode));
  return result;
}

int CacheFile::FlushOpen(int flushMode, int delaySeconds, int& flushState) {
  if (int result = BeginOperation()) return result;
  int result = FlushInternal(flushMode, delaySeconds, flushState);
  EndOperation();
  return result;
}

// Under the file's mutex. goOn: the file was opened for a waiting flush,
// which goes on once the mutex is released.
int CacheFile::FlushClosed(int flushMode, int delaySeconds, void* fileContext, int& flushState,
                           bool& goOn) {
  goOn = false;
  const bool flushing = writer_ != nullptr && writer_->IsFlushing();
  const bool queued = writer_ != nullptr && !writer_->IsEmpty();
  // Changes in the storage that no writer holds count whatever the writer.
  if (!flushing && !queued && !IsOrphan()) {
    WriteFormat(kDetail, "File %s has no changed data -> nothing to flush", GetFileId());
    return 0;
  }
  if (flushMode == kFlushReport) {
    ReportFlushState(flushing, flushState);
    return 0;
  }
  if (int result = Open(fileContext != nullptr ? fileContext : file_context_)) return result;
  if (flushMode != kFlushStart) {
    goOn = true;
    return 0;
  }
  flushState = kBeingFlushed;
  return CloseCore(kCloseFlushInBackground, delaySeconds, PurgeModeForFlush(), 0);
}

void CacheFile::ReportFlushState(bool flushing, int& flushState) {
  if (flushing)
    WriteFormat(kDetail, "File %s is being flushed already", GetFileId());
  else
    WriteFormat(kDetail, "File %s has changed data to be flushed", GetFileId());
  flushState = flushing ? kBeingFlushed : kHasChangedData;
}

int CacheFile::PurgeModeForFlush() {
  if (pinned_) return 1;
  if (cache_->GetPurgeMode() == 1) return cache_->GetPurgeDelay() < 1 ? 2 : 0;
  return 1;
}

// A waiting flush that returns 0 acknowledges the data: the storage must
// then hold the blocks as the backend has them, or a crash leaves older
// changed bytes there that the next open sends over the acknowledged ones.
int CacheFile::FlushInternal(int flushMode, int delaySeconds, int& flushState) {
  int result = RunFlush(flushMode, delaySeconds, flushState);
  if (result == 0 && flushMode != kFlushStart && flushMode != kFlushReport)
    result = SaveAndCloseBlocks();
  return result;
}

int CacheFile::RunFlush(int flushMode, int delaySeconds, int& flushState) {
  flushState = kNothingToFlush;
  if (local_) {
    WriteFormat(kDetail, "File %s is local file -> can't flush", GetFileId());
    return 0;
  }
  if (IsPassthroughMode() || IsNoFlushMode()) {
    Write(kDetail, "Passthrough or mirror or shadow mode -> can't flush");
    return 0;
  }
  if (writer_ == nullptr || (!writer_->IsFlushing() && writer_->IsEmpty())) {
    WriteFormat(kDetail, "File %s has no changed data -> nothing to flush", GetFileId());
    return 0;
  }
  if (flushMode == kFlushReport) {
    ReportFlushState(writer_->IsFlushing(), flushState);
    return 0;
  }
  flushState = kHasChangedData;
  if (delaySeconds == 0 && IsOffline()) {
    Write(kDetail, "Cache offlne -> can't flush");
    return kCacheInternalStorageOffline;
  }
  if (int result = writer_->Flush(delaySeconds)) return result;
  if (flushMode == kFlushStart) {
    flushState = kBeingFlushed;
    return 0;
  }
  // A failed round leaves the file as it was: changed, orphan or not.
  if (int result = WaitForFlush()) return result;
  orphan_state_ = kNotOrphan;
  flushState = kFlushed;
  return 0;
}

int CacheFile::WaitForFlush() {
  if (writer_ == nullptr) return 0;
  writer_->WaitIdle();
  Write(kDetail, "\tsignal received");
  int error = writer_->GetError();
  if (error == 0) error = writer_->GetLastRoundError();
  switch (error) {
    case 0:
      Write(kDetail, "\tdata flushed");
      break;
    case kFlushCanceled:
    case kCacheInternalOperationCanceled:
      Write(kWarning, "\tcanceled");
      break;
    case kCacheInternalHandlerError:
      Write(kWarning, "\tbackend error");
      break;
    case kCacheInternalStorageOffline:
      Write(kWarning, "\tcache is offline");
      break;
    default:
      WriteFormat(kFailure, "Flushing failed: %d", error);
      break;
  }
  return error;
}

// ---- Unload ----

int CacheFile::Unload(int unloadMode, int keepWriter) {
  // From anywhere but the writer's own unload, a pending automatic unload
  // is given up first: that unload would wait for this one.
  if (keepWriter) return UnloadLoaded(unloadMode, keepWriter);
  RecursiveMutexGuard guard(file_mutex_);
  if (writer_ != nullptr) writer_->CancelAutoUnload();
  return UnloadLoaded(unloadMode, keepWriter);
}

// The writer's own unload holds no file mutex: a close may hold it while
// it waits for that unload to end.
int CacheFile::UnloadLoaded(int unloadMode, int keepWriter) {
  if (!EnterLoadTransition(kLoaded, kUnloading)) return 0;
  state_event_.Reset();
  WaitForOperations();
  if (StopReaderWriter() != 0 && reader_ != nullptr) reader_->Stop();
  int result = UnloadStorage(unloadMode);
  if (!keepWriter) {
    delete writer_;
    writer_ = nullptr;
  }
  delete reader_;
  reader_ = nullptr;
  if (unloadMode != 3) {
    last_use_time_.store(cache_->NowUnixSeconds());
    KeepFirst(result, SaveTimeTags());
  }
  load_state_.store(kUnloaded);
  state_event_.Set();
  return result;
}

int CacheFile::UnloadStorage(int unloadMode) {
  block_lock_.LockWrite();
  int result = UnloadBlocks(unloadMode);
  block_lock_.UnlockWrite();
  if (result == 0 && !pinned_ && (unloadMode == 1 || unloadMode == 3)) {
    int deleted = 0;
    result = DeleteDirectoryIfEmpty(deleted);
  }
  return result;
}

int CacheFile::UnloadBlocks(int unloadMode) {
  if (blocks_.Count() == 0) return 0;
  Write(kDetail, UnloadText(unloadMode));
  bool deleteUnchanged = unloadMode != 0;
  if (unloadMode == 1) {
    bool changed = false;
    if (int result = ClearTailsOfChanged(changed)) return result;
    deleteUnchanged = !changed;
  }
  orphan_state_ = kNotOrphan;
  available_at_unload_ = 0;
  changed_at_unload_ = 0;
  int result = 0;
  for (int i = 0; i < blocks_.Count(); i++) {
    CacheBlock* block = blocks_.ValueAt(i);
    if (unloadMode == 3)
      KeepFirst(result, block->Clear());
    else if (deleteUnchanged)
      KeepFirst(result, KeepIfChanged(block, unloadMode != 1));
    else
      KeepFirst(result, KeepInside(block));
  }
  Write(kDetail, UnloadedText(unloadMode, deleteUnchanged));
  blocks_.Clear();
  changed_blocks_.store(0);
  Write(kDetail, "Block list cleared");
  if (orphan_state_ == kOrphan) Write(kWarning, "File is ORPHAN");
  return result;
}

// changed: a block inside the file still holds changes once the bytes
// beyond the size are gone.
int CacheFile::ClearTailsOfChanged(bool& changed) {
  changed = false;
  const int64_t size = GetSize();
  for (int i = 0; i < blocks_.Count() && !changed; i++) {
    CacheBlock* block = blocks_.ValueAt(i);
    if (block->GetStart() >= size || !block->IsChanged()) continue;
    if (block->GetEnd() >= size) {
      if (int result = block->ClearFrom(size)) return result;
    }
    changed = block->IsChanged() != 0;
  }
  return 0;
}

int CacheFile::KeepIfChanged(CacheBlock* block, bool clearTail) {
  const int64_t size = GetSize();
  if (block->GetStart() >= size || !block->IsChanged()) return block->Clear();
  if (clearTail && block->GetEnd() >= size) {
    if (int result = block->ClearFrom(size)) return result;
  }
  if (!block->IsChanged()) return block->Clear();
  return CountAndClose(block);
}

int CacheFile::KeepInside(CacheBlock* block) {
  if (block->GetStart() >= GetSize()) return block->Clear();
  return CountAndClose(block);
}

// A changed block kept in the storage makes the file an orphan: nothing
// but the storage holds those changes now.
int CacheFile::CountAndClose(CacheBlock* block) {
  int available = 0;
  int changed = 0;
  block->GetDataSizes(&available, &changed);
  available_at_unload_ += available;
  changed_at_unload_ += changed;
  if (block->IsChanged()) orphan_state_ = kOrphan;
  return block->Close();
}

// ---- Delete ----

int CacheFile::DeleteData() {
  Write(kInformation, "Deleting file data");
  RecursiveMutexGuard guard(file_mutex_);
  open_count_.store(0);
  if (int result = Unload(3, 0)) return result;
  // A file never loaded may still hold the blocks its orphan check read.
  if (GetBlockCount() > 0) {
    block_lock_.LockWrite();
    int cleared = UnloadBlocks(3);
    block_lock_.UnlockWrite();
    if (cleared != 0) return cleared;
  }
  bool exists = false;
  if (int result = DirectoryExists(exists, nullptr)) return result;
  if (!exists) {
    Write(kDetail, "\tnothing to delete");
    file_context_ = nullptr;
    return RemoveHostData();
  }
  if (int result = DeleteBlockFiles()) return result;
  int deleted = 0;
  if (int result = DeleteDirectoryIfEmpty(deleted)) return result;
  if (!deleted) {
    WriteFormat(kFailure, "Directory '%s' for file '%s' is not empty", GetDirectoryPath(),
                GetFileId());
    return kCacheInternalBlocksNotDeleted;
  }
  Write(kDetail, "File data deleted");
  file_context_ = nullptr;
  return RemoveHostData();
}

// Under the file's mutex, so that no open comes between the test and the
// unload: unloading an open file would leave it without reader and writer.
int CacheFile::Purge() {
  RecursiveMutexGuard guard(file_mutex_);
  if (IsOpen()) {
    if (int begun = BeginOperation()) return begun;
    int result = PurgeUnchangedBlocks(0);
    EndOperation();
    return result;
  }
  if (IsUnloaded()) {
    if (int result = Load(file_context_)) return result;
  }
  return Unload(1, 0);
}

// A file that never stored a block has no host directory to remove.
int CacheFile::RemoveHostData() {
  if (!cache_->GetStoreDataInFiles()) return 0;
  int result = BlockDataFile::RemoveDirectory(cache_->GetLocation(), GetDirectoryPath());
  return result == ENOENT ? 0 : result;
}

int CacheFile::DeleteBlockFiles() {
  int empty = 0;
  if (int result = GetVault()->IsDirectoryEmpty(GetDirectoryPath(), empty))
    return CacheObject::MapVaultError(result);
  if (empty) return 0;
  WriteFormat(kDetail, "\tdeleting blocks in '%s'", GetDirectoryPath());
  int result = EnumerateBlockFiles(&CacheFile::DeleteBlockFile);
  if (result == 0) Write(kDetail, "\tblocks deleted");
  return result;
}

int CacheFile::DeleteDirectoryIfEmpty(int& deleted) {
  deleted = 0;
  WriteFormat(kDetail, "\tdeleting directory %s", GetDirectoryPath());
  bool exists = false;
  if (int result = DirectoryExists(exists, nullptr)) return result;
  if (!exists) {
    Write(kDetail, "\t\tdirectory doesn't exist");
    deleted = 1;
    return 0;
  }
  int empty = 0;
  if (int result = GetVault()->IsDirectoryEmpty(GetDirectoryPath(), empty))
    return CacheObject::MapVaultError(result);
  if (!empty) {
    Write(kWarning, "\t\tdirectory is not empty");
    return 0;
  }
  int result = CacheObject::MapVaultError(GetVault()->DeleteFile(GetDirectoryPath()));
  if (result != 0) {
    WriteFormat(kFailure, "Failed to delete directory: %d", result);
    return result;
  }
  Write(kDetail, "\tdirectory deleted");
  deleted = 1;
  return 0;
}

// ---- Operations, reader and writer ----

int CacheFile::BeginOperation() {
  running_ops_.fetch_add(1);
  if (IsOpen()) return 0;
  EndOperation();
  WriteFormat(kFailure, "File '%s' is not open", GetFileId());
  return kCacheInternalFileNotOpen;
}

void CacheFile::EndOperation() {
  if (running_ops_.fetch_sub(1) == 1) idle_event_.Set();
}

void CacheFile::WaitForOperations() {
  idle_event_.Reset();
  if (running_ops_.load() != 0) idle_event_.Wait(-1);
}

int CacheFile::StopReaderWriter() {
  int result = writer_ != nullptr ? writer_->Stop() : 0;
  if (result == 0 && reader_ != nullptr) result = reader_->Stop();
  return result;
}

void CacheFile::ResetErrors() {
  if (reader_ != nullptr) reader_->ResetError();
  if (writer_ != nullptr) writer_->ResetError();
  WriteFormat(kDetail, "Errors for file '%s' reset", GetFileId());
}

}  // namespace corvenna
