// VaultObject's methods on files, streams, directories, links, attributes
// and times of an open vault.
#include <cstring>
#include <new>

#include "foundation/base/time_helpers.h"
#include "vault/api/vault_file_stream.h"
#include "vault/api/vault_object.h"
#include "vault/api/vault_object_call.h"
#include "vault/api/vault_wide_text.h"
#include "vault/objects/dir_find.h"
#include "vault/objects/fixed_records.h"
#include "vault/storage/vault_path.h"

namespace corvenna {

namespace {

// A new stream over an engine handle; the handle is closed when no stream
// can be made.
int NewStream(VaultObject* vault, FileHandle* handle, bool read, bool write, Stream*& stream) {
  auto* made = new (std::nothrow) VaultFileStream(vault, handle, read, write);
  if (made == nullptr) {
    VaultApiCloseFile(handle);
    return ENOMEM;
  }
  // An unlisted stream would outlive its vault's close with the handle open.
  if (!made->Listed()) {
    delete made;
    return ENOMEM;
  }
  stream = made;
  return 0;
}

}  // namespace

int VaultObject::OpenFileEx(const char* path, int mode, int read, int write, int denyRead,
                            int denyWrite, int encryption, const char* password, int compression,
                            int level, int thirdValue, Stream*& stream) {
  stream = nullptr;
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide_path;
    WideText wide_password(WideText::Kind::kPassword);
    if (int result = wide_path.Convert(path)) return result;
    if (int result = wide_password.ConvertOptional(password)) return result;
    uint8_t exists = 0;
    if (int result = VaultApiFileExists(context, wide_path.get(), 0xFF, &exists)) return result;
    if (mode == 0 && exists != 0) return kVaultNameExists;
    if (mode == 2 && exists == 0) return kVaultFileNotFound;
    FileHandle* handle = nullptr;
    int result = 0;
    if (mode != 0 && mode != 1 && exists != 0) {
      result =
          VaultApiOpenFile(context, wide_path.get(), read != 0, write != 0, denyRead != 0,
                           denyWrite != 0, wide_password.get(), wide_password.length(), 0, &handle);
    } else {
      result = VaultApiCreateFile(
          context, wide_path.get(), read != 0, write != 0, denyRead != 0, denyWrite != 0, mode == 1,
          1, 0, 0, 0, static_cast<uint8_t>(encryption), wide_password.get(), wide_password.length(),
          static_cast<uint8_t>(compression), static_cast<uint8_t>(level),
          static_cast<uint8_t>(thirdValue), &handle);
    }
    if (result != 0) return result;
    return NewStream(this, handle, read != 0, write != 0 && read_only_ == 0, stream);
  });
}

int VaultObject::OpenFile(const char* path, int mode, int read, int write, const char* password,
                          Stream*& stream) {
  return OpenFileEx(path, mode, read, write, 1, 1, default_file_encryption_, password,
                    default_file_compression_, default_file_compression_level_, 16, stream);
}

int VaultObject::OpenRootStream(Stream*& stream) {
  stream = nullptr;
  return OnOpenVault([&](VaultContext* context) -> int {
    FileHandle* handle = nullptr;
    if (int result = VaultApiOpenRootStream(context, &handle)) return result;
    return NewStream(this, handle, true, read_only_ == 0, stream);
  });
}

int VaultObject::FileExists(const char* path, int& exists) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide;
    if (int result = wide.Convert(path)) return result;
    uint8_t flag = 0;
    int result = VaultApiFileExists(context, wide.get(), 0, &flag);
    if (result == 0) exists = flag != 0 ? 1 : 0;
    return result;
  });
}

int VaultObject::DeleteFile(const char* path) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide;
    if (int result = wide.Convert(path)) return result;
    FindData info{};
    int result = VaultApiGetFileInfo(context, wide.get(), 0, kFindAttributes, &info);
    if (result != 0) return result;
    return (info.attributes & kAttrDirectory) != 0 ? VaultApiDeleteDirectory(context, wide.get())
                                                   : VaultApiDeleteFile(context, wide.get());
  });
}

int VaultObject::MoveFile(const char* from, const char* to, int replace) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide_from;
    WideText wide_to;
    if (int result = wide_from.Convert(from)) return result;
    if (int result = wide_to.Convert(to)) return result;
    return VaultApiMove(context, wide_from.get(), wide_to.get(), replace != 0);
  });
}

