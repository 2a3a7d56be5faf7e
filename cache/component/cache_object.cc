// The cache object's life, settings, running-operation guard, open-block
// list, tag helpers and hook raisers. Open and close, the backend frame and
// the control task live in their own files.
#include "cache/component/cache_object.h"

#include <algorithm>
#include <cstring>

#include "cache/engine/cache_file.h"
#include "cache/engine/cache_maps.h"
#include "cache/engine/file_writer.h"
#include "foundation/base/result_codes.h"
#include "foundation/base/time_helpers.h"

namespace corvenna {

namespace {

constexpr int kVaultCorrupted = -3;
constexpr int kVaultOutOfMemory = -19;
constexpr int kVaultTagNotFound = -27;

int64_t DivideRoundingUp(int64_t value, int64_t divisor) {
  return divisor <= 0 ? 0 : (value + divisor - 1) / divisor;
}

}  // namespace

CacheObject::CacheObject(const char* name, const char* location) {
  mutex_.Init();
  open_blocks_mutex_.Init();
  stats_mutex_.Init();
  status_mutex_.Init();
  control_mutex_.Init();
  operations_idle_.Init(1, 1);
  name_.Assign(name ? name : "");
  location_.Assign(location ? location : "");
}

CacheObject::~CacheObject() {
  Close(1, 1);
  CancelControlTask();
  files_.reset();
  flush_scheduler_.reset();
  vault_.reset();
  operations_idle_.Destroy();
}

// ---- Settings ----

void CacheObject::SetName(const char* name) {
  if (!IsOpen()) name_.Assign(name ? name : "");
}

void CacheObject::SetLocation(const char* location) {
  if (!IsOpen()) location_.Assign(location ? location : "");
}

void CacheObject::SetBlockSize(int bytes) {
  if (IsOpen()) return;
  block_size_ = bytes;
  max_file_cache_blocks_ = DivideRoundingUp(max_file_cache_size_, block_size_);
}

#define CORVENNA_CLOSED_SETTER(Name, Type, field) \
  void CacheObject::Set##Name(Type value) {       \
    if (!IsOpen()) field = value;                 \
  }

CORVENNA_CLOSED_SETTER(CompressCachedData, int, compress_cached_data_)
CORVENNA_CLOSED_SETTER(CloseFlushDelay, int, close_flush_delay_)
CORVENNA_CLOSED_SETTER(PurgeDelay, int, purge_delay_)
CORVENNA_CLOSED_SETTER(FlushSizeThreshold, int, flush_size_threshold_)
CORVENNA_CLOSED_SETTER(FlushTimeThreshold, int, flush_time_threshold_)
CORVENNA_CLOSED_SETTER(FlushPolicy, int, flush_policy_)
CORVENNA_CLOSED_SETTER(JournalingMode, int, journaling_mode_)
CORVENNA_CLOSED_SETTER(StorageSizeLimitEnabled, int, storage_size_limit_enabled_)
CORVENNA_CLOSED_SETTER(StorageSizeLimit, int64_t, storage_size_limit_)
CORVENNA_CLOSED_SETTER(CacheMode, int, cache_mode_)
CORVENNA_CLOSED_SETTER(PurgeMode, int, purge_mode_)
CORVENNA_CLOSED_SETTER(PurgeUnusedAfter, int, purge_unused_after_)
CORVENNA_CLOSED_SETTER(ReadBlockSize, int, read_block_size_)
CORVENNA_CLOSED_SETTER(StoreDataInFiles, int, store_data_in_files_)
CORVENNA_CLOSED_SETTER(WriteBlockSize, int, write_block_size_)
CORVENNA_CLOSED_SETTER(MaxReaderThreadsPerFile, int, max_reader_threads_per_file_)
CORVENNA_CLOSED_SETTER(SerializationMode, int, serialization_mode_)

#undef CORVENNA_CLOSED_SETTER

