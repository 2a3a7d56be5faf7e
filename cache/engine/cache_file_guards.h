// Scoped holds of a cached file's locks for its read and write paths: the
// sides of blockLock and the writer's lock (a file without a writer, as
// before its first open, has none to take).
#ifndef CORVENNA_CACHE_ENGINE_CACHE_FILE_GUARDS_H_
#define CORVENNA_CACHE_ENGINE_CACHE_FILE_GUARDS_H_

#include "cache/engine/file_writer.h"
#include "foundation/sync/shared_lock.h"

namespace corvenna {

// A tracked read: the holder may take the write side inside it.
class TrackedReadHold {
 public:
  explicit TrackedReadHold(SharedLock& lock) : lock_(lock) { lock_.LockReadTracked(); }
  ~TrackedReadHold() { lock_.UnlockReadTracked(); }
  TrackedReadHold(const TrackedReadHold&) = delete;
  TrackedReadHold& operator=(const TrackedReadHold&) = delete;

 private:
  SharedLock& lock_;
};

class WriteHold {
 public:
  explicit WriteHold(SharedLock& lock) : lock_(lock) { lock_.LockWrite(); }
  ~WriteHold() { lock_.UnlockWrite(); }
  WriteHold(const WriteHold&) = delete;
  WriteHold& operator=(const WriteHold&) = delete;

 private:
  SharedLock& lock_;
};

class WriterHold {
 public:
  explicit WriterHold(FileWriter* writer) : writer_(writer) {
    if (writer_ != nullptr) writer_->Lock();
  }
  ~WriterHold() {
    if (writer_ != nullptr) writer_->Unlock();
  }
  WriterHold(const WriterHold&) = delete;
  WriterHold& operator=(const WriterHold&) = delete;

 private:
  FileWriter* writer_;
};

}  // namespace corvenna

#endif  // CORVENNA_CACHE_ENGINE_CACHE_FILE_GUARDS_H_
