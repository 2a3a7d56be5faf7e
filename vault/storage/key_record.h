// Key records and key pairs: the keys of a vault, or of one encrypted file,
// ready to transform data.
//
// A `KeyRecord` holds a key and, for the XTS ciphers, the cipher schedule
// expanded from it for one direction. A `KeyPair` holds the decrypting and
// the encrypting record. Normally both use one key buffer and exactly one of
// them owns it; while the encryption is being changed the encrypting record
// owns a new key of its own. Whoever owns a key wipes it before freeing it;
// a record that shares a key never touches it when it is freed. Key buffers
// and schedules are 16-byte aligned heap blocks, wiped before they are
// freed; every temporary copy of key material is wiped too.
//
// Building and freeing change the records and are not thread-safe; a built
// record is only read by the transforms, so many threads may use it at once.
// A pair that has never been set up must be zero-filled or initialised with
// KeyPairInit before any other call.
#ifndef CORVENNA_VAULT_STORAGE_KEY_RECORD_H_
#define CORVENNA_VAULT_STORAGE_KEY_RECORD_H_

#include <cstdint>

#include "vault/storage/crypto_context.h"

namespace corvenna {

struct KeyRecord {
  uint8_t* key;
  uint32_t key_length;
  uint8_t* schedule;       // XTS only: data-key schedule, then the tweak key's
  uint32_t schedule_size;  // by cipher; 0 for the application's ciphers
  uint8_t algorithm;       // the mode's low five bits; 0 transforms nothing
  uint8_t owns_key;        // non-zero: this record frees the key
};

struct KeyPair {
  KeyRecord decrypting;
  KeyRecord encrypting;
  uint8_t ready;  // 0xFF once keys exist, or from the start for mode 0
};

constexpr uint8_t kKeysReady = 0xFF;

// Fills the record for the mode's cipher over a key the caller keeps alive:
// the record owns the key when *owns is non-zero, and *owns is then cleared
// so that a second record built with it shares the key. XTS ciphers take a
// 64-byte key (else -24) and get a schedule for the direction (-19 when it
// cannot be allocated). On failure the record is empty and *owns unchanged.
int KeyRecordBuild(const CryptoContext* context, KeyRecord* record, EncryptionMode mode,
                   uint8_t decrypt, uint8_t* key, uint32_t length, uint8_t* owns);

// Wipes and frees an owned key and the schedule, then zeroes the record.
void KeyRecordFree(KeyRecord* record);

// A pair without keys whose records name the mode's cipher; ready at once
// for mode 0.
void KeyPairInit(KeyPair* pair, EncryptionMode mode);
// Frees both records (a shared key once, by its owner); not ready.
void KeyPairFree(KeyPair* pair);
// Replaces dst with a deep copy of src that shares a key where src does.
// -19 leaves dst unchanged.
int KeyPairCopy(KeyPair* dst, const KeyPair* src);
// Replaces dst with src's records and ready flag; src is left empty.
void KeyPairMove(KeyPair* dst, KeyPair* src);
// Makes the decrypting record decrypt with the encrypting record's key and
// cipher, sharing that key; the old decrypting key is freed unless the
// encrypting record uses it, which then takes it over. -19 leaves the pair
// unchanged.
int KeyPairRebuildDecryptRecord(const CryptoContext* context, KeyPair* pair);

// Derives the key for a mode and password (salt value and zero-IV flag as
// for VaultDeriveKey) and builds both records over it, or only the
// encrypting one when encrypt_only is set; then the pair is ready. Mode 0
// gives records that transform nothing. The old records are replaced only
// once the new ones are complete: on any error the pair is unchanged, so a
// failed change never leaves a record without its key.
int CryptoSetupKeys(const CryptoContext* context, KeyPair* pair, EncryptionMode mode,
                    const uint8_t* password, uint32_t length, uint32_t salt_value,
                    uint8_t encrypt_only, uint8_t zero_iv);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_KEY_RECORD_H_
