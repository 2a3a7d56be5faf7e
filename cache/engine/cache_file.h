// CacheFile: one file whose real home is the application's backend and
// whose cached data, properties and block state live in the cache's storage
// vault, in the directory "/" + internal id: its properties as tags of that
// directory, each block as one vault file named by its start offset in 16
// upper-case hexadecimal digits.
//
// Ownership: the cache's CacheFileMap owns the file; the file owns its
// blocks (CacheBlockMap), its reader and its writer.
//
// Thread safety: blocks and the zeroized range are read under the read side
// of blockLock and changed under its write side; the counters change only
// atomically; the tag operations take no lock of their own. Lock order: the
// file's mutex, its writer's lock, blockLock, a block's mutex.
#ifndef CORVENNA_CACHE_ENGINE_CACHE_FILE_H_
#define CORVENNA_CACHE_ENGINE_CACHE_FILE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "cache/engine/cache_maps.h"
#include "foundation/log/debug_log.h"
#include "foundation/sync/manual_reset_event.h"
#include "foundation/sync/recursive_mutex.h"
#include "foundation/sync/shared_lock.h"
#include "foundation/text/lite_string.h"

namespace corvenna {

class CacheBlock;
class CacheObject;
class CacheVault;
class CountdownEvent;
class FileReader;
class FileWriter;

// Tags of a cached file's vault directory.
enum CacheFileTag : int {
  FILE_TAG_FILE_ID = 0x8000,
  FILE_TAG_SIZE = 0x8001,
  FILE_TAG_LOCAL = 0x8002,
  FILE_TAG_PINNED = 0x8003,
  FILE_TAG_LAST_USE_TIME = 0x8010,
  FILE_TAG_PURGE_AFTER_TIME = 0x8011,
  FILE_TAG_ZEROIZED_START = 0x8020,
  FILE_TAG_ZEROIZED_END = 0x8021,
};

class CacheFile : public DebugLog {
 public:
  static constexpr int64_t kTimeUnset = static_cast<int64_t>(0x8000000000000001ull);
  static constexpr int64_t kPurgeAfterUnset = 0x7FFFFFFFFFFFFFFF;
  enum LoadState : uint64_t { kUnloaded = 0, kLoaded = 1, kLoading = 2, kUnloading = 3 };
  enum OrphanState : int { kOrphanUnknown = 0, kOrphan = 1, kNotOrphan = 2 };
  using BlockFileHook = int (CacheFile::*)(const char* name);

  // A new file: a fresh internal id, not an orphan; block sizes above 0
  // replace the cache's. A local file is born zeroized over [0, size).
  CacheFile(CacheObject* cache, LiteString* fileId, int64_t size, int local, int readBlockSize,
            int writeBlockSize);
  // A file found in the storage under internalId; nothing loaded yet.
  CacheFile(CacheObject* cache, LiteString* internalId);
  ~CacheFile();
  CacheFile(const CacheFile&) = delete;
  CacheFile& operator=(const CacheFile&) = delete;

  // Builds the file found under internalId and loads its properties; a size
  // of -1 keeps the stored one. A file whose properties cannot be loaded
  // has its data deleted when nothing in it is unsaved (no changed block,
  // no zeroized range), else is logged and kept in the storage; null either
  // way, with the error in *result when given.
  static CacheFile* OpenExisting(CacheObject* cache, LiteString* internalId, int64_t size = -1,
                                 int* result = nullptr);

  void Reset();
  int LoadProperties();
  int SaveProperties();
  int SaveFileIdTag();
  int SaveLocalTag();
  int SavePinnedTag();
  int SaveSizeTag();
  int SaveZeroizedTags();
  int SaveTimeTags();

  // 0x8000004 for null.
  int ChangeFileId(LiteString* newFileId);
  int SetPinned(int pinned);
  int IsPinned() const { return pinned_.load(); }

