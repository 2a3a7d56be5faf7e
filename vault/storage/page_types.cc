#include "vault/storage/page_types.h"

#include "vault/storage/vault_result.h"

namespace corvenna {

namespace {

constexpr uint8_t kFirstBlockDataType = 6;
constexpr uint8_t kLastBlockDataType = 8;

}  // namespace

int PageTypeRegister(PageTypeTable* table, uint8_t type, const PageTypeDescriptor* descriptor,
                     void* context) {
  if (type >= kPageTypeCount) return kVaultInvalidParameter;
  table->descriptors[type] = descriptor;
  table->contexts[type] = context;
  return kVaultOk;
}

const PageTypeDescriptor* PageTypeFindHandler(const PageTypeTable* table, uint8_t type,
                                              uint8_t state, uint32_t step, void** context) {
  uint8_t index = type & kPageTypeMask;
  const PageTypeDescriptor* descriptor = table->descriptors[index];
  if (descriptor == nullptr) return nullptr;
  if (step < kStepMethods && (state >= 32 || (descriptor->step_masks[step] >> state & 1) == 0)) {
    return nullptr;
  }
  if (context != nullptr) *context = table->contexts[index];
  return descriptor;
}

bool ReferenceKindMatches(uint8_t kind, uint8_t page_type) {
  uint8_t type = page_type & kPageTypeMask;
  if (kind == kReferenceKindBlockData) {
    return type >= kFirstBlockDataType && type <= kLastBlockDataType;
  }
  return kind == type;
}

}  // namespace corvenna
