// A vault for object-layer tests, on the library's own mount over
// CrashStorage: format, open and close as the C interface runs them, with
// the name index, the registry of open objects (its moved-page hook
// installed) and the root directory the mount keeps open. Steps run in
// their own transactions; the walker checks every page reachable from the
// root against the allocator.
#ifndef CORVENNA_TESTS_VAULT_SUPPORT_OBJECT_VAULT_H_
#define CORVENNA_TESTS_VAULT_SUPPORT_OBJECT_VAULT_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/vault/support/crash_storage.h"
#include "tests/vault/support/structure_walker.h"
#include "vault/objects/btree_pages.h"
#include "vault/objects/directory_index.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/object_delete.h"
#include "vault/objects/object_records.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/page_allocator.h"
#include "vault/storage/password_hash.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_lifecycle.h"
#include "vault/storage/vault_mount.h"
#include "vault/storage/vault_password.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace objects_test {

class ObjectVault {
 public:
  ObjectVault(uint32_t page_size, uint8_t case_mode, uint16_t inline_length = 0)
      : page_size_(page_size), case_mode_(case_mode), inline_length_(inline_length) {}
  ~ObjectVault() { Close(); }

  int Format() {
    storage_ = std::make_unique<CrashStorage>();
    int result = NewContext();
    if (result == kVaultOk)
      result = VaultFormat(context_, 0, page_size_, u"object tests", inline_length_, 1);
    if (result == kVaultOk) root_page_ = root()->Key();
    return result;
  }

  // Closes and opens the durable image again.
  int Reopen() {
    int result = Close();
    if (result != kVaultOk) return result;
    storage_ = std::make_unique<CrashStorage>(image_);
    result = NewContext();
    if (result == kVaultOk) result = VaultOpen(context_, 0);
    if (result == kVaultOk && !password_.empty())
      result = VaultSetPassword(context_, reinterpret_cast<const uint8_t*>(password_.data()),
                                static_cast<uint32_t>(password_.size()));
    if (result == kVaultOk && (root() == nullptr || root()->Key() != root_page_))
      result = kVaultInternal;
    return result;
  }

  // Turns the closed vault into one whose pages were always encrypted with
  // the password: header mode and check value, keys, and every page in use
  // written again; later opens give the password.
  int EncryptPages(EncryptionMode mode, const std::string& password) {
    int result = Close();
    if (result != kVaultOk) return result;
    CrashStorage storage(image_);
    VaultContext* context = nullptr;
    result = VaultContextCreate(&context, case_mode_, 0, 1, u'/');
    if (result != kVaultOk) return result;
    context->page_size = page_size_;
    storage.Install(context);
    if (configure_) configure_(context);
    result = VaultOpen(context, 0);
    if (result == kVaultOk) result = WriteEncrypted(context, mode, password);
    int closed = VaultClose(context);
    if (result == kVaultOk) result = closed;
    image_ = storage.DurableBytes();
    VaultContextFree(context);
    password_ = password;
    return result == kVaultOk ? Reopen() : result;
  }

  // Opens an image (a crash image, say) whose root directory's header page
  // is root_page.
  int Mount(std::vector<uint8_t> image, uint32_t root_page) {
    int result = Close();
    if (result != kVaultOk) return result;
    root_page_ = root_page;
    image_ = std::move(image);
    return Reopen();
  }

  int Close() {
    if (context_ == nullptr) return kVaultOk;
    int result = VaultClose(context_);
    image_ = storage_->DurableBytes();
    VaultContextFree(context_);
    context_ = nullptr;
    return result;
  }

  // step in one transaction; committed when it and the commit succeed.
  int Run(const std::function<int(Transaction*)>& step, bool commit = true) {
    Transaction* transaction = nullptr;
    int result = VaultBeginTransaction(context_, &transaction);
    if (result != kVaultOk) return result;
    result = step(transaction);
    if (result != kVaultOk || !commit) {
      TxnRollback(transaction);
      return result;
    }
    TxnFinish(transaction, &result);
    return result;
  }

  // Every page reachable from the root, checked, against the allocator.
  walker::Problems Walk() {
    walker::StructureWalker structure(page_size_, walker::ReaderOf(manager()));
    walker::SetRecordDecoders(&structure);
    structure.SetDecoder(kBTreePageType, walker::DecodeBTreeNode);
    walker::SetBlockMapDecoders(&structure);
    walker::Problems problems = structure.Walk({{root_page_, kPageTypeRecordChain, 0}});
    for (std::string& problem : walker::CompareWithVault(structure, *this))
      problems.push_back(problem);
    return problems;
  }

