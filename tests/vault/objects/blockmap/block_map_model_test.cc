// The block map against a model: lengths around the index levels at 512
// and 4096-byte pages, dense and sparse, random grows, shrinks, writes and
// block releases committed or rolled back, each step read back block by
// block, walked from its owner with decoders of its own and compared with
// the allocator, so that a page leaked, freed twice or named wrongly shows.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/support/model_seed.h"
#include "tests/vault/objects/blockmap/block_map_fixture.h"

namespace corvenna {
namespace blockmap_test {
namespace {

using walker::Problems;
using walker::StructureWalker;

TEST(BlockMapModel, EntriesIndexPagesAndDepthPerCount) {
  EXPECT_EQ(BlockmapEntriesPerPage(512), 106u);
  EXPECT_EQ(BlockmapEntriesPerPage(4096), 903u);
  EXPECT_EQ(BlockmapEntriesPerPage(65536), 14556u);
  struct Case {
    uint32_t blocks, pages, depth;
    uint64_t span;
  };
  const uint32_t e = 106;
  const Case cases[] = {{0, 0, 0, 1},
                        {1, 0, 0, 1},
                        {2, 1, 1, 1},
                        {e, 1, 1, 1},
                        {e + 1, 3, 2, e},
                        {e * e, e + 1, 2, e},
                        {e * e + 1, e + 1 + 2 + 1, 3, e * e},
                        {e * e * e + 1, e * e + 1 + e + 1 + 2 + 1, 4, uint64_t{e} * e * e}};
  for (const Case& c : cases) {
    uint32_t per_level[kBlockMapMaxLevels];
    EXPECT_EQ(BlockmapIndexPages(e, c.blocks, per_level), c.pages) << c.blocks;
    uint32_t sum = 0;
    for (uint32_t count : per_level) sum += count;
    EXPECT_EQ(sum, c.pages) << c.blocks;
    uint32_t depth = 0;
    uint64_t span = 0;
    BlockmapDepth(e, c.blocks, &depth, &span);
    EXPECT_EQ(depth, c.depth) << c.blocks;
    EXPECT_EQ(span, c.span) << c.blocks;
  }
}

TEST(BlockMapModel, EntryStatesPackFourBitsPerEntry) {
  std::vector<uint8_t> page(512, 0);
  const uint32_t e = 106;
  BlockmapSetEntry(page.data(), e, 9, {77, 3, 1});
  BlockmapSetEntry(page.data(), e, 8, {0, 3, 3});  // page 0 stores committed 0
  EXPECT_EQ(BlockmapGetEntry(page.data(), e, 9), (BlockEntry{77, 3, 1}));
  EXPECT_EQ(BlockmapGetEntry(page.data(), e, 8), (BlockEntry{0, 0, 3}));
  EXPECT_EQ(LoadLe32(page.data() + 32 + 4 * 9), 77u);
  // Word 1 of the states, entries 8 and 9 at bits 0 and 4.
  EXPECT_EQ(LoadLe32(page.data() + 32 + 4 * e + 4), 0x7Cu);
}

// Every committed block reads as the model says; the walker finds the
// map's pages with nothing leaked; the counts are the model's.
uint32_t RootLevel(BlockMapVault& v) {
  PageDescriptor* page = nullptr;
  EXPECT_EQ(TxnManagerReadPage(v.manager(), v.map().root, 0, &page, nullptr), kVaultOk);
  if (page == nullptr) return 0xFFFF;
  uint32_t level = (page->PageType() & 15) == 6 ? 0xFFFF : LoadLe16(page->buffer + 28);
  PageCacheRelease(v.manager()->cache, page);
  return level;
}

// Lengths around each level at 512-byte pages, dense and with every third
// block released, grown in one transaction and shrunk to nothing in
// another: the depth, every block, and at the end an empty allocator.
TEST(BlockMapModel, LengthsAroundEachLevelDenseAndSparse) {
  const uint32_t e = 106;
  for (bool sparse : {false, true}) {
    for (uint32_t blocks : {0u, 1u, 2u, e, e + 1, e * e, e * e + 1}) {
      SCOPED_TRACE(testing::Message() << blocks << " blocks, sparse " << sparse);
      BlockMapVault v(512);
      ASSERT_NO_FATAL_FAILURE(v.Mount());
      MapModel model;
      Transaction* transaction = Begin(v.manager());
      ASSERT_EQ(BlockmapGrow(transaction, &v.map(), blocks), kVaultOk);
      EXPECT_EQ(v.map().unwritten_blocks, blocks > 1 ? blocks - 1 : 0);
      model.Resize(blocks);
      for (uint32_t block = 1; sparse && block < blocks; block += 3) {
        ASSERT_EQ(BlockmapFreeBlock(transaction, &v.map(), block), kVaultOk);
        model.content[block] = std::nullopt;
      }
      if (blocks > 0) {
        ASSERT_EQ(v.WriteBlock(transaction, blocks - 1, 0xB10C), kVaultOk);
        model.content[blocks - 1] = 0xB10C;
      }
      ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
      ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel(v, model, "grown"));
      uint32_t depth = 0;
      uint64_t span = 0;
      BlockmapDepth(e, blocks, &depth, &span);
      // One block: the data page is the root.
      if (blocks > 0) {
        EXPECT_EQ(RootLevel(v), blocks > 1 ? depth - 1 : 0xFFFFu);
      }
      transaction = Begin(v.manager());
      ASSERT_EQ(BlockmapFree(transaction, &v.map()), kVaultOk);
      ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
      EXPECT_EQ(v.map().root, 0u);
      model.Resize(0);
      ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel(v, model, "freed"));
    }
  }
}

TEST(BlockMapModel, GrowFromOneAndTwoBlocks) {
  BlockMapVault v(512);
  ASSERT_NO_FATAL_FAILURE(v.Mount());
  Transaction* transaction = Begin(v.manager());
  ASSERT_EQ(BlockmapGrow(transaction, &v.map(), 1), kVaultOk);
  EXPECT_EQ(v.map().changed, 0xFF);
  uint32_t data_root = v.map().root;
  ASSERT_EQ(v.WriteBlock(transaction, 0, 42), kVaultOk);
  ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
  transaction = Begin(v.manager());
  ASSERT_EQ(BlockmapGrow(transaction, &v.map(), 2), kVaultOk);
  ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
  EXPECT_EQ(RootLevel(v), 0u);
  PageDescriptor* root = nullptr;
  ASSERT_EQ(TxnManagerReadPage(v.manager(), v.map().root, 0, &root, nullptr), kVaultOk);
  EXPECT_EQ(LoadLe16(root->buffer + kBlockMapInUseOffset), 2);
  EXPECT_EQ(BlockmapGetEntry(root->buffer, 106, 0), (BlockEntry{data_root, 3, 3}));
  PageCacheRelease(v.manager()->cache, root);
  MapModel model;
  model.Resize(2);
  model.content[0] = 42;
  ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel(v, model, "two blocks"));
  // Back to one block: block 0's page is the root again, with its data.
  transaction = Begin(v.manager());
  ASSERT_EQ(BlockmapShrink(transaction, &v.map(), 1), kVaultOk);
  ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
  EXPECT_EQ(v.map().root, data_root);
  model.Resize(1);
  ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel(v, model, "one block again"));
}

