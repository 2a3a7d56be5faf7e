// The cache's contents as a whole: the list of cached files by state, the
// statistics, the cleanup request for the control task, the reset of the
// backend error, clearing unchanged files and deleting the whole cache.
//
// The walks hold the table's lock; nothing that calls the application (the
// progress hook) or waits for a file runs under it.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cache/component/cache_object.h"
#include "cache/engine/block_data_file.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/cache_maps.h"
#include "foundation/base/result_codes.h"

namespace corvenna {

namespace {

constexpr int64_t kProgressStep = 20;
constexpr int64_t kTotalUnknown = -1;

bool Matches(CacheFile& file, int flags) {
  if (flags == 0) return true;
  return ((flags & CacheObject::kEnumerateChanged) && file.HasChangedData()) ||
         ((flags & CacheObject::kEnumerateUnchanged) && file.IsUnchanged()) ||
         ((flags & CacheObject::kEnumerateLocal) && file.IsLocal()) ||
         ((flags & CacheObject::kEnumerateOrphan) && file.IsOrphan()) ||
         ((flags & CacheObject::kEnumeratePinned) && file.IsPinned());
}

void DeleteText(void*, void* text) {
  delete static_cast<LiteString*>(text);
}

}  // namespace

// ---- Enumeration ----

int CacheObject::EnumerateFiles(int flags, OwningList<LiteString*>*& list) {
  Write(kDetail, "Enumerating files");
  list = nullptr;
  if (!IsOpen()) {
    Write(kFailure, "Cache not opened");
    return kCacheInternalCacheNotOpen;
  }
  CacheOperation operation(*this);
  if (operation.result() != 0) return operation.result();
  int found = 0;
  {
    LockableGuard guard(*files_);
    for (int i = 0; i < files_->Count(); ++i) {
      CacheFile* file = files_->ValueAt(i);
      if (!Matches(*file, flags)) continue;
      WriteFormat(kDetail, "Found '%s'", file->GetFileId());
      if (list == nullptr) {
        list = new OwningList<LiteString*>();
        list->SetReleaseHook(nullptr, &DeleteText);
      }
      list->Add(new LiteString(file->GetFileId()));
      ++found;
    }
  }
  WriteFormat(kDetail, "Files enumerated: %d", found);
  return 0;
}

int CacheObject::GetContentsInfo(int& hasOrphan, int& hasLocal) {
  Write(kDetail, "Get Cache Contents Info");
  hasOrphan = 0;
  hasLocal = 0;
  if (!IsOpen()) {
    Write(kFailure, "Cache not opened");
    return kCacheInternalCacheNotOpen;
  }
  CacheOperation operation(*this);
  if (operation.result() != 0) return operation.result();
  LockableGuard guard(*files_);
  for (int i = 0; i < files_->Count() && !(hasOrphan && hasLocal); ++i) {
    CacheFile* file = files_->ValueAt(i);
    if (file->IsOpen()) continue;
    if (!hasOrphan && file->IsOrphan()) hasOrphan = 1;
    if (!hasLocal && file->IsLocal()) hasLocal = 1;
  }
  return 0;
}

// ---- Statistics ----

// Changed bytes count only where they wait for the backend: a local file's
// are never sent, so they are neither counted nor summed as changed.
int CacheObject::RefreshStats() {
  if (!IsOpen()) {
    // The control task's last rounds run while the cache closes.
    if (HasControlTask()) return 0;
    Write(kFailure, "Cache not opened");
    return kCacheInternalCacheNotOpen;
  }
  CacheOperation operation(*this);
  if (operation.result() != 0) return HasControlTask() ? 0 : operation.result();
  CacheStats figures;
  {
    LockableGuard guard(*files_);
    for (int i = 0; i < files_->Count(); ++i) {
      CacheFile* file = files_->ValueAt(i);
      int64_t present = 0;
      int64_t changed = 0;
      file->GetDataSizes(present, changed);
      figures.presentDataSize += present;
      if (!file->HasChangedData()) continue;
      figures.changedDataSize += changed;
      ++figures.changedFileCount;
    }
  }
  int result = MapVaultError(vault_->GetVaultSize(figures.storageSize));
  if (result != 0) return result;
  RecursiveMutexGuard guard(stats_mutex_);
  stats_ = figures;
  return 0;
}

CacheStats CacheObject::GetStats() {
  RefreshStats();
  return GetStatsSnapshot();
}

// ---- Cleanup request and backend error ----

int CacheObject::RequestCleanup(int64_t value) {
  Write(kDetail, "Cache Cleanup initiated");
  cleanup_request_.store(value);
  return 0;
}

int CacheObject::CancelCleanup() {
  Write(kDetail, "Cache Cleanup canceled");
  cleanup_request_.store(-1);
  return 0;
}

bool CacheObject::ResetCleanupRequest(int64_t expected) {
  return cleanup_request_.compare_exchange_strong(expected, -1);
}

int CacheObject::ResetBackendError() {
  ClearBackendError();
  Write(kInformation, "Backend error has been reset");
  return 0;
}

// ---- Clear ----

struct CacheObject::ClearChoice {
  int removeOrphan;
  int removeLocal;
  bool Chooses(CacheFile& file) const {
    if (file.IsOpen()) return false;
    return (file.IsUnchanged() && !file.IsLocal()) || (removeOrphan && file.IsOrphan()) ||
           (removeLocal && file.IsLocal());
  }
};

namespace {

// Calls the hook, if any; true when it asked to stop.
bool Report(CacheProgressHook progress, void* context, int64_t done, int64_t total) {
  if (progress == nullptr) return false;
  int cancel = 0;
  progress(done, total, context, cancel);
  return cancel != 0;
}

}  // namespace

int CacheObject::Clear(int removeOrphan, int removeLocal, int deleteAll, CacheProgressHook progress,
                       void* context) {
  Write(kDetail, "Clearing cache");
  if (deleteAll) return DeleteCache();
  if (!IsOpen()) {
    Write(kFailure, "Cache not opened");
    return kCacheInternalCacheNotOpen;
  }
  CacheOperation operation(*this);
  if (operation.result() != 0) return operation.result();
  const ClearChoice choice{removeOrphan, removeLocal};
  std::vector<std::string> chosen;
  int64_t walked = ChooseFilesToClear(choice, chosen);
  // The walk's progress is told after the lock is gone: the hook is the
  // application's, and may wait for threads that need the table.
  for (int64_t done = kProgressStep; done <= walked; done += kProgressStep)
    if (Report(progress, context, done, kTotalUnknown)) return 0;
  WriteFormat(kDetail, "Removing unchanged %s files", removeOrphan ? " and orphan" : "");
  const int64_t total = static_cast<int64_t>(chosen.size());
  for (int64_t done = 1; done <= total; ++done) {
    int result = DeleteClearedFile(choice, chosen[done - 1].c_str());
    if (result != 0) return result;
    bool step = done % kProgressStep == 0 || done == total;
    if (step && Report(progress, context, done, total)) break;
  }
  return 0;
}

int64_t CacheObject::ChooseFilesToClear(const ClearChoice& choice,
                                        std::vector<std::string>& chosen) {
  LockableGuard guard(*files_);
  const int64_t count = files_->Count();
  for (int i = 0; i < count; ++i) {
    CacheFile* file = files_->ValueAt(i);
    if (choice.Chooses(*file)) chosen.emplace_back(file->GetFileId());
  }
  return count;
}

// A chosen file is deleted only while it still would be chosen: one opened,
// changed or deleted since the walk is left alone. The test and the deletion
// run under one hold of the table's lock; a file held by others is waited
// for outside it, with a reference of our own so that it cannot go meanwhile.
int CacheObject::DeleteClearedFile(const ClearChoice& choice, const char* fileId) {
  LiteString id(fileId);
  CacheFileRef held;
  for (;;) {
    {
      LockableGuard guard(*files_);
      CacheFile** found = files_->Get(&id);
      CacheFile* file = found != nullptr ? *found : nullptr;
      if (held.get() != file) held.Reset();
      if (file == nullptr || !choice.Chooses(*file)) return 0;
      if (file->GetReferenceCount() <= (held ? 1 : 0)) {
        held.Reset();
        return DeleteCachedFile(fileId);
      }
      if (!held) {
        file->AddReference();
        held = CacheFileRef(file);
      }
    }
    held->WaitUntilReferencesAtMost(1);
  }
}

// ---- DeleteCache ----

int CacheObject::DeleteCache() {
  Write(kDetail, "Deleting cache");
  // Without both, the storage file name would point into the host's root.
  if (name_.IsEmpty() || location_.IsEmpty()) {
    Write(kFailure, name_.IsEmpty() ? "Cache name is required" : "Cache location is required");
    return kCacheInternalPropertyNotSet;
  }
  if (store_data_in_files_)
    ClearAndCloseWithHostData();
  else if (IsOpen())
    Close(1, 1);
  LiteString path;
  int result = GetStorageFileName(path, 0);
  if (result != 0) return result;
  if (::unlink(path.CStr()) != 0) return errno == ENOENT ? 0 : errno;
  Write(kInformation, "Storage file deleted");
  return 0;
}

// Block data in host files lives outside the storage: every file's host
// directory goes, also of the files that Clear keeps (open, or with changes
// on their way to the backend), since the storage that describes them goes.
void CacheObject::ClearAndCloseWithHostData() {
  if (!IsOpen() && Open(0, nullptr, 1) != 0) return;
  Clear(1, 1, 0, nullptr, nullptr);
  std::vector<std::string> directories;
  if (CacheOperation operation(*this); operation.result() == 0) {
    LockableGuard guard(*files_);
    for (int i = 0; i < files_->Count(); ++i)
      directories.emplace_back(files_->ValueAt(i)->GetDirectoryPath());
  }
  Close(1, 2);
  for (const std::string& directory : directories) {
    int removed = BlockDataFile::RemoveDirectory(location_.CStr(), directory.c_str());
    if (removed != 0 && removed != ENOENT)
      WriteFormat(kWarning, "Failed to remove the data of '%s': error %d", directory.c_str(),
                  removed);
  }
}

}  // namespace corvenna
