/*
 * Holds the scalar and vector SHA-512 implementations to the same digests, taken from published
 * vectors and from OpenSSL. Both work on one context type, so a form is just three function
 * pointers, and the fixture drives them as init, any number of updates, then final. Tests outside
 * the fixture cover shortened output and the one-shot functions. No active table is involved, so
 * nothing global has to be restored.
 */
#include "crypto/sha512.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "tests/crypto/hash_test_util.h"

namespace corvenna {
namespace {

// Groups the three steps of one implementation. A row should take all three from the same family,
// or a failure could not be pinned to the form named in the test.
struct Sha512Form {
  const char* name;
  void (*init)(Sha512Context*);
  void (*update)(const void*, uint64_t, Sha512Context*);
  void (*final)(uint8_t*, Sha512Context*);
};

// Lets the test framework print the form's name in failure messages in place of its raw bytes.
void PrintTo(const Sha512Form& form, std::ostream* out) {
  *out << form.name;
}

const Sha512Form kForms[] = {{"scalar", Sha512Init, Sha512Update, Sha512Final},
                             {"sse2", Sha512VectorInit, Sha512VectorUpdate, Sha512VectorFinal}};

std::vector<uint8_t> ReferenceSha512(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> digest(64);
  SHA512(data.data(), data.size(), digest.data());
  return digest;
}

class Sha512FormTest : public ::testing::TestWithParam<Sha512Form> {
 protected:
  // Feeds the data in pieces that end at the given offsets, then the remainder. Offsets must rise
  // or repeat and stay within the data; a repeated one makes an empty update. An empty list hashes
  // everything in one update.
  std::vector<uint8_t> Hash(const std::vector<uint8_t>& data, const std::vector<size_t>& cuts) {
    const Sha512Form& form = GetParam();
    Sha512Context context;
    form.init(&context);
    size_t start = 0;
    for (size_t cut : cuts) {
      form.update(data.data() + start, cut - start, &context);
      start = cut;
    }
    form.update(data.data() + start, data.size() - start, &context);
    std::vector<uint8_t> digest(64);
    form.final(digest.data(), &context);
    return digest;
  }
};

TEST_P(Sha512FormTest, StandardVectors) {
  struct Vector {
    std::string message;
    const char* digest;
  };
  // The 112-byte message needs two final blocks, because 112 + 1 + 16 is 129 and a block holds
  // 128. Each digest is split over adjacent literals, which the language joins into one string of
  // 128 hex digits.
  const Vector kVectors[] = {
      {"",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877"
       "e"
       "ec2f63b931bd47417a81a538327af927da3e"},
      {"abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "e"
       "ebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
       "mnopqrsmnopqrstnopqrstu",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b"
       "5"
       "433ac7d329eeb6dd26545e96e55b874be909"},
      {std::string(1000000, 'a'),
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce57"
       "7"
       "c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const Vector& v : kVectors)
    EXPECT_EQ(Hex(Hash(Bytes(v.message), {})), v.digest) << v.message.size() << " bytes";
}

// 111/112 and 239/240 bytes sit on the one-or-two padding block edge.
TEST_P(Sha512FormTest, MatchesOpenSslForEveryLengthAndSplit) {
  std::mt19937 random(512);
  // Running to 400 bytes goes past three full 128-byte blocks, so updates meet a partly filled
  // buffer as well as whole blocks.
  for (size_t length = 0; length <= 400; ++length) {
    std::vector<uint8_t> data = RandomBytes(random, length);
    size_t a = random() % (length + 1), b = random() % (length + 1);
    // The lower offset is listed twice to force an empty update between two others. Sorting the
    // draws keeps each piece length from wrapping.
    EXPECT_EQ(Hex(Hash(data, {std::min(a, b), std::min(a, b), std::max(a, b)})),
              Hex(ReferenceSha512(data)))
        << length << " bytes, cuts " << a << "," << b;
  }
}

// The 64-bit byte count must carry into the high word; OpenSSL is put in
// the same state (its 128-bit count is in bits).
CORVENNA_ALLOW_DEPRECATED_BEGIN
TEST_P(Sha512FormTest, ByteCountCarriesIntoHighWord) {
  std::mt19937 random(64);
  std::vector<uint8_t> data = RandomBytes(random, 300);
  const Sha512Form& form = GetParam();
  Sha512Context context;
  form.init(&context);
  // Sits 128 below 2^64, a whole number of blocks, so the buffer position still reads as empty
  // after init. The first 100-byte update stays below the limit, and the second reaches 200 and
  // must carry.
  context.count_low = 0xFFFFFFFFFFFFFF80;
  for (size_t i = 0; i < data.size(); i += 100) form.update(&data[i], 100, &context);
  uint8_t ours[64];
  form.final(ours, &context);

  SHA512_CTX reference;
  SHA512_Init(&reference);
  // OpenSSL's count for the same position is the byte count times eight: the low word shifts to
  // 0xFFFFFFFFFFFFFC00, and the three bits pushed out make the high word 7.
  reference.Nl = 0xFFFFFFFFFFFFFC00;
  reference.Nh = 0x7;
  SHA512_Update(&reference, data.data(), data.size());
  uint8_t expected[64];
  SHA512_Final(expected, &reference);
  EXPECT_EQ(Hex(ours, 64), Hex(expected, 64));
}
CORVENNA_ALLOW_DEPRECATED_END

INSTANTIATE_TEST_SUITE_P(BothForms, Sha512FormTest, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sha512Test, FinalNWritesDigestPrefixOnly) {
  std::vector<uint8_t> data = Bytes("abc");
  std::vector<uint8_t> expected = ReferenceSha512(data);
  // Covers no output at all, a single byte, half a digest, and one byte short of the full 64. The
  // context is rebuilt for each size, since finishing uses it up.
  for (uint32_t n : {0u, 1u, 32u, 63u}) {
    Sha512Context context;
    Sha512Init(&context);
    Sha512Update(data.data(), data.size(), &context);
    std::vector<uint8_t> out(64, 0xEE);
    Sha512FinalN(out.data(), &context, n);
    std::vector<uint8_t> want(expected.begin(), expected.begin() + n);
    // Past the first n bytes the filler must survive, so for n = 63 exactly one 0xEE byte remains
    // at the end.
    want.resize(64, 0xEE);
    EXPECT_EQ(Hex(out), Hex(want)) << n << " bytes";
  }
}

TEST(Sha512Test, OneShotsMatchOpenSsl) {
  std::mt19937 random(5);
  // The 1234 bytes make nine full blocks and 82 bytes over, so the one-shots go through both block
  // processing and padding.
  std::vector<uint8_t> data = RandomBytes(random, 1234);
  const std::string expected = Hex(ReferenceSha512(data));
  uint8_t digest[64];
  Sha512Hash(digest, data.data(), data.size());
  EXPECT_EQ(Hex(digest, 64), expected);
  Sha512VectorHash(digest, data.data(), data.size());
  EXPECT_EQ(Hex(digest, 64), expected);
}

}  // namespace
}  // namespace corvenna
