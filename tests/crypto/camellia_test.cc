/*
 * Checks Camellia against the RFC 3713 vectors and OpenSSL, then the edges of its key setup.
 * Encryption and decryption share one block function, so the direction lies in the schedule:
 * CamelliaKeySchedule prepares one and CamelliaDecKeySchedule the other, each from the original
 * key. The later tests fill a schedule with a known byte first, to tell written words from
 * untouched ones.
 */
#include "crypto/camellia.h"

#include <cstring>

#include "tests/crypto/cipher_reference.h"

namespace corvenna {
namespace {

using testing::Bytes;

// bits must be the size the schedule was made for. The status check is an EXPECT because ASSERT
// cannot be used in a function that returns a value.
Bytes Crypt(const CamelliaSubkeys& schedule, uint32_t bits, const Bytes& block) {
  Bytes out(16);
  EXPECT_EQ(CamelliaCryptBlock(&schedule, bits, block.data(), out.data()), 0);
  return out;
}

// RFC 3713 Appendix A: one key of each size, the same plaintext.
TEST(Camellia, Rfc3713ExampleData) {
  const Bytes plain = FromHex("0123456789abcdeffedcba9876543210");
  const struct {
    uint32_t bits;
    const char* key;
    const char* cipher;
  } kVectors[] = {
      {128, "0123456789abcdeffedcba9876543210", "67673138549669730857065648eabe43"},
      {192, "0123456789abcdeffedcba98765432100011223344556677", "b4993401b3e996f84ee5cee7d79b09b9"},
      {256, "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
       "9acc237dff16d76c20ef7c919e3a7509"},
  };
  for (const auto& vector : kVectors) {
    Bytes key = FromHex(vector.key);
    CamelliaSubkeys enc, dec;
    ASSERT_EQ(CamelliaKeySchedule(key.data(), &enc, vector.bits), 0);
    ASSERT_EQ(CamelliaDecKeySchedule(key.data(), &dec, vector.bits), 0);
    EXPECT_EQ(Crypt(enc, vector.bits, plain), FromHex(vector.cipher)) << vector.bits;
    EXPECT_EQ(Crypt(dec, vector.bits, FromHex(vector.cipher)), plain) << vector.bits;
  }
}

// Random keys and blocks of every size against OpenSSL: exercises every
// S-box entry and every subkey placement.
TEST(Camellia, RandomBlocksMatchOpenSsl) {
  const struct {
    uint32_t bits;
    const EVP_CIPHER* (*ecb)();
  } kSizes[] = {
      {128, EVP_camellia_128_ecb}, {192, EVP_camellia_192_ecb}, {256, EVP_camellia_256_ecb}};
  std::mt19937_64 random(31);
  for (const auto& size : kSizes) {
    for (int trial = 0; trial < 40; ++trial) {
      Bytes key = RandomBytes(random, size.bits / 8), plain = RandomBytes(random, 16 * 16);
      // ECB treats blocks independently, so one OpenSSL call gives the reference for all 16
      // blocks; the block at offset 32 pairs with ciphertext bytes 32 to 47.
      Bytes expected = testing::OpenSslCipher(size.ecb(), true, key, nullptr, plain);
      CamelliaSubkeys enc, dec;
      CamelliaKeySchedule(key.data(), &enc, size.bits);
      CamelliaDecKeySchedule(key.data(), &dec, size.bits);
      for (size_t offset = 0; offset < plain.size(); offset += 16) {
        Bytes block(plain.begin() + offset, plain.begin() + offset + 16);
        Bytes cipher(expected.begin() + offset, expected.begin() + offset + 16);
        ASSERT_EQ(Crypt(enc, size.bits, block), cipher) << size.bits;
        ASSERT_EQ(Crypt(dec, size.bits, cipher), block) << size.bits;
      }
    }
  }
}

TEST(Camellia, Key128LeavesTheLongKeyWordsZero) {
  Bytes key(16, 0xFF);
  CamelliaSubkeys schedule;
  // Without this fill, words that key setup never wrote might be zero by chance.
  std::memset(&schedule, 0x5A, sizeof(schedule));
  ASSERT_EQ(CamelliaSetEncryptKey128(key.data(), &schedule), 0);
  for (int word = 52; word < 68; ++word) EXPECT_EQ(schedule.words[word], 0u) << word;
}

TEST(Camellia, UnsupportedKeySizeIsRefused) {
  Bytes key(32, 0x11);
  CamelliaSubkeys schedule;
  std::memset(&schedule, 0x5A, sizeof(schedule));
  EXPECT_EQ(CamelliaKeySchedule(key.data(), &schedule, 64), -1);
  // On an unsupported size the encryption setup clears the whole schedule as well as returning -1.
  for (uint32_t word : schedule.words) ASSERT_EQ(word, 0u);

  // The call above zeroed the schedule, so the pattern has to be laid down again.
  std::memset(&schedule, 0x5A, sizeof(schedule));
  EXPECT_EQ(CamelliaDecKeySchedule(key.data(), &schedule, 64), -1);
  // The decryption setup differs: it returns -1 and leaves the caller's schedule as it was.
  for (uint32_t word : schedule.words) ASSERT_EQ(word, 0x5A5A5A5Au);
}

TEST(Camellia, InPlaceMatchesSeparateBuffers) {
  std::mt19937_64 random(2);
  Bytes key = RandomBytes(random, 32), block = RandomBytes(random, 16);
  CamelliaSubkeys schedule;
  CamelliaSetEncryptKey256(key.data(), &schedule);
  Bytes in_place = block;
  CamelliaEncrypt256(in_place.data(), &schedule, in_place.data());
  // Crypt goes through the general entry point, so this also ties CamelliaEncrypt256 to
  // CamelliaCryptBlock for 256-bit keys.
  EXPECT_EQ(in_place, Crypt(schedule, 256, block));
}

}  // namespace
}  // namespace corvenna
