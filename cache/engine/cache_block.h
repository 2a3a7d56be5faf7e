// CacheBlock: one block of a cached file, [start, end] of the cache's block
// size, stored as one vault file of the storage vault (or, with
// StoreDataInFiles, as a host data file while the vault file carries only
// the tags and masks). It knows which bytes are present and which are
// changed and not yet written back: fullness and changed in two tags, and
// for partial knowledge a BlockMasks pair saved as the streams
// ":available" and ":changed" of the block file.
//
// A block's data reaches its stream at once; its masks and tags reach the
// vault at its next Close (stream closed, masks, tags, then the mask streams
// no longer needed). So that a crash in between never makes stale bytes
// read as clean data, the first change after a save first records the tag
// BLOCK_TAG_CHANGING, and the next save clears it last. A block loaded with
// that tag keeps the bytes its saved masks call changed and forgets every
// other byte (it is fetched again).
//
// A write that fails keeps the block: changed bytes stay changed, the other
// bytes of the failed range stop counting as present.
//
// Thread safety: every data and mark operation holds the block's mutex; the
// idle sweep only tries it. Lock order: the file's blockLock before the
// block's mutex.
#ifndef CORVENNA_CACHE_ENGINE_CACHE_BLOCK_H_
#define CORVENNA_CACHE_ENGINE_CACHE_BLOCK_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "cache/engine/block_masks.h"
#include "foundation/component/stream.h"
#include "foundation/log/debug_log.h"
#include "foundation/sync/recursive_mutex.h"
#include "foundation/text/lite_string.h"

namespace corvenna {

class CacheFile;
class CacheObject;
class CacheVault;

enum CacheBlockTag : int {
  BLOCK_TAG_FULLNESS = 0x8000,
  BLOCK_TAG_CHANGED = 0x8001,
  // Present while the block's stream may hold bytes its saved state does
  // not describe.
  BLOCK_TAG_CHANGING = 0x8002,
};

class CacheBlock : public DebugLog {
 public:
  enum Fullness : int { kEmpty = 0, kPartial = 1, kFull = 2 };

  // position rounded down to the block size gives the start. A block of a
  // local file is born full and changed.
  CacheBlock(CacheFile* file, int64_t position);
  ~CacheBlock();
  CacheBlock(const CacheBlock&) = delete;
  CacheBlock& operator=(const CacheBlock&) = delete;

  // position in [0, file size].
  static int Create(CacheFile* file, int64_t position, CacheBlock** out);
  // A block found in the storage by its file name; 0x48000004 for a name
  // that is not a hexadecimal offset; the LoadProperties error otherwise,
  // with *out left null.
  static int Open(CacheFile* file, const char* name, CacheBlock** out);

  int64_t GetStart() const { return start_; }
  int64_t GetEnd() const { return end_; }
  int GetSize() const { return size_; }
  const char* GetName() const { return name_.CStr(); }
  const char* GetPath() const { return path_.CStr(); }
  CacheFile* GetFile() const { return file_; }
  CacheObject* GetCacheObject() const;
  CacheVault* GetVault() const;
  int GetFullness();
  int IsChanged();
  int64_t GetLastAccessTick();
  void SetLastAccessTick(int64_t tick);
  void SetTagsDirty(int dirty);
  void SetFullness(int fullness);
  void SetChanged(int changed);
  void InvalidateByteCounts();

  // Reads the present run at position (at most count bytes).
  int Read(int64_t position, int count, char* buffer, int bufferSize, int bufferOffset, int* read);
  // changed: written by the application (else data from the backend, which
  // never overwrites present bytes).
  int Write(int64_t position, const char* buffer, int bufferSize, int bufferOffset, int count,
            int changed, int* written);
  int Zeroize(int64_t position, int count, int changed, const char* zeroBuffer, int zeroBufferSize,
              int* done);
  int MarkChanged(int64_t position, int64_t count, int* done);
  int MarkUnchanged(int64_t position, int64_t count, int* done);

  // 1 when found; positions are file positions.
  int FindAvailableRange(int64_t position, int64_t* start, int64_t* count);
  int FindChangedRange(int64_t position, int64_t* start, int64_t* count);

  int GetAvailableBytes();
  int GetChangedBytes();
  void GetDataSizes(int* available, int* changed);

  // Drops the block's data (masks, block file, data file).
  int Clear();
  // Forgets every byte from position (start < position <= end).
  int ClearFrom(int64_t position);
  // Closes the stream and saves masks and tags that changed.
  int Close();
  // Close, only when the mutex is free and the stream was not used since
  // seenTick (the idle sweep).
  int CloseIdleStream(int64_t seenTick);
  int DeleteBlockFile(const char* path);

  int OpenStream(const char* path, int read, int write);
  int CloseStream(int release);

  int LoadProperties();
  int SaveProperties();

 private:
  int WriteStream(int64_t position, const char* data, int count, int changed, int* written);
  int WriteByFullness(int64_t offset, const char* data, int count, int changed, int* written);
  int WriteToEmpty(int64_t offset, const char* data, int count, int changed, int* written);
  int WriteChangedToFull(int64_t offset, const char* data, int count, int* written);
  int WriteChangedToPartial(int64_t offset, const char* data, int count, int* written);
  int WriteUnchangedToPartial(int64_t offset, const char* data, int count, int* written);
  // Writes at a block offset, zero-filling from the stream's end when the
  // offset lies past it.
  int WriteAt(int64_t offset, const char* data, int count);
  int StreamError();
  // A failed write keeps the bytes that were changed; the others of the
  // range stop counting as present.
  void ForgetUnchanged(int64_t offset, int64_t count);
  // Fullness and changed as the masks now say; drops masks not needed.
  void SettleMasks();
  int CreateMasks();
  int CreateFullMasks(bool changed);
  void DropMasks();
  int EmptyAndDeleteFile();
  void UpdateFullness(int fullness);
  void UpdateChanged(int changed);

  // Records BLOCK_TAG_CHANGING before the first change after a save.
  int NoteChanging();
  int LoadTags(bool* changing);
  int LoadMasks();
  // A saved state that contradicts itself (outside input) is refused or
  // reduced to what it can still mean.
  int CheckLoadedState();
  // What a block loaded with BLOCK_TAG_CHANGING may still trust.
  void TrustOnlyChanged();
  bool NeedsSave() const;
  int SaveState();
  int SaveEmptyState();

  RecursiveMutex mutex_;
  std::unique_ptr<BlockMasks> masks_;
  std::unique_ptr<Stream> stream_;
  int stream_can_read_ = 0;
  int stream_can_write_ = 0;
  int stream_in_use_ = 0;
  int available_bytes_ = -1;
  int changed_bytes_ = -1;
  int data_in_files_ = 0;
  int changed_ = 0;
  LiteString name_;
  int64_t start_ = 0;
  int64_t end_ = 0;
  int fullness_ = kEmpty;
  int tags_dirty_ = 0;
  // The block's vault file is known to exist (loaded, or opened since).
  int file_exists_ = 0;
  // BLOCK_TAG_CHANGING is saved and not yet cleared.
  int changing_saved_ = 0;
  // The vault may hold mask streams of this block.
  int masks_saved_ = 0;
  LiteString path_;
  CacheFile* file_;
  int size_ = 0;
  // Read by the idle sweep without the mutex: the sweep holds the open-block
  // list, which a block holding its mutex takes to register or unregister.
  std::atomic<int64_t> last_access_tick_{0};
};

}  // namespace corvenna

#endif  // CORVENNA_CACHE_ENGINE_CACHE_BLOCK_H_
