/*
 * Checks the XTS unit functions for AES-256 and Camellia-256 against a published vector and
 * OpenSSL-based references, then checks the schedule buffers and what the functions leave on the
 * stack. Each cipher's functions sit in one XtsCipher record, so the same loops can drive both.
 * RunUnit builds a new schedule and transforms a copy of the data in place, and the known-answer
 * tests compare its result. AES runs are repeated for every table that AvailableAesTables returns,
 * with a ScopedAesTable held around both key set-up and use. The stack tests clear, call and probe
 * from a single frame, in that order.
 */
#include "crypto/xts.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "crypto/aes.h"
#include "crypto/camellia.h"
#include "tests/crypto/cipher_reference.h"
#include "tests/crypto/stack_probe.h"

namespace corvenna {
namespace {

using testing::AesTableCase;
using testing::AlignedBuffer;
using testing::Bytes;

// Lengths that cover one block, the eight-block groups of the AES-NI path
// with every remainder, and whole pages.
const uint32_t kLengths[] = {16,  32,  48,  112,  128,  144,  240,   256,  272,
                             496, 512, 528, 1008, 1024, 4096, 16400, 65536};
// Beside small numbers these fill the low 32 bits, put a different value in each byte, and set all
// 64 bits, so a unit number cut to 32 bits or stored in the wrong byte order gives a wrong tweak.
const uint64_t kUnits[] = {0, 1, 0xFF, 0xFFFFFFFFu, 0x123456789ABCDEF0ull, ~0ull};

using SetKey = void (*)(void*, uint8_t*, const uint8_t*, uint32_t);
using Unit = void (*)(void*, const uint8_t*, uint64_t, uint8_t*, uint32_t);

// One cipher's entry points under shared signatures. The algorithm value is what
// XtsScheduleBufferSize takes, so it has to belong to the same cipher as the four functions, or
// their schedule buffer gets the wrong size.
struct XtsCipher {
  const char* name;
  uint8_t algorithm;
  SetKey set_encrypt, set_decrypt;
  Unit encrypt, decrypt;
};

const XtsCipher kAes = {"aes",
                        kXtsAlgorithmAes256,
                        XtsAes256SetEncryptKey,
                        XtsAes256SetDecryptKey,
                        XtsAes256EncryptUnit,
                        XtsAes256DecryptUnit};
const XtsCipher kCamellia = {"camellia",
                             kXtsAlgorithmCamellia256,
                             XtsCamellia256SetEncryptKey,
                             XtsCamellia256SetDecryptKey,
                             XtsCamellia256EncryptUnit,
                             XtsCamellia256DecryptUnit};

// Runs a unit through a freshly set-up schedule buffer in a 16-byte aligned
// copy, as the vault engine does.
Bytes RunUnit(const XtsCipher& cipher, bool encrypt, const Bytes& key, uint64_t unit,
              const Bytes& data) {
  // A schedule is built for one direction, so the set-up function and the unit function have to be
  // picked by the same flag. The 64 key bytes are two 32-byte halves, the data key and then the
  // tweak key.
  AlignedBuffer schedule(XtsScheduleBufferSize(cipher.algorithm));
  (encrypt ? cipher.set_encrypt : cipher.set_decrypt)(nullptr, schedule.data(), key.data(), 64);
  // The unit functions overwrite their input, so the data is copied first and the caller can still
  // use it as an expected value.
  AlignedBuffer buffer(data.size());
  std::memcpy(buffer.data(), data.data(), data.size());
  (encrypt ? cipher.encrypt : cipher.decrypt)(nullptr, schedule.data(), unit, buffer.data(),
                                              uint32_t(data.size()));
  return buffer.bytes();
}

// The unit number as a little-endian 16-byte block: 0x123456789ABCDEF0 gives F0 DE BC 9A 78 56 34
// 12 and then eight zero bytes.
Bytes TweakBlock(uint64_t unit) {
  Bytes block(16, 0);
  for (int i = 0; i < 8; ++i) block[i] = uint8_t(unit >> (8 * i));
  return block;
}

// XTS around OpenSSL's Camellia-256-ECB, the reference for XTS-Camellia.
Bytes ReferenceXtsCamellia(bool encrypt, const Bytes& key, uint64_t unit, const Bytes& data) {
  // The tweak key encrypts even when the data is decrypted, hence the fixed true in the next call;
  // only the data key follows the direction.
  Bytes data_key(key.begin(), key.begin() + 32), tweak_key(key.begin() + 32, key.end());
  Bytes tweak =
      testing::OpenSslCipher(EVP_camellia_256_ecb(), true, tweak_key, nullptr, TweakBlock(unit));
  Bytes out;
  // The length has to be a multiple of 16, since each pass reads a full block.
  for (size_t offset = 0; offset < data.size(); offset += 16) {
    Bytes block(16);
    for (int i = 0; i < 16; ++i) block[i] = data[offset + i] ^ tweak[i];
    block = testing::OpenSslCipher(EVP_camellia_256_ecb(), encrypt, data_key, nullptr, block);
    for (int i = 0; i < 16; ++i) out.push_back(block[i] ^ tweak[i]);
    // Block n uses the encrypted unit number multiplied n times by x, so this step comes after the
    // block's second XOR. The multiplication is the tested library's own; the fixed values in the
    // XtsMulAlpha test are what vouch for it.
    XtsMulAlpha(tweak.data());
  }
  return out;
}

Bytes ReferenceXtsAes(bool encrypt, const Bytes& key, uint64_t unit, const Bytes& data) {
  // OpenSSL's XTS mode takes the 64-byte double key whole and the unencrypted tweak block as its
  // IV, which it encrypts itself with the second key half.
  Bytes iv = TweakBlock(unit);
  return testing::OpenSslCipher(EVP_aes_256_xts(), encrypt, key, iv.data(), data);
}

// The optional lets the table guard be constructed in SetUp from the test's parameter; it then
// lives until the fixture is destroyed after the test body.
class XtsAes : public ::testing::TestWithParam<AesTableCase> {
 protected:
  void SetUp() override { scoped_.emplace(GetParam().table); }
  std::optional<testing::ScopedAesTable> scoped_;
};

// IEEE 1619 XTS-AES-256 vector 10: 512-byte unit, sequence number 0xFF.
TEST_P(XtsAes, Ieee1619Vector10) {
  Bytes key = FromHex(
      "2718281828459045235360287471352662497757247093699959574966967627"
      "3141592653589793238462643383279502884197169399375105820974944592");
  Bytes plain(512);
  // The bytes count from 00 to FF twice, since the cast keeps i modulo 256.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i);
  Bytes cipher = FromHex(
      "1c3b3a102f770386e4836c99e370cf9bea00803f5e482357a4ae12d414a3e63b"
      "5d31e276f8fe4a8d66b317f9ac683f44680a86ac35adfc3345befecb4bb188fd"
      "5776926c49a3095eb108fd1098baec70aaa66999a72a82f27d848b21d4a741b0"
      "c5cd4d5fff9dac89aeba122961d03a757123e9870f8acf1000020887891429ca"
      "2a3e7a7d7df7b10355165c8b9a6d0a7de8b062c4500dc4cd120c0f7418dae3d0"
      "b5781c34803fa75421c790dfe1de1834f280d7667b327f6c8cd7557e12ac3a0f"
      "93ec05c52e0493ef31a12d3d9260f79a289d6a379bc70c50841473d1a8cc81ec"
      "583e9645e07b8d9670655ba5bbcfecc6dc3966380ad8fecb17b6ba02469a020a"
      "84e18e8f84252070c13e9f1f289be54fbc481457778f616015e1327a02b140f1"
      "505eb309326d68378f8374595c849d84f4c333ec4423885143cb47bd71c5edae"
      "9be69a2ffeceb1bec9de244fbe15992b11b77c040f12bd8f6a975a44a0f90c29"
      "a9abc3d4d893927284c58754cce294529f8614dcd2aba991925fedc4ae74ffac"
      "6e333b93eb4aff0479da9a410e4450e0dd7ae4c6e2910900575da401fc07059f"
      "645e8b7e9bfdef33943054ff84011493c27b3429eaedb4ed5376441a77ed4385"
      "1ad77f16f541dfd269d50d6a5f14fb0aab1cbb4c1550be97f7ab4066193c4caa"
      "773dad38014bd2092fa755c824bb5e54c4f36ffda9fcea70b9c6e693e148c151");
  // Each direction is compared with a fixed text on its own, so an error that encryption and
  // decryption share can't cancel out as it would in a round trip.
  EXPECT_EQ(RunUnit(kAes, true, key, 0xFF, plain), cipher);
  EXPECT_EQ(RunUnit(kAes, false, key, 0xFF, cipher), plain);
}

TEST_P(XtsAes, RandomUnitsMatchOpenSsl) {
  // A fixed seed makes a failing length and unit come back with the same key and data on the next
  // run.
  std::mt19937_64 random(1619);
  // 17 lengths by 6 unit numbers give 102 cases per table, each with its own key. The length 16400
  // is 1025 blocks: 128 groups of eight and one block over.
  for (uint32_t length : kLengths) {
    for (uint64_t unit : kUnits) {
      Bytes key = RandomBytes(random, 64), plain = RandomBytes(random, length);
      Bytes expected = ReferenceXtsAes(true, key, unit, plain);
      ASSERT_EQ(RunUnit(kAes, true, key, unit, plain), expected) << length << " unit " << unit;
      ASSERT_EQ(RunUnit(kAes, false, key, unit, expected), plain) << length << " unit " << unit;
    }
  }
}

// The generated name becomes part of the test's name, so googletest requires it to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tables, XtsAes, ::testing::ValuesIn(testing::AvailableAesTables()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XtsCamellia, RandomUnitsMatchXtsOverOpenSslCamellia) {
  std::mt19937_64 random(3713);
  for (uint32_t length : kLengths) {
    // Drops 16400 and 65536, which would take 1025 and 4096 calls for the data blocks of each
    // case.
    if (length > 4096) continue;  // the reference runs one OpenSSL call per block
    for (uint64_t unit : kUnits) {
      Bytes key = RandomBytes(random, 64), plain = RandomBytes(random, length);
      Bytes expected = ReferenceXtsCamellia(true, key, unit, plain);
      ASSERT_EQ(RunUnit(kCamellia, true, key, unit, plain), expected) << length << " " << unit;
      ASSERT_EQ(RunUnit(kCamellia, false, key, unit, expected), plain) << length << " " << unit;
    }
  }
}

// The schedule sizes every key record allocates, and the buffers that
// come with them.
TEST(XtsScheduleBuffer, SizedByAlgorithm) {
  // Two schedules back to back: 2 x 256 bytes for AES and 2 x 272 for Camellia, matching the
  // offsets that the next test checks.
  EXPECT_EQ(XtsScheduleBufferSize(kXtsAlgorithmAes256), 512u);
  EXPECT_EQ(XtsScheduleBufferSize(kXtsAlgorithmCamellia256), 544u);
  // An unknown algorithm has size 0, and allocation, tried here with 1, answers with null rather
  // than an empty block.
  for (uint8_t other : {0, 1, 3, 4, 5, 7, 0x22})
    EXPECT_EQ(XtsScheduleBufferSize(other), 0u) << int(other);
  EXPECT_EQ(XtsScheduleBufferAlloc(1), nullptr);
  for (uint8_t algorithm : {kXtsAlgorithmAes256, kXtsAlgorithmCamellia256}) {
    uint8_t* buffer = XtsScheduleBufferAlloc(algorithm);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 16, 0u);
    XtsScheduleBufferFree(buffer, algorithm);
  }
  // Freeing null has to be accepted, so that a buffer whose allocation failed can be released
  // without a test for it.
  XtsScheduleBufferFree(nullptr, kXtsAlgorithmAes256);
}

