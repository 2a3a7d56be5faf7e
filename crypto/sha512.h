// SHA-512, in a scalar form and an SSE2 form that give identical digests.
//
// Unlike SHA-256 there is no table and no variant: each form is called
// directly and always starts from the standard initial hash value. A context
// must be driven by one form from init to final. The caller owns every
// context; any number of threads may hash at once on separate contexts.
#ifndef CORVENNA_CRYPTO_SHA512_H_
#define CORVENNA_CRYPTO_SHA512_H_

#include <emmintrin.h>

#include <cstdint>

namespace corvenna {

struct alignas(16) Sha512Context {
  uint64_t count_low;   // message bytes so far, low 64 bits
  uint64_t count_high;  // carries out of count_low
  union {
    uint64_t words[8];
    __m128i vectors[8];  // room for the SSE2 form's working layout
  } state;
  uint64_t block[16];  // collected bytes, then the message schedule ring
};

void Sha512Init(Sha512Context* context);
void Sha512Update(const void* data, uint64_t length, Sha512Context* context);
// Writes the first out_length (at most 64) bytes of the digest; the rest of
// the buffer is left alone.
void Sha512FinalN(uint8_t* out, Sha512Context* context, uint32_t out_length);
void Sha512Final(uint8_t* out, Sha512Context* context);
void Sha512Block(Sha512Context* context);
void Sha512Hash(uint8_t* out, const void* data, uint64_t length);

void Sha512VectorInit(Sha512Context* context);
void Sha512VectorUpdate(const void* data, uint64_t length, Sha512Context* context);
void Sha512VectorFinal(uint8_t* out, Sha512Context* context);
void Sha512VectorTransform(Sha512Context* context);
void Sha512VectorHash(uint8_t* out, const void* data, uint64_t length);

}  // namespace corvenna

#endif  // CORVENNA_CRYPTO_SHA512_H_
