// A vault with the object layer on the harness mount: record, chain and
// B-tree page types, the directory index descriptor, the registry of open
// objects (its moved-page hook installed) and a root directory kept open,
// as the real mount will set them up. Steps run in their own transactions;
// the walker checks every page reachable from the root against the
// allocator.
#ifndef CORVENNA_TESTS_VAULT_OBJECTS_DIRECTORY_OBJECT_VAULT_H_
#define CORVENNA_TESTS_VAULT_OBJECTS_DIRECTORY_OBJECT_VAULT_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/vault/storage/transactions/harness_mount.h"
#include "tests/vault/support/structure_walker.h"
#include "vault/objects/btree_pages.h"
#include "vault/objects/directory_index.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/object_delete.h"
#include "vault/objects/object_records.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/page_chain.h"

namespace corvenna {
namespace objects_test {

constexpr uint32_t kRootPermissions = 0x41FF;

class ObjectVault {
 public:
  ObjectVault(uint32_t page_size, uint8_t case_mode, uint16_t inline_length = 0)
      : page_size_(page_size), case_mode_(case_mode), inline_length_(inline_length) {}
  ~ObjectVault() { Close(); }

  int Format() {
    vault_ = std::make_unique<txn_test::MountedVault>(std::vector<uint8_t>{}, nullptr, page_size_);
    int result = vault_->Format();
    if (result == kVaultOk) result = SetUp();
    if (result == kVaultOk) result = CreateRoot();
    return result;
  }

  // Closes (registry first) and mounts the durable image again.
  int Reopen() {
    int result = Close();
    if (result != kVaultOk) return result;
    vault_ = std::make_unique<txn_test::MountedVault>(image_, nullptr, page_size_);
    result = vault_->Open();
    if (result == kVaultOk) result = SetUp();
    if (result == kVaultOk)
      result = ObjectRegistryGetObject(&registry_, nullptr, root_page_, &root_);
    return result;
  }

  // Mounts an image (a crash image, say) whose root directory's header page
  // is root_page.
  int Mount(std::vector<uint8_t> image, uint32_t root_page) {
    int result = Close();
    if (result != kVaultOk) return result;
    root_page_ = root_page;
    image_ = std::move(image);
    return Reopen();
  }

  int Close() {
    if (vault_ == nullptr) return kVaultOk;
    if (root_ != nullptr) ObjectRelease(root_, 0, nullptr);
    root_ = nullptr;
    if (registry_set_up_) ObjectRegistryDestroy(&registry_);
    registry_set_up_ = false;
    int result = vault_->Unmount();
    image_ = vault_->storage().DurableBytes();
    vault_.reset();
    return result;
  }

  // step in one transaction; committed when it and the commit succeed.
  int Run(const std::function<int(Transaction*)>& step, bool commit = true) {
    Transaction* transaction = txn_test::Begin(manager());
    int result = step(transaction);
    if (result != kVaultOk || !commit) {
      TxnRollback(transaction);
      return result;
    }
    return txn_test::Commit(transaction);
  }

  // Every page reachable from the root, checked, against the allocator.
  walker::Problems Walk() {
    walker::StructureWalker structure(page_size_, walker::ReaderOf(manager()));
    walker::SetRecordDecoders(&structure);
    structure.SetDecoder(kBTreePageType, walker::DecodeBTreeNode);
    walker::Problems problems = structure.Walk({{root_page_, kPageTypeRecordChain, 0}});
    for (std::string& problem : walker::CompareWithVault(structure, *vault_))
      problems.push_back(problem);
    return problems;
  }

  uint32_t UsedPages() {
    uint32_t used = 0;
    for (uint32_t page = txn_test::kFirstDataPage; page < vault_->PageCount(); ++page)
      used += vault_->IsDataPage(page) && !vault_->Free(page) ? 1 : 0;
    return used;
  }

  // For a test that released the root and destroys the registry itself.
  void ForgetRoot() { root_ = nullptr; }

  TransactionManager* manager() { return vault_->manager(); }
  txn_test::MountedVault& mounted() { return *vault_; }
  ObjectRegistry* registry() { return &registry_; }
  ObjectNode* root() { return root_; }
  uint32_t root_page() const { return root_page_; }
  const DirIndexDescriptor& index() const { return index_; }
  uint32_t page_size() const { return page_size_; }
  uint8_t case_mode() const { return case_mode_; }

 private:
  int SetUp() {
    int result = ObjectPageTypesRegister(vault_->page_types());
    if (result == kVaultOk) result = BtreePageTypeRegister(vault_->page_types());
    if (result == kVaultOk)
      result =
          DirIndexDescriptorInit(&index_, page_size_, inline_length_, case_mode_, nullptr, nullptr);
    if (result != kVaultOk) return result;
    ObjectRegistrySettings settings{};
    settings.manager = manager();
    settings.case_mode = case_mode_;
    settings.index = &index_;
    result = ObjectRegistryInit(&registry_, settings);
    if (result != kVaultOk) return result;
    registry_set_up_ = true;
    TxnManagerSetMovedPageHook(manager(), &registry_, ObjectRegistryPageMoved);
    return kVaultOk;
  }

  int CreateRoot() {
    return Run([&](Transaction* transaction) -> int {
      int result = ObjectCreate(&registry_, transaction, kPageTypeRecordChain, nullptr,
                                kAttrDirectory, kRootPermissions, 0, 0, &root_);
      if (result == kVaultOk) root_page_ = root_->Key();
      return result;
    });
  }

  uint32_t page_size_;
  uint8_t case_mode_;
  uint16_t inline_length_;
  std::unique_ptr<txn_test::MountedVault> vault_;
  std::vector<uint8_t> image_;
  DirIndexDescriptor index_{};
  ObjectRegistry registry_{};
  bool registry_set_up_ = false;
  ObjectNode* root_ = nullptr;
  uint32_t root_page_ = 0;
};

}  // namespace objects_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_OBJECTS_DIRECTORY_OBJECT_VAULT_H_
