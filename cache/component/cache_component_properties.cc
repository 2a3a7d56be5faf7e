// The component's properties and configuration keys: the checks of every
// setter, the values handed on to an open cache object, the status figures.
#include <cstring>

#include "cache/component/cache_component_core.h"
#include "foundation/base/result_codes.h"
#include "foundation/component/config_statement.h"
#include "foundation/log/debug_log.h"

namespace corvenna {
namespace {

constexpr int kMaxBlockSize = 104857600;
constexpr char kActiveText[] = "Cannot perform the operation on the active cache";
constexpr char kInactiveText[] = "Cannot perform the operation on the inactive cache";
constexpr char kNotNegativeText[] = "The value must be greater or equal to 0";
constexpr char kOutOfRangeText[] = "The value is out of range";
constexpr char kNotPositiveText[] = "The value must be greater than 0";
constexpr char kTooLargeText[] = "The value is too large";

}  // namespace

int CacheComponentCore::NotOpen() {
  return SetLastErrorWithText(kCacheInternalCacheNotOpen, kInactiveText);
}

int CacheComponentCore::ActiveRefusal() {
  return SetLastErrorWithText(kCacheInternalCacheOpen, kActiveText);
}

int CacheComponentCore::RangeError(const char* text) {
  return SetLastErrorWithText(kCacheInternalInvalidParameter, text);
}

int CacheComponentCore::CheckClosed() {
  return cache_.load() ? ActiveRefusal() : 0;
}

void CacheComponentCore::SetText(char (&field)[kTextCapacity], const char* text) {
  size_t length = text ? strnlen(text, kTextCapacity - 1) : 0;
  if (length) memcpy(field, text, length);
  field[length] = '\0';
}

// Closed-only settings: the active-cache refusal first, then the range.
#define CORVENNA_CLOSED_SETTING(Name, Type, field, check) \
  int CacheComponentCore::Set##Name(Type value) {         \
    if (int code = CheckClosed()) return code;            \
    check;                                                \
    field = value;                                        \
    return 0;                                             \
  }
#define CORVENNA_NOT_NEGATIVE \
  if (value < 0) return RangeError(kNotNegativeText)
#define CORVENNA_AT_MOST(high) \
  if (value < 0 || value > (high)) return RangeError(kOutOfRangeText)
#define CORVENNA_BLOCK_SIZE                           \
  if (value < 0) return RangeError(kNotNegativeText); \
  if (value > kMaxBlockSize) return RangeError(kTooLargeText)
#define CORVENNA_ANY_VALUE (void)0

CORVENNA_CLOSED_SETTING(StorageSizeLimit, int, storage_size_limit_, CORVENNA_NOT_NEGATIVE)
CORVENNA_CLOSED_SETTING(CompressCachedData, int, compress_cached_data_, CORVENNA_ANY_VALUE)
CORVENNA_CLOSED_SETTING(CloseFlushDelay, int, close_flush_delay_, CORVENNA_NOT_NEGATIVE)
CORVENNA_CLOSED_SETTING(FlushSizeThreshold, int, flush_size_threshold_, CORVENNA_NOT_NEGATIVE)
CORVENNA_CLOSED_SETTING(FlushTimeThreshold, int, flush_time_threshold_, CORVENNA_NOT_NEGATIVE)
CORVENNA_CLOSED_SETTING(FlushPolicy, int, flush_policy_, CORVENNA_AT_MOST(4))
CORVENNA_CLOSED_SETTING(MaxFileCacheSize, int64_t, max_file_cache_size_, CORVENNA_NOT_NEGATIVE)
CORVENNA_CLOSED_SETTING(PurgeDelay, int, purge_delay_, CORVENNA_NOT_NEGATIVE)
CORVENNA_CLOSED_SETTING(PurgeUnusedAfter, int, purge_unused_after_, CORVENNA_NOT_NEGATIVE)
CORVENNA_CLOSED_SETTING(PurgeMode, int, purge_mode_, CORVENNA_AT_MOST(3))
CORVENNA_CLOSED_SETTING(ReadBlockSize, int, read_block_size_, CORVENNA_BLOCK_SIZE)
CORVENNA_CLOSED_SETTING(WriteBlockSize, int, write_block_size_, CORVENNA_BLOCK_SIZE)
CORVENNA_CLOSED_SETTING(SerializationMode, int, serialization_mode_, CORVENNA_AT_MOST(4))
CORVENNA_CLOSED_SETTING(JournalingMode, int, journaling_mode_, CORVENNA_AT_MOST(2))
CORVENNA_CLOSED_SETTING(MaxReaderThreadsPerFile, int, max_reader_threads_per_file_,
                        if (value <= 0) return RangeError(kNotPositiveText))
CORVENNA_CLOSED_SETTING(StatsRefreshInterval, int, stats_refresh_interval_, CORVENNA_NOT_NEGATIVE)
CORVENNA_CLOSED_SETTING(StoreDataInFiles, int, store_data_in_files_, CORVENNA_ANY_VALUE)
CORVENNA_CLOSED_SETTING(ReadingCapabilities, int, reading_capabilities_, CORVENNA_NOT_NEGATIVE;
                        value = CacheObject::NormalizeReadingCapabilities(value))
CORVENNA_CLOSED_SETTING(SetSizeCapabilities, int, set_size_capabilities_, CORVENNA_NOT_NEGATIVE;
                        value = CacheObject::NormalizeSetSizeCapabilities(value))
