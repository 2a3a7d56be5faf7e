/*
 * Runs the scalar and vector SHA-256 implementations over the same inputs and compares them with
 * published digests and OpenSSL. The parameterised tests call a table's init, update and final
 * directly, in that order on one context, and leave the active table alone. The later tests go
 * through Sha256Digest, which depends on the active table, so they install one with a scope first.
 * The last test checks how that table is chosen from the CPU's features, using a replaced CPUID
 * function for the case without SSE2.
 */
#include "crypto/sha256.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crypto/cpu_features.h"
#include "tests/crypto/hash_test_util.h"

namespace corvenna {
namespace {

// Runs init, the pieces as separate updates, and final through `table`.
std::vector<uint8_t> HashInPieces(const HashFunctionTable* table, const std::vector<uint8_t>& data,
                                  const std::vector<size_t>& cuts, int zero_iv) {
  // Cuts are offsets that must not decrease or pass the end of the data, since cut - start is
  // unsigned. For 10 bytes, cuts {3, 3, 7} give updates of 3, 0, 4 and 3 bytes. With no cuts the
  // last update takes everything.
  Sha256Context context;
  table->init(&context, zero_iv);
  size_t start = 0;
  for (size_t cut : cuts) {
    table->update(data.data() + start, cut - start, &context);
    start = cut;
  }
  table->update(data.data() + start, data.size() - start, &context);
  std::vector<uint8_t> digest(32);
  table->final(digest.data(), &context);
  return digest;
}

class Sha256TableTest : public ::testing::TestWithParam<NamedSha256Table> {};

TEST_P(Sha256TableTest, StandardVectors) {
  struct Vector {
    std::string message;
    const char* digest;
  };
  // The 56-byte message is the shortest length whose padding spills over: 56 + 1 + 8 is 65, one
  // more than a block. The million-byte entry sends many blocks through a single update.
  const Vector kVectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
       "mnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector& v : kVectors) {
    EXPECT_EQ(Hex(HashInPieces(GetParam().table, Bytes(v.message), {}, 0)), v.digest)
        << v.message.size() << " bytes";
  }
}

// Padding edges (55/56 bytes need one or two final blocks), block-straddling
// pieces, empty updates and the zero-state variant, against OpenSSL.
TEST_P(Sha256TableTest, MatchesOpenSslForEveryLengthAndSplit) {
  std::mt19937 random(256);
  for (size_t length = 0; length <= 300; ++length) {
    std::vector<uint8_t> data = RandomBytes(random, length);
    size_t a = random() % (length + 1), b = random() % (length + 1);
    // Sorting keeps the offsets in order, and repeating the lower one puts an empty update in the
    // middle of the message. Draws of 7 and 3 become {3, 3, 7}.
    std::vector<size_t> cuts = {std::min(a, b), std::min(a, b), std::max(a, b)};
    for (int zero_iv : {0, 1}) {
      EXPECT_EQ(Hex(HashInPieces(GetParam().table, data, cuts, zero_iv)),
                Hex(ReferenceSha256(data.data(), length, zero_iv)))
          << length << " bytes, cuts " << a << "," << b << ", zero_iv " << zero_iv;
    }
  }
}

TEST_P(Sha256TableTest, ByteByByteEqualsOneUpdate) {
  std::mt19937 random(7);
  std::vector<uint8_t> data = RandomBytes(random, 1000);
  std::vector<size_t> every_byte;
  // Offsets 1 to 999 give 999 one-byte updates, and the closing update supplies the last byte.
  for (size_t i = 1; i < data.size(); ++i) every_byte.push_back(i);
  EXPECT_EQ(Hex(HashInPieces(GetParam().table, data, every_byte, 0)),
            Hex(ReferenceSha256(data.data(), data.size(), false)));
}

// The byte count must carry into its high word across updates, or the
// length field of a message past 4 GiB is wrong. OpenSSL is put in the same
// state (its count is in bits) instead of hashing 4 GiB.
CORVENNA_ALLOW_DEPRECATED_BEGIN
TEST_P(Sha256TableTest, ByteCountCarriesPastFourGibibytes) {
  std::mt19937 random(32);
  std::vector<uint8_t> data = RandomBytes(random, 200);
  Sha256Context context;
  GetParam().table->init(&context, 0);
  // Set after init, which would otherwise overwrite it, and before any data. The value is 64 below
  // 2^32, a whole number of blocks, so the block buffer still counts as empty. The second 40-byte
  // update brings the total to 80 and carries.
  context.count_low = 0xFFFFFFC0;
  for (size_t i = 0; i < data.size(); i += 40) GetParam().table->update(&data[i], 40, &context);
  uint8_t ours[32];
  GetParam().table->final(ours, &context);

  SHA256_CTX reference;
  SHA256_Init(&reference);
  reference.Nl = 0xFFFFFE00;  // 0xFFFFFFC0 bytes in bits
  // Eight times 0xFFFFFFC0 is 0x7FFFFFE00, which does not fit in 32 bits; the 7 goes into the high
  // word and the rest into the low one.
  reference.Nh = 0x7;
  SHA256_Update(&reference, data.data(), data.size());
  uint8_t expected[32];
  SHA256_Final(expected, &reference);
  EXPECT_EQ(Hex(ours, 32), Hex(expected, 32));
}
CORVENNA_ALLOW_DEPRECATED_END

INSTANTIATE_TEST_SUITE_P(BothForms, Sha256TableTest, ::testing::ValuesIn(kSha256Tables), TableName);

TEST(Sha256DigestTest, ZeroIvFlagAnyNonZeroValueSelectsZeroState) {
  const std::vector<uint8_t> data = Bytes("vault password check");
  const std::string standard = Hex(ReferenceSha256(data.data(), data.size(), false));
  const std::string zero_state = Hex(ReferenceSha256(data.data(), data.size(), true));
  // If the two digests were equal, the loop below could not tell which starting state was used.
  ASSERT_NE(standard, zero_state);
  for (const NamedSha256Table& t : kSha256Tables) {
    ScopedSha256Table scope(t.table);
    // Both 0x01 and 0xFF must select the zero state, so the flag is tested for being non-zero, not
    // for one value or bit.
    for (uint8_t flag : {0x00, 0x01, 0xFF}) {
      uint8_t digest[32];
      Sha256Digest(nullptr, data.data(), uint32_t(data.size()), digest, flag);
      EXPECT_EQ(Hex(digest, 32), flag ? zero_state : standard) << t.name << " flag " << int(flag);
    }
  }
}

TEST(Sha256DigestTest, InPlaceDigestHashesTheOriginalBytes) {
  std::mt19937 random(1);
  for (const NamedSha256Table& t : kSha256Tables) {
    ScopedSha256Table scope(t.table);
    std::vector<uint8_t> buffer = RandomBytes(random, 32);
    // Taken before the call, which overwrites its own input with the digest.
    std::vector<uint8_t> expected = ReferenceSha256(buffer.data(), buffer.size(), false);
    Sha256Digest(nullptr, buffer.data(), 32, buffer.data(), 0);
    EXPECT_EQ(Hex(buffer), Hex(expected)) << t.name;
  }
}

TEST(Sha256DigestTest, DirectOneShotsMatchTheirTables) {
  std::mt19937 random(3);
  std::vector<uint8_t> data = RandomBytes(random, 777);
  const std::string expected = Hex(ReferenceSha256(data.data(), data.size(), false));
  uint8_t digest[32];
  // These two name their implementation directly, so no scope is needed. The 777 bytes are 12 full
  // blocks and 9 bytes over.
  Sha256Hash(digest, data.data(), data.size());
  EXPECT_EQ(Hex(digest, 32), expected);
  Sha256VectorHash(digest, data.data(), data.size());
  EXPECT_EQ(Hex(digest, 32), expected);
}

// Stands in for a CPU that reports leaf 1 as its highest basic leaf and has no feature bits set.
// Leaf 0 answers 1 so that a caller may go on to query leaf 1, where the SSE2 bit reads as zero.
void CpuidWithoutSse2(uint32_t leaf, uint32_t subleaf, uint32_t words[4]) {
  std::memset(words, 0, 4 * sizeof(uint32_t));
  if (leaf == 0) words[0] = 1;
}

TEST(Sha256SelectImplTest, ChoiceFollowsTheSse2Flag) {
  // Installs the table that is already active. The point is the destructor, which puts it back
  // after the selections below have changed it.
  ScopedSha256Table restore(Sha256ActiveTable.load());
  // Only the low byte of the result is taken as the answer.
  bool has_sse2 = (CpuHasSse2() & 0xFF) != 0;
  EXPECT_EQ(Sha256SelectImpl(), has_sse2 ? 0xFF : 0);
  EXPECT_EQ(Sha256ActiveTable.load(), has_sse2 ? &Sha256VectorTable : &Sha256ScalarTable);
  EXPECT_EQ(Sha256SelectImpl(), has_sse2 ? 0xFF : 0);  // repeating changes nothing
  EXPECT_EQ(Sha256ActiveTable.load(), has_sse2 ? &Sha256VectorTable : &Sha256ScalarTable);

  CpuSetCpuidForTesting(CpuidWithoutSse2);
  // Where SSE2 was found above, this call has to move back from the vector table to the scalar
  // one, so an earlier choice must not stick.
  EXPECT_EQ(Sha256SelectImpl(), 0);
  EXPECT_EQ(Sha256ActiveTable.load(), &Sha256ScalarTable);
  CpuSetCpuidForTesting(nullptr);
}

}  // namespace
}  // namespace corvenna