void CacheObject::SetMaxFileCacheSize(int64_t bytes) {
  if (IsOpen()) return;
  max_file_cache_size_ = bytes;
  max_file_cache_blocks_ = DivideRoundingUp(max_file_cache_size_, block_size_);
}

void CacheObject::SetStatsRefreshInterval(int milliseconds) {
  if (!IsOpen()) stats_refresh_interval_.store(milliseconds);
}

void CacheObject::SetReadingCapabilities(int value) {
  if (!IsOpen()) reading_capabilities_ = NormalizeReadingCapabilities(value);
}

void CacheObject::SetSetSizeCapabilitiesClosed(int value) {
  if (!IsOpen()) set_size_capabilities_closed_ = NormalizeSetSizeCapabilities(value);
}

void CacheObject::SetSetSizeCapabilitiesOpen(int value) {
  if (!IsOpen()) set_size_capabilities_open_ = NormalizeSetSizeCapabilities(value);
}

void CacheObject::SetWritingCapabilities(int value) {
  if (!IsOpen()) writing_capabilities_ = NormalizeWritingCapabilities(value);
}

namespace {

// The block-size group shared by reading and writing: unaligned (0x800)
// wins over aligned to the read block (0x200), which wins over 0x400 and
// 0x100; with none of them unaligned is taken.
int NormalizeAlignment(int v) {
  if (v & 0x800) v &= ~0x700;
  if (v & 0x200) v &= ~0x500;
  if (v & 0x400) v &= ~0x100;
  if (!(v & 0x700)) v |= 0x800;
  return v;
}

}  // namespace

int CacheObject::NormalizeReadingCapabilities(int v) {
  v &= ~0x7022;
  if (v & 0x8) v &= ~0x5;
  if (v & 0x4) v &= ~0x1;
  if (!(v & 0x5)) v |= 0x8;
  return NormalizeAlignment(v);
}

int CacheObject::NormalizeSetSizeCapabilities(int v) {
  if (v & 0x1) v &= ~0x4;
  if (v & 0x2) v &= ~0x28;
  if (v & 0x8) v &= ~0x20;
  return v;
}

int CacheObject::NormalizeWritingCapabilities(int v) {
  if (v & 0x8) v &= ~0x7;
  if (v & 0x4) v &= ~0x3;
  if (v & 0x2) v &= ~0x1;
  if (!(v & 0x7)) v |= 0x8;
  v = NormalizeAlignment(v);
  if (v & 0x2000) v &= ~0x1000;
  if (!(v & 0x3000)) v |= 0x2000;
  if (v & 0x4000) v &= ~0x10;
  if (v & 0x2) v = (v & ~0x7000) | 0x1000;
  return v;
}

namespace {

int64_t Gcd(int64_t a, int64_t b) {
  while (b != 0) {
    int64_t rest = a % b;
    a = b;
    b = rest;
  }
  return a;
}

int RoundUpToStoragePage(int64_t bytes) {
  int64_t page = CacheObject::kStoragePageSize;
  int64_t rounded = (bytes + page - 1) / page * page;
  return static_cast<int>(std::max(rounded, page));
}

bool IsAligned(int capabilities) {
  return (capabilities & 0x600) != 0;
}

}  // namespace

void CacheObject::ComputeBlockSize() {
  bool read_aligned = IsAligned(reading_capabilities_);
  bool write_aligned = IsAligned(writing_capabilities_);
  if (read_aligned && write_aligned)
    block_size_ = RoundUpToStoragePage(Gcd(read_block_size_, write_block_size_));
  else if (write_aligned)
    block_size_ = RoundUpToStoragePage(write_block_size_);
  else if (read_aligned)
    block_size_ = RoundUpToStoragePage(read_block_size_);
  else
    block_size_ = kDefaultBlockSize;
  max_file_cache_blocks_ = DivideRoundingUp(max_file_cache_size_, block_size_);
}

// ---- Running operations ----

int CacheObject::BeginOperation() {
  active_operations_.fetch_add(1);
  if (IsOpen()) return 0;
  EndOperation();
  Write(kFailure, "Cache is not open");
  return kCacheInternalCacheNotOpen;
}

