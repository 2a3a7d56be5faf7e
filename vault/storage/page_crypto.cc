#include "vault/storage/page_crypto.h"

#include <cstring>

#include "crypto/xts.h"
#include "foundation/base/fatal.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

using XtsUnitFunction = void (*)(void*, const uint8_t*, uint64_t, uint8_t*, uint32_t);

int XtsTransform(const CryptoContext* context, XtsUnitFunction transform, const KeyRecord* record,
                 uint8_t* data, uint32_t length, uint32_t unit) {
  // A tail shorter than a block would stay in the clear.
  if (length == 0 || length % 16 != 0) return kVaultInvalidParameter;
  transform(const_cast<CryptoContext*>(context), record->schedule, unit, data, length);
  return kVaultOk;
}

int HookTransform(const CryptoContext* context, UnitCipherHook hook, const KeyRecord* record,
                  uint8_t* data, uint32_t length, uint32_t unit, uint32_t second_word) {
  if (!hook) return kVaultNoCustomEncryption;
  CORVENNA_ASSERT(context->vault_id != nullptr, "Unit encrypted before the vault id is known");
  uint8_t unit_value[8];
  StoreLe32(unit_value, unit);
  StoreLe32(unit_value + 4, second_word);
  return hook(context->user_data, record->key, record->key_length, unit_value, sizeof(unit_value),
              context->vault_id, kVaultIdBytes, data, length);
}

int Transform(const CryptoContext* context, const KeyRecord* record, bool encrypt, uint8_t* data,
              uint32_t length, uint32_t unit, uint32_t second_word) {
  // A record that names its cipher before the key is known.
  if (record->algorithm != kAlgorithmNone && !record->key) return kVaultInvalidPassword;
  switch (record->algorithm) {
    case kAlgorithmXtsAes256:
      return XtsTransform(context, encrypt ? XtsAes256EncryptUnit : XtsAes256DecryptUnit, record,
                          data, length, unit);
    case kAlgorithmXtsCamellia256:
      return XtsTransform(context, encrypt ? XtsCamellia256EncryptUnit : XtsCamellia256DecryptUnit,
                          record, data, length, unit);
    case kAlgorithmCustom32:
    case kAlgorithmCustom64:
    case kAlgorithmCustom128:
      return HookTransform(context, encrypt ? context->encrypt : context->decrypt, record, data,
                           length, unit, second_word);
    default:
      return kVaultNoCustomEncryption;
  }
}

uint32_t StoredChecksum(const uint8_t* page) {
  return uint32_t(page[0]) | uint32_t(page[1]) << 8 | uint32_t(page[2]) << 16 |
         uint32_t(page[3]) << 24;
}

int PageBodyTransform(const CryptoContext* context, const KeyRecord* record, bool encrypt,
                      uint32_t page_number, uint8_t* page, uint32_t page_size) {
  if (page_size <= kPageClearBytes) return kVaultInvalidParameter;
  return Transform(context, record, encrypt, page + kPageClearBytes, page_size - kPageClearBytes,
                   page_number, StoredChecksum(page));
}

}  // namespace

int CryptoEncryptUnit(const CryptoContext* context, const KeyRecord* record, uint8_t* data,
                      uint32_t length, uint32_t unit, uint32_t second_word) {
  return Transform(context, record, true, data, length, unit, second_word);
}

int CryptoDecryptUnit(const CryptoContext* context, const KeyRecord* record, uint8_t* data,
                      uint32_t length, uint32_t unit, uint32_t second_word) {
  return Transform(context, record, false, data, length, unit, second_word);
}

int CryptoEncryptPage(const CryptoContext* context, const KeyPair* pair, uint32_t page_number,
                      const uint8_t* page, uint8_t* out, uint32_t page_size) {
  if (pair->ready != kKeysReady) return kVaultInvalidPassword;
  if (out != page) std::memcpy(out, page, page_size);
  if (pair->encrypting.algorithm == kAlgorithmNone) return kVaultOk;
  return PageBodyTransform(context, &pair->encrypting, true, page_number, out, page_size);
}

int CryptoDecryptPage(const CryptoContext* context, const KeyPair* pair, uint32_t page_number,
                      uint8_t* page, uint32_t page_size) {
  if (pair->ready != kKeysReady) return kVaultInvalidPassword;
  if (pair->decrypting.algorithm == kAlgorithmNone) return kVaultOk;
  return PageBodyTransform(context, &pair->decrypting, false, page_number, page, page_size);
}

}  // namespace corvenna
