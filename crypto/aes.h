// AES (128-, 192- and 256-bit keys) behind one table of twelve functions.
//
// Two tables exist: the portable one (32-bit table lookups) and the AES-NI
// one. `AesActiveTable` starts at the portable table; `AesSelectImpl`, run at
// start-up, moves it to the AES-NI table when the processor has AES-NI, and
// nothing moves it back. Everyone else calls AES through the call-through
// functions below, which forward to the active table.
//
// Schedules are caller-owned `AesKeySchedule` buffers aligned to 16 bytes.
// Encryption schedules are the same bytes in both tables (the FIPS-197
// round keys in order); decryption schedules differ between the tables and
// are only valid with the table that built them. Block functions only read
// the schedule, so one schedule may serve many threads; input and output
// may be the same buffer and need no alignment. All functions are
// thread-safe; building a schedule another thread is using is not.
#ifndef CORVENNA_CRYPTO_AES_H_
#define CORVENNA_CRYPTO_AES_H_

#include <atomic>
#include <cstdint>

namespace corvenna {

// Round key r (0 to Nr) at byte 16 r. A 128-bit key needs 176 bytes and a
// 192-bit key 216; the type is sized for a 256-bit key.
struct alignas(16) AesKeySchedule {
  uint8_t bytes[256];
};

constexpr uint32_t kAesSchedule128Bytes = 176;
constexpr uint32_t kAesSchedule192Bytes = 216;
constexpr uint32_t kAesSchedule256Bytes = 256;

using AesExpandFunction = void (*)(const uint8_t* key, AesKeySchedule* schedule);
using AesBlockFunction = void (*)(const uint8_t* input, const AesKeySchedule* schedule,
                                  uint8_t* output);

struct AesFunctionTable {
  AesExpandFunction expand_enc_128;
  AesExpandFunction expand_enc_192;
  AesExpandFunction expand_enc_256;
  AesExpandFunction expand_dec_128;
  AesExpandFunction expand_dec_192;
  AesExpandFunction expand_dec_256;
  AesBlockFunction encrypt_128;
  AesBlockFunction encrypt_192;
  AesBlockFunction encrypt_256;
  AesBlockFunction decrypt_128;
  AesBlockFunction decrypt_192;
  AesBlockFunction decrypt_256;
};

extern const AesFunctionTable AesPortableTable;
extern const AesFunctionTable AesniTable;

// The table in use. Relaxed loads: it is written on the loading thread
// before any other thread enters, and later writes store the same value.
extern std::atomic<const AesFunctionTable*> AesActiveTable;

// Makes the AES-NI table active when the processor has AES-NI and returns
// 0xFF; otherwise leaves the pointer unchanged and returns 0.
uint8_t AesSelectImpl();

inline const AesFunctionTable& AesActive() {
  return *AesActiveTable.load(std::memory_order_relaxed);
}
inline bool AesniActive() {
  return &AesActive() == &AesniTable;
}

void AesSetEncryptKey128(const uint8_t* key, AesKeySchedule* schedule);
void AesSetEncryptKey192(const uint8_t* key, AesKeySchedule* schedule);
void AesSetEncryptKey256(const uint8_t* key, AesKeySchedule* schedule);
void AesSetDecryptKey128(const uint8_t* key, AesKeySchedule* schedule);
void AesSetDecryptKey192(const uint8_t* key, AesKeySchedule* schedule);
void AesSetDecryptKey256(const uint8_t* key, AesKeySchedule* schedule);
void AesEncrypt128(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output);
void AesEncrypt192(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output);
void AesEncrypt256(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output);
void AesDecrypt128(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output);
void AesDecrypt192(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output);
void AesDecrypt256(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output);

}  // namespace corvenna

#endif  // CORVENNA_CRYPTO_AES_H_
