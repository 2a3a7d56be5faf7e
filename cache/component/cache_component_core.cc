#include "cache/component/cache_component_core.h"

#include <cstring>
#include <new>

#include "foundation/base/result_codes.h"
#include "foundation/log/debug_log.h"

namespace corvenna {
namespace {

// The innermost core call of this thread; each frame links the one outside.
thread_local const void* current_call = nullptr;

// The cores whose open, close or temporary object this thread is running;
// an event handler there that asks for another one must not wait for it.
struct LifecycleFrame {
  const void* core;
  const LifecycleFrame* outer;
};
thread_local const LifecycleFrame* current_lifecycle = nullptr;

bool InLifecycleOf(const void* core) {
  for (const LifecycleFrame* frame = current_lifecycle; frame; frame = frame->outer)
    if (frame->core == core) return true;
  return false;
}

// Holds the core's lifecycle mutex and marks the thread as its holder.
class CORVENNA_SCOPED_CAPABILITY LifecycleLock {
 public:
  LifecycleLock(const void* core, Mutex& mutex) CORVENNA_ACQUIRE(mutex)
      : lock_(mutex), frame_{core, current_lifecycle} {
    current_lifecycle = &frame_;
  }
  ~LifecycleLock() CORVENNA_RELEASE() { current_lifecycle = frame_.outer; }
  LifecycleLock(const LifecycleLock&) = delete;
  LifecycleLock& operator=(const LifecycleLock&) = delete;

