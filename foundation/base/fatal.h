// Fatal assertions: the answer to a broken internal invariant.
//
// CORVENNA_FATAL prints "file:line: expression: message" to stderr and aborts.
// It is for states that no caller can produce through the documented
// interface (a list index out of range, a lock released by a thread that does
// not hold it); recoverable failures return codes instead.
#ifndef CORVENNA_FOUNDATION_BASE_FATAL_H_
#define CORVENNA_FOUNDATION_BASE_FATAL_H_

namespace corvenna {

[[noreturn]] void FatalAssertion(const char* file, int line, const char* expression,
                                 const char* message);

}  // namespace corvenna

// Stops the process unless `condition` holds.
#define CORVENNA_ASSERT(condition, message)                                                \
  do {                                                                                     \
    if (!(condition)) ::corvenna::FatalAssertion(__FILE__, __LINE__, #condition, message); \
  } while (0)

// Stops the process unconditionally.
#define CORVENNA_FATAL(message) ::corvenna::FatalAssertion(__FILE__, __LINE__, "fatal", message)

#endif  // CORVENNA_FOUNDATION_BASE_FATAL_H_
