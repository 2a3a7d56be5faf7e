/*
 * Runs lists through random operations next to a std::vector model, then tests growth, ordering,
 * release hooks and fatal index checks one by one. An owning list reports the elements it drops
 * through a hook, and the tests collect those reports, so that both what stays in a list and what
 * leaves it, in which order, can be compared. The model runs cover unsorted lists, which behave
 * like a plain vector, and sorted ones, which drop added duplicates.
 */
#include "foundation/containers/threaded_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace corvenna {
namespace {

// Records every element an owning list releases, in order.
struct ReleaseLog {
  std::vector<int64_t> released;
  // For int64_t elements the item argument is the value itself carried in the pointer, not an
  // address, so it is cast back and must not be dereferenced.
  static void Hook(void* context, void* item) {
    static_cast<ReleaseLog*>(context)->released.push_back(reinterpret_cast<intptr_t>(item));
  }
};

template <typename List>
std::vector<int64_t> Contents(List& list) {
  std::vector<int64_t> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

std::vector<int64_t> Erase(std::vector<int64_t>& model, size_t start, size_t n) {
  std::vector<int64_t> gone(model.begin() + start, model.begin() + start + n);
  model.erase(model.begin() + start, model.begin() + start + n);
  return gone;
}

// Random operations, including out-of-range indexes, applied to a list and
// to a std::vector that behaves as the list must; contents and released
// elements are compared after every step. Small values force duplicates.
void RunModel(bool sorted, uint32_t seed) {
  SCOPED_TRACE(testing::Message() << "sorted=" << sorted << " seed=" << seed);
  ReleaseLog log;
  OwningList<int64_t> list(1);
  list.SetSorted(sorted);
  list.SetReleaseHook(&log, &ReleaseLog::Hook);
  std::vector<int64_t> model;
  std::vector<int64_t> expected_released;
  std::mt19937 random(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

  // Does to the model what the list must do: a sorted list ignores the index, places the value by
  // order and drops it if it is already there.
  auto insert = [&](size_t index, int64_t value) {
    if (!sorted) {
      model.insert(model.begin() + index, value);
      return;
    }
    auto place = std::lower_bound(model.begin(), model.end(), value);
    if (place == model.end() || *place != value) model.insert(place, value);
  };
  auto find = [&](int64_t value) -> int {
    auto it = std::find(model.begin(), model.end(), value);
    return it == model.end() ? -1 : static_cast<int>(it - model.begin());
  };

  for (int step = 0; step < 6000; ++step) {
    int size = static_cast<int>(model.size());
    int64_t value = pick(-150, 150);
    switch (pick(0, 9)) {
      case 0:
      case 1:
      case 2:
        // Add reports 1 even when a sorted list drops the value as a duplicate.
        ASSERT_EQ(list.Add(value), 1);
        insert(model.size(), value);
        break;
      case 3: {
        int index = pick(-2, size + 2);
        // An index equal to size appends. Outside 0 to size an unsorted list refuses with 0, while
        // a sorted one accepts since the index is unused.
        bool inside = index >= 0 && index <= size;
        ASSERT_EQ(list.Insert(index, value), sorted || inside ? 1 : 0);
        if (sorted || inside) insert(sorted ? 0 : index, value);
        break;
      }
      case 4: {
        list.Remove(value);
        int index = find(value);
        if (index >= 0) expected_released.push_back(Erase(model, index, 1)[0]);
        break;
      }
      case 5: {
        int index = pick(-2, size + 1);
        list.RemoveAt(index);
        if (index >= 0 && index < size) expected_released.push_back(Erase(model, index, 1)[0]);
        break;
      }
      case 6: {
        int start = pick(-2, size + 1);
        int n = pick(-1, 30);
        list.RemoveRange(start, n);
        // A range that does not fit is ignored as a whole, not clipped: with 10 elements, start 8
        // and n 3 reach 11, so nothing is removed.
        if (start >= 0 && n >= 0 && start + n <= size) {
          std::vector<int64_t> gone = Erase(model, start, n);
          expected_released.insert(expected_released.end(), gone.begin(), gone.end());
        }
        break;
      }
      case 7:
        if (size > 0) {
          int index = pick(0, size - 1);
          ASSERT_EQ(list.TakeAway(index), model[index]);
          // TakeAway hands the element to the caller, so it leaves the model without an entry in
          // expected_released.
          Erase(model, index, 1);
        }
        break;
      case 8:
        ASSERT_EQ(list.IndexOf(value), find(value));
        break;
      case 9:
        if (pick(0, 40) == 0) {
          list.Clear();
          expected_released.insert(expected_released.end(), model.begin(), model.end());
          model.clear();
          ASSERT_EQ(list.Capacity(), 20);
        }
        break;
    }
    ASSERT_EQ(Contents(list), model) << "step " << step;
    ASSERT_EQ(log.released, expected_released) << "step " << step;
    ASSERT_GE(list.Capacity(), list.Count());
  }
}

TEST(ThreadedListModelTest, UnsortedListBehavesLikeVector) {
  for (uint32_t seed : {1u, 2u, 3u}) RunModel(false, seed);
}

TEST(ThreadedListModelTest, SortedListBehavesLikeSortedUniqueVector) {
  for (uint32_t seed : {4u, 5u, 6u}) RunModel(true, seed);
}

TEST(ThreadedListTest, GrowthAndShrinkFollowTheSchedule) {
  PlainList<int> list;
  EXPECT_EQ(list.Capacity(), 20);
  struct Step {
    int count;
    int64_t capacity;
  };
  // A full list grows to the needed count plus that count again, but large lists add 255: the 43rd
  // element gives 86, the 351st gives 351 + 255 = 606.
  for (Step step :
       {Step{20, 20}, Step{21, 42}, Step{43, 86}, Step{175, 350}, Step{351, 606}, Step{607, 862}}) {
    while (list.Count() < step.count) list.Add(static_cast<int>(list.Count()));
    EXPECT_EQ(list.Capacity(), step.capacity) << "count " << step.count;
  }

  PlainList<int> shrinking;
  for (int i = 0; i < 20; ++i) shrinking.Add(i);
  // Capacity halves once fewer than half the slots are used: 10 of 20 keeps 20, 9 cuts it to 10.
  for (Step step : {Step{10, 20}, Step{9, 10}, Step{4, 5}, Step{1, 2}, Step{0, 1}}) {
    while (shrinking.Count() > step.count) shrinking.RemoveAt(0);
    EXPECT_EQ(shrinking.Capacity(), step.capacity) << "count " << step.count;
  }
  EXPECT_EQ(Contents(shrinking), std::vector<int64_t>{});
}

TEST(ThreadedListTest, DefaultOrderIsSignedForSignedAndUnsignedForPointers) {
  PlainList<int64_t> signed_list;
  signed_list.SetSorted(1);
  for (int64_t v : std::vector<int64_t>{3, -1, 0, INT64_MIN}) signed_list.Add(v);
  EXPECT_EQ(Contents(signed_list), (std::vector<int64_t>{INT64_MIN, -1, 0, 3}));

  PlainList<uint64_t> unsigned_list;
  unsigned_list.SetSorted(1);
  for (uint64_t v : {UINT64_MAX, uint64_t{0}, uint64_t{7}}) unsigned_list.Add(v);
  EXPECT_EQ(unsigned_list[0], 0u);
  EXPECT_EQ(unsigned_list[2], UINT64_MAX);

  PlainList<void*> pointers;
  pointers.SetSorted(1);
  // An address with the top bit set would sort first if pointers were compared as signed. The test
  // dereferences neither address.
  void* high = reinterpret_cast<void*>(uintptr_t{1} << 63);
  void* low = reinterpret_cast<void*>(uintptr_t{16});
  pointers.Add(high);
  pointers.Add(low);
  EXPECT_EQ(pointers[0], low);
  EXPECT_EQ(pointers[1], high);
}

int CompareTexts(const char* const& a, const char* const& b) {
  return std::strcmp(a, b);
}

TEST(ThreadedListTest, SortedModeUsesComparatorAndSwitchingKeepsOrder) {
  PlainList<const char*> list(false, &CompareTexts);
  for (const char* text : {"pear", "apple", "fig", "apple"}) list.Add(text);
  EXPECT_EQ(list.IndexOf("fig"), 2);  // unsorted: first match by comparator, not address

  // Switching to sorted mode orders the present elements but keeps their duplicates; later Adds
  // drop them, so "apple" stays twice while a second "fig" is dropped.
  list.SetSorted(1);
  std::vector<std::string> sorted;
  for (int i = 0; i < list.Count(); ++i) sorted.push_back(list[i]);
  EXPECT_EQ(sorted, (std::vector<std::string>{"apple", "apple", "fig", "pear"}));

  list.Insert(0, "zucchini");  // goes to its place, not to index 0
  list.Add("fig");             // duplicate dropped
  EXPECT_EQ(list.Count(), 5);
  EXPECT_STREQ(list[4], "zucchini");

  list.SetSorted(0);
  list.Add("banana");
  EXPECT_STREQ(list[0], "apple");
  EXPECT_STREQ(list[5], "banana");
}

TEST(ThreadedListTest, TakeAwayDoesNotReleaseButRemovalsDo) {
  ReleaseLog log;
  OwningList<int64_t> list;
  list.SetReleaseHook(&log, &ReleaseLog::Hook);
  for (int64_t v : {10, -20, 30, 40}) list.Add(v);

  EXPECT_EQ(list.TakeAway(0), 10);
  EXPECT_TRUE(log.released.empty());
  list.RemoveAt(0);
  list.Remove(40);
  list.Remove(99);
  EXPECT_EQ(log.released, (std::vector<int64_t>{-20, 40}));
  EXPECT_EQ(Contents(list), std::vector<int64_t>{30});
}

TEST(ThreadedListTest, OwningListReleasesWhatIsLeftWhenDestroyed) {
  ReleaseLog log;
  {
    // The inner scope destroys the list before the log, which the hook still writes to while the
    // list is torn down.
    OwningList<int64_t> list(1);
    list.SetReleaseHook(&log, &ReleaseLog::Hook);
    for (int64_t v : {5, 6, 7}) list.Add(v);
  }
  EXPECT_EQ(log.released, (std::vector<int64_t>{5, 6, 7}));
}

TEST(ThreadedListTest, RecordsReachTheHookByAddress) {
  struct Range {
    int64_t start;
    int64_t length;
  };
  // A static is reachable from the hook lambda, which captures nothing; it is cleared because it
  // outlives one run of the test.
  static std::vector<int64_t> lengths;
  lengths.clear();
  OwningList<Range> list(
      false, [](const Range& a, const Range& b) { return CompareOrdered(a.start, b.start); });
  list.SetReleaseHook(
      nullptr, [](void*, void* item) { lengths.push_back(static_cast<Range*>(item)->length); });
  list.Add({100, 1});
  list.Add({50, 2});
  // The comparator looks at start alone, so {100, 0} finds {100, 1}, and the hook receives the
  // stored record with length 1, not the argument.
  list.Remove({100, 0});
  EXPECT_EQ(lengths, std::vector<int64_t>{1});
  EXPECT_EQ(list.GetC(0).length, 2);
}

// Supplies no release of its own, so removing an element while a hook is set must stop the
// process.
class ListWithoutRelease : public AbstractThreadedList<int> {
 public:
  ListWithoutRelease() : AbstractThreadedList<int>(false, nullptr) {}
};

TEST(ThreadedListDeathTest, BrokenInvariantsStopWithTheirText) {
  struct Case {
    const char* message;
    std::function<void(PlainList<int>&)> call;
  };
  // The \s after Get requires white space there, so that a GetC message cannot match; operator[]
  // is expected to report as GetC.
  const Case cases[] = {
      {"Negative index in AbstractThreadedList\\.Get\\s", [](auto& l) { l.Get(-1); }},
      {"Index out of bounds in AbstractThreadedList\\.Get\\s", [](auto& l) { l.Get(3); }},
      {"Negative index in AbstractThreadedList\\.GetC", [](auto& l) { l.GetC(-1); }},
      {"Index out of bounds in AbstractThreadedList\\.GetC", [](auto& l) { l.GetC(3); }},
      {"Index out of bounds in AbstractThreadedList\\.GetC", [](auto& l) { (void)l[3]; }},
      {"Negative index in AbstractThreadedList\\.TakeAway", [](auto& l) { l.TakeAway(-1); }},
      {"Index out of bounds in AbstractThreadedList\\.TakeAway", [](auto& l) { l.TakeAway(3); }},
  };
  for (const Case& c : cases) {
    PlainList<int> list;
    for (int v : {1, 2, 3}) list.Add(v);
    EXPECT_DEATH(c.call(list), c.message);
  }

  ListWithoutRelease bare;
  bare.SetReleaseHook(nullptr, [](void*, void*) {});
  bare.Add(1);
  EXPECT_DEATH(bare.RemoveAt(0), "Release hook set on a list that releases nothing");
  // RemoveAt ran in the child process, so here the list still holds 1 when the hook is cleared
  // ahead of its destruction.
  bare.SetReleaseHook(nullptr, nullptr);
}

}  // namespace
}  // namespace corvenna
