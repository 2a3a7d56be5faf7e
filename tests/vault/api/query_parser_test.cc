/*
 * Checks the query parser by comparing printed outcomes of query texts with expected ones. Most
 * tests pass a table to ExpectOutcomes, which runs each text against the attributes that SetUp
 * fills; the folding, resolver and operator-matching tests look at the parser's nodes and
 * functions directly. An outcome that starts with "parse" covers syntax, name lookup and the
 * folding of constants, while "eval" means that the text was accepted and failed only in
 * evaluation.
 */
#include "vault/api/query_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/vault/api/query_harness.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

struct Case {
  const char16_t* text;
  const char* outcome;
};

void ExpectOutcomes(TestAttributes* attributes, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // A new query for each row keeps one text's parser state out of the next, and EXPECT lets the
    // remaining rows run after a mismatch.
    TestQuery query(attributes);
    EXPECT_EQ(query.Run(c.text), c.outcome) << Narrow(c.text);
  }
}

class QueryParserTest : public testing::Test {
 protected:
  void SetUp() override {
    attributes_.SetInteger("x", 5);
    attributes_.SetInteger("y", 2);
    attributes_.SetInteger("z", 3);
    // These names begin with an operator's word or with the D of date literals: notes with not,
    // orbit with or, andy with and, island with is. The word-boundary test needs them to resolve
    // as whole names.
    attributes_.SetInteger("notes", 10);
    attributes_.SetBoolean("Done", true);
    attributes_.SetInteger("Dx", 7);
    attributes_.SetString("Description", u"blue");
    attributes_.SetInteger("orbit", 1);
    attributes_.SetInteger("andy", 2);
    attributes_.SetInteger("island", 4);
    attributes_.SetString("likes", u"tea");
    attributes_.SetString("escaped", u"no");
  }
  TestAttributes attributes_;
};

TEST_F(QueryParserTest, LiteralsAndKeywords) {
  ExpectOutcomes(&attributes_, {
                                   {u"42", "int 42"},
                                   {u"  007  ", "int 7"},
                                   {u"99999999999999999999", "int 9223372036854775807"},
                                   {u"'it is'", "text it is"},
                                   {u"\"dq 'inner'\"", "text dq 'inner'"},
                                   {u"''", "text "},
                                   {u"null", "null"},
                                   {u"NuLl", "null"},
                                   {u"true", "true"},
                                   {u"FALSE", "false"},
                                   {u"isnull(null)", "true"},
                                   {u"ISNOTNULL(1)", "true"},
                                   {u"min(3, 5)", "int 3"},
                                   {u"MAX ( 3 , 5 )", "int 5"},
                               });
}

TEST_F(QueryParserTest, SyntaxErrors) {
  // The rows share one code, so the table shows that a text is refused but not for which reason.
  // Doubling a quote doesn't escape it, and Min takes exactly two arguments.
  ExpectOutcomes(&attributes_, {
                                   {u"", "parse -24"},
                                   {u"   ", "parse -24"},
                                   {u"'open", "parse -24"},
                                   {u"'mixed\"", "parse -24"},
                                   {u"1 +", "parse -24"},
                                   {u"1 2", "parse -24"},
                                   {u"(1 + 2", "parse -24"},
                                   {u"1 + 2)", "parse -24"},
                                   {u"()", "parse -24"},
                                   {u"Max(1, (2)", "parse -24"},
                                   {u"Min(3)", "parse -24"},
                                   {u"Min(3, 5, 7)", "parse -24"},
                                   {u"Min 3, 5", "parse -24"},
                                   {u"IsNull()", "parse -24"},
                                   {u"1, 2", "parse -24"},
                                   {u"unknown + 1", "parse -24"},
                                   {u"12abc", "parse -24"},
                                   {u"'it''s'", "parse -24"},
                               });
}

TEST_F(QueryParserTest, KeywordsNeedNoResolverButOtherNamesDo) {
  TestQuery query;  // no resolver hook
  EXPECT_EQ(query.Run(u"True and not False"), "true");
  EXPECT_EQ(query.Run(u"x"), "parse -24");
}

TEST_F(QueryParserTest, OnePrefixOperatorPerOperand) {
  // Parentheses begin a new operand, so "- (-5)" has one prefix at each level and gives 5, while
  // "- -5" has two and fails. In "1 - -5" the first minus is binary, which leaves one prefix: 1 -
  // (-5) = 6.
  ExpectOutcomes(&attributes_, {
                                   {u"-5", "int -5"},
                                   {u"-x * 2", "int -10"},
                                   {u"- (-5)", "int 5"},
                                   {u"1 - -5", "int 6"},
                                   {u"- -5", "parse -24"},
                                   {u"--5", "parse -24"},
                                   {u"not not true", "parse -24"},
                                   {u"!~0", "parse -24"},
                                   {u"-Min(4, x)", "int -4"},
                                   {u"not(true)", "false"},
                                   {u"!true", "false"},
                                   {u"~0", "int -1"},
                               });
}

