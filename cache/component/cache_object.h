// CacheObject: one cache. It owns the storage vault <location>/<name> that
// holds the cached files (CacheFile, one vault directory per file and one
// vault file per block), the table of cached files by File ID, the settings
// copied from the component when the cache opens, the hooks through which it
// reaches the component's events, and the background control task.
//
// Every per-file operation runs between BeginOperation and EndOperation;
// Close first marks the cache closed, so that new operations fail, then
// waits for the running ones before it closes the files and the storage.
//
// Thread safety: the settings are plain fields, set while the cache is
// closed (except autoFlush and offline, which may change at any time and are
// atomic). Everything reached while open is safe from any thread: the file
// table carries its own recursive lock, and the statistics, the pending
// status, the open-block list and the control task have their own mutexes.
// Hooks are called with none of those held.
#ifndef CORVENNA_CACHE_COMPONENT_CACHE_OBJECT_H_
#define CORVENNA_CACHE_COMPONENT_CACHE_OBJECT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/containers/threaded_list.h"
#include "foundation/log/debug_log.h"
#include "foundation/sync/cancellation.h"
#include "foundation/sync/manual_reset_event.h"
#include "foundation/sync/recursive_mutex.h"
#include "foundation/sync/task.h"
#include "foundation/text/lite_string.h"
#include "vault/api/vault_object.h"

namespace corvenna {

class CacheBlock;
class CacheFile;
class CacheFileMap;
class FlushScheduler;

// Integer tags on the storage's root object "\".
enum CacheRootTag : int {
  kRootTagBlockSize = 0x8000,
  kRootTagMagic = 0x8001,
  kRootTagFormatVersion = 0x8002,
};
constexpr int64_t kCacheMagicNumber = 0x43E2889E;
constexpr int64_t kCacheFormatVersion = 1;

// Result codes of a backend call (ReadData / WriteData result argument)
// that the frame itself reads.
constexpr int kBackendResultPermanentFailure = 0x8F;

// Result codes the cache passes up from the host with strerror texts.
constexpr int kCacheCodeNotDirectory = 0x8000004;
constexpr int kCacheCodeStreamInUse = 0x8001006;
constexpr int kCacheCodeOutOfMemory = 0x8001101;

struct CacheStats {
  int64_t presentDataSize = 0;
  int64_t storageSize = 0;
  int32_t changedFileCount = 0;
  int64_t changedDataSize = 0;
};

// The record handed to the status hook.
class CacheStatusInfo {
 public:
  static constexpr int kTextValid = 1;
  int GetFlags() const { return flags_; }
  void SetFlags(int flags) { flags_ = flags; }
  int GetErrorCode() const { return error_code_; }
  void SetErrorCode(int code) { error_code_ = code; }
  const char* GetErrorText() const { return error_text_.CStr(); }
  void SetErrorText(const char* text) { error_text_.Assign(text); }

 private:
  int flags_ = 0;
  int error_code_ = 0;
  LiteString error_text_;
};

// Hooks; each returns 0 or a code.
using CacheStatusHook = int (*)(void* context, CacheStats* stats, CacheStatusInfo* info);
// ReadData and WriteData: file id, file context, file size, position,
// buffer, byte count, bytes done, flags, result.
using CacheDataHook = int (*)(void* context, const char* fileId, void* fileContext,
                              int64_t fileSize, int64_t position, void* buffer, int count,
                              int* done, int flags, int* result);
using CacheCleanupHook = int (*)(void* context);
// BeforeFlush and BeforePurge: file id, file context, time (FileTicks), the
// delay answer in seconds.
using CacheFileTimeHook = int (*)(void* context, const char* fileId, void* fileContext,
                                  int64_t time, int* result);
using CacheErrorHook = int (*)(void* context, const char* text, int code);
// Clear's progress: done and total (-1 while the files are being chosen);
// a non-zero cancel stops the work.
using CacheProgressHook = int (*)(int64_t done, int64_t total, void* context, int& cancel);

// The clocks the cache reads: the tick clock (milliseconds, never going
// back) for flush and access ticks, the calendar clock (Unix seconds) for
// use and purge times. Tests install one that they move.
class CacheClock {
 public:
  virtual ~CacheClock() = default;
  virtual int64_t TickMillis() = 0;
  virtual int64_t UnixSeconds() = 0;
};

// A cached file held for one operation. Taken under the table's lock
// (CacheObject::LookupFile), it keeps the file from being deleted until it
// is dropped; it does not keep the file open.
class CacheFileRef {
 public:
  CacheFileRef() = default;
  // file's reference is already counted.
  explicit CacheFileRef(CacheFile* file) : file_(file) {}
  ~CacheFileRef() { Reset(); }
  CacheFileRef(CacheFileRef&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }
  CacheFileRef& operator=(CacheFileRef&& other) noexcept;
  CacheFileRef(const CacheFileRef&) = delete;
  CacheFileRef& operator=(const CacheFileRef&) = delete;

