// A compression change rewrites every block into new pages and swaps the
// maps at its commit: cut off anywhere, the file reads back whole under
// the old records or under the new ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <vector>

#include "tests/vault/objects/streams/stream_files.h"

namespace corvenna {
namespace streams_test {
namespace {

constexpr uint32_t kPageSize = 512;
// 480 data bytes for each page of 512; the other 32 bytes of the page are not file data.
constexpr uint32_t kPayload = kPageSize - 32;

// The method counts only when sound is true, and the problem text is set only when it is false.
struct Outcome {
  bool sound = false;
  uint8_t method = 0;
  std::string problem;
};

// Mounts the image in a vault of its own and goes from the outside in: mount, structure walk, then
// contents. The first step that fails names the problem and ends the check, so a damaged structure
// is not read as a file.
Outcome ReadBack(const std::vector<uint8_t>& image, uint32_t root_page,
                 const std::vector<uint8_t>& data) {
  Outcome outcome;
  ObjectVault vault(kPageSize, 1);
  int result = vault.Mount(image, root_page);
  if (result != kVaultOk) {
    outcome.problem = "mount gave " + std::to_string(result);
    return outcome;
  }
  walker::Problems problems = vault.Walk();
  if (!problems.empty()) {
    outcome.problem = "walker: " + problems[0];
    return outcome;
  }
  OpenFile file;
  std::vector<uint8_t> got;
  result = file.Open(vault, "f");
  // Asks for one byte more than expected, 11538 for 11537. Reads stop at the end of the file, so a
  // file that came back too long shows as a mismatch instead of passing on its matching start.
  if (result == kVaultOk) result = file.Read(0, static_cast<uint32_t>(data.size() + 1), &got);
  if (result != kVaultOk || got != data) {
    outcome.problem = "read gave " + std::to_string(result);
    return outcome;
  }
  {
    ObjectLockGuard guard(file.node());
    outcome.method = file.stream()->compression.method;
  }
  outcome.sound = true;
  return outcome;
}

TEST(RewriteCrash, ACompressionChangeLeavesTheFileWhollyOldOrNew) {
  // The last argument 0 keeps a value that the environment already has, so another sample count
  // can be set from outside.
  setenv("CORVENNA_CRASH_SAMPLES", "20", 0);
  ObjectVault vault(kPageSize, 1);
  ASSERT_EQ(vault.Format(), kVaultOk);
  ASSERT_EQ(CreateFile(vault, "f"), kVaultOk);
  // 24 full blocks and a tail of 17 bytes, 11537 bytes in all, so the rewrite also meets a partly
  // filled last block.
  std::vector<uint8_t> data(24 * kPayload + 17);
  // Runs of 300 equal bytes compress well, and as a run is shorter than the 480 bytes of a block,
  // no block is filled by a single value.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i / 300) * 7);
  {
    OpenFile file;
    ASSERT_EQ(file.Open(vault, "f"), kVaultOk);
    ASSERT_EQ(file.Write(0, data), kVaultOk);
    ASSERT_EQ(file.Close(), kVaultOk);
  }
  CrashStorage& storage = vault.storage();
  // Counted after the file is written and closed, so the cuts fall into the compression changes
  // and not into the creation of the file.
  size_t first_cut = storage.OperationCount();
  // First into the compressed form and then back, so both directions of the rewrite are cut.
  for (uint8_t method : {kCompressionZlib, kCompressionNone}) {
    ASSERT_EQ(CompressFile(vault, "f", method, 0, method == kCompressionNone ? 0 : 16), kVaultOk);
  }
  size_t last_cut = storage.OperationCount();
  size_t images = 0;
  size_t inconsistent = 0;
  size_t compressed = 0;
  // The last cut is included, which is the state after both changes. The limit of five is tested
  // between cuts, so the images of one cut can still take the count past it.
  for (size_t cut = first_cut; cut <= last_cut && inconsistent < 5; ++cut) {
    storage.ForEachCrashImageAt(cut, [&](const CrashImage& image) {
      ++images;
      Outcome outcome = ReadBack(image.bytes, vault.root_page(), data);
      if (outcome.sound) {
        compressed += outcome.method != kCompressionNone ? 1 : 0;
        return;
      }
      ++inconsistent;
      ADD_FAILURE() << "cut " << cut << ", " << image.description << ": " << outcome.problem;
    });
  }
  // Without this the test could pass on images that all still hold the uncompressed file, and
  // would say nothing about the new records.
  EXPECT_GT(compressed, 0u);
  std::cout << "rewrite power-cut matrix: " << images << " images over " << last_cut - first_cut + 1
            << " cuts, " << compressed << " compressed, " << inconsistent << " inconsistent"
            << std::endl;
}

}  // namespace
}  // namespace streams_test
}  // namespace corvenna
