#include "vault/storage/vault_password.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vault/storage/key_record.h"
#include "vault/storage/page_allocator.h"
#include "vault/storage/page_header.h"
#include "vault/storage/password_hash.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_lifecycle.h"
#include "vault/storage/vault_mount.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_properties.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// A private copy of a password, wiped when it goes.
class FilePassword {
 public:
  FilePassword() = default;
  ~FilePassword() { FreeFilePassword(&bytes_, &length_); }
  FilePassword(const FilePassword&) = delete;
  FilePassword& operator=(const FilePassword&) = delete;

  // False when memory runs out; nothing or an empty password stays empty.
  bool Assign(const uint8_t* password, uint32_t length) {
    if (password == nullptr || length == 0) return true;
    bytes_ = static_cast<uint8_t*>(std::malloc(length));
    if (bytes_ == nullptr) return false;
    std::memcpy(bytes_, password, length);
    length_ = length;
    return true;
  }
  // Trades with a slot of the context; the old value goes with this.
  void SwapWith(uint8_t** bytes, uint32_t* length) {
    std::swap(bytes_, *bytes);
    std::swap(length_, *length);
  }

 private:
  uint8_t* bytes_ = nullptr;
  uint32_t length_ = 0;
};

bool Attached(const VaultContext* context) {
  return context->header != nullptr && context->password_lock_created != 0;
}

// Under the password lock.
int CheckLocked(VaultContext* context, const uint8_t* password, uint32_t length, bool* match) {
  EncryptionMode mode = VaultGetEncryptionMode(context);
  uint8_t check_value[kPasswordHashBytes];
  {
    VaultHeaderLock lock(context);
    std::copy_n(context->header + kHeaderPasswordCheck, kPasswordHashBytes, check_value);
  }
  uint8_t variant = 0;
  int result =
      CryptoCheckPassword(&context->crypto, mode, password, length,
                          VaultHeaderField(context, kHeaderVolumeId), check_value, match, &variant);
  if (result == kVaultOk && *match) context->hash_variant = variant;
  return result;
}

int SetupKeysLocked(VaultContext* context, const uint8_t* password, uint32_t length) {
  EncryptionMode mode = VaultGetEncryptionMode(context);
  uint8_t zero_iv = context->hash_variant == kZeroIvVariant ? 1 : 0;
  return CryptoSetupKeys(&context->crypto, &context->keys, mode, password, length,
                         VaultHeaderField(context, kHeaderVolumeId), 0, zero_iv);
}

// Every page that carries encryption is written again, with the new key.
int MarkForRewrite(void*, PageDescriptor* page, uint8_t* changed) {
  *changed = PageType(page->buffer) < kFirstClearPageType ? 1 : 0;
  return kVaultOk;
}

void StoreModeInHeader(VaultContext* context, EncryptionMode mode,
                       const uint8_t check_value[kPasswordHashBytes]) {
  PageAllocatorGuard allocator(&context->page_allocator);
  VaultHeaderLock lock(context);
  context->header[kHeaderEncryptionMode] = mode;
  std::memcpy(context->header + kHeaderPasswordCheck, check_value, kPasswordHashBytes);
}

struct FreePageWipe {
  VaultContext* context;
  const uint8_t* zeros;
};

int WipeFreePage(void* data, uint32_t page_number) {
  auto* wipe = static_cast<FreePageWipe*>(data);
  VaultContext* context = wipe->context;
  uint64_t offset = uint64_t{page_number} * context->page_size;
  return context->storage.write(context->storage.handle, offset, wipe->zeros, context->page_size,
                                0);
}

// Free pages keep what deleted or moved data left there, readable under
// the old key (or in clear) until they are used again.
int WipeFreePages(VaultContext* context) {
  std::vector<uint8_t> zeros(context->page_size, 0);
  FreePageWipe wipe{context, zeros.data()};
  return PageAllocatorForEachFreePage(&context->page_allocator, &wipe, WipeFreePage);
}

// Pages read under the old key, written under the new one (the pair's
// encrypting record), durable before the header names the new mode.
int RewritePages(VaultContext* context, EncryptionMode mode, void* progress_data,
                 VaultProgressHook progress) {
  int operation = mode == 0 ? kProgressDecryptionChange : kProgressEncryptionChange;
  int result = PageAllocatorForEachUsedPage(&context->page_allocator, progress_data, MarkForRewrite,
                                            operation, progress);
  if (result == kVaultOk && mode != 0) result = WipeFreePages(context);
  if (result == kVaultOk) result = PageCacheFlushAll(&context->page_cache);
  if (result == kVaultOk) result = StorageFlush(context);
  return result;
}

