// Reads of one remote file through the Brennic component, whose backend (this
// program's ReadData handler) answers every call after a fixed 5 ms, against
// pread of the same bytes from a host file in the kernel's page cache, in the
// same run: a pass of sequential 1 MiB reads and a pass of 4 KiB reads in a
// random order over every 4 KiB of the file, each cold (a fresh cache: every
// block comes from the backend) and warm (a second pass in the same open
// cache), with the cached blocks in the storage vault (the default) and in
// host files ("StoreDataInFiles=True", the "_files" cases). Goal: warm passes
// at least 0.8 of the host file's throughput. A cold pass cannot beat the
// backend's ceiling, one read block per call latency, printed beside it
// with the ceiling at the mean size the cache asked for.
//
// Only the exported functions are used. The remote is generated
// deterministically and kept in memory; the host file and the cache's
// storage live under CORVENNA_BENCH_DIR (default: the build directory);
// CORVENNA_CACHE_BENCH_MIB sets the file size (default 256).
//
//   cache_bench [--benchmark_repetitions=3]   (the fastest repetition counts)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/peer_ratio.h"
#include "corvenna.h"

namespace corvenna {
namespace {

constexpr int kLatencyMs = 5;
constexpr int kReadBlockSize = 1 << 20;  // the component's default
constexpr int kSequentialRead = 1 << 20;
constexpr int kRandomRead = 4096;
constexpr int kReadResultEndOfFile = 0x81;
constexpr const char* kFileId = "remote.bin";

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "cache_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string BenchPath(const char* name) {
  const char* dir = std::getenv("CORVENNA_BENCH_DIR");
  return std::string(dir != nullptr && *dir != 0 ? dir : CORVENNA_BUILD_DIR) + "/" + name;
}

int64_t FileSize() {
  static const int64_t size = [] {
    const char* mib = std::getenv("CORVENNA_CACHE_BENCH_MIB");
    int64_t count = mib != nullptr ? std::strtoll(mib, nullptr, 10) : 256;
    return (count > 0 ? count : 256) << 20;
  }();
  return size;
}

// The remote's bytes: a fixed pseudo-random sequence.
const std::vector<uint8_t>& RemoteBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out(static_cast<size_t>(FileSize()));
    uint64_t state = 0x243F6A8885A308D3ull;
    for (size_t k = 0; k < out.size(); k += 8) {
      uint64_t z = (state += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      std::memcpy(out.data() + k, &z, std::min<size_t>(8, out.size() - k));
    }
    return out;
  }();
  return bytes;
}

std::atomic<int64_t> backend_calls{0};
std::atomic<int64_t> backend_bytes{0};

// The backend: ReadData copies from the remote after the latency; nothing
// is written back in this benchmark.
int OnEvent(void*, int id, int, void** p, int*) {
  if (id == CORVENNA_BRENNIC_EVENT_ERROR) {
    std::fprintf(stderr, "cache error 0x%X: %s\n", Corvenna_SlotInt(p, 0), Corvenna_SlotText(p, 1));
    return 0;
  }
  if (id != CORVENNA_BRENNIC_EVENT_READ_DATA) return 0;
  int count = Corvenna_SlotInt(p, 5);
  if (count == 0) return 0;
  backend_calls.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(kLatencyMs));
  int64_t position = Corvenna_SlotInt64(p, 2);
  int64_t available = std::clamp<int64_t>(FileSize() - position, 0, count);
  std::memcpy(Corvenna_SlotPointer(p, 4), RemoteBytes().data() + position,
              static_cast<size_t>(available));
  Corvenna_SlotSetInt(p, 6, static_cast<int>(available));
  backend_bytes.fetch_add(available);
  Corvenna_SlotSetInt(p, 8, available < count ? kReadResultEndOfFile : 0);
  return 0;
}

