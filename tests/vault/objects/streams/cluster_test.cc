// Cluster buffers: lengths around block and cluster edges, what packed and
// plain clusters look like in their pages, damaged method bytes, a codec
// whose output fills its last block exactly, and holes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/vault/objects/streams/stream_files.h"

namespace corvenna {
namespace streams_test {
namespace {

// Stores files through Store, which leaves them closed, then checks them from two sides: ReadBack
// compares the bytes a reader gets, while ReadStoredRecords and ReadBlockPages show how many
// blocks were stored and what their headers hold. The fixture formats a fresh vault for each test.
// One test changes a byte inside a stored page, and another closes the vault and reopens it with a
// codec of its own. The holes test drives OpenFile directly, since it needs blocks that are
// allocated but not written.
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kPayload = kPageSize - 32;
constexpr char kPassword[] = "cluster password";

// The same seed gives the same bytes again, so a failing length can be repeated.
std::vector<uint8_t> Random(size_t length, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<uint8_t> data(length);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
  return data;
}

class Clusters : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vault_.Format(), kVaultOk); }

  // A new compressed file holding data, closed.
  void Store(const std::string& name, const std::vector<uint8_t>& data, uint8_t method,
             uint8_t blocks) {
    ASSERT_EQ(CreateFile(vault_, name), kVaultOk);
    // The method is set while the file is still empty, so all of its data is written under it.
    ASSERT_EQ(CompressFile(vault_, name, method, 0, blocks), kVaultOk);
    OpenFile file;
    ASSERT_EQ(file.Open(vault_, name), kVaultOk);
    ASSERT_EQ(file.Write(0, data), kVaultOk);
    ASSERT_EQ(file.Close(), kVaultOk);
  }

  // Asks for ten bytes more than expected: a file stored too long then returns extra bytes and
  // fails the caller's comparison, and a correct one is cut short at its end.
  std::vector<uint8_t> ReadBack(const std::string& name, size_t length) {
    OpenFile file;
    EXPECT_EQ(file.Open(vault_, name), kVaultOk);
    std::vector<uint8_t> got;
    EXPECT_EQ(file.Read(0, static_cast<uint32_t>(length + 10), &got), kVaultOk);
    return got;
  }

  ObjectVault vault_{kPageSize, 1};
};

TEST_F(Clusters, LengthsAroundBlockAndClusterEdgesReadBack) {
  int index = 0;
  for (uint32_t blocks : {1u, 2u, 15u, 16u, 17u, 33u}) {
    // For one block this gives 4063, 4064 and 4065 bytes; for 16 blocks it ends one byte short of
    // the cluster, on its edge and one byte into the next.
    for (int delta : {-1, 0, 1}) {
      for (bool zeros : {true, false}) {
        size_t length = blocks * kPayload + delta;
        SCOPED_TRACE(std::to_string(length) + (zeros ? " zeros" : " random"));
        std::string name = "f" + std::to_string(index++);
        std::vector<uint8_t> data = zeros ? std::vector<uint8_t>(length, 0) : Random(length, index);
        Store(name, data, kCompressionZlib, 16);
        EXPECT_TRUE(ReadBack(name, length) == data);
        StoredRecords stored;
        ASSERT_EQ(ReadStoredRecords(vault_, name, &stored), kVaultOk);
        EXPECT_EQ(stored.stream.logical_size, length);
        // Data kept outside block pages has no block counts to compare; its length and contents
        // were checked above.
        if (stored.Mode() != kStreamPaged) continue;
        // Rounds up: 4064 bytes need one block, 4065 need (4065 + 4063) / 4064 = 2.
        uint32_t needed = static_cast<uint32_t>((length + kPayload - 1) / kPayload);
        EXPECT_EQ(stored.stream.allocated_blocks, needed);
        if (zeros) {
          // A loose bound that also holds for tiny files: 34 needed blocks must shrink below 34 /
          // 4 + 3 = 11, and one needed block must stay below 3.
          EXPECT_LT(stored.stream.stored_blocks, needed / 4 + 3);
        } else {
          EXPECT_EQ(stored.stream.stored_blocks, needed);
        }
      }
    }
  }
  EXPECT_TRUE(vault_.Walk().empty());
}

