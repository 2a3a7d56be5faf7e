#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "cache/engine/bit_array.h"
#include "cache/engine/block_masks.h"
#include "foundation/base/result_codes.h"
#include "tests/cache/engine/bit_model.h"
#include "tests/foundation/allocation/wrapped_allocator.h"

namespace corvenna {
namespace {

// A resize that needs new storage and cannot get it changes nothing; one
// that the capacity rule lets keep its storage needs no allocation.
TEST(BitArrayOutOfMemoryTest, FailedResizeLeavesTheArrayAsItWas) {
  BitArray array;
  ASSERT_EQ(array.Resize(1000), 0);
  array.SetRange(3, 990, true);
  bit_model::Bytes before = bit_model::Copy(array.EncodeStream());
  {
    wrapped_allocator::FailingAllocations failing;
    EXPECT_EQ(array.Resize(1025), kOutOfMemory);
    EXPECT_EQ(array.DecodeStream(before, 5000), kOutOfMemory);
    EXPECT_EQ(array.GetBitCount(), 1000);
    EXPECT_EQ(array.GetCapacity(), 128);
    EXPECT_EQ(bit_model::Copy(array.EncodeStream()), before);
    // 1024 bits fit the 128 bytes held; 1 bit wastes 120, within the slack.
    EXPECT_EQ(array.Resize(1024), 0);
    EXPECT_EQ(array.Resize(1), 0);
    EXPECT_EQ(array.GetCapacity(), 128);
  }
  EXPECT_EQ(array.CountAll(), 0);
  EXPECT_EQ(array.Resize(5000), 0);
  EXPECT_EQ(array.CountAll(), 0);
}

TEST(BitArrayOutOfMemoryTest, MasksThatCannotBeMadeAreNotHandedOut) {
  for (int successes : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "failing allocation " << successes);
    std::unique_ptr<BlockMasks> masks;
    wrapped_allocator::FailAllocationAfter(successes);
    EXPECT_EQ(BlockMasks::Create(nullptr, 4096, &masks), kOutOfMemory);
    EXPECT_FALSE(wrapped_allocator::AllocationFailurePending());
    wrapped_allocator::FailAllocationAfter(-1);
    EXPECT_EQ(masks, nullptr);
  }
}

}  // namespace
}  // namespace corvenna
