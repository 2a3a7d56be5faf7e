// VaultObject's settings and the queries of an open vault.
#include <cstring>

#include "vault/api/vault_hooks.h"
#include "vault/api/vault_object.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr int kInvalidArgument = 22;  // EINVAL

const char* SettingText(const VaultTextSetting& setting) {
  return setting.local ? setting.local.get() : "";
}

}  // namespace

int VaultObject::StoreOrRefuseWhileOpen(int& field, int value) {
  if (IsOpen()) return SetVaultError(kVaultIsOpen);
  field = value;
  return 0;
}

int VaultObject::SetAutoCompactPercent(int percent) {
  VaultCall call(*this);
  if (call.context()) {
    int result =
        VaultApiSetMaintenance(call.context(), static_cast<uint32_t>(percent),
                               static_cast<uint32_t>(auto_compact_delay_), nullptr, nullptr);
    if (result != 0) return SetVaultError(result);
  }
  auto_compact_percent_ = percent;
  return 0;
}

int VaultObject::SetAutoCompactDelay(int milliseconds) {
  VaultCall call(*this);
  if (call.context()) {
    int result =
        VaultApiSetMaintenance(call.context(), static_cast<uint32_t>(auto_compact_percent_),
                               static_cast<uint32_t>(milliseconds), nullptr, nullptr);
    if (result != 0) return SetVaultError(result);
  }
  auto_compact_delay_ = milliseconds;
  return 0;
}

int VaultObject::SetUseStorageHooks(int value) {
  return StoreOrRefuseWhileOpen(use_storage_hooks_, value);
}

int VaultObject::SetOpenModeFlag(int value) {
  return StoreOrRefuseWhileOpen(open_mode_flag_, value);
}

int VaultObject::SetDefaultFileCompression(int compression) {
  default_file_compression_ = compression;
  return 0;
}

int VaultObject::SetDefaultFileCompressionLevel(int level) {
  default_file_compression_level_ = level;
  return 0;
}

const char* VaultObject::GetFileName() const {
  return SettingText(file_name_);
}

int VaultObject::SetFileName(const char* name) {
  if (IsOpen()) return SetVaultError(kVaultIsOpen);
  int result = StoreText(file_name_, name, false);
  return result == 0 ? 0 : SetVaultError(result);
}

int VaultObject::ApplyFileEncryptionDefaults() {
  VaultCall call(*this);
  if (!call.context()) return 0;
  return VaultApiSetFileEncryptionDefaults(
      call.context(), static_cast<uint8_t>(default_file_encryption_), file_password_.wide.get(),
      file_password_.WideBytes(), new_file_password_.wide.get(), new_file_password_.WideBytes());
}

int VaultObject::SetDefaultFileEncryption(int mode) {
  default_file_encryption_ = mode;
  int result = ApplyFileEncryptionDefaults();
  return result == 0 ? 0 : SetVaultError(result);
}

const char* VaultObject::GetFilePassword() const {
  return SettingText(file_password_);
}

int VaultObject::SetFilePassword(const char* password) {
  int result = StoreText(file_password_, password, true);
  if (result == 0) result = ApplyFileEncryptionDefaults();
  return result == 0 ? 0 : SetVaultError(result);
}

const char* VaultObject::GetNewFilePassword() const {
  return SettingText(new_file_password_);
}

int VaultObject::SetNewFilePassword(const char* password) {
  int result = StoreText(new_file_password_, password, true);
  if (result == 0) result = ApplyFileEncryptionDefaults();
  return result == 0 ? 0 : SetVaultError(result);
}

const char* VaultObject::GetCreator() const {
  return creator_.local ? creator_.local.get() : nullptr;
}

int VaultObject::SetCreator(const char* creator) {
  int result = StoreText(creator_, creator, false);
  if (result == 0) {
    VaultCall call(*this);
    if (call.context()) result = VaultApiSetCreator(call.context(), creator_.wide.get());
  }
  return result == 0 ? 0 : SetVaultError(result);
}

int VaultObject::SetMaxNonPagedNameLength(int length) {
  return StoreOrRefuseWhileOpen(max_non_paged_name_length_, length);
}

int VaultObject::GetSpaceField(int which, bool withGrowth, int64_t& bytes) {
  VaultCall call(*this);
  if (!call.context()) return SetVaultError(call.result());
  uint64_t values[4] = {};
  auto query = withGrowth ? VaultApiGetSpace : VaultApiGetSpaceAllocated;
  int result = query(call.context(), &values[0], &values[1], &values[2], &values[3]);
  if (result != 0) return SetVaultError(result);
  bytes = static_cast<int64_t>(values[which]);
  return 0;
}

int VaultObject::GetMaximumSize(int64_t& bytes) {
  if (!IsOpen()) {
    bytes = maximum_size_;
    return 0;
  }
  return GetSpaceField(3, true, bytes);
}

int VaultObject::GetMinimumSize(int64_t& bytes) {
  if (!IsOpen()) {
    bytes = minimum_size_;
    return 0;
  }
  return GetSpaceField(2, true, bytes);
}

int VaultObject::SetSizeLimits(int64_t minimum, int64_t maximum) {
  VaultCall call(*this);
  if (call.context()) {
    int result =
        VaultApiSetSizeLimits(call.context(), static_cast<uint64_t>(minimum),
                              static_cast<uint64_t>(maximum), 0, 0, 0, VaultProgressHook, this);
    if (result != 0) return SetVaultError(result);
  } else if (minimum > 0 && maximum > 0 && minimum > maximum) {
    return SetVaultError(kInvalidArgument);
  }
  minimum_size_ = minimum;
  maximum_size_ = maximum;
  return 0;
}