TEST_F(Clusters, ZerosTakeAFewBlocksAndRandomDataIsStoredPlain) {
  // 102400 bytes need 26 blocks, so there are two clusters, starting at blocks 0 and 16.
  std::vector<uint8_t> zeros(100 * 1024, 0);
  Store("zeros", zeros, kCompressionZlib, 16);
  std::vector<std::vector<uint8_t>> pages;
  ASSERT_EQ(ReadBlockPages(vault_, "zeros", &pages), kVaultOk);
  size_t present = 0;
  for (size_t block = 0; block < pages.size(); ++block) {
    if (pages[block].empty()) continue;
    ++present;
    EXPECT_EQ(pages[block][kDataBlockMethodOffset], kCompressionZlib);
    EXPECT_EQ(pages[block][kDataBlockClusterOffset], 16);
    // This also requires a packed cluster to fit one block, as a second stored block would have an
    // index that is no multiple of 16.
    EXPECT_EQ(block % 16, 0u) << "a packed cluster starts its cluster";
    EXPECT_LT(LoadLe16(pages[block].data() + kDataBlockUsedOffset), kPayload);
  }
  EXPECT_GT(present, 0u);
  EXPECT_LE(present, 3u);
  EXPECT_TRUE(ReadBack("zeros", zeros.size()) == zeros);

  std::vector<uint8_t> noise = Random(40 * kPayload, 7);
  Store("noise", noise, kCompressionZlib, 16);
  ASSERT_EQ(ReadBlockPages(vault_, "noise", &pages), kVaultOk);
  ASSERT_EQ(pages.size(), 40u);
  for (const std::vector<uint8_t>& page : pages) {
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page[kDataBlockMethodOffset], kCompressionNone);
    // Noise does not shrink, so each block stands alone as a cluster of one, although the file was
    // set to 16.
    EXPECT_EQ(page[kDataBlockClusterOffset], 1);
  }
  EXPECT_TRUE(ReadBack("noise", noise.size()) == noise);
}

// Twenty blocks make two clusters, 0 to 15 and 16 to 19. Damage to the first must fail reads there
// and leave the second readable.
TEST_F(Clusters, ADamagedMethodByteFailsTheRead) {
  std::vector<uint8_t> zeros(20 * kPayload, 0);
  Store("f", zeros, kCompressionZlib, 16);
  std::vector<std::vector<uint8_t>> pages;
  ASSERT_EQ(ReadBlockPages(vault_, "f", &pages), kVaultOk);
  ASSERT_FALSE(pages[0].empty());
  // Run-length data is no zlib stream: the expansion fails.
  ASSERT_EQ(vault_.Run(
                [&](Transaction* transaction) -> int {
                  StoredRecords stored;
                  ReadStoredRecords(vault_, "f", &stored);
                  BlockMap map{stored.root, 0, stored.stream.allocated_blocks, 0, 0, 0, 0};
                  ObjectNode* node = nullptr;
                  int result = LookUp(vault_, transaction, "f", &node);
                  if (result != kVaultOk) return result;
                  // The map was built with owner 0; the real key has to be filled in before the
                  // block is fetched, and read before the node is released.
                  map.owner = node->Key();
                  ObjectRelease(node, 0, nullptr);
                  PageDescriptor* page = nullptr;
                  result = BlockmapGetBlockPage(transaction, &map, 0, 0, &page);
                  if (result != kVaultOk) return result;
                  page->buffer[kDataBlockMethodOffset] = kCompressionRunLength;
                  return BlockmapWriteBlockPage(transaction, page, 1);
                },
                false),
            kVaultOk);
  OpenFile file;
  ASSERT_EQ(file.Open(vault_, "f"), kVaultOk);
  std::vector<uint8_t> got;
  EXPECT_EQ(file.Read(0, 10, &got), kVaultDecompressionFailed);
  EXPECT_EQ(file.Read(17 * kPayload, 10, &got), kVaultOk) << "the next cluster is intact";
}

// A codec whose output fills whole blocks: four length bytes, then filler
// up to the room it is given; the data is a function of its position.
uint8_t PatternAt(uint32_t at) {
  // 251 does not divide the payload, so blocks start at different values: position 4064 gives 48,
  // because 16 * 251 = 4016.
  return static_cast<uint8_t>(at % 251);
}

// Leaves *destination_length as it came in, which reports the whole room as used. The source is
// ignored, so this codec can restore nothing but PatternAt data that starts at position 0 of a
// cluster.
int FillCompress(void*, const void*, uint32_t length, void* destination,
                 uint32_t* destination_length, int) {
  if (*destination_length < 4) return kVaultBufferTooSmall;
  auto* out = static_cast<uint8_t*>(destination);
  std::memset(out, 0xAB, *destination_length);
  // Has to follow the memset, which would otherwise overwrite the length.
  StoreLe32(out, length);
  return kVaultOk;
}