TEST(BlockMapModel, BlockAllocatedAndFreedInOneTransactionLeavesNoPage) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    BlockMapVault v(512);
    ASSERT_NO_FATAL_FAILURE(v.Mount());
    MapModel model;
    Transaction* transaction = Begin(v.manager());
    ASSERT_EQ(BlockmapGrow(transaction, &v.map(), 3), kVaultOk);
    ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
    model.Resize(3);
    transaction = Begin(v.manager());
    ASSERT_EQ(BlockmapGrow(transaction, &v.map(), 300), kVaultOk);
    ASSERT_EQ(v.WriteBlock(transaction, 200, 7), kVaultOk);
    ASSERT_EQ(BlockmapFreeBlock(transaction, &v.map(), 200), kVaultOk);
    ASSERT_EQ(BlockmapFreeBlock(transaction, &v.map(), 150), kVaultOk);
    ASSERT_EQ(v.WriteBlock(transaction, 299, 9), kVaultOk);
    ASSERT_EQ(BlockmapShrink(transaction, &v.map(), 120), kVaultOk);
    ASSERT_EQ(v.Finish(transaction, commit ? kVaultOk : kVaultInterrupted),
              commit ? kVaultOk : kVaultInterrupted);
    if (commit) model.Resize(120);
    ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel(v, model, "after"));
  }
}

