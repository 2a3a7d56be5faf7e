#include "vault/api/vault_attributes.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "vault/api/path_frame.h"
#include "vault/api/vault_namespace.h"
#include "vault/objects/data_stream.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/stream_keys.h"
#include "vault/storage/vault_path.h"

namespace corvenna {
namespace {

constexpr uint32_t kLinkTypeBits = 0xA000;
constexpr uint8_t kYes = 0xFF;

size_t UnitsOf(const char16_t* text) {
  return std::char_traits<char16_t>::length(text);
}

// --- Access -----------------------------------------------------------------

uint32_t AccessMask(uint8_t read, uint8_t write, uint8_t execute) {
  return (read != 0 ? 4u : 0u) | (write != 0 ? 2u : 0u) | (execute != 0 ? 1u : 0u);
}

struct AccessAsked {
  uint32_t mask;
  uint32_t uid;
  uint32_t gid;
};

int CheckResolved(VaultContext* context, Transaction* transaction, const char16_t* path,
                  const ResolveRequest& request, const AccessAsked& asked, bool* allowed) {
  ResolvedPath resolved;
  int result = VaultResolvePath(context, transaction, path, request, &resolved);
  if (result != kVaultOk) return result;
  {
    ObjectLockGuard guard(resolved.node);
    result =
        ObjectCheckAccess(resolved.node, transaction, asked.mask, asked.uid, asked.gid, allowed);
  }
  ResolvedPathRelease(&resolved);
  return result;
}

// Every directory the path passes through, then (unless stop_before_last)
// the object itself, checked in one read.
int CheckAlong(VaultContext* context, Transaction* transaction, const std::u16string& path,
               bool stop_before_last, const AccessAsked& asked, bool* allowed) {
  *allowed = true;
  // A passed link is checked as the directory it leads to: that is what
  // the walk searches.
  ResolveRequest through = ObjectRequest(true);
  for (size_t end = 1; end < path.size(); ++end) {
    if (!PathIsSeparator(context->separator, path[end])) continue;
    std::u16string prefix = path.substr(0, end);
    int result = CheckResolved(context, transaction, prefix.c_str(), through, asked, allowed);
    if (result != kVaultOk || !*allowed) return result;
  }
  if (stop_before_last) return kVaultOk;
  return CheckResolved(context, transaction, path.c_str(), ObjectRequest(false), asked, allowed);
}

int NormalizedPath(const VaultContext* context, const char16_t* path, std::u16string* normal) {
  char16_t* combined = nullptr;
  size_t length = 0;
  int result = PathCombine(context->separator, &combined, &length, path, UnitsOf(path), nullptr, 0,
                           nullptr, 0, false, kVaultInvalidFileName);
  if (result != kVaultOk) return result;
  normal->assign(combined, length);
  free(combined);
  return kVaultOk;
}

// --- Links ------------------------------------------------------------------

// A text into a caller buffer of *size bytes: -22 when fewer than
// units_needed fit; *size becomes (length + 1) * 2 in every case.
int CopyOut(const std::u16string& text, size_t units_needed, char16_t* buffer, uint32_t* size) {
  size_t room = buffer != nullptr ? *size / 2 : 0;
  *size = static_cast<uint32_t>((text.size() + 1) * 2);
  size_t copied = std::min(room, text.size());
  if (copied != 0) std::memcpy(buffer, text.data(), copied * 2);
  if (room > text.size()) buffer[text.size()] = 0;
  return room < units_needed ? kVaultBufferTooSmall : kVaultOk;
}

int WriteLink(VaultContext* context, Transaction* transaction, const char16_t* link_path,
              const std::u16string& target, uint32_t mode, uint32_t uid, uint32_t gid) {
  CreateRequest request;
  request.attributes = kAttrLink;
  request.permissions = VaultNormalizeMode(kLinkTypeBits, mode);
  request.uid = uid;
  request.gid = gid;
  request.open_existing = 1;
  ObjectNode* node = nullptr;
  bool created = false;
  uint32_t attributes = 0;
  int result =
      VaultCreateEntry(context, transaction, link_path, request, &node, &created, &attributes);
  if (result != kVaultOk) return result;
  if (!created && (attributes & (kAttrFile | kAttrDirectory)) != 0)
    result = kVaultNameExists;
  else
    result = ObjectWriteLinkTarget(node, transaction, target.data(),
                                   static_cast<uint32_t>(target.size()));
  ObjectRelease(node, 0, nullptr);
  return result;
}

// The path a resolved object stands for: a link's target joined to its
// directory, else its own directory and name.
int ResolvedTarget(VaultContext* context, Transaction* transaction, const ResolvedPath& resolved,
                   std::u16string* full) {
  uint32_t attributes = 0;
  {
    ObjectLockGuard guard(resolved.node);
    int result = ObjectGetAttributes(resolved.node, transaction, &attributes);
    if (result != kVaultOk) return result;
  }
  std::u16string directory(resolved.directory_path, resolved.directory_path_length);
  if ((attributes & kAttrLink) == 0) {
    *full = directory + std::u16string(resolved.name, resolved.name_length);
    return kVaultOk;
  }
  std::u16string target;
  int result = ObjectReadLinkTarget(resolved.node, transaction, &target);
  if (result != kVaultOk) return result;
  char16_t* combined = nullptr;
  size_t length = 0;
  result = PathCombine(context->separator, &combined, &length, directory.data(), directory.size(),
                       target.data(), target.size(), nullptr, 0, false, kVaultLinkTargetNotFound);
  if (result == kVaultOutOfMemory) return result;
  if (result != kVaultOk) return kVaultLinkTargetNotFound;
  full->assign(combined, length);
  free(combined);
  return kVaultOk;
}

// --- File settings ------------------------------------------------------------

// The caller's password, then the vault's for opening encrypted files; the
// key cache and the hook (asked with the path) after them.
StreamPasswords FilePasswords(const VaultContext* context, const char16_t* path,
                              const uint8_t* password, uint32_t length) {
  StreamPasswords passwords;
  passwords.password = password;
  passwords.length = password != nullptr ? length : 0;
  passwords.second = context->file_open_password;
  passwords.second_length = context->file_open_password_length;
  passwords.use_key_cache = 1;
  passwords.ask = 1;
  passwords.file_name = path;
  return passwords;
}

// A change on the file the path names, links followed; the object-layer
// calls take the object lock themselves and release it around the hook.
template <typename Step>
int OnFile(VaultContext* context, const char16_t* path, FrameKind kind, Step step) {
  return OnPath(context, path, ObjectRequest(true), kind,
                [&](Transaction* transaction, const ResolvedPath& resolved) {
                  return step(transaction, resolved.node);
                });
}

}  // namespace

// --- Information --------------------------------------------------------------

int VaultSetFileInfo(VaultContext* context, const char16_t* path, uint8_t follow_links,
                     uint32_t field_mask, const ObjectInfoChange& change) {
  return OnObject(context, path, follow_links != 0, FrameKind::kChange,
                  [&](Transaction* transaction, ObjectNode* node) {
                    return ObjectSetInfo(node, transaction, field_mask | kInfoMerge, change);
                  });
}

int VaultSetHandleInfo(FileHandle* handle, uint32_t field_mask, const ObjectInfoChange& change) {
  if (handle == nullptr) return kVaultInvalidParameter;
  return StreamSetInfo(handle, field_mask | kInfoMerge, change);
}

// --- Access -----------------------------------------------------------------

int VaultCheckAccess(VaultContext* context, const char16_t* path, uint8_t read, uint8_t write,
                     uint8_t execute, uint8_t parent, uint32_t uid, uint32_t gid,
                     uint8_t* granted) {
  AccessAsked asked{AccessMask(read, write, execute), uid, gid};
  if (asked.mask == 0 || path == nullptr || granted == nullptr) return kVaultInvalidParameter;
  ResolveRequest request = ObjectRequest(false);
  request.parent = parent != 0;
  bool allowed = false;
  int result =
      OnPath(context, path, request, FrameKind::kRead,
             [&](Transaction* transaction, const ResolvedPath& resolved) {
               ObjectLockGuard guard(resolved.node);
               return ObjectCheckAccess(resolved.node, transaction, asked.mask, uid, gid, &allowed);
             });
  if (result == kVaultOk) *granted = allowed ? kYes : 0;
  return result;
}

int VaultCheckAccessAlongPath(VaultContext* context, const char16_t* path, uint8_t read,
                              uint8_t write, uint8_t execute, uint8_t stop_before_last,
                              uint32_t uid, uint32_t gid, uint8_t* granted) {
  AccessAsked asked{AccessMask(read, write, execute), uid, gid};
  if (asked.mask == 0 || path == nullptr || granted == nullptr) return kVaultInvalidParameter;
  std::u16string normal;
  int result = NormalizedPath(context, path, &normal);
  if (result != kVaultOk) return result;
  if (normal.empty()) {
    *granted = kYes;
    return kVaultOk;
  }
  Transaction* transaction = nullptr;
  result = VaultBeginTransaction(context, &transaction);
  if (result != kVaultOk) return result;
  bool allowed = false;
  result = CheckAlong(context, transaction, normal, stop_before_last != 0, asked, &allowed);
  TxnRollback(transaction);
  if (result == kVaultOk) *granted = allowed ? kYes : 0;
  return result;
}

// --- Links ------------------------------------------------------------------

int VaultCreateLink(VaultContext* context, const char16_t* link_path, const char16_t* target,
                    uint32_t mode, uint32_t uid, uint32_t gid) {
  if (link_path == nullptr || target == nullptr) return kVaultInvalidParameter;
  std::u16string text(target);
  if (text.find(u':') != std::u16string::npos) return kVaultInvalidParameter;
  Transaction* transaction = nullptr;
  int result = VaultBeginTransaction(context, &transaction);
  if (result != kVaultOk) return result;
  result = WriteLink(context, transaction, link_path, text, mode, uid, gid);
  TxnFinish(transaction, &result);
  return result;
}

int VaultReadLink(VaultContext* context, const char16_t* path, char16_t* buffer, uint32_t* size) {
  if (size == nullptr) return kVaultInvalidParameter;
  std::u16string target;
  int result = OnPath(context, path, ObjectRequest(false), FrameKind::kRead,
                      [&](Transaction* transaction, const ResolvedPath& resolved) {
                        return ObjectReadLinkTarget(resolved.node, transaction, &target);
                      });
  if (result != kVaultOk) return result;
  return CopyOut(target, target.size(), buffer, size);
}

int VaultResolveLink(VaultContext* context, const char16_t* path, char16_t* buffer,
                     uint32_t* size) {
  if (size == nullptr) return kVaultInvalidParameter;
  ResolveRequest request = ObjectRequest(false);
  request.want_directory = true;
  request.want_name = true;
  std::u16string full;
  int result = OnPath(context, path, request, FrameKind::kRead,
                      [&](Transaction* transaction, const ResolvedPath& resolved) {
                        return ResolvedTarget(context, transaction, resolved, &full);
                      });
  if (result != kVaultOk) return result;
  return CopyOut(full, full.size() + 1, buffer, size);
}

// --- File settings ------------------------------------------------------------

int VaultSetFileSize(VaultContext* context, const char16_t* path, uint64_t size,
                     const uint8_t* password, uint32_t length) {
  StreamPasswords passwords = FilePasswords(context, path, password, length);
  return OnFile(context, path, FrameKind::kChange, [&](Transaction* transaction, ObjectNode* node) {
    return ObjectSetFileSize(node, transaction, size, 0, passwords);
  });
}

int VaultSetFileEncryption(VaultContext* context, const char16_t* path, const uint8_t* old_password,
                           uint32_t old_length, EncryptionMode mode, const uint8_t* new_password,
                           uint32_t new_length) {
  if (mode != 0 && (new_password == nullptr || new_length == 0)) return kVaultInvalidParameter;
  StreamPasswords current = FilePasswords(context, path, old_password, old_length);
  return OnFile(context, path, FrameKind::kChange, [&](Transaction* transaction, ObjectNode* node) {
    return ObjectSetFileEncryption(node, transaction, mode, new_password, new_length, current);
  });
}

int VaultSetFileCompression(VaultContext* context, const char16_t* path, uint8_t method,
                            uint8_t level, uint8_t blocks_per_cluster, const uint8_t* password,
                            uint32_t length) {
  StreamPasswords passwords = FilePasswords(context, path, password, length);
  return OnFile(context, path, FrameKind::kChange, [&](Transaction* transaction, ObjectNode* node) {
    return ObjectSetFileCompression(node, transaction, method, level, blocks_per_cluster,
                                    passwords);
  });
}

int VaultCheckFilePassword(VaultContext* context, const char16_t* path, const uint8_t* password,
                           uint32_t length, uint8_t* match) {
  if (match == nullptr) return kVaultInvalidParameter;
  bool matched = false;
  int result =
      OnFile(context, path, FrameKind::kRead, [&](Transaction* transaction, ObjectNode* node) {
        return ObjectCheckPassword(node, transaction, password, length, &matched);
      });
  if (result == kVaultOk) *match = matched ? kYes : 0;
  return result;
}

int VaultRememberFileKey(VaultContext* context, const char16_t* path, const uint8_t* password,
                         uint32_t length, uint32_t seconds) {
  return OnFile(context, path, FrameKind::kRead, [&](Transaction* transaction, ObjectNode* node) {
    return ObjectRememberKey(node, transaction, password, length, seconds);
  });
}

int VaultForgetFileKey(VaultContext* context, const char16_t* path) {
  return OnFile(context, path, FrameKind::kRead, [&](Transaction*, ObjectNode* node) {
    ObjectForgetKey(node);
    return kVaultOk;
  });
}

int VaultClearKeyCache(VaultContext* context) {
  if (context != nullptr && context->mounted.load() != 0 && context->registry.initialised != 0)
    KeyCacheClear(&context->registry);
  return kVaultOk;
}

}  // namespace corvenna