  uint32_t UsedPages() {
    uint32_t used = 0;
    for (uint32_t page = FirstDataPage(); page < PageCount(); ++page)
      used += IsDataPage(page) && !Free(page) ? 1 : 0;
    return used;
  }

  // What the walker asks of a vault.
  uint32_t PageCount() { return allocator()->total_pages; }
  bool IsDataPage(uint32_t page) {
    return page >= FirstDataPage() && page < PageCount() &&
           !PageAllocatorIsBitmapPage(allocator(), page);
  }
  bool Committed(uint32_t page) { return Bits(page) == std::pair<uint8_t, uint8_t>{1, 0}; }
  bool Free(uint32_t page) { return Bits(page) == std::pair<uint8_t, uint8_t>{0, 0}; }

  // Runs on each new context before it formats or opens: hooks, settings.
  void SetConfigure(std::function<void(VaultContext*)> configure) {
    configure_ = std::move(configure);
  }

  // For a test that released the root and destroys the registry itself.
  void ForgetRoot() { context_->root_directory = nullptr; }

  VaultContext* context() { return context_; }
  TransactionManager* manager() { return &context_->transactions; }
  PageAllocator* allocator() { return &context_->page_allocator; }
  CrashStorage& storage() { return *storage_; }
  ObjectRegistry* registry() { return &context_->registry; }
  ObjectNode* root() { return context_->root_directory; }
  uint32_t root_page() const { return root_page_; }
  const DirIndexDescriptor& index() const { return context_->name_index; }
  uint32_t page_size() const { return page_size_; }
  uint8_t case_mode() const { return case_mode_; }

 private:
  int NewContext() {
    int result = VaultContextCreate(&context_, case_mode_, 0, 1, u'/');
    if (result != kVaultOk) return result;
    context_->page_size = page_size_;
    storage_->Install(context_);
    if (configure_) configure_(context_);
    return kVaultOk;
  }

  uint32_t FirstDataPage() { return allocator()->first_bitmap_page + 1; }

  static int WriteEncrypted(VaultContext* context, EncryptionMode mode,
                            const std::string& password) {
    PageAllocator* pages = &context->page_allocator;
    std::vector<PageDescriptor*> held;
    int result = kVaultOk;
    for (uint32_t page = pages->first_bitmap_page + 1; page < pages->total_pages; ++page) {
      uint8_t committed = 0;
      uint8_t pending = 0;
      PageAllocatorGetBits(pages, page, &committed, &pending);
      if (PageAllocatorIsBitmapPage(pages, page) || committed != 1 || pending != 0) continue;
      PageDescriptor* descriptor = nullptr;
      result = PageCacheGetPage(&context->page_cache, &descriptor, page, 1, 1);
      if (result != kVaultOk) break;
      held.push_back(descriptor);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(password.data());
    auto length = static_cast<uint32_t>(password.size());
    uint32_t volume = VaultHeaderField(context, kHeaderVolumeId);
    if (result == kVaultOk) {
      VaultHeaderLock lock(context);
      context->header[kHeaderEncryptionMode] = mode;
      result = CryptoHashPassword(&context->crypto, mode, bytes, length, volume,
                                  context->header + kHeaderPasswordCheck, 0);
    }
    if (result == kVaultOk)
      result = CryptoSetupKeys(&context->crypto, &context->keys, mode, bytes, length, volume, 0, 0);
    for (PageDescriptor* page : held) {
      int marked = result == kVaultOk ? PageCacheMarkDirty(&context->page_cache, page, 1, 1, 1, 1)
                                      : kVaultOk;
      if (result != kVaultOk) PageCacheRelease(&context->page_cache, page);
      if (result == kVaultOk) result = marked;
    }
    return result;
  }

  std::pair<uint8_t, uint8_t> Bits(uint32_t page) {
    uint8_t committed = 0;
    uint8_t pending = 0;
    PageAllocatorGetBits(allocator(), page, &committed, &pending);
    return {committed, pending};
  }

  uint32_t page_size_;
  uint8_t case_mode_;
  uint16_t inline_length_;
  std::unique_ptr<CrashStorage> storage_;
  std::vector<uint8_t> image_;
  VaultContext* context_ = nullptr;
  uint32_t root_page_ = 0;
  std::function<void(VaultContext*)> configure_;
  std::string password_;  // of the vault's pages, given at each open
};

}  // namespace objects_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_SUPPORT_OBJECT_VAULT_H_