// Set-up stays inside its buffer, and the tweak schedule written second
// leaves the data schedule whole: both directions, both ciphers, every table.
TEST(XtsScheduleBuffer, SetUpStaysInsideAndKeepsBothSchedules) {
  std::mt19937_64 random(4);
  Bytes key = RandomBytes(random, 64);
  for (const AesTableCase& table : testing::AvailableAesTables()) {
    testing::ScopedAesTable scoped(table.table);
    for (const XtsCipher* cipher : {&kAes, &kCamellia}) {
      for (SetKey set_up : {cipher->set_encrypt, cipher->set_decrypt}) {
        // The buffer is exactly as large as the two schedules, so a write beyond them falls into
        // the surroundings that are checked.
        AlignedBuffer buffer(XtsScheduleBufferSize(cipher->algorithm));
        set_up(nullptr, buffer.data(), key.data(), 64);
        EXPECT_TRUE(buffer.SurroundingsUntouched()) << cipher->name << " " << table.name;
      }
      // Whole data and tweak schedules: a round trip through the buffers.
      Bytes plain = RandomBytes(random, 64);
      // The inner call encrypts and the outer one decrypts, each from its own newly built
      // schedule, so both set-up directions have to agree on the same keys.
      EXPECT_EQ(RunUnit(*cipher, false, key, 9, RunUnit(*cipher, true, key, 9, plain)), plain);
    }
  }
  // The documented layout: data schedule at byte 0, tweak schedule at 256
  // (AES) or 272 (Camellia), each still whole after the other was written.
  AlignedBuffer aes(512), camellia(544);
  XtsAes256SetEncryptKey(nullptr, aes.data(), key.data(), 64);
  XtsCamellia256SetEncryptKey(nullptr, camellia.data(), key.data(), 64);
  AesKeySchedule aes_data, aes_tweak;
  AesSetEncryptKey256(key.data(), &aes_data);
  AesSetEncryptKey256(key.data() + 32, &aes_tweak);
  // Only 240 of the 256 bytes are compared: AES-256 has 15 round keys of 16 bytes, which leaves 16
  // bytes before the tweak schedule.
  EXPECT_EQ(std::memcmp(aes.data(), &aes_data, 240), 0);
  EXPECT_EQ(std::memcmp(aes.data() + 256, &aes_tweak, 240), 0);
  CamelliaSubkeys camellia_data, camellia_tweak;
  CamelliaSetEncryptKey256(key.data(), &camellia_data);
  CamelliaSetEncryptKey256(key.data() + 32, &camellia_tweak);
  // Camellia-256 has 34 subkeys of 8 bytes, 272 in all, so the tweak schedule follows without a
  // gap.
  EXPECT_EQ(std::memcmp(camellia.data(), &camellia_data, 272), 0);
  EXPECT_EQ(std::memcmp(camellia.data() + 272, &camellia_tweak, 272), 0);
}

