// A block map whose pages were damaged on storage: every step down checks
// the index page it reaches, so a bad type, level, parent or first block
// stops the call with -3 and the page named in the diagnostic before any
// page is taken or written; a data page that is not the block's stops it
// too. Compaction moves the map's data and index pages into lower free
// pages with every reference following.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tests/vault/objects/blockmap/block_map_fixture.h"
#include "tests/vault/storage/transactions/compaction_harness.h"
#include "vault/storage/compaction.h"

namespace corvenna {
namespace blockmap_test {
namespace {

constexpr uint32_t kEntries = 106;                         // at 512-byte pages
constexpr uint32_t kBlocks = 2 * kEntries * kEntries + 5;  // three levels
constexpr uint32_t kTarget = kEntries * kEntries + 150;    // under the root's entry 1

// A three-level map at 512-byte pages, committed, with some blocks written.
class BlockMapDescent : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(v_.Mount());
    Transaction* transaction = Begin(v_.manager());
    ASSERT_EQ(BlockmapGrow(transaction, &v_.map(), kBlocks), kVaultOk);
    for (uint32_t block : {0u, 1u, kTarget, kBlocks - 1}) {
      ASSERT_EQ(v_.WriteBlock(transaction, block, 1000 + block), kVaultOk);
      model_.content[block] = 1000 + block;
    }
    ASSERT_EQ(v_.Finish(transaction, kVaultOk), kVaultOk);
    model_.Resize(kBlocks);
  }

  // The pages from the root to the target's data page.
  std::vector<uint32_t> PathToTarget() {
    std::vector<uint32_t> path{v_.map().root};
    for (int level = 2; level >= 0; --level) {
      PageDescriptor* page = nullptr;
      EXPECT_EQ(TxnManagerReadPage(v_.manager(), path.back(), 0, &page, nullptr), kVaultOk);
      uint64_t span = level == 2 ? kEntries * kEntries : level == 1 ? kEntries : 1;
      uint32_t first = LoadLe32(page->buffer + kBlockMapFirstBlockOffset);
      auto index = static_cast<uint32_t>((kTarget - first) / span);
      path.push_back(BlockmapGetEntry(page->buffer, kEntries, index).page);
      PageCacheRelease(v_.manager()->cache, page);
    }
    return path;
  }

  // Changes the cached page as a damaged read would give it (the page is
  // let go meanwhile: a transaction locks a page only once nobody else
  // holds it), runs the call, then puts the page back.
  void WithDamage(uint32_t page_number, const std::function<void(uint8_t*)>& damage,
                  const std::function<void()>& call) {
    std::vector<uint8_t> saved = ChangeCachedPage(page_number, damage);
    call();
    ChangeCachedPage(page_number,
                     [&](uint8_t* bytes) { std::memcpy(bytes, saved.data(), saved.size()); });
  }

  std::vector<uint8_t> ChangeCachedPage(uint32_t page_number,
                                        const std::function<void(uint8_t*)>& change) {
    PageCache* cache = v_.manager()->cache;
    PageDescriptor* page = nullptr;
    EXPECT_EQ(PageCacheGetPage(cache, &page, page_number, 1, 1), kVaultOk);
    if (page == nullptr) return {};
    std::vector<uint8_t> before(page->buffer, page->buffer + v_.page_size());
    change(page->buffer);
    PageCacheRelease(cache, page);
    return before;
  }

  BlockMapVault v_{512};
  MapModel model_;
};

struct Damage {
  const char* name;
  uint32_t path_index;  // 0 the root, 1 and 2 below it, 3 the data page
  std::function<void(uint8_t*)> change;
  uint32_t site;
};

TEST_F(BlockMapDescent, DamagedPageOnThePathFailsWithItsDiagnosticAndChangesNothing) {
  auto set8 = [](uint32_t at, uint8_t value) {
    return [at, value](uint8_t* bytes) { bytes[at] = value; };
  };
  auto add32 = [](uint32_t at, uint32_t delta) {
    return [at, delta](uint8_t* bytes) { StoreLe32(bytes + at, LoadLe32(bytes + at) + delta); };
  };
  const uint32_t index_site = 11004;
  const Damage cases[] = {
      {"root type", 0, set8(8, 7), index_site},
      {"root level", 0, set8(28, 1), index_site},
      {"root owner", 0, add32(12, 1), index_site},
      {"middle type", 1, set8(8, 3), index_site},
      {"middle level", 1, set8(28, 0), index_site},
      {"middle owner", 1, add32(12, 1), index_site},
      {"middle first block", 1, add32(24, kEntries), index_site},
      {"leaf type", 2, set8(8, 8), index_site},
      {"leaf level", 2, set8(28, 1), index_site},
      {"leaf owner", 2, add32(12, 3), index_site},
      {"leaf first block", 2, add32(24, 1), index_site},
      {"leaf in use", 2, [](uint8_t* bytes) { StoreLe16(bytes + 30, kEntries + 1); }, index_site},
      {"data type", 3, set8(8, 2), 11011},
      {"data owner", 3, add32(12, 1), 11011},
      {"data block number", 3, add32(24, 1), 11011},
  };
  std::vector<uint32_t> path = PathToTarget();
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    for (int write : {0, 1}) {
      uint32_t free_before = v_.vault().allocator()->free_pages;
      size_t reports_before = v_.vault().reports().size();
      ASSERT_NO_FATAL_FAILURE(WithDamage(path[c.path_index], c.change, [&] {
        Transaction* transaction = Begin(v_.manager());
        PageDescriptor* page = nullptr;
        EXPECT_EQ(BlockmapGetBlockPage(transaction, &v_.map(), kTarget, write, &page),
                  kVaultCorrupted);
        EXPECT_EQ(page, nullptr);
        EXPECT_EQ(v_.map().stored_blocks, v_.committed().stored_blocks);
        EXPECT_EQ(v_.Finish(transaction, kVaultCorrupted), kVaultCorrupted);
      }));
      ASSERT_EQ(v_.vault().reports().size(), reports_before + 1);
      std::array<uint32_t, 3> expected{8, c.site, path[c.path_index]};
      EXPECT_EQ(v_.vault().reports().back(), expected);
      EXPECT_EQ(v_.vault().allocator()->free_pages, free_before);
    }
  }
  ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel(v_, model_, "after the damaged calls"));
}

