// FindData against the records it is filled from: each request bit fills
// its own fields and no others, link targets inline and in a chain, the
// storage an object takes, and the locale copies of names outside ASCII
// (the test runs with LC_ALL=C.UTF-8).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/vault/support/tree_helpers.h"
#include "vault/objects/block_map.h"
#include "vault/objects/dir_find.h"

namespace corvenna {
namespace objects_test {
namespace {

constexpr uint32_t kPageSize = 512;

std::string Units(const char16_t* text, uint32_t length) {
  return text == nullptr ? "(none)" : U8(std::u16string(text, length));
}

class FindDataTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vault_.Format(), kVaultOk);
    ASSERT_EQ(BuildTree(vault_, {"d/", "d/file", "d/link", "d/long"}), kVaultOk);
    ASSERT_EQ(
        vault_.Run([&](Transaction* transaction) -> int { return DescribeFile(transaction); }),
        kVaultOk);
    ASSERT_EQ(vault_.Run([&](Transaction* transaction) -> int {
      return MakeLink(transaction, "d/link", short_target_, false);
    }),
              kVaultOk);
    ASSERT_EQ(vault_.Run([&](Transaction* transaction) -> int {
      return MakeLink(transaction, "d/long", long_target_, true);
    }),
              kVaultOk);
  }
  void TearDown() override { FindDataClear(&data_); }

  int DescribeFile(Transaction* transaction) {
    ObjectNode* file = OpenPath(vault_, transaction, "d/file");
    ObjectLockGuard guard(file);
    ObjectInfoChange change{0, 0640, 7, 9, 1000, 2000, 3000, 4000, 5000};
    int result = ObjectSetInfo(file, transaction,
                               kInfoPermissions | kInfoUid | kInfoGid | kInfoCreation |
                                   kInfoModification | kInfoLastAccess | kInfoChange | kInfoFifth,
                               change);
    DataStreamRecord stream{5000, 11, 7, 0, 0, 0, 0};
    if (result == kVaultOk)
      result = ObjectSetRecordImage(file, transaction, EncodeStreamRecord(stream), 0);
    if (result == kVaultOk) result = ObjectWriteCompressionRecord(file, transaction, {3, 6, 16});
    EncryptionRecord encryption{2, {}};
    if (result == kVaultOk) result = ObjectWriteEncryptionRecord(file, transaction, encryption);
    ObjectRelease(file, 0, nullptr);
    return result;
  }

  // A link whose target lives inline, or in a page chain its reference
  // record names.
  int MakeLink(Transaction* transaction, const std::string& path, const std::u16string& target,
               bool chained) {
    ObjectNode* link = OpenPath(vault_, transaction, path);
    ObjectLockGuard guard(link);
    int result = ObjectChangeAttributes(link, transaction, kAttrLink, kAttrFile);
    std::vector<uint8_t> bytes(2 * (target.size() + 1), 0);
    std::memcpy(bytes.data(), target.data(), 2 * target.size());
    if (result == kVaultOk && !chained)
      result = ObjectSetRecord(link, transaction, kRecordInlineLink, bytes, 0);
    uint32_t first = 0;
    uint8_t changed = 0;
    if (result == kVaultOk && chained)
      result = ChainWrite(transaction, kPageTypeLinkChain, 0, &first, &changed, bytes, 2, nullptr,
                          nullptr);
    if (result == kVaultOk && chained)
      result = ObjectSetReferenceRecord(link, transaction, kRecordLinkChain, first);
    ObjectRelease(link, 0, nullptr);
    return result;
  }

  int Fill(const std::string& path, uint32_t request, const std::u16string& name) {
    return vault_.Run(
        [&](Transaction* transaction) -> int {
          ObjectNode* node = OpenPath(vault_, transaction, path);
          if (node == nullptr) return kVaultFileNotFound;
          int result = kVaultOk;
          {
            ObjectLockGuard guard(node);
            result = FindDataFill(&data_, transaction, node, request, u'/', u"/d", 2, name.data(),
                                  static_cast<uint32_t>(name.size()));
          }
          ObjectRelease(node, 0, nullptr);
          return result;
        },
        false);
  }

