// A record chain on the transaction harness: one object whose header page
// is made in the fixture, helpers that run a step in its own transaction,
// and a reader that decodes the stored chain without the code under test.
#ifndef CORVENNA_TESTS_VAULT_OBJECTS_RECORDS_RECORDS_FIXTURE_H_
#define CORVENNA_TESTS_VAULT_OBJECTS_RECORDS_RECORDS_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/vault/storage/transactions/txn_harness.h"
#include "tests/vault/support/structure_walker.h"
#include "vault/objects/object_records.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/byte_order.h"

namespace corvenna {
namespace records_test {

using txn_test::kPage;
constexpr uint32_t kPayload = kPage - kChainPayloadOffset;
constexpr uint32_t kHeaderOwner = 0xD1;
constexpr uint32_t kVaultPages = 1200;

// The chain as stored, decoded here: pages in order and the sequence.
struct StoredChain {
  std::vector<uint32_t> pages;
  std::vector<std::vector<uint8_t>> page_bytes;
  std::vector<uint8_t> sequence;
};

class RecordsFixture : public testing::Test {
 protected:
  void SetUp() override {
    vault_.Open();
    ASSERT_EQ(ObjectPageTypesRegister(vault_.page_types()), kVaultOk);
    ASSERT_NO_FATAL_FAILURE(NewObject());
  }

  // node_ becomes a new object: an empty header page, committed.
  void NewObject() {
    Transaction* transaction = txn_test::Begin(vault_.manager());
    PageDescriptor* header = nullptr;
    ASSERT_EQ(TxnCreatePage(transaction, 0, &header, kPageTypeRecordChain, kLockCreated), kVaultOk);
    StoreLe32(header->buffer + kChainPreviousOffset, kHeaderOwner);
    StoreLe16(header->buffer + kRecordFirstOffset, kRecordNoneBegins);
    node_.object_id = 0;
    node_.item.key = header->PageNumber();
    node_.registry = &registry_;
    ASSERT_EQ(TxnMarkPageChanged(transaction, header, 1), kVaultOk);
    ASSERT_EQ(txn_test::Commit(transaction), kVaultOk);
  }

  // Runs step in a transaction, committed when it and commit succeed.
  int Run(const std::function<int(Transaction*)>& step, bool commit = true) {
    Transaction* transaction = txn_test::Begin(vault_.manager());
    int result = step(transaction);
    if (result != kVaultOk || !commit) {
      TxnRollback(transaction);
      return result;
    }
    return txn_test::Commit(transaction);
  }

  // A committed page of type with owner at +12, standing for a structure a
  // reference record names.
  uint32_t NewStructurePage(uint8_t type) {
    uint32_t number = 0;
    EXPECT_EQ(Run([&](Transaction* transaction) {
                PageDescriptor* page = nullptr;
                int result = TxnCreatePage(transaction, 0, &page, type, kLockCreated);
                if (result != kVaultOk) return result;
                number = page->PageNumber();
                return TxnMarkPageChanged(transaction, page, 1);
              }),
              kVaultOk);
    return number;
  }

  std::vector<uint8_t> ReadPage(uint32_t number) {
    PageDescriptor* page = nullptr;
    EXPECT_EQ(TxnManagerReadPage(vault_.manager(), number, 0, &page, nullptr), kVaultOk);
    if (page == nullptr) return std::vector<uint8_t>(kPage);
    std::vector<uint8_t> bytes(page->buffer, page->buffer + kPage);
    PageCacheRelease(vault_.manager()->cache, page);
    return bytes;
  }

  // A page's bytes without what a lock leaves behind in its header: the
  // state, the chain link and with them the checksum.
  std::vector<uint8_t> PageContent(uint32_t number) {
    std::vector<uint8_t> bytes = ReadPage(number);
    std::fill(bytes.begin(), bytes.begin() + 4, 0);
    bytes[kPageStateOffset] = 0;
    std::fill(bytes.begin() + kPageChainOffset, bytes.begin() + kPageChainOffset + 4, 0);
    return bytes;
  }

  StoredChain Stored() {
    StoredChain chain;
    for (uint32_t number = node_.Key(); number != 0 && chain.pages.size() < kVaultPages;) {
      std::vector<uint8_t> page = ReadPage(number);
      uint16_t used = LoadLe16(page.data() + kChainUsedOffset);
      chain.sequence.insert(
          chain.sequence.end(), page.begin() + kChainPayloadOffset,
          page.begin() + kChainPayloadOffset + std::min<uint32_t>(used, kPayload));
      chain.pages.push_back(number);
      number = LoadLe32(page.data() + kChainNextOffset);
      chain.page_bytes.push_back(std::move(page));
    }
    return chain;
  }

  // The stand-in page type a reference record of type must name.
  static uint8_t StructureTypeFor(uint16_t type) {
    return type == kRecordDirectoryIndex ? 3 : type == kRecordBlockMap ? 8 : kPageTypeLinkChain;
  }

  // The object walked from its header page by the structure walker (the
  // referenced structures are stand-ins without references), and the pages
  // it reaches compared with the allocator's used set; also_used are pages
  // in use that the object need not reach.
  walker::Problems WalkObject(const std::set<uint32_t>& also_used = {}) {
    walker::StructureWalker structure(txn_test::kPage, walker::ReaderOf(vault_.manager()));
    walker::SetRecordDecoders(&structure);
    structure.SetDecoder(3, walker::DecodeNoReferences);
    structure.SetDecoder(8, walker::DecodeNoReferences);
    walker::Problems problems = structure.Walk({{node_.Key(), kPageTypeRecordChain, kHeaderOwner}});
    for (std::string& problem : walker::CompareWithVault(structure, vault_, also_used))
      problems.push_back(problem);
    return problems;
  }

  std::set<uint32_t> UsedPageSet() {
    std::set<uint32_t> used;
    for (uint32_t p = txn_test::kFirstDataPage; p < kVaultPages; ++p)
      if (!vault_.allocator().Free(p)) used.insert(p);
    return used;
  }

  uint32_t UsedPages() {
    uint32_t used = 0;
    for (uint32_t p = txn_test::kFirstDataPage; p < kVaultPages; ++p)
      used += vault_.allocator().Free(p) ? 0 : 1;
    return used;
  }

  txn_test::TxnVault vault_{kVaultPages, true};
  ObjectRegistry registry_{};  // only its update-last-access setting is used
  ObjectNode node_{};
};

}  // namespace records_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_OBJECTS_RECORDS_RECORDS_FIXTURE_H_
