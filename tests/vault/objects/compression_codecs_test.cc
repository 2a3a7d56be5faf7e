/*
 * Checks the block compressors and their settings: normalising method, level and cluster size, the
 * run-length code byte by byte, zlib round trips, and the calls into caller-supplied hooks. The
 * codec tests go through Encode and Decode, which copy the input into an exactly sized heap block
 * and hand the codec a length that is both the room given and the length produced. Encode turns
 * "not compressed" into an empty result, which is unambiguous because even empty data encodes to
 * an end mark of two bytes. The hook tests call the block functions directly from a fixture, since
 * they also check the raw flag and length, and a FakeHooks object serves as both script and record
 * of the hook calls.
 */
#include "vault/objects/compression_codecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

using Bytes = std::vector<uint8_t>;

// A heap block of exactly the given size, so that ASan reports any access
// past its end (a vector's spare capacity would hide it).
class ExactBuffer {
 public:
  // Allocates through the size constructor first, so data_ exists before the copy. An empty vector
  // gives a block of zero bytes, where reading or writing even one byte is out of bounds.
  explicit ExactBuffer(const Bytes& bytes) : ExactBuffer(static_cast<uint32_t>(bytes.size())) {
    std::copy(bytes.begin(), bytes.end(), data_.get());
  }
  explicit ExactBuffer(uint32_t size) : data_(new uint8_t[size]), size_(size) {}

  uint8_t* data() const { return data_.get(); }
  uint32_t size() const { return size_; }
  Bytes Prefix(uint32_t length) const { return Bytes(data_.get(), data_.get() + length); }

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint32_t size_;
};

// Encodes into exactly capacity bytes; the result is empty when the data
// was not compressed.
Bytes Encode(uint8_t method, const Bytes& data, uint32_t capacity, int* result = nullptr) {
  // The capacity parameter is a local copy with two roles: here it sizes the destination, and
  // after the call it holds the encoded length.
  ExactBuffer source(data), destination(capacity);
  // Starts true so that the codec has to clear it: if an error path left it alone, the returned
  // prefix would not be empty and the tests for refused input would fail.
  bool compressed = true;
  int code = CompressBlock(nullptr, method, 6, source.data(), source.size(), destination.data(),
                           &capacity, &compressed);
  if (result != nullptr) *result = code;
  // A caller that passes result takes over judging the code; for the others an error fails the
  // test here.
  EXPECT_TRUE(code == kVaultOk || result != nullptr) << code;
  return compressed ? destination.Prefix(capacity) : Bytes();
}

Bytes RunLengthEncode(const Bytes& data, uint32_t capacity) {
  return Encode(kCompressionRunLength, data, capacity);
}

// Room for the worst case: every input byte a single 0xFF.
uint32_t AmpleRoom(const Bytes& data) {
  // Three bytes for a lone 0xFF (mark, count 1, the byte), two for the end mark, and one to spare
  // because a run-length result that exactly fills its room is refused. One 0xFF encodes to 5
  // bytes and gets room for 6.
  return static_cast<uint32_t>(3 * data.size() + 3);
}

// Decodes into exactly size bytes and returns the codec's code. Only success assigns decoded; a
// failure leaves the caller's old contents and must also leave the in-out length at size.
int Decode(uint8_t method, const Bytes& encoded, uint32_t size, Bytes* decoded) {
  ExactBuffer source(encoded), destination(size);
  uint32_t length = size;
  int result =
      DecompressBlock(nullptr, method, source.data(), source.size(), destination.data(), &length);
  if (result != kVaultOk) {
    EXPECT_EQ(length, size) << "a failed decode changed the length";
    return result;
  }
  EXPECT_LE(length, size);
  *decoded = destination.Prefix(length);
  return result;
}

