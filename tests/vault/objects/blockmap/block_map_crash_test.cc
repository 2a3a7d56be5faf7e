// The power-cut matrix on block-map commits at 512-byte pages (one sector:
// a data page written in place cannot tear): random grows, shrinks, writes
// and block releases, one transaction after another on CrashStorage. Every
// image a cut can leave mounts (journal recovery and the clean-up of pages
// an unfinished session wrote included) to the map as it was before or
// after the interrupted commit: its length, stored count and holes those
// of one model, each block's data its old or its new one (never a value
// the interrupted transaction wrote there before changing it again),
// every page walked and nothing leaked.
//
// CORVENNA_POWER_CUT_SEED picks the run, CORVENNA_POWER_CUT_COMMITS the
// transactions after the first fill, CORVENNA_POWER_CUT_STRIDE which cuts
// are checked (every 10th from a seeded start unless set; 1 for all) and
// CORVENNA_POWER_CUT_IMAGE_STRIDE which of each cut's images (every 8th
// unless set), CORVENNA_CRASH_SAMPLES the images a cut with too many to
// enumerate samples (12 here unless set).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <random>

#include "tests/vault/objects/blockmap/block_map_fixture.h"
#include "tests/vault/storage/transactions/tree_workload.h"

namespace corvenna {
namespace blockmap_test {
namespace {

constexpr uint32_t kPageSize = 512;
constexpr uint32_t kEntries = 106;

struct ReadBack {
  std::vector<bool> has_page;
  std::vector<uint64_t> stamps;
};

// The block's value in a model: its stamp, 0 for zeros, none when sparse.
std::optional<uint64_t> ValueIn(const MapModel& model, uint32_t block) {
  auto it = model.content.find(block);
  if (block >= model.blocks || it == model.content.end()) return uint64_t{0};
  return it->second;
}

bool SameShape(const BlockMap& map, const ReadBack& read, const MapModel& model) {
  if (map.block_count != model.blocks || map.stored_blocks != model.Stored()) return false;
  for (uint32_t block = 0; block < model.blocks; ++block) {
    if (read.has_page[block] != ValueIn(model, block).has_value()) return false;
  }
  return true;
}

// "" when the mounted image holds the old or the new map: the shape of
// one, each block's data from either.
std::string CheckImage(const std::vector<uint8_t>& image, uint32_t owner, const MapModel& old_map,
                       const MapModel& new_map, uint32_t page_size = kPageSize) {
  BlockMapVault v(page_size, image);
  int result = v.Open(owner);
  if (result != kVaultOk) return "mount gave " + std::to_string(result);
  ReadBack read;
  Transaction* transaction = Begin(v.manager());
  for (uint32_t block = 0; block < v.map().block_count && result == kVaultOk; ++block) {
    uint64_t stamp = 0;
    bool has_page = false;
    result = v.ReadBlock(transaction, block, &stamp, &has_page);
    read.has_page.push_back(has_page);
    read.stamps.push_back(stamp);
  }
  int rollback = kVaultInvalidParameter;
  TxnFinish(transaction, &rollback);
  if (result != kVaultOk) return "read gave " + std::to_string(result);
  if (!SameShape(v.map(), read, old_map) && !SameShape(v.map(), read, new_map)) {
    return "length " + std::to_string(v.map().block_count) + ", stored " +
           std::to_string(v.map().stored_blocks) + ": the shape of neither map";
  }
  for (uint32_t block = 0; block < v.map().block_count; ++block) {
    uint64_t stamp = read.stamps[block];
    if (stamp == ValueIn(old_map, block).value_or(0)) continue;
    if (stamp == ValueIn(new_map, block).value_or(0)) continue;
    std::string text = "block " + std::to_string(block) + " holds " + std::to_string(stamp);
    for (const MapModel* m : {&old_map, &new_map}) {
      auto value = ValueIn(*m, block);
      text += " / " + (value.has_value() ? std::to_string(*value) : std::string("sparse"));
    }
    return text;
  }
  walker::StructureWalker walker(page_size, walker::ReaderOf(v.manager()));
  walker::Problems problems = v.Walk(&walker);
  if (problems.empty()) problems = walker::CompareWithVault(walker, v.vault());
  if (!problems.empty()) return "walker: " + problems[0];
  result = v.vault().Unmount();
  return result == kVaultOk ? "" : "unmount gave " + std::to_string(result);
}

// One transaction of random changes, committed; the model follows once the
// commit is acknowledged.
void RandomCommit(BlockMapVault& v, std::mt19937_64& random, uint64_t* stamp, MapModel* model) {
  MapModel next = *model;
  Transaction* transaction = Begin(v.manager());
  int result = kVaultOk;
  for (uint64_t op = 0, ops = 1 + random() % 5; op < ops && result == kVaultOk; ++op) {
    uint64_t kind = random() % 8;
    if (kind < 2) {
      auto count = static_cast<uint32_t>(random() % (2 * kEntries + 4));
      result = count > next.blocks ? BlockmapGrow(transaction, &v.map(), count)
                                   : BlockmapShrink(transaction, &v.map(), count);
      next.Resize(count);
    } else if (kind < 6 && next.blocks > 0) {
      auto block = static_cast<uint32_t>(random() % next.blocks);
      result = v.WriteBlock(transaction, block, ++*stamp);
      next.content[block] = *stamp;
    } else if (next.blocks > 1) {
      auto block = static_cast<uint32_t>(1 + random() % (next.blocks - 1));
      result = BlockmapFreeBlock(transaction, &v.map(), block);
      next.content[block] = std::nullopt;
    }
  }
  ASSERT_EQ(result, kVaultOk);
  ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
  *model = next;
}

TEST(BlockMapCrash, EveryImageHoldsTheMapBeforeOrAfterTheInterruptedCommit) {
  setenv("CORVENNA_CRASH_SAMPLES", "12", 0);
  uint64_t seed = txn_test::EnvNumber("CORVENNA_POWER_CUT_SEED", std::random_device{}());
  uint64_t commits = txn_test::EnvNumber("CORVENNA_POWER_CUT_COMMITS", 3);
  uint64_t stride = std::max<uint64_t>(txn_test::EnvNumber("CORVENNA_POWER_CUT_STRIDE", 10), 1);
  uint64_t image_stride =
      std::max<uint64_t>(txn_test::EnvNumber("CORVENNA_POWER_CUT_IMAGE_STRIDE", 8), 1);
  std::cout << "block map power-cut matrix: CORVENNA_POWER_CUT_SEED=" << seed
            << " CORVENNA_POWER_CUT_COMMITS=" << commits << " CORVENNA_POWER_CUT_STRIDE=" << stride
            << " CORVENNA_POWER_CUT_IMAGE_STRIDE=" << image_stride << std::endl;
  std::mt19937_64 random(seed);
  BlockMapVault v(kPageSize);
  ASSERT_NO_FATAL_FAILURE(v.Mount());
  MapModel model;
  uint64_t stamp = 0;
  Transaction* transaction = Begin(v.manager());
  ASSERT_EQ(BlockmapGrow(transaction, &v.map(), kEntries + 20), kVaultOk);
  for (uint32_t block = 0; block < kEntries + 20; block += 4) {
    ASSERT_EQ(v.WriteBlock(transaction, block, ++stamp), kVaultOk);
    model.content[block] = stamp;
  }
  ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
  model.Resize(kEntries + 20);
  std::vector<MapModel> maps = {model};
  std::vector<size_t> acked_at = {v.vault().storage().OperationCount()};
  for (uint64_t i = 0; i < commits; ++i) {
    ASSERT_NO_FATAL_FAILURE(RandomCommit(v, random, &stamp, &model));
    maps.push_back(model);
    acked_at.push_back(v.vault().storage().OperationCount());
  }
  size_t images = 0;
  size_t inconsistent = 0;
  size_t cuts = 0;
  for (size_t cut = acked_at.front() + seed % stride; cut <= acked_at.back() && inconsistent < 5;
       cut += stride) {
    ++cuts;
    size_t acked = AcknowledgedAt(acked_at, cut);
    const MapModel& old_map = maps[acked];
    const MapModel& new_map = acked + 1 < maps.size() ? maps[acked + 1] : maps[acked];
    uint64_t seen = 0;
    v.vault().storage().ForEachCrashImageAt(cut, [&](const CrashImage& image) {
      if (seen++ % image_stride != seed % image_stride) return;
      ++images;
      std::string problem = CheckImage(image.bytes, v.owner(), old_map, new_map);
      if (problem.empty()) return;
      ++inconsistent;
      ADD_FAILURE() << "cut " << cut << " (" << acked << " acknowledged), " << image.description
                    << ": " << problem;
    });
  }
  std::cout << "block map power-cut matrix: " << images << " images over " << cuts << " of "
            << acked_at.back() - acked_at.front() + 1 << " cuts, " << inconsistent
            << " inconsistent" << std::endl;
  EXPECT_GT(images, 0u);
}

// At 4096-byte pages a cut tears a write into sectors old and new. A leaf
// the commit makes is named by the journal as it was written before it:
// nothing rewrites it in place afterwards, so every image of every cut
// holds the old one-block map or the new one, with the new blocks' data.
TEST(BlockMapCrash, ALeafMadeByTheCommitIsNeverTornAt4096BytePages) {
  constexpr uint32_t kLargePage = 4096;
  struct Case {
    const char* name;
    uint32_t committed_blocks;
    uint32_t grown_to;
  };
  for (const Case& c : {Case{"one block to five", 1, 5}, Case{"empty to three", 0, 3}}) {
    SCOPED_TRACE(c.name);
    BlockMapVault v(kLargePage);
    ASSERT_NO_FATAL_FAILURE(v.Mount());
    MapModel old_map;
    uint64_t stamp = 0;
    Transaction* transaction = Begin(v.manager());
    ASSERT_EQ(BlockmapGrow(transaction, &v.map(), c.committed_blocks), kVaultOk);
    for (uint32_t block = 0; block < c.committed_blocks; ++block) {
      ASSERT_EQ(v.WriteBlock(transaction, block, ++stamp), kVaultOk);
      old_map.content[block] = stamp;
    }
    ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
    old_map.Resize(c.committed_blocks);
    size_t first = v.vault().storage().OperationCount();
    // The last new block stays unwritten: the commit gives it a zero page.
    MapModel new_map = old_map;
    new_map.Resize(c.grown_to);
    transaction = Begin(v.manager());
    ASSERT_EQ(BlockmapGrow(transaction, &v.map(), c.grown_to), kVaultOk);
    for (uint32_t block = c.committed_blocks; block + 1 < c.grown_to; ++block) {
      ASSERT_EQ(v.WriteBlock(transaction, block, ++stamp), kVaultOk);
      new_map.content[block] = stamp;
    }
    ASSERT_EQ(v.Finish(transaction, kVaultOk), kVaultOk);
    size_t last = v.vault().storage().OperationCount();
    size_t images = 0;
    size_t inconsistent = 0;
    for (size_t cut = first; cut <= last && inconsistent < 3; ++cut) {
      v.vault().storage().ForEachCrashImageAt(cut, [&](const CrashImage& image) {
        ++images;
        std::string problem = CheckImage(image.bytes, v.owner(), old_map, new_map, kLargePage);
        if (problem.empty()) return;
        ++inconsistent;
        ADD_FAILURE() << "cut " << cut << ", " << image.description << ": " << problem;
      });
    }
    std::cout << "grown leaf at 4096-byte pages (" << c.name << "): " << images << " images over "
              << last - first + 1 << " cuts, " << inconsistent << " inconsistent" << std::endl;
    EXPECT_GT(images, last - first);
  }
}

// A committed leaf at 4096-byte pages through commits that grow the map
// with an unwritten block, release one, overwrite committed blocks and
// shrink: the leaf takes its settled entries while the journal can still
// mend a torn write of it, and nothing rewrites it in place after its
// commit (not even a later transaction's registration of it), so every
// image of every cut holds one of the maps.
TEST(BlockMapCrash, ACommittedLeafIsNeverRewrittenInPlaceAfterItsCommit) {
  constexpr uint32_t kLargePage = 4096;
  BlockMapVault v(kLargePage);
  ASSERT_NO_FATAL_FAILURE(v.Mount());
  uint64_t stamp = 0;
  MapModel model;
  auto commit = [&](const std::function<int(Transaction*, MapModel*)>& change) {
    MapModel next = model;
    Transaction* transaction = Begin(v.manager());
    int result = change(transaction, &next);
    ASSERT_EQ(v.Finish(transaction, result), kVaultOk);
    model = next;
  };
  auto write = [&](Transaction* transaction, MapModel* next, uint32_t block) {
    next->content[block] = ++stamp;
    return v.WriteBlock(transaction, block, stamp);
  };
  ASSERT_NO_FATAL_FAILURE(commit([&](Transaction* transaction, MapModel* next) {
    int result = BlockmapGrow(transaction, &v.map(), 6);
    next->Resize(6);
    for (uint32_t block = 0; block < 6 && result == kVaultOk; ++block)
      result = write(transaction, next, block);
    return result;
  }));
  std::vector<MapModel> maps = {model};
  std::vector<size_t> acked_at = {v.vault().storage().OperationCount()};
  ASSERT_NO_FATAL_FAILURE(commit([&](Transaction* transaction, MapModel* next) {
    int result = BlockmapGrow(transaction, &v.map(), 9);  // block 8 stays unwritten
    next->Resize(9);
    if (result == kVaultOk) result = write(transaction, next, 6);
    if (result == kVaultOk) result = write(transaction, next, 7);
    if (result == kVaultOk) result = write(transaction, next, 1);
    if (result == kVaultOk) result = BlockmapFreeBlock(transaction, &v.map(), 2);
    next->content[2] = std::nullopt;
    return result;
  }));
  maps.push_back(model);
  acked_at.push_back(v.vault().storage().OperationCount());
  ASSERT_NO_FATAL_FAILURE(commit([&](Transaction* transaction, MapModel* next) {
    int result = write(transaction, next, 3);
    if (result == kVaultOk) result = BlockmapShrink(transaction, &v.map(), 7);
    next->Resize(7);
    return result;
  }));
  maps.push_back(model);
  acked_at.push_back(v.vault().storage().OperationCount());
  size_t images = 0;
  size_t inconsistent = 0;
  for (size_t cut = acked_at.front(); cut <= acked_at.back() && inconsistent < 3; ++cut) {
    size_t acked = AcknowledgedAt(acked_at, cut);
    const MapModel& old_map = maps[acked];
    const MapModel& new_map = maps[std::min(acked + 1, maps.size() - 1)];
    v.vault().storage().ForEachCrashImageAt(cut, [&](const CrashImage& image) {
      ++images;
      std::string problem = CheckImage(image.bytes, v.owner(), old_map, new_map, kLargePage);
      if (problem.empty()) return;
      ++inconsistent;
      ADD_FAILURE() << "cut " << cut << " (" << acked << " acknowledged), " << image.description
                    << ": " << problem;
    });
  }
  std::cout << "committed leaf at 4096-byte pages: " << images << " images over "
            << acked_at.back() - acked_at.front() + 1 << " cuts, " << inconsistent
            << " inconsistent" << std::endl;
}

}  // namespace
}  // namespace blockmap_test
}  // namespace corvenna
