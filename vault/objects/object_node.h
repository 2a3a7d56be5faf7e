// ObjectNode: the in-memory handle of one vault object (directory, file,
// link), shared by every user of the object, reference counted and owned by
// the vault's ObjectRegistry (object_registry.h). The key is the number of
// the object's header page, the first page of its record chain.
//
// Threads: the registry mutex guards the reference count, the idle links,
// the flags and the parent and child counts; the object lock (the node's
// own recursive mutex) guards the object's records and its attached data
// stream. Where both are held the registry mutex comes first, and a
// parent's object lock comes before its child's.
#ifndef CORVENNA_VAULT_OBJECTS_OBJECT_NODE_H_
#define CORVENNA_VAULT_OBJECTS_OBJECT_NODE_H_

#include <cstdint>

#include "vault/storage/plat_threads.h"
#include "vault/storage/u32_hash_table.h"

namespace corvenna {

struct DataStream;
struct DirCursor;
struct ObjectRegistry;
struct TagCursor;
struct Transaction;

enum ObjectNodeFlag : uint32_t {
  kNodeIdle = 1,                 // on the registry's idle list
  kNodeDeleteOnRelease = 2,      // delete the object when the last reference goes
  kNodeHoldsParent = 4,          // holds a parent reference until its stream detaches
  kNodeStreamAttached = 8,       // a data stream is attached
  kNodeStreamOpen = 16,          // the attached stream is open
  kNodeOutOfMap = 0x10000,       // left the registry's map; freed at its last release
  kNodeDeleteRunning = 0x20000,  // its delete on last release is running
};

struct ObjectNode {
  HashMapU32Item item;  // key: the header page number; the registry map's key
  PlatMutex mutex;      // the object lock
  ObjectRegistry* registry;
  ObjectNode* newer;  // idle list links
  ObjectNode* older;
  uint32_t object_id;  // 0 until the information record was read
  uint32_t flags;      // ObjectNodeFlag
  uint32_t references;
  uint32_t children;   // nodes whose parent is this node
  ObjectNode* parent;  // the directory the object was reached through, or null
  DirCursor* directory_cursors;
  TagCursor* tag_cursors;
  DataStream* stream;
  uint32_t saved_key;  // the key before a move of the header page

  uint32_t Key() const { return item.key; }
};

// A zeroed node with one reference, its mutex set up, linked to parent.
// -19 without memory; a failed mutex set-up frees it and returns that code.
int ObjectNodeCreate(ObjectRegistry* registry, ObjectNode* parent, uint32_t key, ObjectNode** node);
// Moves the child count from the old parent to the new one; takes the
// registry mutex itself (it is recursive).
void ObjectNodeSetParent(ObjectNode* node, ObjectNode* parent);
// Detaches the stream, clears the parent link, destroys the mutex and frees
// the node. The caller has taken it out of the registry.
void ObjectNodeDestroy(ObjectNode* node);
// At registry shut-down: under the object lock frees the node's cursors
// and its stream.
void ObjectNodeClose(ObjectNode* node);

// The flags word is shared by the registry's bits and the object lock's
// bits: every read and change takes the registry mutex (recursive), or a
// change of one bit can undo another's.
uint32_t ObjectNodeFlags(ObjectNode* node);
void ObjectNodeChangeFlags(ObjectNode* node, uint32_t set, uint32_t clear);

void ObjectLock(ObjectNode* node);
void ObjectUnlock(ObjectNode* node);

// Holds the object lock for its own lifetime.
class ObjectLockGuard {
 public:
  explicit ObjectLockGuard(ObjectNode* node) : node_(node) { ObjectLock(node_); }
  ~ObjectLockGuard() { ObjectUnlock(node_); }
  ObjectLockGuard(const ObjectLockGuard&) = delete;
  ObjectLockGuard& operator=(const ObjectLockGuard&) = delete;

 private:
  ObjectNode* node_;
};

// One more reference; an idle node (a stream's file, a directory's parent)
// leaves the idle list, as when the registry hands it out.
void ObjectAddRef(ObjectNode* node);
// Drops one reference; with ancestors one on every node of the parent chain
// too. A last reference moves the node to the idle list, or, with flag 2,
// deletes the object (its name in the parent and all its pages) in a
// transaction of its own, begun after the registry mutex is left. A delete
// failure is stored in *pending (may be null) when it holds no earlier
// error; with -3 already pending no delete is tried.
void ObjectRelease(ObjectNode* node, uint8_t ancestors, int* pending);

// Makes the header page a changed page of the transaction.
int ObjectMarkDirty(ObjectNode* node, Transaction* transaction);
// Whether candidate is node or on node's parent chain.
bool ObjectIsSelfOrAncestor(const ObjectNode* node, const ObjectNode* candidate);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_OBJECT_NODE_H_
