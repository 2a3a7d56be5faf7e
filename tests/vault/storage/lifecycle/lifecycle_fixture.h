// Helpers of the lifecycle tests: contexts that free themselves, tagged
// pages committed through the mounted vault's own transactions, header
// fields read from stored bytes, and the storage back-ends a vault is
// formatted, closed and reopened on.
#ifndef CORVENNA_TESTS_VAULT_STORAGE_LIFECYCLE_LIFECYCLE_FIXTURE_H_
#define CORVENNA_TESTS_VAULT_STORAGE_LIFECYCLE_LIFECYCLE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/vault/storage/test_hook_store.h"
#include "tests/vault/support/crash_storage.h"
#include "vault/objects/btree.h"
#include "vault/objects/directory_index.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/object_node.h"
#include "vault/storage/page_allocator.h"
#include "vault/storage/storage_app_stream.h"
#include "vault/storage/storage_host_file.h"
#include "vault/storage/storage_memory.h"
#include "vault/storage/storage_part_files.h"
#include "vault/storage/transactions.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_lifecycle.h"
#include "vault/storage/vault_mount.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace lifecycle_test {

struct ContextDeleter {
  void operator()(VaultContext* context) const { VaultContextFree(context); }
};
using ContextPtr = std::unique_ptr<VaultContext, ContextDeleter>;

// A context as the C interface makes one; page_size is whatever the
// context had before a header was read.
inline ContextPtr NewContext(uint8_t journaling = 1, uint32_t page_size = kVaultInitialPageSize) {
  VaultContext* context = nullptr;
  EXPECT_EQ(VaultContextCreate(&context, 0, 0, journaling, u'/'), kVaultOk);
  context->page_size = page_size;
  return ContextPtr(context);
}

constexpr uint32_t kTagOffset = 64;

inline uint32_t Load32(const uint8_t* bytes) {
  uint32_t value = 0;
  std::memcpy(&value, bytes, 4);
  return value;
}

// One new page, its tag in the payload, committed in a user transaction.
inline int CommitTaggedPage(VaultContext* context, uint32_t tag, uint32_t* page_number) {
  Transaction* transaction = nullptr;
  int result = VaultBeginTransaction(context, &transaction);
  if (result != kVaultOk) return result;
  PageDescriptor* page = nullptr;
  result = TxnCreatePage(transaction, 0, &page, kBTreePageType, kLockCreated);
  if (result == kVaultOk) {
    *page_number = page->PageNumber();
    std::memcpy(page->buffer + kTagOffset, &tag, 4);
    result = TxnMarkPageChanged(transaction, page, 1);
  }
  TxnFinish(transaction, &result);
  return result;
}

// The committed page's tag; 0 when it cannot be read or is not in use.
inline uint32_t TagOf(VaultContext* context, uint32_t page_number) {
  uint8_t committed = 0;
  uint8_t pending = 0;
  if (PageAllocatorGetBits(&context->page_allocator, page_number, &committed, &pending) !=
          kVaultOk ||
      committed != 1) {
    return 0;
  }
  PageDescriptor* page = nullptr;
  if (TxnManagerReadPage(&context->transactions, page_number, 0, &page, nullptr) != kVaultOk) {
    return 0;
  }
  uint32_t tag = Load32(page->buffer + kTagOffset);
  PageCacheRelease(&context->page_cache, page);
  return tag;
}

// A child of the root directory, created in a user transaction; its node
// is released before the commit, as the namespace does.
inline int CreateRootEntry(VaultContext* context, const std::u16string& name, uint32_t attributes) {
  Transaction* transaction = nullptr;
  int result = VaultBeginTransaction(context, &transaction);
  if (result != kVaultOk) return result;
  ObjectNode* root = context->root_directory;
  ObjectNode* node = nullptr;
  bool created = false;
  ObjectLock(root);
  result = DirCreateEntry(root, transaction, name.data(), static_cast<uint32_t>(name.size()),
                          attributes, 0x1FF, 0, 0, 0, &node, &created);
  ObjectUnlock(root);
  if (node != nullptr) ObjectRelease(node, 0, nullptr);
  TxnFinish(transaction, &result);
  return result;
}

// Whether the root directory lists the name; -1 when it cannot be read.
inline int RootContains(VaultContext* context, const std::u16string& name) {
  Transaction* transaction = nullptr;
  if (TxnBegin(&context->transactions, &transaction, 1) != kVaultOk) return -1;
  ObjectNode* root = context->root_directory;
  bool contains = false;
  ObjectLock(root);
  int result = DirContainsName(root, transaction, name.data(), static_cast<uint32_t>(name.size()),
                               &contains);
  ObjectUnlock(root);
  TxnRollback(transaction);
  return result != kVaultOk ? -1 : contains ? 1 : 0;
}

