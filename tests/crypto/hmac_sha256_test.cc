/*
 * Checks keyed hashing and key derivation by running each entry point on the same input as an
 * independent model and comparing hex strings. OpenSSL is the model for the standard state, and
 * the hand-written ZeroState functions stand in when the zero-IV flag is set, which OpenSSL's HMAC
 * calls cannot express. The two parameterised fixtures swap the global active SHA-256 table for
 * the length of a test, so their cases run once per table. The later tests cover output bounds,
 * iteration and block counts, PRF pointers, and what a call leaves behind on the stack.
 */
#include "crypto/hmac_sha256.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "tests/crypto/hash_test_util.h"
#include "tests/crypto/stack_probe.h"

namespace corvenna {
namespace {

std::vector<uint8_t> ReferenceHmac(const std::vector<uint8_t>& key,
                                   const std::vector<uint8_t>& message) {
  std::vector<uint8_t> mac(32);
  unsigned int length = 0;
  static const uint8_t kNoKey = 0;  // OpenSSL refuses a null key even when empty
  // An empty vector's data() may be null, so a zero-length key passes the address of a real byte
  // instead. The length handed over is still 0.
  HMAC(EVP_sha256(), key.empty() ? &kNoKey : key.data(), int(key.size()), message.data(),
       message.size(), mac.data(), &length);
  return mac;
}

// HMAC and PBKDF2 written out over OpenSSL's SHA-256 started from zero state
// words: what every derivation must give with the zero-IV flag set.
std::vector<uint8_t> ZeroStateHmac(std::vector<uint8_t> key, const std::vector<uint8_t>& message) {
  // The key hash starts from zero words as well, so the flag affects all three hashes. A 65-byte
  // key becomes a 32-byte digest here, while a 64-byte key is kept unchanged.
  if (key.size() > 64) key = ReferenceSha256(key.data(), key.size(), true);
  // Growing the vector appends zero bytes, which is the padding HMAC wants for short keys. The key
  // came in by value, so the caller's copy is not altered.
  key.resize(64);
  std::vector<uint8_t> inner(64), outer(64);
  // Each pad is the padded key XORed with one constant. Key byte 0x6b gives 0x5d in the inner pad
  // and 0x37 in the outer, and a zero padding byte leaves the constants 0x36 and 0x5c themselves.
  for (int i = 0; i < 64; ++i) inner[i] = key[i] ^ 0x36, outer[i] = key[i] ^ 0x5c;
  inner.insert(inner.end(), message.begin(), message.end());
  std::vector<uint8_t> inner_digest = ReferenceSha256(inner.data(), inner.size(), true);
  outer.insert(outer.end(), inner_digest.begin(), inner_digest.end());
  return ReferenceSha256(outer.data(), outer.size(), true);
}

// Builds whole 32-byte blocks and trims at the end. Each block is the XOR of the chained outputs
// U_1 to U_iterations, where U_1 covers the salt and block number and each later U is the HMAC of
// the one before.
std::vector<uint8_t> ZeroStatePbkdf2(const std::vector<uint8_t>& password,
                                     const std::vector<uint8_t>& salt, uint32_t iterations,
                                     size_t length) {
  std::vector<uint8_t> out;
  // Block numbers start at 1, not 0. A length of 40 runs blocks 1 and 2, giving 64 bytes before
  // the trim.
  for (uint32_t block = 1; out.size() < length; ++block) {
    std::vector<uint8_t> u = salt;
    // Appends the block number as four bytes, highest first, so block 257 adds 00 00 01 01 after
    // the salt.
    for (int shift = 24; shift >= 0; shift -= 8) u.push_back(uint8_t(block >> shift));
    u = ZeroStateHmac(password, u);
    // The sum starts as U_1, so the loop below adds only iterations - 1 more terms. With a count
    // of 0 or 1 it does not run, and the block is U_1.
    std::vector<uint8_t> t = u;
    for (uint32_t j = 1; j < iterations; ++j) {
      u = ZeroStateHmac(password, u);
      for (int k = 0; k < 32; ++k) t[k] ^= u[k];
    }
    out.insert(out.end(), t.begin(), t.end());
  }
  out.resize(length);
  return out;
}

// The digest argument lets the same helper serve as the model for a 64-byte PRF; callers that
// leave it out get SHA-256.
std::vector<uint8_t> ReferencePbkdf2(const std::vector<uint8_t>& password,
                                     const std::vector<uint8_t>& salt, uint32_t iterations,
                                     size_t length, const EVP_MD* digest = EVP_sha256()) {
  std::vector<uint8_t> out(length);
  PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), int(password.size()),
                    salt.data(), int(salt.size()), int(iterations), digest, int(length),
                    out.data());
  return out;
}

