// A cached file's persisted properties: the tags of its vault directory,
// and loading a file found in the storage.
#include "cache/component/cache_object.h"
#include "cache/engine/block_data_file.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "foundation/base/result_codes.h"

namespace corvenna {

namespace {

// Detail text the tag savers hand to DirectoryExists. To them a missing directory is no error:
// they write nothing and return 0.
constexpr const char* kDirectoryMissing = "\t\tdirectory doesn't exist";

}  // namespace

// Builds the file object first and then fills it from the stored tags, so a failed load has an
// object whose paths can still be used for the cleanup. On success the caller gets the new object;
// on failure it gets null and the code in result, which may itself be null if the caller does not
// want it.
CacheFile* CacheFile::OpenExisting(CacheObject* cache, LiteString* internalId, int64_t size,
                                   int* result) {
  auto* file = new CacheFile(cache, internalId);
  int loaded = file->LoadExisting(size);
  if (result != nullptr) *result = loaded;
  if (loaded == 0) return file;
  file->DropFailedLoad();
  delete file;
  return nullptr;
}

// Loads the tags, then settles which size counts. With a stored size of 500 and a size argument of
// 800, a file that is not an orphan ends with 800 both in memory and in its tag.
int CacheFile::LoadExisting(int64_t size) {
  if (int result = LoadProperties()) return result;
  // -1 means the caller has no size to offer: the stored one stands, and the orphan check is
  // skipped.
  if (size == -1) return 0;
  // The blocks are read first: a changed block that cannot be read fails
  // the load rather than pass for a file without changes.
  if (int result = DetectOrphan()) return result;
  // An orphan loads successfully, but the caller's size is neither applied nor written to its tag.
  if (IsOrphan()) return 0;
  StoreSize(size);
  return SaveSizeTag();
}

// The data goes only when nothing in it is unsaved; otherwise it stays for
// a later open (or a repair) to find.
void CacheFile::DropFailedLoad() {
  // Lookups read the block map under the read side of this lock, so emptying it takes the write
  // side.
  block_lock_.LockWrite();
  ForgetBlocks();
  block_lock_.UnlockWrite();
  WriteFormat(kFailure, "Failed to load '%s' from the cache storage", GetInternalId());
  if (HoldsUnsavedData()) {
    WriteFormat(kDetail, "\tdata of %s kept: it holds unsaved changes", GetInternalId());
    return;
  }
  DeleteStoredData();
}

// Leans towards true, because a false lets DropFailedLoad delete the data: an unreadable tag
// counts as unsaved data, and so does a recorded zeroized range.
bool CacheFile::HoldsUnsavedData() {
  int64_t start = -1;
  int found = 0;
  if (cache_->ReadInt64Tag(GetDirectoryPath(), FILE_TAG_ZEROIZED_START, start, found) != 0)
    return true;
  if (found && start != -1) return true;
  // Nonzero means either that a changed block file stopped the enumeration or that the enumeration
  // failed; both keep the data.
  return EnumerateBlockFiles(&CacheFile::CheckBlockFileUnchanged) != 0;
}

// Fails for a block file tagged changed (or whose tag cannot be read), which
// stops the enumeration.
int CacheFile::CheckBlockFileUnchanged(const char* name) {
  // Starts as changed, so that only a clear answer of "unchanged" lets the enumeration go on
  // towards deletion.
  bool changed = true;
  int result = BlockFileTaggedChanged(name, changed);
  if (result != 0) return result;
  return changed ? kCacheInternalInvalidFileState : 0;
}

// Works from the inside out: the block files, then the data directory if data is kept in files,
// then the vault directory. Failures after the first step are only logged, so the caller does not
// learn of them.
void CacheFile::DeleteStoredData() {
  CacheVault* vault = GetVault();
  if (vault == nullptr) return;
  // A block file that could not be deleted ends the cleanup here, so the directory that holds it
  // stays.
  if (EnumerateBlockFiles(&CacheFile::DeleteBlockFile) != 0) return;
  if (cache_->GetStoreDataInFiles()) {
    int removed = BlockDataFile::RemoveDirectory(cache_->GetLocation(), GetDirectoryPath());
    if (removed != 0) WriteFormat(kFailure, "Failed to delete directory: %d", removed);
  }
  int result = CacheObject::MapVaultError(vault->DeleteFile(GetDirectoryPath()));
  if (result != 0) WriteFormat(kFailure, "Failed to delete directory: %d", result);
}

namespace {

// None (-1, -1), or a range of bytes that exist: 0 <= start <= end.
bool IsZeroizedRange(int64_t start, int64_t end) {
  // A half-written pair fails here. If only the start tag was saved, say 10, the end loads as -1
  // and 10 <= -1 is false; if only an end of 5 is left, the start is -1 but the end is not. The
  // range 0 to 0 is valid and holds one byte.
  if (start == -1) return end == -1;
  return start >= 0 && start <= end;
}

}  // namespace

// Stops at the first tag that fails. The file ID and the size must exist; the other tags fall back
// to a default when missing. Members set before a failure keep their new values, so the object is
// not fit for use after an error, and OpenExisting deletes it.
int CacheFile::LoadProperties() {
  WriteFormat(kInformation, "\tloading properties for file: %s", GetInternalId());
  if (int result = LoadFileId()) return result;
  if (int result = LoadFlag(FILE_TAG_LOCAL, local_)) return result;
  WriteFormat(kDetail, "\t\tis local file: %d", local_);
  int pinned = 0;
  if (int result = LoadFlag(FILE_TAG_PINNED, pinned)) return result;
  pinned_.store(pinned);
  if (int result = LoadSize()) return result;
  // Kept in locals until the pair has been checked, so the members never take a range that fails
  // the test.
  int64_t start = -1;
  int64_t end = -1;
  if (int result = LoadInt64(FILE_TAG_ZEROIZED_START, -1, start)) return result;
  WriteFormat(kDetail, "Loaded zeroized data, start offset: %lld", static_cast<long long>(start));
  if (int result = LoadInt64(FILE_TAG_ZEROIZED_END, -1, end)) return result;
  WriteFormat(kDetail, "Loaded zeroized data, end offset: %lld", static_cast<long long>(end));
  if (!IsZeroizedRange(start, end)) {
    WriteFormat(kFailure, "Invalid zeroized range [%lld, %lld] in the cache storage",
                static_cast<long long>(start), static_cast<long long>(end));
    return kCacheInternalStorageFileFailed;
  }
  zeroized_start_ = start;
  zeroized_end_ = end;
  int64_t time = kTimeUnset;
  if (int result = LoadInt64(FILE_TAG_LAST_USE_TIME, kTimeUnset, time)) return result;
  last_use_time_.store(time);
  WriteFormat(kDetail, "Loaded last use time: %lld", static_cast<long long>(time));
  // Reusing time is harmless: when the tag is missing, LoadInt64 overwrites the last use time left
  // in it with kPurgeAfterUnset.
  if (int result = LoadInt64(FILE_TAG_PURGE_AFTER_TIME, kPurgeAfterUnset, time)) return result;
  purge_after_time_.store(time);
  WriteFormat(kDetail, "Loaded purge after time: %lld", static_cast<long long>(time));
  return 0;
}

// An empty ID is refused just like a missing one, and a failed load leaves the current ID alone.
int CacheFile::LoadFileId() {
  LiteString text;
  int found = 0;
  if (int result = ReadStringTag(FILE_TAG_FILE_ID, text, found)) return result;
  if (!found || text.IsEmpty()) {
    WriteFormat(kFailure, "Failed to get a file ID or it is empty");
    return kCacheInternalStorageFileFailed;
  }
  StoreFileId(text.CStr());
  WriteFormat(kDetail, "\t\tFile ID: %s", GetFileId());
  return 0;
}

int CacheFile::LoadSize() {
  int64_t size = 0;
  int found = 0;
  // Read directly rather than through LoadInt64, because a missing size has no default and must
  // fail the load.
  if (int result = cache_->ReadInt64Tag(GetDirectoryPath(), FILE_TAG_SIZE, size, found))
    return result;
  // The storage is outside input: a negative size is as good as none.
  if (!found || size < 0) {
    WriteFormat(kFailure, "Failed to get a file size");
    return kCacheInternalStorageFileFailed;
  }
  StoreSize(size);
  WriteFormat(kDetail, "\t\tfile size: %lld", static_cast<long long>(size));
  return 0;
}

// A missing tag reads as 0, which is how SaveFlagTag records a cleared flag. Any nonzero value
// becomes 1, and on an error flag is left as it was.
int CacheFile::LoadFlag(int tagId, int& flag) {
  int64_t value = 0;
  if (int result = LoadInt64(tagId, 0, value)) return result;
  flag = value != 0 ? 1 : 0;
  return 0;
}

// The default is filled in only after a successful read that found no tag. Callers must check the
// result before they use value.
int CacheFile::LoadInt64(int tagId, int64_t missing, int64_t& value) {
  int found = 0;
  int result = cache_->ReadInt64Tag(GetDirectoryPath(), tagId, value, found);
  if (result == 0 && !found) value = missing;
  return result;
}

// The File ID is stored as its bytes without a terminator.
int CacheFile::ReadStringTag(int tagId, LiteString& text, int& found) {
  found = 0;
  CacheVault* vault = GetVault();
  if (vault == nullptr) return kCacheInternalCacheNotOpen;
  int exists = 0;
  if (int result = vault->FileTagExists(GetDirectoryPath(), tagId, nullptr, exists))
    return CacheObject::MapVaultError(result);
  if (!exists) return 0;
  char* data = nullptr;
  int size = 0;
  if (int result = vault->GetFileTag(GetDirectoryPath(), tagId, data, size))
    return CacheObject::MapVaultError(result);
  // A tag without bytes still counts as found and gives an empty text, which LoadFileId then
  // rejects.
  if (size > 0 && data != nullptr)
    text.Assign(static_cast<unsigned>(size), data);
  else
    text.Assign("");
  found = 1;
  return 0;
}

// Writes one tag group after another and stops at the first error. Tags already written stay, so a
// failed save can leave a mix of new and old values. Each step checks the directory itself, and a
// missing one counts as success.
int CacheFile::SaveProperties() {
  WriteFormat(kInformation, "\tsaving properties for file %s (internal id %s)", GetFileId(),
              GetInternalId());
  int result = SaveFileIdTag();
  if (result == 0) result = SaveLocalTag();
  if (result == 0) result = SavePinnedTag();
  if (result == 0) result = SaveSizeTag();
  if (result == 0) result = SaveZeroizedTags();
  if (result == 0) result = SaveTimeTags();
  if (result == 0) WriteFormat(kInformation, "\tproperties saved");
  return result;
}

int CacheFile::SaveFileIdTag() {
  bool exists = false;
  if (int result = DirectoryExists(exists, kDirectoryMissing); result != 0 || !exists)
    return result;
  return cache_->SetStringTag(GetDirectoryPath(), FILE_TAG_FILE_ID, GetFileId());
}

int CacheFile::SaveLocalTag() {
  return SaveFlagTag(FILE_TAG_LOCAL, local_);
}

int CacheFile::SavePinnedTag() {
  return SaveFlagTag(FILE_TAG_PINNED, pinned_.load());
}

// Only a set flag has a tag, stored as 1; clearing the flag deletes the tag.
int CacheFile::SaveFlagTag(int tagId, int value) {
  bool exists = false;
  if (int result = DirectoryExists(exists, kDirectoryMissing); result != 0 || !exists)
    return result;
  if (value) return cache_->SetInt64Tag(GetDirectoryPath(), tagId, 1);
  return cache_->DeleteTag(GetDirectoryPath(), tagId);
}

// Writes the tag even for a size of 0, since LoadSize treats a missing tag as a failure.
int CacheFile::SaveSizeTag() {
  bool exists = false;
  if (int result = DirectoryExists(exists, kDirectoryMissing); result != 0 || !exists)
    return result;
  return cache_->SetInt64Tag(GetDirectoryPath(), FILE_TAG_SIZE, GetSize());
}

int CacheFile::SaveZeroizedTags() {
  bool exists = false;
  if (int result = DirectoryExists(exists, "directory doesn't exist"); result != 0 || !exists)
    return result;
  const char* path = GetDirectoryPath();
  // No range is stored as no tags, which LoadProperties reads back as -1 and -1.
  if (zeroized_start_ == -1) {
    if (int result = cache_->DeleteTag(path, FILE_TAG_ZEROIZED_START)) return result;
    return cache_->DeleteTag(path, FILE_TAG_ZEROIZED_END);
  }
  if (int result = cache_->SetInt64Tag(path, FILE_TAG_ZEROIZED_START, zeroized_start_))
    return result;
  return cache_->SetInt64Tag(path, FILE_TAG_ZEROIZED_END, zeroized_end_);
}

// An unset time is stored by deleting its tag, so the next load finds the default again.
int CacheFile::SaveTimeTags() {
  bool exists = false;
  if (int result = DirectoryExists(exists, kDirectoryMissing); result != 0 || !exists)
    return result;
  const char* path = GetDirectoryPath();
  // Each atomic is read once, so the value tested below is also the value written.
  int64_t last_use = last_use_time_.load();
  int64_t purge_after = purge_after_time_.load();
  if (last_use != kTimeUnset && purge_after != kPurgeAfterUnset) {
    if (int result = cache_->SetInt64Tag(path, FILE_TAG_LAST_USE_TIME, last_use)) return result;
    return cache_->SetInt64Tag(path, FILE_TAG_PURGE_AFTER_TIME, purge_after);
  }
  // With at least one time unset, both tags are handled even if the first fails, and the first
  // error is the one reported.
  int first = last_use != kTimeUnset ? cache_->SetInt64Tag(path, FILE_TAG_LAST_USE_TIME, last_use)
                                     : cache_->DeleteTag(path, FILE_TAG_LAST_USE_TIME);
  int second = purge_after != kPurgeAfterUnset
                   ? cache_->SetInt64Tag(path, FILE_TAG_PURGE_AFTER_TIME, purge_after)
                   : cache_->DeleteTag(path, FILE_TAG_PURGE_AFTER_TIME);
  return first != 0 ? first : second;
}

// SaveFileIdTag writes whatever GetFileId returns, so the new ID must be stored in memory first.
// If the tag write fails, memory keeps the new ID while the storage may still hold the old one.
int CacheFile::ChangeFileId(LiteString* newFileId) {
  if (newFileId == nullptr) return kCacheCodeNotDirectory;
  StoreFileId(newFileId->CStr());
  return SaveFileIdTag();
}

// Under the file's mutex: an unload that removes the file's directory
// must not meet the tag write halfway.
int CacheFile::SetPinned(int pinned) {
  RecursiveMutexGuard guard(file_mutex_);
  // Stored before the save because SavePinnedTag reads the member, not the argument.
  pinned_.store(pinned ? 1 : 0);
  return SavePinnedTag();
}

}  // namespace corvenna