  ObjectInfoRecord Info(const std::string& path) {
    ObjectInfoRecord info{};
    vault_.Run(
        [&](Transaction* transaction) -> int {
          ObjectNode* node = OpenPath(vault_, transaction, path);
          int result = ObjectReadInfo(node, transaction, &info);
          ObjectRelease(node, 0, nullptr);
          return result;
        },
        false);
    return info;
  }

  ObjectVault vault_{kPageSize, 1};
  FindData data_{};
  std::u16string short_target_ = u"/d/file";
  std::u16string long_target_ = u"/" + std::u16string(600, u'x');
};

// Which groups of fields a fill left non-zero.
struct Filled {
  bool name, path, identity, ownership, creation, other_times, sizes, storage, link, codecs;
  bool operator==(const Filled&) const = default;
};

Filled FilledFields(const FindData& data) {
  return {data.name != nullptr,
          data.full_path != nullptr,
          data.object_id != 0,
          data.attributes != 0 && data.permissions != 0 && data.uid != 0 && data.gid != 0,
          data.creation != 0,
          data.modification != 0 && data.last_access != 0 && data.change != 0 && data.fifth != 0,
          data.logical_size != 0 && data.allocated_size != 0 && data.stored_size != 0,
          data.storage_used != 0,
          data.link_target != nullptr,
          data.encryption_mode != 0 && data.compression_method != 0 &&
              data.compression_level != 0 && data.blocks_per_cluster != 0};
}

