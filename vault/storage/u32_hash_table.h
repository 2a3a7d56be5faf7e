// HashMapU32: the vault engine's intrusive, chained hash table keyed by a
// 32-bit number. It indexes cached pages and page locks by page number, open
// objects by object id and key-cache entries by file id.
//
// The table never allocates items: a record that lives in it begins with a
// `HashMapU32Item` (chain link, then key), and its owner allocates and frees
// it. The table owns only its bucket array. Keys need not be unique; lookups
// and removal by key meet the item inserted first. Not thread-safe: the
// structure that embeds a table guards it with its own lock.
#ifndef CORVENNA_VAULT_STORAGE_U32_HASH_TABLE_H_
#define CORVENNA_VAULT_STORAGE_U32_HASH_TABLE_H_

#include <cstdint>

namespace corvenna {

// The head of every record kept in a HashMapU32.
struct HashMapU32Item {
  HashMapU32Item* next;  // chain link, null at the end of a chain
  uint32_t key;
};

struct HashMapU32 {
  HashMapU32Item** buckets;  // bucket_count chain heads
  uint32_t count;            // items linked
  uint32_t bucket_count;     // a power of two
  uint32_t mask;             // bucket_count - 1
};

constexpr uint32_t kHashMapU32DefaultBuckets = 256;

using HashMapU32ClearHook = void (*)(void* context, HashMapU32Item* item);

// Clears the header and allocates 256 empty buckets; 0 or -19.
int HashMapU32Init(HashMapU32* table);
// The same with bucket_count buckets, a power of two.
int HashMapU32InitSized(HashMapU32* table, uint32_t bucket_count);
// Frees the bucket array and clears the header; items stay with their owner.
void HashMapU32Free(HashMapU32* table);

// Appends the item to the end of its chain, doubling the bucket count first
// when the table holds as many items as buckets. 0, or -19 with nothing
// inserted when the larger array cannot be allocated.
int HashMapU32Insert(HashMapU32* table, HashMapU32Item* item);

// The first item with the key in its chain, or null.
void HashMapU32Find(const HashMapU32* table, uint32_t key, HashMapU32Item** out_item);

// Unlinks the item itself when it is in the table; an item that is not
// linked (a stand-in carrying a key) unlinks the first item with its key.
// Halves a table of 512 or more buckets once three times the count is
// below the bucket count. A key that is not present changes nothing.
void HashMapU32Remove(HashMapU32* table, const HashMapU32Item* item);
// Unlinks the first item with the key, as above.
void HashMapU32RemoveKey(HashMapU32* table, uint32_t key);

// Unlinks every item, bucket by bucket and each chain from its head, nulls
// its link and hands it to hook(context, item) when a hook is given. The
// buckets stay allocated; the count becomes 0.
void HashMapU32Clear(HashMapU32* table, void* context, HashMapU32ClearHook hook);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_U32_HASH_TABLE_H_
