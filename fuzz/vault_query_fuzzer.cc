// Query texts come from applications: any text must parse or fail with -24
// or -19, and a parsed query must evaluate against entries of every kind
// without touching memory it does not own, giving a value of a known kind or
// one of the codes the language and the getters give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vault/api/query_eval.h"
#include "vault/api/query_parser.h"
#include "vault/api/query_value.h"
#include "vault/storage/vault_result.h"

namespace {

using corvenna::QueryBinding;
using corvenna::QueryValue;

constexpr int kGetterFailure = corvenna::kVaultFileNotFound;

void Check(bool condition) {
  if (!condition) abort();
}

// The value every attribute reads for the current entry.
struct Entry {
  uint8_t seed;
};

// The first letter of a name picks its binding: i integer, s string,
// b boolean, t date-time, n null, e a failing getter, c a constant, f a
// function of (length % 4) arguments; other names are unknown.
int Get(void* data, const char16_t* name, uint32_t count, const QueryValue* const* arguments,
        QueryValue* out) {
  const uint8_t seed = static_cast<const Entry*>(data)->seed;
  switch (name[0]) {
    case u'i':
      corvenna::QueryValueSetInteger(out, seed & 1 ? INT64_MIN : static_cast<int64_t>(seed) - 128);
      return corvenna::kVaultOk;
    case u's':
      return corvenna::QueryValueSetString(out, seed & 1 ? u"a%_\uFFFF" : u" 12 ");
    case u'b':
      corvenna::QueryValueSetBoolean(out, seed & 1);
      return corvenna::kVaultOk;
    case u't':
      corvenna::QueryValueSetDateTime(out, seed & 1 ? ~0ull : 133485408000000000ull);
      return corvenna::kVaultOk;
    case u'e':
      return kGetterFailure;
    case u'f':
      return count != 0 ? corvenna::QueryValueCopy(out, *arguments[count - 1]) : 0;
    default:
      return corvenna::kVaultOk;  // null
  }
}

int Resolve(void* data, const char16_t* identifier, QueryBinding* binding) {
  const char16_t first = identifier[0];
  if (first == u'c') {
    binding->kind = corvenna::kQueryBindConstant;
    return corvenna::QueryValueSetString(&binding->value, identifier);
  }
  if (std::u16string(u"isbtenf").find(first) == std::u16string::npos)
    return corvenna::kVaultInvalidParameter;
  QueryValue name{};
  if (corvenna::QueryValueSetString(&name, identifier) != corvenna::kVaultOk)
    return corvenna::kVaultOutOfMemory;
  binding->name = name.string;
  binding->data = data;
  binding->callback = Get;
  binding->kind = first == u'f' ? corvenna::kQueryBindFunction : corvenna::kQueryBindAttribute;
  binding->argument_count =
      static_cast<uint32_t>(std::char_traits<char16_t>::length(identifier) % 4);
  return corvenna::kVaultOk;
}

// Bytes are ASCII units; from 0x80 they stand for units the lexer treats
// specially: U+FFFF, blanks below 32 and a letter that folds.
char16_t UnitOf(uint8_t byte) {
  if (byte < 0x80) return byte == 0 ? u' ' : byte;
  constexpr char16_t kSpecial[] = {0xFFFF, u'\t', 0x01, 0xFF21, 0x0130, 0xFFFE};
  return kSpecial[byte % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
}

void CheckValue(int result, const QueryValue& value) {
  Check(result == corvenna::kVaultOk || result == corvenna::kVaultInvalidParameter ||
        result == corvenna::kVaultOutOfMemory || result == kGetterFailure);
  if (result != corvenna::kVaultOk) return Check(value.kind == corvenna::kQueryNull);
  Check(value.kind <= corvenna::kQueryInteger);
  if (value.kind == corvenna::kQueryString) Check(value.string != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i < size; ++i) text += UnitOf(data[i]);
  Entry entry{0};
  corvenna::QueryParser parser;
  corvenna::QueryParserInit(&parser, &entry, Resolve);
  const int parsed = corvenna::QueryParse(&parser, text.c_str());
  Check(parsed == corvenna::kVaultOk || parsed == corvenna::kVaultInvalidParameter ||
        parsed == corvenna::kVaultOutOfMemory);
  Check((parsed == corvenna::kVaultOk) == (parser.tail != nullptr));
  for (uint8_t seed : {0, 1, 200}) {
    if (parsed != corvenna::kVaultOk) break;
    entry.seed = seed;
    QueryValue value{};
    CheckValue(corvenna::QueryEvaluate(&parser, &value), value);
    corvenna::QueryValueClear(&value);
  }
  corvenna::QueryParserFree(&parser);
  Check(parser.head == nullptr && parser.tail == nullptr);
  return 0;
}
