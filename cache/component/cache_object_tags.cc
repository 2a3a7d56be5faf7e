// The application's numbered tags on a cached file's storage directory.
//
// The directory also carries the cache's own tags (File ID, size, flags,
// times, zeroized range). Overwriting or deleting one of those would change
// the file behind the cache's back (a new size, or a missing File ID that
// makes the next open throw the data away), so they and numbers that the
// vault would cut to 16 bits cannot be set or deleted; they can be read.
#include <optional>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/cache_maps.h"
#include "foundation/base/result_codes.h"

namespace corvenna {

namespace {

constexpr int kLargestTag = 0xFFFF;

bool IsKeptByCache(int tag) {
  switch (tag) {
    case FILE_TAG_FILE_ID:
    case FILE_TAG_SIZE:
    case FILE_TAG_LOCAL:
    case FILE_TAG_PINNED:
    case FILE_TAG_LAST_USE_TIME:
    case FILE_TAG_PURGE_AFTER_TIME:
    case FILE_TAG_ZEROIZED_START:
    case FILE_TAG_ZEROIZED_END:
      return true;
    default:
      return false;
  }
}

bool IsEmpty(const char* text) {
  return text == nullptr || *text == 0;
}

// The checks and lookup every tag operation starts with. On success the
// operation is running, the file is held and path holds its directory.
class FileTagCall : public DebugLog {
 public:
  FileTagCall(CacheObject& cache, const char* fileId, int tag, bool changes);
  int result() const { return result_; }
  const char* path() const { return path_.CStr(); }

 private:
  int Check(const char* fileId, int tag, bool changes);
  int Find(const char* fileId);

  CacheObject& cache_;
  int result_ = 0;
  std::optional<CacheOperation> operation_;
  CacheFileRef file_;
  LiteString path_;
};

FileTagCall::FileTagCall(CacheObject& cache, const char* fileId, int tag, bool changes)
    : cache_(cache) {
  result_ = Check(fileId, tag, changes);
  if (result_ == 0) result_ = operation_.emplace(cache_).result();
  if (result_ == 0) result_ = Find(fileId);
}

int FileTagCall::Check(const char* fileId, int tag, bool changes) {
  if (!cache_.IsOpen()) {
    Write(kFailure, "Cache not opened");
    return kCacheInternalCacheNotOpen;
  }
  if (IsEmpty(fileId)) {
    Write(kFailure, "Empty File Id");
    return kCacheInternalInvalidParameter;
  }
  if (!changes) return 0;
  if (tag < 0 || tag > kLargestTag) {
    WriteFormat(kFailure, "File tag %d is not a 16-bit tag number", tag);
    return kCacheInternalInvalidParameter;
  }
  if (IsKeptByCache(tag)) {
    WriteFormat(kFailure, "File tag 0x%X is kept by the cache and cannot be changed", tag);
    return kCacheInternalInvalidParameter;
  }
  return 0;
}

int FileTagCall::Find(const char* fileId) {
  CacheFileMap* files = cache_.GetFiles();
  if (files == nullptr) return kCacheInternalCacheNotOpen;
  LiteString id(fileId);
  LockableGuard guard(*files);
  CacheFile** found = files->Get(&id);
  if (found == nullptr || *found == nullptr) {
    WriteFormat(kFailure, "'%s' not found", fileId);
    return kCacheInternalFileNotFound;
  }
  path_.Assign((*found)->GetDirectoryPath());
  if (path_.IsEmpty()) {
    WriteFormat(kFailure, "'%s' has an empty path/internal Id", fileId);
    return kCacheInternalFileNotFound;
  }
  // Held, so that the file is not deleted while its directory is worked on.
  (*found)->AddReference();
  file_ = CacheFileRef(*found);
  return 0;
}

}  // namespace

int CacheObject::SetFileTag(const char* fileId, int tag, const void* data, int size) {
  WriteFormat(kDetail, "Updating file tag '%d' for file '%s'", tag, fileId);
  FileTagCall call(*this, fileId, tag, true);
  if (call.result() != 0) return call.result();
  // The vault takes the size unsigned: a negative one would read far past
  // the caller's bytes.
  if (size < 0 || (data == nullptr && size > 0)) {
    WriteFormat(kFailure, "The value of the '%s' parameter must be greater or equal to 0",
                size < 0 ? "size" : "data");
    return kCacheInternalInvalidParameter;
  }
  int result = MapVaultError(GetVault()->SetFileTag(call.path(), tag, data, size));
  if (result != 0)
    WriteFormat(kWarning, "File tag has NOT been updated due to error %d", result);
  else
    Write(kDetail, "File tag has been updated");
  return result;
}

int CacheObject::GetFileTag(const char* fileId, int tag, char*& data, int& size) {
  data = nullptr;
  size = 0;
  WriteFormat(kDetail, "Retrieving file tag '%d' for file '%s'", tag, fileId);
  FileTagCall call(*this, fileId, tag, false);
  if (call.result() != 0) return call.result();
  int result = MapVaultError(GetVault()->GetFileTag(call.path(), tag, data, size));
  if (result != 0)
    WriteFormat(kWarning, "File tag's value has NOT been retrieved due to error %d", result);
  else
    Write(kDetail, "File tag's value retrieved successfully");
  return result;
}

int CacheObject::GetFileTagSize(const char* fileId, int tag, int& size) {
  size = 0;
  WriteFormat(kDetail, "Get size of file tag '%d' for file '%s'", tag, fileId);
  FileTagCall call(*this, fileId, tag, false);
  if (call.result() != 0) return call.result();
  int result = MapVaultError(GetVault()->GetFileTagSize(call.path(), tag, size));
  if (result != 0)
    WriteFormat(kWarning, "File tag get size failed with error %d", result);
  else
    WriteFormat(kDetail, "File tag size: %d", size);
  return result;
}

int CacheObject::FileTagExists(const char* fileId, int tag, int& exists) {
  exists = 0;
  WriteFormat(kDetail, "Checking if file tag '%d' exists for file '%s'", tag, fileId);
  FileTagCall call(*this, fileId, tag, false);
  if (call.result() != 0) return call.result();
  return MapVaultError(GetVault()->FileTagExists(call.path(), tag, nullptr, exists));
}

int CacheObject::DeleteFileTag(const char* fileId, int tag) {
  WriteFormat(kDetail, "Deleting file tag '%d' for file '%s'", tag, fileId);
  FileTagCall call(*this, fileId, tag, true);
  if (call.result() != 0) return call.result();
  int result = MapVaultError(GetVault()->DeleteFileTag(call.path(), tag, nullptr));
  if (result != 0)
    WriteFormat(kWarning, "File tag has NOT been deleted due to error %d", result);
  else
    Write(kDetail, "File tag has been deleted");
  return result;
}

}  // namespace corvenna
