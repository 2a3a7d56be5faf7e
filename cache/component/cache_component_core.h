// CacheComponentCore: the Brennic component's logic. It keeps every
// property while no cache is open, builds the CacheObject from them when a
// cache opens, hands it hooks that turn into events on the event sink (the
// front, CacheFacade), turns result codes into error texts, and keeps the
// file enumerations that the application walks by handle.
//
// Ownership: the core is a member of its front; the front is its event sink
// and its ThreadNotify, set right after construction. The core owns the open
// cache object and the enumerations.
//
// Thread safety: every operation may be called from any thread. The cache
// object is deleted (CloseCache, destruction) only after every call into it
// has returned. Settings the cache object copies at open change only while
// no cache is open; autoFlush, offline, cacheMode and userData, which may
// change at any time, are atomic. The status values are guarded by
// stateMutex, the enumerations by their map's lock. Errors are kept per
// calling thread by ComponentCore.
#ifndef CORVENNA_CACHE_COMPONENT_CACHE_COMPONENT_CORE_H_
#define CORVENNA_CACHE_COMPONENT_CACHE_COMPONENT_CORE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>

#include "cache/component/cache_event_sink.h"
#include "cache/component/cache_events.h"
#include "cache/component/cache_object.h"
#include "foundation/base/mutex.h"
#include "foundation/base/thread_annotations.h"
#include "foundation/component/component_core.h"
#include "foundation/containers/sorted_map.h"
#include "foundation/containers/thread_local.h"
#include "foundation/containers/threaded_list.h"
#include "foundation/sync/deferred_free_queue.h"
#include "foundation/sync/recursive_mutex.h"
#include "foundation/sync/thread_notify.h"
#include "foundation/text/inline_buffer.h"
#include "foundation/text/lite_string.h"

namespace corvenna {

class ConfigStatement;

// One walk over a list of File IDs, handed out by handle.
struct FileEnumeration {
  int position = 0;
  // Never null once stored; its release hook deletes the strings.
  std::unique_ptr<OwningList<LiteString*>> fileIds;
};

// Enumeration handle to enumeration; locked, in handle order. Deletes the
// enumerations it holds.
class EnumerationMap : public OwningMap<int64_t, FileEnumeration*> {
 public:
  EnumerationMap() : OwningMap(true) {}
  ~EnumerationMap() override;

 protected:
  void ReleaseItem(FileEnumeration* const& enumeration) override;
};

// The process-wide debug log's hook that raises the core's Log event.
void CacheLogHook(void* context, int level, const char* text);

class CacheComponentCore : public ComponentCore {
 public:
  static constexpr int kTextCapacity = 256;  // name and location: 255 bytes

  CacheComponentCore();
  // Removes the log hook when it is still this core's, waits for calls in
  // flight, drops the enumerations and deletes the cache object.
  ~CacheComponentCore() override;
  CacheComponentCore(const CacheComponentCore&) = delete;
  CacheComponentCore& operator=(const CacheComponentCore&) = delete;

  // ComponentCore::Reset, then the core's defaults; 1.
  int Reset();
  void SetThreadNotify(ThreadNotify* notify) { thread_notify_ = notify; }
  ThreadNotify* GetThreadNotify() const { return thread_notify_; }

