#include "vault/objects/object_registry.h"

#include <cstring>

#include "vault/storage/vault_result.h"

namespace corvenna {

int ObjectRegistryInit(ObjectRegistry* registry, const ObjectRegistrySettings&) {
  std::memset(static_cast<void*>(registry), 0, sizeof(*registry));
  return kVaultNotImplemented;
}
void ObjectRegistryDestroy(ObjectRegistry*) {}
int ObjectRegistryGetObject(ObjectRegistry*, ObjectNode*, uint32_t, ObjectNode** node) {
  *node = nullptr;
  return kVaultNotImplemented;
}
int ObjectCreate(ObjectRegistry*, Transaction*, uint8_t, ObjectNode*, uint32_t, uint32_t, uint32_t,
                 uint32_t, ObjectNode** node) {
  *node = nullptr;
  return kVaultNotImplemented;
}
void ObjectRegistryEvict(ObjectRegistry*, ObjectNode*) {}
void ObjectRegistryPageMoved(void*, uint8_t, uint32_t, uint32_t) {}
int ObjectRegistryFlushStreams(ObjectRegistry*) {
  return kVaultOk;
}
int EnterOperation(ObjectRegistry*) {
  return kVaultFileClosedUnexpectedly;
}
void LeaveOperation(ObjectRegistry*) {}
int KeyCacheRememberKeys(ObjectRegistry*, uint32_t, const KeyPair&, uint32_t) {
  return kVaultNotImplemented;
}
int KeyCacheApplyKeys(ObjectRegistry*, uint32_t, KeyPair*, bool* found) {
  *found = false;
  return kVaultOk;
}
void KeyCacheForget(ObjectRegistry*, uint32_t) {}
void KeyCacheClear(ObjectRegistry*) {}
uint32_t ObjectRegistryNodeCount(ObjectRegistry*) {
  return 0;
}
uint32_t ObjectRegistryIdleCount(ObjectRegistry*) {
  return 0;
}

}  // namespace corvenna
