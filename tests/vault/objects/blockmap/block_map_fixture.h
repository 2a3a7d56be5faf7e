// A block map on the harness mount, owned by a stand-in owner page (type
// 12: +32 u32 the map's root, a kind-16 reference; +36 its block count,
// +40 its stored blocks, as a stream record keeps them), and a model: the
// map's length and, per block, the stamp last written there (0: zeros) or
// "sparse". Each data page a test writes holds its stamp at both ends of
// the payload, so that a torn or misplaced page shows.
#ifndef CORVENNA_TESTS_VAULT_OBJECTS_BLOCKMAP_BLOCK_MAP_FIXTURE_H_
#define CORVENNA_TESTS_VAULT_OBJECTS_BLOCKMAP_BLOCK_MAP_FIXTURE_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "tests/vault/storage/transactions/harness_mount.h"
#include "tests/vault/support/structure_walker.h"
#include "vault/objects/block_map.h"
#include "vault/storage/byte_order.h"

namespace corvenna {
namespace blockmap_test {

using txn_test::Begin;
using txn_test::MountedVault;

constexpr uint8_t kOwnerType = 12;
constexpr uint32_t kOwnerRootOffset = 32;
constexpr uint32_t kOwnerCountOffset = 36;
constexpr uint32_t kOwnerStoredOffset = 40;

inline uint32_t RootOf(const PageDescriptor* page) {
  return LoadLe32(page->buffer + kOwnerRootOffset);
}

inline int OwnerList(TransactionManager*, void*, PageDescriptor* page, uint32_t* pages,
                     uint8_t* kinds, uint32_t* count) {
  *count = RootOf(page) != 0 ? 1 : 0;
  pages[0] = RootOf(page);
  kinds[0] = kReferenceKindBlockData;
  return kVaultOk;
}
inline int OwnerGet(TransactionManager*, void*, PageDescriptor* page, uint32_t index,
                    uint32_t* page_number, uint8_t* kind) {
  bool present = index == 0 && RootOf(page) != 0;
  *page_number = present ? RootOf(page) : 0;
  *kind = present ? kReferenceKindBlockData : 0;
  return kVaultOk;
}
inline int OwnerFind(TransactionManager*, void*, PageDescriptor* page, uint32_t page_number,
                     uint8_t kind, uint8_t* found, uint16_t* position) {
  bool kind_matches = kind == kReferenceKindBlockData || ReferenceKindMatches(kind, 6) ||
                      ReferenceKindMatches(kReferenceKindBlockData, kind);
  *found = page_number != 0 && RootOf(page) == page_number && kind_matches ? 1 : 0;
  *position = 0;
  return kVaultOk;
}
inline int OwnerReplace(TransactionManager*, void*, PageDescriptor* page, uint16_t position,
                        uint32_t old_page, uint32_t new_page) {
  if (position != 0 || RootOf(page) != old_page) return kVaultCorrupted;
  StoreLe32(page->buffer + kOwnerRootOffset, new_page);
  return kVaultOk;
}
inline const PageTypeDescriptor kOwnerDescriptor = {nullptr,      nullptr,
                                                    nullptr,      nullptr,
                                                    OwnerList,    OwnerGet,
                                                    nullptr,      nullptr,
                                                    nullptr,      OwnerFind,
                                                    OwnerReplace, nullptr,
                                                    /*flags=*/2,  /*group=*/kOwnerType,
                                                    {0, 0, 0, 0}};

inline uint64_t StampIn(const uint8_t* page, uint32_t page_size) {
  uint64_t head = LoadLe64(page + kDataBlockPayloadOffset);
  uint64_t tail = LoadLe64(page + page_size - 8);
  return head == tail ? head : ~uint64_t{0};
}

// The model: the length, and per block its stamp (0 = zeros), or nothing
// for a sparse block.
struct MapModel {
  uint32_t blocks = 0;
  std::map<uint32_t, std::optional<uint64_t>> content;  // absent: zeros, stored

