// File encryption of one unit: a data block's payload or a file's inline
// data, encrypted by the file's own KeyPair with the unit number (the
// block's index in the file; 0 for inline data) as the XTS sector number
// and the file's key id as the second unit word (hook ciphers only). The
// pair is only read, so many threads may transform with it at once.
#ifndef CORVENNA_VAULT_OBJECTS_STREAM_CRYPTO_H_
#define CORVENNA_VAULT_OBJECTS_STREAM_CRYPTO_H_

#include <cstdint>

#include "vault/storage/crypto_context.h"
#include "vault/storage/key_record.h"

namespace corvenna {

// -16 while the keys are not ready; nothing when the encrypting record has
// no cipher. Otherwise the bytes from data_length to buffer_length get
// random bytes (no stale data rides along) and the whole buffer is
// encrypted in place.
int StreamEncryptUnit(const CryptoContext* context, const KeyPair* keys, uint8_t* buffer,
                      uint32_t data_length, uint32_t buffer_length, uint32_t unit, uint32_t key_id);
// -16 while the keys are not ready; nothing without a cipher. Otherwise
// the whole buffer is decrypted and the bytes past data_length zeroed.
int StreamDecryptUnit(const CryptoContext* context, const KeyPair* keys, uint8_t* buffer,
                      uint32_t data_length, uint32_t buffer_length, uint32_t unit, uint32_t key_id);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_STREAM_CRYPTO_H_
