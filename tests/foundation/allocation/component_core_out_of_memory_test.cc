#include <gtest/gtest.h>

#include <thread>

#include "foundation/component/component_core.h"
#include "tests/foundation/allocation/wrapped_allocator.h"

namespace corvenna {
namespace {

TEST(ComponentCoreOutOfMemoryTest, EventErrorCodeIsReturnedWhenItCannotBeStored) {
  ComponentCore core;
  int returned = 0;
  // A fresh thread has no per-thread entry yet, so storing one must allocate.
  std::thread([&] {
    wrapped_allocator::FailingAllocations failing;
    returned = core.SetEventErrorAndCode(5, nullptr);
  }).join();
  EXPECT_EQ(returned, 5);
}

}  // namespace
}  // namespace corvenna
