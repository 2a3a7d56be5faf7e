// Configuration statements come straight from the application: any text must
// parse without reading outside it, and with or without escapes the parts
// never hold more bytes than the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/config_statement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the mode; the rest is the text, cut at a NUL.
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text.resize(std::strlen(text.c_str()));
  corvenna::ConfigStatement statement;
  if (statement.Parse(text.c_str(), data[0] & 1) != 0) std::abort();
  if (std::strlen(statement.GetName()) + std::strlen(statement.GetValue()) > text.size())
    std::abort();
  statement.ValueAsInt();
  statement.ValueAsInt64();
  statement.ValueAsBool();
  return 0;
}
