#include "vault/objects/object_registry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vault/objects/data_stream.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/object_delete.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/file_times.h"
#include "vault/storage/random_numbers.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr FileTicks kTicksPerSecond = 10000000;

ObjectNode* NodeOf(HashMapU32Item* item) {
  return reinterpret_cast<ObjectNode*>(item);
}
KeyCacheEntry* EntryOf(HashMapU32Item* item) {
  return reinterpret_cast<KeyCacheEntry*>(item);
}

ObjectNode* FindNode(ObjectRegistry* registry, uint32_t header_page) {
  HashMapU32Item* item = nullptr;
  HashMapU32Find(&registry->nodes, header_page, &item);
  return item == nullptr ? nullptr : NodeOf(item);
}

void IdlePushNewest(ObjectRegistry* registry, ObjectNode* node) {
  node->flags |= kNodeIdle;
  node->newer = nullptr;
  node->older = registry->newest_idle;
  if (registry->newest_idle != nullptr)
    registry->newest_idle->newer = node;
  else
    registry->oldest_idle = node;
  registry->newest_idle = node;
  ++registry->idle_count;
}

void IdleUnlink(ObjectRegistry* registry, ObjectNode* node) {
  if ((node->flags & kNodeIdle) == 0) return;
  if (node->newer != nullptr)
    node->newer->older = node->older;
  else
    registry->newest_idle = node->older;
  if (node->older != nullptr)
    node->older->newer = node->newer;
  else
    registry->oldest_idle = node->newer;
  node->newer = nullptr;
  node->older = nullptr;
  node->flags &= ~kNodeIdle;
  --registry->idle_count;
}

void TakeOutOfMap(ObjectRegistry* registry, ObjectNode* node) {
  if ((node->flags & kNodeOutOfMap) != 0) return;
  HashMapU32Remove(&registry->nodes, &node->item);
  node->flags |= kNodeOutOfMap;
}

// Under the mutex: the node leaves every list and is freed.
void FreeNode(ObjectRegistry* registry, ObjectNode* node) {
  IdleUnlink(registry, node);
  TakeOutOfMap(registry, node);
  ObjectNodeDestroy(node);
}

void EvictOldestIdle(ObjectRegistry* registry) {
  if (registry->idle_count == 0 || registry->nodes.count <= registry->limit) return;
  for (ObjectNode* node = registry->oldest_idle; node != nullptr; node = node->newer) {
    if (node->children != 0) continue;
    FreeNode(registry, node);
    return;
  }
}

void WipeEntry(KeyCacheEntry* entry) {
  KeyPairFree(&entry->keys);
  std::memset(static_cast<void*>(entry), 0, sizeof(*entry));
  std::free(entry);
}

void WipeEntryHook(void*, HashMapU32Item* item) {
  WipeEntry(EntryOf(item));
}

void RemoveEntry(ObjectRegistry* registry, KeyCacheEntry* entry) {
  HashMapU32Remove(&registry->key_cache, &entry->item);
  WipeEntry(entry);
}

KeyCacheEntry* FindEntry(ObjectRegistry* registry, uint32_t file_page) {
  HashMapU32Item* item = nullptr;
  HashMapU32Find(&registry->key_cache, file_page, &item);
  return item == nullptr ? nullptr : EntryOf(item);
}

void Rekey(HashMapU32* table, HashMapU32Item* item, uint32_t new_key) {
  HashMapU32Remove(table, item);
  item->key = new_key;
  // Cannot fail: the removal left the table one item below its size.
  HashMapU32Insert(table, item);
}

bool IsBlockMapPage(uint8_t type) {
  uint8_t base = type & static_cast<uint8_t>(~kPageTypeSelfEncrypted);
  return base == kPageTypeDataBlock || base == kPageTypeBlockMapLeaf ||
         base == kPageTypeBlockMapIndex;
}

