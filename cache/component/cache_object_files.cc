// The per-file operations that change the table of cached files or a
// file's life: open, close, delete, purge, change of File ID, the presence
// test and the reset of a file's errors, with the frame they share.
//
// Every operation holds the file (CacheFileRef, taken under the table's
// lock) while it works on it, so that no delete frees it meanwhile; a file
// leaves the table only under the table's lock, while it is neither open
// nor held.
#include <new>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/cache_maps.h"
#include "foundation/base/result_codes.h"

namespace corvenna {

namespace {

const char* Text(const char* text) {
  return text != nullptr ? text : "";
}

bool IsEmpty(const char* text) {
  return text == nullptr || *text == 0;
}

}  // namespace

// ---- The frame ----

int CacheObject::CheckCacheOpen() {
  // An early answer with a log line, not a guarantee: the cache may start to close right after it.
  // That is why the operations also test the result of their CacheOperation before they touch a
  // file.
  if (IsOpen()) return 0;
  Write(kFailure, "Cache not opened");
  return kCacheInternalCacheNotOpen;
}

int CacheObject::CheckFileId(const char* fileId) {
  if (!IsEmpty(fileId)) return 0;
  Write(kFailure, "Empty File Id");
  return kCacheInternalInvalidParameter;
}

int CacheObject::CheckNotNegative(int64_t value, const char* name) {
  if (value >= 0) return 0;
  WriteFormat(kFailure, "The value of the '%s' parameter must be greater or equal to 0", name);
  return kCacheInternalInvalidParameter;
}

// A size of -1 means not known yet, and then any positive amount passes; FindOrAddFile repeats the
// check once it has the real size. With a size of 100, amounts 1 to 100 pass and 101 is refused.
int CacheObject::CheckPrefetch(int64_t prefetch, int64_t size) {
  if (prefetch == kPrefetchNothing || prefetch == kPrefetchAll) return 0;
  if (prefetch > 0 && (size == -1 || prefetch <= size)) return 0;
  WriteFormat(kFailure,
              "Value of '%s' must be PREFETCH_NOTHING, or PREFETCH_ALL, or in the range between 1 "
              "and %lld",
              "PrefetchSize", LogInt(size));
  return kCacheInternalInvalidParameter;
}

// On success the caller holds a reference to the file; on any error the reference is empty. The
// code for an unknown id is the caller's choice, because the operations report it differently.
int CacheObject::FindFileFor(const char* fileId, int missingCode, bool mustBeOpen,
                             CacheFileRef& file) {
  file = LookupFile(fileId);
  if (!file) {
    WriteFormat(kFailure, "'%s' not found", Text(fileId));
    return missingCode;
  }
  if (mustBeOpen && !file->IsOpen()) {
    WriteFormat(kFailure, "'%s' is not open.", Text(fileId));
    file.Reset();
    return kCacheInternalFileNotOpen;
  }
  return 0;
}

// ---- Open and close ----

int CacheObject::OpenFile(const char* fileId, int64_t size, int local, int readBlockSize,
                          int writeBlockSize, int64_t prefetch, void* fileContext) {
  WriteFormat(kDetail, "Opening file '%s' (size = %lld)", Text(fileId), LogInt(size));
  if (int result = CheckCacheOpen()) return result;
  if (int result = CheckFileId(fileId)) return result;
  // Only -1 is let through as "unknown". Anything lower is certain to fail CheckNotNegative, which
  // is called for its message and code.
  if (size < -1) return CheckNotNegative(size, "FileSize");
  if (int result = CheckPrefetch(prefetch, size)) return result;
  CacheOperation operation(*this);
  if (int result = operation.result()) return result;
  CacheFileRef file;
  // The size goes in by reference: -1 comes back as the existing file's size, so SetSize below is
  // never given -1.
  int result = FindOrAddFile(fileId, size, local, readBlockSize, writeBlockSize, prefetch, file);
  // A failed Open returns at once, as there is nothing to undo. Errors after it go through the
  // Close below.
  if (result == 0) result = file->Open(fileContext);
  if (result != 0) return result;
  result = file->SetSize(size, readBlockSize, writeBlockSize, local);
  if (result == 0 && prefetch != kPrefetchNothing) result = file->Prefetch(prefetch);
  // A failed open leaves nothing for the caller to close.
  if (result != 0) file->Close(CacheFile::kCloseAtOnce, 1);
  return result;
}

int CacheObject::FindOrAddFile(const char* fileId, int64_t& size, int local, int readBlockSize,
                               int writeBlockSize, int64_t prefetch, CacheFileRef& file) {
  CacheFileMap* files = GetFiles();
  // Held from the lookup to the insertion. Otherwise two threads opening the same new id could
  // both miss it and both try to add it.
  LockableGuard guard(*files);
  file = LookupFile(fileId);
  if (file) {
    Write(kInformation, "File alrady exists");
    if (size == -1) size = file->GetSize();
    // The check that was postponed for an unknown size: a prefetch of 500 with size -1 passed in
    // OpenFile, but is refused here if the file has 300 bytes.
    return CheckPrefetch(prefetch, size);
  }
  // A new file has no earlier size to fall back on, so -1 is an error here.
  if (int result = CheckNotNegative(size, "FileSize")) return result;
  Write(kDetail, "New file is being created");
  LiteString id(fileId);
  auto* created = new CacheFile(this, &id, size, local, readBlockSize, writeBlockSize);
  auto* key = new (std::nothrow) LiteString(fileId);
  // Once added, key and file belong to the table. Until then they are ours, so both are freed on
  // failure.
  if (key == nullptr || files->AddUnlocked(key, created) != CacheFileMap::kAdded) {
    delete key;
    delete created;
    return kCacheCodeOutOfMemory;
  }
  // Taken while the table is still locked, so no delete can get in between adding the file and
  // holding it. CacheFileRef takes over this reference and does not add another.
  created->AddReference();
  file = CacheFileRef(created);
  Write(kDetail, "File added");
  return 0;
}

int CacheObject::CloseFile(const char* fileId, int flushMode, int purgeMode) {
  WriteFormat(kDetail, "Closing '%s'", Text(fileId));
  // The id is checked before the open state here, so an empty id on a closed cache is reported as
  // an invalid parameter.
  if (int result = CheckFileId(fileId)) return result;
  if (int result = CheckCacheOpen()) return result;
  CacheOperation operation(*this);
  if (int result = operation.result()) return result;
  CacheFileRef file;
  if (int result = FindFileFor(fileId, kCacheInternalFileNotFound, true, file)) return result;
  int result = file->Close(flushMode, purgeMode);
  if (result != 0)
    WriteFormat(kWarning, "'%s' has NOT been closed due to error %d", fileId, result);
  else
    WriteFormat(kInformation, "'%s' has been closed", fileId);
  return result;
}

// Derives both modes from the cache's settings. With auto flush on, a close flush delay of 0
// flushes and waits, while 5 leaves the flush to the background; with it off, the delay plays no
// part.
int CacheObject::CloseFile(const char* fileId) {
  int flushMode = CacheFile::kCloseAtOnce;
  if (GetAutoFlush() != 0)
    flushMode =
        close_flush_delay_ < 1 ? CacheFile::kCloseFlushAndWait : CacheFile::kCloseFlushInBackground;
  int purgeMode = 1;
  // Mode 1 stays unless purge_mode_ is 1; then a purge delay below 1 gives 2 and a longer one
  // gives 0.
  if (purge_mode_ == 1) purgeMode = purge_delay_ < 1 ? 2 : 0;
  return CloseFile(fileId, flushMode, purgeMode);
}

// ---- Delete ----

int CacheObject::DeleteCachedFile(const char* fileId) {
  WriteFormat(kDetail, "Deleting '%s'", Text(fileId));
  if (int result = CheckFileId(fileId)) return result;
  if (int result = CheckCacheOpen()) return result;
  CacheOperation operation(*this);
  if (int result = operation.result()) return result;
  CacheFileRef held;
  // The file may be opened, deleted or replaced during the wait, so each round looks it up and
  // tests it afresh.
  for (;;) {
    bool retry = false;
    int result = TryDeleteCachedFile(fileId, held, retry);
    if (!retry) return result;
    // Outside the table's lock: the holders may need it to finish. Our own
    // reference keeps the file from going meanwhile.
    held->WaitUntilReferencesAtMost(1);
  }
}

// One attempt under the table's lock. When retry comes back true, the returned 0 does not mean
// success: held then has the reference that the caller waits on.
int CacheObject::TryDeleteCachedFile(const char* fileId, CacheFileRef& held, bool& retry) {
  CacheFileMap* files = GetFiles();
  LockableGuard guard(*files);
  LiteString id(fileId);
  int index = files->FindIndex(&id);
  CacheFile* file = index < 0 ? nullptr : files->ValueAt(index);
  // The id may now belong to another file or to none. A reference to the old file must not be
  // counted as ours on the new one.
  if (held.get() != file) held.Reset();
  if (file == nullptr) {
    WriteFormat(kFailure, "'%s' not found", fileId);
    return kCacheInternalFileNotFound;
  }
  if (file->IsOpen()) {
    WriteFormat(kFailure, "'%s' is open. Close the file before deleting it", fileId);
    return kCacheInternalInvalidFileState;
  }
  // Our own reference is discounted. With one other holder, the first round sees 1 > 0, takes a
  // reference and asks for a retry; after the wait the count is 1, and 1 > 1 lets the deletion go
  // on.
  if (file->GetReferenceCount() > (held ? 1 : 0)) {
    if (!held) {
      file->AddReference();
      held = CacheFileRef(file);
    }
    retry = true;
    return 0;
  }
  // No reference can be taken while the table's lock is held.
  held.Reset();
  // The data goes first. If that fails, the file stays in the table and can still be found and
  // deleted later.
  int result = file->DeleteData();
  if (result != 0) {
    WriteFormat(kWarning, "'%s' has NOT been deleted due to error %d", fileId, result);
    return result;
  }
  files->DeleteAt(index, false);
  WriteFormat(kDetail, "'%s' has been deleted", fileId);
  return 0;
}

// ---- The table ----

int CacheObject::FileIsCached(const char* fileId, int& cached) {
  WriteFormat(kDetail, "Checking if '%s' exists", Text(fileId));
  if (int result = CheckCacheOpen()) return result;
  if (int result = CheckFileId(fileId)) return result;
  CacheOperation operation(*this);
  if (int result = operation.result()) return result;
  // The reference lives only for this test, so the answer may be out of date by the time the
  // caller reads it.
  cached = LookupFile(fileId) ? 1 : 0;
  return 0;
}

int CacheObject::ChangeFileId(const char* oldId, const char* newId) {
  WriteFormat(kDetail, "Changing file ID from '%s' to '%s'", Text(oldId), Text(newId));
  if (int result = CheckCacheOpen()) return result;
  if (IsEmpty(oldId) || IsEmpty(newId)) return kCacheInternalInvalidParameter;
  CacheOperation operation(*this);
  if (int result = operation.result()) return result;
  int result = RenameCachedFile(oldId, newId);
  if (result != 0)
    WriteFormat(kWarning, "File ID has NOT been changed due to error %d", result);
  else
    Write(kDetail, "File ID has been changed");
  return result;
}

// A file whose new id cannot be stored keeps its old one, in the table and
// on the file, so that the table and the storage agree.
int CacheObject::RenameCachedFile(const char* oldId, const char* newId) {
  CacheFileMap* files = GetFiles();
  // One hold covers both lookups and the renaming, so nobody can add the new id after it was found
  // free.
  LockableGuard guard(*files);
  LiteString oldKey(oldId);
  LiteString newKey(newId);
  int index = files->FindIndex(&oldKey);
  if (index < 0) {
    WriteFormat(kFailure, "'%s' not found", oldId);
    return kCacheInternalFileNotFound;
  }
  // Renaming a file to its own id also ends here, since the lookup finds the file itself.
  if (files->FindIndex(&newKey) >= 0) {
    WriteFormat(kFailure, "'%s' already exists", newId);
    return kCacheInternalFileExists;
  }
  CacheFile* file = files->ValueAt(index);
  auto* stored = new (std::nothrow) LiteString(newId);
  // The table takes over the new key only if the renaming succeeds; otherwise it is still ours to
  // free.
  if (stored == nullptr || !files->RenameKey(&oldKey, stored)) {
    delete stored;
    return kCacheInternalInvalidContext;
  }
  int result = file->ChangeFileId(stored);
  if (result == 0) return 0;
  // Puts the old id back in the table first and then on the file. The caller gets the original
  // error whether or not this works.
  auto* restored = new (std::nothrow) LiteString(oldId);
  if (restored == nullptr || !files->RenameKey(stored, restored)) {
    delete restored;
    return result;
  }
  file->ChangeFileId(restored);
  return result;
}

// ---- Purge and errors ----

int CacheObject::PurgeFile(const char* fileId) {
  WriteFormat(kDetail, "Purge '%s'", Text(fileId));
  if (int result = CheckCacheOpen()) return result;
  if (int result = CheckFileId(fileId)) return result;
  CacheOperation operation(*this);
  if (int result = operation.result()) return result;
  CacheFileRef file;
  // Works for open and closed files alike; what may be purged is left to the file.
  if (int result = FindFileFor(fileId, kCacheInternalFileNotFound, false, file)) return result;
  int result = file->Purge();
  if (result != 0)
    WriteFormat(kWarning, "File has NOT been purged due to error %d", result);
  else
    Write(kDetail, "File has been purged");
  return result;
}

int CacheObject::ResetFileErrors(const char* fileId) {
  WriteFormat(kInformation, "Resetting errors of '%s'", Text(fileId));
  // Comes before the operation is counted, so this early return needs no EndOperation.
  if (int result = CheckFileId(fileId)) return result;
  // Counted as running, without the open check, so that a close cannot
  // take the table away during the lookup.
  active_operations_.fetch_add(1);
  CacheFileRef file;
  int result = kCacheInternalInvalidContext;
  // With the cache closed there is no lookup, and the caller gets the same code as for an unknown
  // id.
  if (IsOpen())
    result = FindFileFor(fileId, kCacheInternalInvalidContext, false, file);
  else
    WriteFormat(kFailure, "'%s' not found", fileId);
  if (result == 0) file->ResetErrors();
  // Let go by hand before the operation ends. Left to the destructor, the reference would outlive
  // the count that holds off a close.
  file.Reset();
  EndOperation();
  return result;
}

}  // namespace corvenna
