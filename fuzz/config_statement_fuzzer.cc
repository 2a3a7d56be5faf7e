// Configuration statements come straight from the application: any text must
// parse without reading outside it. A statement is a query exactly when the
// text has no "="; its parts never hold more bytes than the text, and
// without escapes the value is a piece of the text after the first "=".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/component/config_statement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the mode; the rest is the text, cut at a NUL.
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text.resize(std::strlen(text.c_str()));
  const bool escapes = (data[0] & 1) != 0;
  corvenna::ConfigStatement statement;
  if (statement.Parse(text.c_str(), escapes) != 0) std::abort();

  const size_t equals = text.find('=');
  if ((statement.IsQuery() != 0) != (equals == std::string::npos)) std::abort();
  const std::string name = statement.GetName(), value = statement.GetValue();
  if (name.size() + value.size() > text.size()) std::abort();
  if (std::strlen(statement.GetIndexText()) > text.size()) std::abort();
  if (!escapes && !value.empty() && text.find(value, equals + 1) == std::string::npos) std::abort();

  statement.ValueAsInt();
  statement.ValueAsInt64();
  statement.ValueAsBool();
  return 0;
}
