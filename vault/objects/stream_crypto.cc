/*
 * Encrypts and decrypts one buffer in place with a file's key pair, filling the tail past the data
 * with random bytes before encryption and with zeros after decryption.
 */
#include "vault/objects/stream_crypto.h"

#include <cstring>

#include "vault/storage/page_crypto.h"
#include "vault/storage/random_numbers.h"
#include "vault/storage/vault_result.h"

namespace corvenna {

int StreamEncryptUnit(const CryptoContext* context, const KeyPair* keys, uint8_t* buffer,
                      uint32_t data_length, uint32_t buffer_length, uint32_t unit,
                      uint32_t key_id) {
  if (keys->ready != kKeysReady) return kVaultInvalidPassword;
  if (keys->encrypting.algorithm == 0) return kVaultOk;
  // Without this test the unsigned subtraction for the tail would wrap.
  if (data_length > buffer_length) return kVaultInvalidParameter;
  // The cipher call covers the tail too, so this comes first: 100 data bytes in a 512-byte buffer
  // get 412 random ones.
  RandomBytes(buffer + data_length, buffer_length - data_length);
  return CryptoEncryptUnit(context, &keys->encrypting, buffer, buffer_length, unit, key_id);
}

int StreamDecryptUnit(const CryptoContext* context, const KeyPair* keys, uint8_t* buffer,
                      uint32_t data_length, uint32_t buffer_length, uint32_t unit,
                      uint32_t key_id) {
  if (keys->ready != kKeysReady) return kVaultInvalidPassword;
  if (keys->decrypting.algorithm == 0) return kVaultOk;
  if (data_length > buffer_length) return kVaultInvalidParameter;
  int result = CryptoDecryptUnit(context, &keys->decrypting, buffer, buffer_length, unit, key_id);
  // After a failed call the tail is not cleared.
  if (result == kVaultOk) std::memset(buffer + data_length, 0, buffer_length - data_length);
  return result;
}

}  // namespace corvenna
