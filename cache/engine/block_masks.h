// BlockMasks: which bytes of a cache block are present ("available") and
// which of those the application wrote and are not yet written back
// ("changed"), one bit per byte of the block in each of two BitArrays.
//
// The masks belong to one CacheBlock, which owns them and names the vault
// file under whose streams ":available" and ":changed" they are saved; the
// block hands in its length (end - start + 1) when it makes them. Every
// update marks the masks modified, so that the block's close knows to save
// them; Clear resets that.
//
// Offsets are bytes of the block, [0, block length); a range outside the
// block is a broken invariant and stops the process. Not thread-safe: the
// block's mutex guards the masks.
#ifndef CORVENNA_CACHE_ENGINE_BLOCK_MASKS_H_
#define CORVENNA_CACHE_ENGINE_BLOCK_MASKS_H_

#include <cstdint>
#include <memory>

#include "cache/engine/bit_array.h"
#include "foundation/log/debug_log.h"

namespace corvenna {

class CacheBlock;

class BlockMasks : public DebugLog {
 public:
  // New masks for block, every byte absent and unchanged, not modified. 0, or
  // kOutOfMemory with *out left empty.
  static int Create(CacheBlock* block, int32_t block_length, std::unique_ptr<BlockMasks>* out);

  // The block's saved masks. When both streams exist, masks loaded from
  // them; else with create new clear masks, without it *out stays empty. 0
  // or the mapped error, with *out empty.
  static int Load(CacheBlock* block, int32_t block_length, bool create,
                  std::unique_ptr<BlockMasks>* out);
  // Deletes each of the block's mask streams that exists; the first error
  // (mapped) ends it.
  static int DeleteStreams(CacheBlock* block);

  BlockMasks(const BlockMasks&) = delete;
  BlockMasks& operator=(const BlockMasks&) = delete;

  CacheBlock* GetBlock() const { return block_; }
  const BitArray& GetAvailable() const { return available_; }
  const BitArray& GetChanged() const { return changed_; }
  int32_t GetLength() const { return available_.GetBitCount(); }

  // Writes ":available", then ":changed" under the block's current path;
  // the modified mark is cleared only when both are saved. 0 or the first
  // error (mapped).
  int Save();

  // Clears both arrays and the modified mark; streams saved earlier stay.
  void Clear();
  // Forgets everything from length on. When nothing present is left before
  // it (always for 0), clears the masks and returns 1; else 0.
  int TruncateTo(int32_t length);

  // Marks the range present, and changed or unchanged.
  void SetAvailable(int32_t start, int32_t length, bool changed);
  void SetAllAvailable(bool changed);
  // Sets or clears only the changed bits of the range.
  void SetChanged(int32_t start, int32_t length, bool changed);
  // Marks changed the bytes of the range that are present; absent bytes
  // stay as they are.
  void MarkAvailableChanged(int32_t start, int32_t length);
  // Marks absent the bytes of the range that are not changed.
  void ForgetUnchanged(int32_t start, int32_t length);
  // Clears the changed bits of absent bytes (loaded masks are outside
  // input).
  void DropChangedWhereAbsent();

  // Every byte present.
  bool IsFull() const;
  // Every present byte changed (true when none is present).
  bool AllAvailableChanged() const;
  // Some byte both present and changed.
  bool HasChanged() const;
  bool AnyAvailable(int32_t start, int32_t length) const;
  // Present bytes in a row from start, at most max (>= 0).
  int32_t AvailableLength(int32_t start, int32_t max) const;
  int32_t AvailableCount() const;
  int32_t ChangedCount() const;

  // The first run at or after from (at most the block length) of present,
  // absent, or present and changed bytes, up to the first byte not of its
  // kind or the block end; false when there is none.
  bool NextAvailableRun(int32_t from, int32_t* start, int32_t* length) const;
  bool NextUnavailableRun(int32_t from, int32_t* start, int32_t* length) const;
  bool NextChangedRun(int32_t from, int32_t* start, int32_t* length) const;

  bool IsModified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }

 private:
  explicit BlockMasks(CacheBlock* block) : block_(block) {}

  CacheBlock* block_;
  BitArray available_;
  BitArray changed_;
  bool modified_ = false;
};

}  // namespace corvenna

#endif  // CORVENNA_CACHE_ENGINE_BLOCK_MASKS_H_
