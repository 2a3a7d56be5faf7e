#include "vault/objects/file_handle.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <new>
#include <thread>

#include "vault/objects/cluster_buffer.h"
#include "vault/objects/dir_find.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/stream_keys.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Block numbers are u32 and 0xFFFFFFFF marks "none": a file holds at most
// 0xFFFFFFFE blocks.
constexpr uint64_t kMaxFileBlocks = 0xFFFFFFFEull;

uint64_t LargestFileSize(const DataStream* stream) {
  return kMaxFileBlocks * stream->payload;
}

bool RangeFits(const DataStream* stream, uint64_t offset, uint64_t length) {
  uint64_t limit = LargestFileSize(stream);
  return length <= limit && offset <= limit - length;
}

// The stream's owner as read without its lock, while a move of the stream
// to another object may write it; every owner is of the same registry.
ObjectNode* OwnerOf(DataStream* stream) {
  return std::atomic_ref<ObjectNode*>(stream->owner).load();
}

// Locks the stream's owner; the owner changes only under its own lock (a
// stream moved to another object), so it is read again once held.
ObjectNode* LockOwner(DataStream* stream) {
  for (;;) {
    ObjectNode* owner = OwnerOf(stream);
    ObjectLock(owner);
    if (stream->owner == owner) return owner;
    ObjectUnlock(owner);
  }
}

void LinkHandle(DataStream* stream, FileHandle* handle) {
  handle->next = stream->handles;
  stream->handles = handle;
  ++stream->handle_count;
  stream->deny_read += handle->access.deny_read != 0 ? 1 : 0;
  stream->deny_write += handle->access.deny_write != 0 ? 1 : 0;
}

void UnlinkHandle(DataStream* stream, FileHandle* handle) {
  for (FileHandle** link = &stream->handles; *link != nullptr; link = &(*link)->next) {
    if (*link != handle) continue;
    *link = handle->next;
    --stream->handle_count;
    stream->deny_read -= handle->access.deny_read != 0 ? 1 : 0;
    stream->deny_write -= handle->access.deny_write != 0 ? 1 : 0;
    break;
  }
  handle->next = nullptr;
}

int CheckShare(const DataStream* stream, const HandleAccess& access) {
  bool read_denied = access.can_read != 0 && stream->deny_read != 0;
  bool write_denied = access.can_write != 0 && stream->deny_write != 0;
  return read_denied || write_denied ? kVaultSharingViolation : kVaultOk;
}

