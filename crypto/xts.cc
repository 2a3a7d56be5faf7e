/*
 * Encrypts and decrypts data units in place in XTS mode with AES-256 or Camellia-256. A schedule
 * buffer holds two expanded keys, one for the data and, at a fixed offset, one for the tweak; a
 * set-key function must fill both before a unit function reads them. XtsUnit carries out the mode
 * for a cipher passed in by AesUnit or CamelliaUnit, while AES units go to the AES-NI transform
 * when that is active. The data schedule is specific to a direction, so the set-key and unit
 * functions have to be paired.
 */
#include "crypto/xts.h"

#include <cstdlib>
#include <cstring>

#include "crypto/aes.h"
#include "crypto/aesni.h"
#include "crypto/camellia.h"
#include "crypto/secure_wipe.h"

namespace corvenna {
namespace {

const AesKeySchedule* AesData(const uint8_t* schedule) {
  return reinterpret_cast<const AesKeySchedule*>(schedule);
}
const AesKeySchedule* AesTweak(const uint8_t* schedule) {
  return reinterpret_cast<const AesKeySchedule*>(schedule + kXtsAesTweakOffset);
}
const CamelliaSubkeys* CamelliaData(const uint8_t* schedule) {
  return reinterpret_cast<const CamelliaSubkeys*>(schedule);
}
const CamelliaSubkeys* CamelliaTweak(const uint8_t* schedule) {
  return reinterpret_cast<const CamelliaSubkeys*>(schedule + kXtsCamelliaTweakOffset);
}

// Copying through locals allows a block at any address, and xor gives the same bytes whatever the
// host's byte order.
inline void XorBlock(uint8_t* block, const uint8_t* tweak) {
  uint64_t a[2], b[2];
  std::memcpy(a, block, 16);
  std::memcpy(b, tweak, 16);
  a[0] ^= b[0], a[1] ^= b[1];
  std::memcpy(block, a, 16);
}

// Also the size of the tweak array: every block's tweak must survive until the second xor, after
// the whole group has been through the cipher.
constexpr uint32_t kGroupBlocks = 4;

// The XTS loop over groups of up to four blocks: each block is xored with
// its tweak, `cipher` transforms the group in place with the data schedule,
// and the tweaks are xored in again. `encrypt_tweak` makes the initial
// tweak. The tweak is multiplied only between blocks.
template <typename Cipher, typename TweakCipher>
void XtsUnit(uint64_t unit, uint8_t* data, uint32_t length, Cipher cipher,
             TweakCipher encrypt_tweak) {
  // Only whole blocks are transformed: a length of 40 gives 2 blocks and leaves the last 8 bytes
  // as they were.
  uint32_t blocks = length / 16;
  if (blocks == 0) return;
  alignas(16) uint8_t tweaks[kGroupBlocks][16] = {};
  // The unit number goes in little-endian, with the upper eight bytes left zero by the
  // initialiser: unit 0x0102 starts 02 01 00.
  for (int i = 0; i < 8; ++i) tweaks[0][i] = uint8_t(unit >> (8 * i));
  encrypt_tweak(tweaks[0]);
  while (blocks > 0) {
    uint32_t count = blocks < kGroupBlocks ? blocks : kGroupBlocks;
    for (uint32_t i = 0; i < count; ++i) {
      if (i > 0) {
        std::memcpy(tweaks[i], tweaks[i - 1], 16);
        XtsMulAlpha(tweaks[i]);
      }
      XorBlock(data + 16 * i, tweaks[i]);
    }
    cipher(data, count);
    for (uint32_t i = 0; i < count; ++i) XorBlock(data + 16 * i, tweaks[i]);
    blocks -= count;
    data += 16 * count;
    // Blocks can remain only after a full group, so this continues from the fourth tweak to the
    // fifth, and so on across the unit.
    if (blocks > 0) {
      std::memcpy(tweaks[0], tweaks[count - 1], 16);
      XtsMulAlpha(tweaks[0]);
    }
  }
  SecureWipe(tweaks, sizeof(tweaks));
}

// Data blocks through `cipher`, one at a time; the tweak always encrypted.
void AesUnit(const uint8_t* schedule, uint64_t unit, uint8_t* data, uint32_t length,
             AesBlockFunction cipher) {
  // Decryption has to arrive at the same tweaks as encryption did, so only the data cipher varies
  // with direction.
  XtsUnit(
      unit, data, length,
      [&](uint8_t* group, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
          cipher(group + 16 * i, AesData(schedule), group + 16 * i);
      },
      [&](uint8_t* tweak) { AesEncrypt256(tweak, AesTweak(schedule), tweak); });
}

// One Camellia operation for both directions: the data schedule decides.
void CamelliaUnit(const uint8_t* schedule, uint64_t unit, uint8_t* data, uint32_t length) {
  XtsUnit(
      unit, data, length,
      [&](uint8_t* group, uint32_t count) {
        CamelliaCrypt256Blocks(CamelliaData(schedule), group, count);
      },
      [&](uint8_t* tweak) { CamelliaEncrypt256(tweak, CamelliaTweak(schedule), tweak); });
}

}  // namespace

uint32_t XtsScheduleBufferSize(uint8_t algorithm) {
  switch (algorithm) {
    case kXtsAlgorithmAes256:
      return kXtsAesScheduleBytes;
    case kXtsAlgorithmCamellia256:
      return kXtsCamelliaScheduleBytes;
    default:
      return 0;
  }
}

uint8_t* XtsScheduleBufferAlloc(uint8_t algorithm) {
  uint32_t size = XtsScheduleBufferSize(algorithm);
  if (size == 0) return nullptr;
  // aligned_alloc expects a size that is a multiple of the alignment, so the schedule sizes should
  // stay multiples of 16. The result is uninitialised, and null if memory runs out.
  return static_cast<uint8_t*>(std::aligned_alloc(16, size));
}

// algorithm must be the one the buffer was allocated for, as it alone decides how many bytes are
// wiped.
void XtsScheduleBufferFree(uint8_t* buffer, uint8_t algorithm) {
  if (!buffer) return;
  SecureWipe(buffer, XtsScheduleBufferSize(algorithm));
  std::free(buffer);
}

// Doubles the tweak as a 128-bit little-endian number, folding a bit lost at the top back in as
// 0x87. With only the topmost bit set, carry is 1, high becomes 0 and low becomes 0x87.
void XtsMulAlpha(uint8_t tweak[16]) {
  uint64_t low, high;
  std::memcpy(&low, tweak, 8);
  std::memcpy(&high, tweak + 8, 8);
  uint64_t carry = high >> 63;
  // high is updated first because it needs the top bit of the old low.
  high = high << 1 | low >> 63;
  // 0 - carry is all ones or all zeros, so the fold needs no branch.
  low = low << 1 ^ (0x87 & (0 - carry));
  std::memcpy(tweak, &low, 8);
  std::memcpy(tweak + 8, &high, 8);
}

// key is 64 bytes: the data key, then the tweak key.
void XtsAes256SetEncryptKey(void*, uint8_t* schedule, const uint8_t* key, uint32_t) {
  AesSetEncryptKey256(key, reinterpret_cast<AesKeySchedule*>(schedule));
  AesSetEncryptKey256(key + 32, reinterpret_cast<AesKeySchedule*>(schedule + kXtsAesTweakOffset));
}

// Only the data half gets a decryption schedule; the tweak half is set up exactly as for
// encryption.
void XtsAes256SetDecryptKey(void*, uint8_t* schedule, const uint8_t* key, uint32_t) {
  AesSetDecryptKey256(key, reinterpret_cast<AesKeySchedule*>(schedule));
  AesSetEncryptKey256(key + 32, reinterpret_cast<AesKeySchedule*>(schedule + kXtsAesTweakOffset));
}

// With AES-NI active the grouped transform keeps eight blocks in flight;
// its output is byte for byte that of the portable loop.
void XtsAes256EncryptUnit(void*, const uint8_t* schedule, uint64_t unit, uint8_t* data,
                          uint32_t length) {
  if (AesniActive())
    AesniXts256EncryptUnit(AesData(schedule), AesTweak(schedule), unit, data, length);
  else
    AesUnit(schedule, unit, data, length, AesEncrypt256);
}

void XtsAes256DecryptUnit(void*, const uint8_t* schedule, uint64_t unit, uint8_t* data,
                          uint32_t length) {
  if (AesniActive())
    AesniXts256DecryptUnit(AesData(schedule), AesTweak(schedule), unit, data, length);
  else
    AesUnit(schedule, unit, data, length, AesDecrypt256);
}

void XtsCamellia256SetEncryptKey(void*, uint8_t* schedule, const uint8_t* key, uint32_t) {
  CamelliaSetEncryptKey256(key, reinterpret_cast<CamelliaSubkeys*>(schedule));
  CamelliaSetEncryptKey256(key + 32,
                           reinterpret_cast<CamelliaSubkeys*>(schedule + kXtsCamelliaTweakOffset));
}

void XtsCamellia256SetDecryptKey(void*, uint8_t* schedule, const uint8_t* key, uint32_t) {
  CamelliaSetDecryptKey256(key, reinterpret_cast<CamelliaSubkeys*>(schedule));
  CamelliaSetEncryptKey256(key + 32,
                           reinterpret_cast<CamelliaSubkeys*>(schedule + kXtsCamelliaTweakOffset));
}

void XtsCamellia256EncryptUnit(void*, const uint8_t* schedule, uint64_t unit, uint8_t* data,
                               uint32_t length) {
  CamelliaUnit(schedule, unit, data, length);
}

// The call is the same as for encryption, so the schedule must come from
// XtsCamellia256SetDecryptKey; with an encryption schedule this would encrypt.
void XtsCamellia256DecryptUnit(void*, const uint8_t* schedule, uint64_t unit, uint8_t* data,
                               uint32_t length) {
  CamelliaUnit(schedule, unit, data, length);
}

}  // namespace corvenna
