// A query parsed against named test attributes, and a printable outcome of
// its parse and evaluation, for tables of query texts.
#ifndef CORVENNA_TESTS_VAULT_API_QUERY_HARNESS_H_
#define CORVENNA_TESTS_VAULT_API_QUERY_HARNESS_H_

#include <cstdint>
#include <map>
#include <string>

#include "vault/api/query_eval.h"
#include "vault/api/query_parser.h"
#include "vault/api/query_value.h"

namespace corvenna {

// Named values that the resolver binds as attributes (names without case);
// a getter reads the current value, so one parse serves many entries.
class TestAttributes {
 public:
  TestAttributes() = default;
  TestAttributes(const TestAttributes&) = delete;
  TestAttributes& operator=(const TestAttributes&) = delete;
  ~TestAttributes();

  void SetInteger(const std::string& name, int64_t value);
  void SetString(const std::string& name, const std::u16string& value);
  void SetBoolean(const std::string& name, bool value);
  void SetDateTime(const std::string& name, FileTicks value);
  void SetNull(const std::string& name);
  // The getter of name fails with code.
  void SetFailure(const std::string& name, int code);

  int reads() const { return reads_; }

  static int Resolve(void* data, const char16_t* identifier, QueryBinding* binding);

 private:
  struct Entry {
    QueryValue value{};
    int failure = 0;
  };
  Entry& At(const std::string& name);
  static int Get(void* data, const char16_t* name, uint32_t, const QueryValue* const*,
                 QueryValue* out);

  std::map<std::string, Entry> entries_;  // keyed by the folded name
  int reads_ = 0;
};

class TestQuery {
 public:
  explicit TestQuery(TestAttributes* attributes = nullptr);
  TestQuery(const TestQuery&) = delete;
  TestQuery& operator=(const TestQuery&) = delete;
  ~TestQuery() { QueryParserFree(&parser_); }

  int Parse(const std::u16string& text) { return QueryParse(&parser_, text.c_str()); }
  // "parse <code>", "eval <code>", or the value as Describe gives it.
  std::string Run(const std::u16string& text);
  std::string Evaluate();
  const QueryParser& parser() const { return parser_; }
  size_t NodeCount() const;

 private:
  QueryParser parser_;
};

// "null", "true", "false", "int <n>", "text <units as UTF-8>",
// "date YYYY-MM-DD hh:mm:ss.mmm".
std::string Describe(const QueryValue& value);
std::u16string Widen(const std::string& ascii);
std::string Narrow(const std::u16string& text);
FileTicks Date(int year, int month, int day, uint32_t hour = 0, uint32_t minute = 0,
               uint32_t second = 0, uint32_t millisecond = 0);
// A seed from the environment variable, else a random one; printed.
uint64_t SeedFromEnvironment(const char* name);
uint64_t NumberFromEnvironment(const char* name, uint64_t fallback);

}  // namespace corvenna

#endif  // CORVENNA_TESTS_VAULT_API_QUERY_HARNESS_H_
