/*
 * Runs short query texts against one fixed set of attributes and compares the printed outcome with
 * a table. An outcome is a type and value such as "int 12", or the stage that failed and its code,
 * such as "eval -24". In these tables a failing expression made of literals alone is reported by
 * the parse, while one that reads an attribute fails in evaluation. ExpectOutcomes drives every
 * table but the last, which calls the "like" matcher itself with patterns already in its internal
 * form.
 */
#include "vault/api/query_eval.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tests/vault/api/query_harness.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// A query text and the exact string TestQuery must print for it, error stage and code included.
struct Case {
  const char16_t* text;
  const char* outcome;
};

// Holds the attributes that the query texts refer to by name; a new text can use just the names
// set in SetUp.
class QueryEvalTest : public testing::Test {
 protected:
  void SetUp() override {
    // The extremes are attributes and not literals, so that overflow is met in evaluation: "small
    // / -1" is expected to give "eval -24", not a parse error.
    attributes_.SetInteger("small", std::numeric_limits<int64_t>::min());
    attributes_.SetInteger("large", std::numeric_limits<int64_t>::max());
    attributes_.SetInteger("zero", 0);
    attributes_.SetInteger("five", 5);
    // Text that reads as an integer, next to "word", which does not; the conversion and comparison
    // tables need both.
    attributes_.SetString("number", u"12");
    attributes_.SetString("word", u"abc");
    // Holds a real '%', so that an escaped '%' in a pattern has something to match.
    attributes_.SetString("name", u"a%c");
    attributes_.SetBoolean("IsDirectory", true);
    attributes_.SetBoolean("IsFile", false);
    attributes_.SetNull("missing");
    attributes_.SetDateTime("CreationTime", Date(2024, 3, 1, 12, 30, 0));
    // Reading this attribute fails, and the code must come through unchanged: "broken = 1" gives
    // "eval -8".
    attributes_.SetFailure("broken", kVaultFileNotFound);
  }

  // Each text is parsed once and evaluated twice: a second entry must see
  // the same literals as the first.
  void ExpectOutcomes(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      // A new query for each text, so that no state passes from one row to the next.
      TestQuery query(&attributes_);
      const std::string first = query.Run(c.text);
      EXPECT_EQ(first, c.outcome) << Narrow(c.text);
      // Tests for the prefix "parse" at position 0. Such a text has nothing to evaluate again; a
      // failed evaluation has, and must fail in the same way twice.
      if (first.rfind("parse", 0) != 0) {
        EXPECT_EQ(query.Evaluate(), first) << Narrow(c.text);
      }
    }
  }

  TestAttributes attributes_;
};

// Text on the right of an integer is read as one, with blanks around it and a sign allowed: 5 *
// "12" is 60 and 0 - "-5" is 5. Empty text, inner blanks and booleans are errors.
TEST_F(QueryEvalTest, TextToInteger) {
  ExpectOutcomes({
      {u"0 + ' 12 '", "int 12"},
      {u"0 + '+5'", "int 5"},
      {u"0 - '-5'", "int 5"},
      {u"five * number", "int 60"},
      {u"five * '1 2'", "eval -24"},
      {u"five - 'x'", "eval -24"},
      {u"five * ''", "eval -24"},
      {u"five * true", "eval -24"},
      {u"number * 2", "eval -24"},  // the left operand must already be an integer
  });
}

// Date and time may each drop their separators, but not half of them: "2024-0102" fails. The 'T'
// may be a blank or be left out, seconds are required, and blanks are accepted at the end but not
// at the start. The day must exist, so 29 February 2023 is refused.
TEST_F(QueryEvalTest, TextToDateTime) {
  ExpectOutcomes({
      {u"D'2024-02-29'", "date 2024-02-29 00:00:00.000"},
      {u"D'20240229'", "date 2024-02-29 00:00:00.000"},
      {u"D'2024-01-02T03:04:05'", "date 2024-01-02 03:04:05.000"},
      {u"D'2024-01-02t030405'", "date 2024-01-02 03:04:05.000"},
      {u"D'2024-01-02 03:04:05.5'", "date 2024-01-02 03:04:05.500"},
      {u"D'2024-01-02 03:04:05.123  '", "date 2024-01-02 03:04:05.123"},
      {u"D'2024-01-0203:04:05'", "date 2024-01-02 03:04:05.000"},
      {u"D'2024-01-02  '", "date 2024-01-02 00:00:00.000"},
      {u"D'2023-02-29'", "parse -24"},
      {u"D'2024-0102'", "parse -24"},
      {u"D'2024-01-02 03:04'", "parse -24"},
      {u"D'2024-01-02 03:0405'", "parse -24"},
      {u"D'2024-01-02 24:00:00'", "parse -24"},
      {u"D' 2024-01-02'", "parse -24"},
      {u"D'2024-01-02x'", "parse -24"},
      {u"D'24-01-02'", "parse -24"},
      {u"D 5", "parse -24"},
      {u"D CreationTime", "date 2024-03-01 12:30:00.000"},
  });
}