  // ---- Properties ----
  // Setters return 0 or a code with the calling thread's last error text
  // set; settings the cache object copies at open fail while a cache is
  // open (0x48000001).
  int GetActive();
  int GetAutoFlush() const { return auto_flush_.load(); }
  int SetAutoFlush(int value);
  const char* GetCacheLocation() const { return cache_location_; }
  int SetCacheLocation(const char* text);
  const char* GetCacheName() const { return cache_name_; }
  int SetCacheName(const char* text);
  int GetStorageSizeLimit() const { return storage_size_limit_.load(); }
  int SetStorageSizeLimit(int mebibytes);
  int GetCompressCachedData() const { return compress_cached_data_.load(); }
  int SetCompressCachedData(int value);
  int GetCloseFlushDelay() const { return close_flush_delay_.load(); }
  int SetCloseFlushDelay(int seconds);
  int GetFlushSizeThreshold() const { return flush_size_threshold_.load(); }
  int SetFlushSizeThreshold(int mebibytes);
  int GetFlushTimeThreshold() const { return flush_time_threshold_.load(); }
  int SetFlushTimeThreshold(int seconds);
  int GetFlushPolicy() const { return flush_policy_.load(); }
  int SetFlushPolicy(int policy);
  // The orphan flag of the open cache's contents; 0 with the error set when
  // it cannot be had.
  int GetHasOrphanFiles();
  int64_t GetMaxFileCacheSize() const { return max_file_cache_size_.load(); }
  int SetMaxFileCacheSize(int64_t bytes);
  int GetCacheMode() const { return cache_mode_.load(); }
  int SetCacheMode(int mode);
  int GetOffline() const { return offline_.load(); }
  int SetOffline(int value);
  int GetPurgeDelay() const { return purge_delay_.load(); }
  int SetPurgeDelay(int seconds);
  int GetPurgeUnusedAfter() const { return purge_unused_after_.load(); }
  int SetPurgeUnusedAfter(int seconds);
  int GetPurgeMode() const { return purge_mode_.load(); }
  int SetPurgeMode(int mode);
  int GetReadBlockSize() const { return read_block_size_.load(); }
  int SetReadBlockSize(int bytes);
  int GetReadingCapabilities() const { return reading_capabilities_.load(); }
  int SetReadingCapabilities(int value);
  int GetSetSizeCapabilities() const { return set_size_capabilities_.load(); }
  int SetSetSizeCapabilities(int value);
  int GetSerializationMode() const { return serialization_mode_.load(); }
  int SetSerializationMode(int mode);
  int64_t GetStorageSize();
  // A copy of the status error text, kept for the calling thread until its
  // next call.
  const char* GetStatusErrorText();
  int GetStatusErrorCode();
  int64_t GetPresentDataSize();
  int64_t GetChangedDataSize();
  int64_t GetChangedFileCount();
  int64_t GetUserData() const { return user_data_.load(); }
  int SetUserData(int64_t value);
  int GetWriteBlockSize() const { return write_block_size_.load(); }
  int SetWriteBlockSize(int bytes);
  int GetWritingCapabilities() const { return writing_capabilities_.load(); }
  int SetWritingCapabilities(int value);
  // Configuration keys.
  int GetJournalingMode() const { return journaling_mode_.load(); }
  int SetJournalingMode(int mode);
  int GetMaxReaderThreadsPerFile() const { return max_reader_threads_per_file_.load(); }
  int SetMaxReaderThreadsPerFile(int count);
  int GetStatsRefreshInterval() const { return stats_refresh_interval_.load(); }
  int SetStatsRefreshInterval(int milliseconds);
  int GetStoreDataInFiles() const { return store_data_in_files_.load(); }
  int SetStoreDataInFiles(int value);

  // ---- Operations behind the methods ----
  // Each fails with 0x48000002 when no cache is open (except where said)
  // and records a non-zero code with SetLastErrorFromCode.
  int CancelCleanup();
  // Needs no open cache.
  int CheckAndRepair(const char* key, int flags);
  int Clear(int removeOrphan, int removeLocal);
  // The cache object is deleted and cache is null whatever the result.
  int CloseCache(int flushMode, int purgeMode);
  // Needs no open cache.
  int CloseEnumeration(int64_t handle);
  int DeleteCache();
  // handle -1 when no file matches.
  int EnumerateCachedFiles(int flags, int64_t& handle);
  int FileChangeId(const char* oldId, const char* newId);
  int FileClose(const char* fileId);
  int FileCloseEx(const char* fileId, int flushMode, int purgeMode);
  int FileDelete(const char* fileId);
  int FileIsCached(const char* fileId, int& cached);
  int FileFlush(const char* fileId, int flushMode, int delaySeconds, int& flushState);
  int FileGetPinned(const char* fileId, int& pinned);
  int FileGetSize(const char* fileId, int64_t& size);
  int FileGetStatus(const char* fileId, int statusMask, int& status);
  int FileOpen(const char* fileId, int64_t size, int64_t prefetch, void* fileContext);
  int FileOpenEx(const char* fileId, int64_t size, int local, int readBlockSize, int writeBlockSize,
                 int64_t prefetch, void* fileContext);
  int FilePurge(const char* fileId);
  // complete is 1 when the cached file's result was 0.
  int FileRead(const char* fileId, int64_t position, char* buffer, int bufferSize, int index,
               int count, int& complete);
  int FileSetPinned(const char* fileId, int pinned);
  int FileSetSize(const char* fileId, int64_t size, int keepTail);
  int FileSetSizeEx(const char* fileId, int64_t size, int readBlockSize, int writeBlockSize,
                    int keepTail);
  int FileTagDelete(const char* fileId, int tag);
  int FileTagExists(const char* fileId, int tag, int& exists);
  // data stays valid for at least 10 seconds; the caller does not free it.
  int FileTagGet(const char* fileId, int tag, char*& data, int& size);
  // A missing tag gives size 0 and success.
  int FileTagGetSize(const char* fileId, int tag, int& size);
  int FileTagSet(const char* fileId, int tag, const void* data, int size);
  int FileTouch(const char* fileId, int64_t position, int64_t count, int flush);
  int FileWrite(const char* fileId, int64_t position, const char* buffer, int bufferSize, int index,
                int count, int& complete);
  // Needs no open cache. id is null at the end of the list (the
  // enumeration is dropped then); it stays valid until the enumeration is.
  int GetNextEnumeratedFile(int64_t handle, const char*& fileId);
  int OpenCache(const char* key, int caseSensitive);
  int RefreshStatistics();
  // A non-empty id resets that file's errors, an empty one the backend's.
  int ResetErrors(const char* fileId);
  int RequestCleanup(int value);