// The commit that moved the root only goes forward from here: the stream
// follows at once.
void FollowMovedRoot(ObjectRegistry* registry, uint32_t old_root, uint32_t new_root) {
  HashMapU32Item* item = nullptr;
  HashMapU32Find(&registry->streams, old_root, &item);
  if (item == nullptr) return;
  auto* stream = reinterpret_cast<DataStream*>(item);
  stream->saved_root = old_root;
  stream->map.root = new_root;
  Rekey(&registry->streams, item, new_root);
}

// A block-map root names the record page holding its reference as its
// owner; the descent checks that name, so a moved record page must take
// every open stream's copy along.
void FollowMovedOwner(ObjectRegistry* registry, uint32_t old_owner, uint32_t new_owner) {
  HashMapU32& streams = registry->streams;
  for (uint32_t bucket = 0; bucket < streams.bucket_count; ++bucket) {
    for (HashMapU32Item* item = streams.buckets[bucket]; item != nullptr; item = item->next) {
      auto* stream = reinterpret_cast<DataStream*>(item);
      if (stream->map.owner == old_owner) stream->map.owner = new_owner;
    }
  }
}

// A node whose stream is attached and open, with one more reference.
ObjectNode* PickOpenStream(ObjectRegistry* registry) {
  PlatMutexGuard guard(&registry->mutex);
  constexpr uint32_t kOpen = kNodeStreamAttached | kNodeStreamOpen;
  for (uint32_t bucket = 0; bucket < registry->nodes.bucket_count; ++bucket) {
    for (HashMapU32Item* item = registry->nodes.buckets[bucket]; item != nullptr;
         item = item->next) {
      auto* node = reinterpret_cast<ObjectNode*>(item);
      if ((node->flags & kOpen) != kOpen) continue;
      ObjectAddRef(node);
      return node;
    }
  }
  return nullptr;
}

uint32_t NewObjectId() {
  uint32_t id = 0;
  while (id == 0) id = RandomU32();
  return id;
}

// What a release does to one node under the mutex.
enum class ReleaseStep { kDone, kRunDelete, kFree };

ReleaseStep DropReference(ObjectRegistry* registry, ObjectNode* node, const int* pending,
                          bool may_delete = true) {
  if (node->references == 0) return ReleaseStep::kDone;  // not held: nothing to drop
  if (node->references > 1) {
    --node->references;
    return ReleaseStep::kDone;
  }
  if ((node->flags & kNodeOutOfMap) != 0) return ReleaseStep::kFree;
  bool corrupted = pending != nullptr && *pending == kVaultCorrupted;
  if ((node->flags & (kNodeDeleteOnRelease | kNodeDeleteRunning)) == kNodeDeleteOnRelease &&
      !corrupted && may_delete) {
    node->flags |= kNodeDeleteRunning;
    return ReleaseStep::kRunDelete;
  }
  node->references = 0;
  IdlePushNewest(registry, node);
  return ReleaseStep::kDone;
}

// The delete ran outside the mutex; a success took the node out of the map.
ReleaseStep AfterDelete(ObjectRegistry* registry, ObjectNode* node) {
  node->flags &= ~kNodeDeleteRunning;
  if ((node->flags & kNodeOutOfMap) != 0 && node->references == 1) return ReleaseStep::kFree;
  return DropReference(registry, node, nullptr) == ReleaseStep::kFree ? ReleaseStep::kFree
                                                                      : ReleaseStep::kDone;
}

// One node's release; returns the parent to release next, read before the
// node can go.
ObjectNode* ReleaseOne(ObjectNode* node, uint8_t ancestors, int* pending) {
  ObjectRegistry* registry = node->registry;
  ObjectNode* parent = nullptr;
  ReleaseStep step = ReleaseStep::kDone;
  {
    PlatMutexGuard guard(&registry->mutex);
    parent = ancestors != 0 ? node->parent : nullptr;
    step = DropReference(registry, node, pending);
    if (step == ReleaseStep::kFree) FreeNode(registry, node);
  }
  if (step != ReleaseStep::kRunDelete) return parent;
  int result = ObjectDeleteOnLastRelease(node);
  if (pending != nullptr) KeepFirstError(pending, result);
  PlatMutexGuard guard(&registry->mutex);
  if (AfterDelete(registry, node) == ReleaseStep::kFree) FreeNode(registry, node);
  return parent;
}

}  // namespace

