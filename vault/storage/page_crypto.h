// Encryption of one unit of data in place, and of vault pages.
//
// A unit is a page body or a file cluster, numbered by the caller. The XTS
// ciphers use the unit number as the tweak's sector number; the
// application's ciphers receive an 8-byte unit value, the unit number in its
// low four bytes and the caller's second word (little-endian) above, with
// the vault id.
//
// An encrypted page keeps its 32-byte header clear, so that its checksum,
// session stamp and type can be read before the key is known:
//
//   bytes 0-3    CRC-32 of the plain page   clear; the second unit word
//   bytes 4-31   rest of the page header    clear
//   bytes 32-    page body                  encrypted as unit <page number>
//
// Thread-safe over built key records; the data is the caller's.
#ifndef CORVENNA_VAULT_STORAGE_PAGE_CRYPTO_H_
#define CORVENNA_VAULT_STORAGE_PAGE_CRYPTO_H_

#include <cstdint>

#include "vault/storage/crypto_context.h"
#include "vault/storage/key_record.h"

namespace corvenna {

constexpr uint32_t kPageClearBytes = 32;

// Transforms data in place with the record's cipher. XTS needs a non-zero
// multiple of 16 bytes (else -24). -16 when the record has no key yet; -18
// when it has no cipher, or when its cipher is the application's and there
// is no hook for it; otherwise the hook's result.
int CryptoEncryptUnit(const CryptoContext* context, const KeyRecord* record, uint8_t* data,
                      uint32_t length, uint32_t unit, uint32_t second_word);
int CryptoDecryptUnit(const CryptoContext* context, const KeyRecord* record, uint8_t* data,
                      uint32_t length, uint32_t unit, uint32_t second_word);

// Writes the page as it is to be stored into out, page_size bytes (out is
// the page itself or does not overlap it): the body encrypted with the
// pair's encrypting record, or the page as it is when that record has no
// cipher. -16 while the pair is not ready, so that nothing is stored in the
// clear by mistake.
int CryptoEncryptPage(const CryptoContext* context, const KeyPair* pair, uint32_t page_number,
                      const uint8_t* page, uint8_t* out, uint32_t page_size);
// Decrypts a page read from storage in place; nothing when the decrypting
// record has no cipher; -16 while the pair is not ready.
int CryptoDecryptPage(const CryptoContext* context, const KeyPair* pair, uint32_t page_number,
                      uint8_t* page, uint32_t page_size);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_PAGE_CRYPTO_H_