Bytes Repeated(uint8_t byte, size_t count) {
  // Parentheses pick the count-and-value constructor; braces would be taken as a list of two
  // elements.
  return Bytes(count, byte);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Takes the generator by reference, so successive calls continue one sequence and a fixed seed
// reproduces the whole test.
Bytes RandomBytes(std::mt19937& random, size_t count) {
  Bytes bytes(count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// Runs of 1 to 300 bytes from a small alphabet that includes 0xFF.
Bytes RunHeavyBytes(std::mt19937& random, size_t count) {
  constexpr uint8_t kAlphabet[] = {0x00, 0x20, 0x61, 0xFE, 0xFF};
  Bytes bytes;
  while (bytes.size() < count) {
    uint8_t byte = kAlphabet[random() % std::size(kAlphabet)];
    // The minimum trims the last run so that the result has exactly count bytes. Neighbouring runs
    // may draw the same byte and merge, so a run in the data can be longer than 300.
    size_t run = std::min<size_t>(1 + random() % 300, count - bytes.size());
    bytes.insert(bytes.end(), run, byte);
  }
  return bytes;
}

// The context behind both reversing hooks. A test sets the result fields to script the next call
// and reads the seen fields afterwards; level_seen stays -1 until the compress hook has run.
struct FakeHooks {
  void* context_seen = nullptr;
  int level_seen = -1;
  int compress_result = kVaultOk;
  int decompress_result = kVaultOk;
  uint32_t reported_length = 0;  // 0: the real length
};

// Stores the data reversed, so that a hand-back through the wrong path
// would show.
int ReversingCompress(void* context, const void* source, uint32_t length, void* destination,
                      uint32_t* destination_length, int level) {
  auto* fake = static_cast<FakeHooks*>(context);
  fake->context_seen = context;
  fake->level_seen = level;
  // A scripted failure returns after the context and level are recorded but before the destination
  // is touched.
  if (fake->compress_result != kVaultOk) return fake->compress_result;
  if (length > *destination_length) return kVaultBufferTooSmall;
  auto* in = static_cast<const uint8_t*>(source);
  // Copies the real length whatever reported_length says, so a test can have the hook claim 9
  // bytes after writing 6 and see how the caller treats the claim.
  std::reverse_copy(in, in + length, static_cast<uint8_t*>(destination));
  *destination_length = fake->reported_length != 0 ? fake->reported_length : length;
  return kVaultOk;
}

// Reversing twice restores the order, so this undoes ReversingCompress with the same checks and
// the same scripted length.
int ReversingDecompress(void* context, const void* source, uint32_t length, void* destination,
                        uint32_t* destination_length) {
  auto* fake = static_cast<FakeHooks*>(context);
  if (fake->decompress_result != kVaultOk) return fake->decompress_result;
  if (length > *destination_length) return kVaultBufferTooSmall;
  auto* in = static_cast<const uint8_t*>(source);
  std::reverse_copy(in, in + length, static_cast<uint8_t*>(destination));
  *destination_length = fake->reported_length != 0 ? fake->reported_length : length;
  return kVaultOk;
}

struct Settings {
  uint8_t method, level, blocks;
  bool operator==(const Settings&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Settings& s) {
  // The unary plus promotes each uint8_t to int; without it a failure message would show raw
  // characters instead of numbers.
  return out << "(" << +s.method << ", " << +s.level << ", " << +s.blocks << ")";
}

// The rows fix these rules: method 1 becomes 3, level 0 becomes 6 for zlib, cluster 0 becomes 16,
// and a cluster must otherwise be a power of two from 2 to 128. Method 0 ignores the other two
// values and yields level 0 and cluster 1. A refusal changes nothing, not even a value already
// resolved: {1, 10, 16} keeps method 1 although its level is judged by zlib's limit.
TEST(CompressionSettings, NormalisesOrRefusesWithoutChangingTheValues) {
  enum Hooks { kNoHooks, kBothHooks, kCompressOnly };
  const int kRefused = kVaultInvalidParameter;
  struct Case {
    const char* what;
    Hooks hooks;
    Settings given;
    int result;
    Settings normal;  // equal to given when refused
  } cases[] = {
      {"default method and values", kNoHooks, {1, 0, 0}, kVaultOk, {3, 6, 16}},
      {"zlib level above 9", kNoHooks, {3, 10, 16}, kRefused, {3, 10, 16}},
      {"default method, level above 9", kNoHooks, {1, 10, 16}, kRefused, {1, 10, 16}},
      {"zlib level 1, smallest cluster", kNoHooks, {3, 1, 2}, kVaultOk, {3, 1, 2}},
      {"zlib level 9, largest cluster", kNoHooks, {3, 9, 128}, kVaultOk, {3, 9, 128}},
      {"run-length level is 1", kNoHooks, {4, 7, 8}, kVaultOk, {4, 1, 8}},
      {"cluster not a power of two", kNoHooks, {3, 6, 3}, kRefused, {3, 6, 3}},
      {"cluster of one block", kNoHooks, {4, 0, 1}, kRefused, {4, 0, 1}},
      {"cluster above 128", kNoHooks, {4, 0, 255}, kRefused, {4, 0, 255}},
      {"no compression", kNoHooks, {0, 5, 8}, kVaultOk, {0, 0, 1}},
      {"no compression ignores a bad cluster", kNoHooks, {0, 12, 3}, kVaultOk, {0, 0, 1}},
      {"hooks method without hooks", kNoHooks, {2, 5, 4}, kVaultNoCustomCompression, {2, 5, 4}},
      {"only a compress hook", kCompressOnly, {2, 5, 4}, kVaultNoCustomCompression, {2, 5, 4}},
      {"hooks keep their level", kBothHooks, {2, 200, 0}, kVaultOk, {2, 200, 16}},
      {"hooks, bad cluster", kBothHooks, {2, 5, 6}, kRefused, {2, 5, 6}},
      {"unknown method", kBothHooks, {5, 1, 16}, kRefused, {5, 1, 16}},
      {"unknown method 255", kBothHooks, {255, 1, 16}, kRefused, {255, 1, 16}},
  };
  FakeHooks fake;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row so that hooks set by an earlier row cannot linger; rows without
    // hooks use it as constructed.
    CompressionHooks hooks;
    if (c.hooks == kBothHooks) {
      CompressionHooksSet(&hooks, &fake, ReversingCompress, ReversingDecompress);
    } else if (c.hooks == kCompressOnly) {
      CompressionHooksSet(&hooks, &fake, ReversingCompress, nullptr);
    }
    // The function edits its arguments in place, so it works on a copy and the table row stays
    // intact.
    Settings s = c.given;
    EXPECT_EQ(NormalizeCompressionSettings(&hooks, &s.method, &s.level, &s.blocks), c.result);
    EXPECT_EQ(s, c.normal);
  }
}

TEST(CompressionSettings, NullHooksMeanNoHooks) {
  // Level and cluster are valid, which leaves the missing hooks as the only reason to refuse.
  uint8_t method = kCompressionHooks, level = 1, blocks = 16;
  EXPECT_EQ(NormalizeCompressionSettings(nullptr, &method, &level, &blocks),
            kVaultNoCustomCompression);
}

// A run is 0xFF, a count in groups of seven bits with the lowest first, then the byte; count 0 is
// the end mark. For 200 the low seven bits are 72, written as 0xC8 with the continuation bit,
// followed by 1: 72 + 128 = 200. Runs are coded from length four on, but 0xFF at length one too,
// since a plain 0xFF would read as a run mark.
TEST(RunLengthCodec, EncodesTheKnownVectors) {
  struct Case {
    const char* what;
    Bytes data;
    Bytes encoded;
  } cases[] = {
      {"run of four, then a single byte",
       {0x61, 0x61, 0x61, 0x61, 0x62},
       {0xFF, 0x04, 0x61, 0x62, 0xFF, 0x00}},
      {"run of 200", Repeated(0x37, 200), {0xFF, 0xC8, 0x01, 0x37, 0xFF, 0x00}},
      {"single 0xFF", {0xFF}, {0xFF, 0x01, 0xFF, 0xFF, 0x00}},
      {"two 0xFF", {0xFF, 0xFF}, {0xFF, 0x02, 0xFF, 0xFF, 0x00}},
      {"three repeats stay plain", {0x61, 0x61, 0x61}, {0x61, 0x61, 0x61, 0xFF, 0x00}},
      {"empty input is the end mark", {}, {0xFF, 0x00}},
      {"run of 127, one count byte", Repeated(0x00, 127), {0xFF, 0x7F, 0x00, 0xFF, 0x00}},
      {"run of 128, two count bytes", Repeated(0x00, 128), {0xFF, 0x80, 0x01, 0x00, 0xFF, 0x00}},
      {"run of 16384, three count bytes",
       Repeated(0xFE, 16384),
       {0xFF, 0x80, 0x80, 0x01, 0xFE, 0xFF, 0x00}},
      {"runs and plain bytes mixed",
       Concat({{0x01, 0x02, 0x02}, Repeated(0x03, 5), {0xFF, 0x04}}),
       {0x01, 0x02, 0x02, 0xFF, 0x05, 0x03, 0xFF, 0x01, 0xFF, 0x04, 0xFF, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunLengthEncode(c.data, AmpleRoom(c.data)), c.encoded);
    Bytes decoded;
    // The destination has exactly the plain size, so the decoder must still accept the end mark
    // once no room is left.
    ASSERT_EQ(
        Decode(kCompressionRunLength, c.encoded, static_cast<uint32_t>(c.data.size()), &decoded),
        kVaultOk);
    EXPECT_EQ(decoded, c.data);
  }
}

TEST(RunLengthCodec, DataWithoutLongRunsIsStoredPlain) {
  Bytes data;
  // Values stay at 250 or below, so 0xFF never occurs, and no byte repeats four times in a row;
  // nothing here qualifies for a run.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<uint8_t>(i % 7 == 0 ? 9 : i % 251));
  // Grows by exactly the end mark, so it never fits the room of the plain data.
  EXPECT_EQ(RunLengthEncode(data, AmpleRoom(data)).size(), data.size() + 2);
  // The 1000 bytes would need 1002, so the encoder has to give up.
  EXPECT_TRUE(RunLengthEncode(data, static_cast<uint32_t>(data.size())).empty());
}

TEST(RunLengthCodec, ResultFillingTheCapacityExactlyIsNotCompressed) {
  const Bytes data = Concat({Repeated(0x41, 50), {0x01, 0x02}, Repeated(0xFF, 9)});
  const Bytes encoded = RunLengthEncode(data, AmpleRoom(data));
  const uint32_t size = static_cast<uint32_t>(encoded.size());
  // Three bytes for the run of 50, two plain bytes, three for the run of 0xFF and two for the end
  // mark. The capacities below depend on this sum.
  ASSERT_EQ(size, 10u);
  // One byte more than the result is the smallest room that works. The zlib codec differs: its
  // result may fill the capacity.
  EXPECT_EQ(RunLengthEncode(data, size + 1), encoded);
  // Capacities that cut the end mark, the last run, or everything.
  for (uint32_t capacity : {size, size - 1, size - 2, 3u, 1u, 0u}) {
    SCOPED_TRACE(capacity);
    EXPECT_TRUE(RunLengthEncode(data, capacity).empty());
  }
}

TEST(RunLengthCodec, RoundTripsRandomAndRunHeavyData) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{4095}, size_t{65536}}) {
      SCOPED_TRACE(testing::Message() << "length " << length);
      // Elements of a braced list are evaluated left to right, so the draws from the generator
      // come in a fixed order.
      for (const Bytes& data : {RandomBytes(random, length), RunHeavyBytes(random, length)}) {
        const Bytes encoded = RunLengthEncode(data, AmpleRoom(data));
        // Holds for length 0 as well, where the encoding is just the end mark.
        ASSERT_FALSE(encoded.empty());
        Bytes decoded;
        ASSERT_EQ(
            Decode(kCompressionRunLength, encoded, static_cast<uint32_t>(data.size()), &decoded),
            kVaultOk);
        EXPECT_EQ(decoded, data);
        // With no data, size() - 1 below would wrap around to a huge destination size.
        if (data.empty()) continue;
        // One byte too few must be an error, not a shortened result.
        EXPECT_EQ(Decode(kCompressionRunLength, encoded, static_cast<uint32_t>(data.size() - 1),
                         &decoded),
                  kVaultDecompressionFailed);
      }
    }
  }
}