CORVENNA_CLOSED_SETTING(WritingCapabilities, int, writing_capabilities_, CORVENNA_NOT_NEGATIVE;
                        value = CacheObject::NormalizeWritingCapabilities(value))

#undef CORVENNA_ANY_VALUE
#undef CORVENNA_BLOCK_SIZE
#undef CORVENNA_AT_MOST
#undef CORVENNA_NOT_NEGATIVE
#undef CORVENNA_CLOSED_SETTING

int CacheComponentCore::SetCacheName(const char* text) {
  if (int code = CheckClosed()) return code;
  MutexLock lock(texts_mutex_);
  SetText(cache_name_, text);
  return 0;
}

int CacheComponentCore::SetCacheLocation(const char* text) {
  // The open cache keeps the location it was built with.
  MutexLock lock(texts_mutex_);
  SetText(cache_location_, text);
  return 0;
}

// Settings that may change at any time go on to an open cache at once.
int CacheComponentCore::SetAutoFlush(int value) {
  auto_flush_ = value;
  CacheCall use(*this);
  if (use.cache()) use.cache()->SetAutoFlush(value);
  return 0;
}

int CacheComponentCore::SetOffline(int value) {
  offline_ = value;
  CacheCall use(*this);
  if (use.cache()) use.cache()->SetOffline(value);
  return 0;
}

int CacheComponentCore::SetCacheMode(int mode) {
  cache_mode_ = mode;
  CacheCall use(*this);
  if (use.cache()) use.cache()->SetCacheMode(mode);  // an open cache keeps its mode
  return 0;
}

int CacheComponentCore::SetUserData(int64_t value) {
  user_data_ = value;
  return 0;
}

int CacheComponentCore::GetActive() {
  CacheCall use(*this);
  return use.cache() && use.cache()->IsOpen() ? 1 : 0;
}

int CacheComponentCore::GetHasOrphanFiles() {
  int hasOrphan = 0;
  int hasLocal = 0;
  if (OnCache([&](CacheObject& cache) { return cache.GetContentsInfo(hasOrphan, hasLocal); }))
    return 0;
  return hasOrphan;
}

int64_t CacheComponentCore::GetStorageSize() {
  RecursiveMutexGuard guard(state_mutex_);
  return storage_size_;
}

const char* CacheComponentCore::GetStatusErrorText() {
  TextBuffer* copy = status_text_copy_.Get();
  if (!copy) {
    copy = new (std::nothrow) TextBuffer();
    if (!copy) return "";
    if (status_text_copy_.Set(copy) != 0) {
      delete copy;
      return "";
    }
  }
  RecursiveMutexGuard guard(state_mutex_);
  if (copy->Set(status_error_text_.CStr()) != 0) return "";
  return copy->Data();
}

int CacheComponentCore::GetStatusErrorCode() {
  RecursiveMutexGuard guard(state_mutex_);
  return status_error_code_;
}

int64_t CacheComponentCore::GetPresentDataSize() {
  RecursiveMutexGuard guard(state_mutex_);
  return present_data_size_;
}

int64_t CacheComponentCore::GetChangedDataSize() {
  RecursiveMutexGuard guard(state_mutex_);
  return changed_data_size_;
}

int64_t CacheComponentCore::GetChangedFileCount() {
  RecursiveMutexGuard guard(state_mutex_);
  return changed_file_count_;
}

// ---- Configuration keys ----

int CacheComponentCore::QueryOrSet(ConfigStatement* statement, const char*& result,
                                   int (CacheComponentCore::*set)(int), int current) {
  if (statement->IsQuery()) return SetConfigResult(result, current);
  return (this->*set)(statement->ValueAsInt());
}

int CacheComponentCore::ApplyConfig(ConfigStatement* statement, const char*& result) {
  if (statement->NameIs("BlockSize")) {
    if (!statement->IsQuery()) return 0;
    CacheCall use(*this);
    return SetConfigResult(result, use.cache() ? use.cache()->GetBlockSize() : 0);
  }
  if (statement->NameIs("JournalingMode"))
    return QueryOrSet(statement, result, &CacheComponentCore::SetJournalingMode, journaling_mode_);
  if (statement->NameIs("MaxReaderThreadsPerFile"))
    return QueryOrSet(statement, result, &CacheComponentCore::SetMaxReaderThreadsPerFile,
                      max_reader_threads_per_file_);
  if (statement->NameIs("StatsRefreshInterval"))
    return QueryOrSet(statement, result, &CacheComponentCore::SetStatsRefreshInterval,
                      stats_refresh_interval_);
  if (statement->NameIs("StoreDataInFiles")) {
    if (statement->IsQuery())
      return SetConfigResult(result, store_data_in_files_ ? "True" : "False");
    return SetStoreDataInFiles(statement->ValueAsBool());
  }
  if (statement->NameIs("GetVaultObject")) {
    if (!statement->IsQuery()) return 0;
    CacheCall use(*this);
    VaultObject* vault = use.cache() ? use.cache()->GetVault() : nullptr;
    return SetConfigResult(result, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(vault)));
  }
  if (statement->NameIs("LogLevel")) {
    if (statement->IsQuery()) return SetConfigResult(result, DebugLog::GetLogLevel());
    DebugLog::SetLogLevel(statement->ValueAsInt());
    return 0;
  }
  return ComponentCore::ApplyConfig(statement, result);
}

}  // namespace corvenna