  CacheFile* get() const { return file_; }
  CacheFile* operator->() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  void Reset();

 private:
  CacheFile* file_ = nullptr;
};

template <typename Hook>
struct CacheHookSlot {
  Hook function = nullptr;
  void* context = nullptr;
};

class CacheObject : public DebugLog {
 public:
  // Setting defaults of a new object.
  static constexpr int kDefaultReadingCapabilities = 0x818;
  static constexpr int kDefaultWritingCapabilities = 0x2828;
  static constexpr int kDefaultBlockSize = 0x100000;
  static constexpr int kStoragePageSize = 65536;

  CacheObject(const char* name, const char* location);
  ~CacheObject();
  CacheObject(const CacheObject&) = delete;
  CacheObject& operator=(const CacheObject&) = delete;

  // ---- Open and close (cache_object_open.cc) ----
  // encrypt with a non-empty key opens or creates an encrypted storage.
  int Open(int encrypt, const char* key, int caseSensitive);
  // flushMode 2 flushes closed files with changed data first; purgeMode 2
  // unloads them purging. Runs every step and returns the first error.
  int Close(int flushMode, int purgeMode);
  int GetStorageFileName(LiteString& path, int forOpen);
  int OpenStorage(const char* path, int encrypt, const char* key);
  int LoadStoredFiles(int caseSensitive);
  int CloseAllFiles(int flushMode, int purgeMode);
  int CloseStorage();
  void WaitForOperations();
  void ComputeBlockSize();

  // ---- Backend calls, activity, status, tags (cache_object_backend.cc) ----
  // Call the ReadData / WriteData hook through the one frame: logs,
  // serialisation mode 1, the offline and missing-hook answers, and the
  // permanent failure record. *done starts as the caller's value and is
  // copied back only when the hook returns 0.
  int CallReadData(const char* fileId, void* fileContext, int64_t fileSize, int64_t position,
                   void* buffer, int count, int flags, int* done, int* result);
  int CallWriteData(const char* fileId, void* fileContext, int64_t fileSize, int64_t position,
                    void* buffer, int count, int flags, int* done, int* result);
  bool IsBackendFailed() const { return backend_error_.load() != 0; }
  int GetBackendError() const { return backend_error_.load(); }
  void ClearBackendError() { backend_error_.store(0); }

  // 0x48000002 when the cache is not open.
  int BeginOperation();
  void EndOperation();

  void MarkReadActivity(CacheFile* file);
  void MarkWriteActivity(CacheFile* file);
  // Runs one status report (control task).
  void ReportStatus();

  // Blocks with an open data stream; the idle sweep closes the streams of
  // those unused for more than a second.
  void RegisterOpenBlock(CacheBlock* block);
  void UnregisterOpenBlock(CacheBlock* block);
  int CloseIdleStreams();
  int64_t CountOpenBlocks();

  // Tags on storage objects. The setters and DeleteTag return the mapped
  // vault result (a missing tag deletes as success); the getters return 1
  // when the value was read, 0 otherwise (missing, wrong size, failure).
  int SetInt64Tag(const char* path, int tagId, int64_t value);
  int SetStringTag(const char* path, int tagId, const char* text);
  int DeleteTag(const char* path, int tagId);
  int GetInt64Tag(const char* path, int tagId, int64_t& value);
  int GetStringTag(const char* path, int tagId, LiteString& text);
  // Reads a tag that must be there when present: 0 and found 0 when it is
  // missing, 0 and found 1 with the value, else the mapped error (a tag
  // that exists but cannot be read is an error, not a missing tag).
  int ReadInt64Tag(const char* path, int tagId, int64_t& value, int& found);

  // Entry kinds of ListFound.
  static constexpr int kFoundFiles = 1;
  static constexpr int kFoundDirectories = 2;
  // The names a storage search finds, with the search ended before they are
  // used (their users delete entries): 0 or the mapped vault error.
  int ListFound(const char* pattern, int kinds, std::vector<std::string>& names);

