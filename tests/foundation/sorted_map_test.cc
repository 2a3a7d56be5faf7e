#include "foundation/containers/sorted_map.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace corvenna {
namespace {

// Records what an OwningMap releases: (key, value) per entry, value 0 for a
// key released alone by RenameKey.
struct ReleaseLog {
  std::vector<int64_t> keys;
  std::vector<int64_t> values;
  static void Key(void* context, void* key) {
    static_cast<ReleaseLog*>(context)->keys.push_back(reinterpret_cast<intptr_t>(key));
  }
  static void Value(void* context, void* value) {
    static_cast<ReleaseLog*>(context)->values.push_back(reinterpret_cast<intptr_t>(value));
  }
};

using Map = OwningMap<int64_t, int64_t>;
using Entry = std::pair<int64_t, int64_t>;

std::vector<Entry> Entries(Map& map) {
  std::vector<Entry> out;
  for (int i = 0; i < map.Count(); ++i) out.emplace_back(map.KeyAt(i), map.ValueAt(i));
  return out;
}

// Random operations on a map and on std::map; entries, answers and released
// keys and values are compared after every step.
TEST(SortedMapModelTest, BehavesLikeStdMap) {
  for (uint32_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    ReleaseLog log;
    Map map(1);
    map.SetKeyReleaseHook(&log, &ReleaseLog::Key);
    map.SetValueReleaseHook(&log, &ReleaseLog::Value);
    std::map<int64_t, int64_t> model;
    ReleaseLog expected;
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto release = [&](int64_t key, int64_t value) {
      expected.keys.push_back(key);
      expected.values.push_back(value);
    };

    for (int step = 0; step < 5000; ++step) {
      int64_t key = pick(-100, 100);
      int64_t value = pick(1, 1000000);
      auto found = model.find(key);
      bool present = found != model.end();
      switch (pick(0, 8)) {
        case 0:
        case 1:
        case 2:
          ASSERT_EQ(map.Add(key, value), present ? Map::kReplaced : Map::kAdded);
          model[key] = value;
          break;
        case 3: {
          int keep = pick(0, 1);
          map.Remove(key, keep);
          if (present) {
            release(key, keep ? 0 : found->second);
            model.erase(found);
          }
          break;
        }
        case 4: {
          int index = pick(-1, static_cast<int>(model.size()));
          map.RemoveAt(index, 0);
          if (index >= 0 && index < static_cast<int>(model.size())) {
            auto it = std::next(model.begin(), index);
            release(it->first, it->second);
            model.erase(it);
          }
          break;
        }
        case 5: {
          int64_t target = pick(-100, 100);
          bool done = present && !model.count(target);
          ASSERT_EQ(map.RenameKey(key, target), done ? 1 : 0);
          if (done) {
            expected.keys.push_back(key);
            model[target] = found->second;
            model.erase(key);
          }
          break;
        }
        case 6: {
          ASSERT_EQ(map.GetC(key), present ? found->second : 0);
          ASSERT_EQ(map.Lookup(key), present ? found->second : 0);
          int64_t* slot = map.Get(key);
          ASSERT_EQ(slot != nullptr, present);
          if (slot) {
            ASSERT_EQ(*slot, found->second);
          }
          break;
        }
        case 7:
          ASSERT_EQ(map.IndexOf(key),
                    present ? static_cast<int>(std::distance(model.begin(), found)) : -1);
          ASSERT_EQ(map.FindKey(key), map.IndexOf(key));
          break;
        case 8:
          if (pick(0, 30) == 0) {
            map.Clear();
            for (auto& [k, v] : model) release(k, v);
            model.clear();
          }
          break;
      }
      ASSERT_EQ(Entries(map), std::vector<Entry>(model.begin(), model.end())) << "step " << step;
      ASSERT_EQ(log.keys, expected.keys) << "step " << step;
      ASSERT_EQ(log.values, expected.values) << "step " << step;
    }
  }
}

TEST(SortedMapTest, MissingKeyReadsAsZeroAndAddOverwritesUnreleased) {
  ReleaseLog log;
  OwningMap<uint64_t, int> map;
  map.SetValueReleaseHook(&log, &ReleaseLog::Value);
  EXPECT_EQ(map.GetC(7), 0);
  EXPECT_EQ(map.Lookup(7), 0);
  EXPECT_EQ(map.Get(7), nullptr);

  EXPECT_EQ(map.Add(7, -3), 1);
  EXPECT_EQ(map.Add(7, 9), 0);
  EXPECT_EQ(map.Count(), 1);
  EXPECT_EQ(map.GetC(7), 9);
  EXPECT_TRUE(log.values.empty());

  map.Remove(7, 0);
  EXPECT_EQ(log.values, std::vector<int64_t>{9});
}

TEST(SortedMapTest, KeysOrderSignedForInt64AndUnsignedForPointers) {
  SortedMap<int64_t, int> numbers;
  numbers.Add(3, 1);
  numbers.Add(-5, 2);
  EXPECT_EQ(numbers.KeyAt(0), -5);

  SortedMap<void*, int> addresses;
  void* high = reinterpret_cast<void*>(uintptr_t{1} << 63);
  void* low = reinterpret_cast<void*>(uintptr_t{64});
  addresses.Add(high, 1);
  addresses.Add(low, 2);
  EXPECT_EQ(addresses.KeyAt(0), low);
  EXPECT_EQ(addresses.GetValue(1), 1);
}

// A map that owns heap texts as keys and heap values, compared without
// case, built the way the cache builds its maps of cached files.
class TextKeyMap : public OwningMap<char*, int64_t*> {
 public:
  static inline int live_values = 0;

