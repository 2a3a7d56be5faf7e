// A cached file's write path: writes and resizes (through to the backend in
// passthrough and write-through modes), the block-level range writers, the
// changed marks the writer sets and clears, and the zeroized range: bytes
// that read as zeros and are still to be sent, kept as two numbers until a
// write forces them into blocks.
#include <algorithm>
#include <memory>
#include <new>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/cache_file_guards.h"
#include "cache/engine/file_reader.h"
#include "cache/engine/file_writer.h"
#include "foundation/base/result_codes.h"
#include "foundation/base/time_helpers.h"

namespace corvenna {

namespace {

// Zero filling takes this hook result as success, like 0. An ordinary write does not:
// MapWriteHookResult turns it into kCacheInternalHandlerFileError.
constexpr int kBackendResultFilled = 0x80;

int MapWriteHookResult(int hookResult) {
  if (hookResult == 0) return 0;
  return hookResult == kBackendResultPermanentFailure ? kCacheInternalHandlerError
                                                      : kCacheInternalHandlerFileError;
}

}  // namespace

// ---- Writes ----

int CacheFile::WriteData(int64_t position, const char* buffer, int bufferSize, int bufferOffset,
                         int count, int& result) {
  result = 1;
  if (!IsOpen()) {
    WriteFormat(kFailure, "File '%s' is not opened", GetFileId());
    return kCacheInternalFileNotOpen;
  }
  if (!FitsBuffer(position, buffer, bufferSize, bufferOffset, count))
    return kCacheInternalInvalidParameter;
  // Up to here a plain return is enough. Once the operation has begun, the path must run down to
  // EndOperation, which is why errors are collected in a variable instead of returned.
  if (int begun = BeginOperation()) return begun;
  int error = 0;
  // Passthrough writes go to the backend alone, write-through writes to the backend and then the
  // blocks, others to the blocks alone. A backend failure skips the block write. A count of 0
  // touches neither and only refreshes the ticks.
  bool through = IsPassthroughMode() || IsWriteThroughMode();
  if (through && count > 0) error = WriteThrough(position, buffer + bufferOffset, count);
  if (!IsPassthroughMode() && error == 0 && count > 0)
    error = WriteCached(position, buffer, bufferOffset, count);
  result = error != 0 ? 1 : 0;
  // The bytes were taken, but the writer has an error: the caller then gets result 1 together with
  // a return code of 0.
  if (error == 0 && !IsPassthroughMode() && writer_ != nullptr && writer_->HasError()) result = 1;
  int64_t now = cache_->NowTickMillis();
  last_write_tick_.store(now);
  last_access_tick_.store(now);
  EndOperation();
  return error;
}

// Grows the file first when the write ends past it, then sends the data. SetSize begins an
// operation inside the one WriteData began, so operations must nest. The writer hold ends with the
// inner scope, before the backend call.
int CacheFile::WriteThrough(int64_t position, const char* data, int count) {
  {
    WriterHold hold(writer_);
    int64_t size = GetSize();
    if (size < position + count) {
      // Only a gap needs zeros. With size 100, 10 bytes at 95 grow the file to 105 and ask for no
      // zeros, as the data covers 100 to 104; 10 bytes at 120 ask for zeros from 100 to 129, and
      // the data then overwrites 120 to 129.
      if (int error = SetSize(position + count, 0, 0, size < position ? 1 : 0)) return error;
    }
  }
  return WriteToBackend(position, data, count);
}

// A backend that takes part of a call is given the rest, so that success
// means every byte reached it.
int CacheFile::WriteToBackend(int64_t position, const char* data, int count) {
  while (count > 0) {
    int done = 0;
    int hookResult = 0;
    int flags = backend_write_open_ ? kRequestInside : kRequestFirstOfSequence;
    int error = cache_->CallWriteData(GetFileId(), file_context_, GetSize(), position,
                                      const_cast<char*>(data), count, flags, &done, &hookResult);
    if (error == 0) error = MapWriteHookResult(hookResult);
    if (error != 0) return error;
    backend_write_open_ = 1;
    if (done <= 0) return kCacheInternalHandlerFileError;
    // A backend that claims more than it was given must not push data past the buffer or count
    // below zero.
    done = std::min(done, count);
    position += done;
    data += done;
    count -= done;
  }
  return 0;
}

int CacheFile::WriteCached(int64_t position, const char* buffer, int bufferOffset, int count) {
  WriterHold hold(writer_);
  // Growth asks for zeros also where the data will land; WriteChangedToBlocks then takes the
  // written part out of the range. With size 100 and no earlier range, 10 bytes at 120 first make
  // the range 100-129 and leave it at 100-119.
  if (GetSize() < position + count) {
    if (int error = SetSize(position + count, 0, 0, 1)) return error;
  }
  int error = 0;
  {
    // WriteChangedToBlocks takes the write hold while this read hold is still in place, so
    // block_lock_ and its guards must allow that on one thread.
    TrackedReadHold read(block_lock_);
    error = WriteToBlocks(position, buffer, bufferOffset, count, 1);
  }
  if (error != 0) return error;
  // The bytes are present now, so reads waiting for them are woken and the writer is told to send
  // them. This comes after the read scope above: FileReader::Enqueue takes its queue mutex first
  // and the block lock second, and the opposite order here could deadlock.
  if (reader_ != nullptr) reader_->Exclude(position, count);
  if (writer_ != nullptr) writer_->Queue(position, count);
  return 0;
}

int CacheFile::WriteToBlocks(int64_t position, const char* buffer, int bufferOffset, int count,
                             int changed) {
  TrackedReadHold hold(block_lock_);
  return changed ? WriteChangedToBlocks(position, buffer, bufferOffset, count)
                 : WriteFetchedToBlocks(position, buffer, bufferOffset, count);
}

int CacheFile::WriteChangedToBlocks(int64_t position, const char* buffer, int bufferOffset,
                                    int count) {
  int64_t end = position + count;
  // A write strictly inside the range would split it: the part before the
  // write goes into blocks first.
  if (zeroized_start_ != -1 && zeroized_start_ < position && zeroized_end_ >= end) {
    if (int error = MaterializeZeroized(position - 1)) return error;
  }
  // The range is trimmed only after the data is in the blocks. If the write fails, the bytes stay
  // in the range and still count as zeros to be sent.
  if (int error = WriteBlocksRange(position, buffer, bufferOffset, count, 1)) return error;
  WriteHold write(block_lock_);
  if (zeroized_start_ == -1 || zeroized_start_ >= end || zeroized_end_ < position) return 0;
  // Three overlaps are left: the write covers the head of the range, all of it, or its tail. For a
  // range of 100-129, a write of 90-109 leaves 110-129, one of 90-139 leaves nothing and one of
  // 120-129 leaves 100-119.
  if (zeroized_end_ >= end) {
    zeroized_start_ = end;
    WriteFormat(kDetail, "Changed zeroized data, new range: %lld-%lld", LogInt(zeroized_start_),
                LogInt(zeroized_end_));
  } else if (zeroized_start_ >= position) {
    ClearZeroized();
  } else {
    zeroized_end_ = position - 1;
    WriteFormat(kDetail, "Changed zeroized data, new range: %lld-%lld", LogInt(zeroized_start_),
                LogInt(zeroized_end_));
  }
  return SaveZeroizedTags();
}

// Backend data never lands in the zeroized range: those bytes are the
// application's zeros.
int CacheFile::WriteFetchedToBlocks(int64_t position, const char* buffer, int bufferOffset,
                                    int count) {
  int64_t end = position + count;
  int64_t zs = zeroized_start_;
  int64_t ze = zeroized_end_;
  if (zs == -1 || zs >= end || ze < position)
    return WriteBlocksRange(position, buffer, bufferOffset, count, 0);
  // The part past the range goes first, then the part before it. With 100 bytes at 0 and a range
  // of 20-59, skip is 60: bytes 60-99 are written, then 0-19. The differences fit an int, as both
  // are smaller than count.
  if (ze + 1 < end) {
    int skip = static_cast<int>(ze + 1 - position);
    int error = WriteBlocksRange(ze + 1, buffer, bufferOffset + skip, count - skip, 0);
    if (error != 0) return error;
  }
  if (zs <= position) return 0;
  return WriteBlocksRange(position, buffer, bufferOffset, static_cast<int>(zs - position), 0);
}

int CacheFile::WriteBlocksRange(int64_t position, const char* buffer, int bufferOffset, int count,
                                int changed) {
  // This loop never grows the file: the caller must have set the size already, or the write is
  // refused.
  if (position + count > GetSize()) {
    WriteFormat(kFailure, "Failed to write %d bytes at position %lld and file size %lld", count,
                LogInt(position), LogInt(GetSize()));
    return kCacheInternalIoFailed;
  }
  TrackedReadHold hold(block_lock_);
  while (count > 0) {
    cache_->MarkWriteActivity(this);
    CacheBlock* block = nullptr;
    if (int error = GetOrCreateBlock(position, block)) return error;
    if (block == nullptr) return kCacheInternalIoFailed;
    WriteFormat(kDetail, "\twriting to block %llX", LogHex(block->GetStart()));
    int wasChanged = block->IsChanged();
    int written = 0;
    int error = block->Write(position, buffer, bufferOffset + count, bufferOffset, count, changed,
                             &written);
    // Counted before the error is looked at: a failed write may already have changed the block,
    // and changed_blocks_ must agree with the blocks' own state.
    CountChangedBlock(wasChanged, block->IsChanged());
    if (error != 0) return error;
    if (written <= 0) return kCacheInternalIoFailed;
    position += written;
    bufferOffset += written;
    count -= written;
    WriteFormat(kDetail, "\ttotal written %d bytes; left %d bytes", written, count);
  }
  return 0;
}

// Only a change of state moves the counter, so writing twice into the same changed block counts
// once. Callers read IsChanged before and after the block call.
void CacheFile::CountChangedBlock(int wasChanged, int isChanged) {
  if (!wasChanged && isChanged) IncrementChangedBlocks();
  if (wasChanged && !isChanged) DecrementChangedBlocks();
}

// ---- Resizing ----

int CacheFile::SetSize(int64_t newSize, int readBlockSize, int writeBlockSize, int zeroizeTail) {
  WriteFormat(kDetail, "Resizing to %lld (current size %lld)", LogInt(newSize), LogInt(GetSize()));
  if (!IsOpen()) {
    WriteFormat(kFailure, "Cannot resize a closed file %s", GetFileId());
    return kCacheInternalFileNotOpen;
  }
  if (newSize < 0) return kCacheInternalInvalidParameter;
  if (int begun = BeginOperation()) return begun;
  int error = Resize(newSize, readBlockSize, writeBlockSize, zeroizeTail);
  int64_t now = cache_->NowTickMillis();
  last_write_tick_.store(now);
  last_access_tick_.store(now);
  EndOperation();
  return error;
}

int CacheFile::Resize(int64_t newSize, int readBlockSize, int writeBlockSize, int zeroizeTail) {
  if (newSize == GetSize()) {
    Write(kDetail, "Size not changed");
    WriterHold hold(writer_);
    ReplaceBlockSizes(readBlockSize, writeBlockSize);
    return 0;
  }
  // No backend can fill a local file's gap: it grows as zeros.
  if (local_ && !zeroizeTail) {
    WriteFormat(kFailure, "Cannot resize a local file %s without zeroizing a tail", GetFileId());
    zeroizeTail = 1;
  }
  if (IsPassthroughMode())
    return ResizeBackend(newSize, readBlockSize, writeBlockSize, zeroizeTail);
  // ResizeBackend leaves the stored size alone in this mode, so ResizeCached still sees the old
  // size and can tell growth from shrinking. If the backend fails, the cached size and blocks stay
  // as they were.
  if (IsWriteThroughMode()) {
    // The blocks follow the backend's size too, or a shrink would leave
    // bytes behind that a later growth reads back.
    int error = ResizeBackend(newSize, readBlockSize, writeBlockSize, zeroizeTail);
    if (error == 0) error = ResizeCached(newSize, readBlockSize, writeBlockSize, zeroizeTail);
    return error;
  }
  return ResizeCached(newSize, readBlockSize, writeBlockSize, zeroizeTail);
}

void CacheFile::ReplaceBlockSizes(int readBlockSize, int writeBlockSize) {
  if (readBlockSize > 0) read_block_size_ = readBlockSize;
  if (writeBlockSize > 0) write_block_size_ = writeBlockSize;
}

int CacheFile::ResizeBackend(int64_t newSize, int readBlockSize, int writeBlockSize,
                             int zeroizeTail) {
  WriterHold hold(writer_);
  int64_t oldSize = GetSize();
  ReplaceBlockSizes(readBlockSize, writeBlockSize);
  // Passthrough has no ResizeCached call after this, so the size is stored and its tag saved here.
  if (IsPassthroughMode()) StoreSize(newSize);
  if (newSize > oldSize && zeroizeTail) {
    if (int error = ZeroFillBackend(oldSize, newSize - oldSize)) return error;
  }
  return IsPassthroughMode() ? SaveSizeTag() : 0;
}

int CacheFile::ResizeCached(int64_t newSize, int readBlockSize, int writeBlockSize,
                            int zeroizeTail) {
  WriterHold hold(writer_);
  ReplaceBlockSizes(readBlockSize, writeBlockSize);
  int64_t oldSize = GetSize();
  int error = 0;
  if (newSize > oldSize)
    error = Grow(oldSize, newSize, zeroizeTail);
  else if (newSize < oldSize)
    error = Shrink(oldSize, newSize);
  if (error != 0) return error;
  if (newSize != oldSize) {
    if (int saved = SaveSizeTag()) return saved;
  }
  WriteFormat(kDetail, "New size is %lld", LogInt(newSize));
  return 0;
}

int CacheFile::Grow(int64_t oldSize, int64_t newSize, int zeroizeTail) {
  {
    // The size and the zeroized range change under one write hold; between two holds a reader
    // could find the new bytes in the file but not in the range, and fetch them.
    WriteHold write(block_lock_);
    StoreSize(newSize);
    // Without a zero tail the new bytes are simply missing: a later read has to fetch them, and
    // there is nothing to send or to wake.
    if (!zeroizeTail) return 0;
    if (int error = AddZeroizedRange(oldSize, newSize)) return error;
  }
  if (writer_ != nullptr) writer_->Queue(oldSize, newSize - oldSize);
  if (reader_ != nullptr) reader_->Exclude(oldSize, newSize - oldSize);
  return 0;
}

int CacheFile::Shrink(int64_t oldSize, int64_t newSize) {
  if (writer_ != nullptr) writer_->Remove(newSize, oldSize - newSize);
  int error = 0;
  {
    WriteHold write(block_lock_);
    if (newSize == 0)
      DeleteAllBlocks();
    else
      error = CutBlocks(oldSize, newSize);
    StoreSize(newSize);
    // Cut even when CutBlocks failed, because the smaller size is already stored and the range
    // must not reach past it. The first error is the one returned.
    int cut = CutZeroized(newSize);
    if (error == 0) error = cut;
  }
  if (reader_ != nullptr) reader_->Exclude(newSize, oldSize - newSize);
  return error;
}

// Blocks wholly past the new size go; the one holding it forgets its tail.
int CacheFile::CutBlocks(int64_t oldSize, int64_t newSize) {
  int64_t blockSize = cache_->GetBlockSize();
  // newSize must be at least 1; Shrink handles 0 itself. With blocks of 1000 bytes, a cut from
  // 3500 to 1500 gives newLastStart 1000, removes the blocks at 3000 and 2000 and clears the block
  // at 1000 from 1500 on. A cut to 2000 removes the same blocks and clears nothing.
  int64_t newLastStart = BlockStartOf(newSize - 1);
  if (newLastStart != BlockStartOf(oldSize - 1)) {
    WriteFormat(kDetail, "Deleting blocks starting from %lld", LogInt(newLastStart + blockSize));
    // Backwards, as a removal shifts the later indexes, and the map is in start order, so the
    // first block to keep ends the walk.
    for (int i = static_cast<int>(blocks_.Count()) - 1; i >= 0; i--) {
      CacheBlock* block = blocks_.ValueAt(i);
      if (block->GetStart() <= newLastStart) break;
      RemoveBlockAt(i);
    }
  }
  if (newSize % blockSize == 0) return 0;
  CacheBlock* last = LookupBlock(newSize);
  if (last == nullptr) return 0;
  WriteFormat(kDetail, "Clearing the last block from %lld", LogInt(newSize));
  int wasChanged = last->IsChanged();
  int error = last->ClearFrom(newSize);
  CountChangedBlock(wasChanged, last->IsChanged());
  return error;
}

void CacheFile::RemoveBlockAt(int index) {
  CacheBlock* block = blocks_.ValueAt(index);
  int64_t start = block->GetStart();
  if (block->IsChanged()) DecrementChangedBlocks();
  if (int error = block->Clear()) WriteFormat(kFailure, "Failure: %d", error);
  blocks_.RemoveAt(index, false);
  WriteFormat(kDetail, "\tblock at %llX deleted", LogHex(start));
}

int CacheFile::CutZeroized(int64_t newSize) {
  if (zeroized_start_ == -1) return 0;
  // For a new size of 50, a range of 30-99 becomes 30-49, one starting at 50 or later goes, and
  // one ending at 49 or earlier stays without a tag write.
  if (zeroized_start_ >= newSize) {
    ClearZeroized();
  } else if (zeroized_end_ > newSize - 1) {
    zeroized_end_ = newSize - 1;
    Write(kDetail, "Zeroized data updated");
  } else {
    return 0;
  }
  return SaveZeroizedTags();
}

// Changes memory only. The callers hold the write lock and save the tags afterwards.
void CacheFile::ClearZeroized() {
  zeroized_start_ = -1;
  zeroized_end_ = -1;
  Write(kDetail, "Removed zeroized data");
}

void CacheFile::DeleteAllBlocks() {
  Write(kDetail, "Deleting all blocks");
  for (int i = static_cast<int>(blocks_.Count()) - 1; i >= 0; i--) {
    if (int error = blocks_.ValueAt(i)->Clear()) WriteFormat(kFailure, "Failure: %d", error);
  }
  blocks_.Clear();
  changed_blocks_.store(0);
  Write(kDetail, "All blocks deleted");
}

// The remote ends at remoteEnd. Bytes the application changed or zeroized
// past it are still the file's: then the size stays and what is missing
// there reads as zeros.
int CacheFile::EndRemoteAt(int64_t remoteEnd) {
  WriterHold hold(writer_);
  remoteEnd = std::max<int64_t>(remoteEnd, 0);
  if (remoteEnd >= GetSize()) return 0;
  bool keep = false;
  {
    TrackedReadHold read(block_lock_);
    keep = HoldsChangesFrom(remoteEnd);
  }
  if (keep) return ZeroFillFrom(remoteEnd);
  WriteFormat(kDetail, "Resizing to %lld (current size %lld)", LogInt(remoteEnd),
              LogInt(GetSize()));
  // Straight to ResizeCached, not SetSize: the backend is not called, the ticks stay, and the
  // block sizes of 0 keep the current ones.
  return ResizeCached(remoteEnd, 0, 0, 0);
}

bool CacheFile::HoldsChangesFrom(int64_t position) {
  if (zeroized_start_ != -1 && zeroized_end_ >= position) return true;
  for (int i = static_cast<int>(blocks_.Count()) - 1; i >= 0; i--) {
    CacheBlock* block = blocks_.ValueAt(i);
    if (block->GetEnd() < position) break;
    int64_t start = 0;
    int64_t count = 0;
    if (block->FindChangedRange(position, &start, &count)) return true;
  }
  return false;
}

// ---- Zeroized range ----

int CacheFile::AddZeroizedRange(int64_t from, int64_t to) {
  if (from >= to) return 0;
  WriteHold write(block_lock_);
  // The first position is included, the second is not, and only one range can be kept. A range of
  // 100-119 extended from 120 to 150 becomes 100-149; a range that does not end right before the
  // new one is written into blocks first.
  if (zeroized_start_ != -1 && zeroized_end_ == from - 1) {
    zeroized_end_ = to - 1;
  } else {
    if (zeroized_start_ != -1) {
      int error = MaterializeZeroized(-1);
      // The range decides, not the error: when it is gone, only saving the tags can have failed,
      // and they are saved again below.
      if (zeroized_start_ != -1) return error != 0 ? error : kCacheInternalIoFailed;
    }
    zeroized_start_ = from;
    zeroized_end_ = to - 1;
  }
  WriteFormat(kInformation, "Changed zeroized data, new range: %lld-%lld)", LogInt(zeroized_start_),
              LogInt(zeroized_end_));
  return SaveZeroizedTags();
}

// Turns zeros from the start of the range through upTo, included, into changed block bytes; a
// negative upTo means the whole range. The front always goes, since the remainder must stay one
// stretch.
int CacheFile::MaterializeZeroized(int64_t upTo) {
  WriteHold write(block_lock_);
  if (zeroized_start_ == -1 || (upTo >= 0 && zeroized_start_ > upTo)) return 0;
  int64_t start = zeroized_start_;
  int64_t last = upTo < 0 ? zeroized_end_ : std::min(zeroized_end_, upTo);
  if (int error = ZeroizeBlocks(start, last - start + 1, 1)) return error;
  if (last >= zeroized_end_) {
    ClearZeroized();
  } else {
    zeroized_start_ = last + 1;
    WriteFormat(kDetail, "Changed zeroized data, new range: %lld-%lld", LogInt(zeroized_start_),
                LogInt(zeroized_end_));
  }
  return SaveZeroizedTags();
}

int CacheFile::ZeroizeBlocks(int64_t position, int64_t count, int changed) {
  TrackedReadHold hold(block_lock_);
  count = std::min(count, GetSize() - position);
  if (count < 1) return 0;
  // One zero buffer serves every piece, so it needs no more than a page, a block or the whole
  // count, whichever is smallest. The empty parentheses zero it, and nothrow turns a failed
  // allocation into a null pointer.
  int chunk = std::min(cache_->GetStoragePageSize(), cache_->GetBlockSize());
  chunk = static_cast<int>(std::min<int64_t>(chunk, count));
  std::unique_ptr<char[]> zeros(new (std::nothrow) char[chunk]());
  if (!zeros) return kCacheCodeOutOfMemory;
  while (count > 0) {
    cache_->MarkWriteActivity(this);
    CacheBlock* block = nullptr;
    if (int error = GetOrCreateBlock(position, block)) return error;
    if (block == nullptr) return kCacheInternalIoFailed;
    WriteFormat(kDetail, "\twriting zeros to block %llX", LogHex(block->GetStart()));
    int piece = static_cast<int>(std::min<int64_t>(block->GetEnd() - position + 1, count));
    int wasChanged = block->IsChanged();
    int done = 0;
    int error = block->Zeroize(position, piece, changed, zeros.get(), chunk, &done);
    CountChangedBlock(wasChanged, block->IsChanged());
    if (error != 0) return error;
    if (done <= 0) return kCacheInternalIoFailed;
    position += done;
    count -= done;
    WriteFormat(kDetail, "\ttotal written %d bytes; left %lld bytes", done, LogInt(count));
  }
  return 0;
}

int CacheFile::ZeroFillBackend(int64_t position, int64_t count) {
  if (count < 1) return 0;
  // The backend sees the size the zeros reach, also before it is stored.
  int64_t fileSize = std::max(GetSize(), position + count);
  int chunk = std::min(cache_->GetStoragePageSize(), cache_->GetBlockSize());
  chunk = static_cast<int>(std::min<int64_t>(chunk, count));
  std::unique_ptr<char[]> zeros(new (std::nothrow) char[chunk]());
  if (!zeros) return kCacheCodeOutOfMemory;
  while (count > 0) {
    int piece = static_cast<int>(std::min<int64_t>(count, chunk));
    int done = 0;
    int hookResult = 0;
    int flags = backend_write_open_ ? kRequestInside : kRequestFirstOfSequence;
    int error = cache_->CallWriteData(GetFileId(), file_context_, fileSize, position, zeros.get(),
                                      piece, flags, &done, &hookResult);
    if (error != 0) return error;
    if (hookResult != 0 && hookResult != kBackendResultFilled)
      return MapWriteHookResult(hookResult);
    backend_write_open_ = 1;
    // A call that takes nothing would be repeated for ever.
    if (done <= 0) return kCacheInternalHandlerFileError;
    done = std::min(done, piece);
    position += done;
    count -= done;
  }
  return 0;
}

// ---- Changed marks ----

int CacheFile::MarkRangeChanged(int64_t position, int64_t count) {
  return MarkRange(position, count, true);
}

int CacheFile::MarkRangeUnchanged(int64_t position, int64_t count) {
  return MarkRange(position, count, false);
}

int CacheFile::MarkRange(int64_t position, int64_t count, bool changed) {
  WriterHold hold(writer_);
  TrackedReadHold read(block_lock_);
  count = std::min(count, GetSize() - position);
  if (count < 1) return 0;
  // Marks live in blocks, while zeroized bytes are kept outside them, so the range is written out
  // through the last byte to mark. A failure stops marking as changed; marking as unchanged goes
  // on and returns that error at the end.
  int error = MaterializeZeroized(position + count - 1);
  if (error != 0 && changed) return error;
  int64_t blockSize = cache_->GetBlockSize();
  while (count > 0) {
    // Each piece ends at a block edge: with blocks of 1000 bytes, 2000 bytes at 1500 are marked as
    // 500, 1000 and 500.
    int64_t piece = std::min(count, BlockStartOf(position) + blockSize - position);
    if (CacheBlock* block = LookupBlock(position)) {
      WriteFormat(kDetail,
                  changed ? "\tmarking data in the block %llX changed"
                          : "\tmarking data in the block %llX unchanged",
                  LogHex(block->GetStart()));
      int wasChanged = block->IsChanged();
      int done = 0;
      int marked = changed ? block->MarkChanged(position, piece, &done)
                           : block->MarkUnchanged(position, piece, &done);
      CountChangedBlock(wasChanged, block->IsChanged());
      if (marked != 0) return marked;
    }
    position += piece;
    count -= piece;
    WriteFormat(kDetail, "\tleft %lld bytes", LogInt(count));
  }
  return error;
}

// ---- Touch, prefetch, purge ----

int CacheFile::Touch(int64_t position, int64_t count) {
  if (!IsOpen()) {
    WriteFormat(kFailure, "File '%s' is not opened", GetFileId());
    return kCacheInternalFileNotOpen;
  }
  if (position < 0 || count < 0) return kCacheInternalInvalidParameter;
  if (int begun = BeginOperation()) return begun;
  // Missing bytes are asked for and the whole range is queued to the writer. The result of the
  // request is not reported: Touch returns 0 once the operation has begun.
  if (count > 0) {
    if (!IsRangeAvailable(position, count)) RequestRange(position, count, 1);
    if (writer_ != nullptr) writer_->Queue(position, count);
  }
  int64_t now = cache_->NowTickMillis();
  last_write_tick_.store(now);
  last_access_tick_.store(now);
  EndOperation();
  return 0;
}

int CacheFile::Prefetch(int64_t size) {
  if (!IsOpen()) {
    WriteFormat(kFailure, "File '%s' is not opened", GetFileId());
    return kCacheInternalFileNotOpen;
  }
  if (size == kPrefetchNothing) return 0;
  if (local_) {
    WriteFormat(kFailure, "File '%s' is a local file, can not prefetch data", GetFileId());
    return kCacheInternalInvalidContext;
  }
  if (IsPassthroughMode()) {
    Write(kFailure, "Passthrough mode is enabled, can not prefetch data");
    return kCacheInternalInvalidContext;
  }
  if (size < kPrefetchAll) return kCacheInternalInvalidParameter;
  if (int begun = BeginOperation()) return begun;
  int64_t fileSize = GetSize();
  int64_t count = size == kPrefetchAll ? fileSize : std::min(size, fileSize);
  if (!IsRangeAvailable(0, count)) RequestRange(0, count, 1);
  last_access_tick_.store(cache_->NowTickMillis());
  EndOperation();
  return 0;
}

int CacheFile::PurgeUnchangedBlocks(int64_t maxBlocks) {
  if (GetBlockCount() <= maxBlocks) return 0;
  if (writer_ != nullptr && writer_->IsFlushing()) return 0;
  {
    WriteHold write(block_lock_);
    Write(kDetail, "Deleting unchanged blocks");
    while (blocks_.Count() > maxBlocks) {
      // Picked anew each time, as a removal shifts the indexes. Changed blocks are never dropped,
      // since they hold bytes still to be sent, so more than maxBlocks can remain.
      int index = IdlestUnchangedBlock();
      if (index < 0) break;
      RemoveBlockAt(index);
    }
  }
  int64_t now = cache_->NowTickMillis();
  last_write_tick_.store(now);
  last_access_tick_.store(now);
  return 0;
}

// A never-used block (tick 0) first, the last such in key order; else the
// smallest tick, the first on ties; -1 when every block is changed.
int CacheFile::IdlestUnchangedBlock() {
  int idlest = -1;
  int64_t idlestTick = 0;
  int neverUsed = -1;
  // Ticks 5, 0, 3, 0 give index 3; ticks 5, 3, 3 give index 1.
  for (int i = 0; i < blocks_.Count(); i++) {
    CacheBlock* block = blocks_.ValueAt(i);
    if (block->IsChanged()) continue;
    int64_t tick = block->GetLastAccessTick();
    if (tick == 0) {
      neverUsed = i;
    } else if (idlest < 0 || tick < idlestTick) {
      idlest = i;
      idlestTick = tick;
    }
  }
  return neverUsed >= 0 ? neverUsed : idlest;
}

}  // namespace corvenna