void CacheObject::EndOperation() {
  if (active_operations_.fetch_sub(1) == 1) operations_idle_.Set();
}

void CacheObject::WaitForOperations() {
  operations_idle_.Reset();
  // An operation that ended between the reset and this test set the event
  // before the reset; the count tells.
  while (active_operations_.load() != 0) operations_idle_.Wait(100);
}

// ---- Open blocks ----

void CacheObject::RegisterOpenBlock(CacheBlock* block) {
  RecursiveMutexGuard guard(open_blocks_mutex_);
  open_blocks_.push_back(block);
}

void CacheObject::UnregisterOpenBlock(CacheBlock* block) {
  RecursiveMutexGuard guard(open_blocks_mutex_);
  auto found = std::find(open_blocks_.begin(), open_blocks_.end(), block);
  if (found != open_blocks_.end()) open_blocks_.erase(found);
}

int64_t CacheObject::CountOpenBlocks() {
  RecursiveMutexGuard guard(open_blocks_mutex_);
  return static_cast<int64_t>(open_blocks_.size());
}

// ---- Tags ----

int CacheObject::MapVaultError(int result) {
  if (result == kVaultCorrupted) return kCacheInternalVaultCorrupted;
  if (result == kVaultOutOfMemory) return kCacheCodeOutOfMemory;
  return result;
}

int CacheObject::SetInt64Tag(const char* path, int tagId, int64_t value) {
  if (!vault_) return kCacheInternalCacheNotOpen;
  return MapVaultError(vault_->SetFileTag(path, tagId, &value, sizeof(value)));
}

int CacheObject::SetStringTag(const char* path, int tagId, const char* text) {
  if (!vault_) return kCacheInternalCacheNotOpen;
  const char* value = text ? text : "";
  return MapVaultError(
      vault_->SetFileTag(path, tagId, value, static_cast<int>(std::strlen(value))));
}

int CacheObject::DeleteTag(const char* path, int tagId) {
  if (!vault_) return kCacheInternalCacheNotOpen;
  int result = vault_->DeleteFileTag(path, tagId, nullptr);
  return result == kVaultTagNotFound ? 0 : MapVaultError(result);
}

int CacheObject::ReadInt64Tag(const char* path, int tagId, int64_t& value, int& found) {
  found = 0;
  if (!vault_) return kCacheInternalCacheNotOpen;
  int exists = 0;
  int result = vault_->FileTagExists(path, tagId, nullptr, exists);
  if (result != 0) {
    WriteFormat(kDetail, "Faled to obtain the tag #%d from object '%s'", tagId, path);
    return MapVaultError(result);
  }
  if (!exists) return 0;
  char* data = nullptr;
  int size = 0;
  result = vault_->GetFileTag(path, tagId, data, size);
  if (result != 0) {
    WriteFormat(kDetail, "Faled to read the value of the tag #%d from object '%s'", tagId, path);
    WriteFormat(kDetail, "Storage returned error code %d", result);
    return MapVaultError(result);
  }
  if (size != static_cast<int>(sizeof(int64_t)) || data == nullptr) {
    WriteFormat(kDetail, "Wrong tag size of the tag #%d from object '%s'", tagId, path);
    WriteFormat(kDetail, "Expected: %d, obtained: %d", static_cast<int>(sizeof(int64_t)), size);
    return kCacheInternalStorageFileFailed;
  }
  std::memcpy(&value, data, sizeof(value));
  found = 1;
  return 0;
}

int CacheObject::GetInt64Tag(const char* path, int tagId, int64_t& value) {
  int found = 0;
  int64_t read = 0;
  if (ReadInt64Tag(path, tagId, read, found) != 0 || !found) return 0;
  value = read;
  return 1;
}

