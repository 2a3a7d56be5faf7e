// ObjectRegistry: the open objects of one mounted vault. It maps header
// page numbers to ObjectNodes so that every user of an object shares one
// node, keeps up to a limit of unreferenced (idle) nodes for reuse, counts
// the active handle operations so that closing can wait for them, follows
// header pages that compaction moves, and caches derived file keys.
//
// Threads: the registry mutex (recursive) guards the map, the idle list,
// every reference count and parent link, and the key cache. Nothing under
// it begins a transaction, waits for a page lock or takes an object lock:
// compaction's commit calls the moved-page hook holding the manager lock,
// and a thread holding a directory's lock may ask the registry for a child.
// The operation count has its own mutex, so that waiting for idle never
// holds the registry mutex.
#ifndef CORVENNA_VAULT_OBJECTS_OBJECT_REGISTRY_H_
#define CORVENNA_VAULT_OBJECTS_OBJECT_REGISTRY_H_

#include <cstdint>

#include "foundation/base/time_helpers.h"
#include "vault/objects/compression_codecs.h"
#include "vault/objects/object_node.h"
#include "vault/storage/crypto_context.h"
#include "vault/storage/key_record.h"
#include "vault/storage/transactions.h"
#include "vault/storage/u32_hash_table.h"

namespace corvenna {

struct DirIndexDescriptor;
struct VaultContext;

constexpr uint32_t kRegistryIdleLimit = 256;
constexpr uint32_t kKeyCacheBuckets = 16;

// A copy of one file's keys, keyed by the file's header page.
struct KeyCacheEntry {
  HashMapU32Item item;
  ObjectRegistry* registry;
  FileTicks expiry;  // 0: serves one open
  KeyPair keys;
};

struct ObjectRegistry {
  PlatMutex mutex;
  HashMapU32 nodes;  // ObjectNode by header page
  ObjectNode* newest_idle;
  ObjectNode* oldest_idle;
  uint32_t idle_count;
  TransactionManager* manager;
  const DirIndexDescriptor* index;
  const CryptoContext* crypto;
  const CompressionHooks* compression;
  uint8_t case_mode;  // 0 insensitive, 1 sensitive, 2 insensitive with exact first
  uint32_t limit;     // idle nodes are evicted while the map holds more
  uint8_t update_last_access;
  HashMapU32 streams;  // open data streams by block-map root
  VaultContext* context;
  uint8_t initialised;
  uint8_t closing;  // written under both mutexes, read under either
  PlatMutex operation_mutex;
  PlatEvent idle;  // set while no operation is active
  uint32_t active_operations;
  HashMapU32 key_cache;  // KeyCacheEntry by file header page
};

struct ObjectRegistrySettings {
  TransactionManager* manager;
  uint8_t case_mode;
  const DirIndexDescriptor* index;
  const CryptoContext* crypto;          // may be null
  const CompressionHooks* compression;  // may be null
  uint32_t limit;                       // 0: kRegistryIdleLimit
  uint8_t update_last_access;
  VaultContext* context;  // may be null
};

// Zero-fills the registry and builds its locks and maps; on failure nothing
// stays built.
int ObjectRegistryInit(ObjectRegistry* registry, const ObjectRegistrySettings& settings);
// Refuses new operations (-29), waits until none is active, wipes the key
// cache, closes every node still referenced, frees every node and the maps.
// Called before the transaction manager goes.
void ObjectRegistryDestroy(ObjectRegistry* registry);
// The first half of the destroy: refuses new operations (-29) and waits
// until none is active. An unmount calls it before it lets the root go,
// which running namespace operations still walk from.
void ObjectRegistryStopOperations(ObjectRegistry* registry);

// The node of the object whose header page is given, with one more
// reference; a new node gets parent as its parent. -29 for a new node while
// closing.
int ObjectRegistryGetObject(ObjectRegistry* registry, ObjectNode* parent, uint32_t header_page,
                            ObjectNode** node);

// A new object of one record, the information record (random non-zero id,
// every time now), in a new record chain whose header page is of
// page_type; *node holds it with parent as its parent.
int ObjectCreate(ObjectRegistry* registry, Transaction* transaction, uint8_t page_type,
                 ObjectNode* parent, uint32_t attributes, uint32_t permissions, uint32_t uid,
                 uint32_t gid, ObjectNode** node);

// With node: frees it when the caller holds its only reference (an object
// deleted, or one whose creation failed). Without: frees the oldest idle
// node that is no other node's parent while the map holds more than the
// limit. One node at most.
void ObjectRegistryEvict(ObjectRegistry* registry, ObjectNode* node);

// The moved-page hook (a MovedPageHook, context: the registry): a moved
// record page that is an open object's header page re-keys its node and its
// key cache entry. It runs inside a commit that only goes forward from
// there, so the new key stands.
void ObjectRegistryPageMoved(void* registry, uint8_t type, uint32_t old_page_number,
                             uint32_t new_page_number);

// Flushes the data stream of every node whose stream is attached and runs
// its own transaction, one node at a time; stops at the first flush error.
// A delete on last release that the flush's own reference ends up running
// still runs, but its result is not the flush's.
int ObjectRegistryFlushStreams(ObjectRegistry* registry);

// Counts a handle operation; -29 when the registry is not set up or closing.
int EnterOperation(ObjectRegistry* registry);
void LeaveOperation(ObjectRegistry* registry);

// Key cache. Remember stores a copy of keys for the file (expiry now +
// seconds, or 0: one use); Apply copies them out when present and valid
// (*found), removing an entry used once or expired.
int KeyCacheRememberKeys(ObjectRegistry* registry, uint32_t file_page, const KeyPair& keys,
                         uint32_t seconds);
int KeyCacheApplyKeys(ObjectRegistry* registry, uint32_t file_page, KeyPair* keys, bool* found);
void KeyCacheForget(ObjectRegistry* registry, uint32_t file_page);
void KeyCacheClear(ObjectRegistry* registry);

// Drops one reference as ObjectRelease does, but a flagged node's last one
// only sends it to the idle list, flag kept: for completion handlers, which
// run inside a commit that the delete's own transaction would wait for.
void ObjectReleaseWithoutDelete(ObjectNode* node);

// Takes node out of the map at once (its header page is being freed); it
// is freed at its last release.
void ObjectRegistryRemoveNode(ObjectRegistry* registry, ObjectNode* node);

// Counts for tests and statistics, read under the mutex.
uint32_t ObjectRegistryNodeCount(ObjectRegistry* registry);
uint32_t ObjectRegistryIdleCount(ObjectRegistry* registry);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_OBJECT_REGISTRY_H_
