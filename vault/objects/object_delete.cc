#include "vault/objects/object_delete.h"

#include "vault/storage/vault_result.h"

namespace corvenna {

int ObjectFreeStorage(ObjectNode*, Transaction*) {
  return kVaultNotImplemented;
}
int ObjectDeleteTree(ObjectNode*, Transaction*, uint8_t, uint8_t) {
  return kVaultNotImplemented;
}
int ObjectTreeCheckClosed(ObjectNode*, Transaction*, bool* closed) {
  *closed = false;
  return kVaultNotImplemented;
}

}  // namespace corvenna