  const char* GetInternalId() const { return internal_id_.CStr(); }
  const char* GetFileId() const { return file_id_.load(); }
  const char* GetDirectoryPath() const { return directory_path_.CStr(); }
  const LiteString& GetDirectoryPathString() const { return directory_path_; }
  CacheObject* GetCacheObject() const { return cache_; }
  CacheVault* GetVault() const;
  void* GetFileContext() const { return file_context_; }
  void SetFileContext(void* context) { file_context_ = context; }
  int64_t GetSize() const { return size_.load(); }
  // Only the stored value; SetSize below resizes the file.
  void StoreSize(int64_t size) { size_.store(size); }
  int GetReadBlockSize() const { return read_block_size_.load(); }
  int GetWriteBlockSize() const { return write_block_size_.load(); }
  int64_t GetLastWriteTick() const { return last_write_tick_.load(); }
  int64_t GetLastAccessTick() const { return last_access_tick_.load(); }
  void SetNextFlushTick(int64_t tick) { next_flush_tick_.store(tick); }
  int64_t GetNextFlushTick() const { return next_flush_tick_.load(); }
  int64_t GetNextPurgeTime() const { return next_purge_time_.load(); }
  void SetNextPurgeTime(int64_t time) { next_purge_time_.store(time); }
  int64_t GetChangedBlockCount() const { return changed_blocks_.load(); }
  int64_t GetBlockCount();
  void IncrementChangedBlocks() { changed_blocks_.fetch_add(1); }
  void DecrementChangedBlocks() { changed_blocks_.fetch_sub(1); }
  // The stored value while unloaded, the current Unix time otherwise.
  int64_t GetLastUseTime() const;
  int64_t GetPurgeAfterTime() const;
  void GetZeroizedRange(int64_t& start, int64_t& end) const;

  int IsOpen() const { return open_count_.load() > 0; }
  // Operations and the control task hold a reference while they work on the
  // file; it is taken under the table's lock, and a file is deleted only
  // while none is held (CacheFileRef in cache/component/cache_object.h).
  void AddReference() { references_.fetch_add(1); }
  // Every release wakes the waiters: one may wait for its own reference to
  // be the last.
  void ReleaseReference() {
    references_.fetch_sub(1);
    references_.notify_all();
  }
  int IsReferenced() const { return references_.load() > 0; }
  int GetReferenceCount() const { return references_.load(); }
  // Returns once no reference is held; a new one may be taken right after.
  void WaitUntilUnreferenced() { WaitUntilReferencesAtMost(0); }
  // A caller holding a reference of its own waits with count 1, so that the
  // file cannot go while it waits.
  void WaitUntilReferencesAtMost(int count) {
    for (int held = references_.load(); held > count; held = references_.load())
      references_.wait(held);
  }
  int IsLocal() const { return local_; }
  int IsUnloaded() const { return load_state_.load() == kUnloaded; }
  int IsUnloading() const { return load_state_.load() == kUnloading; }
  int IsPassthroughMode() const;
  int IsWriteThroughMode() const;
  int IsNoFlushMode() const;
  int IsLocalOrPassthrough() const { return IsLocal() || IsPassthroughMode(); }
  int IsOffline() const;
  int IsOrphan();
  int HasChangedData();
  int IsUnchanged();
  // 1 changed data, 2 unchanged, 3 local, 4 orphan, 5 open; else false.
  int HasStatus(int status);
  void GetDataSizes(int64_t& available, int64_t& changed);

  // Calls hook(name) for every entry of the file's vault directory; the
  // first error of the vault calls or of the hook is returned.
  int EnumerateBlockFiles(BlockFileHook hook);
  int AddBlockFile(const char* name);
  int DeleteBlockFile(const char* name);
  // Loads the block map from the vault when it is empty and works out
  // whether the file holds changed blocks that no writer holds.
  int DetectOrphan();

  // Saves every block's state and closes its stream (the cache's close).
  int SaveAndCloseBlocks();

  // The blocks, guarded by blockLock.
  CacheBlockMap& Blocks() { return blocks_; }
  SharedLock& BlockLock() { return block_lock_; }

  FileReader* GetReader() const { return reader_; }
  FileWriter* GetWriter() const { return writer_; }
  // Held around backend calls in serialisation mode 2.
  RecursiveMutex& BackendMutex() { return backend_mutex_; }

