/*
 * Checks the CRC-32 workers and Crc32Compute against zlib. Workers share one signature and are
 * called directly from a list, while Crc32Compute is run with the global folding flag off and on
 * through ScopedFolding. Folding is exercised on data only after ProcessorCanFold agrees, since
 * its instructions need processor support.
 */
#include "crypto/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "crypto/cpu_features.h"
#include "tests/crypto/hash_test_util.h"

namespace corvenna {
namespace {

bool ProcessorCanFold() {
  // Each answer is -1 or 0, so the AND is nonzero only when both features are present.
  return (CpuHasSse42() & CpuHasPclmul() & 0xFF) != 0;
}

// Sets the folding flag for the life of the scope.
class ScopedFolding {
 public:
  // exchange stores the new value and returns the old one in a single step, ready for the
  // destructor to put back.
  explicit ScopedFolding(bool on) : saved_(CrcFoldingEnabled.exchange(on ? 0xFF : 0)) {}
  ~ScopedFolding() { CrcFoldingEnabled.store(saved_); }

 private:
  uint8_t saved_;
};

uint32_t ReferenceCrc(const uint8_t* data, size_t length, uint32_t previous = 0) {
  // zlib takes the previous CRC first, whereas the workers take it last.
  return uint32_t(crc32_z(previous, data, length));
}

struct Worker {
  const char* name;
  uint32_t (*compute)(const void*, uint64_t, uint32_t);
};

const Worker kTableWorkers[] = {
    {"Slice16", Crc32Slice16},
    {"Slice16Update", Crc32Slice16Update},
    {"Bitwise", Crc32Bitwise},
    {"HalfByte", Crc32HalfByte},
    {"Byte", Crc32Byte},
    {"ByteTableless", Crc32ByteTableless},
    {"ByteTableless2", Crc32ByteTableless2},
    {"Slice8", Crc32Slice8},
    {"Slice8x4", Crc32Slice8x4},
};

// Every worker the processor can run: the folding one only with both
// features present.
std::vector<Worker> RunnableWorkers() {
  std::vector<Worker> workers(std::begin(kTableWorkers), std::end(kTableWorkers));
  if (ProcessorCanFold()) workers.push_back({"PclmulUpdate", Crc32PclmulUpdate});
  return workers;
}

TEST(Crc32Test, CheckValueAndEmptyBuffer) {
  for (const Worker& worker : RunnableWorkers()) {
    // 0xCBF43926 is the well-known CRC-32 check value for these nine digits.
    EXPECT_EQ(worker.compute("123456789", 9, 0), 0xCBF43926u) << worker.name;
    EXPECT_EQ(worker.compute("", 0, 0), 0u) << worker.name;
  }
  for (bool folding : {false, true}) {
    if (folding && !ProcessorCanFold()) continue;
    ScopedFolding scope(folding);
    EXPECT_EQ(Crc32Compute("123456789", 9), 0xCBF43926u) << "folding " << folding;
    EXPECT_EQ(Crc32Compute("", 0), 0u);
  }
}

// Lengths 0 to 300 cover the table worker's 64-byte rounds and byte tail,
// and the folding worker's 64-byte, 16-byte and table-finished remainders
// (63 stays in the tables, 64 folds exactly, 79 folds 64 and finishes 15).
// Odd start offsets check that nothing assumes alignment.
TEST(Crc32Test, EveryWorkerMatchesZlibOnShortBuffers) {
  std::mt19937 random(32);
  // The largest offset is 15, so the longest read ends at byte 315 of 316.
  std::vector<uint8_t> buffer = RandomBytes(random, 300 + 16);
  for (const Worker& worker : RunnableWorkers()) {
    for (size_t length = 0; length <= 300; ++length) {
      size_t offset = length % 16;
      // Drawn once and passed to both sides. Every third length starts from 0, the others continue
      // from an arbitrary earlier CRC.
      uint32_t previous = length % 3 == 0 ? 0 : uint32_t(random());
      EXPECT_EQ(worker.compute(buffer.data() + offset, length, previous),
                ReferenceCrc(buffer.data() + offset, length, previous))
          << worker.name << ", " << length << " bytes at offset " << offset;
    }
  }
}

TEST(Crc32Test, ComputeMatchesZlibOnPagesWithFoldingOnAndOff) {
  std::mt19937 random(4096);
  // The extra byte lets the pass that starts at offset 1 cover a full 65536 bytes.
  std::vector<uint8_t> page = RandomBytes(random, 65536 + 1);
  for (uint32_t size = 512; size <= 65536; size *= 2) {
    uint32_t expected = ReferenceCrc(page.data(), size);
    for (bool folding : {false, true}) {
      if (folding && !ProcessorCanFold()) continue;
      ScopedFolding scope(folding);
      EXPECT_EQ(Crc32Compute(page.data(), size), expected) << size << ", folding " << folding;
      EXPECT_EQ(Crc32Compute(page.data() + 1, size), ReferenceCrc(page.data() + 1, size))
          << size << " unaligned, folding " << folding;
    }
  }
}

TEST(Crc32Test, ContinuingFromAnEarlierResultEqualsTheWhole) {
  std::mt19937 random(17);
  std::vector<uint8_t> data = RandomBytes(random, 5000);
  for (bool folding : {false, true}) {
    if (folding && !ProcessorCanFold()) continue;
    ScopedFolding scope(folding);
    const uint32_t whole = Crc32Compute(data.data(), uint32_t(data.size()));
    // Split 0 continues from the CRC of nothing, which is 0, and split 5000 adds nothing to a
    // finished CRC. 63 and 64 sit on either side of the folding block size.
    for (size_t split : {0, 1, 63, 64, 100, 2500, 4999, 5000}) {
      uint32_t first = Crc32Compute(data.data(), uint32_t(split));
      // The first part comes from Crc32Compute and the rest from another worker, so results must
      // carry over between implementations.
      EXPECT_EQ(Crc32Slice16Update(data.data() + split, data.size() - split, first), whole)
          << split;
      if (folding) {
        EXPECT_EQ(Crc32PclmulUpdate(data.data() + split, data.size() - split, first), whole)
            << split;
      }
    }
  }
}

TEST(Crc32Test, FoldingUpdateWithNullDataReturnsPrevious) {
  // An empty piece leaves the running CRC unchanged, even when it comes with a null pointer.
  EXPECT_EQ(Crc32PclmulUpdate(nullptr, 0, 0x12345678), 0x12345678u);
}

}  // namespace
}  // namespace corvenna
