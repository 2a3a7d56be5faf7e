// VaultObject's vault-wide methods: the vault password, change of
// encryption, compaction, host import and export, check and repair and the vault-file test of a
// closed vault, and the reserved entries.
#include "vault/api/vault_hooks.h"
#include "vault/api/vault_object.h"
#include "vault/api/vault_object_call.h"
#include "vault/api/vault_wide_text.h"

namespace corvenna {

namespace {

constexpr uint32_t kReservedTextBytes = 2048;

}  // namespace

int VaultObject::CheckPassword(const char* password, int& valid) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide(WideText::Kind::kPassword);
    if (int result = wide.ConvertOptional(password)) return result;
    uint8_t match = 0;
    int result = VaultApiCheckPassword(context, wide.get(), wide.length(), &match, nullptr);
    if (result == 0) valid = match != 0 ? 1 : 0;
    return result;
  });
}

int VaultObject::ChangeEncryption(int mode, const char* oldPassword, const char* newPassword) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide_old(WideText::Kind::kPassword);
    WideText wide_new(WideText::Kind::kPassword);
    if (int result = wide_old.ConvertOptional(oldPassword)) return result;
    if (int result = wide_new.ConvertOptional(newPassword)) return result;
    return VaultApiChangeEncryption(context, wide_old.get(), wide_old.length(),
                                    static_cast<uint8_t>(mode), wide_new.get(), wide_new.length(),
                                    VaultProgressHook, this);
  });
}

int VaultObject::Compact(int& finished) {
  return OnOpenVault([&](VaultContext* context) -> int {
    uint8_t done = 0;
    int result = VaultApiCompact(context, &done, 0, VaultProgressHook, this);
    if (result == 0) finished = done != 0 ? 1 : 0;
    return result;
  });
}

int VaultObject::Import(const char* hostPath, const char* vaultPath, const char* mask, int flags,
                        int encryption, const char* password, int compression, int level,
                        int thirdValue) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide_host;
    WideText wide_vault;
    WideText wide_mask;
    WideText wide_password(WideText::Kind::kPassword);
    if (int result = wide_host.Convert(hostPath)) return result;
    if (int result = wide_vault.Convert(vaultPath)) return result;
    if (int result = wide_mask.ConvertOptional(mask)) return result;
    if (int result = wide_password.ConvertOptional(password)) return result;
    return VaultApiImport(context, wide_host.get(), wide_vault.get(), wide_mask.get(),
                          static_cast<uint32_t>(flags), static_cast<uint8_t>(encryption),
                          wide_password.get(), wide_password.length(),
                          static_cast<uint8_t>(compression), static_cast<uint8_t>(level),
                          static_cast<uint8_t>(thirdValue), this, VaultCopyProgressHook);
  });
}

int VaultObject::Export(const char* vaultPath, const char* hostPath, const char* mask, int flags,
                        const char* password) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide_vault;
    WideText wide_host;
    WideText wide_mask;
    WideText wide_password(WideText::Kind::kPassword);
    if (int result = wide_vault.Convert(vaultPath)) return result;
    if (int result = wide_host.Convert(hostPath)) return result;
    if (int result = wide_mask.ConvertOptional(mask)) return result;
    if (int result = wide_password.ConvertOptional(password)) return result;
    return VaultApiExport(context, wide_vault.get(), wide_host.get(), wide_mask.get(),
                          static_cast<uint32_t>(flags), wide_password.get(), wide_password.length(),
                          this, VaultCopyProgressHook);
  });
}

int VaultObject::CheckAndRepair(int flags) {
  if (int result = RequireClosed()) return SetVaultError(result);
  const char16_t* name = file_name_.wide.get();
  const uint32_t page_size = static_cast<uint32_t>(page_size_);
  const char16_t* password = password_.wide.get();
  const uint32_t password_bytes = password_.WideBytes();
  int result =
      use_storage_hooks_ != 0
          ? VaultApiCheckAndRepairHooks(
                name, page_size, static_cast<uint32_t>(flags), password, password_bytes, this,
                VaultProgressHook, this, VaultPasswordHashHook, VaultKeyDerivationHook,
                VaultEncryptHook, VaultDecryptHook, VaultFilePasswordHook, this, VaultCompressHook,
                VaultDecompressHook, this, &kVaultStorageHooks)
          : VaultApiCheckAndRepair(name, page_size, static_cast<uint32_t>(flags), password,
                                   password_bytes, this, VaultProgressHook, this,
                                   VaultPasswordHashHook, VaultKeyDerivationHook, VaultEncryptHook,
                                   VaultDecryptHook, VaultFilePasswordHook, this, VaultCompressHook,
                                   VaultDecompressHook);
  return result != 0 ? SetVaultError(result) : 0;
}

int VaultObject::IsVaultFile(int& valid) {
  if (int result = RequireClosed()) return SetVaultError(result);
  const char16_t* name = file_name_.wide.get();
  int result = use_storage_hooks_ != 0
                   ? VaultApiGetInfoByHooks(name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, 0, this, &kVaultStorageHooks)
                   : VaultApiGetInfoByPath(name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, 0);
  valid = result == 0 ? 1 : 0;
  if (result == kVaultInvalidFile) return 0;  // not a vault: an answer, not a failure
  return result != 0 ? SetVaultError(result) : 0;
}

int VaultObject::ReservedTextCall(const char* text) {
  if (int result = RequireClosed()) return SetVaultError(result);
  WideText wide;
  int result = wide.Convert(text);
  if (result == 0) result = VaultApiReserved(wide.get());
  return result != 0 ? SetVaultError(result) : 0;
}

int VaultObject::ReservedOpenCall() {
  return OnOpenVault(
      [&](VaultContext* context) -> int { return VaultApiReservedContext1(context); });
}

int VaultObject::ReservedQuery(int which, int64_t& value) {
  return OnOpenVault([&](VaultContext* context) -> int {
    uint32_t small = 0;
    uint64_t large = 0;
    int result = which == 0   ? VaultApiReservedQuery(context, &small)
                 : which == 1 ? VaultApiReservedQuery2(context, &small)
                              : VaultApiReservedQuery64(context, &large);
    if (result == 0) value = which < 2 ? small : static_cast<int64_t>(large);
    return result;
  });
}

int VaultObject::ReservedQueryText(char*& text) {
  return OnOpenVault([&](VaultContext* context) -> int {
    uint32_t bytes = kReservedTextBytes;
    for (;;) {
      std::unique_ptr<void, FreeDeleter> wide(calloc(1, bytes));
      if (wide == nullptr) return ENOMEM;
      int result = VaultApiReservedQueryText(context, static_cast<char16_t*>(wide.get()), bytes);
      if (result == kVaultBufferTooSmall || result == EOVERFLOW) {
        bytes *= 2;
        continue;
      }
      if (result != 0) return result;
      std::unique_ptr<void, FreeDeleter> local;
      if ((result = TextToLocaleBuffer(static_cast<char16_t*>(wide.get()), &local)) != 0)
        return result;
      return HandOut(std::move(local), text);
    }
  });
}

}  // namespace corvenna
