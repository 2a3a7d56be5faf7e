// The operations behind the component's methods: each runs on the open
// cache object through OnCache, so that CloseCache cannot delete the object
// under it; and the file enumerations handed out by handle.
#include "cache/component/cache_component_core.h"
#include "foundation/base/result_codes.h"

namespace corvenna {
namespace {

constexpr int kVaultTagNotFound = -27;
constexpr int64_t kNoEnumeration = -1;

}  // namespace

int CacheComponentCore::CancelCleanup() {
  return OnCache([](CacheObject& cache) { return cache.CancelCleanup(); });
}

int CacheComponentCore::Clear(int removeOrphan, int removeLocal) {
  return OnCache([&](CacheObject& cache) {
    return cache.Clear(removeOrphan, removeLocal, 0, ProgressHook, this);
  });
}

int CacheComponentCore::FileChangeId(const char* oldId, const char* newId) {
  return OnCache([&](CacheObject& cache) { return cache.ChangeFileId(oldId, newId); });
}

int CacheComponentCore::FileClose(const char* fileId) {
  return OnCache([&](CacheObject& cache) { return cache.CloseFile(fileId); });
}

int CacheComponentCore::FileCloseEx(const char* fileId, int flushMode, int purgeMode) {
  return OnCache([&](CacheObject& cache) { return cache.CloseFile(fileId, flushMode, purgeMode); });
}

int CacheComponentCore::FileDelete(const char* fileId) {
  return OnCache([&](CacheObject& cache) { return cache.DeleteCachedFile(fileId); });
}

int CacheComponentCore::FileIsCached(const char* fileId, int& cached) {
  return OnCache([&](CacheObject& cache) { return cache.FileIsCached(fileId, cached); });
}

int CacheComponentCore::FileFlush(const char* fileId, int flushMode, int delaySeconds,
                                  int& flushState) {
  return OnCache([&](CacheObject& cache) {
    return cache.FlushFile(fileId, flushMode, delaySeconds, flushState);
  });
}

int CacheComponentCore::FileGetPinned(const char* fileId, int& pinned) {
  return OnCache([&](CacheObject& cache) { return cache.GetPinned(fileId, pinned); });
}

int CacheComponentCore::FileGetSize(const char* fileId, int64_t& size) {
  return OnCache([&](CacheObject& cache) { return cache.GetSize(fileId, size); });
}

int CacheComponentCore::FileGetStatus(const char* fileId, int statusMask, int& status) {
  return OnCache([&](CacheObject& cache) { return cache.GetStatus(fileId, statusMask, status); });
}

int CacheComponentCore::FileOpen(const char* fileId, int64_t size, int64_t prefetch,
                                 void* fileContext) {
  return OnCache([&](CacheObject& cache) {
    return cache.OpenFile(fileId, size, 0, 0, 0, prefetch, fileContext);
  });
}

int CacheComponentCore::FileOpenEx(const char* fileId, int64_t size, int local, int readBlockSize,
                                   int writeBlockSize, int64_t prefetch, void* fileContext) {
  return OnCache([&](CacheObject& cache) {
    return cache.OpenFile(fileId, size, local, readBlockSize, writeBlockSize, prefetch,
                          fileContext);
  });
}

int CacheComponentCore::FilePurge(const char* fileId) {
  return OnCache([&](CacheObject& cache) { return cache.PurgeFile(fileId); });
}

int CacheComponentCore::FileRead(const char* fileId, int64_t position, char* buffer, int bufferSize,
                                 int index, int count, int& complete) {
  complete = 0;
  return OnCache([&](CacheObject& cache) {
    int result = -1;
    int code = cache.ReadFile(fileId, position, buffer, bufferSize, index, count, result);
    complete = code == 0 && result == 0 ? 1 : 0;
    return code;
  });
}

int CacheComponentCore::FileWrite(const char* fileId, int64_t position, const char* buffer,
                                  int bufferSize, int index, int count, int& complete) {
  complete = 0;
  return OnCache([&](CacheObject& cache) {
    int result = -1;
    int code = cache.WriteFile(fileId, position, buffer, bufferSize, index, count, result);
    complete = code == 0 && result == 0 ? 1 : 0;
    return code;
  });
}

int CacheComponentCore::FileSetPinned(const char* fileId, int pinned) {
  return OnCache([&](CacheObject& cache) { return cache.SetPinned(fileId, pinned); });
}

int CacheComponentCore::FileSetSize(const char* fileId, int64_t size, int keepTail) {
  return OnCache([&](CacheObject& cache) { return cache.SetSize(fileId, size, 0, 0, keepTail); });
}

int CacheComponentCore::FileSetSizeEx(const char* fileId, int64_t size, int readBlockSize,
                                      int writeBlockSize, int keepTail) {
  return OnCache([&](CacheObject& cache) {
    return cache.SetSize(fileId, size, readBlockSize, writeBlockSize, keepTail);
  });
}

int CacheComponentCore::FileTagDelete(const char* fileId, int tag) {
  return OnCache([&](CacheObject& cache) { return cache.DeleteFileTag(fileId, tag); });
}

int CacheComponentCore::FileTagExists(const char* fileId, int tag, int& exists) {
  return OnCache([&](CacheObject& cache) { return cache.FileTagExists(fileId, tag, exists); });
}

int CacheComponentCore::FileTagGet(const char* fileId, int tag, char*& data, int& size) {
  return OnCache([&](CacheObject& cache) { return cache.GetFileTag(fileId, tag, data, size); });
}

int CacheComponentCore::FileTagGetSize(const char* fileId, int tag, int& size) {
  return OnCache([&](CacheObject& cache) {
    int code = cache.GetFileTagSize(fileId, tag, size);
    if (code != kVaultTagNotFound) return code;
    size = 0;
    return 0;
  });
}

int CacheComponentCore::FileTagSet(const char* fileId, int tag, const void* data, int size) {
  return OnCache([&](CacheObject& cache) { return cache.SetFileTag(fileId, tag, data, size); });
}

int CacheComponentCore::FileTouch(const char* fileId, int64_t position, int64_t count, int flush) {
  return OnCache(
      [&](CacheObject& cache) { return cache.TouchFile(fileId, position, count, flush); });
}

int CacheComponentCore::RefreshStatistics() {
  return OnCache([&](CacheObject& cache) {
    int code = cache.RefreshStats();
    if (code != 0) return code;
    CacheStats stats = cache.GetStatsSnapshot();
    StoreStatus(&stats, nullptr);
    return 0;
  });
}

int CacheComponentCore::ResetErrors(const char* fileId) {
  return OnCache([&](CacheObject& cache) {
    return fileId && fileId[0] ? cache.ResetFileErrors(fileId) : cache.ResetBackendError();
  });
}

int CacheComponentCore::RequestCleanup(int value) {
  return OnCache([&](CacheObject& cache) { return cache.RequestCleanup(value); });
}

// ---- Enumerations ----

EnumerationMap::~EnumerationMap() {
  Clear();
}

void EnumerationMap::ReleaseItem(FileEnumeration* const& enumeration) {
  delete enumeration;
}

int CacheComponentCore::EnumerateCachedFiles(int flags, int64_t& handle) {
  handle = kNoEnumeration;
  OwningList<LiteString*>* found = nullptr;
  int code = OnCache([&](CacheObject& cache) { return cache.EnumerateFiles(flags, found); });
  std::unique_ptr<OwningList<LiteString*>> list(found);
  if (code != 0 || !list || list->Count() == 0) return code;
  auto* enumeration = new (std::nothrow) FileEnumeration;
  if (!enumeration) return SetLastErrorFromCode(kOutOfMemory);
  enumeration->fileIds = std::move(list);
  LockableGuard guard(enumerations_);
  do {
    ++last_enumeration_handle_;
  } while (last_enumeration_handle_ == kNoEnumeration ||
           enumerations_.FindIndex(last_enumeration_handle_) >= 0);
  if (enumerations_.AddUnlocked(last_enumeration_handle_, enumeration) != enumerations_.kAdded) {
    delete enumeration;
    return SetLastErrorFromCode(kOutOfMemory);
  }
  handle = last_enumeration_handle_;
  return 0;
}

int CacheComponentCore::GetNextEnumeratedFile(int64_t handle, const char*& fileId) {
  fileId = nullptr;
  if (handle == kNoEnumeration) return SetLastErrorFromCode(kCacheInternalInvalidParameter);
  LockableGuard guard(enumerations_);
  int index = enumerations_.FindIndex(handle);
  FileEnumeration* enumeration = index < 0 ? nullptr : enumerations_.ValueAt(index);
  if (!enumeration) return SetLastErrorFromCode(kFailed);
  OwningList<LiteString*>& ids = *enumeration->fileIds;
  if (enumeration->position < ids.Count()) {
    fileId = ids.GetC(enumeration->position++)->CStr();
    return 0;
  }
  enumerations_.DeleteAt(index, false);
  return 0;
}

int CacheComponentCore::CloseEnumeration(int64_t handle) {
  if (handle == kNoEnumeration) return SetLastErrorFromCode(kCacheInternalInvalidParameter);
  enumerations_.Remove(handle, false);
  return 0;
}

}  // namespace corvenna
