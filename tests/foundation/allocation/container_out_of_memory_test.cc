/*
 * Checks that PlainList and SortedMap keep their content through a failed allocation and work
 * again once memory is back. A step arms a failure with FailAllocationAfter, makes a call and asks
 * AllocationFailurePending: false shows that the call did try to allocate and met the failure,
 * rather than returning early for another reason. The arming comes directly before the call,
 * because it hits whichever allocation is next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/containers/sorted_map.h"
#include "foundation/containers/threaded_list.h"
#include "tests/foundation/allocation/wrapped_allocator.h"

namespace corvenna {
namespace {

using wrapped_allocator::AllocationFailurePending;
using wrapped_allocator::FailAllocationAfter;

template <typename List>
std::vector<int64_t> Contents(List& list) {
  // Widened to int64_t, so lists of int and of int64_t compare with the same kind of vector.
  std::vector<int64_t> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

TEST(ContainerOutOfMemoryTest, FailedGrowthLeavesListUnchangedAndReportsIt) {
  for (bool sorted : {false, true}) {
    SCOPED_TRACE(sorted ? "sorted" : "unsorted");
    PlainList<int64_t> list(1);
    list.SetSorted(sorted);
    for (int i = 0; i < 20; ++i) list.Add(i * 2);
    std::vector<int64_t> before = Contents(list);

    FailAllocationAfter(0);
    int added = list.Add(7);
    EXPECT_FALSE(AllocationFailurePending());
    // One failed allocation uses up the arming, so Insert needs its own.
    FailAllocationAfter(0);
    int inserted = list.Insert(3, 9);
    EXPECT_FALSE(AllocationFailurePending());
    EXPECT_EQ(added, 0);
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(Contents(list), before);
    EXPECT_EQ(list.Capacity(), 20);

    EXPECT_EQ(list.Add(9), 1);
    EXPECT_EQ(list.Count(), 21);
  }
}

TEST(ContainerOutOfMemoryTest, FailedAllocationsKeepTheListUsable) {
  FailAllocationAfter(0);
  PlainList<int> starved;
  EXPECT_FALSE(AllocationFailurePending());
  EXPECT_EQ(starved.Capacity(), 0);
  EXPECT_EQ(starved.Add(5), 1);
  EXPECT_EQ(starved.Capacity(), 2);
  EXPECT_EQ(starved[0], 5);

  PlainList<int> list;
  for (int i = 0; i < 20; ++i) list.Add(i);
  // Leaves 10 to 19 in 20 slots; the removal after it drops the 10 and has to succeed although the
  // smaller block is refused.
  for (int i = 0; i < 10; ++i) list.RemoveAt(0);
  FailAllocationAfter(0);
  list.RemoveAt(0);  // the shrink to 10 slots cannot allocate
  EXPECT_FALSE(AllocationFailurePending());
  EXPECT_EQ(list.Capacity(), 20);
  EXPECT_EQ(Contents(list), (std::vector<int64_t>{11, 12, 13, 14, 15, 16, 17, 18, 19}));

  FailAllocationAfter(0);
  list.Clear();
  EXPECT_FALSE(AllocationFailurePending());
  EXPECT_EQ(list.Capacity(), 0);
  EXPECT_EQ(list.Add(1), 1);
  EXPECT_EQ(Contents(list), std::vector<int64_t>{1});
}

TEST(ContainerOutOfMemoryTest, FailedAllocationLeavesMapUnchanged) {
  using Map = SortedMap<int64_t, int64_t>;
  Map map(1);
  for (int64_t k = 0; k < 20; ++k) map.Add(k * 10, k);

  FailAllocationAfter(0);  // the node itself
  int without_node = map.Add(5, 1);
  // Lets one allocation through and fails the second, so Add is stopped with a node already in
  // hand.
  FailAllocationAfter(1);  // the node list's growth
  int without_room = map.Add(5, 1);
  EXPECT_FALSE(AllocationFailurePending());
  EXPECT_EQ(without_node, kOutOfMemory);
  EXPECT_EQ(without_room, kOutOfMemory);
  EXPECT_EQ(map.Count(), 20);
  EXPECT_EQ(map.Get(5), nullptr);

  EXPECT_EQ(map.Add(5, 1), 1);
  // Key 5 sorts between 0 and 10, hence index 1.
  EXPECT_EQ(map.KeyAt(1), 5);
}

}  // namespace
}  // namespace corvenna