// With text on either side of an integer, '+' joins. Booleans are spelt "True" and "False", null
// makes the whole result null, and a date has no text form here.
TEST_F(QueryEvalTest, TextForms) {
  ExpectOutcomes({
      {u"'n' + 5", "text n5"},
      {u"'n' + -5", "text n-5"},
      {u"'n' + true", "text nTrue"},
      {u"'n' + false", "text nFalse"},
      {u"'n' + null", "null"},
      {u"5 + 'x'", "text 5x"},
      {u"'n' + CreationTime", "eval -24"},
  });
}

// Results are kept to 64 bits: large * 2 is 2^64 - 2, which reads as -2. Division cuts towards
// zero, so -7 / 2 is -3. small / -1 would be 2^63, which does not fit and is an error, not a wrap.
TEST_F(QueryEvalTest, IntegerArithmeticWrapsWithoutUndefinedBehaviour) {
  ExpectOutcomes({
      {u"small - 1", "int 9223372036854775807"},
      {u"large + 1", "int -9223372036854775808"},
      {u"large * 2", "int -2"},
      {u"small * -1", "int -9223372036854775808"},
      {u"-small", "int -9223372036854775808"},
      {u"small / -1", "eval -24"},
      {u"small / 1", "int -9223372036854775808"},
      {u"-7 / 2", "int -3"},
      {u"7 / -2", "int -3"},
      {u"five / zero", "eval -24"},
      {u"-word", "eval -24"},
      {u"-missing", "eval -24"},
  });
}

// A difference is in whole days, cut towards zero: from 1 February 00:00 to 1 March 12:30 is 29
// and a half days, giving 29, or -29 the other way round. Text after '-' may be a date or a number
// of days; after '+' it is refused.
TEST_F(QueryEvalTest, DateTimeArithmetic) {
  ExpectOutcomes({
      {u"CreationTime - D'2024-02-01'", "int 29"},
      {u"D'2024-02-01' - CreationTime", "int -29"},
      {u"CreationTime - '2024-02-28'", "int 2"},
      {u"CreationTime - 1", "date 2024-02-29 12:30:00.000"},
      {u"CreationTime - '1'", "date 2024-02-29 12:30:00.000"},
      {u"CreationTime + 1", "date 2024-03-02 12:30:00.000"},
      {u"1 + CreationTime", "date 2024-03-02 12:30:00.000"},
      {u"CreationTime + '1'", "eval -24"},
      {u"CreationTime - 'soon'", "eval -24"},
      {u"CreationTime * 2", "eval -24"},
      // Past the last or before the first valid day: an error, not a wrap.
      {u"D'9999-12-31' + 1", "parse -24"},
      {u"D'1601-01-01' - 1", "parse -24"},
      {u"CreationTime + large", "eval -24"},
      {u"CreationTime - small", "eval -24"},
      {u"Now - Today", "int 0"},
  });
}

// The side the text stands on matters: 9 < "12" compares numbers and is true, while "12" > 9
// compares text, where '1' sorts before '9', and is false. Min and Max return the chosen operand
// in its own type, so Max(5, '7') is text, and a null operand is passed over.
TEST_F(QueryEvalTest, Comparisons) {
  ExpectOutcomes({
      // Against an integer, a string holding an integer literal compares as
      // one, otherwise as text; a string on the left always compares as text.
      {u"12 = number", "true"},
      {u"9 < number", "true"},
      {u"12 = word", "false"},
      {u"12 < word", "true"},
      {u"number = 12", "true"},
      {u"number > 9", "false"},
      {u"5 = '5'", "true"},
      {u"5 < 'abc'", "true"},
      {u"'b' > 'a'", "true"},
      {u"'B' < 'a'", "true"},
      {u"'abc' <> 'abc'", "false"},
      {u"CreationTime = '2024-03-01 12:30:00'", "true"},
      {u"CreationTime < D'2024-03-02'", "true"},
      {u"CreationTime = 'abc'", "eval -24"},
      {u"CreationTime = 5", "eval -24"},
      // Booleans compare by value, false first.
      {u"IsDirectory = True", "true"},
      {u"IsFile = True", "false"},
      {u"IsFile < IsDirectory", "true"},
      {u"IsFile >= IsDirectory", "false"},
      {u"IsDirectory != false", "true"},
      {u"IsDirectory = 1", "eval -24"},
      {u"IsDirectory = 'True'", "true"},
      {u"missing = 1", "null"},
      {u"1 <= missing", "null"},
      {u"null = null", "null"},
      {u"Min('b', 'a')", "text a"},
      {u"Max(5, '7')", "text 7"},
      {u"Min(5, '5')", "text 5"},
      {u"Max(missing, 1)", "int 1"},
      {u"Min(CreationTime, 'abc')", "eval -24"},
  });
}

