// Process CPU time, for tests that check that blocked or idle threads sleep.
#ifndef CORVENNA_TESTS_FOUNDATION_CONCURRENCY_CPU_USAGE_H_
#define CORVENNA_TESTS_FOUNDATION_CONCURRENCY_CPU_USAGE_H_

#include <sys/resource.h>

namespace corvenna {

inline double ProcessCpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A waiting thread that spins burns a whole core; a sleeping one almost
// nothing. The bound leaves room for sanitizer runtimes and a loaded machine.
constexpr double kIdleCpuBoundSeconds = 0.25;
constexpr int kIdleMeasureMs = 2000;

}  // namespace corvenna

#endif  // CORVENNA_TESTS_FOUNDATION_CONCURRENCY_CPU_USAGE_H_
