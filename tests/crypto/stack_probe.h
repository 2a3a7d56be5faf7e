// Looks for key material left on the stack by a function that has returned:
// ClearStackBelow before the call, StackBelowHoldsAny after it, both called
// from the same frame as the function under test, so their frames cover the
// stack its frames used. Call the function once before: the lazy binding of
// a first library call saves the vector registers, where the test's own
// copies of the key may be, to the stack.
#ifndef CORVENNA_TESTS_CRYPTO_STACK_PROBE_H_
#define CORVENNA_TESTS_CRYPTO_STACK_PROBE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvenna::testing {

constexpr size_t kStackProbeBytes = 4096;

// Unoptimised code keeps intrinsic temporaries in frames that no wipe after
// the call reaches, so stack hygiene holds for optimised builds only.
#ifdef __OPTIMIZE__
constexpr bool kStackProbeMeaningful = true;
#else
constexpr bool kStackProbeMeaningful = false;
#endif
#define CORVENNA_SKIP_STACK_PROBE_UNLESS_OPTIMISED() \
  if (!::corvenna::testing::kStackProbeMeaningful)   \
  GTEST_SKIP() << "stack hygiene is checked in optimised builds only"

__attribute__((noinline)) inline void ClearStackBelow() {
  volatile uint8_t area[kStackProbeBytes];
  for (size_t i = 0; i < sizeof(area); ++i) area[i] = 0;
}

// True when any of the patterns lies in the stack below the caller's frame.
__attribute__((noinline)) inline bool StackBelowHoldsAny(
    const std::vector<std::vector<uint8_t>>& patterns) {
  volatile uint8_t area[kStackProbeBytes];  // left uninitialised on purpose
  std::vector<uint8_t> copy(sizeof(area));
  for (size_t i = 0; i < sizeof(area); ++i) copy[i] = area[i];
  for (const std::vector<uint8_t>& pattern : patterns)
    if (std::search(copy.begin(), copy.end(), pattern.begin(), pattern.end()) != copy.end())
      return true;
  return false;
}

}  // namespace corvenna::testing

#endif  // CORVENNA_TESTS_CRYPTO_STACK_PROBE_H_