int ObjectRegistryInit(ObjectRegistry* registry, const ObjectRegistrySettings& settings) {
  std::memset(static_cast<void*>(registry), 0, sizeof(*registry));
  registry->manager = settings.manager;
  registry->case_mode = settings.case_mode;
  registry->index = settings.index;
  registry->crypto = settings.crypto;
  registry->compression = settings.compression;
  registry->limit = settings.limit != 0 ? settings.limit : kRegistryIdleLimit;
  registry->update_last_access = settings.update_last_access;
  registry->context = settings.context;
  int result = PlatMutexInit(&registry->mutex);
  if (result != kVaultOk) return result;
  if ((result = PlatMutexInit(&registry->operation_mutex)) != kVaultOk) {
    PlatMutexDestroy(&registry->mutex);
    return result;
  }
  if ((result = PlatEventInit(&registry->idle)) != kVaultOk) {
    PlatMutexDestroy(&registry->operation_mutex);
    PlatMutexDestroy(&registry->mutex);
    return result;
  }
  PlatEventSet(&registry->idle);
  if ((result = HashMapU32Init(&registry->nodes)) == kVaultOk &&
      (result = HashMapU32Init(&registry->streams)) == kVaultOk &&
      (result = HashMapU32InitSized(&registry->key_cache, kKeyCacheBuckets)) == kVaultOk) {
    registry->initialised = 1;
    return kVaultOk;
  }
  HashMapU32Free(&registry->nodes);
  HashMapU32Free(&registry->streams);
  PlatEventDestroy(&registry->idle);
  PlatMutexDestroy(&registry->operation_mutex);
  PlatMutexDestroy(&registry->mutex);
  return result;
}

namespace {

void SetClosingAndWait(ObjectRegistry* registry) {
  {
    PlatMutexGuard registry_guard(&registry->mutex);
    PlatMutexGuard guard(&registry->operation_mutex);
    registry->closing = 1;
    if (registry->active_operations == 0) PlatEventSet(&registry->idle);
  }
  // The last leaver sets the event under the operation mutex; taking the
  // mutex afterwards waits until it has let go, before the mutex goes.
  for (;;) {
    PlatEventWait(&registry->idle);
    PlatMutexGuard guard(&registry->operation_mutex);
    if (registry->active_operations == 0) return;
  }
}

void CollectNode(void* context, HashMapU32Item* item) {
  auto** head = static_cast<ObjectNode**>(context);
  ObjectNode* node = NodeOf(item);
  node->flags |= kNodeOutOfMap;
  node->older = *head;
  *head = node;
}

}  // namespace

void ObjectRegistryStopOperations(ObjectRegistry* registry) {
  if (registry->initialised != 0) SetClosingAndWait(registry);
}

void ObjectRegistryDestroy(ObjectRegistry* registry) {
  if (registry->initialised == 0) return;
  SetClosingAndWait(registry);
  ObjectNode* nodes = nullptr;
  {
    PlatMutexGuard guard(&registry->mutex);
    HashMapU32Clear(&registry->key_cache, nullptr, WipeEntryHook);
    HashMapU32Clear(&registry->nodes, &nodes, CollectNode);
    registry->newest_idle = registry->oldest_idle = nullptr;
    registry->idle_count = 0;
  }
  // Object locks are taken outside the registry mutex.
  for (ObjectNode* node = nodes; node != nullptr; node = node->older)
    if (node->references != 0) ObjectNodeClose(node);
  for (ObjectNode* node = nodes; node != nullptr; node = node->older) {
    node->parent = nullptr;
    node->children = 0;
  }
  while (nodes != nullptr) {
    ObjectNode* next = nodes->older;
    nodes->registry = nullptr;
    ObjectNodeDestroy(nodes);
    nodes = next;
  }
  HashMapU32Free(&registry->key_cache);
  HashMapU32Free(&registry->streams);
  HashMapU32Free(&registry->nodes);
  PlatEventDestroy(&registry->idle);
  PlatMutexDestroy(&registry->operation_mutex);
  PlatMutexDestroy(&registry->mutex);
  registry->initialised = 0;
}

