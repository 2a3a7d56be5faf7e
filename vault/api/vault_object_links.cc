// VaultObject's methods on links, file settings, file passwords and keys,
// and the setters of attributes and times.
#include "vault/api/vault_object.h"
#include "vault/api/vault_object_call.h"
#include "vault/api/vault_wide_text.h"

namespace corvenna {

namespace {

constexpr uint32_t kSetAttributes = 1;
constexpr uint32_t kSetCreation = 16;
constexpr uint32_t kSetModification = 32;
constexpr uint32_t kSetLastAccess = 64;

}  // namespace

int VaultObject::CreateLink(const char* link, const char* target) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide_link;
    WideText wide_target;
    if (int result = wide_link.Convert(link)) return result;
    if (int result = wide_target.Convert(target)) return result;
    return VaultApiCreateLink(context, wide_link.get(), wide_target.get(), 0, 0, 0);
  });
}

int VaultObject::ReadLink(const char* path, int resolve, char*& target) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide;
    if (int result = wide.Convert(path)) return result;
    std::unique_ptr<void, FreeDeleter> wide_target;
    uint32_t bytes = 0;
    int result = FillGrowing(
        [&](void* buffer, uint32_t* size) -> int {
          auto* units = static_cast<char16_t*>(buffer);
          return resolve != 0 ? VaultApiResolveLink(context, wide.get(), units, size)
                              : VaultApiReadLink(context, wide.get(), units, size);
        },
        &wide_target, &bytes);
    if (result != 0) return result;
    std::unique_ptr<void, FreeDeleter> text;
    result = TextToLocaleBuffer(static_cast<char16_t*>(wide_target.get()), &text);
    if (result != 0) return result;
    return HandOut(std::move(text), target);
  });
}

int VaultObject::SetFileSize(const char* path, int64_t size, const char* password) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide;
    WideText wide_password(WideText::Kind::kPassword);
    if (int result = wide.Convert(path)) return result;
    if (int result = wide_password.ConvertOptional(password)) return result;
    return VaultApiSetFileSize(context, wide.get(), static_cast<uint64_t>(size),
                               wide_password.get(), wide_password.length());
  });
}

int VaultObject::SetFileCompression(const char* path, int compression, int level, int thirdValue,
                                    const char* password) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide;
    WideText wide_password(WideText::Kind::kPassword);
    if (int result = wide.Convert(path)) return result;
    if (int result = wide_password.ConvertOptional(password)) return result;
    return VaultApiSetFileCompression(context, wide.get(), static_cast<uint8_t>(compression),
                                      static_cast<uint8_t>(level), static_cast<uint8_t>(thirdValue),
                                      wide_password.get(), wide_password.length());
  });
}

int VaultObject::SetFileEncryption(const char* path, int mode, const char* oldPassword,
                                   const char* newPassword) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide;
    WideText wide_old(WideText::Kind::kPassword);
    WideText wide_new(WideText::Kind::kPassword);
    if (int result = wide.Convert(path)) return result;
    if (int result = wide_old.ConvertOptional(oldPassword)) return result;
    if (int result = wide_new.ConvertOptional(newPassword)) return result;
    return VaultApiSetFileEncryption(context, wide.get(), wide_old.get(), wide_old.length(),
                                     static_cast<uint8_t>(mode), wide_new.get(), wide_new.length());
  });
}

int VaultObject::CheckFilePassword(const char* path, const char* password, int& valid) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide;
    WideText wide_password(WideText::Kind::kPassword);
    if (int result = wide.Convert(path)) return result;
    if (int result = wide_password.ConvertOptional(password)) return result;
    uint8_t match = 0;
    int result = VaultApiCheckFilePassword(context, wide.get(), wide_password.get(),
                                           wide_password.length(), &match);
    if (result == 0) valid = match != 0 ? 1 : 0;
    return result;
  });
}

int VaultObject::FileKeyCache(const char* path, const char* password, int seconds, int forget) {
  return OnOpenVault([&](VaultContext* context) -> int {
    if (forget != 0 && (path == nullptr || *path == 0)) return VaultApiClearKeyCache(context);
    WideText wide;
    if (int result = wide.Convert(path)) return result;
    if (forget != 0) return VaultApiForgetFileKey(context, wide.get());
    WideText wide_password(WideText::Kind::kPassword);
    if (int result = wide_password.ConvertOptional(password)) return result;
    return VaultApiRememberFileKey(context, wide.get(), wide_password.get(), wide_password.length(),
                                   static_cast<uint32_t>(seconds));
  });
}

int VaultObject::WriteFileInfo(const char* path, uint32_t fieldMask, uint32_t attributes,
                               int64_t ticks) {
  return OnOpenVault([&](VaultContext* context) -> int {
    WideText wide;
    if (int result = wide.Convert(path)) return result;
    uint64_t time = static_cast<uint64_t>(ticks);
    return VaultApiSetFileInfo(context, wide.get(), 0, fieldMask, attributes, 0, 0, 0, time, time,
                               time, 0, 0);
  });
}

int VaultObject::SetFileAttributes(const char* path, int attributes) {
  return WriteFileInfo(path, kSetAttributes, static_cast<uint32_t>(attributes), 0);
}

int VaultObject::SetCreationTime(const char* path, int64_t ticks) {
  return WriteFileInfo(path, kSetCreation, 0, ticks);
}

int VaultObject::SetModificationTime(const char* path, int64_t ticks) {
  return WriteFileInfo(path, kSetModification, 0, ticks);
}

int VaultObject::SetLastAccessTime(const char* path, int64_t ticks) {
  return WriteFileInfo(path, kSetLastAccess, 0, ticks);
}

}  // namespace corvenna
