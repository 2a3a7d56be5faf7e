// HMAC-SHA-256 (RFC 2104) and PBKDF2 (RFC 8018) with it as the
// pseudo-random function: the vault's password check values and keys.
//
// Every SHA-256 here runs through the active SHA-256 table and receives the
// caller's zero-IV flag, so a whole derivation uses either standard SHA-256
// or the zero-state variant (see crypto/sha256.h). The first argument of the
// entry points is the caller's context pointer; it is passed along and never
// read. Nothing allocates; keyed states, pads and PBKDF2 work blocks live on
// the caller's stack and are wiped before the call returns (a caller-owned
// `HmacSha256Context` is wiped by `HmacSha256Final`). Any number of threads
// may derive at once.
#ifndef CORVENNA_CRYPTO_HMAC_SHA256_H_
#define CORVENNA_CRYPTO_HMAC_SHA256_H_

#include <cstdint>

#include "crypto/sha256.h"

namespace corvenna {

struct HmacSha256Context {
  Sha256Context inner;  // has absorbed K0 ^ 0x36, then absorbs the message
  Sha256Context outer;  // has absorbed K0 ^ 0x5c, absorbs the inner digest
};

// The PRF shape PBKDF2 calls: the MAC of part 1 followed by part 2 under the
// key, written to out. A part of length 0 is not read and may be null.
using PrfFunction = void (*)(void* crypto_context, const void* key, uint32_t key_length,
                             const void* part1, uint32_t length1, const void* part2,
                             uint32_t length2, void* out, uint8_t zero_iv);

void HmacSha256Init(void* crypto_context, HmacSha256Context* hmac, const void* key,
                    uint32_t key_length, uint8_t zero_iv);
void HmacSha256Update(void* crypto_context, HmacSha256Context* hmac, const void* data,
                      uint32_t length);
// Writes the 32-byte MAC and wipes the context; key it again to reuse it.
void HmacSha256Final(void* crypto_context, HmacSha256Context* hmac, void* out);

// One-shot MAC of part 1 followed by part 2. `out` may be `part1`.
void HmacSha256TwoPart(void* crypto_context, const void* key, uint32_t key_length,
                       const void* part1, uint32_t length1, const void* part2, uint32_t length2,
                       void* out, uint8_t zero_iv);

// PBKDF2-HMAC-SHA-256. Writes exactly out_length bytes (the last block cut
// short when out_length is not a multiple of 32). An iteration count of 0
// counts as 1.
void Pbkdf2HmacSha256(void* crypto_context, const void* password, uint32_t password_length,
                      const void* salt, uint32_t salt_length, uint32_t iterations, void* out,
                      uint32_t out_length, uint8_t zero_iv);

// PBKDF2 over any PRF with a 32-byte output.
void Pbkdf2Prf32(void* crypto_context, PrfFunction prf, const void* password,
                 uint32_t password_length, const void* salt, uint32_t salt_length,
                 uint32_t iterations, void* out, uint32_t out_length, uint8_t zero_iv);

// PBKDF2 over a PRF whose output is prf_length bytes, a non-zero multiple of
// 4 of at most 128.
void Pbkdf2(void* crypto_context, PrfFunction prf, uint32_t prf_length, const void* password,
            uint32_t password_length, const void* salt, uint32_t salt_length, uint32_t iterations,
            void* out, uint32_t out_length, uint8_t zero_iv);

// Standard HMAC-SHA-256 over the scalar SHA-256 directly, bypassing the
// active table; a part whose length is 0 or below is skipped.
void HmacSha256(uint8_t* out, const void* part1, int32_t length1, const void* part2,
                int32_t length2, const void* key, int32_t key_length);

}  // namespace corvenna

#endif  // CORVENNA_CRYPTO_HMAC_SHA256_H_
