/*
 * Prints one line about a failed check to stderr, a null message as empty text, then aborts.
 */
#include "foundation/base/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace corvenna {

void FatalAssertion(const char* file, int line, const char* expression, const char* message) {
  std::fprintf(stderr, "%s:%d: %s: %s\n", file, line, expression, message ? message : "");
  std::fflush(stderr);
  std::abort();
}

}  // namespace corvenna
