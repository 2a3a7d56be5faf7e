/*
 * Runs the hash table out of memory at the three points where it allocates here: initialisation,
 * growth and shrinking. Each test arms an allocation failure, makes one call and checks the
 * table's fields and lookups. Failed initialisation and growth are reported, while a failed shrink
 * costs only the smaller bucket array. The items stay in the test's own vector, and the table
 * holds pointers to them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/foundation/allocation/wrapped_allocator.h"
#include "vault/storage/u32_hash_table.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

using wrapped_allocator::FailAllocationAfter;
using wrapped_allocator::FailingAllocations;

TEST(HashMapU32OutOfMemoryTest, InitWithoutMemoryFails) {
  HashMapU32 table;
  {
    FailingAllocations failing;
    EXPECT_EQ(HashMapU32Init(&table), kVaultOutOfMemory);
  }
  // The null bucket array is what lets the free below run on a table that was never set up.
  EXPECT_EQ(table.buckets, nullptr);
  HashMapU32Free(&table);
}

TEST(HashMapU32OutOfMemoryTest, FailedGrowthInsertsNothingAndKeepsTheTable) {
  HashMapU32 table;
  ASSERT_EQ(HashMapU32Init(&table), 0);
  // Sized once, since growing the vector would move items the table points to.
  std::vector<HashMapU32Item> items(257);
  for (uint32_t i = 0; i < 256; ++i) {
    items[i].key = i;
    ASSERT_EQ(HashMapU32Insert(&table, &items[i]), 0);
  }
  HashMapU32Item** buckets = table.buckets;
  items[256].key = 256;
  // The table is full at 256 items in 256 buckets, so the next insert has to allocate a larger
  // array first.
  FailAllocationAfter(0);
  EXPECT_EQ(HashMapU32Insert(&table, &items[256]), kVaultOutOfMemory);
  EXPECT_FALSE(wrapped_allocator::AllocationFailurePending());
  EXPECT_EQ(table.buckets, buckets);
  EXPECT_EQ(table.bucket_count, 256u);
  EXPECT_EQ(table.count, 256u);
  HashMapU32Item* found;
  HashMapU32Find(&table, 256, &found);
  EXPECT_EQ(found, nullptr);
  for (uint32_t i = 0; i < 256; ++i) {
    HashMapU32Find(&table, i, &found);
    ASSERT_EQ(found, &items[i]);
  }

  // The armed failure is used up, so the same insert now doubles the buckets to 512.
  EXPECT_EQ(HashMapU32Insert(&table, &items[256]), 0);
  EXPECT_EQ(table.bucket_count, 512u);
  HashMapU32Free(&table);
}

TEST(HashMapU32OutOfMemoryTest, FailedShrinkStillRemoves) {
  HashMapU32 table;
  ASSERT_EQ(HashMapU32InitSized(&table, 512), 0);
  std::vector<HashMapU32Item> items(171);
  for (uint32_t i = 0; i < 171; ++i) {
    items[i].key = i * 7;
    ASSERT_EQ(HashMapU32Insert(&table, &items[i]), 0);
  }
  // Leaving 170 items takes the table below a third of 512 buckets (170 x 3 = 510), which starts a
  // shrink.
  FailAllocationAfter(0);
  HashMapU32RemoveKey(&table, 0);
  EXPECT_FALSE(wrapped_allocator::AllocationFailurePending());
  EXPECT_EQ(table.count, 170u);
  EXPECT_EQ(table.bucket_count, 512u);
  HashMapU32Item* found;
  HashMapU32Find(&table, 0, &found);
  EXPECT_EQ(found, nullptr);
  HashMapU32Find(&table, 7, &found);
  EXPECT_EQ(found, &items[1]);

  HashMapU32RemoveKey(&table, 7);  // the next removal shrinks
  EXPECT_EQ(table.bucket_count, 256u);
  HashMapU32Free(&table);
}

}  // namespace
}  // namespace corvenna
