// Helpers shared by the string and buffer tests.
#ifndef CORVENNA_TESTS_FOUNDATION_BUFFER_TEST_HELPERS_H_
#define CORVENNA_TESTS_FOUNDATION_BUFFER_TEST_HELPERS_H_

#include "foundation/base/zero_memory.h"

namespace corvenna {

// ZeroMemory is process-wide; a test sets it through a scope that restores it.
class ZeroMemoryScope {
 public:
  explicit ZeroMemoryScope(bool enabled) : saved_(IsZeroMemoryEnabled()) {
    SetZeroMemoryEnabled(enabled);
  }
  ~ZeroMemoryScope() { SetZeroMemoryEnabled(saved_); }

 private:
  bool saved_;
};

// True when the text of a LiteString or buffer lives inside the object, i.e.
// no heap block holds it.
template <typename Text>
bool UsesInlineStore(const Text& text, const char* data) {
  auto address = reinterpret_cast<const char*>(data);
  auto object = reinterpret_cast<const char*>(&text);
  return address >= object && address < object + sizeof(text);
}

}  // namespace corvenna

#endif  // CORVENNA_TESTS_FOUNDATION_BUFFER_TEST_HELPERS_H_