  // ---- Configuration ----
  int ApplyConfig(ConfigStatement* statement, const char*& result) override;

  // ---- Errors ----
  // -43 to -1 take the vault's text, others GetErrorText's; code and text
  // become the calling thread's last error; returns code.
  int SetLastErrorFromCode(int code);
  int SetLastErrorWithText(int code, const char* text);
  // A new text the caller frees (delete[]), or null for 0.
  static char* GetErrorText(int code);

  // ---- Events ----
  // Raise cache event Id (cache/component/cache_events.h) with the
  // caller's variables in slot order; the schema's answers come back into
  // them. Checked against the schema at compile time. 0 without a sink.
  template <int Id, typename... Args>
  int Fire(Args&&... args) {
    constexpr const EventSchema& event = CacheEvent(Id);
    static_assert(ArgumentsFit<Args&&...>(event), "arguments differ from the event's schema");
    auto params = ParamAddresses(args...);
    return FireEvent(event, EventParams(params.data(), event.count));
  }
  int FireEvent(const EventSchema& event, EventParams params);
  // The event raisers the hooks call: each takes its arguments by value,
  // raises the event and returns 0; the outcome is the calling thread's
  // event error.
  int FireBeforeFlush(const char* fileId, void* fileContext, int64_t time, int& result);
  int FireBeforePurge(const char* fileId, void* fileContext, int64_t time, int& result);
  int FireEndCleanup();
  int FireError(int code, const char* text);
  int FireLog(int level, const char* text);
  int FireProgress(int operation, int64_t current, int64_t total, int& cancel);
  int FireReadData(const char* fileId, int64_t size, int64_t position, int flags, void* buffer,
                   int count, int& done, void* fileContext, int& result);
  int FireStartCleanup();
  int FireStatus(int64_t storageSize, int64_t presentDataSize, int64_t changedDataSize,
                 int changedFileCount, int errorCode, const char* errorText);
  int FireWriteData(const char* fileId, int64_t size, int64_t position, int flags, void* buffer,
                    int count, int& done, void* fileContext, int& result);
  // Passed on to the sink as they are.
  int FirePlatformRequest(int code, int count, void** items, int* sizes);
  int FireRequest2000(int64_t& value);
  int FireRequest2001(int64_t first, int64_t second, void*& pointer);
  int FireRequest2002(void* pointer);

  // Stores the figures and the status record's code (and its text when
  // valid) under stateMutex; either may be null.
  void StoreStatus(const CacheStats* stats, const CacheStatusInfo* info);

  // The open cache object, for tests; null while none is open.
  CacheObject* GetCacheObjectForTest();

 private:
  CacheObject* CreateCacheObject();
  // Runs call(CacheObject&) on the open cache object, which cannot be
  // deleted until it returns; 0x48000002 (with its text) when none is open.
  // A non-zero code of the call goes to SetLastErrorFromCode.
  template <typename Call>
  int OnCache(Call&& call) {
    CacheCall use(*this);
    if (!use.cache()) return NotOpen();
    int code = call(*use.cache());
    return code != 0 ? SetLastErrorFromCode(code) : 0;
  }

  // Hook trampolines handed to the cache object (context: the core).
  static int StatusHook(void* context, CacheStats* stats, CacheStatusInfo* info);
  static int ReadDataHook(void* context, const char* fileId, void* fileContext, int64_t fileSize,
                          int64_t position, void* buffer, int count, int* done, int flags,
                          int* result);
  static int WriteDataHook(void* context, const char* fileId, void* fileContext, int64_t fileSize,
                           int64_t position, void* buffer, int count, int* done, int flags,
                           int* result);
  static int StartCleanupHook(void* context);
  static int EndCleanupHook(void* context);
  static int BeforeFlushHook(void* context, const char* fileId, void* fileContext, int64_t time,
                             int* result);
  static int BeforePurgeHook(void* context, const char* fileId, void* fileContext, int64_t time,
                             int* result);
  static int ProgressHook(int64_t done, int64_t total, void* context, int& cancel);

  CacheEventSink* Sink();

  // What a thread is doing for a core. The frames of one thread are linked,
  // innermost first, so that the core can tell that a request comes from
  // inside its own work: an event handler, on whichever thread the event
  // was raised, or a call into the open cache.
  enum FrameKind { kIdleFrame, kCallFrame, kLifecycleFrame, kEventFrame };
  class ThreadFrame {
   public:
    ThreadFrame(const CacheComponentCore* core, FrameKind kind);
    ~ThreadFrame();
    ThreadFrame(const ThreadFrame&) = delete;
    ThreadFrame& operator=(const ThreadFrame&) = delete;
    static bool InFrameOf(const CacheComponentCore* core, FrameKind kind);

