#include "vault/objects/object_node.h"

#include "vault/storage/vault_result.h"

namespace corvenna {

int ObjectNodeCreate(ObjectRegistry*, ObjectNode*, uint32_t, ObjectNode** node) {
  *node = nullptr;
  return kVaultNotImplemented;
}
void ObjectNodeSetParent(ObjectNode*, ObjectNode*) {}
void ObjectNodeDestroy(ObjectNode*) {}
void ObjectNodeClose(ObjectNode*) {}
void ObjectLock(ObjectNode* node) {
  PlatMutexLock(&node->mutex);
}
void ObjectUnlock(ObjectNode* node) {
  PlatMutexUnlock(&node->mutex);
}
void ObjectAddRef(ObjectNode*) {}
void ObjectRelease(ObjectNode*, uint8_t, int*) {}
int ObjectMarkDirty(ObjectNode*, Transaction*) {
  return kVaultNotImplemented;
}
bool ObjectIsSelfOrAncestor(const ObjectNode* node, const ObjectNode* candidate) {
  for (const ObjectNode* at = node; at != nullptr; at = at->parent)
    if (at == candidate) return true;
  return false;
}

}  // namespace corvenna