// A lower class binds tighter at any depth, and equal classes go left.
TEST_F(QueryParserTest, OperatorsGroupByPrecedence) {
  // Grouping to the right would turn "10 - 4 - 3" into 9 and "100 / 10 / 5" into 50. In "1 | 6 & 3
  // * 2", 3 * 2 = 6 comes first, then 6 & 6 = 6 and 1 | 6 = 7; the parentheses in the next two
  // rows give 7 & 6 = 6 and 1 | (2 * 2) = 5.
  ExpectOutcomes(&attributes_, {
                                   {u"2 + 3 * 4", "int 14"},
                                   {u"(2 + 3) * 4", "int 20"},
                                   {u"10 - 4 - 3", "int 3"},
                                   {u"100 / 10 / 5", "int 2"},
                                   {u"2 * 3 + 4 * 5 - 6 / 2", "int 23"},
                                   {u"1 = 1 and 2 + 3 * 4 = 14", "true"},
                                   {u"x = 1 or y = 2 and z = 3", "true"},
                                   {u"x = 5 and y = 1 or z = 3", "true"},
                                   {u"x = 5 and (y = 1 or z = 3)", "true"},
                                   {u"x = 5 and (y = 1 or z = 4)", "false"},
                                   // Classes 6, 5, 1: 1 | (6 & (3 * 2)), not 1 | ((6 & 3) * 2).
                                   {u"1 | 6 & 3 * 2", "int 7"},
                                   {u"(1 | 6) & 3 * 2", "int 6"},
                                   {u"1 | (6 & 3) * 2", "int 5"},
                                   {u"((((((x))))))", "int 5"},
                               });
}

// Query texts come from outside: nesting and length are bounded by memory
// only, never by the stack.
TEST_F(QueryParserTest, DeepNestingAndLongChains) {
  const size_t depth = 100000;
  std::u16string nested = std::u16string(depth, u'(') + u"x" + std::u16string(depth, u')');
  std::u16string negations;
  // The parenthesis after each minus keeps to one prefix per operand. As depth is even, the
  // negations cancel and x stays 5.
  for (size_t i = 0; i < depth; ++i) negations += u"-(";
  negations += u"x" + std::u16string(depth, u')');
  std::u16string sum = u"x";
  // One x plus 100000 more gives 100001 * 5 = 500005.
  for (size_t i = 0; i < depth; ++i) sum += u" + x";
  TestQuery query(&attributes_);
  EXPECT_EQ(query.Run(nested), "int 5");
  EXPECT_EQ(query.Run(negations), "int 5");
  EXPECT_EQ(query.Run(sum), "int 500005");
  EXPECT_EQ(query.Run(std::u16string(depth, u'(') + u"x"), "parse -24");
}

TEST_F(QueryParserTest, TwoWordOperatorsTakeAnyBlanks) {
  ExpectOutcomes(&attributes_, {
                                   {u"'ab' not like 'a%'", "false"},
                                   {u"'ab' notlike 'b%'", "true"},
                                   {u"'ab' NOT \t\n LIKE 'b%'", "true"},
                                   {u"null is not null", "false"},
                                   {u"null isnot null", "false"},
                                   {u"1 IS  \t NOT null", "true"},
                               });
}

// Names that begin with an operator's word are identifiers.
TEST_F(QueryParserTest, AlphabeticOperatorsEndAtAWordBoundary) {
  // "orbit or false" must get past the parser as a name, an operator and a keyword; it then fails
  // in evaluation because orbit holds the integer 1, not a boolean. "x andy" is refused since andy
  // is a name, which leaves two operands with no operator between them.
  ExpectOutcomes(&attributes_, {
                                   {u"notes + 1", "int 11"},
                                   {u"not Done", "false"},
                                   {u"Done and Done", "true"},
                                   {u"Dx * 2", "int 14"},
                                   {u"Description", "text blue"},
                                   {u"orbit or false", "eval -24"},
                                   {u"andy + orbit", "int 3"},
                                   {u"island - 1", "int 3"},
                                   {u"likes like 't%'", "true"},
                                   {u"escaped like 'n%' escape '!'", "true"},
                                   {u"x is not null and notes isnot null", "true"},
                                   {u"D'2024-01-01'", "date 2024-01-01 00:00:00.000"},
                                   {u"d \"2024-01-01\"", "date 2024-01-01 00:00:00.000"},
                                   {u"x andy", "parse -24"},
                               });
}

