#include <gtest/gtest.h>

#include <string>

#include "tests/foundation/allocation/wrapped_allocator.h"
#include "vault/api/query_eval.h"
#include "vault/api/query_parser.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

using wrapped_allocator::AllocationFailurePending;
using wrapped_allocator::FailAllocationAfter;

// "s" reads the text "a", any other name the integer 1; both keep their
// name, so that the resolver allocates too.
int Get(void*, const char16_t* name, uint32_t, const QueryValue* const*, QueryValue* out) {
  if (name[0] == u's') return QueryValueSetString(out, u"a");
  QueryValueSetInteger(out, 1);
  return kVaultOk;
}

int Resolve(void*, const char16_t* identifier, QueryBinding* binding) {
  QueryValue name{};
  if (QueryValueSetString(&name, identifier) != kVaultOk) return kVaultOutOfMemory;
  binding->kind = kQueryBindAttribute;
  binding->name = name.string;
  binding->callback = Get;
  return kVaultOk;
}

// Strings, an escaped pattern, calls, and more nesting than the parser's
// stacks hold at first.
std::u16string Query() {
  const size_t depth = 20;
  return u"s + 'x' like ('%' + 'x') escape '!' and Min(s, 'b') = 'a' and s + 1 = 'a1' or "
         u"Max(1, " +
         std::u16string(depth, u'(') + u"n + 2" + std::u16string(depth, u')') + u") > n";
}

// Fails each allocation in turn: parse and evaluation give -19 and free
// what they held (the leak check sees the rest), or succeed with the value.
TEST(QueryOutOfMemoryTest, EveryFailedAllocationGivesOutOfMemory) {
  const std::u16string query = Query();
  for (int successes = 0;; ++successes) {
    SCOPED_TRACE(testing::Message() << "allocation " << successes);
    QueryParser parser;
    QueryParserInit(&parser, nullptr, Resolve);
    QueryValue value{};
    FailAllocationAfter(successes);
    const int parsed = QueryParse(&parser, query.c_str());
    const int result = parsed == kVaultOk ? QueryEvaluate(&parser, &value) : parsed;
    const bool pending = AllocationFailurePending();
    FailAllocationAfter(-1);
    if (pending) {
      EXPECT_EQ(result, kVaultOk);
      EXPECT_TRUE(QueryValueIsTrue(value));
    } else {
      EXPECT_EQ(result, kVaultOutOfMemory);
      EXPECT_EQ(value.kind, kQueryNull);
    }
    if (parsed != kVaultOk) {
      EXPECT_TRUE(parser.head == nullptr && parser.tail == nullptr) << "a failed parse kept nodes";
    }
    QueryValueClear(&value);
    QueryParserFree(&parser);
    if (pending) break;
  }
}

}  // namespace
}  // namespace corvenna
