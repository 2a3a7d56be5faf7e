/*
 * Checks the AES code against published vectors, OpenSSL and itself. The AesTable suite runs once
 * per table from AvailableAesTables, and its tests reach a table's functions through the member
 * pointers in kKeySizes, so one loop covers the three key sizes. Encrypt and Decrypt expand a key
 * and process one block, and serve as the reference where a test shares, reuses or overwrites
 * buffers. The AesPortable and AesniOnly tests look at schedule bytes and at mixing the two
 * tables. The AesSelection tests change the process-wide active table and restore it through
 * ScopedAesTable.
 */
#include "crypto/aes.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>

#include <cstring>

#include "crypto/aes_portable.h"
#include "crypto/aesni.h"
#include "tests/crypto/cipher_reference.h"

namespace corvenna {
namespace {

using testing::AesTableCase;
using testing::AlignedBuffer;
using testing::Bytes;

// One key size with its entry points, held as pointers to members so that the same row works on
// either table. A key takes bits / 8 bytes and a schedule holds rounds + 1 round keys of 16 bytes.
struct KeySize {
  int bits;
  int rounds;
  AesExpandFunction AesFunctionTable::*expand_enc;
  AesExpandFunction AesFunctionTable::*expand_dec;
  AesBlockFunction AesFunctionTable::*encrypt;
  AesBlockFunction AesFunctionTable::*decrypt;
  const EVP_CIPHER* (*openssl_ecb)();
};

// SizeFor finds rows by position, so they must stay in the order 128, 192, 256.
const KeySize kKeySizes[] = {
    {128, 10, &AesFunctionTable::expand_enc_128, &AesFunctionTable::expand_dec_128,
     &AesFunctionTable::encrypt_128, &AesFunctionTable::decrypt_128, EVP_aes_128_ecb},
    {192, 12, &AesFunctionTable::expand_enc_192, &AesFunctionTable::expand_dec_192,
     &AesFunctionTable::encrypt_192, &AesFunctionTable::decrypt_192, EVP_aes_192_ecb},
    {256, 14, &AesFunctionTable::expand_enc_256, &AesFunctionTable::expand_dec_256,
     &AesFunctionTable::encrypt_256, &AesFunctionTable::decrypt_256, EVP_aes_256_ecb},
};

const KeySize& SizeFor(int bits) {
  // 128 gives row 0, 192 gives (192 - 128) / 64 = 1 and 256 gives 2. Other values are not checked,
  // so callers pass only these three.
  return kKeySizes[(bits - 128) / 64];
}

// Expands the key afresh on each call and writes to a buffer of its own, so the result depends on
// nothing a test did before. The key must hold at least size.bits / 8 bytes and the block 16.
Bytes Encrypt(const AesFunctionTable& table, const KeySize& size, const Bytes& key,
              const Bytes& block) {
  AesKeySchedule schedule;
  (table.*size.expand_enc)(key.data(), &schedule);
  Bytes out(16);
  (table.*size.encrypt)(block.data(), &schedule, out.data());
  return out;
}

// Expansion and decryption must come from the same table, because the two tables lay out their
// decryption schedules differently.
Bytes Decrypt(const AesFunctionTable& table, const KeySize& size, const Bytes& key,
              const Bytes& block) {
  AesKeySchedule schedule;
  (table.*size.expand_dec)(key.data(), &schedule);
  Bytes out(16);
  (table.*size.decrypt)(block.data(), &schedule, out.data());
  return out;
}

// The parameter carries a pointer to the table under test. Tests written with TEST_P here run
// again for each available table.
class AesTable : public ::testing::TestWithParam<AesTableCase> {
 protected:
  const AesFunctionTable& table() const { return *GetParam().table; }
};

// FIPS-197 Appendix C: one key per size, one plaintext.
TEST_P(AesTable, Fips197ExampleVectors) {
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  const struct {
    int bits;
    const char* key;
    const char* cipher;
  } kVectors[] = {
      {128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  // Decryption starts from the published ciphertext and not from what Encrypt returned, so an
  // error that cancels out between the two directions still shows.
  for (const auto& vector : kVectors) {
    const KeySize& size = SizeFor(vector.bits);
    Bytes key = FromHex(vector.key);
    EXPECT_EQ(Encrypt(table(), size, key, plain), FromHex(vector.cipher)) << vector.bits;
    EXPECT_EQ(Decrypt(table(), size, key, FromHex(vector.cipher)), plain) << vector.bits;
  }
}

TEST_P(AesTable, RandomBlocksMatchOpenSsl) {
  // The fixed seed gives the same generator sequence on each run, so a failure can be repeated.
  std::mt19937_64 random(97);
  for (const KeySize& size : kKeySizes) {
    for (int trial = 0; trial < 50; ++trial) {
      Bytes key = RandomBytes(random, size_t(size.bits / 8));
      Bytes plain = RandomBytes(random, 16);
      // ECB takes no IV, hence the null. With padding off, one 16-byte block yields exactly 16
      // bytes, which compare directly with Encrypt's result.
      Bytes expected = testing::OpenSslCipher(size.openssl_ecb(), true, key, nullptr, plain);
      ASSERT_EQ(Encrypt(table(), size, key, plain), expected) << size.bits;
      ASSERT_EQ(Decrypt(table(), size, key, expected), plain) << size.bits;
    }
  }
}

// The encryption schedule is the standard one in both tables. OpenSSL's
// x86-64 key expansion stores its round keys in the same byte order.
TEST_P(AesTable, EncryptionScheduleIsTheStandardExpansion) {
  std::mt19937_64 random(5);
  for (const KeySize& size : kKeySizes) {
    Bytes key = RandomBytes(random, size_t(size.bits / 8));
    AesKeySchedule schedule;
    (table().*size.expand_enc)(key.data(), &schedule);
    AES_KEY reference;
    AES_set_encrypt_key(key.data(), size.bits, &reference);
    // The first round key is the start of the key itself. Checking that in OpenSSL's copy first
    // separates a different word order in the library from an error in the table.
    ASSERT_EQ(std::memcmp(reference.rd_key, key.data(), 16), 0) << "unexpected OpenSSL layout";
    // Compares round keys 0 to Nr: 176, 208 or 240 bytes. Words that a table writes after the last
    // round key are left out.
    EXPECT_EQ(std::memcmp(schedule.bytes, reference.rd_key, 16 * size_t(size.rounds + 1)), 0)
        << size.bits;
  }
}

TEST_P(AesTable, InPlaceMatchesSeparateBuffers) {
  std::mt19937_64 random(11);
  for (const KeySize& size : kKeySizes) {
    Bytes key = RandomBytes(random, size_t(size.bits / 8));
    Bytes block = RandomBytes(random, 16);
    AesKeySchedule enc, dec;
    (table().*size.expand_enc)(key.data(), &enc);
    (table().*size.expand_dec)(key.data(), &dec);
    // The same pointer serves as input and output, so a cipher that stored output before it had
    // read the whole block would fail here.
    Bytes in_place = block;
    (table().*size.encrypt)(in_place.data(), &enc, in_place.data());
    EXPECT_EQ(in_place, Encrypt(table(), size, key, block));
    (table().*size.decrypt)(in_place.data(), &dec, in_place.data());
    // in_place held the ciphertext from the step above, so decrypting it over itself must bring
    // back the original block.
    EXPECT_EQ(in_place, block);
  }
}

// XTS keeps a data schedule at byte 0 and a tweak schedule at byte 256 of
// one buffer: neither expansion may spill into the other.
TEST_P(AesTable, TwoSchedulesShareOneBufferUndisturbed) {
  std::mt19937_64 random(3);
  Bytes data_key = RandomBytes(random, 32), tweak_key = RandomBytes(random, 32);
  const KeySize& size = SizeFor(256);
  // Two slots of 256 bytes each. The portable 256-bit expansion fills its slot to the last byte,
  // so the tweak schedule begins right where the data schedule ends.
  alignas(16) uint8_t buffer[512];
  auto* data_schedule = reinterpret_cast<AesKeySchedule*>(buffer);
  auto* tweak_schedule = reinterpret_cast<AesKeySchedule*>(buffer + 256);
  table().expand_dec_256(data_key.data(), data_schedule);
  table().expand_enc_256(tweak_key.data(), tweak_schedule);
  Bytes block = RandomBytes(random, 16), out(16);
  table().encrypt_256(block.data(), tweak_schedule, out.data());
  // The expected values come from schedules expanded on their own, so damage to either half of the
  // shared buffer changes a result.
  EXPECT_EQ(out, Encrypt(table(), size, tweak_key, block));
  // The block was never encrypted under the data key. That is fine, since decryption is defined
  // for any 16 bytes and only agreement with Decrypt matters.
  table().decrypt_256(block.data(), data_schedule, out.data());
  EXPECT_EQ(out, Decrypt(table(), size, data_key, block));
}

// The expansions write exactly their documented sizes and nothing beyond.
TEST_P(AesTable, ExpansionWritesExactlyItsSize) {
  const bool aesni = GetParam().table == &AesniTable;
  const struct {
    int bits;
    // AES-NI stops after the last round key: 16 * 13 = 208 and 16 * 15 = 240. The portable table
    // works in whole key lengths and so runs past it: 9 * 24 = 216 and 8 * 32 = 256. For 128 bits
    // both rules give 11 * 16 = 176.
    size_t written;
  } kSizes[] = {{128, 176}, {192, aesni ? 208u : 216u}, {256, aesni ? 240u : 256u}};
  // 32 bytes are enough for the largest size; the smaller ones read just the front.
  Bytes key(32, 0x5C);
  for (const auto& expected : kSizes) {
    const KeySize& size = SizeFor(expected.bits);
    for (auto expand : {size.expand_enc, size.expand_dec}) {
      // The usable area has exactly the expected size, so a longer write lands in the filled
      // margin that SurroundingsUntouched scans.
      AlignedBuffer buffer(expected.written);
      (table().*expand)(key.data(), reinterpret_cast<AesKeySchedule*>(buffer.data()));
      EXPECT_TRUE(buffer.SurroundingsUntouched()) << expected.bits;
    }
  }
}

// The table's name becomes the last part of the test name, so a failure says which table it came
// from.
INSTANTIATE_TEST_SUITE_P(Tables, AesTable, ::testing::ValuesIn(testing::AvailableAesTables()),
                         [](const auto& info) { return std::string(info.param.name); });

// Test-side InvMixColumns of one 4-byte column, by the matrix of FIPS-197.
uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  // Shift-and-add multiplication in GF(2^8): a doubles on each step and is reduced by 0x1B when
  // its top bit falls out. For Mul(0x80, 2) the low bit of b is clear at first, a becomes 0x1B,
  // then b is 1 and p ends as 0x1B.
  for (; b; b >>= 1, a = uint8_t((a << 1) ^ (a & 0x80 ? 0x1B : 0)))
    if (b & 1) p ^= a;
  return p;
}

// in and out must not overlap, because out[0] is written before the later rows read in[0].
void InvMixColumn(const uint8_t in[4], uint8_t out[4]) {
  static const uint8_t kRow[4] = {0x0E, 0x0B, 0x0D, 0x09};
  for (int r = 0; r < 4; ++r) {
    out[r] = 0;
    // Each row is the first one rotated right by r. For r = 1 the indexes are 3, 0, 1, 2, giving
    // 09 0E 0B 0D. Adding 4 keeps the index from going negative.
    for (int c = 0; c < 4; ++c) out[r] ^= Mul(in[c], kRow[(c - r + 4) % 4]);
  }
}

// The portable decryption schedule keeps round keys 0 and Nr and the words
// after Nr, and holds InvMixColumns of round keys 1 to Nr-1.
TEST(AesPortable, DecryptionScheduleIsForwardEquivalentInverse) {
  std::mt19937_64 random(21);
  for (const KeySize& size : kKeySizes) {
    Bytes key = RandomBytes(random, size_t(size.bits / 8));
    AesKeySchedule enc, dec;
    (AesPortableTable.*size.expand_enc)(key.data(), &enc);
    (AesPortableTable.*size.expand_dec)(key.data(), &dec);
    const int nr = size.rounds;
    EXPECT_EQ(std::memcmp(dec.bytes, enc.bytes, 16), 0);
    // These are the portable sizes. Bytes of the two schedules beyond them were not written, so
    // they must not be compared.
    const size_t written = size.bits == 128 ? 176 : size.bits == 192 ? 216 : 256;
    // Takes in round key Nr and whatever follows it: 16 bytes for 128-bit keys, 24 for 192 and 32
    // for 256.
    EXPECT_EQ(std::memcmp(dec.bytes + 16 * nr, enc.bytes + 16 * nr, written - 16 * nr), 0);
    // Columns are 4-byte words, four to a round key. With 10 rounds this visits words 4 to 39,
    // which are round keys 1 to 9.
    for (int column = 4; column < 4 * nr; ++column) {
      uint8_t expected[4];
      InvMixColumn(enc.bytes + 4 * column, expected);
      ASSERT_EQ(std::memcmp(dec.bytes + 4 * column, expected, 4), 0) << size.bits << " " << column;
    }
  }
}

// FIPS-197 Appendix A: a few published expansion words of each example key,
// spelled in memory order.
TEST(AesPortable, Fips197KeyExpansionWords) {
  // Each key is checked at the first word derived from it (4, 6 or 8) and at the last word of its
  // last round key. For 128 bits that is 4 * 11 - 1 = 43.
  const struct {
    int bits;
    const char* key;
    int word;
    const char* value;
  } kWords[] = {
      {128, "2b7e151628aed2a6abf7158809cf4f3c", 4, "a0fafe17"},
      {128, "2b7e151628aed2a6abf7158809cf4f3c", 43, "b6630ca6"},
      {192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 6, "fe0c91f7"},
      {192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 51, "01002202"},
      {256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 8, "9ba35411"},
      {256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 59, "706c631e"},
  };
  for (const auto& entry : kWords) {
    // The key bytes are a temporary that lives until the end of the expansion call, so the
    // schedule is all that may be used afterwards.
    AesKeySchedule schedule;
    (AesPortableTable.*SizeFor(entry.bits).expand_enc)(FromHex(entry.key).data(), &schedule);
    EXPECT_EQ(Bytes(schedule.bytes + 4 * entry.word, schedule.bytes + 4 * entry.word + 4),
              FromHex(entry.value))
        << entry.bits << " word " << entry.word;
  }
}

class AesniOnly : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the bodies below may call the
  // AES-NI functions without asking again.
  void SetUp() override {
    if (!CpuHasAesni()) GTEST_SKIP() << "processor without AES-NI";
  }
};

// The two tables' decryption schedules are different layouts of the same
// round keys: AES-NI position i is portable position Nr-i, the ends swapped
// with the plain encryption keys. Each only decrypts through its own table.
TEST_F(AesniOnly, DecryptionSchedulesAreMirrorImages) {
  std::mt19937_64 random(8);
  for (const KeySize& size : kKeySizes) {
    Bytes key = RandomBytes(random, size_t(size.bits / 8));
    AesKeySchedule enc, portable, aesni;
    (AesPortableTable.*size.expand_enc)(key.data(), &enc);
    (AesPortableTable.*size.expand_dec)(key.data(), &portable);
    (AesniTable.*size.expand_dec)(key.data(), &aesni);
    const int nr = size.rounds;
    EXPECT_EQ(std::memcmp(aesni.bytes, enc.bytes + 16 * nr, 16), 0);
    EXPECT_EQ(std::memcmp(aesni.bytes + 16 * nr, enc.bytes, 16), 0);
    // With 10 rounds, AES-NI position 1 must equal portable position 9.
    for (int i = 1; i < nr; ++i)
      EXPECT_EQ(std::memcmp(aesni.bytes + 16 * i, portable.bytes + 16 * (nr - i), 16), 0)
          << size.bits << " position " << i;

    Bytes plain = RandomBytes(random, 16);
    // The ciphertext is genuine, so a matching schedule would return plain. Getting something else
    // shows that a schedule handed to the other table does not decrypt.
    Bytes cipher = Encrypt(AesPortableTable, size, key, plain), out(16);
    (AesPortableTable.*size.decrypt)(cipher.data(), &aesni, out.data());
    EXPECT_NE(out, plain);
    (AesniTable.*size.decrypt)(cipher.data(), &portable, out.data());
    EXPECT_NE(out, plain);
  }
}

TEST_F(AesniOnly, EncryptionSchedulesInterchange) {
  std::mt19937_64 random(9);
  for (const KeySize& size : kKeySizes) {
    Bytes key = RandomBytes(random, size_t(size.bits / 8)), plain = RandomBytes(random, 16);
    AesKeySchedule portable, aesni;
    (AesPortableTable.*size.expand_enc)(key.data(), &portable);
    (AesniTable.*size.expand_enc)(key.data(), &aesni);
    Bytes a(16), b(16);
    (AesniTable.*size.encrypt)(plain.data(), &portable, a.data());
    (AesPortableTable.*size.encrypt)(plain.data(), &aesni, b.data());
    EXPECT_EQ(a, b) << size.bits;
    // a == b alone would also hold if both were wrong in the same way, so a is tied to the
    // portable result as well.
    EXPECT_EQ(a, Encrypt(AesPortableTable, size, key, plain)) << size.bits;
  }
}

// The 192-bit expansion reads 24 key bytes: what follows must not matter.
TEST_F(AesniOnly, Key192IgnoresBytesAfterTheKey) {
  Bytes zeros(32, 0), noisy(32, 0xEE);
  // The first 24 bytes agree and the last 8 differ, 0x00 against 0xEE. The largest value, 23 * 7 =
  // 161, still fits a byte.
  for (int i = 0; i < 24; ++i) zeros[i] = noisy[i] = uint8_t(i * 7);
  AesKeySchedule a, b;
  AesniExpandEncKey192(zeros.data(), &a);
  AesniExpandEncKey192(noisy.data(), &b);
  // 208 bytes is all that this expansion writes; the rest of both schedules is uninitialized.
  EXPECT_EQ(std::memcmp(a.bytes, b.bytes, 208), 0);
}

// The round count is only compared with 10 and 12: 11 runs 12 rounds and 13
// runs 14.
TEST_F(AesniOnly, RoundCountBetweenSizesRunsTheLargerCipher) {
  Bytes key(32, 0x42), plain(16, 0x17), a(16), b(16);
  AesKeySchedule schedule;
  // A 256-bit schedule has 15 round keys, enough for the 14 rounds of the longest run. With 12
  // rounds the output is no standard AES result, so the runs are compared only with each other.
  AesniExpandEncKey256(key.data(), &schedule);
  AesniEncryptBlock(plain.data(), &schedule, a.data(), 11);
  AesniEncryptBlock(plain.data(), &schedule, b.data(), 12);
  EXPECT_EQ(a, b);
  AesniEncryptBlock(plain.data(), &schedule, a.data(), 13);
  AesniEncryptBlock(plain.data(), &schedule, b.data(), 14);
  EXPECT_EQ(a, b);
}

void NoAesniCpuid(uint32_t leaf, uint32_t, uint32_t words[4]) {
  words[0] = leaf == 0 ? 1 : 0;
  words[1] = words[3] = 0;
  words[2] = leaf == 1 ? 0x00180000 : 0;  // SSE4.1 and SSE4.2, no AES-NI
}

TEST(AesSelection, FollowsTheProcessorFlag) {
  // Starts from the portable table, so a switch to AES-NI can only come from AesSelectImpl, and
  // puts the earlier table back on exit.
  testing::ScopedAesTable restore(&AesPortableTable);
  uint8_t first = AesSelectImpl();
  // The feature test answers -1 or 0, so the returned byte is 0xFF with AES-NI and 0 without.
  EXPECT_EQ(first, CpuHasAesni() & 0xFF);
  const AesFunctionTable* chosen = AesActiveTable.load();
  EXPECT_EQ(chosen, CpuHasAesni() ? &AesniTable : &AesPortableTable);
  // Selecting again must give the same answer and leave the same table active.
  EXPECT_EQ(AesSelectImpl(), first);
  EXPECT_EQ(AesActiveTable.load(), chosen);
}

TEST(AesSelection, WithoutAesniKeepsThePortableTable) {
  testing::ScopedAesTable restore(&AesPortableTable);
  CpuSetCpuidForTesting(NoAesniCpuid);
  // The checks are EXPECT and not ASSERT for a reason: an early return would skip the last line
  // and leave the stub installed for later tests.
  EXPECT_EQ(AesSelectImpl(), 0);
  EXPECT_EQ(AesActiveTable.load(), &AesPortableTable);
  CpuSetCpuidForTesting(nullptr);
}

}  // namespace
}  // namespace corvenna
