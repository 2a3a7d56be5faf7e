// The directory index's fixed points: entry geometry for each page size and
// configured inline length, and the case rule at the edges the model only
// reaches by chance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vault/support/tree_helpers.h"

namespace corvenna {
namespace objects_test {
namespace {

struct GeometryCase {
  uint32_t page_size;
  uint16_t configured;
  int expected;
  uint32_t inline_units;
};

TEST(DirIndexGeometry, EntrySizeFollowsThePageOrTheConfiguredLength) {
  const GeometryCase cases[] = {
      {512, 0, kVaultOk, 28},
      {1024, 0, kVaultOk, 32},
      {2048, 0, kVaultOk, 44},
      {4096, 0, kVaultOk, 64},
      {65536, 0, kVaultOk, 64},
      {512, 3, kVaultInvalidParameter, 0},
      {512, 1, kVaultInvalidParameter, 0},
      {512, 4, kVaultOk, 4},
      {4096, 100, kVaultOk, 100},
      {512, 300, kVaultInvalidParameter, 0},
  };
  for (const GeometryCase& row : cases) {
    SCOPED_TRACE(testing::Message() << row.page_size << " bytes, length " << row.configured);
    DirIndexDescriptor descriptor{};
    ASSERT_EQ(
        DirIndexDescriptorInit(&descriptor, row.page_size, row.configured, 1, nullptr, nullptr),
        row.expected);
    if (row.expected != kVaultOk) continue;
    // A widened entry gives its spare units to the name.
    EXPECT_GE(descriptor.inline_units, row.inline_units);
    EXPECT_EQ(descriptor.inline_units, (descriptor.tree.entry_size - 8u) / 2);
    EXPECT_GE(descriptor.tree.max_entries, kBTreeMinimumEntries);
    EXPECT_EQ(descriptor.units_per_chain_page, (row.page_size - 32) / 2);
  }
}

int Create(ObjectVault& vault, const std::u16string& name, uint8_t open_existing,
           uint32_t* header_page = nullptr, bool* created = nullptr) {
  return vault.Run([&](Transaction* transaction) -> int {
    ObjectNode* node = nullptr;
    bool made = false;
    int result =
        DirCreateEntry(vault.root(), transaction, name.data(), static_cast<uint32_t>(name.size()),
                       kAttrFile, 0644, 0, 0, open_existing, &node, &made);
    if (node != nullptr) {
      if (header_page != nullptr) *header_page = node->Key();
      ObjectRelease(node, 0, nullptr);
    }
    if (created != nullptr) *created = made;
    return result;
  });
}

// "ABC" next to "abc": one key without case, two with it; mode 2 refuses
// the second and, asked to open an existing object, gives the first.
TEST(DirCaseRule, NamesDifferingInCase) {
  for (uint8_t mode : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "case mode " << int{mode});
    ObjectVault vault(4096, mode);
    ASSERT_EQ(vault.Format(), kVaultOk);
    uint32_t first = 0;
    ASSERT_EQ(Create(vault, u"abc", 0, &first), kVaultOk);
    EXPECT_EQ(Create(vault, u"ABC", 0), mode == 1 ? kVaultOk : kVaultNameExists);
    if (mode == 2) {
      uint32_t opened = 0;
      bool created = true;
      EXPECT_EQ(Create(vault, u"ABC", 1, &opened, &created), kVaultOk);
      EXPECT_EQ(opened, first);
      EXPECT_FALSE(created);
    }
  }
}

// In mode 2 an exact entry wins over a case variant only where variants
// can exist side by side: there they cannot, so "B" sorts after "a" and a
// lookup in any case finds the one entry.
TEST(DirCaseRule, ModeTwoOrdersWithoutCaseAndFindsAnyCase) {
  ObjectVault vault(512, 2);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(Create(vault, u"B", 0), kVaultOk);
  ASSERT_EQ(Create(vault, u"a", 0), kVaultOk);
  std::vector<ListedEntry> listed;
  ASSERT_EQ(vault.Run(
                [&](Transaction* transaction) -> int {
                  return ListDirectory(vault, transaction, vault.root(), &listed);
                },
                false),
            kVaultOk);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, u"a");
  EXPECT_EQ(listed[1].name, u"B");
  ASSERT_EQ(vault.Run(
                [&](Transaction* transaction) -> int {
                  ObjectNode* node = nullptr;
                  std::u16string stored;
                  int result = DirLookupObject(vault.root(), transaction, u"b", 1, 0,
                                               kVaultFileNotFound, &node, &stored);
                  EXPECT_EQ(stored, u"B");
                  if (node != nullptr) ObjectRelease(node, 0, nullptr);
                  return result;
                },
                false),
            kVaultOk);
}

TEST(DirCaseRule, CaseOnlyRenameLeavesOneEntry) {
  ObjectVault vault(512, 2);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(Create(vault, u"name", 0), kVaultOk);
  ASSERT_EQ(vault.Run([&](Transaction* transaction) -> int {
    return DirRenameEntry(vault.root(), transaction, u"name", 4, u"NAME", 4);
  }),
            kVaultOk);
  std::map<std::string, uint32_t> tree = ListTree(vault);
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.count("NAME"), 1u);
}

TEST(DirIndex, RemovingTheLastEntryDeletesTheIndexRecord) {
  ObjectVault vault(512, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  uint32_t pages = vault.UsedPages();
  ASSERT_EQ(Create(vault, u"only", 0), kVaultOk);
  ASSERT_EQ(vault.Run([&](Transaction* transaction) -> int {
    ObjectNode* node = nullptr;
    int result =
        DirRemoveEntry(vault.root(), transaction, u"only", 4, 0, &node, nullptr, nullptr, 0);
    if (result == kVaultOk) result = ObjectFreeStorage(node, transaction);
    if (node != nullptr) ObjectRelease(node, 0, nullptr);
    return result;
  }),
            kVaultOk);
  bool has = true;
  bool record = true;
  ASSERT_EQ(vault.Run(
                [&](Transaction* transaction) -> int {
                  int result = ObjectHasChildren(vault.root(), transaction, &has);
                  if (result == kVaultOk)
                    result = ObjectRecordExists(vault.root(), transaction, kRecordDirectoryIndex,
                                                &record);
                  return result;
                },
                false),
            kVaultOk);
  EXPECT_FALSE(has);
  EXPECT_FALSE(record);
  EXPECT_EQ(vault.UsedPages(), pages);
  EXPECT_EQ(vault.Run(
                [&](Transaction* transaction) -> int {
                  return DirRemoveEntry(vault.root(), transaction, u"only", 4, 0, nullptr, nullptr,
                                        nullptr, 0);
                },
                false),
            kVaultFileNotFound);
}

// A 64-unit name fits the entry at 4096-byte pages; one unit more takes a
// chain page, which the name's removal frees again.
TEST(DirIndex, NameOneUnitPastTheEntryTakesOneChainPage) {
  ObjectVault vault(4096, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(vault.index().inline_units, 64u);
  uint32_t base = vault.UsedPages();
  ASSERT_EQ(Create(vault, std::u16string(64, u'n'), 0), kVaultOk);
  EXPECT_EQ(vault.UsedPages(), base + 2);  // the index node and the header page
  ASSERT_EQ(Create(vault, std::u16string(65, u'n'), 0), kVaultOk);
  EXPECT_EQ(vault.UsedPages(), base + 4);  // a header page and one chain page
  EXPECT_EQ(vault.Walk(), walker::Problems{});
}

}  // namespace
}  // namespace objects_test
}  // namespace corvenna