  uint32_t Stored() const {
    uint32_t sparse = 0;
    for (const auto& [block, stamp] : content) sparse += stamp.has_value() ? 0 : 1;
    return blocks - sparse;
  }
  void Resize(uint32_t count) {
    blocks = count;
    content.erase(content.lower_bound(count), content.end());
  }
};

class BlockMapVault {
 public:
  explicit BlockMapVault(uint32_t page_size, std::vector<uint8_t> image = {})
      : vault_(std::move(image), nullptr, page_size) {}

  // An earlier image: the page types take part in its journal recovery, and
  // the map is read back from its owner page.
  int Open(uint32_t owner) {
    Register();
    int result = vault_.Open();
    if (result != kVaultOk) return result;
    owner_ = owner;
    PageDescriptor* page = nullptr;
    result = TxnManagerReadPage(manager(), owner_, 1, &page, nullptr);
    if (result != kVaultOk) return result;
    const uint8_t* bytes = page->buffer;
    map_ = BlockMap{LoadLe32(bytes + kOwnerRootOffset),
                    owner_,
                    LoadLe32(bytes + kOwnerCountOffset),
                    LoadLe32(bytes + kOwnerStoredOffset),
                    0,
                    0,
                    0};
    PageCacheRelease(manager()->cache, page);
    committed_ = map_;
    return kVaultOk;
  }

  void Mount() {
    Register();
    ASSERT_EQ(vault_.Format(), kVaultOk);
    Transaction* transaction = Begin(manager());
    PageDescriptor* owner = nullptr;
    ASSERT_EQ(TxnCreatePage(transaction, 0, &owner, kOwnerType, kLockCreated), kVaultOk);
    owner_ = owner->PageNumber();
    ASSERT_EQ(TxnMarkPageChanged(transaction, owner, 1), kVaultOk);
    ASSERT_EQ(Finish(transaction, kVaultOk), kVaultOk);
    map_ = committed_ = BlockMap{0, owner_, 0, 0, 0, 0, 0};
  }

  MountedVault& vault() { return vault_; }
  TransactionManager* manager() { return vault_.manager(); }
  uint32_t page_size() const { return vault_.page_size(); }
  uint32_t payload() const { return vault_.page_size() - 32; }
  uint32_t entries() const { return BlockmapEntriesPerPage(vault_.page_size()); }
  uint32_t owner() const { return owner_; }
  BlockMap& map() { return map_; }
  const BlockMap& committed() const { return committed_; }

  // Commits (or rolls back) with the owner page naming the map's root; the
  // working map becomes the committed one, or returns to it.
  int Finish(Transaction* transaction, int result) {
    if (result == kVaultOk && map_.changed != 0 && owner_ != 0) result = StoreRoot(transaction);
    TxnFinish(transaction, &result);
    if (result == kVaultOk) {
      map_.unwritten_blocks = 0;
      map_.changed = 0;
      committed_ = map_;
    } else {
      map_ = committed_;
    }
    return result;
  }

  // Writes the stamp into the block (at both ends of its payload), with
  // sync: a block this transaction gave its page is written in place, a
  // committed one through its shadow copy.
  int WriteBlock(Transaction* transaction, uint32_t block, uint64_t stamp) {
    PageDescriptor* page = nullptr;
    int result = BlockmapGetBlockPage(transaction, &map_, block, 1, &page);
    if (result != kVaultOk) return result;
    StoreLe64(page->buffer + kDataBlockPayloadOffset, stamp);
    StoreLe64(page->buffer + page_size() - 8, stamp);
    return BlockmapWriteBlockPage(transaction, page, 1);
  }

  // The block's stamp (0 for zeros, also for a block without a page).
  int ReadBlock(Transaction* transaction, uint32_t block, uint64_t* stamp, bool* has_page) {
    PageDescriptor* page = nullptr;
    int result = BlockmapGetBlockPage(transaction, &map_, block, 0, &page);
    *stamp = 0;
    *has_page = page != nullptr;
    if (result != kVaultOk || page == nullptr) return result;
    *stamp = StampIn(page->buffer, page_size());
    BlockmapReleaseBlockPage(transaction, page, kVaultOk);
    return kVaultOk;
  }

