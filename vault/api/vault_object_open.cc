// VaultObject's open, engine set-up and close.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vault/api/vault_hooks.h"
#include "vault/api/vault_object.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kStateReadOnly = 0x10000;
constexpr uint32_t kCreatorBufferBytes = 256;

uint8_t Flag(int value) {
  return value != 0 ? 1 : 0;
}

int CloseSearchRecord(void* context, FindData* record) {
  return VaultApiFindClose(static_cast<VaultContext*>(context), record);
}

bool HostFileExists(const char* path) {
  return path && access(path, F_OK) == 0;
}

}  // namespace

int VaultObject::StorageExists() {
  if (!use_storage_hooks_) return HostFileExists(file_name_.local.get()) ? 1 : 0;
  char empty[1] = "";
  char* name = file_name_.local ? file_name_.local.get() : empty;
  int64_t handle = -1;
  int readOnly = 1;
  int result = 0;
  ClearEventError();
  FireStorageOpen(name, handle, 2, readOnly, result);
  // No handle is no storage, as the engine's own open sees it.
  if (result != 0 || GetEventErrorCode() != 0 || handle == -1) return 0;
  FireStorageClose(handle, result);
  return 1;
}

int VaultObject::DecideCreate(int openMode, bool& create) {
  if (use_storage_hooks_) {
    create = openMode == 0 || openMode == 1;
    return 0;
  }
  if (StorageExists()) {
    if (openMode == 0) return kVaultStorageExists;
    create = openMode == 1;
  } else {
    if (openMode == 2) return kVaultStorageMissing;
    create = true;
  }
  return 0;
}

int VaultObject::CallEngineOpen(bool create, int openMode, int journalingMode,
                                VaultContext*& context) {
  const char16_t* name = file_name_.wide.get();
  auto separator = static_cast<char16_t>(path_separator_);
  uint8_t full = journalingMode == 2 ? 1 : 0;
  uint8_t journaling = journalingMode >= 1 ? 1 : 0;
  uint8_t replace = openMode == 1 ? 1 : 0;
  auto pageSize = static_cast<uint32_t>(page_size_);
  auto partSize = static_cast<uint32_t>(part_size_);
  auto nameLength = static_cast<uint32_t>(max_non_paged_name_length_);
  if (use_storage_hooks_ && create)
    return VaultApiCreateHooks(&context, name, replace, pageSize, partSize, nameLength,
                               creator_.wide.get(), separator, Flag(open_mode_flag_), full,
                               journaling, Flag(context_option_), 0, Flag(allow_move_streams_), 0,
                               this, &kVaultStorageHooks);
  if (use_storage_hooks_)
    return VaultApiOpenHooks(&context, name, Flag(read_only_), separator, Flag(open_mode_flag_),
                             full, journaling, Flag(context_option_), 0, Flag(allow_move_streams_),
                             this, &kVaultStorageHooks);
  if (create)
    return VaultApiCreate(&context, name, replace, pageSize, partSize, nameLength,
                          creator_.wide.get(), separator, Flag(open_mode_flag_), full, journaling,
                          Flag(context_option_), Flag(buffered_io_), Flag(allow_move_streams_), 0);
  return VaultApiOpen(&context, name, Flag(read_only_), separator, Flag(open_mode_flag_), full,
                      journaling, Flag(context_option_), Flag(buffered_io_),
                      Flag(allow_move_streams_));
}

int VaultObject::Open(int openMode, int journalingMode) {
  if (RequireClosed() != 0) return SetVaultError(kVaultIsOpen);
  open_mode_in_effect_.store(-1, std::memory_order_release);
  bool create = false;
  int result = DecideCreate(openMode, create);
  if (result == 0) result = BeforeOpen();
  VaultContext* context = nullptr;
  if (result == 0) result = CallEngineOpen(create, openMode, journalingMode, context);
  if (result == 0) {
    open_mode_in_effect_.store(openMode, std::memory_order_release);
    result = ConfigureOpenedVault(context, create);
  }
  if (result == 0) return 0;
  open_mode_in_effect_.store(-1, std::memory_order_release);
  return SetVaultError(result);
}

int VaultObject::ConfigureHooks(VaultContext* context) {
  int result = use_storage_hooks_ ? VaultApiSetAutoGrow(context, 1, this, VaultFreeSpaceHook)
                                  : VaultApiSetAutoGrow(context, 1, nullptr, nullptr);
  if (result == 0)
    result = VaultApiSetEncryptionHooks(context, 0, 0, 0, this, VaultPasswordHashHook,
                                        VaultKeyDerivationHook, VaultEncryptHook, VaultDecryptHook,
                                        VaultFilePasswordHook);
  if (result == 0)
    result =
        VaultApiSetCompressionHooks(context, 0, 0, 0, this, VaultCompressHook, VaultDecompressHook);
  return result;
}

int VaultObject::ApplyCreateSettings(VaultContext* context) {
  int result = 0;
  if (minimum_size_ != 0 || maximum_size_ != 0)
    result = VaultApiSetSizeLimits(context, static_cast<uint64_t>(minimum_size_),
                                   static_cast<uint64_t>(maximum_size_), 0, 0, 0, VaultProgressHook,
                                   this);
  if (result == 0 && encryption_mode_ != 0 && !password_.IsEmpty())
    result =
        VaultApiChangeEncryption(context, nullptr, 0, static_cast<uint8_t>(encryption_mode_),
                                 password_.wide.get(), password_.WideBytes(), nullptr, nullptr);
  // The root directory's compression is what new files inherit.
  if (result == 0 && default_file_compression_ != 0)
    result = VaultApiSetFileCompression(
        context, u"/", static_cast<uint8_t>(default_file_compression_),
        static_cast<uint8_t>(default_file_compression_level_), 0, nullptr, 0);
  return result;
}

