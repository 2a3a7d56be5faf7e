// AES on the processor's AES instructions: the entries of `AesniTable`, and
// the grouped XTS-AES-256 unit transform that XTS mode uses while this table
// is active. Only reached after `AesSelectImpl` found AES-NI, or from tests
// that checked `CpuHasAesni` first: every function here executes AES-NI.
//
// Schedules must be aligned to 16 bytes (aligned loads and stores); keys and
// blocks need no alignment. Encryption schedules equal the portable ones
// (176, 208, 240 bytes written); decryption schedules hold the round keys in
// reverse order, InvMixColumns applied to positions 1 to Nr-1. Stateless and
// thread-safe.
#ifndef CORVENNA_CRYPTO_AESNI_H_
#define CORVENNA_CRYPTO_AESNI_H_

#include <cstdint>

#include "crypto/aes.h"

namespace corvenna {

void AesniExpandEncKey128(const uint8_t* key, AesKeySchedule* schedule);
void AesniExpandEncKey192(const uint8_t* key, AesKeySchedule* schedule);
void AesniExpandEncKey256(const uint8_t* key, AesKeySchedule* schedule);
void AesniExpandDecKey128(const uint8_t* key, AesKeySchedule* schedule);
void AesniExpandDecKey192(const uint8_t* key, AesKeySchedule* schedule);
void AesniExpandDecKey256(const uint8_t* key, AesKeySchedule* schedule);

// Turns an encryption schedule of `rounds` rounds into the reversed
// decryption schedule, in place.
void AesniInvertSchedule(AesKeySchedule* schedule, uint8_t rounds);

// `rounds` is only compared with 10 and 12: up to 10 runs 10 rounds, up to
// 12 runs 12, anything above runs 14.
void AesniEncryptBlock(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output,
                       uint8_t rounds);
void AesniDecryptBlock(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output,
                       uint8_t rounds);

// XTS-AES-256 over `length` bytes in place (whole 16-byte blocks; a shorter
// tail is left as it is), eight blocks in flight. `tweak_schedule` is an
// encryption schedule; `data_schedule` an encryption or, for decryption, an
// AES-NI decryption schedule.
void AesniXts256EncryptUnit(const AesKeySchedule* data_schedule,
                            const AesKeySchedule* tweak_schedule, uint64_t unit, uint8_t* data,
                            uint32_t length);
void AesniXts256DecryptUnit(const AesKeySchedule* data_schedule,
                            const AesKeySchedule* tweak_schedule, uint64_t unit, uint8_t* data,
                            uint32_t length);

}  // namespace corvenna

#endif  // CORVENNA_CRYPTO_AESNI_H_