int VaultObject::SetMaximumSize(int64_t bytes) {
  if (bytes < 0) return SetVaultError(kInvalidArgument);
  return SetSizeLimits(minimum_size_, bytes);
}

int VaultObject::SetMinimumSize(int64_t bytes) {
  if (bytes < 0) return SetVaultError(kInvalidArgument);
  return SetSizeLimits(bytes, maximum_size_);
}

int VaultObject::SetPageSize(int bytes) {
  return StoreOrRefuseWhileOpen(page_size_, bytes);
}

int VaultObject::SetPartSize(int bytes) {
  return StoreOrRefuseWhileOpen(part_size_, bytes);
}

int VaultObject::SetPageCacheSize(uint32_t bytes) {
  VaultCall call(*this);
  // 0 keeps the engine's budget: the engine reads 0 as no limit at all.
  if (call.context() && bytes != 0) {
    int result = VaultApiSetCacheSize(call.context(), bytes);
    if (result != 0) return SetVaultError(result);
  }
  page_cache_size_ = bytes;
  return 0;
}

int VaultObject::SetPathSeparator(int separator) {
  return StoreOrRefuseWhileOpen(path_separator_, separator);
}

int VaultObject::SetReadOnly(int value) {
  return StoreOrRefuseWhileOpen(read_only_, value);
}

int VaultObject::SetContextOption(int value) {
  return StoreOrRefuseWhileOpen(context_option_, value);
}

int VaultObject::SetBufferedIo(int value) {
  return StoreOrRefuseWhileOpen(buffered_io_, value);
}

int VaultObject::SetAllowMoveStreamsBetweenFiles(int value) {
  allow_move_streams_ = value;
  return 0;
}

int VaultObject::SetEncryptionMode(int mode) {
  return StoreOrRefuseWhileOpen(encryption_mode_, mode);
}

const char* VaultObject::GetPassword() const {
  return SettingText(password_);
}

int VaultObject::SetPassword(const char* password) {
  int result = StoreText(password_, password, true);
  if (result == 0) {
    VaultCall call(*this);
    if (call.context())
      result = VaultApiSetPassword(call.context(), password_.wide.get(), password_.WideBytes());
  }
  return result == 0 ? 0 : SetVaultError(result);
}

int VaultObject::SetUserValue(int64_t value) {
  user_value_ = value;
  return 0;
}

int VaultObject::GetFreeSpace(int64_t& bytes) {
  return GetSpaceField(1, true, bytes);
}

int VaultObject::GetSizeWithGrowth(int64_t& bytes) {
  return GetSpaceField(0, true, bytes);
}

int VaultObject::GetFreeSpaceWithoutGrowth(int64_t& bytes) {
  return GetSpaceField(1, false, bytes);
}

int VaultObject::GetVaultSize(int64_t& bytes) {
  return GetSpaceField(0, false, bytes);
}

int VaultObject::GetStateBit1(int& set) {
  uint32_t state = 0;
  if (!IsOpen()) return SetVaultError(kVaultNotOpen);
  int result = GetStateWord(state);
  if (result == 0) set = (state & 2) ? 1 : 0;
  return result;
}

int VaultObject::GetCreationTime(int64_t& ticks) {
  VaultCall call(*this);
  if (!call.context()) return SetVaultError(call.result());
  uint64_t creation = 0;
  int result = VaultApiGetInfo(call.context(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &creation, nullptr, 0);
  if (result != 0) return SetVaultError(result);
  ticks = static_cast<int64_t>(creation);
  return 0;
}

int VaultObject::Resize(int64_t bytes) {
  VaultCall call(*this);
  if (!call.context()) return SetVaultError(call.result());
  int result = VaultApiResize(call.context(), static_cast<uint64_t>(bytes), 0, 0, 0,
                              VaultProgressHook, this);
  return result == 0 ? 0 : SetVaultError(result);
}

int VaultObject::GetStateWord(uint32_t& state) {
  int result;
  if (IsOpen()) {
    VaultCall call(*this);
    if (!call.context()) return SetVaultError(call.result());
    result = VaultApiGetInfo(call.context(), nullptr, nullptr, nullptr, &state, nullptr, nullptr,
                             nullptr, nullptr, nullptr, 0);
  } else if (use_storage_hooks_) {
    result = VaultApiGetInfoByHooks(file_name_.wide.get(), nullptr, nullptr, nullptr, &state,
                                    nullptr, nullptr, nullptr, 0, this, &kVaultStorageHooks);
  } else {
    result = VaultApiGetInfoByPath(file_name_.wide.get(), nullptr, nullptr, nullptr, &state,
                                   nullptr, nullptr, nullptr, 0);
  }
  return result == 0 ? 0 : SetVaultError(result);
}

int VaultObject::VaultSelfTest(const char*& name, int count, const char*& fullName, int& value,
                               int64_t& value64, int64_t& out64, int64_t byValue, int& second,
                               const char*& text) {
  if (!name) return 11;
  if (strcmp(name, "TestName") != 0) return 1;
  name = "ReturnName";
  if (count != 2) return 2;
  if (!fullName || strcmp(fullName, "TestFullName") != 0) return 13;
  fullName = nullptr;
  if (value != 0xABCD) return 4;
  value = 0xEF01;
  if (value64 != 0x120000003) return 5;
  value64 = 0x310000002;
  out64 = 20000000;
  if (byValue != 7) return 7;
  if (second != 0) return 8;
  second = 2;
  text = "1234";
  return 0;
}

}  // namespace corvenna