  // ---- Lifecycle (cache_file_lifecycle.cc) ----
  // Close modes: flush in the background then unload; unload at once;
  // flush, wait, then unload.
  enum CloseMode : int { kCloseFlushInBackground = 0, kCloseAtOnce = 1, kCloseFlushAndWait = 2 };
  // Flush modes; any other value waits (the close path passes kFlushWait).
  enum FlushMode : int { kFlushStart = 1, kFlushReport = 2, kFlushWait = 65535 };
  // Flush states.
  enum FlushState : int {
    kNothingToFlush = 0,
    kHasChangedData = 1,
    kBeingFlushed = 2,
    kFlushed = 3
  };

  // The first open loads the file and stores the context.
  int Open(void* fileContext);
  int Close(int closeMode, int purgeMode);
  // force closes the file whatever its open count (closing the cache).
  int CloseEx(int closeMode, int purgeMode, int force);
  int CloseCore(int closeMode, int flushDelay, int purgeMode, int force);
  int Flush(int flushMode, int delaySeconds, void* fileContext, int& flushState);
  int FlushInternal(int flushMode, int delaySeconds, int& flushState);
  // Waits for the writer's round to end; its error.
  int WaitForFlush();
  int Load(void* fileContext);
  // Unload modes: 0 close every block; 1 delete the unchanged blocks when
  // no block inside the file is changed; 2 delete the unchanged blocks;
  // 3 delete every block.
  int Unload(int unloadMode, int keepWriter);
  int UnloadBlocks(int unloadMode);
  int DeleteData();
  // Drops the unchanged cached data: an open file keeps its changed blocks
  // and stays in use; a closed one is unloaded with mode 1, loaded first
  // when it is not.
  int Purge();
  int DeleteDirectoryIfEmpty(int& deleted);
  // Bracket every operation on an open file.
  int BeginOperation();
  void EndOperation();
  void WaitForOperations();
  int StopReaderWriter();
  void ResetErrors();
  int QueueOrphanChanges();

  // ---- Read path (cache_file_read.cc) ----
  // result: 0 success, 1 warning (an error, or bytes served despite a
  // reader error).
  int ReadData(int64_t position, char* buffer, int bufferSize, int bufferOffset, int count,
               int& result);
  // The event to wait on for the missing part of the range, or null.
  CountdownEvent* RequestRange(int64_t position, int64_t count, int owned);
  int WaitForData(CountdownEvent* event);
  void ReleaseWaitEvent(CountdownEvent* event);
  int CopyFromBlocks(int64_t position, char* buffer, int bufferOffset, int count);
  int ReadBlocksRange(int64_t position, char* buffer, int bufferOffset, int count);
  int IsRangeAvailable(int64_t position, int64_t count);
  int IsRangeAvailableInBlocks(int64_t position, int64_t count);
  // The last byte of the range that is not present, -1 when all are.
  int64_t FindLastUnavailable(int64_t position, int64_t count);
  int64_t FindLastUnavailableInBlocks(int64_t position, int64_t count);
  // 0 and a null block past the size; 0x48000010 when it cannot be made.
  int GetOrCreateBlock(int64_t position, CacheBlock*& block);
  int FindBlock(int64_t position, CacheBlock*& block);
  // Data from the backend: never over present, changed or zeroized bytes.
  int StoreReadData(int64_t position, const char* buffer, int bufferOffset, int count);
  // The backend delivered less than asked: the rest reads as zeros.
  int ZeroFillFrom(int64_t position);
  void CheckReaderError() {}