TEST(XtsMulAlpha, CarriesAcrossBytesHalvesAndTheTop) {
  // Bit 127 is the top bit of byte 15: shifted out, it comes back as 0x87 in byte 0, because x^128
  // reduces to x^7 + x^2 + x + 1. Bit 63 has to cross from byte 7 to byte 8, bit 7 from byte 0 to
  // byte 1, and bit 0 just doubles to 02.
  const struct {
    int bit_in;
    Bytes expected;
  } kCases[] = {
      {127, FromHex("87000000000000000000000000000000")},
      {63, FromHex("00000000000000000100000000000000")},
      {7, FromHex("00010000000000000000000000000000")},
      {0, FromHex("02000000000000000000000000000000")},
  };
  for (const auto& entry : kCases) {
    Bytes tweak(16, 0);
    // Bit 63, for example, sets byte 63 / 8 = 7 to 1 << 7 = 0x80.
    tweak[entry.bit_in / 8] = uint8_t(1 << (entry.bit_in % 8));
    XtsMulAlpha(tweak.data());
    EXPECT_EQ(tweak, entry.expected) << "bit " << entry.bit_in;
  }
}

// Units are whole blocks: an empty unit is left alone, and so is a tail
// shorter than a block, with the blocks before it still transformed.
TEST(XtsUnits, PartialTailAndEmptyUnitAreLeftUntouched) {
  std::mt19937_64 random(6);
  // 53 bytes: three whole blocks and a tail of five.
  Bytes key = RandomBytes(random, 64), data = RandomBytes(random, 48 + 5);
  for (const AesTableCase& table : testing::AvailableAesTables()) {
    testing::ScopedAesTable scoped(table.table);
    for (const XtsCipher* cipher : {&kAes, &kCamellia}) {
      AlignedBuffer schedule(XtsScheduleBufferSize(cipher->algorithm));
      cipher->set_encrypt(nullptr, schedule.data(), key.data(), 64);
      Bytes unit = data;
      // Both calls work on the same copy, so this one has to leave it equal to data for the
      // comparisons after the second call to mean anything.
      cipher->encrypt(nullptr, schedule.data(), 3, unit.data(), 0);
      EXPECT_EQ(unit, data);
      cipher->encrypt(nullptr, schedule.data(), 3, unit.data(), uint32_t(unit.size()));
      // A separate run over exactly 48 bytes gives the expected blocks. The tail must not change
      // how the blocks before it are encrypted, as ciphertext stealing would.
      Bytes whole = RunUnit(*cipher, true, key, 3, Bytes(data.begin(), data.begin() + 48));
      EXPECT_EQ(Bytes(unit.begin(), unit.begin() + 48), whole) << cipher->name;
      EXPECT_EQ(Bytes(unit.begin() + 48, unit.end()), Bytes(data.begin() + 48, data.end()));
    }
  }
}