  // -3 gives 0x48000014, -19 0x8001101, others pass unchanged.
  static int MapVaultError(int result);

  int FireStartCleanup();
  int FireEndCleanup();
  int FireBeforeFlush(const char* fileId, void* fileContext, int64_t lastUseTime, int* delay);
  int FireBeforePurge(const char* fileId, void* fileContext, int64_t lastUseTime, int* delay);
  int FireError(const char* text, int code);

  // Checks and repairs the closed storage; with option bit 0 a storage that
  // fails the check is created anew (0x48000015).
  int CheckStorage(const char* key, int options);

  // ---- Per-file operations (cache_object_files.cc) ----
  // Each logs, checks its arguments, runs between BeginOperation and
  // EndOperation, finds the file by File ID and hands the work to it.
  static constexpr int64_t kPrefetchNothing = 0;
  static constexpr int64_t kPrefetchAll = -1;
  // size -1 keeps an existing file's size.
  int OpenFile(const char* fileId, int64_t size, int local, int readBlockSize, int writeBlockSize,
               int64_t prefetch, void* fileContext);
  int CloseFile(const char* fileId, int flushMode, int purgeMode);
  // The modes chosen from autoFlush, closeFlushDelay, purgeMode, purgeDelay.
  int CloseFile(const char* fileId);
  // A file that is open is refused (0x4800000F); one held by another
  // operation is deleted once that operation has let it go.
  int DeleteCachedFile(const char* fileId);
  int FileIsCached(const char* fileId, int& cached);
  int FlushFile(const char* fileId, int flushMode, int delaySeconds, int& flushState);
  int GetPinned(const char* fileId, int& pinned);
  int GetSize(const char* fileId, int64_t& size);
  int GetStatus(const char* fileId, int statusMask, int& status);
  int PurgeFile(const char* fileId);
  // result receives the cached file's result code of the read or write.
  int ReadFile(const char* fileId, int64_t position, char* buffer, int bufferSize, int index,
               int count, int& result);
  int WriteFile(const char* fileId, int64_t position, const char* buffer, int bufferSize, int index,
                int count, int& result);
  int ChangeFileId(const char* oldId, const char* newId);
  int SetPinned(const char* fileId, int pinned);
  // keepTail 0 zeroizes the tail; block sizes 0 keep the file's.
  int SetSize(const char* fileId, int64_t size, int readBlockSize, int writeBlockSize,
              int keepTail);
  int TouchFile(const char* fileId, int64_t position, int64_t count, int flush);
  int ResetFileErrors(const char* fileId);

  // The file of fileId held, or an empty reference when the table has none.
  CacheFileRef LookupFile(const char* fileId);

  // ---- Tags, enumeration, statistics, cleanup (cache_object_contents.cc) ----
  // Application tags on a file's storage directory. The numbers the cache
  // keeps there itself (0x8000 to 0x8003, 0x8010, 0x8011, 0x8020, 0x8021)
  // and numbers beyond 16 bits cannot be set or deleted (0x48000004).
  int SetFileTag(const char* fileId, int tag, const void* data, int size);
  // data points into the storage vault's result buffers, valid for at least
  // 10 seconds; it is not freed by the caller.
  int GetFileTag(const char* fileId, int tag, char*& data, int& size);
  int GetFileTagSize(const char* fileId, int tag, int& size);
  int FileTagExists(const char* fileId, int tag, int& exists);
  int DeleteFileTag(const char* fileId, int tag);

  // Enumeration flags; 0 matches every file.
  static constexpr int kEnumerateChanged = 0x1;
  static constexpr int kEnumerateUnchanged = 0x2;
  static constexpr int kEnumerateLocal = 0x4;
  static constexpr int kEnumerateOrphan = 0x8;
  static constexpr int kEnumeratePinned = 0x10;
  // list is null when no file matches; the caller owns a list it receives
  // (its release hook deletes the strings).
  int EnumerateFiles(int flags, OwningList<LiteString*>*& list);
  int GetContentsInfo(int& hasOrphan, int& hasLocal);
  int RefreshStats();
  // RefreshStats, then the figures.
  CacheStats GetStats();
  // value: -1 none, 0 every closed file, n files unused for n hours.
  int RequestCleanup(int64_t value);
  int CancelCleanup();
  int64_t GetCleanupRequest() const { return cleanup_request_.load(); }
  // Sets the request back to -1 only while it still holds expected.
  bool ResetCleanupRequest(int64_t expected);
  // The application's reset of the backend error (logged).
  int ResetBackendError();
  // deleteAll runs DeleteCache instead.
  int Clear(int removeOrphan, int removeLocal, int deleteAll, CacheProgressHook progress,
            void* context);
  int DeleteCache();

