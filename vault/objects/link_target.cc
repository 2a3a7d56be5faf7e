// Link targets: the UTF-16 target of a symbolic link with its terminator,
// inline in the header page (0xF011) while it fits there, else in a page
// chain named by the reference record 0xF103. Exactly one form exists.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vault/objects/data_stream.h"
#include "vault/objects/object_records.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Units up to the first terminator; an odd trailing byte is dropped.
std::u16string UnitsOf(const std::vector<uint8_t>& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  std::memcpy(units.data(), bytes.data(), 2 * units.size());
  units.resize(std::char_traits<char16_t>::length(units.c_str()));
  return units;
}

struct ChainReference {
  bool found;
  uint32_t first_page;
  uint32_t record_page;
};

int ReadChainReference(ObjectNode* node, Transaction* transaction, ChainReference* reference) {
  uint8_t first[4] = {};
  *reference = {false, 0, node->Key()};
  int result = RecordReadUntouched(node, transaction, kRecordLinkChain, &reference->found, first,
                                   &reference->record_page);
  reference->first_page = reference->found ? LoadLe32(first) : 0;
  return result;
}

int DropChain(ObjectNode* node, Transaction* transaction) {
  ChainReference reference{};
  int result = ReadChainReference(node, transaction, &reference);
  if (result != kVaultOk || !reference.found) return result;
  if (reference.first_page != 0)
    result =
        ChainFree(transaction, kPageTypeLinkChain, reference.record_page, reference.first_page);
  if (result == kVaultOk)
    result = ObjectDeleteRecord(node, transaction, kRecordLinkChain, 0, kVaultOk);
  return result;
}

int WriteChain(ObjectNode* node, Transaction* transaction, std::span<const uint8_t> bytes) {
  int result = ObjectDeleteRecord(node, transaction, kRecordInlineLink, 0, kVaultOk);
  ChainReference reference{};
  if (result == kVaultOk) result = ReadChainReference(node, transaction, &reference);
  if (result != kVaultOk) return result;
  uint8_t changed = 0;
  result = ChainWrite(transaction, kPageTypeLinkChain, reference.record_page, &reference.first_page,
                      &changed, bytes, 1, nullptr, nullptr);
  if (result == kVaultOk)
    result = ObjectSetReferenceRecord(node, transaction, kRecordLinkChain, reference.first_page);
  return result;
}

}  // namespace

int ObjectReadLinkTarget(ObjectNode* node, Transaction* transaction, std::u16string* target) {
  target->clear();
  ObjectLockGuard guard(node);
  bool link = false;
  int result = ObjectHasAttribute(node, transaction, kAttrLink, &link);
  if (result != kVaultOk) return result;
  if (!link) return kVaultNotASymbolicLink;
  std::vector<uint8_t> bytes;
  bool found = false;
  result = ObjectReadRecordAlloc(node, transaction, kRecordInlineLink, &found, &bytes);
  if (result != kVaultOk || found) {
    *target = UnitsOf(bytes);
    return result;
  }
  ChainReference reference{};
  result = ReadChainReference(node, transaction, &reference);
  if (result != kVaultOk || !reference.found) return result;
  result = ChainRead(transaction, kPageTypeLinkChain, reference.record_page, reference.first_page,
                     &bytes, 0);
  if (result == kVaultOk) *target = UnitsOf(bytes);
  return result;
}

int ObjectWriteLinkTarget(ObjectNode* node, Transaction* transaction, const char16_t* text,
                          uint32_t length) {
  if (length > 0x7FFFFFFE) return kVaultInvalidParameter;
  ObjectLockGuard guard(node);
  std::vector<uint8_t> bytes;
  try {
    bytes.assign(2 * (uint64_t{length} + 1), 0);
  } catch (const std::bad_alloc&) {
    return kVaultOutOfMemory;
  }
  if (length != 0) std::memcpy(bytes.data(), text, 2 * uint64_t{length});
  bool fits = false;
  int result = kVaultOk;
  if (bytes.size() <= kRecordMaximumData)
    result = ObjectFitsInHeaderPage(node, transaction, kRecordInlineLink,
                                    static_cast<uint32_t>(bytes.size()), kRecordLinkChain, &fits);
  if (result != kVaultOk) return result;
  if (!fits) return WriteChain(node, transaction, bytes);
  result = DropChain(node, transaction);
  if (result == kVaultOk) result = ObjectSetRecord(node, transaction, kRecordInlineLink, bytes, 0);
  return result;
}

}  // namespace corvenna