// Under the password lock and the manager lock, no transaction active.
int ChangeLocked(VaultContext* context, EncryptionMode mode, const uint8_t* password,
                 uint32_t length, void* progress_data, VaultProgressHook progress) {
  uint32_t salt = VaultHeaderField(context, kHeaderVolumeId);
  uint8_t check_value[kPasswordHashBytes];
  int result = CryptoHashPassword(&context->crypto, mode, password, length, salt, check_value, 0);
  // Every page clean and under the old key: an eviction during the walk
  // then writes only pages already rewritten.
  if (result == kVaultOk) result = PageCacheFlushAll(&context->page_cache);
  if (result == kVaultOk) result = PageAllocatorFlush(&context->page_allocator);
  KeyPair old{};
  if (result == kVaultOk) result = KeyPairCopy(&old, &context->keys);
  if (result != kVaultOk) return result;
  result = CryptoSetupKeys(&context->crypto, &context->keys, mode, password, length, salt, 1, 0);
  if (result == kVaultOk) result = RewritePages(context, mode, progress_data, progress);
  if (result == kVaultOk) {
    StoreModeInHeader(context, mode, check_value);
    result = VaultFlushHeaderAndStorage(context);
  }
  if (result == kVaultOk) result = KeyPairRebuildDecryptRecord(&context->crypto, &context->keys);
  if (result == kVaultOk) {
    context->hash_variant = 0;
    KeyPairFree(&old);
  } else {
    // Pages still cached are written under the old key again.
    KeyPairFree(&context->keys);
    KeyPairMove(&context->keys, &old);
  }
  return result;
}

}  // namespace

int VaultCheckPassword(VaultContext* context, const uint8_t* password, uint32_t length,
                       uint8_t* match, uint8_t* mode) {
  *match = 0;
  *mode = 0;
  if (!Attached(context)) return kVaultNotOpen;
  PlatMutexGuard guard(&context->password_lock);
  bool matched = false;
  int result = CheckLocked(context, password, length, &matched);
  *match = matched ? 0xFF : 0;
  *mode = VaultGetEncryptionMode(context);
  return result;
}

int VaultSetPassword(VaultContext* context, const uint8_t* password, uint32_t length) {
  if (!Attached(context)) return kVaultNotOpen;
  PlatMutexGuard guard(&context->password_lock);
  if (VaultGetEncryptionMode(context) == 0) return kVaultOk;
  bool matched = false;
  int result = CheckLocked(context, password, length, &matched);
  if (result != kVaultOk) return result;
  if (!matched) return kVaultInvalidPassword;
  result = SetupKeysLocked(context, password, length);
  if (result == kVaultOk) result = VaultResumeRecovery(context);
  if (result == kVaultOk && context->mounted != 0) result = PurgeUnlinkedObjects(context);
  return result;
}

int VaultChangeEncryption(VaultContext* context, EncryptionMode mode, const uint8_t* password,
                          uint32_t length, void* progress_data, VaultProgressHook progress) {
  if (!Attached(context) || context->mounted == 0) return kVaultNotOpen;
  if (context->read_only != 0) return kVaultReadOnly;
  PlatMutexGuard guard(&context->password_lock);
  if (context->keys.ready != kKeysReady || context->recovery_deferred.load()) {
    return kVaultInvalidPassword;
  }
  int result = CryptoNormalizeMode(&context->crypto, &mode);
  // Open streams end their transactions; they take object locks, which a
  // thread may hold while it waits for the manager lock.
  if (result == kVaultOk) result = VaultFlush(context);
  if (result != kVaultOk) return result;
  // Holding the manager lock keeps new transactions from starting.
  TransactionManager* manager = &context->transactions;
  PlatMutexGuard transactions(&manager->lock);
  if (manager->active_count != 0) return kVaultSharingViolation;
  return ChangeLocked(context, mode, password, length, progress_data, progress);
}

int VaultSetFileEncryptionDefaults(VaultContext* context, EncryptionMode mode,
                                   const uint8_t* open_password, uint32_t open_length,
                                   const uint8_t* new_password, uint32_t new_length) {
  FilePassword open{};
  FilePassword fresh{};
  if (!open.Assign(open_password, open_length) || !fresh.Assign(new_password, new_length)) {
    return kVaultOutOfMemory;
  }
  bool locked = context->password_lock_created != 0;
  if (locked) PlatMutexLock(&context->password_lock);
  open.SwapWith(&context->file_open_password, &context->file_open_password_length);
  fresh.SwapWith(&context->file_new_password, &context->file_new_password_length);
  context->default_file_mode = mode;
  if (locked) PlatMutexUnlock(&context->password_lock);
  return kVaultOk;
}

}  // namespace corvenna
