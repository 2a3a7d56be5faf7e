// AtomicOps: the atomic counters and compare-and-swap of the class-based code.
//
// Never instantiated; every operation is one locked read-modify-write with a
// full barrier, so any thread may call any of them on shared words.
#ifndef CORVENNA_FOUNDATION_SYNC_ATOMIC_OPS_H_
#define CORVENNA_FOUNDATION_SYNC_ATOMIC_OPS_H_

#include <cstdint>
#include <type_traits>

namespace corvenna {

class AtomicOps {
 public:
  AtomicOps() = delete;

  // Stores `desired` when *target equals `expected`; returns the value found.
  static uint64_t CompareAndSwap(volatile uint64_t* target, uint64_t expected, uint64_t desired) {
    __atomic_compare_exchange_n(target, &expected, desired, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return expected;  // on failure the builtin wrote the value it found
  }

  // For u64, i64 and long long counters, volatile or not; each returns the
  // new value.
  template <typename Counter>
  static std::remove_volatile_t<Counter> Increment(Counter& value) {
    static_assert(std::is_integral_v<Counter> && sizeof(Counter) == 8, "64-bit counters only");
    return __atomic_add_fetch(&value, 1, __ATOMIC_SEQ_CST);
  }
  template <typename Counter>
  static std::remove_volatile_t<Counter> Decrement(Counter& value) {
    static_assert(std::is_integral_v<Counter> && sizeof(Counter) == 8, "64-bit counters only");
    return __atomic_sub_fetch(&value, 1, __ATOMIC_SEQ_CST);
  }
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_SYNC_ATOMIC_OPS_H_
