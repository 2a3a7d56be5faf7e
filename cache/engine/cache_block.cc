/*
 * Keeps the bytes of one block of a cached file in a vault stream, with a record of which bytes
 * are present and which the application changed. Write and Zeroize both go through WriteStream,
 * which picks a writer by fullness; MarkChanged, MarkUnchanged and ForgetUnchanged alter the
 * record and leave the data alone. The record is fullness_, changed_ and, where bytes differ from
 * each other, masks_: a full block without masks is changed or unchanged throughout, as changed_
 * says, while a partial block needs its masks. Writes, marks and ClearFrom call NoteChanging
 * before they touch data or record, and cached byte counts are dropped after a change.
 */
#include "cache/engine/cache_block.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block_streams.h"
#include "cache/engine/cache_file.h"
#include "foundation/base/result_codes.h"
#include "foundation/base/time_helpers.h"
#include "foundation/text/text_helpers.h"
#include "vault/api/vault_object.h"

namespace corvenna {
namespace {

// Out of memory gets its own code here and the rest goes through MapVaultError. Read and
// WriteStream pass success through as well, so 0 has to come back as 0.
int MapResult(int result) {
  return result == kOutOfMemory ? kCacheCodeOutOfMemory : CacheObject::MapVaultError(result);
}

// A block file name: the 16 upper-case hexadecimal digits the block itself
// would write. Another spelling of the same offset names a file the block
// never reads, and would stand beside the real one in the file's block map.
bool ParseBlockName(const char* name, int64_t* start) {
  if (IsNullOrEmpty(name) || std::strlen(name) != 16 || !ParseHex64(name, *start)) return false;
  // Writes the parsed offset back and compares, which leaves one accepted name for each offset:
  // 00000000000A0000 passes, the same digits with a lower-case a do not.
  LiteString canonical;
  canonical.SetHex64(*start);
  return std::strcmp(canonical.CStr(), name) == 0;
}

}  // namespace

// size_ must be set before start_, and start_ before the end, name and path derived from it. With
// a block size of 4096, position 5000 gives 5000 - 904 = 4096 as the start and 8191 as the end.
// position must not be negative, because % keeps the sign and the start would be rounded up.
CacheBlock::CacheBlock(CacheFile* file, int64_t position) : file_(file) {
  mutex_.Init();
  CacheObject* cache = file->GetCacheObject();
  size_ = cache->GetBlockSize();
  data_in_files_ = cache->GetStoreDataInFiles();
  start_ = position - position % size_;
  end_ = start_ + size_ - 1;
  name_.SetHex64(start_);
  path_.Append(file->GetDirectoryPath(), "/", name_.CStr());
  if (file->IsLocal()) {
    // Full and changed without masks means that every byte counts as written by the application;
    // masks are made later, once a part is marked unchanged or cleared.
    fullness_ = kFull;
    changed_ = 1;
    // Saved once the block has a vault file to carry the tags.
    tags_dirty_ = 1;
  }
}

// The stream is closed while the mutex still exists. Saving masks and tags is the job of Close,
// which has to run before the block is deleted.
CacheBlock::~CacheBlock() {
  CloseStream(1);
  mutex_.Destroy();
}

int CacheBlock::Create(CacheFile* file, int64_t position, CacheBlock** out) {
  *out = nullptr;
  // The nothrow form turns a failed allocation into a result code. On success the caller receives
  // a plain pointer and with it the duty to delete the block.
  auto* block = new (std::nothrow) CacheBlock(file, position);
  if (block == nullptr) return kCacheCodeOutOfMemory;
  WriteFormat(kDetail, "Block at %lld created for file %s", LogInt(block->start_),
              file->GetInternalId());
  *out = block;
  return 0;
}

int CacheBlock::Open(CacheFile* file, const char* name, CacheBlock** out) {
  *out = nullptr;
  int64_t start = 0;
  // A size of 0 must be refused before the modulo in the test below, and before the constructor,
  // which divides by the same size.
  int size = file->GetCacheObject()->GetBlockSize();
  // A name off the block grid would stand for another block's file.
  if (!ParseBlockName(name, &start) || start < 0 || size <= 0 || start % size != 0) {
    WriteFormat(kFailure, "Value '%s' must be a hex representation of block offset", name);
    return kCacheInternalInvalidParameter;
  }
  // start is on the grid here, so the constructor's rounding leaves it unchanged and the block
  // gets exactly the name that was passed in.
  auto* block = new (std::nothrow) CacheBlock(file, start);
  if (block == nullptr) return kCacheCodeOutOfMemory;
  WriteFormat(kDetail, "Block at %lld opened for file %s", LogInt(start), file->GetInternalId());
  // A block whose saved state cannot be loaded is not handed out: it is deleted here and *out
  // stays null.
  if (int result = block->LoadProperties()) {
    delete block;
    return result;
  }
  *out = block;
  return 0;
}

CacheObject* CacheBlock::GetCacheObject() const {
  return file_->GetCacheObject();
}

CacheVault* CacheBlock::GetVault() const {
  return GetCacheObject()->GetVault();
}

int CacheBlock::GetFullness() {
  RecursiveMutexGuard guard(mutex_);
  return fullness_;
}

int CacheBlock::IsChanged() {
  RecursiveMutexGuard guard(mutex_);
  return changed_;
}

int64_t CacheBlock::GetLastAccessTick() {
  return last_access_tick_.load();
}

void CacheBlock::SetLastAccessTick(int64_t tick) {
  last_access_tick_.store(tick);
}

void CacheBlock::SetTagsDirty(int dirty) {
  RecursiveMutexGuard guard(mutex_);
  tags_dirty_ = dirty;
}

// Changes only the tag value, not the masks. Whoever sets kPartial must know that masks_ exists,
// because Read, the writers and the range queries use it without a test in that state.
void CacheBlock::SetFullness(int fullness) {
  RecursiveMutexGuard guard(mutex_);
  UpdateFullness(fullness);
}

void CacheBlock::SetChanged(int changed) {
  RecursiveMutexGuard guard(mutex_);
  UpdateChanged(changed);
}

// For callers that already hold the mutex. Setting the value it already has leaves the tags as
// they were, so it does not cause a save.
void CacheBlock::UpdateFullness(int fullness) {
  if (fullness_ != fullness) tags_dirty_ = 1;
  fullness_ = fullness;
}

// Reduced to 0 or 1 first, so that two different nonzero values do not look like a change and mark
// the tags dirty.
void CacheBlock::UpdateChanged(int changed) {
  changed = changed != 0;
  if (changed_ != changed) tags_dirty_ = 1;
  changed_ = changed;
}

// -1 means not counted yet; the next query counts the masks again. Takes no lock itself, so the
// mutex has to be held as it is by the callers here.
void CacheBlock::InvalidateByteCounts() {
  available_bytes_ = -1;
  changed_bytes_ = -1;
}

// ---- Reading ----

int CacheBlock::Read(int64_t position, int count, char* buffer, int bufferSize, int bufferOffset,
                     int* read) {
  WriteFormat(kDetail, "Reading %d bytes starting at %lld", count, LogInt(position));
  *read = 0;
  // Bytes past the block are the next block's, and the buffer ends where
  // it ends: neither is filled here.
  count =
      static_cast<int>(std::min<int64_t>({count, end_ - position + 1, bufferSize - bufferOffset}));
  // Reached with 0 or less when position lies past the block or bufferOffset at the end of the
  // buffer. The caller must not pass a position before start_, as the offset below would be
  // negative.
  if (count <= 0) return 0;
  RecursiveMutexGuard guard(mutex_);
  WriteFormat(kDetail, "\tlocked for reading; block fullness is %d", fullness_);
  int64_t offset = position - start_;
  WriteFormat(kDetail, "\toffset in block: %lld", LogInt(offset));
  if (fullness_ == kEmpty) {
    WriteFormat(kDetail, "\tblock is empty");
    return 0;
  }
  // An open stream already shows that the file is there, so the vault is asked only without one. A
  // missing file is no error: the result is 0 with *read left at 0.
  if (!stream_) {
    int exists = 0;
    if (int result = GetVault()->FileExists(path_.CStr(), exists)) {
      WriteFormat(kFailure, "Vault's file exists failed: %s, IO error code: %d", path_.CStr(),
                  result);
      return MapResult(result);
    }
    if (!exists) {
      WriteFormat(kDetail, "\tblock file not found: %s", path_.CStr());
      return 0;
    }
  }
  if (fullness_ == kPartial) {
    // Only the unbroken run of present bytes from offset is read. If 500 bytes are asked for and
    // 200 are present before a gap, count becomes 200 and the caller must ask again for what
    // follows.
    int n = masks_->AvailableLength(static_cast<int32_t>(offset), count);
    if (n == 0) {
      WriteFormat(kDetail, "\tno data available at %lld", LogInt(offset));
      return 0;
    }
    if (n < count) {
      count = n;
      WriteFormat(kDetail, "\tavailable only %d bytes", n);
    } else {
      WriteFormat(kDetail, "\tdata available");
    }
  }
  WriteFormat(kDetail, "\topening block file: %s", path_.CStr());
  if (int result = OpenStream(path_.CStr(), 1, 0)) return result;
  WriteFormat(kDetail, "\tblock file opened; positioning at %lld", LogInt(offset));
  int result = stream_->Seek(offset, Stream::Origin::kBegin, nullptr);
  if (result != 0) {
    WriteFormat(kFailure, "Vault's file seek failed: %s, IO error code: %d", path_.CStr(), result);
  } else {
    WriteFormat(kDetail, "\tpositioned; reading %d bytes", count);
    // May end short at the stream's end: with 100 bytes asked for and 60 stored, *read is 60 and
    // the other 40 are set to zero below.
    result = ReadWhole(*stream_, buffer + bufferOffset, count, read);
    if (result != 0) {
      WriteFormat(kFailure, "Vault's file read failed: %s, IO error code: %d", path_.CStr(),
                  result);
    } else {
      // Present bytes past the stream's end were never written: a local
      // file's block is born full of zeros.
      std::memset(buffer + bufferOffset + *read, 0, count - *read);
      *read = count;
      WriteFormat(kDetail, "\tread %d bytes", *read);
    }
  }
  // Runs after success and failure alike to pair with OpenStream; the argument is 1 only when the
  // seek or read failed.
  CloseStream(result != 0);
  return MapResult(result);
}

// ---- Writing ----

int CacheBlock::Write(int64_t position, const char* buffer, int bufferSize, int bufferOffset,
                      int count, int changed, int* written) {
  WriteFormat(kDetail, "Writing %d bytes starting at %lld", count, LogInt(position));
  *written = 0;
  if (count > bufferSize - bufferOffset) {
    WriteFormat(kDetail, "\tnot enough data in the buffer (%d); length adjusted",
                bufferSize - bufferOffset);
    count = bufferSize - bufferOffset;
  }
  // The bytes from position to the block's end. For a block of 4096 bytes starting at 4096,
  // position 8000 leaves 4096 - 8000 + 4096 = 192. The caller learns of the shortening from
  // *written and must pass the rest to the next block.
  int64_t room = start_ - position + size_;
  if (count > room) {
    WriteFormat(kDetail, "\ttoo much data (max = %lld); length adjusted", LogInt(room));
    count = static_cast<int>(room);
  }
  if (count <= 0) {
    WriteFormat(kDetail, "\tno data to write");
    return 0;
  }
  RecursiveMutexGuard guard(mutex_);
  WriteFormat(kDetail, "\tlocked for writing; block fullness is %d", fullness_);
  // Both count and data are already cut to the block, which the writers rely on. After a failure
  // the byte counts are dropped by ForgetUnchanged, where it changes the masks.
  int result = WriteStream(position, buffer + bufferOffset, count, changed, written);
  if (result == 0) {
    InvalidateByteCounts();
    WriteFormat(kDetail, "Written %d bytes", *written);
  }
  return result;
}

int CacheBlock::WriteStream(int64_t position, const char* data, int count, int changed,
                            int* written) {
  *written = 0;
  int64_t offset = position - start_;
  // Data from the backend must not replace present bytes, and here all are present. The count is
  // still reported as written, so that the caller moves on instead of trying again.
  if (fullness_ == kFull && !changed) {
    WriteFormat(kDetail, "\tfull block; writing %d bytes", count);
    WriteFormat(kDetail, "\tignoring unchanged data, block is full");
    *written = count;
    return 0;
  }
  WriteFormat(kDetail, "\topening block file: %s", path_.CStr());
  int result = OpenStream(path_.CStr(), 1, 1);
  if (result != 0) {
    WriteFormat(kFailure, "Failed to open block file: %s; IO error code: %d", path_.CStr(), result);
    return result;
  }
  bool writing = false;
  // The tag has to be recorded before the first byte is overwritten. If that fails, the data is
  // untouched, so writing stays false and no byte loses its mark.
  result = NoteChanging();
  if (result == 0) {
    writing = true;
    result = WriteByFullness(offset, data, count, changed, written);
  }
  CloseStream(result != 0);
  WriteFormat(kDetail, "\t\tblock file closed");
  if (result != 0) WriteFormat(kFailure, "Failed: %d", result);
  // The stream may now hold a mix of old and new bytes in the range. Unchanged ones can be fetched
  // again, so they are forgotten; changed ones exist nowhere else and keep their marks.
  if (result != 0 && writing) {
    ForgetUnchanged(offset, count);
    WriteFormat(kDetail, "\tunchanged bytes of the failed range dropped");
  }
  return MapResult(result);
}

int CacheBlock::WriteByFullness(int64_t offset, const char* data, int count, int changed,
                                int* written) {
  switch (fullness_) {
    case kPartial:
      WriteFormat(kDetail, "\tpartially filled block; writing %d bytes", count);
      if (changed) {
        WriteFormat(kDetail, "\twriting changed data");
        return WriteChangedToPartial(offset, data, count, written);
      }
      WriteFormat(kDetail, "\twriting unchanged data");
      return WriteUnchangedToPartial(offset, data, count, written);
    // WriteStream has already answered unchanged data for a full block, so what arrives here is
    // changed data.
    case kFull:
      WriteFormat(kDetail, "\tfull block; writing %d bytes", count);
      WriteFormat(kDetail, "\twriting changed data");
      return WriteChangedToFull(offset, data, count, written);
    default:
      WriteFormat(kDetail, "\tempty block; writing %d bytes", count);
      return WriteToEmpty(offset, data, count, changed, written);
  }
}

int CacheBlock::WriteToEmpty(int64_t offset, const char* data, int count, int changed,
                             int* written) {
  // The count was cut at the block's end, so it can equal size_ only when offset is 0; the other
  // writers use the same test before writing at 0.
  if (count == size_) {
    WriteFormat(kDetail, "\t\twriting full block");
    if (int result = WriteAt(0, data, count)) return result;
    WriteFormat(kDetail, "\t\tdata written");
    if (int result = stream_->SetLength(count)) return result;
    DropMasks();
    UpdateFullness(kFull);
  } else {
    WriteFormat(kDetail, "\t\twriting partial block starting at %lld", LogInt(offset));
    // Made first, so that a write that succeeds is never left unrecorded.
    if (int result = CreateMasks()) return result;
    // An empty block may still have a file with old content. Starting at 0 replaces it: for offset
    // 100 and count 50, 100 zeros are written, then the data, and the stream is cut to 150. Only
    // bytes 100 to 149 are marked present.
    if (int result = stream_->Seek(0, Stream::Origin::kBegin, nullptr)) return result;
    WriteFormat(kDetail, "\t\tpositioned; writing");
    if (int result = WriteZeros(*stream_, offset)) return result;
    if (int result = WriteWhole(*stream_, data, count)) return result;
    WriteFormat(kDetail, "\t\tdata written");
    if (int result = stream_->SetLength(offset + count)) return result;
    WriteFormat(kDetail, "\t\tcreating block mask");
    masks_->SetAvailable(static_cast<int32_t>(offset), count, changed);
    UpdateFullness(kPartial);
    WriteFormat(kDetail, "\t\tblock mask saved");
  }
  *written = count;
  UpdateChanged(changed);
  WriteFormat(kDetail, "\t\tblock changed: %d; block fullness: %d", changed_, fullness_);
  return 0;
}

int CacheBlock::WriteChangedToFull(int64_t offset, const char* data, int count, int* written) {
  if (count == size_) {
    WriteFormat(kDetail, "\t\twriting entire block");
    if (int result = WriteAt(0, data, count)) return result;
    WriteFormat(kDetail, "\t\tdata written");
    if (masks_) WriteFormat(kDetail, "\t\tblock mask deleted");
    DropMasks();
  } else {
    WriteFormat(kDetail, "\t\twriting part of full block starting at %lld; positioning",
                LogInt(offset));
    // Without masks an unchanged block needs them now, to tell the new bytes from the rest. A
    // block that is already changed throughout needs none, since this write adds nothing to its
    // record. They are made before the write, so that running out of memory leaves the data as it
    // was.
    if (!masks_ && !changed_) {
      if (int result = CreateFullMasks(false)) return result;
      WriteFormat(kDetail, "\t\tblock mask created");
    }
    WriteFormat(kDetail, "\t\tpositioned; writing");
    if (int result = WriteAt(offset, data, count)) return result;
    if (masks_) {
      masks_->SetAvailable(static_cast<int32_t>(offset), count, true);
      // Once the last unchanged byte is overwritten, changed_ alone describes the block.
      if (masks_->AllAvailableChanged()) {
        DropMasks();
        WriteFormat(kDetail, "\t\tblock changed in full; block mask deleted");
      } else {
        WriteFormat(kDetail, "\t\tblock mask updated");
      }
    }
  }
  *written = count;
  UpdateChanged(1);
  return 0;
}

int CacheBlock::WriteChangedToPartial(int64_t offset, const char* data, int count, int* written) {
  if (count == size_) {
    WriteFormat(kDetail, "\t\twriting full block");
    if (int result = WriteAt(0, data, count)) return result;
    WriteFormat(kDetail, "\t\tdata written");
    WriteFormat(kDetail, "\t\tdeleting block mask");
    DropMasks();
    UpdateFullness(kFull);
    WriteFormat(kDetail, "\t\tblock mask deleted");
  } else {
    WriteFormat(kDetail, "\t\twriting partial block starting at %lld; positioning", LogInt(offset));
    if (int result = WriteAt(offset, data, count)) return result;
    WriteFormat(kDetail, "\t\tdata written");
    WriteFormat(kDetail, "\t\tupdating block mask");
    // Marked only after WriteAt succeeded, so that the masks do not claim bytes that never reached
    // the stream.
    masks_->SetAvailable(static_cast<int32_t>(offset), count, true);
    // The masks can go only when every byte is both present and changed; otherwise they are still
    // needed to tell the bytes apart.
    if (!masks_->IsFull()) {
      WriteFormat(kDetail, "\t\tblock mask updated");
    } else if (masks_->AllAvailableChanged()) {
      DropMasks();
      UpdateFullness(kFull);
      WriteFormat(kDetail, "\t\tblock appeared full; block mask deleted");
    }
  }
  *written = count;
  UpdateChanged(1);
  WriteFormat(kDetail, "\t\tblock changed: %d; block fullness: %d", changed_, fullness_);
  return 0;
}

// Walks the absent runs inside the range and fills only those. With 20 bytes for offset 10 and
// bytes 10 to 14 present, the next absent run starts at 15: skip is 5, data moves on by 5, and 15
// bytes go to 15 through 29. *written is still the whole count, because the skipped bytes were
// present already.
int CacheBlock::WriteUnchangedToPartial(int64_t offset, const char* data, int count, int* written) {
  WriteFormat(kDetail, "\t\twriting only to empty bytes");
  auto at = static_cast<int32_t>(offset);
  bool wrote = false;
  int rest = count;
  while (rest >= 1) {
    int32_t run = 0;
    int32_t run_length = 0;
    if (!masks_->NextUnavailableRun(at, &run, &run_length)) {
      WriteFormat(kDetail, "\t\t\tno empty bytes found after %d", at);
      break;
    }
    WriteFormat(kDetail, "\t\t\tfound %d bytes at %d", run_length, run);
    int skip = run - at;
    // The next absent run begins at or behind the end of the range, so all that is left of the
    // range is present.
    if (skip > 0 && rest <= skip) {
      WriteFormat(kDetail, "\t\t\t%d bytes skipped", rest);
      break;
    }
    data += skip;
    rest -= skip;
    int n = std::min(rest, run_length);
    WriteFormat(kDetail, "\t\t\twriting %d bytes at %d", n, run);
    if (int result = WriteAt(run, data, n)) return result;
    masks_->SetAvailable(run, n, false);
    wrote = true;
    WriteFormat(kDetail, "\t\t\tdata written, mask updated");
    at = run + n;
    data += n;
    rest -= n;
  }
  *written = count;
  if (!wrote) {
    WriteFormat(kDetail, "\t\tnothing written");
    return 0;
  }
  WriteFormat(kDetail, "\t\tblock mask updated; checking block fullness");
  // The masks of a block that is now full stay while changed_ is set, as they alone tell the
  // application's bytes from the fetched ones.
  if (masks_->IsFull()) {
    UpdateFullness(kFull);
    WriteFormat(kDetail, "\t\tblock appeared full");
    if (!changed_) {
      DropMasks();
      WriteFormat(kDetail, "\t\tblock unchanged in full; block mask deleted");
    }
  } else {
    WriteFormat(kDetail, "\t\tblock mask updated");
  }
  return 0;
}

// Fills the space between the stream's end and offset with zeros. With a length of 100 and offset
// 160, it seeks to 100, writes 60 zeros and then the data; with offset 40 it seeks straight to 40.
// Read returns zeros for present bytes past the end, and this keeps them zeros once the stream
// grows beyond them.
int CacheBlock::WriteAt(int64_t offset, const char* data, int count) {
  int64_t length = stream_->GetLength();
  if (length < 0) return StreamError();
  int64_t gap = offset - length;
  if (int result = stream_->Seek(gap > 0 ? length : offset, Stream::Origin::kBegin, nullptr)) {
    WriteFormat(kFailure, "Vault's file seek failed: %s, IO error code: %d", path_.CStr(), result);
    return result;
  }
  int result = gap > 0 ? WriteZeros(*stream_, gap) : 0;
  if (result == 0) result = WriteWhole(*stream_, data, count);
  if (result != 0) {
    WriteFormat(kFailure, "Vault's file write failed: %s, IO error code: %d", path_.CStr(), result);
  }
  return result;
}

// A stream can fail without leaving a code; returning its 0 would make WriteAt report success.
int CacheBlock::StreamError() {
  int code = stream_->GetLastErrorCode();
  return code != 0 ? code : kCacheInternalIoFailed;
}

int CacheBlock::Zeroize(int64_t position, int count, int changed, const char* zeroBuffer,
                        int zeroBufferSize, int* done) {
  WriteFormat(kDetail, "Zeroizing %d bytes starting at %lld", count, LogInt(position));
  *done = 0;
  int64_t room = end_ - position + 1;
  if (count > room) {
    WriteFormat(kDetail, "\ttoo much data (max = %lld); length adjusted", LogInt(room));
    count = static_cast<int>(room);
  }
  if (count <= 0 || zeroBufferSize <= 0) {
    WriteFormat(kDetail, "\tno data to write");
    return 0;
  }
  int chunk = std::min(GetCacheObject()->GetStoragePageSize(), size_);
  RecursiveMutexGuard guard(mutex_);
  WriteFormat(kDetail, "\tlocked for zeroizing; block fullness is %d", fullness_);
  int piece = std::min(count, zeroBufferSize);
  // With a buffer of exactly one chunk, the first piece is shortened to end on a chunk boundary,
  // so that later pieces start on one. For a chunk of 4096 and position 5000, it is 4096 - 904 =
  // 3192 bytes, up to 8192.
  if (zeroBufferSize == chunk) {
    piece = std::min<int64_t>(count, chunk - position % chunk);
  }
  // A successful WriteStream reports the whole piece, so each round makes progress. On failure
  // *done holds the bytes of the earlier pieces. The mutex is held throughout, so no other thread
  // sees the range half done.
  while (count > 0) {
    int written = 0;
    if (int result = WriteStream(position, zeroBuffer, piece, changed, &written)) return result;
    *done += written;
    position += written;
    count -= written;
    piece = std::min(count, zeroBufferSize);
  }
  InvalidateByteCounts();
  WriteFormat(kDetail, "Zeroized %d bytes", *done);
  return 0;
}

// ---- Masks ----

int CacheBlock::CreateMasks() {
  return MapResult(BlockMasks::Create(this, size_, &masks_));
}

int CacheBlock::CreateFullMasks(bool changed) {
  if (int result = CreateMasks()) return result;
  masks_->SetAllAvailable(changed);
  return 0;
}

// The saved streams stay until the next save, which deletes them after it
// wrote the tags that no longer need them.
void CacheBlock::DropMasks() {
  masks_.reset();
}

// Needs masks_ to exist. Presence is tested first, because a block with nothing present must also
// end up unchanged. A full block keeps its masks only when it is changed in part.
void CacheBlock::SettleMasks() {
  if (!masks_->AnyAvailable(0, size_)) {
    DropMasks();
    UpdateFullness(kEmpty);
    UpdateChanged(0);
    return;
  }
  bool any_changed = masks_->HasChanged();
  UpdateChanged(any_changed);
  if (!masks_->IsFull()) {
    UpdateFullness(kPartial);
    return;
  }
  UpdateFullness(kFull);
  if (!any_changed || masks_->AllAvailableChanged()) DropMasks();
}

void CacheBlock::ForgetUnchanged(int64_t offset, int64_t count) {
  // Nothing to forget: the block is empty, or every byte is changed.
  if (fullness_ == kEmpty || (fullness_ == kFull && !masks_ && changed_)) return;
  // Full and unchanged without masks: the bytes outside the range can stay present only if masks
  // record them.
  if (!masks_ && CreateFullMasks(false) != 0) {
    // An unchanged block that cannot say which bytes stay forgets them all.
    UpdateFullness(kEmpty);
    UpdateChanged(0);
    InvalidateByteCounts();
    return;
  }
  masks_->ForgetUnchanged(static_cast<int32_t>(offset), static_cast<int32_t>(count));
  SettleMasks();
  InvalidateByteCounts();
}

// *done is the range cut to the block, not the number of bytes marked: absent bytes count too, and
// it is set even when the block is empty and nothing happens.
int CacheBlock::MarkChanged(int64_t position, int64_t count, int* done) {
  *done = static_cast<int>(std::min(count, start_ + size_ - position));
  RecursiveMutexGuard guard(mutex_);
  if (fullness_ == kEmpty || *done <= 0) return 0;
  auto offset = static_cast<int32_t>(position - start_);
  // Every byte is changed already, so neither the tag nor a mask has to be touched.
  if (fullness_ == kFull && changed_ && !masks_) return 0;
  if (int result = NoteChanging()) return result;
  if (fullness_ == kPartial) {
    masks_->MarkAvailableChanged(offset, *done);
    WriteFormat(kDetail, "\t\tblock mask updated");
    // The range may have held no present byte, so changed_ is taken from the masks rather than set
    // to 1.
    UpdateChanged(masks_->HasChanged());
  } else if (*done == size_) {
    DropMasks();
    UpdateChanged(1);
  } else {
    if (!masks_) {
      if (int result = CreateFullMasks(false)) return result;
    }
    // Only the changed bits need setting, as every byte of a full block is present.
    masks_->SetChanged(offset, *done, true);
    if (masks_->AllAvailableChanged()) {
      DropMasks();
      WriteFormat(kDetail, "\t\tblock mask deleted");
    }
    UpdateChanged(1);
  }
  WriteFormat(kDetail, "\tblock changed: %d", changed_);
  InvalidateByteCounts();
  return 0;
}

// The counterpart of MarkChanged, with *done again the range cut to the block. A partial block
// keeps its masks even when nothing stays changed, because they still say which bytes are present.
int CacheBlock::MarkUnchanged(int64_t position, int64_t count, int* done) {
  *done = static_cast<int>(std::min(count, start_ + size_ - position));
  RecursiveMutexGuard guard(mutex_);
  if (!changed_ || *done <= 0) return 0;
  auto offset = static_cast<int32_t>(position - start_);
  if (int result = NoteChanging()) return result;
  if (fullness_ == kPartial) {
    masks_->SetChanged(offset, *done, false);
    WriteFormat(kDetail, "\t\tblock mask updated");
    UpdateChanged(*done == size_ ? 0 : masks_->HasChanged());
  } else if (*done == size_) {
    DropMasks();
    WriteFormat(kDetail, "\t\tblock mask cleared");
    UpdateChanged(0);
  } else {
    if (!masks_) {
      // Without masks every byte was changed, so the new masks start that way and the range is
      // then taken out.
      if (int result = CreateFullMasks(true)) return result;
      WriteFormat(kDetail, "\t\tblock mask created");
    }
    masks_->SetChanged(offset, *done, false);
    WriteFormat(kDetail, "block mask saved");
    bool any = masks_->HasChanged();
    UpdateChanged(any);
    if (!any) {
      DropMasks();
      WriteFormat(kDetail, "\t\tblock unchanged in full; block mask deleted");
    }
  }
  WriteFormat(kDetail, "\tblock changed: %d", changed_);
  InvalidateByteCounts();
  return 0;
}

// ---- Queries ----

int CacheBlock::FindAvailableRange(int64_t position, int64_t* start, int64_t* count) {
  if (position > end_) return 0;
  // A position before the block is moved to its start, so a search can begin in an earlier block.
  // The run found ends at this block's end at the latest, even if the next block continues it.
  int64_t from = std::max(position, start_);
  RecursiveMutexGuard guard(mutex_);
  if (fullness_ == kEmpty) return 0;
  if (fullness_ == kFull) {
    *start = from;
    *count = end_ - from + 1;
    return 1;
  }
  int32_t run = 0;
  int32_t length = 0;
  if (!masks_->NextAvailableRun(static_cast<int32_t>(from - start_), &run, &length)) return 0;
  *start = start_ + run;
  *count = length;
  return 1;
}

int CacheBlock::FindChangedRange(int64_t position, int64_t* start, int64_t* count) {
  if (position > end_) return 0;
  int64_t from = std::max(position, start_);
  RecursiveMutexGuard guard(mutex_);
  if (!changed_) return 0;
  // A full block may still be changed only in part; the whole rest of the block is the answer only
  // when no masks exist.
  if (fullness_ == kFull && !masks_) {
    *start = from;
    *count = end_ - from + 1;
    return 1;
  }
  int32_t run = 0;
  int32_t length = 0;
  if (!masks_->NextChangedRun(static_cast<int32_t>(from - start_), &run, &length)) return 0;
  *start = start_ + run;
  *count = length;
  return 1;
}

int CacheBlock::GetAvailableBytes() {
  RecursiveMutexGuard guard(mutex_);
  if (fullness_ == kEmpty) return 0;
  if (fullness_ == kFull) return size_;
  if (available_bytes_ < 0) available_bytes_ = masks_->AvailableCount();
  return available_bytes_;
}

// Counted from the masks also for a full block: it may be changed in part.
int CacheBlock::GetChangedBytes() {
  RecursiveMutexGuard guard(mutex_);
  if (!changed_) return 0;
  // Changed without masks means a full block changed throughout.
  if (!masks_) return size_;
  if (changed_bytes_ < 0) changed_bytes_ = masks_->ChangedCount();
  return changed_bytes_;
}

void CacheBlock::GetDataSizes(int* available, int* changed) {
  // Both getters lock the mutex again, which works because it is recursive. Holding it across the
  // two calls makes the numbers describe the same state.
  RecursiveMutexGuard guard(mutex_);
  *available = GetAvailableBytes();
  *changed = GetChangedBytes();
}

// ---- Clearing ----

int CacheBlock::Clear() {
  WriteFormat(kDetail, "Clearing block %llX", static_cast<unsigned long long>(start_));
  RecursiveMutexGuard guard(mutex_);
  // An empty block that still has a file goes on, so that the file is deleted.
  if (fullness_ == kEmpty && !file_exists_) {
    WriteFormat(kDetail, "Already empty");
    return 0;
  }
  if (masks_) WriteFormat(kDetail, "\tmask removed");
  if (int result = EmptyAndDeleteFile()) return result;
  WriteFormat(kDetail, "Block is empty");
  return 0;
}

// Empty in memory first: a file that cannot be deleted now goes with the
// next save.
int CacheBlock::EmptyAndDeleteFile() {
  DropMasks();
  UpdateFullness(kEmpty);
  UpdateChanged(0);
  InvalidateByteCounts();
  if (int result = DeleteBlockFile(path_.CStr())) return result;
  // With the file gone there is nothing left to carry the tags. After a failed deletion this line
  // is not reached and a pending save stays pending.
  tags_dirty_ = 0;
  return 0;
}

// Forgets the bytes by changing the masks and does not shorten the stream itself; the file is
// deleted only when no present byte is left before position.
int CacheBlock::ClearFrom(int64_t position) {
  WriteFormat(kDetail, "Clearing data starting at %lld", LogInt(position));
  RecursiveMutexGuard guard(mutex_);
  // A position at or before the start does nothing here: dropping the whole block is left to
  // Clear.
  if (fullness_ == kEmpty || position <= start_ || position > end_) return 0;
  auto offset = static_cast<int32_t>(position - start_);
  if (int result = NoteChanging()) return result;
  if (fullness_ == kPartial) {
    if (masks_->TruncateTo(offset) == 1) {
      WriteFormat(kDetail, "\tmask removed");
      if (int result = EmptyAndDeleteFile()) return result;
      WriteFormat(kDetail, "\tblock mask deleted; block fullness %d", fullness_);
    } else {
      UpdateChanged(masks_->HasChanged());
    }
  } else if (masks_) {
    // The result can be ignored: offset is at least 1 and every byte was present, so something is
    // left.
    masks_->TruncateTo(offset);
    WriteFormat(kDetail, "\t\tblock mask changed");
    UpdateChanged(masks_->HasChanged());
    UpdateFullness(kPartial);
  } else {
    if (int result = CreateMasks()) return result;
    // The bytes before offset were all alike, so they take over changed_. Clearing from 1000 bytes
    // into the block marks bytes 0 to 999 present and leaves changed_ as it was.
    masks_->SetAvailable(0, offset, changed_);
    WriteFormat(kDetail, "\t\tblock mask created and saved");
    UpdateFullness(kPartial);
  }
  InvalidateByteCounts();
  return 0;
}

}  // namespace corvenna
