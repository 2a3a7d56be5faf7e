#include "vault/storage/u32_hash_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace corvenna {
namespace {

// A record as the engine keeps them: the table's head first, payload after.
struct Record {
  HashMapU32Item link;
  int id;
};

Record* AsRecord(HashMapU32Item* item) {
  return reinterpret_cast<Record*>(item);
}

// Keys whose product with the multiplier is `hash`: bucket (hash & mask).
uint32_t KeyWithHash(uint32_t hash) {
  uint32_t inverse = 0x9E3779B1u;  // Newton's iteration for the inverse mod 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2 - 0x9E3779B1u * inverse;
  return hash * inverse;
}

class Table {
 public:
  explicit Table(uint32_t buckets = kHashMapU32DefaultBuckets) {
    EXPECT_EQ(HashMapU32InitSized(&table_, buckets), 0);
  }
  ~Table() { HashMapU32Free(&table_); }
  HashMapU32* get() { return &table_; }
  HashMapU32* operator->() { return &table_; }

  Record* Add(uint32_t key) {
    records_.push_back(std::make_unique<Record>(Record{{nullptr, key}, int(records_.size())}));
    EXPECT_EQ(HashMapU32Insert(&table_, &records_.back()->link), 0);
    return records_.back().get();
  }
  Record* Find(uint32_t key) {
    HashMapU32Item* item = reinterpret_cast<HashMapU32Item*>(this);  // must be overwritten
    HashMapU32Find(&table_, key, &item);
    return AsRecord(item);
  }
  // Ids along one bucket's chain, from its head.
  std::vector<int> Chain(uint32_t bucket) {
    std::vector<int> ids;
    for (HashMapU32Item* item = table_.buckets[bucket]; item; item = item->next)
      ids.push_back(AsRecord(item)->id);
    return ids;
  }

 private:
  HashMapU32 table_;
  std::vector<std::unique_ptr<Record>> records_;
};

using Model = std::unordered_map<uint32_t, std::deque<Record*>>;

// Every linked item sits in the bucket of its key and the count is the
// number linked; the records of one key follow the model's order, oldest
// first.
void ExpectConsistent(HashMapU32* table, const Model& model) {
  ASSERT_NE(table->bucket_count, 0u);
  ASSERT_EQ(table->bucket_count & table->mask, 0u);
  ASSERT_EQ(table->mask, table->bucket_count - 1);
  std::unordered_map<uint32_t, size_t> seen;
  uint32_t linked = 0;
  for (uint32_t bucket = 0; bucket < table->bucket_count; ++bucket) {
    for (HashMapU32Item* item = table->buckets[bucket]; item; item = item->next, ++linked) {
      ASSERT_EQ((item->key * 0x9E3779B1u) & table->mask, bucket);
      const std::deque<Record*>& records = model.at(item->key);
      size_t& position = seen[item->key];
      ASSERT_LT(position, records.size()) << "key " << item->key;
      ASSERT_EQ(AsRecord(item), records[position++]) << "key " << item->key;
    }
  }
  ASSERT_EQ(linked, table->count);
  size_t expected = 0;
  for (const auto& entry : model) expected += entry.second.size();
  ASSERT_EQ(linked, expected);
}

// Random insertions, lookups and removals (by key, or of a linked record)
// against a model that keeps each key's records oldest first. Keys come from
// a small range, so many are shared; phases of growth and of shrinking make
// the table resize both ways.
TEST(HashMapU32ModelTest, BehavesLikeAMultimapInInsertionOrder) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto pick = [&](uint32_t lo, uint32_t hi) {
      return std::uniform_int_distribution<uint32_t>(lo, hi)(random);
    };
    Table table;
    Model model;
    std::vector<Record*> linked;
    auto forget = [&](Record* record) {
      auto& records = model[record->link.key];
      records.erase(std::find(records.begin(), records.end(), record));
      linked.erase(std::find(linked.begin(), linked.end(), record));
    };
    uint32_t largest = 0, halvings = 0, previous = table->bucket_count;
    for (int step = 0; step < 8000; ++step) {
      // Cumulative shares of insert, find and remove-by-key out of ten; the
      // rest removes a linked record.
      bool growing = (step / 2000) % 2 == 0;
      const uint32_t insert = growing ? 7 : 1, find = growing ? 8 : 2, remove_key = growing ? 9 : 5;
      uint32_t key = pick(0, 700);
      uint32_t action = pick(0, 9);
      bool removed = false;
      if (action < insert) {
        Record* record = table.Add(key);
        model[key].push_back(record);
        linked.push_back(record);
      } else if (action < find) {
        auto& records = model[key];
        ASSERT_EQ(table.Find(key), records.empty() ? nullptr : records.front());
      } else if (action < remove_key) {
        auto& records = model[key];
        HashMapU32RemoveKey(table.get(), key);
        if (!records.empty()) forget(records.front());
        removed = true;
      } else if (!linked.empty()) {
        Record* record = linked[pick(0, uint32_t(linked.size() - 1))];
        HashMapU32Remove(table.get(), &record->link);
        forget(record);
        removed = true;
      }
      ASSERT_NO_FATAL_FAILURE(ExpectConsistent(table.get(), model)) << "step " << step;
      if (removed) {
        ASSERT_TRUE(table->bucket_count <= 256 || table->count * 3 >= table->bucket_count)
            << "step " << step << ": " << table->count << " items in " << table->bucket_count;
      }
      largest = std::max(largest, table->bucket_count);
      halvings += table->bucket_count < previous;
      previous = table->bucket_count;
    }
    EXPECT_GE(largest, 1024u);
    EXPECT_GE(halvings, 2u);
  }
}