// One component with an open cache at a fresh location and the remote file
// open in it.
class CacheSession {
 public:
  explicit CacheSession(bool dataInFiles) {
    std::string location = BenchPath("cache_bench.cache");
    std::filesystem::remove_all(location);
    std::filesystem::create_directories(location);
    handle_ = Corvenna_Brennic_Create(OnEvent, nullptr, nullptr, 0);
    if (handle_ == nullptr) Die("Corvenna_Brennic_Create failed");
    SetText(CORVENNA_BRENNIC_PROP_CACHE_LOCATION, location.c_str());
    SetText(CORVENNA_BRENNIC_PROP_CACHE_NAME, "bench");
    if (dataInFiles) {
      void* config[2] = {const_cast<char*>("StoreDataInFiles=True"), nullptr};
      Do("Config", CORVENNA_BRENNIC_DO_CONFIG, 2, config, nullptr);
    }
    void* open[2] = {const_cast<char*>(""), reinterpret_cast<void*>(intptr_t{1})};
    Do("OpenCache", CORVENNA_BRENNIC_DO_OPEN_CACHE, 2, open, nullptr);
    int64_t size = FileSize(), prefetch = 0;
    void* file[4] = {const_cast<char*>(kFileId), &size, &prefetch, nullptr};
    Do("FileOpen", CORVENNA_BRENNIC_DO_FILE_OPEN, 4, file, nullptr);
  }
  ~CacheSession() {
    void* close[3] = {const_cast<char*>(kFileId), reinterpret_cast<void*>(intptr_t{1}),
                      reinterpret_cast<void*>(intptr_t{1})};
    Do("FileCloseEx", CORVENNA_BRENNIC_DO_FILE_CLOSE_EX, 3, close, nullptr);
    void* modes[2] = {nullptr, reinterpret_cast<void*>(intptr_t{1})};
    Do("CloseCache", CORVENNA_BRENNIC_DO_CLOSE_CACHE, 2, modes, nullptr);
    Corvenna_Brennic_Destroy(handle_);
    std::filesystem::remove_all(BenchPath("cache_bench.cache"));
  }
  CacheSession(const CacheSession&) = delete;
  CacheSession& operator=(const CacheSession&) = delete;

  void Read(int64_t position, uint8_t* buffer, int count) {
    void* p[6] = {const_cast<char*>(kFileId),
                  &position,
                  buffer,
                  nullptr,
                  reinterpret_cast<void*>(intptr_t{count}),
                  nullptr};
    int byteCounts[7] = {0, 0, count, 0, 0, 0, 0};
    Do("FileRead", CORVENNA_BRENNIC_DO_FILE_READ, 6, p, byteCounts);
    if (Corvenna_SlotInt(p, 5) != 1) Die("FileRead was not complete");
  }

 private:
  void SetText(int property, const char* text) {
    if (Corvenna_Brennic_Set(handle_, property, 0, const_cast<char*>(text), 0) != 0)
      Die("setting property " + std::to_string(property) + " failed");
  }
  void Do(const char* what, int method, int count, void** params, int* byteCounts) {
    int64_t result = 0;
    int code = Corvenna_Brennic_Do(handle_, method, count, params, byteCounts, &result);
    if (code == 0) return;
    const char* text = Corvenna_Brennic_GetLastError(handle_);
    char line[512];
    std::snprintf(line, sizeof(line), "%s failed (0x%X): %s", what, code, text ? text : "");
    Die(line);
  }

  void* handle_ = nullptr;
};

// The host file holding the remote's bytes, written once and left in the
// kernel's page cache.
class HostFile {
 public:
  static HostFile& Get() {
    static HostFile file;
    return file;
  }
  ~HostFile() {
    close(descriptor_);
    unlink(path_.c_str());
  }
  void Read(int64_t position, uint8_t* buffer, int count) {
    if (pread(descriptor_, buffer, count, position) != count) Die("pread of the host file failed");
  }