  // ---- Clocks ----
  // null restores the system clocks; the clock is not owned and must stay
  // until the cache object is gone or another is set.
  void SetClock(CacheClock* clock) { clock_.store(clock); }
  int64_t NowTickMillis() const;
  int64_t NowUnixSeconds() const;

  // ---- Control task (control_task.cc) ----
  int StartControlTask();
  int CancelControlTask();
  bool HasControlTask();
  // Rounds the control task has run on this object.
  int64_t GetControlRoundCount() const { return control_rounds_.load(); }

  // Starts the delayed flushes of the cache's writers; exists while open.
  FlushScheduler* GetFlushScheduler() const { return flush_scheduler_.get(); }

  // ---- Hooks ----
  void SetStatusHook(CacheStatusHook hook, void* context) { status_hook_ = {hook, context}; }
  void SetReadDataHook(CacheDataHook hook, void* context) { read_hook_ = {hook, context}; }
  void SetWriteDataHook(CacheDataHook hook, void* context) { write_hook_ = {hook, context}; }
  void SetStartCleanupHook(CacheCleanupHook hook, void* context) {
    start_cleanup_hook_ = {hook, context};
  }
  void SetEndCleanupHook(CacheCleanupHook hook, void* context) {
    end_cleanup_hook_ = {hook, context};
  }
  void SetBeforeFlushHook(CacheFileTimeHook hook, void* context) {
    before_flush_hook_ = {hook, context};
  }
  void SetBeforePurgeHook(CacheFileTimeHook hook, void* context) {
    before_purge_hook_ = {hook, context};
  }
  void SetErrorHook(CacheErrorHook hook, void* context) { error_hook_ = {hook, context}; }

  // ---- Settings (cache_object_settings.cc) ----
  static int NormalizeReadingCapabilities(int value);
  static int NormalizeSetSizeCapabilities(int value);
  static int NormalizeWritingCapabilities(int value);

  int IsOpen() const { return is_open_.load(); }
  CacheVault* GetVault() const { return vault_.get(); }
  CacheFileMap* GetFiles() const { return files_.get(); }
  const char* GetName() const { return name_.CStr(); }
  void SetName(const char* name);
  const char* GetLocation() const { return location_.CStr(); }
  void SetLocation(const char* location);
  int GetBlockSize() const { return block_size_; }
  void SetBlockSize(int bytes);
  int64_t GetMaxFileCacheBlocks() const { return max_file_cache_blocks_; }
  int64_t GetFormatVersion() const { return format_version_; }

  int GetAutoFlush() const { return auto_flush_.load(); }
  void SetAutoFlush(int value) { auto_flush_.store(value); }
  int GetOffline() const { return offline_.load(); }
  void SetOffline(int value) { offline_.store(value); }
  int GetCompressCachedData() const { return compress_cached_data_; }
  void SetCompressCachedData(int value);
  int GetCloseFlushDelay() const { return close_flush_delay_; }
  void SetCloseFlushDelay(int seconds);
  int GetPurgeDelay() const { return purge_delay_; }
  void SetPurgeDelay(int seconds);
  int GetFlushSizeThreshold() const { return flush_size_threshold_; }
  void SetFlushSizeThreshold(int mebibytes);
  int GetFlushTimeThreshold() const { return flush_time_threshold_; }
  void SetFlushTimeThreshold(int seconds);
  int GetFlushPolicy() const { return flush_policy_; }
  void SetFlushPolicy(int policy);
  int GetJournalingMode() const { return journaling_mode_; }
  void SetJournalingMode(int mode);
  int GetStorageSizeLimitEnabled() const { return storage_size_limit_enabled_; }
  void SetStorageSizeLimitEnabled(int value);
  int64_t GetStorageSizeLimit() const { return storage_size_limit_; }
  void SetStorageSizeLimit(int64_t mebibytes);
  int64_t GetMaxFileCacheSize() const { return max_file_cache_size_; }
  void SetMaxFileCacheSize(int64_t bytes);
  int GetCacheMode() const { return cache_mode_; }
  void SetCacheMode(int mode);
  int GetPurgeMode() const { return purge_mode_; }
  void SetPurgeMode(int mode);
  int GetPurgeUnusedAfter() const { return purge_unused_after_; }
  void SetPurgeUnusedAfter(int seconds);
  int GetReadBlockSize() const { return read_block_size_; }
  void SetReadBlockSize(int bytes);
  int GetReadingCapabilities() const { return reading_capabilities_; }
  void SetReadingCapabilities(int value);
  int GetSetSizeCapabilitiesClosed() const { return set_size_capabilities_closed_; }
  void SetSetSizeCapabilitiesClosed(int value);
  int GetSetSizeCapabilitiesOpen() const { return set_size_capabilities_open_; }
  void SetSetSizeCapabilitiesOpen(int value);
  int GetStatsRefreshInterval() const { return stats_refresh_interval_.load(); }
  void SetStatsRefreshInterval(int milliseconds);
  int GetStoreDataInFiles() const { return store_data_in_files_; }
  void SetStoreDataInFiles(int value);
  int GetWriteBlockSize() const { return write_block_size_; }
  void SetWriteBlockSize(int bytes);
  int GetWritingCapabilities() const { return writing_capabilities_; }
  void SetWritingCapabilities(int value);
  int GetMaxReaderThreadsPerFile() const { return max_reader_threads_per_file_; }
  void SetMaxReaderThreadsPerFile(int count);
  int GetSerializationMode() const { return serialization_mode_; }
  void SetSerializationMode(int mode);