TEST(RunLengthCodec, RunHeavyDataShrinksIntoTheRoomOfItsPlainForm) {
  std::mt19937 random(5);
  const Bytes data = RunHeavyBytes(random, 16 * 4064);
  const Bytes encoded = RunLengthEncode(data, static_cast<uint32_t>(data.size()));
  ASSERT_FALSE(encoded.empty());
  // A run averages about 150 bytes and takes at most four encoded bytes up to length 300. That
  // makes roughly 430 runs and 1,700 bytes for the 65,024 here, against a limit of 3,251.
  EXPECT_LT(encoded.size(), data.size() / 20);
}

// Covers input that ends too early, output that does not fit, and counts outside 32 bits. In the
// wrap row one byte is already written and the count is 2^32 - 1, so a 32-bit sum would be 0 and
// pass a naive end check. A count of 2^32 cut to 32 bits would be 0 and look like the end mark.
TEST(RunLengthCodec, DecoderRefusesMalformedInput) {
  struct Case {
    const char* what;
    Bytes encoded;
    // Room offered to the decoder. Rows about truncated input get 16, more than they could fill,
    // so only the input can cause the refusal.
    uint32_t size;
  } cases[] = {
      {"empty input", {}, 16},
      {"plain bytes without end mark", {0x61, 0x62}, 16},
      {"run without end mark", {0xFF, 0x04, 0x61}, 16},
      {"input ends at the run mark", {0x61, 0xFF}, 16},
      {"count runs past the input", {0xFF, 0x84}, 16},
      {"end mark cut after its first count byte", {0x61, 0xFF, 0x80}, 16},
      {"run byte missing", {0xFF, 0x04}, 16},
      {"run past the end", {0xFF, 0x05, 0x61, 0xFF, 0x00}, 4},
      {"run past the end after plain bytes", {0x61, 0x61, 0xFF, 0x03, 0x62, 0xFF, 0x00}, 4},
      {"plain byte past the end", {0x61, 0x62, 0xFF, 0x00}, 1},
      {"any byte into no room", {0x00, 0xFF, 0x00}, 0},
      {"largest count, past the end", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x61, 0xFF, 0x00}, 64},
      {"count that would wrap the end check",
       {0x61, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x62, 0xFF, 0x00},
       2},
      {"count of 2^32", {0xFF, 0x80, 0x80, 0x80, 0x80, 0x10, 0x61, 0xFF, 0x00}, 64},
      {"count of 33 bits", {0xFF, 0x81, 0x80, 0x80, 0x80, 0x7F, 0x61, 0xFF, 0x00}, 64},
      {"count longer than five bytes", {0xFF, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 0x61}, 64},
      {"endless count", Concat({{0xFF}, Repeated(0x80, 64)}), 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes decoded;
    EXPECT_EQ(Decode(kCompressionRunLength, c.encoded, c.size, &decoded),
              kVaultDecompressionFailed);
  }
}

