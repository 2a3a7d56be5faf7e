// The power-cut matrix on record commits: random transactions that set,
// grow, shrink and delete records of one object, and reads that store the
// last-access time, on the harness mount over CrashStorage. Every image a
// cut can leave, once mounted (journal recovery included), holds the object
// as it was before or after the interrupted transaction, its chain sound
// for the structure walker; an access-time write is no exception.
//
// CORVENNA_POWER_CUT_SEED picks the run, CORVENNA_POWER_CUT_COMMITS sets
// the number of transactions after the first fill, CORVENNA_CRASH_SAMPLES
// the images sampled per cut (40 here unless set).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>

#include "tests/vault/storage/transactions/harness_mount.h"
#include "tests/vault/storage/transactions/tree_workload.h"
#include "tests/vault/support/structure_walker.h"
#include "tests/vault/support/torn_pages.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/object_records.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/byte_order.h"

namespace corvenna {
namespace {

using txn_test::kPage;
using txn_test::MountedVault;

using Records = std::map<uint16_t, std::vector<uint8_t>>;

constexpr uint32_t kLastAccessData = 56 - 4;  // in the information record's data

std::string Describe(const Records& records) {
  std::string text;
  for (const auto& [type, data] : records) {
    text += std::to_string(type) + ":" + std::to_string(data.size()) + " ";
  }
  return text;
}

// What the object holds, read without the access a read would store.
int ReadRecords(TransactionManager* manager, ObjectNode* node, Records* records) {
  records->clear();
  auto hook = [](Transaction*, void* context, uint32_t, uint16_t type, uint32_t size,
                 const uint8_t* data, bool*) {
    (*static_cast<Records*>(context))[type].assign(data, data + size);
    return 0;
  };
  Transaction* transaction = txn_test::Begin(manager);
  int result = RecordIterate(node, transaction, 1, 0, 0xFFFF, records, hook);
  TxnRollback(transaction);
  return result;
}

// Mounts the image and reads the object, walking its chain on the way;
// false with *problem when anything is wrong.
bool MountAndRead(const std::vector<uint8_t>& image, uint32_t header, Records* records,
                  std::vector<uint8_t>* after, std::string* problem) {
  MountedVault vault(image);
  int result = vault.Open();
  if (result != kVaultOk) {
    *problem = "mount gave " + std::to_string(result);
    return false;
  }
  if (ObjectPageTypesRegister(vault.page_types()) != kVaultOk) {
    *problem = "page types not registered";
    return false;
  }
  walker::StructureWalker structure(kPage, walker::ReaderOf(vault.manager()));
  walker::SetRecordDecoders(&structure);
  walker::Problems problems = structure.Walk({{header, kPageTypeRecordChain, 0}});
  for (std::string& found : walker::CompareWithVault(structure, vault)) problems.push_back(found);
  if (!problems.empty()) {
    *problem = "walker: " + problems[0];
    return false;
  }
  ObjectNode node{};
  node.item.key = header;
  result = ReadRecords(vault.manager(), &node, records);
  if (result != kVaultOk) {
    *problem = "records read gave " + std::to_string(result);
    return false;
  }
  result = vault.Unmount();
  if (result != kVaultOk) {
    *problem = "unmount gave " + std::to_string(result);
    return false;
  }
  if (after != nullptr) *after = vault.storage().Bytes();
  return true;
}

// One transaction of random record changes, or a read that stores the
// access time; the model follows once the commit is acknowledged.
int RandomCommit(MountedVault& vault, ObjectNode* node, ObjectRegistry* registry,
                 std::mt19937_64& random, Records* model) {
  Records next = *model;
  Transaction* transaction = txn_test::Begin(vault.manager());
  int result = kVaultOk;
  bool read = random() % 4 == 0;
  registry->update_last_access = read ? 1 : 0;
  if (read) {
    std::vector<uint8_t> data;
    bool found = false;
    result = ObjectReadRecordAlloc(node, transaction, 0xD001, &found, &data);
  }
  uint32_t steps = read ? 0 : 1 + static_cast<uint32_t>(random() % 4);
  for (uint32_t i = 0; i < steps && result == kVaultOk; ++i) {
    uint16_t type = static_cast<uint16_t>(0xD000 + random() % 6);
    if (next.count(type) != 0 && random() % 3 == 0) {
      result = ObjectDeleteRecord(node, transaction, type, 0, kVaultOk);
      next.erase(type);
      continue;
    }
    std::vector<uint8_t> data(random() % 1500);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    result = ObjectSetRecord(node, transaction, type, data, 0);
    next[type] = std::move(data);
  }
  TxnFinish(transaction, &result);
  registry->update_last_access = 0;
  if (result != kVaultOk) return result;
  if (read) {
    // The time the read stored, as the object holds it now.
    Records now;
    result = ReadRecords(vault.manager(), node, &now);
    std::copy_n(now[kRecordInfo].begin() + kLastAccessData, 8,
                next[kRecordInfo].begin() + kLastAccessData);
  }
  *model = next;
  return result;
}

TEST(RecordsCrash, EveryImageHoldsTheObjectBeforeOrAfterTheInterruptedCommit) {
  setenv("CORVENNA_CRASH_SAMPLES", "40", 0);
  uint64_t seed = txn_test::EnvNumber("CORVENNA_POWER_CUT_SEED", std::random_device{}());
  uint64_t commits = txn_test::EnvNumber("CORVENNA_POWER_CUT_COMMITS", 6);
  std::cout << "Records power-cut matrix: CORVENNA_POWER_CUT_SEED=" << seed
            << " CORVENNA_POWER_CUT_COMMITS=" << commits << std::endl;
  std::mt19937_64 random(seed);
  MountedVault vault;
  ASSERT_EQ(vault.Format(), kVaultOk);
  ObjectRegistry registry{};  // only its update-last-access setting is used
  ASSERT_EQ(ObjectPageTypesRegister(vault.page_types()), kVaultOk);
  ObjectNode node{};
  node.registry = &registry;
  Records model;
  {
    // The object with its information record and a few tags over pages.
    Transaction* transaction = txn_test::Begin(vault.manager());
    PageDescriptor* header = nullptr;
    ASSERT_EQ(TxnCreatePage(transaction, 0, &header, kPageTypeRecordChain, kLockCreated), kVaultOk);
    node.item.key = header->PageNumber();
    StoreLe16(header->buffer + kRecordFirstOffset, kRecordNoneBegins);
    ASSERT_EQ(TxnMarkPageChanged(transaction, header, 1), kVaultOk);
    ObjectInfoRecord info{0x51, kAttrFile, 0644, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(ObjectWriteInfo(&node, transaction, info), kVaultOk);
    auto image = EncodeInfoRecord(info);
    model[kRecordInfo].assign(image.begin() + 4, image.end());
    for (uint16_t type = 0xD000; type < 0xD003; ++type) {
      model[type] = std::vector<uint8_t>(700, static_cast<uint8_t>(type));
      ASSERT_EQ(ObjectSetRecord(&node, transaction, type, model[type], 0), kVaultOk);
    }
    ASSERT_EQ(txn_test::Commit(transaction), kVaultOk);
  }
  std::vector<Records> states = {model};
  size_t first_cut = vault.storage().OperationCount();
  std::vector<size_t> acked_at = {first_cut};
  for (uint64_t i = 0; i < commits; ++i) {
    ASSERT_EQ(RandomCommit(vault, &node, &registry, random, &model), kVaultOk);
    states.push_back(model);
    acked_at.push_back(vault.storage().OperationCount());
  }
  Records stored;
  ASSERT_EQ(ReadRecords(vault.manager(), &node, &stored), kVaultOk);
  ASSERT_EQ(stored, model) << "the model follows what was committed";
  size_t last_cut = vault.storage().OperationCount();
  std::vector<CrashStorage::Record> writes = vault.storage().Records();
  size_t images = 0;
  size_t torn_bitmaps = 0;
  size_t inconsistent = 0;
  for (size_t cut = first_cut; cut <= last_cut && inconsistent < 5; ++cut) {
    size_t acked = AcknowledgedAt(acked_at, cut);
    vault.storage().ForEachCrashImageAt(cut, [&](const CrashImage& image) {
      ++images;
      Records records;
      std::vector<uint8_t> after;
      std::string problem;
      torn_bitmaps += TornWriteIsBitmapPage(image, writes);
      bool sound = MountAndRead(image.bytes, node.Key(), &records, &after, &problem);
      bool old_or_new =
          records == states[acked] || (acked + 1 < states.size() && records == states[acked + 1]);
      Records again;
      bool stable =
          sound && MountAndRead(after, node.Key(), &again, nullptr, &problem) && again == records;
      if (sound && old_or_new && stable) return;
      ++inconsistent;
      ADD_FAILURE() << "cut " << cut << " (" << acked << " acknowledged), " << image.description
                    << ": " << (problem.empty() ? "records " + Describe(records) : problem)
                    << "\nexpected " << Describe(states[acked]);
    });
  }
  std::cout << "Records power-cut matrix: " << images << " images over " << last_cut - first_cut + 1
            << " cuts, " << inconsistent << " inconsistent, " << torn_bitmaps
            << " with a torn bitmap page" << std::endl;
  EXPECT_GT(images, 0u);
}

}  // namespace
}  // namespace corvenna