  TextKeyMap() : OwningMap(true, &CompareNoCase) {}
  ~TextKeyMap() override { Clear(); }

  static char* Key(const char* text) { return strdup(text); }
  static int64_t* Value(int64_t v) {
    ++live_values;
    return new int64_t(v);
  }
  static void DeleteValue(int64_t* value) {
    --live_values;
    delete value;
  }

 protected:
  void ReleaseKey(char* const& key) override { std::free(key); }
  void ReleaseItem(int64_t* const& value) override {
    if (value) DeleteValue(value);
  }

 private:
  static int CompareNoCase(Node* const& a, Node* const& b) {
    const char* x = a->key;
    const char* y = b->key;
    if (!x) return -1;
    if (!y) return 1;
    return strcasecmp(x, y);
  }
};

TEST(SortedMapTest, DerivedOwningMapFindsAcrossCaseAndOwnsItsEntries) {
  TextKeyMap::live_values = 0;
  int64_t* kept = nullptr;
  {
    TextKeyMap map;
    EXPECT_EQ(map.Add(TextKeyMap::Key("Report.TXT"), TextKeyMap::Value(1)), 1);
    EXPECT_EQ(map.Add(TextKeyMap::Key("notes"), TextKeyMap::Value(2)), 1);
    char probe[] = "report.txt";
    ASSERT_NE(map.Get(probe), nullptr);
    EXPECT_EQ(**map.Get(probe), 1);

    // Same text in other case: the stored key stays, the caller keeps its
    // key and the replaced value.
    char* other_case = TextKeyMap::Key("REPORT.txt");
    int64_t* replaced = *map.Get(other_case);
    EXPECT_EQ(map.Add(other_case, TextKeyMap::Value(3)), 0);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_STREQ(map.KeyAt(1), "Report.TXT");
    std::free(other_case);
    TextKeyMap::DeleteValue(replaced);

    // A refused rename does not take the new key; a successful one frees the
    // old key, takes the new one and moves the entry to its place.
    char* taken = TextKeyMap::Key("Notes");
    EXPECT_EQ(map.RenameKey(probe, taken), 0);
    char absent[] = "absent";
    EXPECT_EQ(map.RenameKey(absent, taken), 0);
    std::free(taken);
    EXPECT_EQ(map.RenameKey(probe, TextKeyMap::Key("a-report")), 1);
    EXPECT_STREQ(map.KeyAt(0), "a-report");
    EXPECT_EQ(*map.GetValue(0), 3);

    char renamed[] = "A-REPORT";
    kept = *map.Get(renamed);
    map.Remove(renamed, 1);  // frees the stored key, leaves the value to us
    EXPECT_EQ(map.Count(), 1);
    EXPECT_EQ(TextKeyMap::live_values, 2);
  }
  EXPECT_EQ(TextKeyMap::live_values, 1);
  TextKeyMap::DeleteValue(kept);
}

TEST(SortedMapTest, OwningMapReleasesWhatIsLeftWhenDestroyed) {
  ReleaseLog log;
  {
    Map map;
    map.SetKeyReleaseHook(&log, &ReleaseLog::Key);
    map.SetValueReleaseHook(&log, &ReleaseLog::Value);
    map.Add(2, 20);
    map.Add(1, 10);
  }
  EXPECT_EQ(log.keys, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(log.values, (std::vector<int64_t>{10, 20}));
}

TEST(SortedMapDeathTest, IndexOutsideTheMapStops) {
  SortedMap<int64_t, int64_t> map;
  map.Add(1, 1);
  EXPECT_DEATH(map.KeyAt(1), "Index out of bounds in AbstractThreadedList\\.GetC");
  EXPECT_DEATH(map.ValueAt(-1), "Negative index in AbstractThreadedList\\.Get\\s");
  map.DeleteAt(1, 1);
  map.DeleteAt(1, 0);
  map.RemoveAt(-1, 1);
  EXPECT_EQ(map.Count(), 1);

  map.SetKeyReleaseHook(nullptr, [](void*, void*) {});
  EXPECT_DEATH(map.Remove(1, 0), "Key hook set on a map that releases nothing");
  map.SetKeyReleaseHook(nullptr, nullptr);
}

}  // namespace
}  // namespace corvenna
