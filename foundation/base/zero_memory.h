// ZeroMemoryEnabled: the process-wide flag behind the "ZeroMemory" setting.
// While it is set, every InlineBuffer (and so TextBuffer, ShortText and what
// is built on them) zeroes its storage before it releases or moves it.
//
// The flag is 0 when the library is loaded. It is an atomic, so any thread
// may set or read it at any time; buffers read it at each release point, so
// a change affects only their later releases.
#ifndef CORVENNA_FOUNDATION_BASE_ZERO_MEMORY_H_
#define CORVENNA_FOUNDATION_BASE_ZERO_MEMORY_H_

#include <atomic>
#include <cstddef>

namespace corvenna {

extern std::atomic<bool> ZeroMemoryEnabled;

inline bool IsZeroMemoryEnabled() {
  return ZeroMemoryEnabled.load(std::memory_order_relaxed);
}
inline void SetZeroMemoryEnabled(bool enabled) {
  ZeroMemoryEnabled.store(enabled, std::memory_order_relaxed);
}

// Zero-fills memory in a way the compiler may not drop as a dead store.
void WipeMemory(void* data, size_t size);

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_BASE_ZERO_MEMORY_H_