// The tweaks of a unit, in order: the encrypted unit number, then each
// multiplied by x.
std::vector<Bytes> UnitTweaks(const XtsCipher& cipher, const Bytes& key, uint64_t unit,
                              uint32_t blocks) {
  // The second key half is expanded for encryption whichever way the unit runs, because XTS
  // encrypts the unit number in both directions.
  Bytes tweak(16);
  if (cipher.algorithm == kXtsAlgorithmAes256) {
    AesKeySchedule schedule;
    AesSetEncryptKey256(key.data() + 32, &schedule);
    AesEncrypt256(TweakBlock(unit).data(), &schedule, tweak.data());
  } else {
    CamelliaSubkeys schedule;
    CamelliaSetEncryptKey256(key.data() + 32, &schedule);
    CamelliaEncrypt256(TweakBlock(unit).data(), &schedule, tweak.data());
  }
  std::vector<Bytes> tweaks;
  // Each tweak is stored before it is multiplied, so the first entry is the encrypted unit number
  // itself; a 512-byte unit has 32 entries.
  for (uint32_t i = 0; i < blocks; ++i, XtsMulAlpha(tweak.data())) tweaks.push_back(tweak);
  return tweaks;
}

// Tweaks are key material: after a unit they are found nowhere on the
// stack, in either direction, with either AES table and with Camellia.
TEST(XtsUnits, LeaveNoTweakOnTheStack) {
  CORVENNA_SKIP_STACK_PROBE_UNLESS_OPTIMISED();
  std::mt19937_64 random(12);
  Bytes key = RandomBytes(random, 64);
  const uint32_t kLength = 512;
  for (const AesTableCase& table : testing::AvailableAesTables()) {
    testing::ScopedAesTable scoped(table.table);
    for (const XtsCipher* cipher : {&kAes, &kCamellia}) {
      // Computed before ClearStackBelow, since this helper may leave the same tweaks in its own
      // frames. The vectors keep their bytes on the heap, where the probe doesn't look.
      std::vector<Bytes> tweaks = UnitTweaks(*cipher, key, 77, kLength / 16);
      for (bool encrypt : {true, false}) {
        AlignedBuffer schedule(XtsScheduleBufferSize(cipher->algorithm));
        (encrypt ? cipher->set_encrypt : cipher->set_decrypt)(nullptr, schedule.data(), key.data(),
                                                              64);
        Bytes data = RandomBytes(random, kLength);
        AlignedBuffer unit(kLength);
        std::memcpy(unit.data(), data.data(), kLength);
        // Comes after the schedule set-up and the copying, right before the unit call, so that
        // traces of the earlier steps aren't blamed on it. Wrapping one of the three calls in a
        // helper would shift its frames against the others.
        testing::ClearStackBelow();
        (encrypt ? cipher->encrypt : cipher->decrypt)(nullptr, schedule.data(), 77, unit.data(),
                                                      kLength);
        EXPECT_FALSE(testing::StackBelowHoldsAny(tweaks))
            << cipher->name << " " << table.name << (encrypt ? " encrypt" : " decrypt");
      }
    }
  }
}