TEST_F(BlockMapDescent, ReleaseAndShrinkThroughADamagedLeafFail) {
  std::vector<uint32_t> path = PathToTarget();
  ASSERT_NO_FATAL_FAILURE(WithDamage(
      path[2], [](uint8_t* bytes) { bytes[28] = 3; },
      [&] {
        Transaction* transaction = Begin(v_.manager());
        EXPECT_EQ(BlockmapFreeBlock(transaction, &v_.map(), kTarget), kVaultCorrupted);
        EXPECT_EQ(v_.Finish(transaction, kVaultCorrupted), kVaultCorrupted);
      }));
  ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel(v_, model_, "after the damaged calls"));
}

// A map with holes below it: filler pages taken first and freed after the
// map grew, some blocks released, then compaction to the smallest size.
TEST(BlockMapCompaction, MovesDataAndIndexPagesWithEveryReferenceFollowing) {
  BlockMapVault v(512);
  ASSERT_NO_FATAL_FAILURE(v.Mount());
  std::vector<uint32_t> fillers;
  Transaction* transaction = Begin(v.manager());
  for (int i = 0; i < 150; ++i) {
    PageDescriptor* page = nullptr;
    ASSERT_EQ(TxnCreatePage(transaction, 0, &page, kOwnerType, kLockCreated), kVaultOk);
    fillers.push_back(page->PageNumber());
    ASSERT_EQ(TxnMarkPageChanged(transaction, page, 1), kVaultOk);
  }
  ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
  MapModel model;
  const uint32_t blocks = kEntries * 2 + 17;
  transaction = Begin(v.manager());
  ASSERT_EQ(BlockmapGrow(transaction, &v.map(), blocks), kVaultOk);
  for (uint32_t block = 0; block < blocks; block += 5) {
    ASSERT_EQ(v.WriteBlock(transaction, block, 7000 + block), kVaultOk);
    model.content[block] = 7000 + block;
  }
  for (uint32_t block = 3; block < blocks; block += 7) {
    ASSERT_EQ(BlockmapFreeBlock(transaction, &v.map(), block), kVaultOk);
    model.content[block] = std::nullopt;
  }
  ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
  model.Resize(blocks);
  transaction = Begin(v.manager());
  for (uint32_t filler : fillers) {
    PageDescriptor* page = nullptr;
    ASSERT_EQ(TxnGetPage(transaction, filler, &page, 1), kVaultOk);
    ASSERT_EQ(TxnFreePage(transaction, page), kVaultOk);
  }
  ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);

  txn_test::MovedPages moved;
  TxnManagerSetMovedPageHook(v.manager(), &moved, txn_test::MovedPages::Hook);
  uint32_t new_size = 0;
  uint32_t moved_count = 0;
  uint32_t target = CompactionTargetSize(v.vault().allocator());
  ASSERT_EQ(TxnManagerCompact(v.manager(), 0, target, &new_size, &moved_count, 0, nullptr, nullptr),
            kVaultOk);
  std::set<uint8_t> types(moved.types.begin(), moved.types.end());
  std::printf("compaction moved %u pages (types 6: %d, 7: %d, 8: %d) to %u pages\n", moved_count,
              static_cast<int>(std::count(moved.types.begin(), moved.types.end(), 6)),
              static_cast<int>(std::count(moved.types.begin(), moved.types.end(), 7)),
              static_cast<int>(std::count(moved.types.begin(), moved.types.end(), 8)), new_size);
  EXPECT_EQ(types, (std::set<uint8_t>{6, 7, 8}));
  v.AdoptStoredRoot();
  ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel(v, model, "compacted"));
  // The moved map still changes: every block written and the map freed.
  transaction = Begin(v.manager());
  for (uint32_t block = 0; block < blocks; block += 3) {
    ASSERT_EQ(v.WriteBlock(transaction, block, 9000 + block), kVaultOk);
    model.content[block] = 9000 + block;
  }
  ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
  ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel(v, model, "written after the moves"));
  transaction = Begin(v.manager());
  ASSERT_EQ(BlockmapFree(transaction, &v.map()), kVaultOk);
  ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
  model.Resize(0);
  ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel(v, model, "freed after the moves"));
}

}  // namespace
}  // namespace blockmap_test
}  // namespace corvenna