// The unmount clears the link of a handle whose close found the registry
// closing; until then the stream still lists the handle.
void WaitForUnlink(FileHandle* handle) {
  for (;;) {
    {
      PlatMutexGuard guard(&handle->mutex);
      if (handle->stream == nullptr) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// One call on a handle: its stream with the owner's object lock held,
// counted as a registry operation. -29 when the handle is closed or the
// vault closing; the stream's pending error when one is set.
class HandleCall {
 public:
  explicit HandleCall(FileHandle* handle) : handle_(handle) { result_ = Enter(); }
  ~HandleCall() { Leave(); }
  HandleCall(const HandleCall&) = delete;
  HandleCall& operator=(const HandleCall&) = delete;

  int result() const { return result_; }
  DataStream* stream() const { return stream_; }

  // Corruption met by the call stays pending for every later call.
  int Finish(int result) {
    if (result == kVaultCorrupted && stream_->pending_error == kVaultOk)
      stream_->pending_error = result;
    return result;
  }

 private:
  int Enter() {
    PlatMutexGuard guard(&handle_->mutex);
    DataStream* stream = handle_->stream;
    if (stream == nullptr) return kVaultFileClosedUnexpectedly;
    registry_ = OwnerOf(stream)->registry;
    if (EnterOperation(registry_) != kVaultOk) {
      registry_ = nullptr;
      return kVaultFileClosedUnexpectedly;
    }
    owner_ = LockOwner(stream);
    stream_ = stream;
    return stream->pending_error;
  }

  void Leave() {
    if (owner_ != nullptr) ObjectUnlock(owner_);
    if (registry_ != nullptr) LeaveOperation(registry_);
  }

  FileHandle* handle_;
  DataStream* stream_ = nullptr;
  ObjectNode* owner_ = nullptr;
  ObjectRegistry* registry_ = nullptr;
  int result_ = kVaultOk;
};

enum class Needs { kOpen, kRead, kWrite };

int CheckAccess(const FileHandle* handle, Needs needs) {
  if (needs == Needs::kRead && handle->access.can_read == 0) return kVaultAccessDenied;
  if (needs == Needs::kWrite && handle->access.can_write == 0) return kVaultAccessDenied;
  return kVaultOk;
}

// Runs work(stream) inside a handle call that has the access needed.
template <typename Work>
int WithStream(FileHandle* handle, Needs needs, Work work) {
  HandleCall call(handle);
  if (call.result() != kVaultOk) return call.result();
  int result = CheckAccess(handle, needs);
  if (result != kVaultOk) return result;
  return call.Finish(work(call.stream()));
}

int ReadAt(DataStream* stream, uint64_t offset, void* buffer, uint32_t length,
           uint32_t* bytes_read) {
  *bytes_read = 0;
  if (!RangeFits(stream, offset, length)) return kVaultInvalidParameter;
  return DataStreamRead(stream, offset, buffer, length, bytes_read);
}

int WriteAt(DataStream* stream, uint64_t offset, const void* data, uint32_t length,
            uint32_t* bytes_written) {
  *bytes_written = 0;
  if (!RangeFits(stream, offset, length)) return kVaultInvalidParameter;
  return DataStreamWrite(stream, offset, data, length, bytes_written);
}

int SetSize(DataStream* stream, uint64_t size, uint8_t allocation_only) {
  if (size > LargestFileSize(stream)) return kVaultInvalidParameter;
  return DataStreamSetSize(stream, size, allocation_only);
}

int SeekBase(const FileHandle* handle, const DataStream* stream, uint32_t origin, uint64_t* base) {
  switch (origin) {
    case kSeekFromStart:
      *base = 0;
      return kVaultOk;
    case kSeekFromPosition:
      *base = handle->position;
      return kVaultOk;
    case kSeekFromEnd:
      *base = DataStreamLogicalSize(stream);
      return kVaultOk;
    default:
      return kVaultInvalidParameter;
  }
}

int SeekTarget(uint64_t base, int64_t offset, uint64_t* target) {
  if (offset < 0) {
    uint64_t back = 0 - static_cast<uint64_t>(offset);
    if (back > base) return kVaultInvalidParameter;
    *target = base - back;
    return kVaultOk;
  }
  uint64_t ahead = static_cast<uint64_t>(offset);
  if (ahead > std::numeric_limits<uint64_t>::max() - base) return kVaultInvalidParameter;
  *target = base + ahead;
  return kVaultOk;
}

int AttachWithHandle(ObjectNode* node, const HandleAccess& access, const StreamPasswords& passwords,
                     FileHandle** handle) {
  DataStream* stream = nullptr;
  int result = ObjectAttachStream(node, passwords, nullptr, &stream);
  if (result != kVaultOk) return result;
  // Once attached, an exchange of file data may move the stream to
  // another object: its owner is the lock to take, and the object to give
  // the use back to.
  ObjectNode* owner = LockOwner(stream);
  result = CheckShare(stream, access);
  if (result == kVaultOk) result = FileHandleCreate(stream, access, handle);
  if (result == kVaultOk) {
    ObjectUnlock(owner);
    return kVaultOk;
  }
  ObjectDetachStreamLocked(&owner, 0, 0, result);
  return result;
}

}  // namespace

int FileHandleCreate(DataStream* stream, const HandleAccess& access, FileHandle** handle) {
  *handle = nullptr;
  auto* created = new (std::nothrow) FileHandle;
  if (created == nullptr) return kVaultOutOfMemory;
  if (PlatMutexInit(&created->mutex) != 0) {
    delete created;
    return kVaultOutOfMemory;
  }
  created->mutex_ready = 1;
  created->access = access;
  created->stream = stream;
  LinkHandle(stream, created);
  *handle = created;
  return kVaultOk;
}

int ObjectOpenDataHandle(ObjectNode* node, const HandleAccess& access,
                         const StreamPasswords& passwords, FileHandle** handle) {
  *handle = nullptr;
  // Counted: a handle linked after the unmount closed the streams would
  // keep a freed one.
  ObjectRegistry* registry = node->registry;
  if (EnterOperation(registry) != kVaultOk) return kVaultFileClosedUnexpectedly;
  int result = AttachWithHandle(node, access, passwords, handle);
  LeaveOperation(registry);
  return result;
}

int StreamRead(FileHandle* handle, void* buffer, uint32_t length, uint32_t* bytes_read) {
  return WithStream(handle, Needs::kRead, [&](DataStream* stream) {
    int result = ReadAt(stream, handle->position, buffer, length, bytes_read);
    handle->position += *bytes_read;
    return result;
  });
}

int StreamWrite(FileHandle* handle, const void* data, uint32_t length, uint32_t* bytes_written) {
  return WithStream(handle, Needs::kWrite, [&](DataStream* stream) {
    int result = WriteAt(stream, handle->position, data, length, bytes_written);
    handle->position += *bytes_written;
    return result;
  });
}

int StreamReadAt(FileHandle* handle, uint64_t offset, void* buffer, uint32_t length,
                 uint32_t* bytes_read) {
  return WithStream(handle, Needs::kRead, [&](DataStream* stream) {
    return ReadAt(stream, offset, buffer, length, bytes_read);
  });
}

int StreamWriteAt(FileHandle* handle, uint64_t offset, const void* data, uint32_t length,
                  uint32_t* bytes_written) {
  return WithStream(handle, Needs::kWrite, [&](DataStream* stream) {
    return WriteAt(stream, offset, data, length, bytes_written);
  });
}

int StreamSeek(FileHandle* handle, int64_t offset, uint32_t origin, uint64_t* position) {
  return WithStream(handle, Needs::kOpen, [&](DataStream* stream) {
    uint64_t base = 0;
    uint64_t target = 0;
    int result = SeekBase(handle, stream, origin, &base);
    if (result == kVaultOk) result = SeekTarget(base, offset, &target);
    if (result == kVaultOk) handle->position = target;
    *position = handle->position;
    return result;
  });
}

int StreamGetPosition(FileHandle* handle, uint64_t* position) {
  return WithStream(handle, Needs::kOpen, [&](DataStream*) {
    *position = handle->position;
    return kVaultOk;
  });
}

int StreamIsAtEnd(FileHandle* handle, bool* at_end) {
  return WithStream(handle, Needs::kOpen, [&](DataStream* stream) {
    *at_end = handle->position >= DataStreamLogicalSize(stream);
    return kVaultOk;
  });
}

int StreamSetEndAtPosition(FileHandle* handle) {
  return WithStream(handle, Needs::kWrite,
                    [&](DataStream* stream) { return SetSize(stream, handle->position, 0); });
}

int StreamGetSize(FileHandle* handle, uint64_t* size) {
  return WithStream(handle, Needs::kOpen, [&](DataStream* stream) {
    *size = DataStreamLogicalSize(stream);
    return kVaultOk;
  });
}

int StreamSetSize(FileHandle* handle, uint64_t size) {
  return WithStream(handle, Needs::kWrite,
                    [&](DataStream* stream) { return SetSize(stream, size, 0); });
}

int StreamGetAllocationSize(FileHandle* handle, uint64_t* size) {
  return WithStream(handle, Needs::kOpen, [&](DataStream* stream) {
    *size = DataStreamAllocatedBytes(stream);
    return kVaultOk;
  });
}

int StreamSetAllocationSize(FileHandle* handle, uint64_t size) {
  return WithStream(handle, Needs::kWrite,
                    [&](DataStream* stream) { return SetSize(stream, size, 1); });
}

int StreamFlush(FileHandle* handle) {
  return WithStream(handle, Needs::kOpen,
                    [&](DataStream* stream) { return DataStreamFlush(stream, 1); });
}

int StreamSetEncryption(FileHandle* handle, EncryptionMode mode, const uint8_t* password,
                        uint32_t length) {
  return WithStream(handle, Needs::kWrite, [&](DataStream* stream) {
    return DataStreamSetEncryption(stream, mode, password, length);
  });
}

int StreamSetCompression(FileHandle* handle, uint8_t method, uint8_t level,
                         uint8_t blocks_per_cluster) {
  return WithStream(handle, Needs::kWrite, [&](DataStream* stream) {
    return DataStreamSetCompression(stream, method, level, blocks_per_cluster);
  });
}

int StreamSetInfo(FileHandle* handle, uint32_t field_mask, const ObjectInfoChange& change) {
  return WithStream(handle, Needs::kOpen, [&](DataStream* stream) {
    Transaction* transaction = nullptr;
    int result = TxnBegin(stream->owner->registry->manager, &transaction, 0);
    if (result != kVaultOk) return result;
    result = ObjectSetInfo(stream->owner, transaction, field_mask, change);
    TxnFinish(transaction, &result);
    return result;
  });
}

int DataStreamGetInfo(DataStream* stream, uint32_t request, FindData* data) {
  if ((request & kStreamInfoRefusedBits) != 0) return kVaultInvalidParameter;
  FindDataClear(data);
  int result = DataStreamBegin(stream);
  if (result != kVaultOk) return result;
  return FindDataFill(data, stream->transaction, stream->owner, request, u'/', u"", 0, u"", 0);
}

int StreamGetInfo(FileHandle* handle, uint32_t request, FindData* data) {
  return WithStream(handle, Needs::kOpen,
                    [&](DataStream* stream) { return DataStreamGetInfo(stream, request, data); });
}

int FileHandleClose(FileHandle* handle) {
  PlatMutexLock(&handle->mutex);
  DataStream* stream = handle->stream;
  if (stream == nullptr) {
    PlatMutexUnlock(&handle->mutex);
    return kVaultOk;
  }
  // Counted before the object lock: an unmount that passed its wait for
  // running operations takes object locks and then handle mutexes.
  ObjectRegistry* registry = OwnerOf(stream)->registry;
  if (EnterOperation(registry) != kVaultOk) {
    PlatMutexUnlock(&handle->mutex);
    WaitForUnlink(handle);
    return kVaultOk;
  }
  ObjectNode* owner = LockOwner(stream);
  UnlinkHandle(stream, handle);
  handle->stream = nullptr;
  int result = ClusterTrim(stream);
  PlatMutexUnlock(&handle->mutex);
  result = ObjectDetachStreamLocked(&owner, 0, 0, result);
  LeaveOperation(registry);
  return result;
}

int FileHandleCloseAndFree(FileHandle* handle) {
  if (handle == nullptr) return kVaultOk;
  int result = FileHandleClose(handle);
  if (handle->mutex_ready != 0) PlatMutexDestroy(&handle->mutex);
  delete handle;
  return result;
}

void FileHandleDetachAll(DataStream* stream) {
  for (FileHandle* handle = stream->handles; handle != nullptr; handle = handle->next) {
    PlatMutexGuard guard(&handle->mutex);
    handle->stream = nullptr;
  }
  ObjectLockGuard guard(stream->owner);
  for (FileHandle* handle = stream->handles; handle != nullptr;) {
    FileHandle* next = handle->next;
    handle->next = nullptr;
    handle = next;
  }
  stream->handles = nullptr;
  stream->handle_count = 0;
  stream->deny_read = 0;
  stream->deny_write = 0;
}

}  // namespace corvenna