 private:
  MutexLock lock_;
  LifecycleFrame frame_;
};

}  // namespace

// ---- Calls into the open cache object ----

CacheComponentCore::CacheCall::CacheCall(CacheComponentCore& core)
    : core_(core), outer_(static_cast<const CacheCall*>(current_call)) {
  MutexLock lock(core_.calls_mutex_);
  cache_ = core_.cache_.load();
  if (cache_) ++core_.calls_in_flight_;
  current_call = this;
}

CacheComponentCore::CacheCall::~CacheCall() {
  current_call = outer_;
  if (!cache_) return;
  MutexLock lock(core_.calls_mutex_);
  if (--core_.calls_in_flight_ == 0) core_.calls_done_.notify_all();
}

bool CacheComponentCore::CacheCall::InCallOf(const CacheComponentCore* core) {
  for (auto* call = static_cast<const CacheCall*>(current_call); call; call = call->outer_)
    if (&call->core_ == core && call->cache_) return true;
  return false;
}

// ---- Construction and defaults ----

CacheComponentCore::CacheComponentCore() {
  state_mutex_.Init();
  Reset();
}

CacheComponentCore::~CacheComponentCore() {
  // No line may reach this core once it is gone; RemoveHook also waits for
  // lines in flight on other threads.
  DebugLog::RemoveHook(CacheLogHook, this);
  TakeDownCache(1, 1);
  enumerations_.Clear();
}

int CacheComponentCore::Reset() {
  if (ComponentCore::Reset() == 0) return 0;
  offline_ = 0;
  cache_mode_ = 0;
  max_reader_threads_per_file_ = 4;
  serialization_mode_ = 3;
  journaling_mode_ = 1;
  stats_refresh_interval_ = 100;
  store_data_in_files_ = 0;
  SetText(cache_name_, "");
  SetText(cache_location_, "");
  storage_size_limit_ = 0;
  user_data_ = 0;
  compress_cached_data_ = 0;
  close_flush_delay_ = 30;
  flush_size_threshold_ = 1;
  flush_time_threshold_ = 30;
  flush_policy_ = 2;
  max_file_cache_size_ = 0;
  purge_delay_ = 30;
  purge_unused_after_ = 2592000;
  purge_mode_ = 0;
  read_block_size_ = 0x100000;
  write_block_size_ = 0x100000;
  reading_capabilities_ = 0x818;
  set_size_capabilities_ = 0x33;
  writing_capabilities_ = 0x2828;
  {
    LockableGuard guard(enumerations_);
    last_enumeration_handle_ = 1;
  }
  RecursiveMutexGuard guard(state_mutex_);
  storage_size_ = 0;
  status_error_text_.Assign("");
  status_error_code_ = 0;
  present_data_size_ = 0;
  changed_data_size_ = 0;
  changed_file_count_ = 0;
  return 1;
}

// ---- The cache object ----

void CacheComponentCore::CopySettingsTo(CacheObject& cache) {
  int sizeLimit = storage_size_limit_.load();
  cache.SetAutoFlush(auto_flush_);
  cache.SetName(cache_name_);
  cache.SetCompressCachedData(compress_cached_data_);
  cache.SetCloseFlushDelay(close_flush_delay_);
  cache.SetPurgeDelay(purge_delay_);
  cache.SetFlushSizeThreshold(flush_size_threshold_);
  cache.SetFlushTimeThreshold(flush_time_threshold_);
  cache.SetFlushPolicy(flush_policy_);
  cache.SetStorageSizeLimitEnabled(sizeLimit >= 1 ? 1 : 0);
  cache.SetLocation(cache_location_);
  if (sizeLimit > 0) cache.SetStorageSizeLimit(sizeLimit);
  cache.SetMaxFileCacheSize(max_file_cache_size_);
  cache.SetOffline(offline_);
  cache.SetCacheMode(cache_mode_);
  cache.SetPurgeMode(purge_mode_);
  cache.SetPurgeUnusedAfter(purge_unused_after_);
  cache.SetReadBlockSize(read_block_size_);
  cache.SetReadingCapabilities(reading_capabilities_);
  cache.SetSetSizeCapabilitiesClosed(CacheObject::NormalizeSetSizeCapabilities(0));
  cache.SetSetSizeCapabilitiesOpen(set_size_capabilities_);
  cache.SetStatsRefreshInterval(stats_refresh_interval_);
  cache.SetWriteBlockSize(write_block_size_);
  cache.SetWritingCapabilities(writing_capabilities_);
  cache.SetJournalingMode(journaling_mode_);
  cache.SetStoreDataInFiles(store_data_in_files_);
  cache.SetSerializationMode(serialization_mode_);
  cache.SetMaxReaderThreadsPerFile(max_reader_threads_per_file_);
}

void CacheComponentCore::InstallHooks(CacheObject& cache) {
  cache.SetStatusHook(StatusHook, this);
  cache.SetReadDataHook(ReadDataHook, this);
  cache.SetWriteDataHook(WriteDataHook, this);
  cache.SetStartCleanupHook(StartCleanupHook, this);
  cache.SetEndCleanupHook(EndCleanupHook, this);
  cache.SetBeforeFlushHook(BeforeFlushHook, this);
  cache.SetBeforePurgeHook(BeforePurgeHook, this);
}

CacheObject* CacheComponentCore::CreateCacheObject() {
  CacheObject* cache;
  {
    MutexLock lock(texts_mutex_);
    cache = new (std::nothrow) CacheObject(cache_name_, cache_location_);
    if (!cache) return nullptr;
    CopySettingsTo(*cache);
  }
  DebugLog::SetHook(CacheLogHook, this);
  InstallHooks(*cache);
  return cache;
}

template <typename Work>
int CacheComponentCore::OnTemporaryCache(Work&& work) {
  CacheObject* cache = CreateCacheObject();
  if (!cache) return SetLastErrorFromCode(kOutOfMemory);
  int code = work(*cache);
  delete cache;
  return code != 0 ? SetLastErrorFromCode(code) : 0;
}

int CacheComponentCore::CheckNamesSet() {
  bool location;
  bool name;
  {
    MutexLock lock(texts_mutex_);
    location = cache_location_[0] != '\0';
    name = cache_name_[0] != '\0';
  }
  if (!location) return SetLastErrorWithText(kCacheInternalPropertyNotSet, "Location not set.");
  if (!name) return SetLastErrorWithText(kCacheInternalPropertyNotSet, "Cache name not set.");
  return 0;
}

int CacheComponentCore::OpenCache(const char* key, int caseSensitive) {
  // A handler inside a call of this core sees an open cache.
  if (CacheCall::InCallOf(this)) return ActiveRefusal();
  if (InLifecycleOf(this)) return SetLastErrorFromCode(kCacheInternalInvalidContext);
  LifecycleLock lock(this, lifecycle_mutex_);
  if (cache_.load()) return ActiveRefusal();
  if (int code = CheckNamesSet()) return code;
  CacheObject* cache = CreateCacheObject();
  if (!cache) return SetLastErrorFromCode(kOutOfMemory);
  int encrypt = key && key[0] ? 1 : 0;
  int code = cache->Open(encrypt, encrypt ? key : "", caseSensitive);
  if (code != 0) {
    delete cache;
    return SetLastErrorFromCode(code);
  }
  MutexLock calls(calls_mutex_);
  cache_ = cache;
  return 0;
}

int CacheComponentCore::TakeDownCache(int flushMode, int purgeMode) {
  CacheObject* cache;
  {
    MutexLock calls(calls_mutex_);
    cache = cache_.exchange(nullptr);
    while (calls_in_flight_ > 0) calls.Wait(calls_done_);
  }
  if (!cache) return kCacheInternalCacheNotOpen;
  int code = cache->Close(flushMode, purgeMode);
  delete cache;
  return code;
}

int CacheComponentCore::CloseCache(int flushMode, int purgeMode) {
  // Waiting for the calls in flight would wait for the caller itself.
  if (CacheCall::InCallOf(this) || InLifecycleOf(this))
    return SetLastErrorFromCode(kCacheInternalInvalidContext);
  LifecycleLock lock(this, lifecycle_mutex_);
  int code = TakeDownCache(flushMode, purgeMode);
  if (code == kCacheInternalCacheNotOpen) return NotOpen();
  return code != 0 ? SetLastErrorFromCode(code) : 0;
}

int CacheComponentCore::DeleteCache() {
  auto remove = [](CacheObject& cache) { return cache.DeleteCache(); };
  if (CacheCall::InCallOf(this)) return OnCache(remove);
  if (InLifecycleOf(this)) return SetLastErrorFromCode(kCacheInternalInvalidContext);
  LifecycleLock lock(this, lifecycle_mutex_);
  if (cache_.load()) return OnCache(remove);
  return OnTemporaryCache(remove);
}

int CacheComponentCore::CheckAndRepair(const char* key, int flags) {
  auto check = [&](CacheObject& cache) { return cache.CheckStorage(key ? key : "", flags); };
  if (CacheCall::InCallOf(this)) return OnCache(check);
  if (InLifecycleOf(this)) return SetLastErrorFromCode(kCacheInternalInvalidContext);
  LifecycleLock lock(this, lifecycle_mutex_);
  if (cache_.load()) return OnCache(check);
  return OnTemporaryCache(check);
}

CacheObject* CacheComponentCore::GetCacheObjectForTest() {
  return cache_.load();
}

// ---- Status ----

void CacheComponentCore::StoreStatus(const CacheStats* stats, const CacheStatusInfo* info) {
  RecursiveMutexGuard guard(state_mutex_);
  if (stats) {
    storage_size_ = stats->storageSize;
    present_data_size_ = stats->presentDataSize;
    changed_data_size_ = stats->changedDataSize;
    changed_file_count_ = stats->changedFileCount;
  }
  if (info) {
    status_error_code_ = info->GetErrorCode();
    if (info->GetFlags() & CacheStatusInfo::kTextValid)
      status_error_text_.Assign(info->GetErrorText());
  }
}

}  // namespace corvenna