// The key as it may sit in memory: each 8-byte piece as given, with each
// 32-bit half byte-swapped, and byte-swapped whole (Camellia reads its key as
// big-endian 32- and 64-bit words).
std::vector<Bytes> KeyPieces(const Bytes& key) {
  std::vector<Bytes> pieces;
  for (size_t offset = 0; offset < key.size(); offset += 8) {
    // For 01 02 03 04 05 06 07 08 the three forms are that order, 04 03 02 01 08 07 06 05, and 08
    // 07 06 05 04 03 02 01. A 64-byte key gives 8 pieces and so 24 patterns; its length has to be
    // a multiple of 8.
    Bytes raw(key.begin() + offset, key.begin() + offset + 8), words = raw, whole = raw;
    std::reverse(words.begin(), words.begin() + 4);
    std::reverse(words.begin() + 4, words.end());
    std::reverse(whole.begin(), whole.end());
    pieces.insert(pieces.end(), {raw, words, whole});
  }
  return pieces;
}

// Key set-up leaves no piece of the key on the stack, for either cipher,
// direction and AES table.
TEST(XtsScheduleBuffer, SetUpLeavesNoKeyOnTheStack) {
  CORVENNA_SKIP_STACK_PROBE_UNLESS_OPTIMISED();
  std::mt19937_64 random(13);
  Bytes key = RandomBytes(random, 64);
  // Eight-byte pieces rather than the whole key, so that one 64-bit register spilled to the stack
  // is enough to fail the test.
  std::vector<Bytes> pieces = KeyPieces(key);
  for (const AesTableCase& table : testing::AvailableAesTables()) {
    testing::ScopedAesTable scoped(table.table);
    for (const XtsCipher* cipher : {&kAes, &kCamellia}) {
      for (bool encrypt : {true, false}) {
        AlignedBuffer schedule(XtsScheduleBufferSize(cipher->algorithm));
        SetKey set_up = encrypt ? cipher->set_encrypt : cipher->set_decrypt;
        set_up(nullptr, schedule.data(), key.data(), 64);  // warm-up, see stack_probe.h
        testing::ClearStackBelow();
        // Repeats the set-up into the same buffer; what the warm-up left has been cleared, so only
        // this run is judged.
        set_up(nullptr, schedule.data(), key.data(), 64);
        EXPECT_FALSE(testing::StackBelowHoldsAny(pieces))
            << cipher->name << " " << table.name << (encrypt ? " encrypt" : " decrypt");
      }
    }
  }
}

}  // namespace
}  // namespace corvenna