// Rebuilds the data from the stored length alone and refuses a length larger than the caller's
// buffer before writing to it.
int FillDecompress(void*, const void* source, uint32_t length, void* destination,
                   uint32_t* destination_length) {
  if (length < 4) return kVaultDecompressionFailed;
  uint32_t size = LoadLe32(static_cast<const uint8_t*>(source));
  if (size > *destination_length) return kVaultDecompressionFailed;
  auto* out = static_cast<uint8_t*>(destination);
  for (uint32_t at = 0; at < size; ++at) out[at] = PatternAt(at);
  *destination_length = size;
  return kVaultOk;
}

TEST_F(Clusters, HookOutputFillingItsLastBlockExactlyReadsBack) {
  ASSERT_EQ(vault_.Close(), kVaultOk);
  vault_.SetConfigure([](VaultContext* context) {
    CompressionHooksSet(&context->compression_hooks, nullptr, FillCompress, FillDecompress);
  });
  ASSERT_EQ(vault_.Reopen(), kVaultOk);
  // 16356 bytes need five blocks and lie in a single cluster of eight, so a position in the file
  // equals the position the codec counts from.
  std::vector<uint8_t> data(4 * kPayload + 100);
  for (uint32_t at = 0; at < data.size(); ++at) data[at] = PatternAt(at);
  Store("f", data, kCompressionHooks, 8);
  std::vector<std::vector<uint8_t>> pages;
  ASSERT_EQ(ReadBlockPages(vault_, "f", &pages), kVaultOk);
  ASSERT_EQ(pages.size(), 5u);
  for (uint32_t block = 0; block < 4; ++block) {
    ASSERT_FALSE(pages[block].empty()) << block;
    // Four full blocks are the edge case: the used count equals the payload, with no spare byte
    // after the packed data.
    EXPECT_EQ(LoadLe16(pages[block].data() + kDataBlockUsedOffset), kPayload) << block;
  }
  EXPECT_TRUE(pages[4].empty()) << "the fifth block is saved";
  EXPECT_TRUE(ReadBack("f", data.size()) == data);
}

// Zeros must come back for blocks that were never stored. In the encrypted file, running such a
// block through the cipher would give noise instead.
TEST_F(Clusters, HolesAndUnwrittenBlocksReadAsZerosAlsoEncrypted) {
  for (EncryptionMode mode : {EncryptionMode{0}, EncryptionMode{kAlgorithmXtsAes256}}) {
    SCOPED_TRACE(int(mode));
    std::string name = "holes" + std::to_string(mode);
    std::string password = mode != 0 ? kPassword : "";
    ASSERT_EQ(CreateFile(vault_, name), kVaultOk);
    if (mode != 0) {
      ASSERT_EQ(EncryptFile(vault_, name, mode, password), kVaultOk);
    }
    OpenFile file;
    ASSERT_EQ(file.Open(vault_, name, password), kVaultOk);
    ASSERT_EQ(file.Write(0, {7}), kVaultOk);
    // Changes the allocation and not the size, so the file is still one byte long with 30 blocks
    // set aside.
    ASSERT_EQ(file.SetSize(30 * kPayload, true), kVaultOk);
    // Ends the file at 20 * 4064 + 4 = 81284 bytes and leaves blocks 1 to 19 unwritten.
    ASSERT_EQ(file.Write(20 * kPayload + 3, {9}), kVaultOk);
    ASSERT_EQ(file.Close(), kVaultOk);
    StoredRecords stored;
    ASSERT_EQ(ReadStoredRecords(vault_, name, &stored), kVaultOk);
    EXPECT_EQ(stored.stream.allocated_blocks, 30u);
    ASSERT_EQ(file.Open(vault_, name, password), kVaultOk);
    // Grows the size from 81284 to 101600 bytes, so the read also covers a tail that was allocated
    // but never written.
    ASSERT_EQ(file.SetSize(25 * kPayload), kVaultOk);
    std::vector<uint8_t> got;
    ASSERT_EQ(file.Read(0, 25 * kPayload, &got), kVaultOk);
    std::vector<uint8_t> expected(25 * kPayload, 0);
    expected[0] = 7;
    expected[20 * kPayload + 3] = 9;
    EXPECT_TRUE(got == expected);
    ASSERT_EQ(file.Close(), kVaultOk);
  }
  EXPECT_TRUE(vault_.Walk().empty());
}

}  // namespace
}  // namespace streams_test
}  // namespace corvenna
