// References for the vault crypto tests, built on OpenSSL and on nothing of
// the library's own: PBKDF2 with the vault's salts (also over the zero-state
// SHA-256 variant), XTS-AES-256 through EVP, and XTS-Camellia-256 assembled
// from Camellia-256 in ECB mode.
#ifndef CORVENNA_TESTS_VAULT_STORAGE_CRYPTO_VAULT_CRYPTO_REFERENCE_H_
#define CORVENNA_TESTS_VAULT_STORAGE_CRYPTO_VAULT_CRYPTO_REFERENCE_H_

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// hash_test_util.h names ::testing as `testing`, so it comes before the
// header that opens corvenna::testing.
#include "tests/crypto/hash_test_util.h"

#include "tests/crypto/cipher_reference.h"
#include "vault/storage/crypto_context.h"

namespace corvenna::testing {

inline Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

inline Bytes LittleEndian32(uint32_t value) {
  return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The 32-byte salts: check value and key.
inline Bytes CheckValueSalt(uint32_t salt_value, const Bytes& vault_id) {
  return Concat({LittleEndian32(salt_value), vault_id, Text("mintgrovelab")});
}
inline Bytes KeySalt(uint32_t salt_value, const Bytes& vault_id) {
  return Concat({vault_id, LittleEndian32(salt_value), Text("quilted_fog_")});
}

inline Bytes OpenSslPbkdf2(const Bytes& password, const Bytes& salt, size_t length) {
  Bytes out(length);
  EXPECT_EQ(
      PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), int(password.size()),
                        salt.data(), int(salt.size()), 4096, EVP_sha256(), int(length), out.data()),
      1);
  return out;
}

// HMAC and PBKDF2 (RFC 2104, RFC 8018) over SHA-256 whose state starts at
// zero, from OpenSSL's SHA-256 block function; keys up to 64 bytes.
inline Bytes ZeroIvHmac(const Bytes& key, const Bytes& message) {
  EXPECT_LE(key.size(), 64u);
  Bytes inner(64, 0x36), outer(64, 0x5c);
  for (size_t i = 0; i < key.size(); ++i) inner[i] ^= key[i], outer[i] ^= key[i];
  Bytes inner_message = Concat({inner, message});
  Bytes inner_digest = ReferenceSha256(inner_message.data(), inner_message.size(), true);
  Bytes outer_message = Concat({outer, inner_digest});
  return ReferenceSha256(outer_message.data(), outer_message.size(), true);
}

inline Bytes ZeroIvPbkdf2(const Bytes& password, const Bytes& salt, size_t length) {
  Bytes out;
  for (uint32_t block = 1; out.size() < length; ++block) {
    Bytes u = ZeroIvHmac(password, Concat({salt,
                                           {uint8_t(block >> 24), uint8_t(block >> 16),
                                            uint8_t(block >> 8), uint8_t(block)}}));
    Bytes t = u;
    for (int i = 1; i < 4096; ++i) {
      u = ZeroIvHmac(password, u);
      for (size_t j = 0; j < t.size(); ++j) t[j] ^= u[j];
    }
    out.insert(out.end(), t.begin(), t.end());
  }
  out.resize(length);
  return out;
}

inline Bytes SectorTweak(uint64_t unit) {
  Bytes iv(16, 0);
  for (int i = 0; i < 8; ++i) iv[i] = uint8_t(unit >> (8 * i));
  return iv;
}

inline Bytes OpenSslXtsAesDecrypt(const Bytes& key, uint64_t unit, const Bytes& data) {
  Bytes iv = SectorTweak(unit);
  return OpenSslCipher(EVP_aes_256_xts(), false, key, iv.data(), data);
}

// XTS (IEEE 1619) from single Camellia-256 block operations.
inline Bytes CamelliaXtsEncrypt(const Bytes& key, uint64_t unit, const Bytes& data) {
  Bytes data_key(key.begin(), key.begin() + 32), tweak_key(key.begin() + 32, key.end());
  Bytes tweak = OpenSslCipher(EVP_camellia_256_ecb(), true, tweak_key, nullptr, SectorTweak(unit));
  Bytes out;
  for (size_t at = 0; at < data.size(); at += 16) {
    Bytes block(data.begin() + at, data.begin() + at + 16);
    for (int i = 0; i < 16; ++i) block[i] ^= tweak[i];
    block = OpenSslCipher(EVP_camellia_256_ecb(), true, data_key, nullptr, block);
    for (int i = 0; i < 16; ++i) block[i] ^= tweak[i];
    out.insert(out.end(), block.begin(), block.end());
    uint8_t carry = 0;  // tweak x alpha, little-endian
    for (int i = 0; i < 16; ++i) {
      uint8_t next = tweak[i] >> 7;
      tweak[i] = uint8_t(tweak[i] << 1 | carry);
      carry = next;
    }
    if (carry) tweak[0] ^= 0x87;
  }
  return out;
}

// A plain vault page: stored checksum in bytes 0-3, random everything else.
inline Bytes RandomPage(std::mt19937& random, uint32_t size, uint32_t checksum) {
  Bytes page = RandomBytes(random, size);
  std::memcpy(page.data(), LittleEndian32(checksum).data(), 4);
  return page;
}

inline Bytes Body(const Bytes& page) {
  return Bytes(page.begin() + 32, page.end());
}

}  // namespace corvenna::testing

#endif  // CORVENNA_TESTS_VAULT_STORAGE_CRYPTO_VAULT_CRYPTO_REFERENCE_H_
