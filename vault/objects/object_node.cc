#include "vault/objects/object_node.h"

#include <cstdlib>

#include "vault/objects/data_stream.h"
#include "vault/objects/dir_find.h"
#include "vault/objects/file_handle.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/tags.h"
#include "vault/storage/transactions.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

void MoveParentLink(ObjectNode* node, ObjectNode* parent) {
  if (node->parent != nullptr) --node->parent->children;
  node->parent = parent;
  if (parent != nullptr) ++parent->children;
}

// The vault is closing: the stream's work is flushed as far as it goes,
// and a failure has nobody left to tell.
void FreeStream(ObjectNode* node) {
  if (node->stream != nullptr) DataStreamFree(node->stream);
  node->stream = nullptr;
  ObjectNodeChangeFlags(node, 0, kNodeStreamAttached | kNodeStreamOpen);
}

}  // namespace

int ObjectNodeCreate(ObjectRegistry* registry, ObjectNode* parent, uint32_t key,
                     ObjectNode** node) {
  *node = nullptr;
  auto* made = static_cast<ObjectNode*>(std::calloc(1, sizeof(ObjectNode)));
  if (made == nullptr) return kVaultOutOfMemory;
  int result = PlatMutexInit(&made->mutex);
  if (result != kVaultOk) {
    std::free(made);
    return result;
  }
  made->references = 1;
  made->registry = registry;
  made->item.key = key;
  ObjectNodeSetParent(made, parent);
  *node = made;
  return kVaultOk;
}

void ObjectNodeSetParent(ObjectNode* node, ObjectNode* parent) {
  if (node->registry != nullptr) PlatMutexLock(&node->registry->mutex);
  if (node->parent != parent) MoveParentLink(node, parent);
  if (node->registry != nullptr) PlatMutexUnlock(&node->registry->mutex);
}

void ObjectNodeDestroy(ObjectNode* node) {
  FreeStream(node);
  ObjectNodeSetParent(node, nullptr);
  PlatMutexDestroy(&node->mutex);
  std::free(node);
}

void ObjectNodeClose(ObjectNode* node) {
  // Handle mutexes come before object locks; no handle call runs while
  // the registry closes.
  if (node->stream != nullptr) FileHandleDetachAll(node->stream);
  ObjectLockGuard guard(node);
  DirCursorsCloseOnNode(node);
  TagCursorsFree(node);
  FreeStream(node);
}

uint32_t ObjectNodeFlags(ObjectNode* node) {
  ObjectRegistry* registry = node->registry;
  if (registry == nullptr) return node->flags;
  PlatMutexGuard guard(&registry->mutex);
  return node->flags;
}

void ObjectNodeChangeFlags(ObjectNode* node, uint32_t set, uint32_t clear) {
  ObjectRegistry* registry = node->registry;
  if (registry != nullptr) PlatMutexLock(&registry->mutex);
  node->flags = (node->flags & ~clear) | set;
  if (registry != nullptr) PlatMutexUnlock(&registry->mutex);
}

void ObjectLock(ObjectNode* node) {
  PlatMutexLock(&node->mutex);
}
void ObjectUnlock(ObjectNode* node) {
  PlatMutexUnlock(&node->mutex);
}

int ObjectMarkDirty(ObjectNode* node, Transaction* transaction) {
  PageDescriptor* header = nullptr;
  int result = TxnGetPage(transaction, node->Key(), &header, 1);
  if (result != kVaultOk) return result;
  result = TxnMakePageWritable(transaction, &header);
  if (result != kVaultOk) {
    TxnReleasePage(transaction, header, result);
    return result;
  }
  return TxnMarkPageChanged(transaction, header, 1);
}

bool ObjectIsSelfOrAncestor(const ObjectNode* node, const ObjectNode* candidate) {
  // Parent links change under the registry mutex.
  if (node->registry != nullptr) PlatMutexLock(&node->registry->mutex);
  bool found = false;
  for (const ObjectNode* at = node; at != nullptr && !found; at = at->parent)
    found = at == candidate;
  if (node->registry != nullptr) PlatMutexUnlock(&node->registry->mutex);
  return found;
}

}  // namespace corvenna
