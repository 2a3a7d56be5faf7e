// Evaluation of a parsed query (query_parser.h) for one directory entry,
// the operators of the language, its keywords' getters and functions, the
// comparison of two values and LIKE matching.
//
// Every type error is kVaultInvalidParameter and stops the evaluation;
// string work may fail with kVaultOutOfMemory. Unless an operator says
// otherwise, a binary operator with a null operand gives null, and null is
// never true. Integer arithmetic wraps in two's complement, except that the
// smallest integer divided by -1 is an error like a division by zero.
//
// Evaluation writes each node's result into the node, so one parsed query
// is evaluated by one thread at a time.
#ifndef CORVENNA_VAULT_API_QUERY_EVAL_H_
#define CORVENNA_VAULT_API_QUERY_EVAL_H_

#include <cstdint>

#include "vault/api/query_parser.h"
#include "vault/api/query_value.h"

namespace corvenna {

// Computes every node in list order and copies the tail's value to *out
// (cleared first). The first failing node's code is the result.
int QueryEvaluate(const QueryParser* state, QueryValue* out);
// Computes one node from its operands' current results.
int QueryEvaluateNode(QueryNode* node);

// The sign (-1, 0, 1) of left against right, or *is_null for a null
// operand. Two booleans order false first; otherwise the right is converted
// to the left's kind (integer, date-time or string, compared unit by unit),
// and when that fails and the right is a string, both compare as texts.
int QueryCompare(const QueryValue& left, const QueryValue& right, int* sign, bool* is_null);

// '%' matches any run of units, '_' one unit, every other unit itself,
// compared exactly. In an escaped pattern U+FFFF makes the unit after it
// literal.
bool QueryLikeMatch(const char16_t* text, const char16_t* pattern, bool escaped);

// Operator handlers: they read node->operands[i]->result and write
// node->result.
int QueryNegate(QueryNode* node);
int QueryAdd(QueryNode* node);
int QuerySubtract(QueryNode* node);
int QueryMultiply(QueryNode* node);
int QueryDivide(QueryNode* node);
int QueryEqual(QueryNode* node);
int QueryNotEqual(QueryNode* node);
int QueryGreater(QueryNode* node);
int QueryLess(QueryNode* node);
int QueryGreaterOrEqual(QueryNode* node);
int QueryLessOrEqual(QueryNode* node);
int QueryNot(QueryNode* node);
int QueryAnd(QueryNode* node);
int QueryOr(QueryNode* node);
int QueryLike(QueryNode* node);
int QueryNotLike(QueryNode* node);
// (pattern, character): only as the right operand of LIKE or NOT LIKE.
int QueryEscape(QueryNode* node);
// The right operand must be a null or boolean literal written in the query.
int QueryIs(QueryNode* node);
int QueryIsNot(QueryNode* node);
int QueryTextToDateTime(QueryNode* node);

// The keywords' attributes and functions.
int QueryNowGetter(void* data, const char16_t* name, uint32_t argument_count,
                   const QueryValue* const* arguments, QueryValue* out);
int QueryTodayGetter(void* data, const char16_t* name, uint32_t argument_count,
                     const QueryValue* const* arguments, QueryValue* out);
int QueryIsNullFunction(void* data, const char16_t* name, uint32_t argument_count,
                        const QueryValue* const* arguments, QueryValue* out);
int QueryIsNotNullFunction(void* data, const char16_t* name, uint32_t argument_count,
                           const QueryValue* const* arguments, QueryValue* out);
int QueryMinFunction(void* data, const char16_t* name, uint32_t argument_count,
                     const QueryValue* const* arguments, QueryValue* out);
int QueryMaxFunction(void* data, const char16_t* name, uint32_t argument_count,
                     const QueryValue* const* arguments, QueryValue* out);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_QUERY_EVAL_H_
