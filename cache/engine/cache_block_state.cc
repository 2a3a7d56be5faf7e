// The block's stream and its saved state: tags, mask streams and the
// BLOCK_TAG_CHANGING mark.
#include <memory>
#include <new>

#include "cache/component/cache_object.h"
#include "cache/engine/block_data_file.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_block_streams.h"
#include "cache/engine/cache_file.h"
#include "foundation/base/result_codes.h"
#include "foundation/base/time_helpers.h"
#include "vault/api/vault_object.h"

namespace corvenna {
namespace {

constexpr int kEnoent = 2;

int MapResult(int result) {
  return result == kOutOfMemory ? kCacheCodeOutOfMemory : CacheObject::MapVaultError(result);
}

}  // namespace

// ---- The stream ----

int CacheBlock::OpenStream(const char* path, int read, int write) {
  if (stream_ && stream_in_use_) {
    WriteFormat(kFailure, "The block stream is already opened");
    return kCacheCodeStreamInUse;
  }
  if (stream_ && (read > stream_can_read_ || write > stream_can_write_)) {
    if (int result = CloseStream(1)) return result;
    read = write = 1;
    WriteFormat(kDetail, "\tstream closed and re-opened with ReadWrite access mode");
  }
  if (!stream_) {
    std::unique_ptr<Stream> stream;
    if (int result = OpenBlockVaultStream(GetVault(), path, read, write, &stream)) {
      return MapResult(result);
    }
    file_exists_ = 1;
    if (data_in_files_) {
      CloseBlockStream(&stream);
      auto data = std::unique_ptr<BlockDataFile>(new (std::nothrow) BlockDataFile(
          GetCacheObject()->GetLocation(), file_->GetDirectoryPath(), name_.CStr(), read, write));
      if (!data) return kCacheCodeOutOfMemory;
      if (!data->IsOpen()) return data->GetLastErrorCode();
      stream = WrapBlockStream(std::move(data), path);
    }
    stream_ = std::move(stream);
    stream_can_read_ = read;
    stream_can_write_ = write;
    GetCacheObject()->RegisterOpenBlock(this);
  }
  stream_in_use_ = 1;
  return 0;
}

int CacheBlock::CloseStream(int release) {
  if (!stream_) return 0;
  stream_in_use_ = 0;
  if (!release) {
    last_access_tick_ = static_cast<int64_t>(GetTickMillis());
    return 0;
  }
  GetCacheObject()->UnregisterOpenBlock(this);
  int result = CloseBlockStream(&stream_);
  WriteFormat(kDetail, "\tstream closed");
  return MapResult(result);
}

int CacheBlock::DeleteBlockFile(const char* path) {
  CloseStream(1);
  CacheVault* vault = GetVault();
  int exists = 0;
  int result = vault->FileExists(path, exists);
  if (result == 0 && exists) result = vault->DeleteFile(path);
  if (result != 0) {
    WriteFormat(kFailure, "Vault's delete file failed: %s, IO error code: %d", path, result);
    return MapResult(result);
  }
  WriteFormat(kDetail, "\tstorage file deleted %s", path);
  file_exists_ = 0;
  masks_saved_ = 0;
  changing_saved_ = 0;
  if (!data_in_files_) return 0;
  result = BlockDataFile::Delete(GetCacheObject()->GetLocation(), file_->GetDirectoryPath(),
                                 name_.CStr());
  if (result != 0 && result != kEnoent) {
    WriteFormat(kFailure, "Delete file failed: %s, IO error code: %d", path, result);
    return result;
  }
  WriteFormat(kDetail, "\tstorage data file deleted %s", path);
  return 0;
}

// ---- Loading ----

int CacheBlock::LoadProperties() {
  RecursiveMutexGuard guard(mutex_);
  bool changing = false;
  if (int result = LoadTags(&changing)) return result;
  WriteFormat(kDetail, "\tblock properties loaded");
  tags_dirty_ = 0;
  file_exists_ = 1;
  if (int result = LoadMasks()) return result;
  if (int result = CheckLoadedState()) return result;
  if (changing) TrustOnlyChanged();
  InvalidateByteCounts();
  return 0;
}

// A tag that exists but cannot be read fails the load: a block read as
// empty or unchanged would lose what it holds.
int CacheBlock::LoadTags(bool* changing) {
  CacheObject* cache = GetCacheObject();
  int64_t value = 0;
  int found = 0;
  if (int result = cache->ReadInt64Tag(path_.CStr(), BLOCK_TAG_FULLNESS, value, found)) {
    return result;
  }
  if (found && (value < kEmpty || value > kFull)) return kCacheInternalStorageFileFailed;
  fullness_ = found ? static_cast<int>(value) : kEmpty;
  WriteFormat(kDetail, "\t\tfullness: %d", fullness_);
  value = 0;
  if (int result = cache->ReadInt64Tag(path_.CStr(), BLOCK_TAG_CHANGED, value, found)) {
    return result;
  }
  changed_ = found && value != 0;
  WriteFormat(kDetail, "\t\tchanged: %d", changed_);
  if (int result = cache->ReadInt64Tag(path_.CStr(), BLOCK_TAG_CHANGING, value, found)) {
    return result;
  }
  *changing = found != 0;
  changing_saved_ = found != 0;
  return 0;
}

int CacheBlock::LoadMasks() {
  if (int result = BlockMasks::Load(this, size_, false, &masks_)) return MapResult(result);
  masks_saved_ = masks_ != nullptr;
  if (masks_) WriteFormat(kDetail, "\tdata mask loaded/created");
  return 0;
}

int CacheBlock::CheckLoadedState() {
  if (fullness_ == kPartial) {
    if (!masks_) {
      WriteFormat(kFailure, "Block %s is partial but has no data mask", path_.CStr());
      return kCacheInternalStorageFileFailed;
    }
    masks_->DropChangedWhereAbsent();
    UpdateChanged(masks_->HasChanged());
    if (!masks_->AnyAvailable(0, size_)) {
      DropMasks();
      UpdateFullness(kEmpty);
    }
  } else if (fullness_ == kFull && changed_ && masks_) {
    masks_->DropChangedWhereAbsent();
    // Masks that name no changed byte cannot narrow a changed block.
    if (masks_->HasChanged()) {
      SettleMasks();
    } else {
      DropMasks();
    }
  } else {
    // Masks of an empty block, or of a full unchanged one, are left over.
    if (fullness_ == kEmpty) changed_ = 0;
    DropMasks();
  }
  return 0;
}

// The stream may hold bytes written after the saved state: only the bytes
// that state calls changed are still known, every other byte is fetched
// again. A full block changed without masks is changed in full.
void CacheBlock::TrustOnlyChanged() {
  tags_dirty_ = 1;
  if (fullness_ == kEmpty || (fullness_ == kFull && !masks_ && changed_)) return;
  if (!changed_) {
    DropMasks();
    UpdateFullness(kEmpty);
    return;
  }
  masks_->ForgetUnchanged(0, size_);
  SettleMasks();
}

// ---- Saving ----

int CacheBlock::NoteChanging() {
  if (changing_saved_ || !file_exists_) return 0;
  if (int result = GetCacheObject()->SetInt64Tag(path_.CStr(), BLOCK_TAG_CHANGING, 1)) {
    return result;
  }
  changing_saved_ = 1;
  return 0;
}

bool CacheBlock::NeedsSave() const {
  return tags_dirty_ || changing_saved_ || (masks_ && masks_->IsModified()) ||
         (!masks_ && masks_saved_);
}

int CacheBlock::Close() {
  RecursiveMutexGuard guard(mutex_);
  if (!stream_ && !NeedsSave()) return 0;
  return SaveState();
}

int CacheBlock::CloseIdleStream(int64_t seenTick) {
  if (!mutex_.TryLock()) return 0;
  int result = 0;
  if (!stream_in_use_ && last_access_tick_ == seenTick) result = Close();
  mutex_.Unlock();
  return result;
}

// The data first (the stream's close commits it), then the masks, then the
// tags; mask streams no longer needed go only after the tags, and the
// changing mark last, so that a crash at any step leaves either the earlier
// state or one no less careful.
int CacheBlock::SaveState() {
  if (int result = CloseStream(1)) {
    // Data that may not have reached storage is not claimed as present.
    ForgetUnchanged(0, size_);
    return result;
  }
  if (!file_exists_) return 0;
  if (fullness_ == kEmpty) return SaveEmptyState();
  if (masks_ && (masks_->IsModified() || !masks_saved_)) {
    masks_saved_ = 1;
    if (int result = masks_->Save()) return result;
    WriteFormat(kDetail, "\tdata mask saved");
  }
  if (tags_dirty_) {
    if (int result = SaveProperties()) return result;
  }
  if (!masks_ && masks_saved_) {
    if (int result = BlockMasks::DeleteStreams(this)) return result;
    masks_saved_ = 0;
  }
  if (changing_saved_) {
    if (int result = GetCacheObject()->DeleteTag(path_.CStr(), BLOCK_TAG_CHANGING)) return result;
    changing_saved_ = 0;
  }
  return 0;
}

// An empty block keeps nothing: its file goes with its tags and streams.
int CacheBlock::SaveEmptyState() {
  if (!tags_dirty_ && !masks_saved_ && !changing_saved_) return 0;
  return EmptyAndDeleteFile();
}

int CacheBlock::SaveProperties() {
  RecursiveMutexGuard guard(mutex_);
  if (fullness_ == kEmpty) return 0;
  CacheObject* cache = GetCacheObject();
  if (int result = cache->SetInt64Tag(path_.CStr(), BLOCK_TAG_FULLNESS, fullness_)) return result;
  if (int result = cache->SetInt64Tag(path_.CStr(), BLOCK_TAG_CHANGED, changed_)) return result;
  tags_dirty_ = 0;
  WriteFormat(kDetail, "block properties saved");
  return 0;
}

}  // namespace corvenna