  // The storage vault's page size: the chunk of a block's zero fills.
  int GetStoragePageSize() const { return kStoragePageSize; }

  // The statistics of the last refresh.
  CacheStats GetStatsSnapshot();

 private:
  template <typename Hook>
  using Slot = CacheHookSlot<Hook>;

  int CallData(bool write, const Slot<CacheDataHook>& hook, const char* fileId, void* fileContext,
               int64_t fileSize, int64_t position, void* buffer, int count, int flags, int* done,
               int* result);
  int FireFileTimeHook(const Slot<CacheFileTimeHook>& hook, const char* fileId, void* fileContext,
                       int64_t lastUseTime, int* delay);
  void MarkActivity(int status, CacheFile* file);
  int CheckOpenSettings();
  void LogCapabilities();
  // OpenStorage's steps.
  int ConfigureVault(const char* path, int encrypt, const char* key);
  int OpenExistingStorage(const char* path, int encrypt, bool& recreate);
  int CheckRootTags(bool& usable);
  int StorageHoldsUnsavedData(bool& holds);
  int CreateStorage(const char* path, int encrypt, const char* key);
  int CloseFileForClose(CacheFile* file, int flushMode, int purgeMode);
  // The per-file operations' frame: the checks before the lookup log their
  // failure and return its code; FindFileFor holds the file of fileId, or
  // logs why not and returns missingCode or 0x4800000B.
  int CheckCacheOpen();
  int CheckFileId(const char* fileId);
  int CheckNotNegative(int64_t value, const char* name);
  int CheckBuffer(int64_t position, int bufferSize, int index, int count);
  int CheckReadRange(int64_t position, int count, int64_t size);
  int CheckPrefetch(int64_t prefetch, int64_t size);
  int FindFileFor(const char* fileId, int missingCode, bool mustBeOpen, CacheFileRef& file);
  // OpenFile's lookup under the table's lock; size -1 becomes the file's.
  int FindOrAddFile(const char* fileId, int64_t& size, int local, int readBlockSize,
                    int writeBlockSize, int64_t prefetch, CacheFileRef& file);
  // One attempt of DeleteCachedFile under the table's lock; retry is set
  // (and held keeps the file) when other references must go first.
  int TryDeleteCachedFile(const char* fileId, CacheFileRef& held, bool& retry);
  int RenameCachedFile(const char* oldId, const char* newId);
  int PrepareLocation(int create);
  int ApplyEncryption(CacheVault& vault, int encrypt, const char* key);
  int WrongKey();
  int OpenExistingVault(const char* path, int readOnly);
  int InspectStorage(const char* path, int encrypt, bool& usable);
  int CheckStorageKey(int encrypt);
  int ReadRootTag(int tagId, int64_t& value, bool& present);
  int AllowRecreate(const char* path);
  int DeleteStorageFile(const char* path);
  int ConfigureStorageVault(CacheVault& vault, const char* path, int encrypt, const char* key);
  int CreateStorageIn(CacheVault& vault, const char* path, int encrypt, const char* key);
  int WriteRootTags(CacheVault& vault);
  void AddStoredFile(const char* internalId);
  // Clear's and DeleteCache's steps.
  struct ClearChoice;
  // Walks the table (its lock held) and returns the number of files walked.
  int64_t ChooseFilesToClear(const ClearChoice& choice, std::vector<std::string>& chosen);
  int DeleteClearedFile(const ClearChoice& choice, const char* fileId);
  void ClearAndCloseWithHostData();
  // The control task's loop and its parts.
  struct ControlLoopState;
  static int ControlTaskEntry(void* cache);
  int RunControlLoop();
  int RunControlRound(ControlLoopState& loop, CancellationSource& source);
  // A round's result that the loop neither logs nor keeps.
  bool IsQuietControlResult(int result) const;
  CancellationSource* TakeControlSource();

