/*
 * Backs query tests with attributes kept in a map and reduces a parse plus evaluation to one short
 * string. During a parse the parser calls Resolve, which binds a known name to a getter;
 * evaluation then calls that getter, which looks the entry up by folded name at that moment. A
 * setter can therefore change a value between evaluations without a new parse. Bindings keep a raw
 * pointer to the TestAttributes, so it must outlive their use by the query.
 */
#include "tests/vault/api/query_harness.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>

#include "vault/storage/file_times.h"
#include "vault/storage/ustring.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Setters and lookups must share this key, so that "done" finds an entry set as "Done".
std::string Fold(const std::u16string& name) {
  std::u16string folded;
  for (char16_t unit : name) folded += UStrFoldChar(unit);
  return Narrow(folded);
}

}  // namespace

TestAttributes::~TestAttributes() {
  for (auto& [name, entry] : entries_) QueryValueClear(&entry.value);
}

TestAttributes::Entry& TestAttributes::At(const std::string& name) {
  // Creates the entry on first use, and clears an old value and failure so that each setter starts
  // from null; SetNull needs nothing more.
  Entry& entry = entries_[Fold(Widen(name))];
  QueryValueClear(&entry.value);
  entry.failure = 0;
  return entry;
}

void TestAttributes::SetInteger(const std::string& name, int64_t value) {
  QueryValueSetInteger(&At(name).value, value);
}
void TestAttributes::SetString(const std::string& name, const std::u16string& value) {
  QueryValueSetString(&At(name).value, value.data(), value.size());
}
void TestAttributes::SetBoolean(const std::string& name, bool value) {
  QueryValueSetBoolean(&At(name).value, value);
}
void TestAttributes::SetDateTime(const std::string& name, FileTicks value) {
  QueryValueSetDateTime(&At(name).value, value);
}
void TestAttributes::SetNull(const std::string& name) {
  At(name);
}
void TestAttributes::SetFailure(const std::string& name, int code) {
  At(name).failure = code;
}

int TestAttributes::Resolve(void* data, const char16_t* identifier, QueryBinding* binding) {
  auto* self = static_cast<TestAttributes*>(data);
  auto found = self->entries_.find(Fold(identifier));
  if (found == self->entries_.end()) return kVaultInvalidParameter;
  binding->kind = kQueryBindAttribute;
  binding->data = self;
  binding->callback = Get;
  // The string made here passes to the binding, which the parser frees, so name must not be
  // cleared.
  QueryValue name{};
  QueryValueSetString(&name, identifier);
  binding->name = name.string;
  return kVaultOk;
}

int TestAttributes::Get(void* data, const char16_t* name, uint32_t, const QueryValue* const*,
                        QueryValue* out) {
  auto* self = static_cast<TestAttributes*>(data);
  ++self->reads_;
  // Resolve binds only names it found and entries are never erased, so at finds the name.
  const Entry& entry = self->entries_.at(Fold(name));
  if (entry.failure != 0) return entry.failure;
  return QueryValueCopy(out, entry.value);
}

TestQuery::TestQuery(TestAttributes* attributes) {
  QueryParserInit(&parser_, attributes, attributes != nullptr ? TestAttributes::Resolve : nullptr);
}

std::string TestQuery::Run(const std::u16string& text) {
  const int result = Parse(text);
  // The prefix separates the phases: "1 / 0" fails while folding as "parse -24", "x / 0" later as
  // "eval -24".
  if (result != kVaultOk) return "parse " + std::to_string(result);
  return Evaluate();
}

std::string TestQuery::Evaluate() {
  QueryValue value{};
  const int result = QueryEvaluate(&parser_, &value);
  std::string outcome = result != kVaultOk ? "eval " + std::to_string(result) : Describe(value);
  QueryValueClear(&value);
  return outcome;
}

size_t TestQuery::NodeCount() const {
  size_t count = 0;
  for (const QueryNode* node = parser_.head; node != nullptr; node = node->next) ++count;
  return count;
}

std::string Describe(const QueryValue& value) {
  switch (value.kind) {
    case kQueryNull:
      return "null";
    case kQueryBoolean:
      // A value that is neither constant prints as "bad", so it can't pass for false.
      return value.boolean == kQueryTrue ? "true" : value.boolean == kQueryFalse ? "false" : "bad";
    case kQueryInteger:
      return "int " + std::to_string(value.integer);
    case kQueryString:
      return "text " + Narrow(value.string);
    case kQueryDateTime: {
      uint16_t year, month, day, hour, minute, second, millisecond;
      TicksToDateTime(value.ticks, &year, &month, &day, &hour, &minute, &second, &millisecond,
                      nullptr);
      // Seven fields of up to five digits, six separators and "date " need 46 characters and a
      // terminator.
      char text[64];
      snprintf(text, sizeof(text), "date %04u-%02u-%02u %02u:%02u:%02u.%03u", year, month, day,
               hour, minute, second, millisecond);
      return text;
    }
    default:
      return "kind " + std::to_string(value.kind);
  }
}

std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Units above 0x7F print as \uXXXX.
std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t unit : text) {
    if (unit < 0x80) {
      narrow += static_cast<char>(unit);
    } else {
      // Backslash, u, four hex digits and the terminator take seven bytes.
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(unit));
      narrow += escaped;
    }
  }
  return narrow;
}

FileTicks Date(int year, int month, int day, uint32_t hour, uint32_t minute, uint32_t second,
               uint32_t millisecond) {
  FileTicks ticks = 0;
  TicksFromDateTime(year, month, day, hour, minute, second, millisecond, 0, &ticks);
  return ticks;
}

uint64_t NumberFromEnvironment(const char* name, uint64_t fallback) {
  const char* text = getenv(name);
  // An empty variable counts as unset; base 0 also accepts "0x10" as 16.
  return text != nullptr && *text != 0 ? strtoull(text, nullptr, 0) : fallback;
}

uint64_t SeedFromEnvironment(const char* name) {
  // Setting the variable to the printed number repeats a run.
  const uint64_t seed = NumberFromEnvironment(name, std::random_device{}());
  std::cout << name << "=" << seed << std::endl;
  return seed;
}

}  // namespace corvenna
