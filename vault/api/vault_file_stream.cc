/*
 * Puts a stream that several threads may share in front of one engine file handle. An operation
 * first counts itself as a user under the stream's mutex, then calls the engine with that mutex
 * released, and stores the answer as the stream's last error. Closing depends on its order: the
 * handle is taken away so that new operations are refused, the operations already counted are
 * waited for, and then the engine closes the handle.
 */
#include "vault/api/vault_file_stream.h"

#include <cerrno>
#include <utility>

#include "vault/api/vault_error_text.h"
#include "vault/storage/vault_result.h"

namespace corvenna {

VaultFileStream::Use::~Use() {
  // A hold that CheckUsable refused has no handle and was never counted, so it must not lower the
  // count.
  if (handle_ == nullptr) return;
  MutexLock lock(stream_->mutex_);
  // Notifying under the mutex keeps WaitForUsers from returning, and the stream from being
  // deleted, before the condition variable has been used.
  if (--stream_->users_ == 0) stream_->users_done_.notify_all();
}

VaultFileStream::VaultFileStream(VaultObject* vault, FileHandle* handle, bool canRead,
                                 bool canWrite)
    : vault_(vault), handle_(handle), can_read_(canRead), can_write_(canWrite) {
  if (vault_ != nullptr) listed_ = vault_->RegisterStream(this) == 0;
}

VaultFileStream::~VaultFileStream() {
  Close();
  {
    PlatMutexGuard guard(&VaultStreamLock);
    if (vault_ != nullptr && listed_) vault_->UnregisterStream(this);
    vault_ = nullptr;
  }
  SetLastError(0, nullptr);
}

void VaultFileStream::ForgetVault() {
  vault_ = nullptr;
}

const char* VaultFileStream::GetLastError() {
  MutexLock lock(mutex_);
  return last_error_text_.get();
}

int VaultFileStream::GetLastErrorCode() {
  MutexLock lock(mutex_);
  return last_error_code_;
}

int VaultFileStream::SetLastError(int code, const char*) {
  // The text is made before the mutex is taken, so the lock covers just the swap. Code 0 stores no
  // text.
  OwnedText text = code != 0 ? VaultErrorText(code) : nullptr;
  MutexLock lock(mutex_);
  last_error_code_ = code;
  last_error_text_ = std::move(text);
  return code;
}

int VaultFileStream::UnusableCode() const {
  // Tested before the handle, because TakeHandle also nulls handle_: the other way round a closed
  // stream would report EBADF.
  if (closed_) return kVaultFileClosedUnexpectedly;
  return handle_ == nullptr ? EBADF : 0;
}

int VaultFileStream::CheckUsable(Use* use) {
  int code = 0;
  {
    // The test and the count share one lock, so TakeHandle cannot come between them. The block
    // ends before SetLastError, which takes the same mutex again.
    MutexLock lock(mutex_);
    code = UnusableCode();
    if (code == 0) {
      ++users_;
      use->handle_ = handle_;
      return 0;
    }
  }
  return SetLastError(code, nullptr);
}

bool VaultFileStream::Supports(Capability capability) {
  Use use(this);
  if (CheckUsable(&use) != 0) return false;
  switch (capability) {
    case Capability::kRead:
      return can_read_;
    case Capability::kWrite:
      return can_write_;
    case Capability::kSeek:
      return true;
  }
  return false;
}

int64_t VaultFileStream::GetPosition() {
  Use use(this);
  if (CheckUsable(&use) != 0) return -1;
  uint64_t position = 0;
  if (Record(VaultApiGetPosition(use.handle(), &position)) != 0) return -1;
  return static_cast<int64_t>(position);
}

int64_t VaultFileStream::GetLength() {
  Use use(this);
  if (CheckUsable(&use) != 0) return -1;
  uint64_t size = 0;
  if (Record(VaultApiGetSize(use.handle(), &size)) != 0) return -1;
  return static_cast<int64_t>(size);
}

int VaultFileStream::SetLength(int64_t length) {
  Use use(this);
  if (int code = CheckUsable(&use)) return code;
  return Record(VaultApiSetSize(use.handle(), static_cast<uint64_t>(length)));
}

int VaultFileStream::Read(std::span<std::byte> buffer, int* done) {
  // Cleared first, so an early return or an engine error leaves a count of 0.
  if (done != nullptr) *done = 0;
  Use use(this);
  if (int code = CheckUsable(&use)) return code;
  uint32_t count = 0;
  int result =
      VaultApiRead(use.handle(), buffer.data(), static_cast<uint32_t>(buffer.size()), &count);
  if (result == kVaultSeekBeyondEof) return Record(0);
  if (result == 0 && done != nullptr) *done = static_cast<int>(count);
  return Record(result);
}

int VaultFileStream::Write(std::span<const std::byte> buffer, int* done) {
  if (done != nullptr) *done = 0;
  Use use(this);
  if (int code = CheckUsable(&use)) return code;
  uint32_t count = 0;
  int result =
      VaultApiWrite(use.handle(), buffer.data(), static_cast<uint32_t>(buffer.size()), &count);
  if (result == 0 && done != nullptr) *done = static_cast<int>(count);
  return Record(result);
}

int VaultFileStream::Seek(int64_t offset, Origin origin, int64_t* newPosition) {
  if (newPosition != nullptr) *newPosition = 0;
  Use use(this);
  if (int code = CheckUsable(&use)) return code;
  uint64_t position = 0;
  int result = VaultApiSeek(use.handle(), offset, static_cast<uint16_t>(origin), &position);
  // A refused seek reports where the stream stayed, as the engine does.
  if (newPosition != nullptr) *newPosition = static_cast<int64_t>(position);
  return Record(result);
}

int VaultFileStream::Flush() {
  // A stream without write access answers 0 even when closed, and its last error stays as it was.
  if (!can_write_) return 0;
  Use use(this);
  if (int code = CheckUsable(&use)) return code;
  return Record(VaultApiFlushFile(use.handle()));
}

FileHandle* VaultFileStream::TakeHandle() {
  int code = 0;
  {
    MutexLock lock(mutex_);
    code = UnusableCode();
    if (code == 0) {
      // A stream built without a handle does not get here, so it keeps reporting EBADF.
      closed_ = true;
      return std::exchange(handle_, nullptr);
    }
  }
  SetLastError(code, nullptr);
  return nullptr;
}

void VaultFileStream::WaitForUsers() {
  MutexLock lock(mutex_);
  while (users_ > 0) lock.Wait(users_done_);
}

int VaultFileStream::Close() {
  FileHandle* handle = nullptr;
  {
    PlatMutexGuard guard(&VaultStreamLock);
    handle = TakeHandle();
  }
  // Of two racing closes one gets the handle; the other returns 0 at once, without waiting for the
  // users.
  if (handle == nullptr) return 0;
  WaitForUsers();
  // The engine frees the handle whatever its close answers.
  return Record(VaultApiCloseFile(handle));
}

}  // namespace corvenna
