// The harness mount: the library's mount steps that need no object
// structure (allocator, journal recovery, a new session marker) around a
// transaction manager with the test page types, and the matching unmount,
// on CrashStorage. The header sits at page 0 (no
// boot record), so the first bitmap page is 1 and the first data page 2.
#ifndef CORVENNA_TESTS_VAULT_STORAGE_TRANSACTIONS_HARNESS_MOUNT_H_
#define CORVENNA_TESTS_VAULT_STORAGE_TRANSACTIONS_HARNESS_MOUNT_H_

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "tests/vault/storage/transactions/txn_harness.h"
#include "vault/storage/page_allocator.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_mount.h"

namespace corvenna {
namespace txn_test {

constexpr uint32_t kMountReserve = 2;
constexpr uint8_t kStaleRecordingType = 11;

// A type whose only method is the clean-up of pages an unfinished session
// wrote; it records each page it is given.
inline int RecordStalePage(TransactionManager* manager, PageDescriptor* page, void*) {
  void* pages = nullptr;
  PageTypeFindHandler(manager->page_types, page->PageType(), 0, kStepMethods, &pages);
  static_cast<std::vector<uint32_t>*>(pages)->push_back(page->PageNumber());
  return kVaultOk;
}

inline const PageTypeDescriptor kStaleRecordingDescriptor = {
    nullptr,     nullptr,
    nullptr,     nullptr,
    nullptr,     nullptr,
    nullptr,     nullptr,
    nullptr,     nullptr,
    nullptr,     RecordStalePage,
    /*flags=*/2, /*group=*/kStaleRecordingType,
    {0, 0, 0, 0}};

class MountedVault {
 public:
  // A fresh vault (image empty) or an earlier image; with keys its pages
  // are encrypted with them. Pages are kPage bytes unless page_size says
  // otherwise.
  explicit MountedVault(std::vector<uint8_t> image = {}, const KeyPair* keys = nullptr,
                        uint32_t page_size = kPage)
      : storage_(image.empty() ? std::make_unique<CrashStorage>()
                               : std::make_unique<CrashStorage>(std::move(image))),
        keys_(keys),
        page_size_(page_size) {}
  ~MountedVault() { Release(); }

  int Format() {
    int result = Attach();
    if (result == kVaultOk) result = StorageCreate(context_, 0);
    if (result == kVaultOk) result = VaultCreatePageCache(context_);
    if (result == kVaultOk) result = VaultHeaderFormat(context_, 0, 1, 0, 0, nullptr, 0);
    if (result == kVaultOk) result = AttachKeys();
    if (result == kVaultOk) result = StorageSetPages(context_, 1);
    if (result == kVaultOk) VaultHeaderSetField(context_, kHeaderVaultPages, 1);
    if (result == kVaultOk) result = VaultHeaderWrite(context_);
    if (result == kVaultOk) result = context_->storage.flush(context_->storage.handle);
    if (result == kVaultOk) result = MountStructures();
    return result;
  }

  int Open() {
    int result = Attach();
    if (result == kVaultOk) result = StorageOpen(context_);
    if (result == kVaultOk) result = VaultCreatePageCache(context_);
    if (result == kVaultOk) result = VaultHeaderRead(context_, 0);
    if (result == kVaultOk) result = AttachKeys();
    if (result == kVaultOk) result = MountStructures();
    return result;
  }

  // Pages written and synced, then the clean marker, synced again.
  int Unmount() {
    if (!mounted_) return kVaultOk;
    int result = PageAllocatorFlush(allocator());
    if (result == kVaultOk) {
      VaultHeaderSetField(context_, kHeaderSessionMarker, 0);
      result = VaultHeaderWrite(context_);
    }
    if (result == kVaultOk) result = context_->storage.flush(context_->storage.handle);
    Release();
    return result;
  }

  TransactionManager* manager() { return &manager_; }
  CrashStorage& storage() { return *storage_; }
  uint32_t page_size() const { return page_size_; }
  // More page types may be registered here once the vault is mounted.
  PageTypeTable* page_types() { return &types_; }
  // Where corruption reports go; the harness records them (reports()).
  DiagnosticSink* diagnostics() { return &context_->diagnostics; }
  PageAllocator* allocator() { return &context_->page_allocator; }
  uint32_t Slot(uint32_t i) {
    return VaultHeaderField(context_, static_cast<VaultHeaderOffset>(kHeaderJournal + 4 * i));
  }

  // What the tree checker asks of a vault.
  uint32_t PageCount() { return allocator()->total_pages; }
  bool IsDataPage(uint32_t page) {
    return page >= kFirstDataPage && page < PageCount() &&
           !PageAllocatorIsBitmapPage(allocator(), page);
  }
  bool Committed(uint32_t page) { return Bits(page) == std::pair<uint8_t, uint8_t>{1, 0}; }
  bool Free(uint32_t page) { return Bits(page) == std::pair<uint8_t, uint8_t>{0, 0}; }

