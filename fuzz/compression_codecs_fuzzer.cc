// Compressed clusters are read back from vault files, so the decoders must
// take any bytes into a destination of any size without touching memory
// outside either, and fail only with -23. The same bytes taken as plain data
// must come back unchanged through each encoder, and a result that counts as
// compressed must fit the room it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vault/objects/compression_codecs.h"
#include "vault/storage/vault_result.h"

namespace {

using corvenna::CompressBlock;
using corvenna::DecompressBlock;
using corvenna::kCompressionRunLength;
using corvenna::kCompressionZlib;
using corvenna::kVaultDecompressionFailed;
using corvenna::kVaultOk;

void Check(bool condition) {
  if (!condition) abort();
}

// Heap blocks of exactly the size asked, so ASan sees every overrun.
std::unique_ptr<uint8_t[]> Block(size_t size, const uint8_t* from = nullptr) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
  if (from != nullptr) memcpy(block.get(), from, size);
  return block;
}

void CheckDecode(uint8_t method, const uint8_t* data, uint32_t length, uint32_t size) {
  auto source = Block(length, data);
  auto destination = Block(size);
  uint32_t produced = size;
  int result = DecompressBlock(nullptr, method, source.get(), length, destination.get(), &produced);
  Check(result == kVaultOk || result == kVaultDecompressionFailed);
  Check(result == kVaultOk ? produced <= size : produced == size);
}

// Encodes into the given room; a compressed result must decode to the data.
void CheckRoundTrip(uint8_t method, const uint8_t* data, uint32_t length, uint32_t room) {
  auto source = Block(length, data);
  auto packed = Block(room);
  uint32_t used = room;
  bool compressed = false;
  int result =
      CompressBlock(nullptr, method, 6, source.get(), length, packed.get(), &used, &compressed);
  Check(result == kVaultOk);
  if (!compressed) return;
  Check(method == kCompressionRunLength ? used < room : used <= room);
  auto unpacked = Block(length);
  uint32_t produced = length;
  Check(DecompressBlock(nullptr, method, packed.get(), used, unpacked.get(), &produced) ==
        kVaultOk);
  Check(produced == length && memcmp(unpacked.get(), data, length) == 0);
}

}  // namespace

// Input: a method byte, a two-byte destination size, then the data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 1 << 20) return 0;
  const uint8_t method = (data[0] & 1) ? kCompressionZlib : kCompressionRunLength;
  const uint32_t destination_size = data[1] | (data[2] << 8);
  const uint8_t* rest = data + 3;
  const uint32_t length = static_cast<uint32_t>(size - 3);
  CheckDecode(method, rest, length, destination_size);
  // Worst case for run-length: every byte a single 0xFF, three bytes each.
  CheckRoundTrip(kCompressionRunLength, rest, length, 3 * length + 3);
  CheckRoundTrip(method, rest, length, length);
  CheckRoundTrip(method, rest, length, destination_size);
  return 0;
}