// The bytes after the end mark would fail if read: 0x63 has no room left and the last 0xFF starts
// an unfinished run. The run of three also shows that the decoder accepts runs shorter than the
// encoder writes for ordinary bytes.
TEST(RunLengthCodec, DecoderStopsAtTheEndMark) {
  Bytes decoded;
  ASSERT_EQ(
      Decode(kCompressionRunLength, {0x61, 0xFF, 0x03, 0x62, 0xFF, 0x00, 0x63, 0xFF}, 4, &decoded),
      kVaultOk);
  EXPECT_EQ(decoded, (Bytes{0x61, 0x62, 0x62, 0x62}));
}

TEST(ZlibCodec, RoundTripsAndStoresPlainWhatDoesNotShrink) {
  std::mt19937 random(7);
  const Bytes runs = RunHeavyBytes(random, 65024);
  const uint32_t room = static_cast<uint32_t>(runs.size());
  const Bytes encoded = Encode(kCompressionZlib, runs, room);
  ASSERT_FALSE(encoded.empty());
  EXPECT_LT(encoded.size(), runs.size() / 10);
  Bytes decoded;
  ASSERT_EQ(Decode(kCompressionZlib, encoded, room, &decoded), kVaultOk);
  EXPECT_EQ(decoded, runs);

  const Bytes noise = RandomBytes(random, 65024);
  int result = -1;
  // Noise that does not shrink is an outcome, not an error: the result is empty while the code
  // stays kVaultOk.
  EXPECT_TRUE(Encode(kCompressionZlib, noise, room, &result).empty());
  EXPECT_EQ(result, kVaultOk);
}