int CacheObject::GetStringTag(const char* path, int tagId, LiteString& text) {
  if (!vault_) return 0;
  int exists = 0;
  if (vault_->FileTagExists(path, tagId, nullptr, exists) != 0) {
    WriteFormat(kDetail, "Faled to obtain the tag #%d from object '%s'", tagId, path);
    return 0;
  }
  if (!exists) return 0;
  char* data = nullptr;
  int size = 0;
  if (vault_->GetFileTag(path, tagId, data, size) != 0) {
    WriteFormat(kDetail, "Faled to read the value of the tag #%d from object '%s'", tagId, path);
    return 0;
  }
  if (size <= 0 || data == nullptr)
    text.Assign("");
  else
    text.Assign(static_cast<unsigned>(size), data);
  return 1;
}

int CacheObject::ListFound(const char* pattern, int kinds, std::vector<std::string>& names) {
  if (!vault_) return kCacheInternalCacheNotOpen;
  int64_t handle = -1;
  int result = vault_->FindFirst(pattern, kinds, 0, handle);
  if (result != 0 || handle == -1) return MapVaultError(result);
  int found = 1;
  while (result == 0 && found) {
    const char* name = nullptr;
    result = vault_->GetFoundName(handle, name);
    if (result == 0) names.emplace_back(name ? name : "");
    if (result == 0) result = vault_->FindNext(handle, found);
  }
  int closed = vault_->FindClose(handle);
  return MapVaultError(result != 0 ? result : closed);
}

// ---- Hook raisers ----

int CacheObject::FireStartCleanup() {
  return start_cleanup_hook_.function ? start_cleanup_hook_.function(start_cleanup_hook_.context)
                                      : 0;
}

int CacheObject::FireEndCleanup() {
  return end_cleanup_hook_.function ? end_cleanup_hook_.function(end_cleanup_hook_.context) : 0;
}

int CacheObject::FireFileTimeHook(const Slot<CacheFileTimeHook>& hook, const char* fileId,
                                  void* fileContext, int64_t lastUseTime, int* delay) {
  if (!hook.function) return 0;
  return hook.function(hook.context, fileId, fileContext, UnixToFileTicks(lastUseTime), delay);
}

int CacheObject::FireBeforeFlush(const char* fileId, void* fileContext, int64_t lastUseTime,
                                 int* delay) {
  return FireFileTimeHook(before_flush_hook_, fileId, fileContext, lastUseTime, delay);
}

int CacheObject::FireBeforePurge(const char* fileId, void* fileContext, int64_t lastUseTime,
                                 int* delay) {
  return FireFileTimeHook(before_purge_hook_, fileId, fileContext, lastUseTime, delay);
}

int CacheObject::FireError(const char* text, int code) {
  return error_hook_.function ? error_hook_.function(error_hook_.context, text, code) : 0;
}

}  // namespace corvenna

namespace corvenna {

// ---- Held files and clocks ----

CacheFileRef& CacheFileRef::operator=(CacheFileRef&& other) noexcept {
  if (this != &other) {
    Reset();
    file_ = other.file_;
    other.file_ = nullptr;
  }
  return *this;
}

void CacheFileRef::Reset() {
  if (file_ != nullptr) file_->ReleaseReference();
  file_ = nullptr;
}

CacheFileRef CacheObject::LookupFile(const char* fileId) {
  CacheFileMap* files = files_.get();
  if (files == nullptr || fileId == nullptr) return CacheFileRef();
  LiteString id(fileId);
  LockableGuard guard(*files);
  CacheFile** file = files->Get(&id);
  if (file == nullptr || *file == nullptr) return CacheFileRef();
  (*file)->AddReference();
  return CacheFileRef(*file);
}

int64_t CacheObject::NowTickMillis() const {
  CacheClock* clock = clock_.load();
  return clock ? clock->TickMillis() : static_cast<int64_t>(GetTickMillis());
}

int64_t CacheObject::NowUnixSeconds() const {
  CacheClock* clock = clock_.load();
  return clock ? clock->UnixSeconds() : NowSeconds();
}

}  // namespace corvenna