// On integers the logical operators work bit by bit: 6 & 3 is 110 & 011, which is 2, and not 5 is
// -6. Null passes through "and", "or" and '+', but "not" refuses it.
TEST_F(QueryEvalTest, NullAndLogic) {
  ExpectOutcomes({
      {u"IsNull(missing)", "true"},
      {u"IsNotNull(missing)", "false"},
      {u"missing and true", "null"},
      {u"false or missing", "null"},
      {u"missing + 1", "null"},
      {u"not missing", "eval -24"},
      {u"6 & 3", "int 2"},
      {u"6 | 3", "int 7"},
      {u"6 and '3'", "int 2"},
      {u"not 5", "int -6"},
      {u"true & 1", "parse -24"},
      {u"five or true", "eval -24"},
      {u"not word", "eval -24"},
      {u"broken = 1", "eval -8"},
  });
}

// The right side must be written as null, true or false, with parentheses allowed. Min(null, null)
// is refused although its value is null, and a null attribute tested against true is an error, not
// false.
TEST_F(QueryEvalTest, IsTakesLiteralsOnly) {
  ExpectOutcomes({
      {u"missing is null", "true"},
      {u"missing is not null", "false"},
      {u"five is null", "false"},
      {u"five is (null)", "false"},
      {u"IsFile is false", "true"},
      {u"IsFile is not false", "false"},
      {u"IsDirectory is true", "true"},
      {u"IsDirectory is false", "false"},
      {u"IsDirectory is not true", "false"},
      {u"five is true", "eval -24"},
      {u"missing is true", "eval -24"},
      {u"five is 5", "eval -24"},
      {u"five is IsDirectory", "eval -24"},
      {u"five is Min(null, null)", "eval -24"},
      {u"five is not (1 = 2)", "eval -24"},
  });
}

// Matching covers the whole text and respects case. An escape must be a single character, or empty
// for none, must stand directly with its "like", and may not end the pattern. A number or boolean
// on the left is matched by its text form, but the pattern itself must be text.
TEST_F(QueryEvalTest, Like) {
  ExpectOutcomes({
      {u"word like 'a%'", "true"},
      {u"word like 'a_c'", "true"},
      {u"word like 'a'", "false"},
      {u"word like '%'", "true"},
      {u"word like 'A%'", "false"},
      {u"word not like 'a%'", "false"},
      {u"name like 'a!%c' escape '!'", "true"},
      {u"word like 'a!%c' escape '!'", "false"},
      {u"word like 'a%' escape ''", "true"},
      {u"word like 'abc!' escape '!'", "parse -24"},
      {u"word like 'a%' escape '!!'", "parse -24"},
      {u"word like 'a%' escape 1", "parse -24"},
      {u"word like ('a%' escape '!') escape '!'", "parse -24"},
      {u"'a%' escape '!'", "parse -24"},
      {u"word = ('a%' escape '!')", "parse -24"},
      {u"word like missing", "null"},
      {u"missing like 'a'", "null"},
      {u"word like 1", "eval -24"},
      {u"IsDirectory like 'True'", "true"},
      {u"12 like '1_'", "true"},
      {u"CreationTime like '%'", "eval -24"},
      // U+FFFF is an ordinary unit unless "escape" put it there.
      {u"'a\uFFFFb' like 'a\uFFFF_'", "true"},
      {u"'a\uFFFFb' like 'a\uFFFFb'", "true"},
      {u"'a\uFFFF%' like 'a\uFFFF!%' escape '!'", "true"},
      {u"'a\uFFFFx' like 'a\uFFFF!%' escape '!'", "false"},
  });
}

TEST_F(QueryEvalTest, LikeMatchDirectly) {
  // With escaped set, U+FFFF in the pattern makes the unit after it literal. "%_%_%_%" needs at
  // least three units, so "abc" matches and "ab" does not. "%abd" on "abcabd" makes the matcher
  // give up its first try at "ab" and go on from a later position.
  struct Row {
    const char16_t* text;
    const char16_t* pattern;
    bool escaped, match;
  } rows[] = {
      {u"", u"", false, true},           {u"", u"%%", false, true},
      {u"", u"_", false, false},         {u"abc", u"%_", false, true},
      {u"abc", u"%_%_%_%", false, true}, {u"ab", u"%_%_%_%", false, false},
      {u"aXbXc", u"a%b%c", false, true}, {u"abcabd", u"%abd", false, true},
      {u"%", u"\uFFFF%", true, true},    {u"x", u"\uFFFF%", true, false},
      {u"_", u"\uFFFF_", true, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(QueryLikeMatch(row.text, row.pattern, row.escaped), row.match)
        << Narrow(row.text) << " / " << Narrow(row.pattern);
  }
}

}  // namespace
}  // namespace corvenna