  // Pages of the stale-recording type that reached its clean-up method.
  const std::vector<uint32_t>& stale_pages() const { return stale_pages_; }

  // Diagnostics as (area, site, value); each also reaches the header's records.
  const std::vector<std::array<uint32_t, 3>>& reports() const { return reports_; }

  // Makes this vault an XTS-AES-256 one (its header, written, names the
  // mode) and derives its keys once for its vault id and volume id
  // (deriving them at every mount of a matrix would be slow).
  int DeriveKeys(KeyPair* keys) {
    static const uint8_t kPassword[] = "harness password";
    {
      VaultHeaderLock lock(context_);
      context_->header[kHeaderEncryptionMode] = kXtsAes256Mode;
    }
    int result = VaultHeaderWrite(context_);
    if (result != kVaultOk) return result;
    return CryptoSetupKeys(&context_->crypto, keys, kXtsAes256Mode, kPassword,
                           sizeof(kPassword) - 1, VaultHeaderField(context_, kHeaderVolumeId), 0,
                           0);
  }

 private:
  static constexpr EncryptionMode kXtsAes256Mode = 0x02;

  // The keys as an open attaches them; an encrypted vault's pages wait for
  // the derived keys, which stand in for the password.
  int AttachKeys() {
    int result = VaultCryptoAttach(context_);
    if (result != kVaultOk || keys_ == nullptr) return result;
    if (context_->keys.ready == kKeysReady) return kVaultInvalidParameter;  // header not encrypted
    return KeyPairCopy(&context_->keys, keys_);
  }

  static void RecordAndForward(void* self, uint8_t kind, uint8_t area, uint16_t site,
                               uint32_t value) {
    auto* vault = static_cast<MountedVault*>(self);
    vault->reports_.push_back({area, site, value});
    VaultRecordDiagnosticHook(vault->context_, kind, area, site, value);
  }

  static int AddSlot(void* owner, uint32_t chain_end) {
    return VaultJournalSlotAdd(static_cast<VaultContext*>(owner), chain_end);
  }
  static int RemoveSlot(void* owner, uint32_t chain_end) {
    return VaultJournalSlotRemove(static_cast<VaultContext*>(owner), chain_end);
  }

  std::pair<uint8_t, uint8_t> Bits(uint32_t page) {
    uint8_t committed = 0;
    uint8_t pending = 0;
    PageAllocatorGetBits(allocator(), page, &committed, &pending);
    return {committed, pending};
  }

  int Attach() {
    int result = VaultContextCreate(&context_, 0, 0, 1, u'/');
    if (result != kVaultOk) return result;
    context_->page_size = page_size_;
    storage_->Install(context_);
    return kVaultOk;
  }

  int MountStructures() {
    DiagnosticSinkInit(&context_->diagnostics, this, RecordAndForward);
    int result = VaultMountAllocator(context_, kMountReserve);
    if (result != kVaultOk) return result;
    PageTypeRegister(&types_, kTreeType, &kTreeDescriptor, nullptr);
    PageTypeRegister(&types_, kStaleRecordingType, &kStaleRecordingDescriptor, &stale_pages_);
    TxnManagerSettings settings{};
    settings.cache = &context_->page_cache;
    settings.allocator = PageAllocatorTxnTable(allocator());
    settings.journal = 1;
    settings.page_types = &types_;
    settings.diagnostics = &context_->diagnostics;
    settings.owner = context_;
    settings.add_slot = AddSlot;
    settings.remove_slot = RemoveSlot;
    settings.page_allocator = allocator();
    settings.transaction_pool_maximum = kTxnPoolMaximum;
    settings.lock_pool_maximum = kPageLockPoolMaximum;
    result = TxnManagerInit(&manager_, settings);
    if (result != kVaultOk) return result;
    PageAllocatorSetStaleHandler(allocator(), &manager_, TxnStalePageHandler);
    mounted_ = true;
    result = VaultRecoverSession(context_, &manager_);
    if (result == kVaultOk) result = VaultStartSession(context_);
    return result;
  }

  void Release() {
    if (context_ == nullptr) return;
    if (mounted_) {
      TxnManagerDestroy(&manager_);
      PageAllocatorDestroy(allocator());
      mounted_ = false;
    }
    VaultHeaderRelease(context_);
    VaultDestroyPageCache(context_);
    VaultCryptoDetach(context_);
    VaultContextFree(context_);
    context_ = nullptr;
  }

  std::unique_ptr<CrashStorage> storage_;
  const KeyPair* keys_;
  uint32_t page_size_;
  VaultContext* context_ = nullptr;
  PageTypeTable types_{};
  TransactionManager manager_{};
  bool mounted_ = false;
  std::vector<std::array<uint32_t, 3>> reports_;
  std::vector<uint32_t> stale_pages_;
};

}  // namespace txn_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_STORAGE_TRANSACTIONS_HARNESS_MOUNT_H_
