#include "vault/objects/directory_index.h"

#include "vault/storage/vault_result.h"

namespace corvenna {

int DirIndexDescriptorInit(DirIndexDescriptor*, uint32_t, uint16_t, uint8_t, BTreeNodeCreatedHook) {
  return kVaultNotImplemented;
}
int ObjectHasChildren(ObjectNode*, Transaction*, bool* has) {
  *has = false;
  return kVaultNotImplemented;
}
int DirContainsName(ObjectNode*, Transaction*, const char16_t*, uint32_t, bool* contains) {
  *contains = false;
  return kVaultNotImplemented;
}
int DirLookupObject(ObjectNode*, Transaction*, const char16_t*, uint32_t, uint32_t, int,
                    ObjectNode** node, std::u16string*) {
  *node = nullptr;
  return kVaultNotImplemented;
}
int DirCreateEntry(ObjectNode*, Transaction*, const char16_t*, uint32_t, uint32_t, uint32_t,
                   uint32_t, uint32_t, uint8_t, ObjectNode** node, bool* created) {
  *node = nullptr;
  *created = false;
  return kVaultNotImplemented;
}
int DirInsertEntry(ObjectNode*, Transaction*, ObjectNode*, const uint8_t*, uint32_t,
                   const char16_t*, uint32_t) {
  return kVaultNotImplemented;
}
int DirRemoveEntry(ObjectNode*, Transaction*, const char16_t*, uint32_t, uint32_t, ObjectNode**,
                   uint8_t*, uint32_t*, uint8_t) {
  return kVaultNotImplemented;
}
int DirRenameEntry(ObjectNode*, Transaction*, const char16_t*, uint32_t, const char16_t*,
                   uint32_t) {
  return kVaultNotImplemented;
}
int DirRemoveObjectEntries(ObjectNode*, Transaction*, uint32_t) {
  return kVaultNotImplemented;
}
int DirReadEntryName(Transaction*, const DirIndexDescriptor*, const uint8_t*, uint32_t,
                     std::u16string*) {
  return kVaultNotImplemented;
}
int DirIndexRoot(ObjectNode*, Transaction*, uint32_t* root) {
  *root = 0;
  return kVaultNotImplemented;
}

}  // namespace corvenna
