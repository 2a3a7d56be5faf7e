// CRC-32 of page-sized buffers against zlib's crc32.
#include <zlib.h>

#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "crypto/cpu_features.h"
#include "crypto/crc32.h"

namespace corvenna {
namespace {

using bench::RandomBuffer;

// Registers CRC-32 cases for one buffer size in pairs that share a name prefix, with Crc32Compute
// on one side and zlib's crc32_z on the other. The bodies run only later, from RunWithPeerRatios,
// so they capture the size by value. The zlib body is identical under both prefixes, and
// registering it twice gives each pair a peer of its own.
void RegisterSize(const std::string& label, size_t size, bool can_fold) {
  auto ours = [size](benchmark::State& state, bool folding) {
    std::vector<uint8_t> buffer = RandomBuffer(size);
    // A global switch, so each run sets it again: an earlier case may have left the other value.
    CrcFoldingEnabled = folding ? 0xFF : 0;
    for (auto _ : state) benchmark::DoNotOptimize(Crc32Compute(buffer.data(), uint32_t(size)));
    state.SetBytesProcessed(int64_t(state.iterations() * size));
  };
  auto zlib = [size](benchmark::State& state) {
    std::vector<uint8_t> buffer = RandomBuffer(size);
    for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, buffer.data(), size));
    state.SetBytesProcessed(int64_t(state.iterations() * size));
  };
  if (can_fold) {
    benchmark::RegisterBenchmark(("crc32 " + label + " folding/corvenna").c_str(), ours, true);
    benchmark::RegisterBenchmark(("crc32 " + label + " folding/zlib").c_str(), zlib);
  }
  benchmark::RegisterBenchmark(("crc32 " + label + " tables/corvenna").c_str(), ours, false);
  benchmark::RegisterBenchmark(("crc32 " + label + " tables/zlib").c_str(), zlib);
}

}  // namespace
}  // namespace corvenna

int main(int argc, char** argv) {
  // Bitwise, so a zero from either check gives zero and leaves only the tables pair registered.
  bool can_fold = (corvenna::CpuHasSse42() & corvenna::CpuHasPclmul() & 0xFF) != 0;
  corvenna::RegisterSize("4KiB", 4096, can_fold);
  corvenna::RegisterSize("64KiB", 65536, can_fold);
  return corvenna::bench::RunWithPeerRatios(argc, argv);
}
