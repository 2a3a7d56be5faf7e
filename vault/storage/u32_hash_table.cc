#include "vault/storage/u32_hash_table.h"

#include <cstdlib>

#include "foundation/base/fatal.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kHashMultiplier = 0x9E3779B1u;
// Tables at their default size never shrink below it.
constexpr uint32_t kShrinkFloor = 257;

HashMapU32Item** BucketOf(const HashMapU32* table, uint32_t key) {
  return &table->buckets[(key * kHashMultiplier) & table->mask];
}

HashMapU32Item** AllocateBuckets(uint32_t bucket_count) {
  return static_cast<HashMapU32Item**>(std::calloc(bucket_count, sizeof(HashMapU32Item*)));
}

void AppendToChain(HashMapU32* table, HashMapU32Item* item) {
  HashMapU32Item** link = BucketOf(table, item->key);
  while (*link) link = &(*link)->next;
  item->next = nullptr;
  *link = item;
  ++table->count;
}

void Install(HashMapU32* table, HashMapU32Item** buckets, uint32_t bucket_count) {
  table->buckets = buckets;
  table->count = 0;
  table->bucket_count = bucket_count;
  table->mask = bucket_count - 1;
}

// Relinks every item into a new array of bucket_count buckets, keeping the
// order of items that share a bucket. The old table stays as it was when
// the array cannot be allocated.
bool Rehash(HashMapU32* table, uint32_t bucket_count) {
  HashMapU32Item** buckets = AllocateBuckets(bucket_count);
  if (!buckets) return false;
  HashMapU32Item** old_buckets = table->buckets;
  uint32_t old_bucket_count = table->bucket_count;
  Install(table, buckets, bucket_count);
  for (uint32_t i = 0; i < old_bucket_count; ++i) {
    for (HashMapU32Item* item = old_buckets[i]; item;) {
      HashMapU32Item* next = item->next;
      AppendToChain(table, item);
      item = next;
    }
  }
  std::free(old_buckets);
  return true;
}

bool NeedsGrowth(const HashMapU32* table) {
  // A table of 2^31 buckets cannot double in 32 bits; its chains just grow.
  return table->count >= table->bucket_count && table->bucket_count <= 0x80000000u / 2;
}

bool NeedsShrink(const HashMapU32* table) {
  return table->bucket_count >= kShrinkFloor && table->count * 3 < table->bucket_count;
}

// The link that points at the item to remove: the item itself when it is in
// its chain, else the first item with its key; null when neither is there.
HashMapU32Item** LinkToRemove(const HashMapU32* table, const HashMapU32Item* item) {
  HashMapU32Item** head = BucketOf(table, item->key);
  for (HashMapU32Item** link = head; *link; link = &(*link)->next)
    if (*link == item) return link;
  for (HashMapU32Item** link = head; *link; link = &(*link)->next)
    if ((*link)->key == item->key) return link;
  return nullptr;
}

void Unlink(HashMapU32* table, HashMapU32Item** link) {
  HashMapU32Item* removed = *link;
  *link = removed->next;
  removed->next = nullptr;
  --table->count;
  // A failed shrink leaves a larger table that still works.
  if (NeedsShrink(table)) Rehash(table, table->bucket_count / 2);
}

}  // namespace

int HashMapU32Init(HashMapU32* table) {
  return HashMapU32InitSized(table, kHashMapU32DefaultBuckets);
}

int HashMapU32InitSized(HashMapU32* table, uint32_t bucket_count) {
  CORVENNA_ASSERT(bucket_count != 0 && (bucket_count & (bucket_count - 1)) == 0,
                  "HashMapU32 bucket count is not a power of two");
  *table = {};
  HashMapU32Item** buckets = AllocateBuckets(bucket_count);
  if (!buckets) return kVaultOutOfMemory;
  Install(table, buckets, bucket_count);
  return kVaultOk;
}

void HashMapU32Free(HashMapU32* table) {
  std::free(table->buckets);
  *table = {};
}

int HashMapU32Insert(HashMapU32* table, HashMapU32Item* item) {
  CORVENNA_ASSERT(table->buckets != nullptr, "Insert into a HashMapU32 without buckets");
  if (NeedsGrowth(table) && !Rehash(table, table->bucket_count * 2)) return kVaultOutOfMemory;
  AppendToChain(table, item);
  return kVaultOk;
}

void HashMapU32Find(const HashMapU32* table, uint32_t key, HashMapU32Item** out_item) {
  *out_item = nullptr;
  if (!table->buckets) return;
  for (HashMapU32Item* item = *BucketOf(table, key); item; item = item->next) {
    if (item->key == key) {
      *out_item = item;
      return;
    }
  }
}

void HashMapU32Remove(HashMapU32* table, const HashMapU32Item* item) {
  if (!table->buckets) return;
  if (HashMapU32Item** link = LinkToRemove(table, item)) Unlink(table, link);
}

void HashMapU32RemoveKey(HashMapU32* table, uint32_t key) {
  HashMapU32Item stand_in{nullptr, key};
  HashMapU32Remove(table, &stand_in);
}

void HashMapU32Clear(HashMapU32* table, void* context, HashMapU32ClearHook hook) {
  for (uint32_t i = 0; table->buckets && i < table->bucket_count; ++i) {
    HashMapU32Item* item = table->buckets[i];
    table->buckets[i] = nullptr;
    while (item) {
      HashMapU32Item* next = item->next;
      item->next = nullptr;
      if (hook) hook(context, item);
      item = next;
    }
  }
  table->count = 0;
}

}  // namespace corvenna