// The boundary lies one byte lower than for run-length: a capacity equal to the result's size
// succeeds, and one byte less reports "not compressed" without an error.
TEST(ZlibCodec, ResultMustFitTheCapacity) {
  const Bytes data = Repeated(0x55, 4096);
  const Bytes encoded = Encode(kCompressionZlib, data, 4096);
  const uint32_t size = static_cast<uint32_t>(encoded.size());
  ASSERT_GT(size, 0u);
  EXPECT_EQ(Encode(kCompressionZlib, data, size), encoded);
  int result = -1;
  EXPECT_TRUE(Encode(kCompressionZlib, data, size - 1, &result).empty());
  EXPECT_EQ(result, kVaultOk);
}

TEST(ZlibCodec, DecoderRefusesDamagedInput) {
  const Bytes data = Concat({Repeated(0x01, 3000), Repeated(0x02, 3000)});
  const Bytes encoded = Encode(kCompressionZlib, data, 6000);
  ASSERT_FALSE(encoded.empty());
  // A copy is damaged because encoded itself must stay intact for the last row, where only the
  // destination, one byte short of 6000, is wrong.
  Bytes flipped = encoded;
  flipped[encoded.size() / 2] ^= 0x10;
  struct Case {
    const char* what;
    Bytes encoded;
    uint32_t size;
  } cases[] = {
      {"empty input", {}, 6000},
      {"truncated", Bytes(encoded.begin(), encoded.end() - 5), 6000},
      {"a bit flipped", flipped, 6000},
      {"not zlib at all", {0x61, 0x62, 0x63, 0x64}, 6000},
      {"destination too small", encoded, 5999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes decoded;
    EXPECT_EQ(Decode(kCompressionZlib, c.encoded, c.size, &decoded), kVaultDecompressionFailed);
  }
}

// The block functions want a resolved method. The default is a settings value that
// NormalizeCompressionSettings replaces beforehand, so here it is refused like an unknown number.
// Compressing reports a bad parameter, decompressing a failed decompression.
TEST(CompressionDispatch, UnknownMethods) {
  const Bytes data = Repeated(0x00, 64);
  for (uint8_t method :
       {uint8_t{kCompressionNone}, uint8_t{kCompressionDefault}, uint8_t{5}, uint8_t{0xFF}}) {
    SCOPED_TRACE(static_cast<int>(method));
    int result = kVaultOk;
    EXPECT_TRUE(Encode(method, data, 64, &result).empty());
    EXPECT_EQ(result, kVaultInvalidParameter);
    Bytes decoded;
    EXPECT_EQ(Decode(method, data, 64, &decoded), kVaultDecompressionFailed);
  }
}

// Holds hooks wired to fake_ and the buffers for one test; gtest builds a new object per test, so
// scripted results do not carry over. hooks_ keeps the address of fake_, which lives as long as
// the fixture.
class CompressionHooksTest : public testing::Test {
 protected:
  CompressionHooksTest() {
    CompressionHooksSet(&hooks_, &fake_, ReversingCompress, ReversingDecompress);
  }

  // Leaves the in-out length in capacity_ for the test to inspect. The capacity must not exceed
  // the 16 bytes of out_, because the hook trusts it as the room available.
  int Compress(uint32_t capacity, bool* compressed) {
    capacity_ = capacity;
    return CompressBlock(&hooks_, kCompressionHooks, 42, data_.data(),
                         static_cast<uint32_t>(data_.size()), out_.data(), &capacity_, compressed);
  }
  // Writes to out_ as well, so source must be a separate buffer; size has the same limit of 16,
  // and length_ receives the decoded length.
  int Decompress(const Bytes& source, uint32_t size) {
    length_ = size;
    return DecompressBlock(&hooks_, kCompressionHooks, source.data(),
                           static_cast<uint32_t>(source.size()), out_.data(), &length_);
  }

  FakeHooks fake_;
  CompressionHooks hooks_;
  // Six different values, so the reversed form cannot be mistaken for the original.
  Bytes data_ = {1, 2, 3, 4, 5, 6};
  Bytes out_ = Bytes(16);
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
};

TEST_F(CompressionHooksTest, StoresWhatTheHookReturnsAndHandsItBack) {
  bool compressed = false;
  // Room for exactly the six bytes: a hook result that fills the capacity counts as compressed.
  ASSERT_EQ(Compress(6, &compressed), kVaultOk);
  EXPECT_TRUE(compressed);
  EXPECT_EQ(capacity_, 6u);
  EXPECT_EQ(fake_.context_seen, &fake_);
  EXPECT_EQ(fake_.level_seen, 42);
  // Copied out because Decompress overwrites out_.
  const Bytes stored(out_.begin(), out_.begin() + capacity_);
  EXPECT_EQ(stored, (Bytes{6, 5, 4, 3, 2, 1}));
  ASSERT_EQ(Decompress(stored, 16), kVaultOk);
  EXPECT_EQ(length_, 6u);
  EXPECT_EQ(Bytes(out_.begin(), out_.begin() + 6), data_);
}

// Finding no room is a normal "not compressed", whether the hook says so or its reported length
// exceeds the capacity; other errors reach the caller unchanged. In the first row the fake itself
// returns kVaultBufferTooSmall, since 6 bytes do not fit in 5.
TEST_F(CompressionHooksTest, CompressOutcomes) {
  struct Case {
    const char* what;
    int hook_result;
    uint32_t reported_length;
    uint32_t capacity;
    int result;
    bool compressed;
  } cases[] = {
      {"hook finds no room", kVaultOk, 0, 5, kVaultOk, false},
      {"hook's -22 is not an error", kVaultBufferTooSmall, 0, 16, kVaultOk, false},
      {"reported length beyond the capacity", kVaultOk, 9, 8, kVaultOk, false},
      {"reported length at the capacity", kVaultOk, 8, 8, kVaultOk, true},
      {"other hook failures pass up", kVaultOutOfMemory, 0, 16, kVaultOutOfMemory, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.compress_result = c.hook_result;
    fake_.reported_length = c.reported_length;
    // Starts as the opposite of the expected value, so the call must write the flag in each row,
    // the failing one included.
    bool compressed = !c.compressed;
    EXPECT_EQ(Compress(c.capacity, &compressed), c.result);
    EXPECT_EQ(compressed, c.compressed);
    // Without compression the capacity comes back untouched: a claim of 9 against room for 8
    // leaves 8. With it the hook's claim is taken as the length, 8 here although 6 bytes were
    // written.
    EXPECT_EQ(capacity_, c.compressed ? c.reported_length : c.capacity);
  }
}

// Unlike compression, the hook's own code is not passed up: each failure becomes
// kVaultDecompressionFailed. A claim of 17 bytes for a destination of 16 counts as one, and the
// length stays 16.
TEST_F(CompressionHooksTest, DecompressFailuresGiveMinus23) {
  struct Case {
    const char* what;
    int hook_result;
    uint32_t reported_length;
  } cases[] = {
      {"hook fails", kVaultCorrupted, 0},
      {"hook's -22", kVaultBufferTooSmall, 0},
      {"hook reports more than the destination holds", kVaultOk, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.decompress_result = c.hook_result;
    fake_.reported_length = c.reported_length;
    EXPECT_EQ(Decompress(data_, 16), kVaultDecompressionFailed);
    EXPECT_EQ(length_, 16u);
  }
}

// Cleared hooks and a null pointer give the same code in compression. Decompression uses it too,
// rather than kVaultDecompressionFailed, so a caller can tell absent hooks from damaged data.
TEST_F(CompressionHooksTest, MissingHooksGiveMinus32) {
  CompressionHooksClear(&hooks_);
  EXPECT_EQ(hooks_.context, nullptr);
  bool compressed = true;
  EXPECT_EQ(Compress(16, &compressed), kVaultNoCustomCompression);
  EXPECT_FALSE(compressed);
  EXPECT_EQ(Decompress(data_, 16), kVaultNoCustomCompression);
  EXPECT_EQ(CompressBlock(nullptr, kCompressionHooks, 1, data_.data(), 6, out_.data(), &capacity_,
                          &compressed),
            kVaultNoCustomCompression);
}

}  // namespace
}  // namespace corvenna