TEST(BlockMapModel, ReleasingBlockZeroOrPastTheEndIsRefused) {
  BlockMapVault v(512);
  ASSERT_NO_FATAL_FAILURE(v.Mount());
  Transaction* transaction = Begin(v.manager());
  ASSERT_EQ(BlockmapGrow(transaction, &v.map(), 5), kVaultOk);
  EXPECT_EQ(BlockmapFreeBlock(transaction, &v.map(), 0), kVaultInvalidParameter);
  EXPECT_EQ(BlockmapFreeBlock(transaction, &v.map(), 5), kVaultInvalidParameter);
  PageDescriptor* page = nullptr;
  EXPECT_EQ(BlockmapGetBlockPage(transaction, &v.map(), 5, 0, &page), kVaultInvalidParameter);
  EXPECT_EQ(BlockmapResize(transaction, &v.map(), uint64_t{0xFFFFFFFF} * v.payload()),
            kVaultInvalidParameter);
  EXPECT_EQ(v.map().block_count, 5u);
  EXPECT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
}

// A grow that runs out of room anywhere (a data page, an index page, a
// new level) gives back every page it took; the transaction still commits.
TEST(BlockMapModel, GrowThatRunsOutOfRoomLeavesTheMapAsItWas) {
  for (uint32_t room = 0; room < 12; ++room) {
    SCOPED_TRACE(testing::Message() << room << " pages of room");
    BlockMapVault v(512);
    ASSERT_NO_FATAL_FAILURE(v.Mount());
    MapModel model;
    Transaction* transaction = Begin(v.manager());
    ASSERT_EQ(BlockmapGrow(transaction, &v.map(), 104), kVaultOk);
    ASSERT_EQ(v.WriteBlock(transaction, 100, 5), kVaultOk);
    ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
    model.Resize(104);
    model.content[100] = 5;
    PageAllocator* allocator = v.vault().allocator();
    allocator->maximum = allocator->total_pages - allocator->free_pages + room + allocator->reserve;
    transaction = Begin(v.manager());
    EXPECT_EQ(BlockmapGrow(transaction, &v.map(), 300), kVaultFull);
    EXPECT_EQ(v.map().block_count, 104u);
    EXPECT_EQ(v.map().stored_blocks, 104u);
    EXPECT_EQ(v.map().unwritten_blocks, 0u);
    allocator->maximum = 0;
    ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
    ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel(v, model, "after the failed grow"));
  }
}

// Random transactions of grows, shrinks, writes and releases, committed or
// rolled back, each checked against the model.
void RunRandomModel(uint32_t page_size, uint64_t default_steps) {
  ModelRun run = ModelRunFromEnvironment(default_steps);
  std::mt19937_64 random(run.seed);
  BlockMapVault v(page_size);
  ASSERT_NO_FATAL_FAILURE(v.Mount());
  const uint32_t e = v.entries();
  const uint32_t limits[] = {3, e + 5, 2 * e + 3, e * 3};
  MapModel model;
  uint64_t stamp = 0;
  for (uint64_t step = 0; step < run.iterations; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    MapModel next = model;
    Transaction* transaction = Begin(v.manager());
    int result = kVaultOk;
    uint32_t limit = limits[random() % 4];
    for (uint64_t op = 0, ops = 1 + random() % 6; op < ops && result == kVaultOk; ++op) {
      uint64_t kind = random() % 10;
      if (kind < 2) {
        uint32_t count = static_cast<uint32_t>(random() % (limit + 1));
        result = count > next.blocks ? BlockmapGrow(transaction, &v.map(), count)
                                     : BlockmapShrink(transaction, &v.map(), count);
        next.Resize(count);
      } else if (kind < 7 && next.blocks > 0) {
        auto block = static_cast<uint32_t>(random() % next.blocks);
        result = v.WriteBlock(transaction, block, ++stamp);
        next.content[block] = stamp;
      } else if (next.blocks > 1) {
        auto block = static_cast<uint32_t>(1 + random() % (next.blocks - 1));
        result = BlockmapFreeBlock(transaction, &v.map(), block);
        next.content[block] = std::nullopt;
      }
    }
    ASSERT_EQ(result, kVaultOk);
    bool commit = random() % 4 != 0;
    ASSERT_EQ(v.Finish(transaction, commit ? kVaultOk : kVaultInterrupted),
              commit ? kVaultOk : kVaultInterrupted);
    if (commit) model = next;
    ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel(v, model, commit ? "commit" : "rollback"));
  }
  std::printf("block map model: %llu transactions at %u-byte pages, %u blocks at the end\n",
              static_cast<unsigned long long>(run.iterations), page_size, model.blocks);
}