  // The committed root, as the owner page names it (compaction moves it).
  uint32_t StoredRoot() {
    PageDescriptor* page = nullptr;
    if (TxnManagerReadPage(manager(), owner_, 1, &page, nullptr) != kVaultOk) return 0;
    uint32_t root = RootOf(page);
    PageCacheRelease(manager()->cache, page);
    return root;
  }
  void AdoptStoredRoot() { map_.root = committed_.root = StoredRoot(); }

  // The walker over the committed map from the owner page.
  walker::Problems Walk(walker::StructureWalker* walker) {
    walker::SetBlockMapDecoders(walker);
    walker->SetDecoder(kOwnerType, [](const walker::DecodedPage& page,
                                      std::vector<walker::WalkedReference>* references) {
      uint32_t root = LoadLe32(page.bytes.data() + kOwnerRootOffset);
      if (root != 0) references->push_back({root, 16, 1});
      return walker::Problems{};
    });
    return walker->Walk({{owner_, kOwnerType, 0}});
  }

 private:
  void Register() {
    BlockmapRegisterPageTypes(vault_.page_types());
    PageTypeRegister(vault_.page_types(), kOwnerType, &kOwnerDescriptor, nullptr);
  }

  int StoreRoot(Transaction* transaction) {
    PageDescriptor* owner = nullptr;
    int result = TxnGetPage(transaction, owner_, &owner, 1);
    if (result != kVaultOk) return result;
    result = TxnMakePageWritable(transaction, &owner);
    if (result != kVaultOk) {
      TxnReleasePage(transaction, owner, result);
      return result;
    }
    StoreLe32(owner->buffer + kOwnerRootOffset, map_.root);
    StoreLe32(owner->buffer + kOwnerCountOffset, map_.block_count);
    StoreLe32(owner->buffer + kOwnerStoredOffset, map_.stored_blocks);
    return TxnMarkPageChanged(transaction, owner, 1);
  }

  MountedVault vault_;
  uint32_t owner_ = 0;
  BlockMap map_{};
  BlockMap committed_{};
};

// A rolled-back transaction leaves every block as committed: a committed
// data page changes only through its shadow copy.
inline void ExpectMatchesModel(BlockMapVault& v, const MapModel& model, const char* where) {
  SCOPED_TRACE(where);
  const BlockMap& map = v.map();
  ASSERT_EQ(map.block_count, model.blocks);
  EXPECT_EQ(map.stored_blocks, model.Stored());
  Transaction* transaction = Begin(v.manager());
  for (uint32_t block = 0; block < model.blocks; ++block) {
    uint64_t stamp = 0;
    bool has_page = false;
    ASSERT_EQ(v.ReadBlock(transaction, block, &stamp, &has_page), kVaultOk) << block;
    auto it = model.content.find(block);
    bool sparse = it != model.content.end() && !it->second.has_value();
    uint64_t expected = it == model.content.end() || sparse ? 0 : *it->second;
    EXPECT_EQ(stamp, expected) << "block " << block;
    EXPECT_EQ(has_page, !sparse) << "block " << block;
  }
  int rollback = kVaultInvalidParameter;
  TxnFinish(transaction, &rollback);
  walker::StructureWalker walker(v.page_size(), walker::ReaderOf(v.manager()));
  EXPECT_EQ(v.Walk(&walker), walker::Problems{});
  EXPECT_EQ(walker::CompareWithVault(walker, v.vault()), walker::Problems{});
  uint32_t index_pages = 0;
  uint32_t data_pages = 0;
  for (const auto& [page, type] : walker.reached()) {
    index_pages += type == 7 || type == 8 ? 1 : 0;
    data_pages += type == 6 ? 1 : 0;
  }
  EXPECT_EQ(index_pages, BlockmapIndexPages(v.entries(), model.blocks, nullptr));
  EXPECT_EQ(data_pages, model.Stored());
}

}  // namespace blockmap_test
}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_OBJECTS_BLOCKMAP_BLOCK_MAP_FIXTURE_H_