int VaultObject::ReadVaultBack(VaultContext* context) {
  creator_.Release(false);
  // One unit more than the engine is told, so a full creator still ends.
  creator_.wide.reset(
      static_cast<char16_t*>(calloc(kCreatorBufferBytes / sizeof(char16_t) + 1, sizeof(char16_t))));
  if (!creator_.wide) return kVaultOutOfMemory;
  uint32_t pageSize = 0;
  uint32_t partSize = 0;
  uint32_t state = 0;
  uint32_t nameLength = 0;
  uint8_t encryption = 0;
  int result =
      VaultApiGetInfo(context, &pageSize, &partSize, nullptr, &state, &nameLength, &encryption,
                      nullptr, nullptr, creator_.wide.get(), kCreatorBufferBytes);
  if (result != 0) return result;
  page_size_ = static_cast<int>(pageSize);
  part_size_ = static_cast<int>(partSize);
  max_non_paged_name_length_ = static_cast<int>(nameLength);
  read_only_ = (state & kStateReadOnly) ? 1 : 0;
  encryption_mode_ = encryption;
  char* local = nullptr;
  result = VaultApiTextToLocale(creator_.wide.get(), &local, nullptr, 1);
  if (result == 0) creator_.local.reset(local);
  return result;
}

int VaultObject::ApplyOpenedDefaults(VaultContext* context) {
  int result = 0;
  // 0 leaves the engine's own budget: the engine reads 0 as no limit.
  if (page_cache_size_ != 0 && page_cache_size_ != kDefaultPageCacheBytes)
    result = VaultApiSetCacheSize(context, page_cache_size_);
  if (result == 0 && (!file_password_.IsEmpty() || !new_file_password_.IsEmpty()))
    result = VaultApiSetFileEncryptionDefaults(
        context, static_cast<uint8_t>(default_file_encryption_), file_password_.wide.get(),
        file_password_.WideBytes(), new_file_password_.wide.get(), new_file_password_.WideBytes());
  return result;
}

int VaultObject::ConfigureOpenedVault(VaultContext* context, bool created) {
  int result = ConfigureHooks(context);
  if (result == 0 && created) result = ApplyCreateSettings(context);
  if (result == 0 && !created && !password_.IsEmpty())
    result = VaultApiSetPassword(context, password_.wide.get(), password_.WideBytes());
  if (result == 0)
    result = VaultApiSetThreadHooks(context, nullptr, VaultThreadStartHook, VaultThreadRoundHook);
  if (result == 0)
    result = VaultApiSetMaintenance(context, static_cast<uint32_t>(auto_compact_percent_),
                                    static_cast<uint32_t>(auto_compact_delay_), nullptr, nullptr);
  if (result == 0)
    result = VaultApiSetCopyHooks(context, this, VaultBeforeCopyItemHook, VaultAfterCopyItemHook);
  if (result == 0) result = ReadVaultBack(context);
  if (result == 0) result = ApplyOpenedDefaults(context);
  if (result != 0) {
    VaultApiClose(context);
    if (created) RemoveCreatedStorage();
    return result;
  }
  context_.store(context, std::memory_order_release);
  is_open_.store(1, std::memory_order_release);
  return 0;
}

void VaultObject::RemoveCreatedStorage() {
  const char* name = file_name_.local.get();
  if (!name) return;
  if (use_storage_hooks_) {
    int result = 0;
    FireStorageDelete(const_cast<char*>(name), result);
    return;
  }
  unlink(name);
  // Part files: the name followed by 1, 2, ...
  for (int part = 1;; ++part) {
    std::string partName = std::string(name) + std::to_string(part);
    if (unlink(partName.c_str()) != 0) break;
  }
}

void VaultObject::WaitForCalls() {
  MutexLock lock(calls_mutex_);
  while (calls_ > 0) lock.Wait(calls_done_);
}

void VaultObject::CloseSearches(VaultContext* context) {
  searches_.CloseAll(CloseSearchRecord, context);
}

void VaultObject::CloseStreams() {
  PlatMutexGuard guard(&VaultStreamLock);
  for (size_t i = 0; i < streams_.size(); ++i) streams_[i]->CloseStream();
}

int VaultObject::Close(int ignored) {
  if (VaultCall::IsInsideCall(*this)) return SetVaultError(EDEADLK);
  {
    MutexLock lock(calls_mutex_);
    if (!IsOpen() || closing_) return SetVaultError(kVaultNotOpen);
    closing_ = true;
  }
  WaitForCalls();
  VaultContext* context = GetContext();
  CloseSearches(context);
  CloseStreams();
  // The engine frees the context whatever it answers: the vault is closed.
  int result = VaultApiCloseEx(context, static_cast<uint32_t>(close_argument_));
  context_.store(nullptr, std::memory_order_release);
  {
    MutexLock lock(calls_mutex_);
    is_open_.store(0, std::memory_order_release);
    closing_ = false;
  }
  return result == 0 ? 0 : SetVaultError(result);
}

}  // namespace corvenna