  // ---- Write path (cache_file_write.cc) ----
  static constexpr int64_t kPrefetchAll = -1;
  static constexpr int64_t kPrefetchNothing = 0;
  int WriteData(int64_t position, const char* buffer, int bufferSize, int bufferOffset, int count,
                int& result);
  // Block sizes above 0 replace the file's; zeroizeTail makes growth read
  // as zeros and queues it for the backend.
  int SetSize(int64_t newSize, int readBlockSize, int writeBlockSize, int zeroizeTail);
  int ResizeCached(int64_t newSize, int readBlockSize, int writeBlockSize, int zeroizeTail);
  int Touch(int64_t position, int64_t count);
  int Prefetch(int64_t size);
  int PurgeUnchangedBlocks(int64_t maxBlocks);
  int WriteToBlocks(int64_t position, const char* buffer, int bufferOffset, int count, int changed);
  int WriteBlocksRange(int64_t position, const char* buffer, int bufferOffset, int count,
                       int changed);
  int MarkRangeChanged(int64_t position, int64_t count);
  int MarkRangeUnchanged(int64_t position, int64_t count);
  // [from, to).
  int AddZeroizedRange(int64_t from, int64_t to);
  // -1: all of it.
  int MaterializeZeroized(int64_t upTo);
  int ZeroizeBlocks(int64_t position, int64_t count, int changed);
  void DeleteAllBlocks();
  int ZeroFillBackend(int64_t position, int64_t count);
  // The backend answered that the remote ends at remoteEnd. The size is cut
  // there unless changed or zeroized bytes lie beyond it; then the size
  // stays and the missing bytes from remoteEnd on read as zeros.
  int EndRemoteAt(int64_t remoteEnd);

 private:
  // FlushInternal without the save that a waiting flush ends with.
  int RunFlush(int flushMode, int delaySeconds, int& flushState);
  bool EnterLoadTransition(uint64_t from, uint64_t to);
  // Lifecycle steps.
  int LoadDirectory();
  // The changed runs of the blocks inside the file as (position, count);
  // changed blocks past the size are cleared (blockLock written).
  int CollectChangedRuns(std::vector<std::pair<int64_t, int64_t>>& runs);
  // Cuts the zeroized range at the size; true when it changed.
  bool TrimZeroizedRange();
  int CloseLast(int closeMode, int flushDelay, int purgeMode);
  int CloseInBackground(int flushDelay, int unloadMode);
  int UnloadModeForClose(int purgeMode);
  int CloseBackendSide(bool write);
  int CallClosing(bool write, int& code);
  int FlushOpen(int flushMode, int delaySeconds, int& flushState);
  int FlushClosed(int flushMode, int delaySeconds, void* fileContext, int& flushState, bool& goOn);
  void ReportFlushState(bool flushing, int& flushState);
  int PurgeModeForFlush();
  int UnloadLoaded(int unloadMode, int keepWriter);
  int UnloadStorage(int unloadMode);
  int ClearTailsOfChanged(bool& changed);
  int KeepIfChanged(CacheBlock* block, bool clearTail);
  int KeepInside(CacheBlock* block);
  int CountAndClose(CacheBlock* block);
  int DeleteBlockFiles();
  int RemoveHostData();
  // Read path steps.
  static bool FitsBuffer(int64_t position, const char* buffer, int bufferSize, int bufferOffset,
                         int count);
  int ReadFromBackend(int64_t position, char* data, int count);
  int ReadCached(int64_t position, char* buffer, int bufferOffset, int count, int& result);
  int ReadDespiteReaderError(int64_t position, char* buffer, int bufferOffset, int count);
  int ReadAfterFetching(int64_t position, char* buffer, int bufferOffset, int count);
  int FetchMissing(int64_t position, char* buffer, int bufferOffset, int& count);
  int ClipToSize(int64_t position, char* buffer, int bufferOffset, int count);
  int RoundError(int64_t position, int64_t count);
  int64_t BlockStartOf(int64_t position) const;
  // The block holding position, or null; blockLock held.
  CacheBlock* LookupBlock(int64_t position);
  int ZeroizeOutsideZeroized(int64_t first, int64_t last, int changed);
  // Write path steps; blockLock held where they touch blocks.
  int WriteThrough(int64_t position, const char* data, int count);
  int WriteToBackend(int64_t position, const char* data, int count);
  int WriteCached(int64_t position, const char* buffer, int bufferOffset, int count);
  int WriteChangedToBlocks(int64_t position, const char* buffer, int bufferOffset, int count);
  int WriteFetchedToBlocks(int64_t position, const char* buffer, int bufferOffset, int count);
  void CountChangedBlock(int wasChanged, int isChanged);
  int Resize(int64_t newSize, int readBlockSize, int writeBlockSize, int zeroizeTail);
  void ReplaceBlockSizes(int readBlockSize, int writeBlockSize);
  int ResizeBackend(int64_t newSize, int readBlockSize, int writeBlockSize, int zeroizeTail);
  int Grow(int64_t oldSize, int64_t newSize, int zeroizeTail);
  int Shrink(int64_t oldSize, int64_t newSize);
  int CutBlocks(int64_t oldSize, int64_t newSize);
  void RemoveBlockAt(int index);
  int CutZeroized(int64_t newSize);
  void ClearZeroized();
  // Changed or zeroized bytes at or after position.
  bool HoldsChangesFrom(int64_t position);
  int MarkRange(int64_t position, int64_t count, bool changed);
  int IdlestUnchangedBlock();