// Allocates exactly the requested length, so a caller compares the whole vector and needs no
// trimming. Bounds are tested separately with a larger buffer.
std::vector<uint8_t> Pbkdf2Of(const std::vector<uint8_t>& password,
                              const std::vector<uint8_t>& salt, uint32_t iterations, size_t length,
                              uint8_t zero_iv) {
  std::vector<uint8_t> out(length);
  Pbkdf2HmacSha256(nullptr, password.data(), uint32_t(password.size()), salt.data(),
                   uint32_t(salt.size()), iterations, out.data(), uint32_t(length), zero_iv);
  return out;
}

class HmacTableTest : public ::testing::TestWithParam<NamedSha256Table> {
 protected:
  // Built with the fixture, before the test body runs, and destroyed after it, so the previous
  // table returns even when an assertion ends the test early. The active table is shared by the
  // whole process, so two such scopes must nest rather than overlap.
  ScopedSha256Table scope_{GetParam().table};
};

std::vector<uint8_t> Repeat(uint8_t byte, size_t count) {
  return std::vector<uint8_t>(count, byte);
}

struct MacVector {
  std::vector<uint8_t> key;
  std::vector<uint8_t> message;
  std::string mac;  // a prefix of the full MAC where the vector is truncated
};

// Key lengths run from 4 to 131 bytes, and the last two entries exceed the 64-byte block, so they
// take the path that hashes the key first. The truncated entry holds 32 hex digits, which is 16 of
// the 32 MAC bytes.
std::vector<MacVector> Rfc4231Vectors() {
  return {
      {Repeat(0x0b, 20), Bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Repeat(0xaa, 20), Repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Repeat(0x0c, 20), Bytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {Repeat(0xaa, 131), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Repeat(0xaa, 131),
       Bytes("This is a test using a larger than block-size key and a larger than block-size "
             "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
}

// The three ways in: incremental, two-part one-shot, and the scalar one-shot.
TEST_P(HmacTableTest, Rfc4231Vectors) {
  for (const MacVector& v : Rfc4231Vectors()) {
    const uint32_t key_length = uint32_t(v.key.size());
    const uint32_t length = uint32_t(v.message.size());
    uint8_t mac[32];
    HmacSha256Context hmac;
    HmacSha256Init(nullptr, &hmac, v.key.data(), key_length, 0);
    // The fixed split needs messages of at least 5 bytes, since length - 5 is unsigned and would
    // wrap below that. The shortest message in the table has 8.
    HmacSha256Update(nullptr, &hmac, v.message.data(), 5);
    HmacSha256Update(nullptr, &hmac, v.message.data() + 5, length - 5);
    HmacSha256Final(nullptr, &hmac, mac);
    // Cuts the computed hex to the vector's own length: 64 digits for a full MAC, 32 for the
    // truncated one.
    EXPECT_EQ(Hex(mac, 32).substr(0, v.mac.size()), v.mac) << "incremental, key " << key_length;

    HmacSha256TwoPart(nullptr, v.key.data(), key_length, v.message.data(), 3, v.message.data() + 3,
                      length - 3, mac, 0);
    EXPECT_EQ(Hex(mac, 32).substr(0, v.mac.size()), v.mac) << "two-part, key " << key_length;

    // This entry point orders its arguments differently: output first, then two message parts,
    // then the key, with signed lengths. The second part is absent here.
    HmacSha256(mac, v.message.data(), int32_t(length), nullptr, 0, v.key.data(),
               int32_t(key_length));
    EXPECT_EQ(Hex(mac, 32).substr(0, v.mac.size()), v.mac) << "scalar, key " << key_length;
  }
}

// Keys around the block size (64 used as is, 65 hashed first), every split
// of the message, and the zero-state variant reaching all three hashes.
TEST_P(HmacTableTest, MatchesReferencesForKeyLengthsAndSplits) {
  // A constant seed draws the same sequence on each run, so a failure can be reproduced.
  std::mt19937 random(4231);
  for (size_t key_length : {0, 1, 31, 32, 63, 64, 65, 100, 200}) {
    std::vector<uint8_t> key = RandomBytes(random, key_length);
    for (size_t length : {0, 1, 55, 56, 64, 119, 200}) {
      std::vector<uint8_t> message = RandomBytes(random, length);
      // The remainder runs from 0 to length inclusive, so either part can come out empty. For
      // length 0 the split can only be 0.
      size_t split = random() % (length + 1);
      for (uint8_t zero_iv : {0, 0xFF}) {
        std::vector<uint8_t> expected =
            zero_iv ? ZeroStateHmac(key, message) : ReferenceHmac(key, message);
        uint8_t mac[32];
        // When the split falls at the end, part two is passed as null with length 0, so that form
        // of an absent part is exercised too.
        HmacSha256TwoPart(nullptr, key.data(), uint32_t(key_length), message.data(),
                          uint32_t(split), length > split ? message.data() + split : nullptr,
                          uint32_t(length - split), mac, zero_iv);
        EXPECT_EQ(Hex(mac, 32), Hex(expected))
            << "key " << key_length << ", message " << length << ", zero_iv " << int(zero_iv);
      }
    }
  }
}

TEST_P(HmacTableTest, TwoPartOutputMayOverwritePartOne) {
  std::vector<uint8_t> key = Bytes("key");
  std::vector<uint8_t> buffer = Bytes("0123456789abcdef0123456789abcdef");
  // Computed before the call, because the call replaces these 32 message bytes with the MAC. An
  // implementation that wrote output before it had read all of part one would give a different
  // result.
  std::vector<uint8_t> expected = ReferenceHmac(key, buffer);
  HmacSha256TwoPart(nullptr, key.data(), 3, buffer.data(), 32, nullptr, 0, buffer.data(), 0);
  EXPECT_EQ(Hex(buffer), Hex(expected));
}

// The context carries hash state derived from the key, so finishing must erase it as well as
// produce the MAC.
TEST_P(HmacTableTest, FinalWipesTheKeyedContext) {
  HmacSha256Context hmac;
  HmacSha256Init(nullptr, &hmac, "secret", 6, 0);
  HmacSha256Update(nullptr, &hmac, "message", 7);
  uint8_t mac[32];
  HmacSha256Final(nullptr, &hmac, mac);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&hmac);
  // Looks at every byte of the object rather than at named fields, so a field added to the context
  // later is covered without changing this test.
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(hmac), [](uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(BothSha256Forms, HmacTableTest, ::testing::ValuesIn(kSha256Tables),
                         TableName);

TEST(HmacSha256ScalarTest, SkipsPartsOfLengthZeroOrBelow) {
  std::vector<uint8_t> key = Bytes("k"), message = Bytes("message");
  std::string expected = Hex(ReferenceHmac(key, message));
  uint8_t mac[32];
  // Lengths are signed here, and a part counts only when its length is above zero. Both calls give
  // a real pointer with a length of -1 or 0, so reading even one byte of "ignored" would change
  // the MAC.
  HmacSha256(mac, "ignored", -1, message.data(), 7, key.data(), 1);
  EXPECT_EQ(Hex(mac, 32), expected);
  HmacSha256(mac, message.data(), 7, "ignored", 0, key.data(), 1);
  EXPECT_EQ(Hex(mac, 32), expected);
}

class Pbkdf2TableTest : public ::testing::TestWithParam<NamedSha256Table> {
 protected:
  ScopedSha256Table scope_{GetParam().table};
};

TEST_P(Pbkdf2TableTest, PublishedVectors) {
  struct Vector {
    std::string password, salt;
    uint32_t iterations;
    size_t length;
    const char* key;
  };
  // The 40-byte key needs a second block cut to 8 bytes, and the 16-byte key uses half of one
  // block. In the last entry the explicit lengths 9 and 5 keep the embedded zero byte; without
  // them the strings would end at "pass" and "sa".
  const Vector kVectors[] = {
      {"password", "salt", 1, 32,
       "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 2, 32,
       "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {"password", "salt", 4096, 32,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
       "89b69d0516f829893c696226650a8687"},
  };
  for (const Vector& v : kVectors) {
    EXPECT_EQ(Hex(Pbkdf2Of(Bytes(v.password), Bytes(v.salt), v.iterations, v.length, 0)), v.key)
        << v.password << " / " << v.salt << " / " << v.iterations;
  }
}

// Output lengths that are not whole blocks, long passwords (hashed first)
// and empty salts, against OpenSSL; the zero-state variant against the
// written-out reference.
TEST_P(Pbkdf2TableTest, MatchesReferencesForLengthsAndCounts) {
  std::mt19937 random(8018);
  for (size_t password_length : {0, 8, 64, 65, 150}) {
    std::vector<uint8_t> password = RandomBytes(random, password_length);
    for (size_t salt_length : {0, 32, 70}) {
      std::vector<uint8_t> salt = RandomBytes(random, salt_length);
      // The lengths fall on both sides of a block edge: 33 takes one byte from a second block, and
      // 100 takes three full blocks and 4 bytes of a fourth.
      for (size_t length : {1, 31, 32, 33, 40, 64, 100, 128}) {
        // Gives 1, 2 or 3. One value serves both the standard and the zero-state comparison, and
        // the small range keeps the written-out model quick.
        uint32_t iterations = 1 + random() % 3;
        EXPECT_EQ(Hex(Pbkdf2Of(password, salt, iterations, length, 0)),
                  Hex(ReferencePbkdf2(password, salt, iterations, length)))
            << password_length << "/" << salt_length << "/" << length << "/" << iterations;
        EXPECT_EQ(Hex(Pbkdf2Of(password, salt, iterations, length, 1)),
                  Hex(ZeroStatePbkdf2(password, salt, iterations, length)))
            << "zero state " << password_length << "/" << salt_length << "/" << length;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothSha256Forms, Pbkdf2TableTest, ::testing::ValuesIn(kSha256Tables),
                         TableName);

TEST(Pbkdf2Test, WritesExactlyTheRequestedLength) {
  std::vector<uint8_t> password = Bytes("pw"), salt = Bytes("salt");
  std::vector<uint8_t> expected = ReferencePbkdf2(password, salt, 3, 40);
  // Forty bytes need two 32-byte blocks, 64 bytes in total, so a derivation that copied its last
  // block whole would run over the filler. The 8 bytes after the key act as a guard.
  std::vector<uint8_t> out(48, 0xEE);
  Pbkdf2HmacSha256(nullptr, password.data(), 2, salt.data(), 4, 3, out.data(), 40, 0);
  // Adds the same filler to the expected value, so one comparison checks both the key and the
  // untouched tail.
  expected.resize(48, 0xEE);
  EXPECT_EQ(Hex(out), Hex(expected));
}

TEST(Pbkdf2Test, ZeroIterationsCountAsOne) {
  std::vector<uint8_t> password = Bytes("pw"), salt = Bytes("salt");
  // Asks for 64 bytes so that the rule is checked on two blocks, not just the first.
  EXPECT_EQ(Hex(Pbkdf2Of(password, salt, 0, 64, 0)), Hex(Pbkdf2Of(password, salt, 1, 64, 0)));
}

// A one-byte block counter would repeat block 1 as block 257.
TEST(Pbkdf2Test, BlockCounterGoesPast255) {
  std::vector<uint8_t> password = Bytes("pw"), salt = Bytes("salt");
  // Comes to 8229 bytes, or 258 blocks with the last cut to 5 bytes, so block 257 is compared in
  // full and the count continues past it.
  const size_t length = 257 * 32 + 5;
  EXPECT_EQ(Hex(Pbkdf2Of(password, salt, 1, length, 0)),
            Hex(ReferencePbkdf2(password, salt, 1, length)));
}

// The general loops over a PRF pointer: with HMAC-SHA-256 they must agree
// with the dedicated entry point, and with a 64-byte PRF with OpenSSL.
void OpenSslHmacSha512(void*, const void* key, uint32_t key_length, const void* part1,
                       uint32_t length1, const void* part2, uint32_t length2, void* out, uint8_t) {
  // OpenSSL's one-shot call takes a single message, so the two parts are joined in a copy. The
  // copy also means that writing the result cannot disturb the input if the caller chains U values
  // in one buffer.
  std::vector<uint8_t> message(static_cast<const uint8_t*>(part1),
                               static_cast<const uint8_t*>(part1) + length1);
  // Part two may be null when its length is 0, so no pointer is formed from it in that case.
  if (length2 > 0)
    message.insert(message.end(), static_cast<const uint8_t*>(part2),
                   static_cast<const uint8_t*>(part2) + length2);
  unsigned int mac_length = 0;
  // Writes 64 bytes to the output, which must match the PRF size the caller gives to Pbkdf2. The
  // trailing flag is ignored, so this PRF fits only derivations with the standard state.
  HMAC(EVP_sha512(), key, int(key_length), message.data(), message.size(),
       static_cast<uint8_t*>(out), &mac_length);
}

TEST(Pbkdf2Test, GeneralLoopsMatchForAnyPrf) {
  std::mt19937 random(99);
  std::vector<uint8_t> password = RandomBytes(random, 20), salt = RandomBytes(random, 32);
  for (uint8_t zero_iv : {0, 1}) {
    for (size_t length : {32, 40, 128}) {
      std::vector<uint8_t> general(length), prf32(length);
      // Pbkdf2 is told the PRF's output size, 32 here, while Pbkdf2Prf32 takes no size argument.
      // Both receive the same function pointer and flag.
      Pbkdf2(nullptr, HmacSha256TwoPart, 32, password.data(), 20, salt.data(), 32, 5,
             general.data(), uint32_t(length), zero_iv);
      Pbkdf2Prf32(nullptr, HmacSha256TwoPart, password.data(), 20, salt.data(), 32, 5, prf32.data(),
                  uint32_t(length), zero_iv);
      std::string expected = Hex(Pbkdf2Of(password, salt, 5, length, zero_iv));
      EXPECT_EQ(Hex(general), expected) << length;
      EXPECT_EQ(Hex(prf32), expected) << length;
    }
  }
  // With a 64-byte PRF, 150 bytes are two full blocks and 22 bytes of a third, so a loop that
  // assumed 32-byte blocks would go wrong.
  std::vector<uint8_t> out(150);
  Pbkdf2(nullptr, OpenSslHmacSha512, 64, password.data(), 20, salt.data(), 32, 3, out.data(),
         uint32_t(out.size()), 0);
  EXPECT_EQ(Hex(out), Hex(ReferencePbkdf2(password, salt, 3, out.size(), EVP_sha512())));
}

// Secret bytes as they may sit in memory: the first 16 bytes as given and
// with each 32-bit word byte-swapped (SHA-256 holds words big-endian-loaded).
void AddSecret(std::vector<std::vector<uint8_t>>& patterns, const std::vector<uint8_t>& secret) {
  // The secret must have at least 16 bytes, and only the first 16 are used. A caller that wants a
  // later part searched passes it as a separate vector.
  std::vector<uint8_t> raw(secret.begin(), secret.begin() + 16), swapped = raw;
  // Reverses each group of four, so 01 02 03 04 is also searched for as 04 03 02 01.
  for (size_t i = 0; i < 16; i += 4) std::reverse(swapped.begin() + i, swapped.begin() + i + 4);
  patterns.push_back(raw);
  patterns.push_back(swapped);
}

// The keyed pads and every PRF output of a derivation are key material: none
// is left on the stack once the call has returned, with either SHA-256 form.
TEST_P(Pbkdf2TableTest, LeavesNoKeyMaterialOnTheStack) {
  CORVENNA_SKIP_STACK_PROBE_UNLESS_OPTIMISED();
  std::mt19937 random(55);
  std::vector<uint8_t> password = RandomBytes(random, 20), salt = RandomBytes(random, 32);
  std::vector<std::vector<uint8_t>> secrets;
  // The password has 20 bytes, so the first 16 bytes of each pad, the part AddSecret keeps, all
  // depend on it. Past byte 20 the pads are plain constants and would be useless as patterns.
  std::vector<uint8_t> inner_pad(64, 0x36), outer_pad(64, 0x5c);
  for (size_t i = 0; i < password.size(); ++i)
    inner_pad[i] ^= password[i], outer_pad[i] ^= password[i];
  AddSecret(secrets, inner_pad);
  AddSecret(secrets, outer_pad);
  const uint32_t kIterations = 3;
  // Zero stands in for T_0, so the first round yields U_1 = T_1. The second then gives T_2 ^ T_1 =
  // U_2, since U_1 cancels out.
  std::vector<uint8_t> previous(32, 0);
  for (uint32_t count = 1; count <= kIterations; ++count) {  // U_count = T_count ^ T_count-1
    std::vector<uint8_t> t = ReferencePbkdf2(password, salt, count, 32), u = t;
    for (int i = 0; i < 32; ++i) u[i] ^= previous[i];
    AddSecret(secrets, u);
    // Adds the second half of each U too, so a leftover of only the last 16 bytes is still found.
    AddSecret(secrets, std::vector<uint8_t>(u.begin() + 16, u.end()));
    previous = t;
  }

  uint8_t out[32], mac[32];
  // Clearing comes after the secrets are built, since that work can leave the same values on the
  // stack. Each probe then follows its call directly, so whatever it finds belongs to that call.
  testing::ClearStackBelow();
  Pbkdf2HmacSha256(nullptr, password.data(), 20, salt.data(), 32, kIterations, out, 32, 0);
  EXPECT_FALSE(testing::StackBelowHoldsAny(secrets)) << "Pbbew6IaumXqi847";
  testing::ClearStackBelow();
  Pbkdf2(nullptr, HmacSha256TwoPart, 32, password.data(), 20, salt.data(), 32, kIterations, out, 32,
         0);
  EXPECT_FALSE(testing::StackBelowHoldsAny(secrets)) << "Pbkdf2";
  testing::ClearStackBelow();
  // The message is the salt without a block number, so this MAC is not U_1. Of the listed secrets,
  // the two pads are the ones this call works with.
  HmacSha256TwoPart(nullptr, password.data(), 20, salt.data(), 32, nullptr, 0, mac, 0);
  EXPECT_FALSE(testing::StackBelowHoldsAny(secrets)) << "HmacSha256TwoPart";
  HmacSha256Context hmac;
  testing::ClearStackBelow();
  HmacSha256Init(nullptr, &hmac, password.data(), 20, 0);
  EXPECT_FALSE(testing::StackBelowHoldsAny(secrets)) << "HmacSha256Init";
  HmacSha256Update(nullptr, &hmac, salt.data(), 32);
  // Cleared again after the update, so the last probe reports only what the final step left.
  testing::ClearStackBelow();
  HmacSha256Final(nullptr, &hmac, mac);
  EXPECT_FALSE(testing::StackBelowHoldsAny(secrets)) << "HmacSha256Final";
}

}  // namespace
}  // namespace corvenna
