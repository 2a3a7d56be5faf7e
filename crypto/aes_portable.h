// Portable AES: 32-bit table lookups, runs on any x86-64 processor. These are
// the entries of `AesPortableTable`; call them directly only to compare
// implementations. Its decryption schedule keeps the round keys in forward
// order with round keys 1 to Nr-1 passed through InvMixColumns.
//
// Stateless and thread-safe; the tables are constant. No buffer needs
// alignment here. Words are little-endian, so schedule bytes in memory are
// the standard round-key bytes.
#ifndef CORVENNA_CRYPTO_AES_PORTABLE_H_
#define CORVENNA_CRYPTO_AES_PORTABLE_H_

#include <cstdint>

#include "crypto/aes.h"

namespace corvenna {

// Encryption schedules: 44, 54 and 64 words (176, 216, 256 bytes); the
// 192- and 256-bit expansions run their last group of Nk words to the end.
void AesExpandEncKey128(const uint8_t* key, AesKeySchedule* schedule);
void AesExpandEncKey192(const uint8_t* key, AesKeySchedule* schedule);
void AesExpandEncKey256(const uint8_t* key, AesKeySchedule* schedule);
void AesExpandDecKey128(const uint8_t* key, AesKeySchedule* schedule);
void AesExpandDecKey192(const uint8_t* key, AesKeySchedule* schedule);
void AesExpandDecKey256(const uint8_t* key, AesKeySchedule* schedule);

// Replaces round keys 1 to rounds-1 by InvMixColumns of themselves.
void AesInvMixRoundKeys(AesKeySchedule* schedule, int rounds);

void AesEncryptBlock128(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output);
void AesEncryptBlock192(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output);
void AesEncryptBlock256(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output);
void AesDecryptBlock128(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output);
void AesDecryptBlock192(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output);
void AesDecryptBlock256(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output);

}  // namespace corvenna

#endif  // CORVENNA_CRYPTO_AES_PORTABLE_H_