int ObjectRegistryGetObject(ObjectRegistry* registry, ObjectNode* parent, uint32_t header_page,
                            ObjectNode** node) {
  *node = nullptr;
  PlatMutexGuard guard(&registry->mutex);
  ObjectNode* found = FindNode(registry, header_page);
  if (found != nullptr) {
    IdleUnlink(registry, found);
    ++found->references;
  } else {
    if (registry->closing != 0) return kVaultFileClosedUnexpectedly;
    int result = ObjectNodeCreate(registry, parent, header_page, &found);
    if (result != kVaultOk) return result;
    result = HashMapU32Insert(&registry->nodes, &found->item);
    if (result != kVaultOk) {
      ObjectNodeDestroy(found);
      return result;
    }
  }
  EvictOldestIdle(registry);
  *node = found;
  return kVaultOk;
}

int ObjectCreate(ObjectRegistry* registry, Transaction* transaction, uint8_t page_type,
                 ObjectNode* parent, uint32_t attributes, uint32_t permissions, uint32_t uid,
                 uint32_t gid, ObjectNode** node) {
  *node = nullptr;
  FileTicks now = TicksNow();
  ObjectInfoRecord info{NewObjectId(), attributes, permissions, uid, gid, now,
                        now,           now,        now,         now, now};
  std::array<uint8_t, kInfoRecordSize> image = EncodeInfoRecord(info);
  uint32_t header_page = 0;
  uint8_t changed = 0;
  // A new chain's first page is zeroed: its first record begins at 0.
  int result =
      ChainWrite(transaction, page_type, 0, &header_page, &changed, image, 8, nullptr, nullptr);
  if (result != kVaultOk) return result;
  result = ObjectRegistryGetObject(registry, parent, header_page, node);
  if (result == kVaultOk) (*node)->object_id = info.object_id;
  return result;
}

void ObjectRegistryEvict(ObjectRegistry* registry, ObjectNode* node) {
  PlatMutexGuard guard(&registry->mutex);
  if (node == nullptr) {
    EvictOldestIdle(registry);
  } else if (node->references == 1) {
    FreeNode(registry, node);
  } else {
    --node->references;  // the caller's use ends either way
  }
}

void ObjectRegistryRemoveNode(ObjectRegistry* registry, ObjectNode* node) {
  PlatMutexGuard guard(&registry->mutex);
  IdleUnlink(registry, node);
  TakeOutOfMap(registry, node);
}

void ObjectRegistryPageMoved(void* context, uint8_t type, uint32_t old_page_number,
                             uint32_t new_page_number) {
  auto* registry = static_cast<ObjectRegistry*>(context);
  PlatMutexGuard guard(&registry->mutex);
  if (IsBlockMapPage(type)) {
    FollowMovedRoot(registry, old_page_number, new_page_number);
    return;
  }
  if (type != kPageTypeRecordChain) return;
  FollowMovedOwner(registry, old_page_number, new_page_number);
  if (ObjectNode* node = FindNode(registry, old_page_number); node != nullptr) {
    node->saved_key = old_page_number;
    Rekey(&registry->nodes, &node->item, new_page_number);
  }
  if (KeyCacheEntry* entry = FindEntry(registry, old_page_number); entry != nullptr)
    Rekey(&registry->key_cache, &entry->item, new_page_number);
}