TEST(BlockMapModel, RandomChangesAt512BytePages) {
  RunRandomModel(512, 150);
}

TEST(BlockMapModel, RandomChangesAt4096BytePages) {
  RunRandomModel(4096, 40);
}

}  // namespace
}  // namespace blockmap_test
}  // namespace corvenna

namespace corvenna {
namespace blockmap_test {
namespace {

// A map whose stream encrypts its own blocks: every index and data page
// carries 0x80 (the page layer leaves it as it is), zero blocks written at
// commit too.
TEST(BlockMapModel, SelfEncryptedMapMarksEveryPage) {
  BlockMapVault v(512);
  ASSERT_NO_FATAL_FAILURE(v.Mount());
  v.map().encrypted = 1;
  MapModel model;
  Transaction* transaction = Begin(v.manager());
  ASSERT_EQ(BlockmapGrow(transaction, &v.map(), 2 * 106 + 9), kVaultOk);
  ASSERT_EQ(v.WriteBlock(transaction, 150, 3), kVaultOk);
  ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
  model.Resize(2 * 106 + 9);
  model.content[150] = 3;
  ASSERT_NO_FATAL_FAILURE(ExpectMatchesModel(v, model, "encrypted"));
  walker::StructureWalker walker(v.page_size(), walker::ReaderOf(v.manager()));
  ASSERT_EQ(v.Walk(&walker), walker::Problems{});
  for (const auto& [number, type] : walker.reached()) {
    if (number == v.owner()) continue;
    PageDescriptor* page = nullptr;
    ASSERT_EQ(TxnManagerReadPage(v.manager(), number, 0, &page, nullptr), kVaultOk);
    EXPECT_EQ(page->PageType() & 0x80, 0x80) << "page " << number;
    PageCacheRelease(v.manager()->cache, page);
  }
}

// The clean-up of a level-0 page an unfinished session wrote: each entry
// back to its committed state, a page number only with a committed block.
TEST(BlockMapModel, StaleLeafEntriesReturnToTheirCommittedState) {
  BlockMapVault v(512);
  ASSERT_NO_FATAL_FAILURE(v.Mount());
  PageDescriptor* page = nullptr;
  ASSERT_EQ(PageCacheAllocPage(v.manager()->cache, &page, 40, 0), kVaultOk);
  page->buffer[8] = kPageTypeBlockMapLeaf;
  struct Case {
    BlockEntry before, after;
  };
  const Case cases[] = {{{11, 3, 3}, {11, 3, 3}}, {{12, 3, 0}, {12, 3, 3}},
                        {{13, 0, 1}, {0, 0, 0}},  {{14, 0, 3}, {0, 0, 0}},
                        {{15, 0, 0}, {0, 0, 0}},  {{16, 3, 1}, {16, 3, 3}},
                        {{0, 0, 0}, {0, 0, 0}}};
  const uint32_t e = 106;
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    BlockmapSetEntry(page->buffer, e, i, cases[i].before);
  }
  ASSERT_EQ(kBlockMapLeafDescriptor.clean_up_stale(v.manager(), page, nullptr), kVaultOk);
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(BlockmapGetEntry(page->buffer, e, i), cases[i].after) << "entry " << i;
  }
  PageCacheFreePage(v.manager()->cache, page);
}

}  // namespace
}  // namespace blockmap_test
}  // namespace corvenna