  void InitLocks();
  // Makes a copy of text the File ID (see file_id_).
  void StoreFileId(const char* text);
  int SaveFlagTag(int tagId, int value);
  int DirectoryExists(bool& exists, const char* missingText);
  bool HoldsUnsavedData();
  // Changed blocks or a zeroized range, as far as the file knows now.
  bool HoldsChanges();
  // Deletes directoryPath/name; indent leads the log lines.
  int DeleteVaultFile(const char* name, const char* indent);
  // Takes the block into the map, or deletes it when the map cannot.
  int AddLoadedBlock(CacheBlock* block);
  // changed is also true when the tag cannot be read (its error returned).
  int BlockFileTaggedChanged(const char* name, bool& changed);
  // Empties the block map (blockLock written).
  void ForgetBlocks();
  // OpenExisting's steps.
  int LoadExisting(int64_t size);
  void DropFailedLoad();
  int CheckBlockFileUnchanged(const char* name);
  void DeleteStoredData();
  // LoadProperties' steps; a tag that exists but cannot be read is an error.
  int LoadFileId();
  int LoadSize();
  int LoadFlag(int tagId, int& flag);
  int LoadInt64(int tagId, int64_t missing, int64_t& value);
  int ReadStringTag(int tagId, LiteString& text, int& found);

  CacheObject* cache_;
  void* file_context_ = nullptr;
  int local_ = 0;
  std::atomic<int> open_count_{0};
  std::atomic<int> references_{0};
  RecursiveMutex file_mutex_;
  std::atomic<uint64_t> load_state_{kUnloaded};
  ManualResetEvent state_event_;
  std::atomic<uint64_t> running_ops_{0};
  ManualResetEvent idle_event_;
  std::atomic<int64_t> size_{0};
  std::atomic<int64_t> last_write_tick_{0};
  std::atomic<int64_t> last_access_tick_{0};
  std::atomic<int64_t> next_flush_tick_{0};
  std::atomic<int64_t> last_use_time_{kTimeUnset};
  std::atomic<int64_t> purge_after_time_{kPurgeAfterUnset};
  std::atomic<int64_t> next_purge_time_{kTimeUnset};
  // Replaced under the writer's lock while reader tasks read them.
  std::atomic<int> read_block_size_{0};
  std::atomic<int> write_block_size_{0};
  LiteString internal_id_;
  // The File ID's text. A change makes a new copy and the earlier ones stay
  // until the file goes: reader and writer tasks, closing calls and logs may
  // still be reading them on other threads.
  std::atomic<const char*> file_id_{""};
  RecursiveMutex file_ids_mutex_;
  std::vector<std::unique_ptr<LiteString>> file_ids_;
  LiteString directory_path_;
  FileReader* reader_ = nullptr;
  FileWriter* writer_ = nullptr;
  RecursiveMutex backend_mutex_;
  CacheBlockMap blocks_;
  std::atomic<int64_t> changed_blocks_{0};
  // Mutable so that const readers of the zeroized range can take it.
  mutable SharedLock block_lock_;
  int64_t zeroized_start_ = -1;
  int64_t zeroized_end_ = -1;
  // Read without the block lock by the state queries.
  std::atomic<int> orphan_state_{kOrphanUnknown};
  int64_t available_at_unload_ = 0;
  int64_t changed_at_unload_ = 0;
  // Read by the control task and enumerations while SetPinned changes it.
  std::atomic<int> pinned_{0};
  // Set by concurrent passthrough calls.
  std::atomic<int> backend_read_open_{0};
  std::atomic<int> backend_write_open_{0};
};

}  // namespace corvenna

#endif  // CORVENNA_CACHE_ENGINE_CACHE_FILE_H_
