// A cached file's construction, fields and state queries. Its persisted
// properties and its block files live in cache_file_properties.cc and
// cache_file_blocks.cc.
#include "cache/engine/cache_file.h"

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/file_reader.h"
#include "cache/engine/file_writer.h"
#include "foundation/base/time_helpers.h"

namespace corvenna {

namespace {

constexpr int kModeNoFlush = 1;
constexpr int kModePassthrough = 2;
constexpr int kModeWriteThrough = 3;

}  // namespace

CacheFile::CacheFile(CacheObject* cache, LiteString* fileId, int64_t size, int local,
                     int readBlockSize, int writeBlockSize)
    : cache_(cache) {
  InitLocks();
  Reset();
  LiteString guid;
  guid.SetGuidText(nullptr);
  internal_id_.Assign("{");
  internal_id_.Append(guid.CStr(), "}");
  directory_path_.Assign("/");
  directory_path_.Append(internal_id_);
  if (fileId != nullptr) StoreFileId(fileId->CStr());
  orphan_state_ = kNotOrphan;
  size_.store(size);
  local_ = local ? 1 : 0;
  if (readBlockSize > 0) read_block_size_ = readBlockSize;
  if (writeBlockSize > 0) write_block_size_ = writeBlockSize;
  if (local_ && size > 0) {
    block_lock_.LockWrite();
    zeroized_start_ = 0;
    zeroized_end_ = size - 1;
    block_lock_.UnlockWrite();
  }
}

CacheFile::CacheFile(CacheObject* cache, LiteString* internalId) : cache_(cache) {
  InitLocks();
  Reset();
  if (internalId != nullptr) internal_id_.Assign(internalId->CStr());
  directory_path_.Assign("/");
  directory_path_.Append(internal_id_);
}

// The writer and the reader go first: their tasks use the blocks, which go
// before the lock that guards them.
CacheFile::~CacheFile() {
  delete writer_;
  writer_ = nullptr;
  delete reader_;
  reader_ = nullptr;
  block_lock_.LockWrite();
  ForgetBlocks();
  block_lock_.UnlockWrite();
  block_lock_.Destroy();
  state_event_.Destroy();
  idle_event_.Destroy();
  file_mutex_.Destroy();
  backend_mutex_.Destroy();
  file_ids_mutex_.Destroy();
}

void CacheFile::InitLocks() {
  file_mutex_.Init();
  backend_mutex_.Init();
  file_ids_mutex_.Init();
  block_lock_.Init();
}

void CacheFile::StoreFileId(const char* text) {
  auto copy = std::make_unique<LiteString>(text);
  RecursiveMutexGuard guard(file_ids_mutex_);
  file_id_.store(copy->CStr());
  file_ids_.push_back(std::move(copy));
}

void CacheFile::Reset() {
  file_context_ = nullptr;
  reader_ = nullptr;
  writer_ = nullptr;
  size_.store(0);
  last_write_tick_.store(0);
  last_access_tick_.store(0);
  next_flush_tick_.store(0);
  last_use_time_.store(kTimeUnset);
  next_purge_time_.store(kTimeUnset);
  purge_after_time_.store(kPurgeAfterUnset);
  local_ = 0;
  read_block_size_ = cache_ ? cache_->GetReadBlockSize() : 0;
  write_block_size_ = cache_ ? cache_->GetWriteBlockSize() : 0;
  open_count_.store(0);
  load_state_.store(kUnloaded);
  running_ops_.store(0);
  state_event_.Init();
  idle_event_.Init();
  zeroized_start_ = -1;
  zeroized_end_ = -1;
  changed_blocks_.store(0);
  orphan_state_ = kOrphanUnknown;
  pinned_ = 0;
  backend_read_open_ = 0;
  backend_write_open_ = 0;
  available_at_unload_ = 0;
  changed_at_unload_ = 0;
}

CacheVault* CacheFile::GetVault() const {
  return cache_ ? cache_->GetVault() : nullptr;
}

int64_t CacheFile::GetBlockCount() {
  block_lock_.LockRead();
  int64_t count = blocks_.Count();
  block_lock_.UnlockRead();
  return count;
}

int64_t CacheFile::GetLastUseTime() const {
  return IsUnloaded() ? last_use_time_.load() : cache_->NowUnixSeconds();
}

int64_t CacheFile::GetPurgeAfterTime() const {
  return IsUnloaded() ? purge_after_time_.load() : cache_->NowUnixSeconds();
}

void CacheFile::GetZeroizedRange(int64_t& start, int64_t& end) const {
  block_lock_.LockRead();
  start = zeroized_start_;
  end = zeroized_end_;
  block_lock_.UnlockRead();
}

int CacheFile::IsPassthroughMode() const {
  return cache_->GetCacheMode() == kModePassthrough;
}

int CacheFile::IsWriteThroughMode() const {
  return cache_->GetCacheMode() == kModeWriteThrough;
}

int CacheFile::IsNoFlushMode() const {
  return cache_->GetCacheMode() == kModeNoFlush;
}

int CacheFile::IsOffline() const {
  return cache_->GetOffline() != 0;
}

// Blocks that cannot be listed may hold changes: such a file counts as an
// orphan, never as unchanged.
int CacheFile::IsOrphan() {
  if (local_) return 0;
  if (orphan_state_ == kOrphanUnknown && DetectOrphan() != 0) return 1;
  return orphan_state_ == kOrphan;
}

// Without a writer the blocks in memory are the truth when there are any;
// the totals kept at unload otherwise. A zeroized range is changed data.
int CacheFile::HasChangedData() {
  if (local_ || IsPassthroughMode()) return 0;
  if (IsOrphan()) return 1;
  return HoldsChanges();
}

int CacheFile::IsUnchanged() {
  if (local_ || IsPassthroughMode() || IsOrphan()) return 0;
  return !HoldsChanges();
}

bool CacheFile::HoldsChanges() {
  block_lock_.LockRead();
  bool changes = zeroized_start_ != -1 ||
                 (blocks_.Count() > 0 ? GetChangedBlockCount() > 0 : changed_at_unload_ > 0);
  block_lock_.UnlockRead();
  return changes;
}

int CacheFile::HasStatus(int status) {
  switch (status) {
    case 1:
      return HasChangedData();
    case 2:
      return IsUnchanged();
    case 3:
      return IsLocal();
    case 4:
      return IsOrphan();
    case 5:
      return IsOpen();
    default:
      return 0;
  }
}

void CacheFile::GetDataSizes(int64_t& available, int64_t& changed) {
  block_lock_.LockRead();
  if (blocks_.Count() == 0) {
    available = available_at_unload_;
    changed = changed_at_unload_;
  } else {
    available = 0;
    changed = 0;
    for (int i = 0; i < blocks_.Count(); i++) {
      int block_available = 0;
      int block_changed = 0;
      blocks_.ValueAt(i)->GetDataSizes(&block_available, &block_changed);
      available += block_available;
      changed += block_changed;
    }
  }
  block_lock_.UnlockRead();
}

}  // namespace corvenna