TEST(HashMapU32Test, GrowsBeforeLinkingAndKeepsBucketOrder) {
  Table table;
  // Five keys in bucket 7 of both 256 and 512 buckets.
  for (uint32_t i = 0; i < 5; ++i) table.Add(KeyWithHash(7 + 512 * i));
  for (uint32_t i = 0; table->count < 256; ++i)
    if (uint32_t key = KeyWithHash(1000 + 2 * i); (key * 0x9E3779B1u & 255) != 7) table.Add(key);
  EXPECT_EQ(table->bucket_count, 256u);
  EXPECT_EQ(table.Chain(7), (std::vector<int>{0, 1, 2, 3, 4}));

  Record* last = table.Add(KeyWithHash(7 + 512 * 9));
  EXPECT_EQ(table->bucket_count, 512u);
  EXPECT_EQ(table->mask, 511u);
  EXPECT_EQ(table->count, 257u);
  EXPECT_EQ(table.Chain(7), (std::vector<int>{0, 1, 2, 3, 4, last->id}));
}

TEST(HashMapU32Test, HalvesAtOneThirdFullButNeverBelowTheDefault) {
  Table table(512);
  std::vector<uint32_t> keys;
  for (uint32_t key = 0; key < 300; ++key) keys.push_back(table.Add(key * 11)->link.key);
  for (uint32_t i = 0; table->count > 171; ++i) HashMapU32RemoveKey(table.get(), keys[i]);
  EXPECT_EQ(table->bucket_count, 512u);  // 171 x 3 = 513
  HashMapU32RemoveKey(table.get(), keys[300 - 171]);
  EXPECT_EQ(table->count, 170u);
  EXPECT_EQ(table->bucket_count, 256u);
  for (uint32_t i = 300 - 170; i < 300; ++i) {
    ASSERT_NE(table.Find(keys[i]), nullptr);
    HashMapU32RemoveKey(table.get(), keys[i]);
  }
  EXPECT_EQ(table->count, 0u);
  EXPECT_EQ(table->bucket_count, 256u);
}

TEST(HashMapU32Test, SharedKeyFindsAndRemovesTheOldestFirst) {
  Table table;
  Record* first = table.Add(42);
  Record* second = table.Add(42);
  EXPECT_EQ(table.Find(42), first);
  HashMapU32RemoveKey(table.get(), 42);
  EXPECT_EQ(table.Find(42), second);
  EXPECT_EQ(first->link.next, nullptr);
  HashMapU32RemoveKey(table.get(), 42);
  EXPECT_EQ(table.Find(42), nullptr);
  HashMapU32RemoveKey(table.get(), 42);  // absent: nothing changes
  EXPECT_EQ(table->count, 0u);
}

// The caller frees what it removed: removing the younger of two records
// with one key must not unlink the older one instead.
TEST(HashMapU32Test, RemovingALinkedItemUnlinksThatItem) {
  Table table;
  Record* first = table.Add(42);
  Record* second = table.Add(42);
  HashMapU32Remove(table.get(), &second->link);
  EXPECT_EQ(table->count, 1u);
  EXPECT_EQ(table.Find(42), first);
  HashMapU32Remove(table.get(), &second->link);  // no longer linked: removes by key
  EXPECT_EQ(table.Find(42), nullptr);
}

TEST(HashMapU32Test, ClearHandsOverEveryItemInBucketOrderAndKeepsTheBuckets) {
  Table table;
  for (uint32_t i = 0; i < 256; ++i) table.Add(KeyWithHash(i % 4 == 0 ? 3 + 256 * i : 255 - i));
  std::vector<HashMapU32Item*> expected;
  for (uint32_t bucket = 0; bucket < 256; ++bucket)
    for (HashMapU32Item* item = table->buckets[bucket]; item; item = item->next)
      expected.push_back(item);
  struct Handed {
    std::vector<HashMapU32Item*> items;
    bool links_null = true;
  } handed;
  HashMapU32Clear(table.get(), &handed, [](void* context, HashMapU32Item* item) {
    auto* h = static_cast<Handed*>(context);
    h->links_null = h->links_null && item->next == nullptr;
    h->items.push_back(item);
  });
  EXPECT_EQ(handed.items, expected);
  EXPECT_TRUE(handed.links_null);
  EXPECT_EQ(table->count, 0u);
  EXPECT_EQ(table.Find(KeyWithHash(3)), nullptr);

  table.Add(5);
  EXPECT_EQ(table->bucket_count, 256u);
  EXPECT_NE(table.Find(5), nullptr);
}

}  // namespace
}  // namespace corvenna