int VaultObject::CreateDirectory(const char* path, int withParents) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide;
    if (int result = wide.Convert(path)) return result;
    return withParents != 0 ? VaultApiCreateDirectories(context, wide.get(), 0, 0, 0, 0)
                            : VaultApiCreateDirectory(context, wide.get(), 0, 0, 0, 0);
  });
}

int VaultObject::IsDirectoryEmpty(const char* path, int& empty) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide;
    if (int result = wide.Convert(path)) return result;
    uint8_t flag = 0;
    int result = VaultApiIsDirectoryEmpty(context, wide.get(), &flag);
    if (result == 0) empty = flag != 0 ? 1 : 0;
    return result;
  });
}

int VaultObject::MatchMask(const char* mask, const char* name, int caseSensitive, int& match) {
  WideText wide_mask;
  WideText wide_name;
  if (int result = wide_mask.Convert(mask)) return result;
  if (int result = wide_name.Convert(name)) return result;
  match = PathMatchWildcard(wide_name.get(), wide_mask.get(), caseSensitive != 0) ? 1 : 0;
  return 0;
}

int VaultObject::ReadFileInfo(const char* path, uint32_t request, FindData* info) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide;
    if (int result = wide.Convert(path)) return result;
    return VaultApiGetFileInfo(context, wide.get(), 0, request, info);
  });
}

int VaultObject::GetFileAttributes(const char* path, int& attributes) {
  FindData info{};
  int result = ReadFileInfo(path, kFindAttributes, &info);
  if (result == 0) attributes = static_cast<int>(info.attributes);
  return result;
}

int VaultObject::GetFileCompression(const char* path, int& compression) {
  FindData info{};
  int result = ReadFileInfo(path, kFindAttributes, &info);
  if (result == 0) compression = info.compression_method;
  return result;
}

int VaultObject::GetFileEncryption(const char* path, int& encryption) {
  FindData info{};
  int result = ReadFileInfo(path, kFindAttributes, &info);
  if (result == 0) encryption = info.encryption_mode;
  return result;
}

int VaultObject::GetCreationTime(const char* path, int64_t& ticks) {
  FindData info{};
  int result = ReadFileInfo(path, kFindTimes, &info);
  if (result == 0) ticks = static_cast<int64_t>(info.creation);
  return result;
}

int VaultObject::GetModificationTime(const char* path, int64_t& ticks) {
  FindData info{};
  int result = ReadFileInfo(path, kFindTimes, &info);
  if (result == 0) ticks = static_cast<int64_t>(info.modification);
  return result;
}

int VaultObject::GetLastAccessTime(const char* path, int64_t& ticks) {
  FindData info{};
  int result = ReadFileInfo(path, kFindTimes, &info);
  if (result == 0) ticks = static_cast<int64_t>(info.last_access);
  return result;
}

int VaultObject::GetFileSize(const char* path, int64_t& size) {
  FindData info{};
  int result = ReadFileInfo(path, kFindSizes, &info);
  if (result == 0) size = static_cast<int64_t>(info.logical_size);
  return result;
}

int VaultObject::GetStorageUsed(const char* path, int64_t& bytes) {
  FindData info{};
  int result = ReadFileInfo(path, kFindStorageUsed, &info);
  if (result == 0) bytes = static_cast<int64_t>(info.storage_used);
  return result;
}

int VaultObject::TicksToNanos(int64_t ticks, int& nanoseconds) {
  return FileTicksToNanos(ticks, nanoseconds);
}

int VaultObject::TicksToUnix(int64_t ticks, int64_t& seconds) {
  return FileTicksToUnix(ticks, seconds);
}

int VaultObject::UnixToTicks(int64_t seconds, int nanoseconds, int64_t& ticks) {
  return UnixToFileTicksNs(seconds, nanoseconds, ticks);
}

int VaultObject::HandOut(std::unique_ptr<void, FreeDeleter> buffer, char*& out) {
  if (buffer != nullptr && BufferQueue().Enqueue(buffer.get()) == 0) return ENOMEM;
  out = static_cast<char*>(buffer.release());
  return 0;
}

}  // namespace corvenna
