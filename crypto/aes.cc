/*
 * Keeps the pointer to the active AES table and forwards key setup and block calls through it. The
 * pointer is loaded afresh on each call, so a switch by AesSelectImpl acts from the next call on.
 * It must therefore come before any decryption schedule is built, or a schedule from one table
 * would be used with the other.
 */
#include "crypto/aes.h"

#include "crypto/cpu_features.h"

namespace corvenna {

// Initialised with a constant address, so AES already works for code that runs during static
// initialisation.
std::atomic<const AesFunctionTable*> AesActiveTable{&AesPortableTable};

uint8_t AesSelectImpl() {
  // Only the low byte of the answer counts; the higher bits are masked off.
  if ((CpuHasAesni() & 0xFF) == 0) return 0;
  AesActiveTable.store(&AesniTable, std::memory_order_relaxed);
  return 0xFF;
}

void AesSetEncryptKey128(const uint8_t* key, AesKeySchedule* schedule) {
  AesActive().expand_enc_128(key, schedule);
}
void AesSetEncryptKey192(const uint8_t* key, AesKeySchedule* schedule) {
  AesActive().expand_enc_192(key, schedule);
}
void AesSetEncryptKey256(const uint8_t* key, AesKeySchedule* schedule) {
  AesActive().expand_enc_256(key, schedule);
}
void AesSetDecryptKey128(const uint8_t* key, AesKeySchedule* schedule) {
  AesActive().expand_dec_128(key, schedule);
}
void AesSetDecryptKey192(const uint8_t* key, AesKeySchedule* schedule) {
  AesActive().expand_dec_192(key, schedule);
}
void AesSetDecryptKey256(const uint8_t* key, AesKeySchedule* schedule) {
  AesActive().expand_dec_256(key, schedule);
}
void AesEncrypt128(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output) {
  AesActive().encrypt_128(input, schedule, output);
}
void AesEncrypt192(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output) {
  AesActive().encrypt_192(input, schedule, output);
}
void AesEncrypt256(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output) {
  AesActive().encrypt_256(input, schedule, output);
}
void AesDecrypt128(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output) {
  AesActive().decrypt_128(input, schedule, output);
}
void AesDecrypt192(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output) {
  AesActive().decrypt_192(input, schedule, output);
}
void AesDecrypt256(const uint8_t* input, const AesKeySchedule* schedule, uint8_t* output) {
  AesActive().decrypt_256(input, schedule, output);
}

}  // namespace corvenna
