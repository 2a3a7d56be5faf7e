#include "cache/component/cache_component_core.h"

#include <cstring>
#include <new>

#include "foundation/base/result_codes.h"
#include "foundation/log/debug_log.h"

namespace corvenna {

// ---- What the thread is doing for the core ----

thread_local const CacheComponentCore::ThreadFrame* CacheComponentCore::ThreadFrame::innermost_ =
    nullptr;

CacheComponentCore::ThreadFrame::ThreadFrame(const CacheComponentCore* core, FrameKind kind)
    : core_(core), kind_(kind), outer_(innermost_) {
  innermost_ = this;
}

CacheComponentCore::ThreadFrame::~ThreadFrame() {
  innermost_ = outer_;
}

bool CacheComponentCore::ThreadFrame::InFrameOf(const CacheComponentCore* core, FrameKind kind) {
  for (const ThreadFrame* frame = innermost_; frame; frame = frame->outer_)
    if (frame->core_ == core && frame->kind_ == kind) return true;
  return false;
}

bool CacheComponentCore::InOwnWork() const {
  return ThreadFrame::InFrameOf(this, kEventFrame) || ThreadFrame::InFrameOf(this, kCallFrame) ||
         ThreadFrame::InFrameOf(this, kLifecycleFrame);
}

// ---- Calls into the open cache object ----

CacheObject* CacheComponentCore::CacheCall::Enter(CacheComponentCore& core) {
  MutexLock lock(core.calls_mutex_);
  CacheObject* cache = core.cache_.load();
  if (cache) ++core.calls_in_flight_;
  return cache;
}

CacheComponentCore::CacheCall::CacheCall(CacheComponentCore& core)
    : core_(core), cache_(Enter(core)), frame_(&core, cache_ ? kCallFrame : kIdleFrame) {}

CacheComponentCore::CacheCall::~CacheCall() {
  if (!cache_) return;
  MutexLock lock(core_.calls_mutex_);
  if (--core_.calls_in_flight_ == 0) core_.calls_done_.notify_all();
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
  if (cache_.load()) return ActiveRefusal();
  if (InOwnWork()) return SetLastErrorFromCode(kCacheInternalInvalidContext);
  MutexLock lock(lifecycle_mutex_);
  ThreadFrame frame(this, kLifecycleFrame);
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
  if (InOwnWork()) return SetLastErrorFromCode(kCacheInternalInvalidContext);
  MutexLock lock(lifecycle_mutex_);
  ThreadFrame frame(this, kLifecycleFrame);
  int code = TakeDownCache(flushMode, purgeMode);
  if (code == kCacheInternalCacheNotOpen) return NotOpen();
  return code != 0 ? SetLastErrorFromCode(code) : 0;
}

int CacheComponentCore::DeleteCache() {
  auto remove = [](CacheObject& cache) { return cache.DeleteCache(); };
  if (InOwnWork()) {
    if (cache_.load()) return OnCache(remove);
    return SetLastErrorFromCode(kCacheInternalInvalidContext);
  }
  MutexLock lock(lifecycle_mutex_);
  ThreadFrame frame(this, kLifecycleFrame);
  if (cache_.load()) return OnCache(remove);
  return OnTemporaryCache(remove);
}

int CacheComponentCore::CheckAndRepair(const char* key, int flags) {
  auto check = [&](CacheObject& cache) { return cache.CheckStorage(key ? key : "", flags); };
  if (InOwnWork()) {
    if (cache_.load()) return OnCache(check);
    return SetLastErrorFromCode(kCacheInternalInvalidContext);
  }
  MutexLock lock(lifecycle_mutex_);
  ThreadFrame frame(this, kLifecycleFrame);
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