TEST_F(FindDataTest, EachRequestBitFillsItsFieldsOnly) {
  struct Case {
    uint32_t request;
    const char* path;
    Filled filled;
  };
  const Case cases[] = {
      {kFindName, "d/file", {true, false, false, false, false, false, false, false, false, false}},
      {kFindFullPath,
       "d/file",
       {false, true, false, false, false, false, false, false, false, false}},
      {kFindAttributes,
       "d/file",
       {false, false, true, true, true, false, false, false, false, true}},
      {kFindSizes, "d/file", {false, false, false, false, false, false, true, false, false, false}},
      {kFindStorageUsed,
       "d/file",
       {false, false, false, false, false, false, false, true, false, false}},
      {kFindTimes, "d/file", {false, false, true, false, true, true, false, false, false, false}},
      {kFindLinkTarget,
       "d/file",
       {false, false, true, false, false, false, false, false, false, false}},
      {kFindLinkTarget,
       "d/link",
       {false, false, true, false, false, false, false, false, true, false}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(testing::Message() << "request " << row.request << " on " << row.path);
    FindDataClear(&data_);
    ASSERT_EQ(Fill(row.path, row.request, u"entry"), kVaultOk);
    EXPECT_EQ(FilledFields(data_), row.filled);
    EXPECT_EQ(data_.name_locale, nullptr);
  }
}

TEST_F(FindDataTest, FieldsAreTheRecordsValues) {
  ASSERT_EQ(Fill("d/file", 0xFF, u"file"), kVaultOk);
  ObjectInfoRecord info = Info("d/file");
  EXPECT_EQ(Units(data_.name, data_.name_length), "file");
  EXPECT_EQ(Units(data_.full_path, data_.full_path_length), "/d/file");
  EXPECT_EQ(data_.object_id, info.object_id);
  EXPECT_EQ(data_.attributes, kAttrFile | kAttrCompressed | kAttrEncrypted);
  EXPECT_EQ(data_.permissions, 0640u);
  EXPECT_EQ(data_.uid, 7u);
  EXPECT_EQ(data_.gid, 9u);
  EXPECT_EQ(data_.creation, 1000u);
  EXPECT_EQ(data_.modification, 2000u);
  EXPECT_EQ(data_.last_access, 3000u);
  EXPECT_EQ(data_.change, 4000u);
  EXPECT_EQ(data_.fifth, 5000u);
  EXPECT_EQ(data_.logical_size, 5000u);
  EXPECT_EQ(data_.allocated_size, 11u * (kPageSize - 32));
  EXPECT_EQ(data_.stored_size, 7u * (kPageSize - 32));
  EXPECT_EQ(data_.storage_used, kPageSize);  // the header page; no block map yet
  EXPECT_EQ(data_.encryption_mode, 2);
  EXPECT_EQ(data_.compression_method, 3);
  EXPECT_EQ(data_.compression_level, 6);
  EXPECT_EQ(data_.blocks_per_cluster, 16);
  EXPECT_EQ(data_.link_target, nullptr);  // not a link
}

TEST_F(FindDataTest, LinkTargetsInlineAndChained) {
  ASSERT_EQ(Fill("d/link", kFindLinkTarget | kFindStorageUsed, u"link"), kVaultOk);
  EXPECT_EQ(Units(data_.link_target, data_.link_target_length), U8(short_target_));
  EXPECT_EQ(data_.storage_used, kPageSize);
  ASSERT_EQ(Fill("d/long", kFindLinkTarget | kFindStorageUsed, u"long"), kVaultOk);
  EXPECT_EQ(Units(data_.link_target, data_.link_target_length), U8(long_target_));
  // 1202 bytes of target take three chain pages beside the header page.
  EXPECT_EQ(data_.storage_used, 4u * kPageSize);
}

TEST_F(FindDataTest, StorageUsedOfADirectoryCountsItsIndexAndLongNames) {
  ASSERT_EQ(BuildTree(vault_, {"big/"}), kVaultOk);
  uint32_t before = vault_.UsedPages();
  std::vector<std::string> children;
  for (int i = 0; i < 30; ++i) children.push_back("big/c" + std::to_string(i));
  for (int i = 0; i < 5; ++i) children.push_back("big/" + std::string(40 + i, 'n'));
  ASSERT_EQ(BuildTree(vault_, children), kVaultOk);
  // Each child is one record page; the rest of what the vault gained is the
  // directory's index and long-name chains, beside its own header page.
  uint32_t directory_pages =
      vault_.UsedPages() - before - static_cast<uint32_t>(children.size()) + 1;
  ASSERT_GT(directory_pages, 6u);
  ASSERT_EQ(Fill("big", kFindStorageUsed, u"big"), kVaultOk);
  EXPECT_EQ(data_.storage_used, uint64_t{directory_pages} * kPageSize);
}

// A paged file: its data pages and the index pages above them, however many
// levels the map has.
TEST_F(FindDataTest, StorageUsedOfAPagedFileCountsItsBlockMap) {
  const uint32_t block_counts[] = {1, 2, 106, 107, 300};
  for (uint32_t blocks : block_counts) {
    SCOPED_TRACE(testing::Message() << blocks << " blocks");
    std::string path = "d/paged" + std::to_string(blocks);
    ASSERT_EQ(BuildTree(vault_, {path}), kVaultOk);
    uint32_t before = vault_.UsedPages();
    ASSERT_EQ(vault_.Run([&](Transaction* transaction) -> int {
      ObjectNode* file = OpenPath(vault_, transaction, path);
      ObjectLockGuard guard(file);
      BlockMap map{0, file->Key(), 0, 0, 0, 0, 0};
      int result = BlockmapResize(transaction, &map, uint64_t{blocks} * (kPageSize - 32));
      if (result == kVaultOk)
        result = ObjectSetReferenceRecord(file, transaction, kRecordBlockMap, map.root);
      DataStreamRecord stream{
          uint64_t{blocks} * (kPageSize - 32), map.block_count, map.stored_blocks, 0, 0, 0, 0};
      if (result == kVaultOk)
        result = ObjectSetRecordImage(file, transaction, EncodeStreamRecord(stream), 0);
      ObjectRelease(file, 0, nullptr);
      return result;
    }),
              kVaultOk);
    uint32_t file_pages = vault_.UsedPages() - before + 1;  // and its header page
    ASSERT_GE(file_pages, blocks + 1);
    ASSERT_EQ(Fill(path, kFindStorageUsed, u"paged"), kVaultOk);
    EXPECT_EQ(data_.storage_used, uint64_t{file_pages} * kPageSize);
  }
}

TEST_F(FindDataTest, RootPathIsALoneSeparator) {
  ASSERT_EQ(vault_.Run(
                [&](Transaction* transaction) -> int {
                  ObjectLockGuard guard(vault_.root());
                  return FindDataFill(&data_, transaction, vault_.root(), kFindFullPath, u'/', u"",
                                      0, u"", 0);
                },
                false),
            kVaultOk);
  EXPECT_EQ(Units(data_.full_path, data_.full_path_length), "/");
}

TEST_F(FindDataTest, LocaleCopiesOfNamesPathsAndTargetsOutsideAscii) {
  const std::u16string name = u"gr\u00fc\u00dfe \u65e5\u672c";
  const std::string utf8 =
      "gr\xc3\xbc\xc3\x9f"
      "e \xe6\x97\xa5\xe6\x9c\xac";
  long_target_ = u"/" + name;
  ASSERT_EQ(vault_.Run([&](Transaction* transaction) -> int {
    ObjectNode* dir = OpenPath(vault_, transaction, "d");
    ObjectNode* child = nullptr;
    bool created = false;
    int result = DirCreateEntry(dir, transaction, name.data(), static_cast<uint32_t>(name.size()),
                                kAttrFile, 0644, 0, 0, 0, &child, &created);
    if (child != nullptr) ObjectRelease(child, 0, nullptr);
    ObjectRelease(dir, 0, nullptr);
    return result;
  }),
            kVaultOk);
  ASSERT_EQ(vault_.Run([&](Transaction* transaction) -> int {
    return MakeLink(transaction, "d/link", long_target_, false);
  }),
            kVaultOk);

  // Through a listing, as the find layer asks for it.
  ObjectNode* dir = nullptr;
  vault_.Run(
      [&](Transaction* transaction) -> int {
        dir = OpenPath(vault_, transaction, "d");
        return kVaultOk;
      },
      false);
  ASSERT_NE(dir, nullptr);
  DirCursor* chain = nullptr;
  ASSERT_EQ(DirFindFirst(&data_, &chain, dir,
                         kFindName | kFindFullPath | kFindLinkTarget | kFindLocaleTexts, u'/', u"d",
                         1, nullptr, 0, nullptr, nullptr, nullptr),
            kVaultOk);
  ObjectRelease(dir, 0, nullptr);
  std::vector<std::vector<std::string>> seen;
  int result = kVaultOk;
  while (result == kVaultOk) {
    result = vault_.Run(
        [&](Transaction* transaction) -> int { return DirFindNext(&data_, &chain, transaction); },
        false);
    if (result == kVaultOk)
      seen.push_back({data_.name_locale, data_.full_path_locale,
                      data_.link_target_locale == nullptr ? "-" : data_.link_target_locale});
  }
  EXPECT_EQ(result, kVaultNoMoreFiles);
  EXPECT_EQ(DirFindClose(&data_, &chain, kVaultOk), kVaultOk);
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{
                      {"file", "/d/file", "-"},
                      {utf8, "/d/" + utf8, "-"},
                      {"link", "/d/link", "/" + utf8},
                      {"long", "/d/long", "/" + std::string(600, 'x')},
                  }));
}

}  // namespace
}  // namespace objects_test
}  // namespace corvenna
