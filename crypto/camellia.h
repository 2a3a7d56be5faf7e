// Camellia (RFC 3713) for 128-, 192- and 256-bit keys: a key schedule, a
// decryption key schedule, and one block function that encrypts with an
// encryption schedule and decrypts with a decryption schedule.
//
// Schedules are caller-owned `CamelliaSubkeys`. The fixed-size entry points
// mirror the AES ones; the Encrypt and Decrypt entries of one size are the
// same operation, the schedule decides the direction. Stateless and
// thread-safe; block functions only read the schedule. Key-derived
// temporaries are wiped before the set-up functions return.
#ifndef CORVENNA_CRYPTO_CAMELLIA_H_
#define CORVENNA_CRYPTO_CAMELLIA_H_

#include <cstdint>

namespace corvenna {

// 64-bit subkeys as word pairs, more significant word first: kw1 kw2,
// k1..k6, ke1 ke2, k7..k12, ke3 ke4, k13..k18, then for 128-bit keys kw3 kw4
// (words 52 to 67 zero) and for longer keys ke5 ke6, k19..k24, kw3 kw4.
// A decryption schedule holds kw3 kw4, the round and FL subkeys from last to
// first, then kw1 kw2.
struct CamelliaSubkeys {
  uint32_t words[68];
};

// Zeroes the whole schedule, then expands the key; -1 (schedule left zero)
// when key_bits is not 128, 192 or 256, else 0.
int32_t CamelliaKeySchedule(const uint8_t* key, CamelliaSubkeys* schedule, uint32_t key_bits);

// The decryption schedule; on -1 the caller's schedule is untouched.
int32_t CamelliaDecKeySchedule(const uint8_t* key, CamelliaSubkeys* schedule, uint32_t key_bits);

// 18 rounds for key_bits 128, 24 for anything else. Input and output may be
// one buffer. Returns 0.
int32_t CamelliaCryptBlock(const CamelliaSubkeys* schedule, uint32_t key_bits, const uint8_t* input,
                           uint8_t* output);

// CamelliaCryptBlock with a 256-bit schedule over `count` contiguous blocks
// in place, several at a time.
void CamelliaCrypt256Blocks(const CamelliaSubkeys* schedule, uint8_t* blocks, uint32_t count);

// One Feistel round on 32-bit halves: z ^= F(x, k).
void CamelliaFeistel(const uint32_t x[2], const uint32_t k[2], uint32_t z[2]);

int32_t CamelliaSetEncryptKey128(const uint8_t* key, CamelliaSubkeys* schedule);
int32_t CamelliaSetEncryptKey192(const uint8_t* key, CamelliaSubkeys* schedule);
int32_t CamelliaSetEncryptKey256(const uint8_t* key, CamelliaSubkeys* schedule);
int32_t CamelliaSetDecryptKey128(const uint8_t* key, CamelliaSubkeys* schedule);
int32_t CamelliaSetDecryptKey192(const uint8_t* key, CamelliaSubkeys* schedule);
int32_t CamelliaSetDecryptKey256(const uint8_t* key, CamelliaSubkeys* schedule);
int32_t CamelliaEncrypt128(const uint8_t* input, const CamelliaSubkeys* schedule, uint8_t* output);
int32_t CamelliaEncrypt192(const uint8_t* input, const CamelliaSubkeys* schedule, uint8_t* output);
int32_t CamelliaEncrypt256(const uint8_t* input, const CamelliaSubkeys* schedule, uint8_t* output);
int32_t CamelliaDecrypt128(const uint8_t* input, const CamelliaSubkeys* schedule, uint8_t* output);
int32_t CamelliaDecrypt192(const uint8_t* input, const CamelliaSubkeys* schedule, uint8_t* output);
int32_t CamelliaDecrypt256(const uint8_t* input, const CamelliaSubkeys* schedule, uint8_t* output);

}  // namespace corvenna

#endif  // CORVENNA_CRYPTO_CAMELLIA_H_
