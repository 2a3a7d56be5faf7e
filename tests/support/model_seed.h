// Seed and length of a model test run: VAULT_TEST_SEED and
// VAULT_TEST_ITERATIONS from the environment, else a fresh seed and a run
// sized for CI. The seed is printed so that a failure can be replayed.
#ifndef CORVENNA_TESTS_SUPPORT_MODEL_SEED_H_
#define CORVENNA_TESTS_SUPPORT_MODEL_SEED_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>

namespace corvenna {

struct ModelRun {
  uint64_t seed;
  uint64_t iterations;
};

inline ModelRun ModelRunFromEnvironment(uint64_t default_iterations) {
  ModelRun run{std::random_device{}(), default_iterations};
  if (const char* seed = std::getenv("VAULT_TEST_SEED")) run.seed = std::strtoull(seed, nullptr, 0);
  if (const char* count = std::getenv("VAULT_TEST_ITERATIONS"))
    run.iterations = std::strtoull(count, nullptr, 0);
  std::printf("VAULT_TEST_SEED=%llu VAULT_TEST_ITERATIONS=%llu\n",
              static_cast<unsigned long long>(run.seed),
              static_cast<unsigned long long>(run.iterations));
  return run;
}

}  // namespace corvenna

#endif  // CORVENNA_TESTS_SUPPORT_MODEL_SEED_H_
