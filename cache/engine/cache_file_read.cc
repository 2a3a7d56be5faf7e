// A cached file's read path: reads served from its blocks (or straight from
// the backend in passthrough mode), the availability queries the reader and
// the writer use, and the storing of what the backend delivers.
#include <algorithm>
#include <cstring>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_file.h"
#include "cache/engine/cache_file_guards.h"
#include "cache/engine/file_reader.h"
#include "foundation/base/result_codes.h"
#include "foundation/base/time_helpers.h"

namespace corvenna {

namespace {

// Fetch-and-copy rounds of one read.
constexpr int kReadAttempts = 3;

// What a cancelled reader reports.
constexpr int kReaderCancelled = 0x8001005;

// Sorts the backend's own result into two cache errors: a permanent failure gets its own code, and
// any other nonzero value becomes a file error.
int MapHookResult(int hookResult) {
  if (hookResult == 0) return 0;
  return hookResult == kBackendResultPermanentFailure ? kCacheInternalHandlerError
                                                      : kCacheInternalHandlerFileError;
}

}  // namespace

// The caller's buffer must hold the range: writing past it is never an
// answer.
bool CacheFile::FitsBuffer(int64_t position, const char* buffer, int bufferSize, int bufferOffset,
                           int count) {
  if (position < 0 || count < 0 || bufferOffset < 0 || bufferSize < 0) return false;
  // A null buffer is accepted only when nothing is to be read.
  if (count > 0 && buffer == nullptr) return false;
  // Added in 64 bits, because two large ints, such as 2000000000 each, would overflow before the
  // comparison.
  return static_cast<int64_t>(bufferOffset) + count <= bufferSize;
}

// Reports through two channels: the return value is the error code, while result is 0 for a clean
// read and 1 otherwise. A return of 0 with result 1 is a warning: the reader holds an error, but
// this read was still answered.
int CacheFile::ReadData(int64_t position, char* buffer, int bufferSize, int bufferOffset, int count,
                        int& result) {
  result = 1;
  if (!IsOpen()) {
    WriteFormat(kFailure, "File '%s' is not opened", GetFileId());
    return kCacheInternalFileNotOpen;
  }
  if (!FitsBuffer(position, buffer, bufferSize, bufferOffset, count))
    return kCacheInternalInvalidParameter;
  // Once this succeeds, EndOperation must run, so the code from here to that call has no early
  // return.
  if (int begun = BeginOperation()) return begun;
  int error = 0;
  if (IsPassthroughMode()) {
    error = ReadFromBackend(position, buffer + bufferOffset, count);
    result = error != 0 ? 1 : 0;
  } else {
    error = ReadCached(position, buffer, bufferOffset, count, result);
  }
  last_access_tick_.store(cache_->NowTickMillis());
  EndOperation();
  return error;
}

// A short read is not an error: if the backend fills 40 of 100 bytes, the other 60 are zeroed and
// the call still succeeds. After an error the whole range is zeroed, whatever the backend wrote.
int CacheFile::ReadFromBackend(int64_t position, char* data, int count) {
  int done = 0;
  int hookResult = 0;
  // The first request of a sequence is flagged as such. The member is set only after a success, so
  // a failed first request is flagged as first again.
  int flags = backend_read_open_ ? kRequestInside : kRequestFirstOfSequence;
  int error = cache_->CallReadData(GetFileId(), file_context_, GetSize(), position, data, count,
                                   flags, &done, &hookResult);
  if (error == 0) error = MapHookResult(hookResult);
  if (error == 0) backend_read_open_ = 1;
  // Never hand out bytes the backend did not fill.
  done = std::clamp(done, 0, count);
  if (error != 0) done = 0;
  if (done < count) std::memset(data + done, 0, count - done);
  return error;
}

int CacheFile::ReadCached(int64_t position, char* buffer, int bufferOffset, int count,
                          int& result) {
  result = 0;
  // A truncation may have overtaken the caller.
  count = ClipToSize(position, buffer, bufferOffset, count);
  // Once the reader holds an error, no new data is requested; the read succeeds only if the blocks
  // already have everything.
  if (reader_ != nullptr && reader_->HasError()) {
    result = 1;
    return count == 0 ? 0 : ReadDespiteReaderError(position, buffer, bufferOffset, count);
  }
  if (count == 0) return 0;
  int error = ReadAfterFetching(position, buffer, bufferOffset, count);
  result = error != 0 ? 1 : 0;
  return error;
}

// Returns the reader's stored error when anything is missing. Otherwise the copy decides, and
// result stays at the 1 that ReadCached has set.
int CacheFile::ReadDespiteReaderError(int64_t position, char* buffer, int bufferOffset, int count) {
  Write(kDetail, "\tan error occured; checking if all data is available locally");
  if (!IsRangeAvailable(position, count)) return reader_->GetError();
  Write(kDetail, "\tall data is available");
  int error = CopyFromBlocks(position, buffer, bufferOffset, count);
  if (error == 0) Write(kDetail, "\tread all data; returning OperationResult.Warning");
  return error;
}

int CacheFile::ReadAfterFetching(int64_t position, char* buffer, int bufferOffset, int count) {
  WriteFormat(kDetail, "\tchecking if all data in range %lld - %lld is available", LogInt(position),
              LogInt(position + count - 1));
  for (int attempt = 1;; attempt++) {
    // FetchMissing takes count by reference and may shrink it, so the copy below asks only for
    // bytes still inside the file.
    if (int error = FetchMissing(position, buffer, bufferOffset, count)) return error;
    int error = CopyFromBlocks(position, buffer, bufferOffset, count);
    // Unchanged bytes purged between the fetch and the copy are fetched
    // again rather than failing the read.
    if (error == 0 || attempt == kReadAttempts || IsRangeAvailable(position, count)) return error;
  }
}

// Asks the reader for the range only if some of it is missing, then waits. A null event means
// there is nothing to wait for, either because the data is there or because RequestRange had no
// reader or got no event; the copy that follows then gives the final answer.
int CacheFile::FetchMissing(int64_t position, char* buffer, int bufferOffset, int& count) {
  CountdownEvent* event = nullptr;
  if (!IsRangeAvailable(position, count)) event = RequestRange(position, count, 0);
  if (event == nullptr) {
    Write(kDetail, "\tall data is available");
    return 0;
  }
  Write(kDetail, "\tsome data is unavailable; waiting for data");
  if (int error = WaitForData(event)) return error;
  // The size may have changed during the wait, so the range is clipped again before it is checked.
  // If nothing is left, a count of 0 counts as available and RoundError returns 0.
  count = ClipToSize(position, buffer, bufferOffset, count);
  return RoundError(position, count);
}

// The backend may have ended the file inside the read while it waited:
// what lies past the end now reads as zeros.
int CacheFile::ClipToSize(int64_t position, char* buffer, int bufferOffset, int count) {
  // With a size of 1000, a position of 900 and a count of 200, inside is 100 and the last 100
  // bytes are zeroed. A position past the end gives 0, so the whole range reads as zeros.
  int64_t inside = std::clamp<int64_t>(GetSize() - position, 0, count);
  std::memset(buffer + bufferOffset + inside, 0, static_cast<size_t>(count - inside));
  return static_cast<int>(inside);
}

// A waiter woken before its bytes arrived reports why: the stored error,
// else the failed round's.
int CacheFile::RoundError(int64_t position, int64_t count) {
  if (reader_ == nullptr || IsRangeAvailable(position, count)) return 0;
  int error = reader_->GetError();
  return error != 0 ? error : reader_->GetLastRoundError();
}

// Null means there is nothing to wait for: an empty range, no reader, or no event from the reader.
CountdownEvent* CacheFile::RequestRange(int64_t position, int64_t count, int owned) {
  if (count < 1 || reader_ == nullptr) return nullptr;
  return reader_->Enqueue(position, count, owned);
}

// The event is given back here, so the caller must not touch it afterwards. The switch only picks
// the log text; the reader's error is returned unchanged in every case.
int CacheFile::WaitForData(CountdownEvent* event) {
  if (event == nullptr) return 0;
  ReleaseWaitEvent(event);
  Write(kDetail, "\tsignal received");
  int error = reader_ != nullptr ? reader_->GetError() : 0;
  switch (error) {
    case 0:
      Write(kDetail, "\tdata available");
      break;
    case kReaderCancelled:
      Write(kDetail, "\treader cancelled");
      break;
    case kCacheInternalHandlerError:
      Write(kDetail, "\tbackend error");
      break;
    case kCacheInternalStorageOffline:
      Write(kWarning, "\tcache is offline");
      break;
    default:
      WriteFormat(kFailure, "Reading failed: %d", error);
      break;
  }
  return error;
}

void CacheFile::ReleaseWaitEvent(CountdownEvent* event) {
  if (event == nullptr) return;
  // Waits without a time limit, and only while the count shows that signals are still due.
  if (event->GetCount() > 0) event->GetWaitEvent()->Wait(-1);
  if (reader_ != nullptr) {
    reader_->Release(event);
  } else {
    // Without a reader to take the event back, it is destroyed and freed here.
    event->Destroy();
    delete event;
  }
}

// One tracked read over the zeroized range and the block reads: the range
// cannot move between the two, and the block lookups may still create.
int CacheFile::CopyFromBlocks(int64_t position, char* buffer, int bufferOffset, int count) {
  TrackedReadHold hold(block_lock_);
  int64_t last = position + count - 1;
  int64_t zs = zeroized_start_;
  int64_t ze = zeroized_end_;
  // Both ends of the range are inclusive. With zeroized bytes 100 to 199 and a read of 200 bytes
  // from 50, the tail of 50 bytes from 200 goes to buffer offset 150, the 100 zeros go to offset
  // 50, and count drops to 50 for the blocks before the range.
  if (count > 0 && zs != -1 && position <= ze && last >= zs) {
    if (last > ze) {
      int after = static_cast<int>(last - ze);
      int offset = bufferOffset + static_cast<int>(ze + 1 - position);
      if (int error = ReadBlocksRange(ze + 1, buffer, offset, after)) return error;
    }
    int64_t from = std::max(position, zs);
    int64_t to = std::min(ze, last);
    std::memset(buffer + bufferOffset + (from - position), 0, static_cast<size_t>(to - from + 1));
    // The read starts inside the zeroized range, so there is no part before it left to copy.
    if (zs <= position) return 0;
    count = static_cast<int>(zs - position);
  }
  return ReadBlocksRange(position, buffer, bufferOffset, count);
}

// Copies block by block, each step ending at a block boundary or at the end of the request. An
// error leaves the pieces already copied in the buffer.
int CacheFile::ReadBlocksRange(int64_t position, char* buffer, int bufferOffset, int count) {
  TrackedReadHold hold(block_lock_);
  while (count > 0) {
    cache_->MarkReadActivity(this);
    CacheBlock* block = nullptr;
    int error = GetOrCreateBlock(position, block);
    // Checked before the error, because GetOrCreateBlock can return 0 without a block when the
    // position is at or past the file's end.
    if (block == nullptr) {
      WriteFormat(kFailure, "Failed to obtain block, offset %lld", LogInt(position));
      return kCacheInternalIoFailed;
    }
    if (error != 0) return error;
    // GetEnd is the block's last byte, hence the + 1. For a block ending at 4095, a read of 200
    // bytes from 4000 takes 96 bytes here and the other 104 from the next block.
    int n = static_cast<int>(std::min<int64_t>(count, block->GetEnd() - position + 1));
    WriteFormat(kDetail, "\treading %d bytes from block %llX", n, LogHex(block->GetStart()));
    int read = 0;
    // bufferOffset + count is where the caller's range ends in the buffer. It stays the same from
    // step to step, as one grows by what the other loses.
    error = block->Read(position, n, buffer, bufferOffset + count, bufferOffset, &read);
    if (error != 0) return error;
    if (read != n) {
      WriteFormat(kFailure, "Only %d bytes have been read from block %llX", read,
                  LogHex(block->GetStart()));
      return kCacheInternalIoFailed;
    }
    position += n;
    bufferOffset += n;
    count -= n;
    WriteFormat(kDetail, "\tread succeeded; %d bytes left to read", count);
  }
  return 0;
}

// Rounds down to the block's first byte, which is its key in the map: with blocks of 4096,
// position 5000 gives 4096. Expects a position of 0 or more, since the remainder of a negative one
// is negative and would round up.
int64_t CacheFile::BlockStartOf(int64_t position) const {
  int64_t size = cache_->GetBlockSize();
  return position - position % size;
}

// Looks under the read hold first, so an existing block costs no write lock. A result of 0 does
// not promise a block: at or past the file's end block stays null.
int CacheFile::GetOrCreateBlock(int64_t position, CacheBlock*& block) {
  block = nullptr;
  int64_t key = BlockStartOf(position);
  TrackedReadHold hold(block_lock_);
  block = LookupBlock(key);
  if (block != nullptr) return 0;
  WriteHold write(block_lock_);
  // Looked up again because another thread may have added the block before the write lock was
  // gained.
  block = LookupBlock(key);
  if (block != nullptr) return 0;
  if (position >= GetSize()) return 0;
  CacheBlock* created = nullptr;
  if (CacheBlock::Create(this, position, &created) != 0) return kCacheInternalIoFailed;
  // Until the map has taken the block it belongs to this method, which must delete it if the add
  // fails.
  if (blocks_.Add(key, created) != CacheBlockMap::kAdded) {
    delete created;
    return kCacheInternalIoFailed;
  }
  // A local file's block is born changed.
  if (created->IsChanged()) IncrementChangedBlocks();
  block = created;
  return 0;
}

// Returns 1 if the block exists and never creates one. The lock is released before the return, so
// it no longer covers the block handed back.
int CacheFile::FindBlock(int64_t position, CacheBlock*& block) {
  block_lock_.LockRead();
  block = LookupBlock(position);
  block_lock_.UnlockRead();
  return block != nullptr;
}

// Accepts any position inside the block. Takes no lock itself, so the caller must hold
// block_lock_.
CacheBlock* CacheFile::LookupBlock(int64_t position) {
  CacheBlock** found = blocks_.Get(BlockStartOf(position));
  return found != nullptr ? *found : nullptr;
}

// Splits the range around the zeroized bytes just as CopyFromBlocks does, so the two agree on
// which bytes need blocks. Zeroized bytes count as available without any block, and so does an
// empty range.
int CacheFile::IsRangeAvailable(int64_t position, int64_t count) {
  if (IsLocalOrPassthrough()) return 1;
  TrackedReadHold hold(block_lock_);
  int64_t last = position + count - 1;
  int64_t zs = zeroized_start_;
  int64_t ze = zeroized_end_;
  if (count > 0 && zs != -1 && position <= ze && last >= zs) {
    if (last > ze && !IsRangeAvailableInBlocks(ze + 1, last - ze)) return 0;
    if (zs <= position) return 1;
    count = zs - position;
  }
  return IsRangeAvailableInBlocks(position, count);
}

// Follows runs of available bytes from block to block; the first gap ends the walk with 0.
int CacheFile::IsRangeAvailableInBlocks(int64_t position, int64_t count) {
  TrackedReadHold hold(block_lock_);
  int64_t last = position + count - 1;
  while (count > 0) {
    CacheBlock* block = LookupBlock(position);
    if (block == nullptr) {
      WriteFormat(kDetail, "\tnot all data available in range %lld to %lld, block %llX not found",
                  LogInt(position), LogInt(last), LogHex(BlockStartOf(position)));
      return 0;
    }
    int64_t runStart = 0;
    int64_t runCount = 0;
    if (!block->FindAvailableRange(position, &runStart, &runCount)) {
      WriteFormat(kDetail, "\tnot all data available in range %lld to %lld, no data",
                  LogInt(position), LogInt(last));
      return 0;
    }
    // The run starts later, so the byte at position itself is missing.
    if (runStart != position) return 0;
    // The request ends in this block, so the run alone has to cover what is left.
    if (block->GetStart() + block->GetSize() - position >= count) return runCount >= count;
    // The request goes on into the next block, so the run must reach this block's last byte. In a
    // block ending at 4095, a run of 96 from 4000 passes because 4096 is beyond the end, while a
    // run of 90 stops at 4090 and leaves a gap.
    if (runStart + runCount <= block->GetEnd()) return 0;
    position += runCount;
    count -= runCount;
  }
  return 1;
}

// Returns the offset of the last missing byte in the range, or -1 if nothing is missing. The part
// after the zeroized range is searched first, as a gap there lies behind any gap in front of it.
int64_t CacheFile::FindLastUnavailable(int64_t position, int64_t count) {
  TrackedReadHold hold(block_lock_);
  int64_t last = position + count - 1;
  int64_t zs = zeroized_start_;
  int64_t ze = zeroized_end_;
  if (count > 0 && zs != -1 && position <= ze && last >= zs) {
    if (last > ze) {
      int64_t found = FindLastUnavailableInBlocks(ze + 1, last - ze);
      if (found >= 0) return found;
    }
    if (zs <= position) return -1;
    count = zs - position;
  }
  return FindLastUnavailableInBlocks(position, count);
}

// Walks forward and overwrites found at each gap, so the last one remains.
int64_t CacheFile::FindLastUnavailableInBlocks(int64_t position, int64_t count) {
  TrackedReadHold hold(block_lock_);
  int64_t last = position + count - 1;
  int64_t found = -1;
  while (position <= last) {
    int64_t next = 0;
    CacheBlock* block = LookupBlock(position);
    int64_t runStart = 0;
    int64_t runCount = 0;
    if (block == nullptr) {
      // Without a block all of its bytes are missing, so the gap runs to where the next block
      // starts.
      next = BlockStartOf(position) + cache_->GetBlockSize();
      found = next - 1;
    } else if (!block->FindAvailableRange(position, &runStart, &runCount)) {
      found = block->GetEnd();
      next = block->GetEnd() + 1;
    } else {
      // The bytes up to the run's start are missing; the walk then goes on behind the run.
      if (runStart > position) found = runStart - 1;
      next = runStart + runCount;
    }
    position = next;
  }
  // A gap may reach past the request. With no block of 4096 at 0 and a request for 50 bytes from
  // 100, found is 4095 and is cut to 149. A found of -1 passes through unchanged.
  return std::min(found, last);
}

// Drops delivered bytes that lie past the file's current size: with a size of 1000, 200 bytes
// delivered at 900 store only the first 100. If the file now ends at or before position, nothing
// is stored and the result is 0.
int CacheFile::StoreReadData(int64_t position, const char* buffer, int bufferOffset, int count) {
  TrackedReadHold hold(block_lock_);
  int64_t room = GetSize() - position;
  if (count > room) count = static_cast<int>(std::max<int64_t>(room, 0));
  if (count < 1) return 0;
  return WriteToBlocks(position, buffer, bufferOffset, count, 0);
}

// Fills from position to the file's last byte. A negative position starts at 0, and one at or past
// the end does nothing.
int CacheFile::ZeroFillFrom(int64_t position) {
  TrackedReadHold hold(block_lock_);
  position = std::max<int64_t>(position, 0);
  int64_t size = GetSize();
  if (position >= size) return 0;
  return ZeroizeOutsideZeroized(position, size - 1, 0);
}

// [first, last] but the zeroized range, in up to two pieces.
int CacheFile::ZeroizeOutsideZeroized(int64_t first, int64_t last, int changed) {
  int64_t zs = zeroized_start_;
  int64_t ze = zeroized_end_;
  // No overlap, so the whole span goes in one piece. Otherwise, for a span of 50 to 249 and
  // zeroized bytes 100 to 199, the pieces are 50 bytes from 50 and 50 bytes from 200; a span
  // wholly inside the range has no piece at all.
  if (zs == -1 || ze < first || zs > last) return ZeroizeBlocks(first, last - first + 1, changed);
  if (zs > first) {
    if (int error = ZeroizeBlocks(first, zs - first, changed)) return error;
  }
  if (ze < last) return ZeroizeBlocks(ze + 1, last - ze, changed);
  return 0;
}

}  // namespace corvenna
