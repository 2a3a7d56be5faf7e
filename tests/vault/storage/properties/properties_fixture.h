// Helpers of the vault property tests: vaults with files that can be
// created and deleted in bulk (so that compaction has real structures to
// move), and the page-level helpers of the lifecycle tests.
#ifndef CORVENNA_TESTS_VAULT_STORAGE_PROPERTIES_PROPERTIES_FIXTURE_H_
#define CORVENNA_TESTS_VAULT_STORAGE_PROPERTIES_PROPERTIES_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vault/api/namespace/namespace_fixture.h"
#include "tests/vault/storage/lifecycle/lifecycle_fixture.h"
#include "tests/vault/support/object_vault.h"
#include "vault/api/vault_namespace.h"
#include "vault/storage/compaction.h"
#include "vault/storage/vault_maintenance.h"
#include "vault/storage/vault_properties.h"

namespace corvenna {
namespace properties_test {

using lifecycle_test::CommitTaggedPage;
using lifecycle_test::ContextPtr;
using lifecycle_test::NewContext;
using lifecycle_test::StoredHeaderField;
using lifecycle_test::TagOf;
using objects_test::ObjectVault;

inline std::u16string FileName(int index) {
  std::string name = "/file" + std::to_string(index);
  return std::u16string(name.begin(), name.end());
}

inline int CreateFiles(ObjectVault& vault, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    int result = namespace_test::CreateFile(vault, FileName(i));
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

inline int DeleteFiles(ObjectVault& vault, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    int result = VaultDeleteFile(vault.context(), FileName(i).c_str());
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

// Files created and all but the first few deleted again: the vault is
// left with most of its pages free, an automatic compaction due.
inline void FillAndEmpty(ObjectVault& vault, int count, int kept = 4) {
  ASSERT_EQ(CreateFiles(vault, 0, count), kVaultOk);
  ASSERT_EQ(DeleteFiles(vault, kept, count - kept), kVaultOk);
}

inline uint32_t TotalPages(VaultContext* context) {
  PageAllocatorGuard guard(&context->page_allocator);
  return context->page_allocator.total_pages;
}

}  // namespace properties_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_STORAGE_PROPERTIES_PROPERTIES_FIXTURE_H_