  std::atomic<int> is_open_{0};
  RecursiveMutex mutex_;
  int block_size_ = 0;
  int64_t max_file_cache_blocks_ = 0;
  LiteString location_;
  LiteString name_;
  std::atomic<int64_t> cleanup_request_{-1};
  std::atomic<int64_t> active_operations_{0};
  ManualResetEvent operations_idle_;

  std::unique_ptr<CacheVault> vault_;
  std::unique_ptr<CacheFileMap> files_;
  std::unique_ptr<FlushScheduler> flush_scheduler_;

  RecursiveMutex open_blocks_mutex_;
  std::vector<CacheBlock*> open_blocks_;

  RecursiveMutex stats_mutex_;
  CacheStats stats_;
  RecursiveMutex status_mutex_;
  int pending_status_ = 0;
  LiteString pending_text_;
  int idle_reported_ = 0;

  int64_t format_version_ = 0;

  RecursiveMutex control_mutex_;
  Task* control_task_ = nullptr;
  CancellationSource* control_cancel_ = nullptr;
  CancellationToken* control_token_ = nullptr;
  std::atomic<int64_t> control_rounds_{0};

  std::atomic<int> backend_error_{0};
  std::atomic<CacheClock*> clock_{nullptr};
  // The last open asked for an encrypted storage.
  bool key_given_ = false;

  Slot<CacheStatusHook> status_hook_;
  Slot<CacheDataHook> read_hook_;
  Slot<CacheDataHook> write_hook_;
  Slot<CacheCleanupHook> start_cleanup_hook_;
  Slot<CacheCleanupHook> end_cleanup_hook_;
  Slot<CacheFileTimeHook> before_flush_hook_;
  Slot<CacheFileTimeHook> before_purge_hook_;
  Slot<CacheErrorHook> error_hook_;

  // Settings.
  std::atomic<int> auto_flush_{0};
  int compress_cached_data_ = 0;
  int close_flush_delay_ = 30;
  int purge_delay_ = 30;
  int flush_size_threshold_ = 1;
  int flush_time_threshold_ = 30;
  int flush_policy_ = 3;
  int journaling_mode_ = 1;
  int storage_size_limit_enabled_ = 0;
  int64_t storage_size_limit_ = 16384;
  int64_t max_file_cache_size_ = 0;
  std::atomic<int> offline_{0};
  int cache_mode_ = 0;
  int purge_mode_ = 3;
  int purge_unused_after_ = 2592000;
  int read_block_size_ = 0x100000;
  int reading_capabilities_ = kDefaultReadingCapabilities;
  int set_size_capabilities_closed_ = 0;
  int set_size_capabilities_open_ = 3;
  std::atomic<int> stats_refresh_interval_{100};
  int store_data_in_files_ = 0;
  int write_block_size_ = 0x100000;
  int writing_capabilities_ = kDefaultWritingCapabilities;
  int max_reader_threads_per_file_ = 4;
  int serialization_mode_ = 3;
};

// Keeps one operation running on the cache: Close waits for it.
class CacheOperation {
 public:
  explicit CacheOperation(CacheObject& cache) : cache_(cache), result_(cache.BeginOperation()) {}
  ~CacheOperation() {
    if (result_ == 0) cache_.EndOperation();
  }
  CacheOperation(const CacheOperation&) = delete;
  CacheOperation& operator=(const CacheOperation&) = delete;
  int result() const { return result_; }

 private:
  CacheObject& cache_;
  int result_;
};

}  // namespace corvenna

#endif  // CORVENNA_CACHE_COMPONENT_CACHE_OBJECT_H_
