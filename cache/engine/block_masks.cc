/*
 * Tracks, with one bit per byte of a cache block, which bytes are available and which are changed,
 * and stores the two bit arrays in two vault streams named after the block. Load looks for the
 * streams and builds the object through Create; the range setters alter runs of bits and set
 * modified_, and Save writes both arrays and resets it. A changed bit may stand where nothing is
 * available, so the query for changed runs looks at both arrays together, and
 * DropChangedWhereAbsent removes such bits.
 */
#include "cache/engine/block_masks.h"

#include <algorithm>
#include <new>
#include <utility>

#include "cache/component/cache_object.h"
#include "cache/engine/cache_block.h"
#include "cache/engine/cache_block_streams.h"
#include "foundation/base/fatal.h"
#include "foundation/base/result_codes.h"
#include "foundation/text/lite_string.h"
#include "vault/api/vault_object.h"

namespace corvenna {
namespace {

// A run from start (a bit index or -1) up to the run's end, which
// next_other finds (-1 for the array's end).
bool ReportRun(int32_t start, int32_t next_other, int32_t bit_count, int32_t* out_start,
               int32_t* out_length) {
  if (start == -1) return false;
  // In a 10-bit array whose last run begins at 6, next_other is -1, so the end is 10 and the
  // length 4.
  int32_t end = next_other == -1 ? bit_count : next_other;
  *out_start = start;
  *out_length = end - start;
  return true;
}

constexpr const char* kAvailableSuffix = ":available";
constexpr const char* kChangedSuffix = ":changed";

void StreamPath(CacheBlock* block, const char* suffix, LiteString* path) {
  path->Append(block->GetPath(), suffix);
}

int StreamExists(CacheVault* vault, const LiteString& path, bool* exists) {
  int found = 0;
  int result = vault->FileExists(path.CStr(), found);
  if (result != 0) {
    DebugLog::WriteFormat(DebugLog::kFailure, "Vault's file exists failed: %s, IO error code: %d",
                          path.CStr(), result);
    return CacheObject::MapVaultError(result);
  }
  *exists = found != 0;
  return 0;
}

int LoadArray(CacheVault* vault, const LiteString& path, int32_t bit_count, BitArray* array) {
  std::unique_ptr<Stream> stream;
  if (int result = OpenBlockVaultStream(vault, path.CStr(), true, false, &stream)) {
    return CacheObject::MapVaultError(result);
  }
  int result = array->Load(*stream, bit_count);
  if (result != 0) {
    DebugLog::WriteFormat(DebugLog::kFailure, "Vault's file read failed: %s, IO error code: %d",
                          path.CStr(), result);
  }
  int closed = CloseBlockStream(&stream);
  return CacheObject::MapVaultError(result != 0 ? result : closed);
}

int SaveArray(CacheVault* vault, const LiteString& path, const BitArray& array) {
  std::unique_ptr<Stream> stream;
  if (int result = OpenBlockVaultStream(vault, path.CStr(), false, true, &stream)) {
    return CacheObject::MapVaultError(result);
  }
  int result = array.Save(*stream);
  // An error from closing counts as a failed save, since a write may fail only at that point; an
  // earlier error from Save takes precedence.
  int closed = CloseBlockStream(&stream);
  if (result == 0) result = closed;
  if (result != 0) {
    DebugLog::WriteFormat(DebugLog::kFailure, "Vault's file write failed: %s, IO error code: %d",
                          path.CStr(), result);
  }
  return CacheObject::MapVaultError(result);
}

int DeleteStream(CacheVault* vault, const LiteString& path) {
  bool exists = false;
  if (int result = StreamExists(vault, path, &exists)) return result;
  // A missing stream counts as deleted, so DeleteStreams can be repeated after it stopped halfway.
  if (!exists) return 0;
  int result = vault->DeleteFile(path.CStr());
  if (result != 0) {
    DebugLog::WriteFormat(DebugLog::kFailure, "Vault's delete file failed: %s, IO error code: %d",
                          path.CStr(), result);
  }
  return CacheObject::MapVaultError(result);
}

}  // namespace

int BlockMasks::Load(CacheBlock* block, int32_t block_length, bool create,
                     std::unique_ptr<BlockMasks>* out) {
  out->reset();
  CacheVault* vault = block->GetVault();
  if (vault == nullptr) return kCacheInternalCacheNotOpen;
  LiteString available;
  LiteString changed;
  StreamPath(block, kAvailableSuffix, &available);
  StreamPath(block, kChangedSuffix, &changed);
  bool both = false;
  // The flag ends up true only when both streams exist. One alone counts as none: without create,
  // *out stays null and the result is 0; with create, the block gets new masks and the lone stream
  // is not read.
  if (int result = StreamExists(vault, available, &both)) return result;
  if (both) {
    if (int result = StreamExists(vault, changed, &both)) return result;
  }
  if (!both && !create) return 0;
  std::unique_ptr<BlockMasks> masks;
  if (int result = Create(block, block_length, &masks)) return result;
  if (both) {
    if (int result = LoadArray(vault, available, block_length, &masks->available_)) return result;
    if (int result = LoadArray(vault, changed, block_length, &masks->changed_)) return result;
  }
  *out = std::move(masks);
  return 0;
}

int BlockMasks::DeleteStreams(CacheBlock* block) {
  CacheVault* vault = block->GetVault();
  if (vault == nullptr) return kCacheInternalCacheNotOpen;
  LiteString path;
  StreamPath(block, kAvailableSuffix, &path);
  if (int result = DeleteStream(vault, path)) return result;
  LiteString changed;
  StreamPath(block, kChangedSuffix, &changed);
  return DeleteStream(vault, changed);
}

int BlockMasks::Save() {
  CacheVault* vault = block_->GetVault();
  if (vault == nullptr) return kCacheInternalCacheNotOpen;
  LiteString available;
  LiteString changed;
  StreamPath(block_, kAvailableSuffix, &available);
  StreamPath(block_, kChangedSuffix, &changed);
  if (int result = SaveArray(vault, available, available_)) return result;
  if (int result = SaveArray(vault, changed, changed_)) return result;
  // Reached only when both arrays were written. After a failure modified_ keeps its value, so
  // unsaved masks still count as unsaved.
  modified_ = false;
  return 0;
}

int BlockMasks::Create(CacheBlock* block, int32_t block_length, std::unique_ptr<BlockMasks>* out) {
  std::unique_ptr<BlockMasks> masks(new (std::nothrow) BlockMasks(block));
  if (!masks) return kOutOfMemory;
  if (int result = masks->available_.Resize(block_length)) return result;
  if (int result = masks->changed_.Resize(block_length)) return result;
  *out = std::move(masks);
  return 0;
}

void BlockMasks::Clear() {
  available_.Fill(false);
  changed_.Fill(false);
  modified_ = false;
}

int BlockMasks::TruncateTo(int32_t length) {
  // When nothing below length is available, the masks are emptied and the result is 1, which is
  // not an error code. Otherwise the arrays keep their size and only the tail is cleared: 1024
  // bits cut to 300 lose the 724 bits from 300 on. length must not exceed GetLength().
  if (available_.IsRangeClear(0, length)) {
    Clear();
    return 1;
  }
  int32_t rest = GetLength() - length;
  available_.SetRange(length, rest, false);
  changed_.SetRange(length, rest, false);
  modified_ = true;
  return 0;
}

// Replaces the changed bits as well: with changed false, earlier changed marks in the range are
// lost.
void BlockMasks::SetAvailable(int32_t start, int32_t length, bool changed) {
  available_.SetRange(start, length, true);
  changed_.SetRange(start, length, changed);
  modified_ = true;
}

void BlockMasks::SetAllAvailable(bool changed) {
  available_.Fill(true);
  changed_.Fill(changed);
  modified_ = true;
}

void BlockMasks::SetChanged(int32_t start, int32_t length, bool changed) {
  changed_.SetRange(start, length, changed);
  modified_ = true;
}

void BlockMasks::MarkAvailableChanged(int32_t start, int32_t length) {
  // Checked here: the loop below may not touch the range at all.
  CORVENNA_ASSERT(start >= 0 && length >= 0 && start <= GetLength() - length,
                  "Byte range out of bounds in BlockMasks");
  int32_t end = start + length;
  // Walks the available runs and clips each to the range. With 0-99 and 200-299 available and the
  // range 50 to 250, it marks 50-99, then 200-249, and stops because the second run was cut at
  // end. Unavailable bytes between the runs are left as they were.
  for (int32_t run = available_.NextSet(start); run != -1 && run < end;) {
    int32_t run_end = available_.NextClear(run);
    if (run_end == -1 || run_end > end) run_end = end;
    changed_.SetRange(run, run_end - run, true);
    run = run_end < end ? available_.NextSet(run_end) : -1;
  }
  modified_ = true;
}

void BlockMasks::ForgetUnchanged(int32_t start, int32_t length) {
  CORVENNA_ASSERT(start >= 0 && length >= 0 && start <= GetLength() - length,
                  "Byte range out of bounds in BlockMasks");
  int32_t end = start + length;
  // Clears availability in the gaps between changed runs. With 20-29 changed and the range 0 to
  // 50, it clears 0-19, jumps to 30, finds no further changed bit and clears 30-49. If the changed
  // run reaches the array's end, NextClear gives -1 and nothing is left to clear.
  for (int32_t at = start; at < end;) {
    int32_t kept = changed_.NextSet(at);
    if (kept == -1 || kept > end) kept = end;
    if (kept > at) available_.SetRange(at, kept - at, false);
    if (kept == end) break;
    at = changed_.NextClear(kept);
    if (at == -1) break;
  }
  modified_ = true;
}

void BlockMasks::DropChangedWhereAbsent() {
  int32_t run = 0;
  int32_t length = 0;
  for (int32_t at = 0; NextUnavailableRun(at, &run, &length); at = run + length) {
    // modified_ is set only when a stray bit was found, so a pass that alters nothing does not
    // call for a save.
    if (!changed_.IsRangeClear(run, length)) {
      changed_.SetRange(run, length, false);
      modified_ = true;
    }
  }
}

bool BlockMasks::IsFull() const {
  return available_.IsAllSet();
}

bool BlockMasks::AllAvailableChanged() const {
  return BitArray::IsSubset(available_, changed_);
}

// A changed bit counts only where its byte is available, so this can be false while ChangedCount,
// which looks at changed_ alone, is above zero.
bool BlockMasks::HasChanged() const {
  return !BitArray::Disjoint(available_, changed_);
}

bool BlockMasks::AnyAvailable(int32_t start, int32_t length) const {
  return !available_.IsRangeClear(start, length);
}

int32_t BlockMasks::AvailableLength(int32_t start, int32_t max) const {
  // If start itself is unavailable, NextClear gives start back and the result is 0. With start
  // 100, the next gap at 350 and max 200, the run of 250 is cut to 200.
  int32_t gap = available_.NextClear(start);
  int32_t run = (gap == -1 ? GetLength() : gap) - start;
  return std::min(run, max);
}

int32_t BlockMasks::AvailableCount() const {
  return available_.CountAll();
}

int32_t BlockMasks::ChangedCount() const {
  return changed_.CountAll();
}

bool BlockMasks::NextAvailableRun(int32_t from, int32_t* start, int32_t* length) const {
  int32_t run = available_.NextSet(from);
  return ReportRun(run, run == -1 ? -1 : available_.NextClear(run), GetLength(), start, length);
}

bool BlockMasks::NextUnavailableRun(int32_t from, int32_t* start, int32_t* length) const {
  int32_t run = available_.NextClear(from);
  return ReportRun(run, run == -1 ? -1 : available_.NextSet(run), GetLength(), start, length);
}

bool BlockMasks::NextChangedRun(int32_t from, int32_t* start, int32_t* length) const {
  // The run ends at the first bit missing from either array, so a changed stretch with an
  // unavailable middle is reported as two runs.
  int32_t run = BitArray::NextSetInBoth(available_, changed_, from);
  int32_t end = run == -1 ? -1 : BitArray::NextNotInBoth(available_, changed_, run);
  return ReportRun(run, end, GetLength(), start, length);
}

}  // namespace corvenna