TEST_F(QueryParserTest, ConstantSubexpressionsFoldIntoOneNode) {
  TestQuery query(&attributes_);
  ASSERT_EQ(query.Parse(u"6 * (3 + 4)"), kVaultOk);
  // 3 + 4 = 7 and 6 * 7 = 42 replace their operands in turn, so one node is left. ASSERT is needed
  // because head is dereferenced below.
  ASSERT_EQ(query.NodeCount(), 1u);
  const QueryNode* node = query.parser().head;
  EXPECT_EQ(node->kind, kQueryNodeConstant);
  EXPECT_EQ(node->flags & kQueryNodeFolded, kQueryNodeFolded);
  EXPECT_EQ(Describe(node->result), "int 42");

  ASSERT_EQ(query.Parse(u"x + 6 * 7"), kVaultOk);
  EXPECT_EQ(query.NodeCount(), 3u);  // x, the folded 42, the sum
  // Parsing binds x without reading it; only Evaluate calls the getter, and 5 + 42 = 47.
  EXPECT_EQ(attributes_.reads(), 0);
  EXPECT_EQ(query.Evaluate(), "int 47");
}

TEST_F(QueryParserTest, ErrorsWhileFoldingFailTheParse) {
  // A constant part is computed during the parse even next to an attribute, so "x + 1 / 0" fails
  // there, while "x / 0" needs the value of x and fails only in evaluation. 2023 is not a leap
  // year, so its February 29 is refused.
  ExpectOutcomes(&attributes_, {
                                   {u"1 / 0", "parse -24"},
                                   {u"x + 1 / 0", "parse -24"},
                                   {u"'a' - 1", "parse -24"},
                                   {u"D'2023-02-29'", "parse -24"},
                                   {u"x / 0", "eval -24"},
                               });
}

TEST_F(QueryParserTest, ResolverFailuresAndOwnership) {
  struct Fixed {
    static int OutOfMemory(void*, const char16_t*, QueryBinding*) { return kVaultOutOfMemory; }
    static int OtherFailure(void*, const char16_t*, QueryBinding*) { return kVaultFileNotFound; }
    // Keeps a name and a string, then fails: the parser must free both.
    static int KeepsThenFails(void*, const char16_t* identifier, QueryBinding* binding) {
      // The comparison of outcomes can't see a leak, so whether both strings are freed shows only
      // under a leak checker.
      QueryValueSetString(&binding->value, u"owned");
      QueryValue name{};
      QueryValueSetString(&name, identifier);
      binding->name = name.string;
      return kVaultInvalidParameter;
    }
    // A constant binding that carries a name the parser must free.
    static int ConstantWithName(void*, const char16_t* identifier, QueryBinding* binding) {
      binding->kind = kQueryBindConstant;
      QueryValueSetString(&binding->value, u"seven");
      QueryValue name{};
      QueryValueSetString(&name, identifier);
      binding->name = name.string;
      return kVaultOk;
    }
  };
  // Running out of memory keeps its own code, while the other two failures both come out as -24,
  // whatever the resolver returned.
  struct Row {
    QueryResolver resolver;
    const char* outcome;
  } rows[] = {
      {Fixed::OutOfMemory, "parse -19"},
      {Fixed::OtherFailure, "parse -24"},
      {Fixed::KeepsThenFails, "parse -24"},
      {Fixed::ConstantWithName, "text seven"},
  };
  for (const Row& row : rows) {
    QueryParser parser;
    QueryParserInit(&parser, nullptr, row.resolver);
    int result = QueryParse(&parser, u"something");
    std::string outcome = "parse " + std::to_string(result);
    // A constant binding leaves its value in the node at parse time, so no evaluation is needed.
    // Describe turns it into a separate string before QueryParserFree.
    if (result == kVaultOk) outcome = Describe(parser.tail->result);
    EXPECT_EQ(outcome, row.outcome);
    QueryParserFree(&parser);
  }
}

TEST_F(QueryParserTest, MatchOperatorTriesTheTableInOrder) {
  // With operands 2 a binary operator is sought, with 1 a prefix, so "!1" matches only with 1.
  // Longer symbols must win over their first unit: "<=1" ends at 2, not 1. "isnot x" ends at 5,
  // but "is notx" at 2, as notx is not the word not; "is  x" also ends at 2, before the blanks.
  struct Row {
    const char16_t* text;
    uint32_t operands;
    size_t end;  // 0: no match
  } rows[] = {
      {u"<>1", 2, 2},   {u"<=1", 2, 2},  {u"<1", 2, 1},      {u"==1", 2, 2},     {u"=1", 2, 1},
      {u"!=1", 2, 2},   {u"!1", 2, 0},   {u"!1", 1, 1},      {u"-1", 1, 1},      {u"-1", 2, 1},
      {u"not(", 1, 3},  {u"nots", 1, 0}, {u"isnot x", 2, 5}, {u"is notx", 2, 2}, {u"is  x", 2, 2},
      {u"LIKE'", 2, 4}, {u"or", 2, 2},   {u"D'", 1, 1},      {u"Da", 1, 0},      {u"?", 2, 0},
  };
  for (const Row& row : rows) {
    size_t position = 0;
    const QueryOperator* op = QueryMatchOperator(row.text, &position, row.operands);
    // A match takes at least one unit, so 0 is free to mean none, and position is not read when op
    // is null.
    EXPECT_EQ(op == nullptr ? 0 : position, row.end) << Narrow(row.text);
  }
}

}  // namespace
}  // namespace corvenna
