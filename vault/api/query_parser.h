// The search query language: its operator table, lexer, identifier
// resolution and the parser that turns a query text into an evaluation list.
//
// A parsed query is a doubly linked list of expression nodes in which every
// operand precedes the node that uses it, so evaluation (query_eval.h) is one
// walk from the head and the tail holds the result. Subexpressions of
// constants are folded into one constant node while parsing.
//
// Operators group by their precedence classes at any depth: a lower class
// binds tighter and equal classes associate to the left. Each operand may
// carry one prefix operator, which binds to that operand alone. An
// alphabetic operator name matches only where the next unit cannot continue
// an identifier, so "notes" and "Done" are identifiers.
//
// A QueryParser and its nodes belong to one thread at a time. The parser
// calls the resolver hook only from QueryParse, on the calling thread.
#ifndef CORVENNA_VAULT_API_QUERY_PARSER_H_
#define CORVENNA_VAULT_API_QUERY_PARSER_H_

#include <cstddef>
#include <cstdint>

#include "vault/api/query_value.h"

namespace corvenna {

// An attribute getter (argument_count 0, arguments null) or a function.
// Writes its value to *out, which holds a null value on entry; 0 or a code.
using QueryCallback = int (*)(void* data, const char16_t* name, uint32_t argument_count,
                              const QueryValue* const* arguments, QueryValue* out);

enum QueryBindingKind : uint32_t {
  kQueryBindConstant = 1,
  kQueryBindAttribute = 2,
  kQueryBindFunction = 3,
};

// What an identifier stands for, filled by QueryResolveIdentifier or the
// resolver hook. The parser takes over value's string and name (a text from
// malloc, or null), also when parsing fails.
struct QueryBinding {
  uint32_t kind;
  uint32_t argument_count;  // functions
  QueryValue value;         // constants
  char16_t* name;           // attributes and functions: passed to the callback
  void* data;
  QueryCallback callback;
};

// Fills *binding (zeroed on entry) for an identifier that is no keyword;
// 0, or a code that fails the parse (kVaultOutOfMemory stays, every other
// code becomes kVaultInvalidParameter).
using QueryResolver = int (*)(void* data, const char16_t* identifier, QueryBinding* binding);

struct QueryNode;
using QueryOperatorHandler = int (*)(QueryNode* node);

// A row of the operator table. In a name, U+FFFF stands for any run of
// blanks, none included ("is not", "isnot").
struct QueryOperator {
  const char16_t* name;
  QueryOperatorHandler handler;
  uint32_t operand_count;
  uint32_t precedence;  // lower binds tighter
};

enum QueryNodeKind : uint32_t {
  kQueryNodeConstant = 0,
  kQueryNodeOperator = 1,
  kQueryNodeAttribute = 2,
  kQueryNodeFunction = 3,
};

enum QueryNodeFlags : uint32_t {
  kQueryNodeFolded = 1,          // a constant computed from other constants
  kQueryNodeEscapedPattern = 2,  // a LIKE whose pattern went through "escape"
};

struct QueryNode {
  uint32_t kind;
  uint32_t flags;
  QueryNode* next;
  QueryNode* previous;
  QueryNode* parent;
  QueryValue result;
  const QueryOperator* op;  // operators
  char16_t* name;           // attributes and functions, owned
  void* data;
  QueryCallback callback;
  uint32_t operand_count;
  QueryNode** operands;
  const QueryValue** arguments;  // functions: the operands' results
};

struct QueryParser {
  QueryNode* head;
  QueryNode* tail;
  void* resolver_data;
  QueryResolver resolver;
};

void QueryParserInit(QueryParser* state, void* resolver_data, QueryResolver resolver);
// Parses text (0-terminated UTF-16) into the evaluation list, replacing any
// earlier one. 0; kVaultInvalidParameter for a syntax error, an unknown
// identifier, a wrong argument count or an error while folding constants;
// kVaultOutOfMemory. A failed parse leaves no nodes.
int QueryParse(QueryParser* state, const char16_t* text);
void QueryParserFree(QueryParser* state);

// Keywords, compared without case: NULL, True, False, Now, Today, IsNull,
// IsNotNull, Min and Max; anything else goes to the resolver hook, and
// without one is unknown (kVaultInvalidParameter).
int QueryResolveIdentifier(const QueryParser* state, const char16_t* identifier,
                           QueryBinding* binding);

// The first operator in match order with operand_count operands (1 before
// an operand, 2 after one) whose name stands at text[*position], compared
// without case; moves *position past it. Null when none matches.
const QueryOperator* QueryMatchOperator(const char16_t* text, size_t* position,
                                        uint32_t operand_count);
// A literal opened by ' or " and closed by the same unit, without escapes.
// kVaultInvalidParameter when the text ends first; kVaultOutOfMemory.
int QueryLexString(const char16_t* text, size_t* position, QueryValue* out);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_QUERY_PARSER_H_