   private:
    static thread_local const ThreadFrame* innermost_;
    const CacheComponentCore* core_;
    FrameKind kind_;
    const ThreadFrame* outer_;
  };

  // One core call into the open cache object, counted while it runs (see
  // OnCache).
  class CacheCall {
   public:
    explicit CacheCall(CacheComponentCore& core);
    ~CacheCall();
    CacheCall(const CacheCall&) = delete;
    CacheCall& operator=(const CacheCall&) = delete;
    // Null when no cache is open.
    CacheObject* cache() const { return cache_; }

   private:
    static CacheObject* Enter(CacheComponentCore& core);
    CacheComponentCore& core_;
    CacheObject* cache_;
    ThreadFrame frame_;
  };

  // True inside this core's event handlers, its calls into the cache and
  // its open and close: there a close (or an open) would wait for the very
  // work the thread is part of.
  bool InOwnWork() const;
  int NotOpen();
  int ActiveRefusal();
  int RangeError(const char* text);
  // 0 when closed-only settings may change, else the active-cache error.
  int CheckClosed();
  // 0, or 0x48000003 with the text naming the empty one.
  int CheckNamesSet();
  // Takes the cache object out, waits for the calls in flight, closes and
  // deletes it; 0x48000002 when none was open.
  int TakeDownCache(int flushMode, int purgeMode);
  // Runs work on a temporary cache object built from the settings.
  template <typename Work>
  int OnTemporaryCache(Work&& work);
  void CopySettingsTo(CacheObject& cache);
  void InstallHooks(CacheObject& cache);
  int HandleEventResult();
  static void SetText(char (&field)[kTextCapacity], const char* text);
  int QueryOrSet(ConfigStatement* statement, const char*& result,
                 int (CacheComponentCore::*set)(int), int current);

  std::atomic<int64_t> user_data_{0};
  std::atomic<int> auto_flush_{1};
  // Written under texts_mutex_, and read under it by open; the getters'
  // pointers see a concurrent set as it happens.
  Mutex texts_mutex_;
  char cache_name_[kTextCapacity] = {};
  char cache_location_[kTextCapacity] = {};
  // Settings: atomics, as a setter may run beside an open that copies them.
  std::atomic<int> storage_size_limit_{0};
  std::atomic<int> compress_cached_data_{0};
  std::atomic<int> close_flush_delay_{30};
  std::atomic<int> flush_size_threshold_{1};
  std::atomic<int> flush_time_threshold_{30};
  std::atomic<int> flush_policy_{2};
  std::atomic<int> journaling_mode_{1};
  std::atomic<int64_t> max_file_cache_size_{0};
  std::atomic<int> cache_mode_{0};
  std::atomic<int> offline_{0};
  std::atomic<int> purge_delay_{30};
  std::atomic<int> purge_unused_after_{2592000};
  std::atomic<int> purge_mode_{0};
  std::atomic<int> read_block_size_{0x100000};
  std::atomic<int> reading_capabilities_{0x818};
  std::atomic<int> set_size_capabilities_{0x33};
  std::atomic<int> stats_refresh_interval_{100};
  std::atomic<int> store_data_in_files_{0};
  std::atomic<int> write_block_size_{0x100000};
  std::atomic<int> writing_capabilities_{0x2828};
  std::atomic<int> max_reader_threads_per_file_{4};
  std::atomic<int> serialization_mode_{3};

  // Open, close and the temporary objects run one at a time.
  Mutex lifecycle_mutex_;
  // The open cache object and the calls in flight into it (see OnCache).
  std::atomic<CacheObject*> cache_{nullptr};
  Mutex calls_mutex_;
  std::condition_variable calls_done_;
  int calls_in_flight_ CORVENNA_GUARDED_BY(calls_mutex_) = 0;

  RecursiveMutex state_mutex_;
  int64_t storage_size_ = 0;
  LiteString status_error_text_;
  int status_error_code_ = 0;
  int64_t present_data_size_ = 0;
  int64_t changed_data_size_ = 0;
  int changed_file_count_ = 0;
  // Property 23's copy, per calling thread.
  ThreadLocal<TextBuffer*> status_text_copy_;

  EnumerationMap enumerations_;
  int64_t last_enumeration_handle_ = 1;
  ThreadNotify* thread_notify_ = nullptr;
  DeferredFreeQueue free_queue_;
};

}  // namespace corvenna

#endif  // CORVENNA_CACHE_COMPONENT_CACHE_COMPONENT_CORE_H_
