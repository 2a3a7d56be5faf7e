// The capability words a cache keeps and the block size it derives from
// them.
#include <gtest/gtest.h>

#include <cstdint>

#include "cache/component/cache_object.h"

namespace corvenna {
namespace {

struct Normalised {
  int given;
  int kept;
};

TEST(CacheCapabilities, ReadingCapabilitiesKeepOneStrategyAndOneAlignment) {
  const Normalised cases[] = {
      {0x418, 0x418},           // already consistent
      {0x818, 0x818},           // the default
      {0x7022 | 0x818, 0x818},  // bits that mean nothing for reading
      {0xD, 0x808},             // whole ranges win over the other strategies
      {0x5, 0x804},             // 0x4 wins over 0x1
      {0x0, 0x808},             // nothing asked: whole ranges, unaligned
      {0xF08, 0x808},           // unaligned wins over every alignment
      {0x308, 0x208},           // read-block alignment wins over 0x100
      {0x508, 0x408},           // 0x400 wins over 0x100
      {0x108, 0x108},
  };
  for (const Normalised& item : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << item.given);
    EXPECT_EQ(CacheObject::NormalizeReadingCapabilities(item.given), item.kept);
  }
}

TEST(CacheCapabilities, WritingCapabilitiesKeepOneStrategyAndOneAlignment) {
  const Normalised cases[] = {
      {0x2428, 0x2428}, {0x2828, 0x2828},
      {0xF, 0x2808},     // 0x8 wins, then unaligned and 0x2000 are added
      {0x6, 0x2804},     // 0x4 wins over 0x2
      {0x3, 0x1802},     // 0x2 takes 0x1000 in place of the rest of 0x7000
      {0x3008, 0x2808},  // 0x2000 wins over 0x1000
      {0x1008, 0x1808},  // 0x1000 alone is kept
      {0x4018, 0x6808},  // 0x4000 drops 0x10
      {0x0, 0x2808},
  };
  for (const Normalised& item : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << item.given);
    EXPECT_EQ(CacheObject::NormalizeWritingCapabilities(item.given), item.kept);
  }
}

TEST(CacheCapabilities, SetSizeCapabilitiesDropWhatTheirStrongerBitsCover) {
  const Normalised cases[] = {
      {0x33, 0x13}, {0x5, 0x1}, {0x2A, 0x2}, {0x28, 0x8}, {0x0, 0x0}, {0x3, 0x3},
  };
  for (const Normalised& item : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << item.given);
    EXPECT_EQ(CacheObject::NormalizeSetSizeCapabilities(item.given), item.kept);
  }
}

TEST(CacheCapabilities, SettersStoreTheNormalisedWord) {
  CacheObject cache("name", "/nowhere");
  cache.SetReadingCapabilities(0xD);
  cache.SetWritingCapabilities(0x3);
  cache.SetSetSizeCapabilitiesOpen(0x33);
  cache.SetSetSizeCapabilitiesClosed(0x5);
  EXPECT_EQ(cache.GetReadingCapabilities(), 0x808);
  EXPECT_EQ(cache.GetWritingCapabilities(), 0x1802);
  EXPECT_EQ(cache.GetSetSizeCapabilitiesOpen(), 0x13);
  EXPECT_EQ(cache.GetSetSizeCapabilitiesClosed(), 0x1);
}

struct BlockSizeCase {
  const char* label;
  int reading;
  int writing;
  int read_block;
  int write_block;
  int block_size;
};

TEST(CacheBlockSize, FollowsTheAlignedBlockSizesInStoragePages) {
  const BlockSizeCase cases[] = {
      {"neither aligned", 0x818, 0x2828, 0x30000, 0x20000, 0x100000},
      {"both aligned: gcd", 0x218, 0x2228, 0x30000, 0x20000, 0x10000},
      {"both aligned, equal", 0x418, 0x2428, 0x30000, 0x30000, 0x30000},
      {"gcd below a page", 0x218, 0x2228, 0x1000, 0x1800, 0x10000},
      {"gcd with zero", 0x218, 0x2228, 0x20000, 0, 0x20000},
      {"both zero", 0x218, 0x2228, 0, 0, 0x10000},
      {"only writes aligned", 0x818, 0x2228, 0x70000, 0x25000, 0x30000},
      {"only reads aligned", 0x418, 0x2828, 0x50000, 0x20000, 0x50000},
  };
  for (const BlockSizeCase& item : cases) {
    SCOPED_TRACE(item.label);
    CacheObject cache("name", "/nowhere");
    cache.SetReadingCapabilities(item.reading);
    cache.SetWritingCapabilities(item.writing);
    cache.SetReadBlockSize(item.read_block);
    cache.SetWriteBlockSize(item.write_block);
    cache.ComputeBlockSize();
    EXPECT_EQ(cache.GetBlockSize(), item.block_size);
  }
}

TEST(CacheBlockSize, PerFileBlockLimitRoundsUp) {
  CacheObject cache("name", "/nowhere");
  cache.SetMaxFileCacheSize(0x250000);
  cache.ComputeBlockSize();
  EXPECT_EQ(cache.GetMaxFileCacheBlocks(), 3);
  cache.SetBlockSize(0x10000);
  EXPECT_EQ(cache.GetMaxFileCacheBlocks(), 0x25);
}

}  // namespace
}  // namespace corvenna
