// DebugLog: the one process-wide diagnostic log of the class-based code.
//
// A line is produced only when its level is at or below the process-wide
// level (0 at load, so nothing is logged until it is set) and a hook is
// installed; the hook gets its context, the level and the text, which is
// valid only during the call. Levels: 1 failure, 2 warning, 3 information,
// 4 detail. Classes that log may derive from DebugLog; it has no data and
// every operation is static.
//
// Every operation is thread-safe. The hook runs on the logging thread, with
// no lock of the log held but possibly with the caller's own locks held, so
// it must not wait for work that needs them. An owner that goes away calls
// RemoveHook, which also waits until calls of its hook on other threads have
// returned, so that no line reaches a destroyed object.
#ifndef CORVENNA_FOUNDATION_LOG_DEBUG_LOG_H_
#define CORVENNA_FOUNDATION_LOG_DEBUG_LOG_H_

#include <cstdint>

namespace corvenna {

// printf arguments for 64-bit positions and sizes (%lld, %llX), which
// int64_t does not match on every platform.
inline long long LogInt(int64_t value) {
  return static_cast<long long>(value);
}
inline unsigned long long LogHex(int64_t value) {
  return static_cast<unsigned long long>(value);
}

using LogHook = void (*)(void* context, int level, const char* text);

class DebugLog {
 public:
  enum Level { kFailure = 1, kWarning = 2, kInformation = 3, kDetail = 4 };
  // Size and number of the line buffers kept for reuse.
  static constexpr int kPooledBufferSize = 2048;
  static constexpr int kPooledBuffersKept = 16;

  // Passes the text to the hook unchanged.
  static void Write(int level, const char* text);
  // Formats the line with printf's rules (the compiler checks the arguments
  // against the format; a null text prints as "(null)") and writes it. Lines
  // of any length are formatted whole; a null or empty format writes nothing.
  static void WriteFormat(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Replaces the hook and its context together; a null hook stops output.
  static void SetHook(LogHook hook, void* context);
  // Uninstalls the hook when it is still this pair, then waits until no
  // other thread is inside a call of this pair.
  static void RemoveHook(LogHook hook, void* context);
  static int GetLogLevel();
  static void SetLogLevel(int level);

  // The line buffer pool, built and destroyed in load order.
  static void InitBufferPool();
  static void DestroyBufferPool();
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_LOG_DEBUG_LOG_H_
