// BlockDataFile: the Stream over the host file that holds one cache block's
// bytes when the cache keeps block data in files; the block's vault file then
// carries only its tags and masks.
//
// Host layout: a cached file's data directory is location + "/" + its
// directory path (which begins with "/", so the text holds "//"), made with
// mode 0700; a block's data file is that directory + "/" + the block name,
// made with mode 0600. A directory path with a ".." component, or one that
// names the location itself, and a name that is not one plain component are
// refused with kCacheInternalInvalidParameter, so that no call reaches
// outside the file's own directory.
//
// Small transfers go through one 4096-byte buffer that holds either bytes
// read ahead or bytes written and not yet in the file, never both; the
// logical position is the descriptor's position + read-ahead consumed -
// read-ahead held + pending bytes. Transfers of 4096 bytes or more bypass it.
// Pending bytes that fail to reach the file stay pending, so a later Flush
// or Close can still write them.
//
// Results are 0, a cache code or an errno value, kept as the last error.
// Not thread-safe: the owning block's mutex guards it.
#ifndef CORVENNA_CACHE_ENGINE_BLOCK_DATA_FILE_H_
#define CORVENNA_CACHE_ENGINE_BLOCK_DATA_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "foundation/base/owned_memory.h"
#include "foundation/component/stream.h"

namespace corvenna {

class BlockDataFile : public Stream {
 public:
  static constexpr uint32_t kBufferSize = 4096;

  // Opens (creating when missing) the block's data file, read-write, write-
  // only or read-only by the flags. On failure the stream has no descriptor
  // and GetLastErrorCode says why.
  BlockDataFile(const char* location, const char* directory_path, const char* name, bool read,
                bool write);
  ~BlockDataFile() override;

  bool IsOpen() const { return fd_ >= 0; }

  int64_t GetPosition() override;
  const char* GetLastError() override { return nullptr; }
  int GetLastErrorCode() override { return last_error_; }
  int SetLastError(int code, const char* text) override;
  // False for everything without a descriptor; seeking needs only that.
  bool Supports(Capability capability) override;
  // The file's length with the pending bytes counted; -1 on failure.
  int64_t GetLength() override;
  // Truncates or extends the file; the position stays.
  int SetLength(int64_t length) override;
  int Read(std::span<std::byte> buffer, int* done) override;
  int Write(std::span<const std::byte> buffer, int* done) override;
  int Seek(int64_t offset, Origin origin, int64_t* new_position) override;
  // Writes the pending bytes.
  int Flush() override;
  // Writes the pending bytes, syncs a written file's data (and, for a file
  // the open made, its directory entries) and closes the descriptor. When the pending bytes cannot
  // be written the descriptor is kept, so that Close can be called again; a failed sync or close
  // still releases it. Closing a closed stream does nothing.
  int Close() override;

  // Deletes a block's data file, then its directory when that is empty.
  static int Delete(const char* location, const char* directory_path, const char* name);
  // Deletes every regular file with a hexadecimal name in the data directory,
  // then the directory when that is empty; 0 or the last errno met.
  static int RemoveDirectory(const char* location, const char* directory_path);

 private:
  int Open(const char* location, const char* directory_path, const char* name, bool read,
           bool write);
  int Finish(int code) {
    last_error_ = code;
    return code;
  }
  int CheckAccess(bool allowed) const;
  int64_t LogicalPosition() const;
  bool InReadAhead(int64_t position) const;
  void ClearBuffer();
  int EnsureBuffer();

  int Refill(bool* at_end);
  int ReadFromDescriptor(std::span<std::byte> buffer, int* done);
  int WriteToDescriptor(std::span<const std::byte> buffer, int* done);
  size_t TakeReadAhead(std::span<std::byte> buffer);
  size_t AppendPending(std::span<const std::byte> buffer);
  int SyncBuffer();
  int DropReadAhead();
  int SeekRaw(int64_t offset, int whence, int64_t* position);
  int SyncData();
  // A file or directory made by the open reaches storage with its parent's
  // entry for it.
  int SyncNewEntries();
  int ReleaseDescriptor();

  int fd_ = -1;
  std::unique_ptr<std::byte, FreeDeleter> buffer_;
  int64_t os_position_ = 0;
  uint32_t buffer_pos_ = 0;
  uint32_t buffer_fill_ = 0;
  uint32_t pending_write_ = 0;
  int last_error_ = 0;
  bool can_read_ = false;
  bool can_write_ = false;
  // Bytes reached the file since it was opened or last synced.
  bool unsynced_ = false;
  // The directories whose entries the open added, synced by the first
  // successful Close: the data directory (a new file), the location (a new
  // data directory).
  OwnedText new_file_parent_;
  OwnedText new_directory_parent_;
};

}  // namespace corvenna

#endif  // CORVENNA_CACHE_ENGINE_BLOCK_DATA_FILE_H_
