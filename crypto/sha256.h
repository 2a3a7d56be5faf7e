// SHA-256, in a scalar form and an SSE2 form that give identical digests.
//
// Both forms sit behind a table of three functions (init, update, final);
// every hash computation in the library goes through `Sha256ActiveTable`,
// which `Sha256SelectImpl` points at the SSE2 table once the processor is
// known. A computation runs init, updates and final through one table: the
// context is only meaningful to the table that initialised it.
//
// Init takes a zero-IV flag: when non-zero the state starts from eight zero
// words instead of the standard initial hash value (older vaults stored
// password check values made that way); nothing else changes.
//
// The caller owns every context; contexts hold no pointers and are not
// wiped here. Any number of threads may hash at once on separate contexts.
#ifndef CORVENNA_CRYPTO_SHA256_H_
#define CORVENNA_CRYPTO_SHA256_H_

#include <emmintrin.h>

#include <atomic>
#include <cstdint>

namespace corvenna {

struct alignas(16) Sha256Context {
  uint32_t count_low;   // message bytes so far, low 32 bits
  uint32_t count_high;  // carries out of count_low
  union {
    uint32_t words[8];
    __m128i vectors[8];  // room for the SSE2 form's working layout
  } state;
  uint32_t block[16];  // collected bytes, then the message schedule ring
};

struct HashFunctionTable {
  void (*init)(Sha256Context* context, int zero_iv);
  void (*update)(const void* data, uint64_t length, Sha256Context* context);
  void (*final)(uint8_t* out, Sha256Context* context);
};

extern const HashFunctionTable Sha256ScalarTable;
extern const HashFunctionTable Sha256VectorTable;

// Starts at the scalar table so hashing works before any start-up code.
extern std::atomic<const HashFunctionTable*> Sha256ActiveTable;

// Points the active table at the SSE2 form when the processor reports SSE2;
// returns 0xFF when it did, 0 when the scalar form stays in use.
uint8_t Sha256SelectImpl();

// One-shot SHA-256 through the active table. `crypto_context` is the
// caller's and is never read. `out` may be `data`: the input is consumed
// before the digest is written.
void Sha256Digest(void* crypto_context, const void* data, uint32_t length, void* out,
                  uint8_t zero_iv);

// Scalar form. Update lengths are below 2^32 per call; the byte count is
// kept in 64 bits across calls.
void Sha256Init(Sha256Context* context, int zero_iv);
void Sha256Update(const void* data, uint64_t length, Sha256Context* context);
void Sha256Final(uint8_t* out, Sha256Context* context);
void Sha256Block(Sha256Context* context);

// SSE2 form.
void Sha256VectorInit(Sha256Context* context, int zero_iv);
void Sha256VectorUpdate(const void* data, uint64_t length, Sha256Context* context);
void Sha256VectorFinal(uint8_t* out, Sha256Context* context);
void Sha256VectorTransform(Sha256Context* context);

// Plain one-shot digests over each form directly, bypassing the table.
void Sha256Hash(uint8_t* out, const void* data, uint64_t length);
void Sha256VectorHash(uint8_t* out, const void* data, uint64_t length);

}  // namespace corvenna

#endif  // CORVENNA_CRYPTO_SHA256_H_