int ObjectRegistryFlushStreams(ObjectRegistry* registry) {
  uint32_t picks = 0;
  {
    PlatMutexGuard guard(&registry->mutex);  // the map may grow meanwhile
    picks = 16 * std::max<uint32_t>(1, registry->nodes.bucket_count);
  }
  for (uint32_t pick = 0; pick < picks; ++pick) {
    ObjectNode* node = PickOpenStream(registry);
    if (node == nullptr) return kVaultOk;
    int result = kVaultOk;
    {
      ObjectLockGuard guard(node);
      DataStream* stream = node->stream;
      if (stream != nullptr && (stream->flags & kStreamOwnTransaction) != 0)
        result = DataStreamFlush(stream, 0);
    }
    // This may be the last reference of an object deleted while open: its
    // delete runs here, and a failure there (it stays flagged for the next
    // release) is no failure of the flush.
    int released = result;
    ObjectRelease(node, 0, &released);
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

int EnterOperation(ObjectRegistry* registry) {
  PlatMutexGuard guard(&registry->operation_mutex);
  if (registry->initialised == 0 || registry->closing != 0) return kVaultFileClosedUnexpectedly;
  if (registry->active_operations++ == 0) PlatEventReset(&registry->idle);
  return kVaultOk;
}

void LeaveOperation(ObjectRegistry* registry) {
  PlatMutexGuard guard(&registry->operation_mutex);
  if (registry->active_operations != 0 && --registry->active_operations == 0)
    PlatEventSet(&registry->idle);
}

int KeyCacheRememberKeys(ObjectRegistry* registry, uint32_t file_page, const KeyPair& keys,
                         uint32_t seconds) {
  auto* entry = static_cast<KeyCacheEntry*>(std::calloc(1, sizeof(KeyCacheEntry)));
  if (entry == nullptr) return kVaultOutOfMemory;
  int result = KeyPairCopy(&entry->keys, &keys);
  if (result != kVaultOk) {
    WipeEntry(entry);
    return result;
  }
  entry->item.key = file_page;
  entry->registry = registry;
  entry->expiry = seconds == 0 ? 0 : TicksNow() + seconds * kTicksPerSecond;
  PlatMutexGuard guard(&registry->mutex);
  if (KeyCacheEntry* old = FindEntry(registry, file_page); old != nullptr)
    RemoveEntry(registry, old);
  result = HashMapU32Insert(&registry->key_cache, &entry->item);
  if (result != kVaultOk) WipeEntry(entry);
  return result;
}

int KeyCacheApplyKeys(ObjectRegistry* registry, uint32_t file_page, KeyPair* keys, bool* found) {
  *found = false;
  PlatMutexGuard guard(&registry->mutex);
  KeyCacheEntry* entry = FindEntry(registry, file_page);
  if (entry == nullptr) return kVaultOk;
  bool expired = entry->expiry != 0 && TicksNow() > entry->expiry;
  int result = kVaultOk;
  if (!expired) {
    result = KeyPairCopy(keys, &entry->keys);
    *found = result == kVaultOk;
  }
  if (entry->expiry == 0 || expired) RemoveEntry(registry, entry);
  return result;
}

void KeyCacheForget(ObjectRegistry* registry, uint32_t file_page) {
  PlatMutexGuard guard(&registry->mutex);
  if (KeyCacheEntry* entry = FindEntry(registry, file_page); entry != nullptr)
    RemoveEntry(registry, entry);
}

void KeyCacheClear(ObjectRegistry* registry) {
  PlatMutexGuard guard(&registry->mutex);
  HashMapU32Clear(&registry->key_cache, nullptr, WipeEntryHook);
}

uint32_t ObjectRegistryNodeCount(ObjectRegistry* registry) {
  PlatMutexGuard guard(&registry->mutex);
  return registry->nodes.count;
}

uint32_t ObjectRegistryIdleCount(ObjectRegistry* registry) {
  PlatMutexGuard guard(&registry->mutex);
  return registry->idle_count;
}

void ObjectAddRef(ObjectNode* node) {
  PlatMutexGuard guard(&node->registry->mutex);
  // A held node is on no idle list: left there, its release would link it
  // twice, and eviction could free it while held.
  IdleUnlink(node->registry, node);
  ++node->references;
}

void ObjectReleaseWithoutDelete(ObjectNode* node) {
  ObjectRegistry* registry = node->registry;
  PlatMutexGuard guard(&registry->mutex);
  if (DropReference(registry, node, nullptr, false) == ReleaseStep::kFree) FreeNode(registry, node);
}

void ObjectRelease(ObjectNode* node, uint8_t ancestors, int* pending) {
  while (node != nullptr) node = ReleaseOne(node, ancestors, pending);
}

}  // namespace corvenna
