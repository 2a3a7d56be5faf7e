// VaultFileStream: the Stream over one open file or stream of a vault, a
// thin layer over the engine's file-handle functions that keeps the result
// of its last operation as its own last error (code and vault text).
//
// Ownership: the stream owns its engine handle until Close (or its vault's
// Close) takes it; the object itself lives until it is deleted, listed in its
// vault's stream list, and every later operation fails with -29.
//
// Threads: any thread may call any operation at any time. Reads and writes
// are serialised by the engine's handle, not here. An operation that has
// begun on the handle keeps it alive: Close, from the stream or from its
// vault, waits for every such operation to return before the engine frees
// the handle. The last error is the stream's, shared by its threads; the
// text GetLastError returns stays valid until the next operation.
#ifndef CORVENNA_VAULT_API_VAULT_FILE_STREAM_H_
#define CORVENNA_VAULT_API_VAULT_FILE_STREAM_H_

#include <condition_variable>
#include <cstdint>
#include <span>

#include "foundation/base/mutex.h"
#include "foundation/base/owned_memory.h"
#include "foundation/base/thread_annotations.h"
#include "foundation/component/stream.h"
#include "vault/api/vault_c_api.h"
#include "vault/api/vault_object.h"

namespace corvenna {

class VaultFileStream : public Stream, public VaultStreamEntry {
 public:
  // Joins the vault's stream list when a vault is given; Listed() tells
  // whether that worked (memory may run out).
  VaultFileStream(VaultObject* vault, FileHandle* handle, bool canRead, bool canWrite);
  ~VaultFileStream() override;

  int64_t GetPosition() override;
  const char* GetLastError() override;
  int GetLastErrorCode() override;
  // The text argument is ignored: the vault text of the code is kept.
  int SetLastError(int code, const char* text) override;
  bool Supports(Capability capability) override;
  int64_t GetLength() override;
  int SetLength(int64_t length) override;
  // At or past the end: 0 with 0 bytes done.
  int Read(std::span<std::byte> buffer, int* done) override;
  int Write(std::span<const std::byte> buffer, int* done) override;
  int Seek(int64_t offset, Origin origin, int64_t* newPosition) override;
  int Flush() override;
  // 0 on a stream already closed (its last error then says -29). The handle
  // is gone after the engine's close whatever it answered; a failure is
  // recorded and returned.
  int Close() override;

  bool Listed() const { return listed_; }

  // The vault's side (VaultStreamLock held): its Close closes the stream,
  // its destructor makes the stream forget it.
  int CloseStream() override { return Close(); }
  void ForgetVault() override;

 private:
  // An operation's hold on the handle, taken by CheckUsable.
  class Use {
   public:
    explicit Use(VaultFileStream* stream) : stream_(stream) {}
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    FileHandle* handle() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

   private:
    friend class VaultFileStream;
    VaultFileStream* stream_;
    FileHandle* handle_ = nullptr;
  };

  // 0 with the handle held for use, or the code recorded: 9 for a stream
  // that never had a handle, -29 for a closed one.
  int CheckUsable(Use* use);
  int UnusableCode() const CORVENNA_REQUIRES(mutex_);
  // Records an engine result as the last error; returns it.
  int Record(int result) { return SetLastError(result, nullptr); }
  // Takes the handle away from new operations; null when closed already.
  FileHandle* TakeHandle();
  void WaitForUsers();

  Mutex mutex_;
  std::condition_variable users_done_;
  int last_error_code_ CORVENNA_GUARDED_BY(mutex_) = 0;
  OwnedText last_error_text_ CORVENNA_GUARDED_BY(mutex_);
  VaultObject* vault_;  // guarded by VaultStreamLock once constructed
  bool listed_ = false;
  FileHandle* handle_ CORVENNA_GUARDED_BY(mutex_);
  const bool can_read_;
  const bool can_write_;
  bool closed_ CORVENNA_GUARDED_BY(mutex_) = false;
  int users_ CORVENNA_GUARDED_BY(mutex_) = 0;
};

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_VAULT_FILE_STREAM_H_