 private:
  HostFile() : path_(BenchPath("cache_bench.remote")) {
    descriptor_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<uint8_t>& bytes = RemoteBytes();
    if (descriptor_ < 0 ||
        pwrite(descriptor_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      Die("cannot write " + path_);
    std::vector<uint8_t> buffer(kSequentialRead);
    for (int64_t at = 0; at < FileSize(); at += kSequentialRead)
      Read(at, buffer.data(), kSequentialRead);
  }

  std::string path_;
  int descriptor_ = -1;
};

// Read positions of a pass: in order, or every block in a fixed random order.
std::vector<int64_t> Positions(int readSize, bool random) {
  std::vector<int64_t> positions;
  for (int64_t at = 0; at < FileSize(); at += readSize) positions.push_back(at);
  if (random) std::shuffle(positions.begin(), positions.end(), std::mt19937_64{20270101});
  return positions;
}

template <typename Source>
double TimedPass(Source& source, const std::vector<int64_t>& positions, int readSize) {
  std::vector<uint8_t> buffer(readSize);
  Clock::time_point start = Clock::now();
  for (int64_t position : positions) source.Read(position, buffer.data(), readSize);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A few reads compared with the remote: the pass read the right bytes.
template <typename Source>
void Verify(Source& source) {
  std::vector<uint8_t> buffer(kRandomRead);
  std::mt19937_64 random{7};
  for (int k = 0; k < 32; ++k) {
    int64_t position = int64_t(random() % uint64_t(FileSize() / kRandomRead)) * kRandomRead;
    source.Read(position, buffer.data(), kRandomRead);
    if (std::memcmp(buffer.data(), RemoteBytes().data() + position, kRandomRead) != 0)
      Die("bytes read differ from the remote at " + std::to_string(position));
  }
}

// Fastest pass per case and implementation, for the throughput table, and
// the mean backend request of each case's cache passes.
std::map<std::string, std::map<std::string, double>>& Fastest() {
  static std::map<std::string, std::map<std::string, double>> fastest;
  return fastest;
}
std::map<std::string, double>& RequestBytes() {
  static std::map<std::string, double> bytes;
  return bytes;
}

void Record(benchmark::State& state, const std::string& name, const char* implementation,
            double seconds) {
  state.SetIterationTime(seconds);
  auto [entry, added] = Fastest()[name].emplace(implementation, seconds);
  if (!added) entry->second = std::min(entry->second, seconds);
}

struct Case {
  const char* name;
  int readSize;
  bool random;
  bool warm;
  bool dataInFiles;
};

void BM_Cache(benchmark::State& state, Case c) {
  std::vector<int64_t> positions = Positions(c.readSize, c.random);
  for (auto _ : state) {
    CacheSession cache(c.dataInFiles);
    if (c.warm) TimedPass(cache, positions, c.readSize);
    int64_t calls = backend_calls.load(), bytes = backend_bytes.load();
    Record(state, c.name, "corvenna", TimedPass(cache, positions, c.readSize));
    calls = backend_calls.load() - calls;
    bytes = backend_bytes.load() - bytes;
    state.counters["backend_calls"] = double(calls);
    if (calls > 0) RequestBytes()[c.name] = double(bytes) / double(calls);
    Verify(cache);
  }
  state.SetBytesProcessed(state.iterations() * FileSize());
}

void BM_HostFile(benchmark::State& state, Case c) {
  std::vector<int64_t> positions = Positions(c.readSize, c.random);
  HostFile& file = HostFile::Get();
  for (auto _ : state) Record(state, c.name, "pread", TimedPass(file, positions, c.readSize));
  Verify(file);
  state.SetBytesProcessed(state.iterations() * FileSize());
}

void RegisterCase(const Case& c) {
  benchmark::RegisterBenchmark((std::string(c.name) + "/corvenna").c_str(), BM_Cache, c)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((std::string(c.name) + "/pread").c_str(), BM_HostFile, c)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

double MegabytesPerSecond(double seconds) {
  return double(FileSize()) / seconds / 1e6;
}

void PrintThroughput() {
  double seconds = kLatencyMs / 1000.0;
  std::printf("\n%lld MiB remote, %d ms per backend call; MB/s = 10^6 bytes per second\n",
              static_cast<long long>(FileSize() >> 20), kLatencyMs);
  std::printf("%-22s %14s %12s %8s   %s\n", "case", "corvenna MB/s", "pread MB/s", "ratio",
              "cold: backend ceiling; warm: goal");
  for (const auto& [name, times] : Fastest()) {
    auto ours = times.find("corvenna"), peer = times.find("pread");
    if (ours == times.end() || peer == times.end()) continue;
    char note[128];
    if (name.find("cold") != std::string::npos) {
      double request = RequestBytes()[name];
      std::snprintf(note, sizeof(note),
                    "%.1f MB/s (1 MiB read block per call); %.1f MB/s at the mean %.0f KiB asked",
                    kReadBlockSize / seconds / 1e6, request / seconds / 1e6, request / 1024);
    } else {
      std::snprintf(note, sizeof(note), "ratio >= 0.80");
    }
    std::printf("%-22s %14.1f %12.1f %8.3f   %s\n", name.c_str(), MegabytesPerSecond(ours->second),
                MegabytesPerSecond(peer->second), peer->second / ours->second, note);
  }
}

}  // namespace
}  // namespace corvenna

int main(int argc, char** argv) {
  using namespace corvenna;
  for (bool files : {false, true}) {
    RegisterCase(
        {files ? "seq_1MiB_cold_files" : "seq_1MiB_cold", kSequentialRead, false, false, files});
    RegisterCase(
        {files ? "seq_1MiB_warm_files" : "seq_1MiB_warm", kSequentialRead, false, true, files});
    RegisterCase(
        {files ? "rand_4KiB_cold_files" : "rand_4KiB_cold", kRandomRead, true, false, files});
    RegisterCase(
        {files ? "rand_4KiB_warm_files" : "rand_4KiB_warm", kRandomRead, true, true, files});
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::PeerRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  PrintThroughput();
  benchmark::Shutdown();
  return 0;
}