// Where a stored vault keeps its header: after the boot record, or at 0.
inline uint64_t StoredHeaderOffset(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kBootRecordBytes || !BootRecordCheck(bytes.data())) return 0;
  uint16_t offset = 0;
  std::memcpy(&offset, bytes.data() + 24, 2);
  return offset;
}
inline uint32_t StoredHeaderField(const std::vector<uint8_t>& bytes, VaultHeaderOffset field) {
  uint64_t at = StoredHeaderOffset(bytes) + field;
  return at + 4 <= bytes.size() ? Load32(bytes.data() + at) : 0xDEADBEEF;
}

inline uint32_t JournalSlotsInUse(const std::vector<uint8_t>& bytes) {
  uint32_t used = 0;
  for (uint32_t i = 0; i < kHeaderJournalSlots; ++i) {
    used += StoredHeaderField(bytes, static_cast<VaultHeaderOffset>(kHeaderJournal + 4 * i)) != 0;
  }
  return used;
}

inline std::vector<uint8_t> ReadHostFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A storage back-end a vault lives on across contexts.
class Backend {
 public:
  virtual ~Backend() = default;
  // Chooses the back-end for a format.
  virtual void Install(VaultContext* context) = 0;
  // Chooses it for an open of what an earlier context left.
  virtual void InstallForOpen(VaultContext* context) { Install(context); }
  virtual int Close(VaultContext* context) { return VaultClose(context); }
  // The vault's bytes as stored after a close.
  virtual std::vector<uint8_t> Bytes() = 0;
  // Why the back-end cannot run here, or empty.
  virtual std::string Unavailable() { return ""; }
};

class HostFileBackend : public Backend {
 public:
  void Install(VaultContext* context) override {
    StorageUseHostFile(context, 1);
    ASSERT_EQ(VaultSetPath(context, Utf16(dir_.File("vault")).c_str(), 1), kVaultOk);
  }
  std::vector<uint8_t> Bytes() override { return ReadHostFile(dir_.File("vault")); }

 protected:
  ScratchDir dir_;
};

// Formatted on part files; opened as the single host file a caller names,
// which the header's part size turns into the set again.
class PartFilesBackend : public HostFileBackend {
 public:
  static constexpr uint32_t kPartSize = 256 * 1024;
  void Install(VaultContext* context) override {
    ASSERT_EQ(StorageUsePartFiles(context, kPartSize, 1, nullptr, nullptr), kVaultOk);
    ASSERT_EQ(VaultSetPath(context, Utf16(dir_.File("vault")).c_str(), 1), kVaultOk);
  }
  void InstallForOpen(VaultContext* context) override { HostFileBackend::Install(context); }
  std::vector<uint8_t> Bytes() override {
    std::vector<uint8_t> bytes = ReadHostFile(dir_.File("vault"));
    for (int part = 1;; ++part) {
      std::vector<uint8_t> more = ReadHostFile(dir_.File("vault" + std::to_string(part)));
      if (more.empty()) return bytes;
      bytes.insert(bytes.end(), more.begin(), more.end());
    }
  }
};

// A memory store lives only as long as its context: a close saves it into
// a host file, and an open loads it back.
class MemoryBackend : public Backend {
 public:
  void Install(VaultContext* context) override {
    ASSERT_EQ(StorageUseMemory(context, kVaultInitialPageSize), kVaultOk);
  }
  void InstallForOpen(VaultContext* context) override {
    Install(context);
    ASSERT_EQ(VaultLoadMemoryImage(context, Image().c_str()), kVaultOk);
  }
  int Close(VaultContext* context) override {
    return VaultSaveMemoryImage(context, Image().c_str(), 1);
  }
  std::vector<uint8_t> Bytes() override { return ReadHostFile(dir_.File("image")); }
  std::u16string Image() const { return Utf16(dir_.File("image")); }

 private:
  ScratchDir dir_;
};

class HooksBackend : public Backend {
 public:
  void Install(VaultContext* context) override {
    ASSERT_EQ(StorageUseAppStream(context, &store_, store_.Hooks()), kVaultOk);
    ASSERT_EQ(VaultSetPath(context, u"hooked", 1), kVaultOk);
  }
  std::vector<uint8_t> Bytes() override { return store_.files[u"hooked"]; }

 private:
  TestHookStore store_;
};

// CrashStorage outlives the contexts that use it.
class CrashBackend : public Backend {
 public:
  void Install(VaultContext* context) override { storage_.Install(context); }
  std::vector<uint8_t> Bytes() override { return storage_.Bytes(); }
  CrashStorage& storage() { return storage_; }

 private:
  CrashStorage storage_;
};

}  // namespace lifecycle_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_STORAGE_LIFECYCLE_LIFECYCLE_FIXTURE_H_
