// XTS mode (IEEE 1619) with 256-bit data and tweak keys over AES and
// Camellia: per-direction key set-up into an XTS schedule buffer, and the
// in-place transform of one data unit.
//
// The 64-byte XTS key is the data key (bytes 0 to 31) then the tweak key.
// A schedule buffer holds the data key's schedule at byte 0 and the tweak
// key's encryption schedule after it; the caller owns it (allocate and free
// it with the functions below, which size it by algorithm and wipe it).
// A buffer set up for one direction is only used by that direction's unit
// function. Unit functions only read the buffer, so one buffer may serve
// many threads at once; set-up must not race with use.
//
// Every function takes the caller's crypto context first and never reads it.
// Units are transformed in place, are aligned to 16 bytes and are whole
// 16-byte blocks (a tail shorter than a block is left untouched).
#ifndef CORVENNA_CRYPTO_XTS_H_
#define CORVENNA_CRYPTO_XTS_H_

#include <cstdint>

namespace corvenna {

// The cipher of an encryption mode (its low five bits) that uses XTS.
constexpr uint8_t kXtsAlgorithmAes256 = 2;
constexpr uint8_t kXtsAlgorithmCamellia256 = 6;

constexpr uint32_t kXtsAesScheduleBytes = 512;
constexpr uint32_t kXtsAesTweakOffset = 256;
constexpr uint32_t kXtsCamelliaScheduleBytes = 544;
constexpr uint32_t kXtsCamelliaTweakOffset = 272;
constexpr uint32_t kXtsKeyBytes = 64;

// Bytes of the schedule buffer for an algorithm: 512, 544, or 0 for one
// that has no XTS schedule.
uint32_t XtsScheduleBufferSize(uint8_t algorithm);

// A 16-byte aligned buffer of XtsScheduleBufferSize(algorithm) bytes, or
// null when memory runs out or the algorithm has no XTS schedule.
uint8_t* XtsScheduleBufferAlloc(uint8_t algorithm);

// Wipes and frees a buffer from XtsScheduleBufferAlloc; null is ignored.
void XtsScheduleBufferFree(uint8_t* buffer, uint8_t algorithm);

void XtsAes256SetEncryptKey(void* crypto_context, uint8_t* schedule, const uint8_t* key,
                            uint32_t key_length);
void XtsAes256SetDecryptKey(void* crypto_context, uint8_t* schedule, const uint8_t* key,
                            uint32_t key_length);
void XtsAes256EncryptUnit(void* crypto_context, const uint8_t* schedule, uint64_t unit,
                          uint8_t* data, uint32_t length);
void XtsAes256DecryptUnit(void* crypto_context, const uint8_t* schedule, uint64_t unit,
                          uint8_t* data, uint32_t length);

void XtsCamellia256SetEncryptKey(void* crypto_context, uint8_t* schedule, const uint8_t* key,
                                 uint32_t key_length);
void XtsCamellia256SetDecryptKey(void* crypto_context, uint8_t* schedule, const uint8_t* key,
                                 uint32_t key_length);
void XtsCamellia256EncryptUnit(void* crypto_context, const uint8_t* schedule, uint64_t unit,
                               uint8_t* data, uint32_t length);
void XtsCamellia256DecryptUnit(void* crypto_context, const uint8_t* schedule, uint64_t unit,
                               uint8_t* data, uint32_t length);

// Multiplies a 16-byte tweak by x in GF(2^128) (x^128 + x^7 + x^2 + x + 1),
// the tweak read as a little-endian number.
void XtsMulAlpha(uint8_t tweak[16]);

}  // namespace corvenna

#endif  // CORVENNA_CRYPTO_XTS_H_
