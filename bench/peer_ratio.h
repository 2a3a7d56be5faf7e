// Benchmark reporting against a peer library measured in the same run.
//
// Benchmarks are registered under "<case>/<implementation>", with
// "corvenna" as this library's implementation; after the usual console
// report, every case prints its time against each peer of the same case
// (the fastest of the repetitions when --benchmark_repetitions is given).
// Single-threaded: one reporter per benchmark binary. Also: reproducible
// random input buffers.
#ifndef CORVENNA_BENCH_PEER_RATIO_H_
#define CORVENNA_BENCH_PEER_RATIO_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace corvenna::bench {

class PeerRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      double seconds = run.real_accumulated_time / double(run.iterations);
      std::string name = CaseAndImplementation(run.benchmark_name());
      size_t slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      // With --benchmark_repetitions the fastest repetition counts: on a
      // shared machine the slower ones measure the neighbours.
      auto [entry, added] = cases_[name.substr(0, slash)].emplace(name.substr(slash + 1), seconds);
      if (!added) entry->second = std::min(entry->second, seconds);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\n%-40s %-10s %12s %12s %10s\n", "case", "peer", "corvenna", "peer", "peer/ours");
    for (const auto& [name, times] : cases_) {
      auto ours = times.find("corvenna");
      if (ours == times.end()) continue;
      for (const auto& [peer, seconds] : times) {
        if (peer == "corvenna") continue;
        std::printf("%-40s %-10s %10.3fus %10.3fus %10.2f\n", name.c_str(), peer.c_str(),
                    ours->second * 1e6, seconds * 1e6, seconds / ours->second);
      }
    }
    std::printf("peer/ours above 1 means this library is faster; below 1, slower.\n");
  }

 private:
  // UseRealTime(), UseManualTime() and Iterations() append components of
  // their own to the registered name.
  static std::string CaseAndImplementation(std::string name) {
    for (;;) {
      size_t slash = name.rfind('/');
      if (slash == std::string::npos) return name;
      std::string last = name.substr(slash + 1);
      if (last != "real_time" && last != "manual_time" && last.rfind("iterations:", 0) != 0)
        return name;
      name.resize(slash);
    }
  }

  std::map<std::string, std::map<std::string, double>> cases_;
};

inline std::vector<uint8_t> RandomBuffer(size_t size) {
  std::mt19937 random{uint32_t(size)};
  std::vector<uint8_t> buffer(size);
  for (uint8_t& b : buffer) b = uint8_t(random());
  return buffer;
}

inline int RunWithPeerRatios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PeerRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace corvenna::bench

#endif  // CORVENNA_BENCH_PEER_RATIO_H_
