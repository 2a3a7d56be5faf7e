// The query language against SQLite: random constant expressions, and LIKE
// over every short text and pattern, must give what SQLite gives, except
// where the languages differ on purpose.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/vault/api/query_harness.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// The names the resolver binds, with the values SQLite's row gives them.
constexpr const char* kRow = " FROM (SELECT 3 AS notes, 4 AS done, 5 AS dx)";

class Sqlite {
 public:
  Sqlite() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;
  ~Sqlite() { sqlite3_close(db_); }

  sqlite3* db() { return db_; }

  // The single integer the statement selects; nullopt for NULL.
  std::optional<int64_t> Select(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    std::optional<int64_t> value;
    if (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW &&
        sqlite3_column_type(statement, 0) != SQLITE_NULL) {
      EXPECT_EQ(sqlite3_column_type(statement, 0), SQLITE_INTEGER) << sql;
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A random expression tree, rendered with the parentheses that ordinary
// precedence needs and some it does not.
class ExpressionGenerator {
 public:
  explicit ExpressionGenerator(uint64_t seed) : random_(seed) {}

  struct Expression {
    std::string text;
    int precedence;  // 0 for an atom
    bool boolean;
  };

  Expression Any() { return Chance(2) ? Integer(4) : Boolean(3); }
  // The texts of every divisor in the last expression.
  std::vector<std::string> TakeDivisors() { return std::move(divisors_); }

 private:
  bool Chance(int one_in) { return random_() % one_in == 0; }
  template <size_t N>
  const char* Pick(const char* const (&choices)[N]) {
    return choices[random_() % N];
  }
  std::string Space() { return Chance(4) ? "  " : " "; }
  std::string Keyword(const std::string& word) {
    std::string text = word;
    for (char& c : text) {
      if (Chance(2)) c = static_cast<char>(c ^ 0x20);
    }
    return text;
  }

  // Operands of an operator of class precedence: a right operand of the
  // same class needs parentheses, as equal classes associate to the left.
  std::string Operand(const Expression& operand, int precedence, bool right) {
    const bool needed = right ? operand.precedence >= precedence : operand.precedence > precedence;
    if (needed || (operand.precedence != 0 && Chance(5))) return "(" + operand.text + ")";
    return operand.text;
  }
  Expression Binary(const Expression& left, const std::string& op, const Expression& right,
                    int precedence, bool boolean) {
    return {Operand(left, precedence, false) + Space() + op + Space() +
                Operand(right, precedence, true),
            precedence, boolean};
  }

  Expression Leaf() {
    if (Chance(3)) return {Keyword(Pick({"notes", "done", "dx"})), 0, false};
    return {std::to_string(random_() % 10), 0, false};
  }

  Expression Integer(int depth) {
    if (depth == 0 || Chance(3)) {
      Expression leaf = Leaf();
      if (!Chance(5)) return leaf;
      // One prefix per operand: "-" before an atom or a parenthesis.
      Expression inner = depth > 0 && Chance(2) ? Integer(depth - 1) : leaf;
      const bool bare = inner.precedence == 0 && inner.text[0] != '-';
      const std::string operand = bare ? inner.text : "(" + inner.text + ")";
      return {"-" + std::string(Chance(2) ? " " : "") + operand, 0, false};
    }
    const char* op = Pick({"+", "-", "*", "/"});
    const int precedence = op[0] == '+' || op[0] == '-' ? 2 : 1;
    Expression left = Integer(depth - 1), right = Integer(depth - 1);
    if (op[0] == '/') divisors_.push_back(right.text);
    return Binary(left, op, right, precedence, false);
  }

  Expression Comparison() {
    Expression left = Integer(2), right = Integer(2);
    return Binary(left, Pick({"=", "==", "!=", "<>", "<", ">", "<=", ">="}), right, 3, true);
  }

  Expression Atom() {
    switch (random_() % 4) {
      case 0: {
        Expression comparison = Comparison();
        const std::string is = Keyword("is") + (Chance(2) ? " " + Keyword("not") : "");
        return Binary(comparison, is, {Keyword(Chance(2) ? "true" : "false"), 0, true}, 3, true);
      }
      case 1: {
        Expression operand = Chance(2) ? Integer(3) : Boolean(1);
        if (operand.precedence >= 3) operand = {"(" + operand.text + ")", 0, operand.boolean};
        const std::string is = Keyword("is") + (Chance(2) ? " " + Keyword("not") : "");
        return Binary(operand, is, {Keyword("null"), 0, false}, 3, true);
      }
      default:
        return Comparison();
    }
  }

  Expression Boolean(int depth) {
    if (depth == 0 || Chance(3)) return Atom();
    const bool conjunction = Chance(2);
    Expression left = Boolean(depth - 1), right = Boolean(depth - 1);
    return Binary(left, Keyword(conjunction ? "and" : "or"), right, conjunction ? 5 : 6, true);
  }

  std::mt19937_64 random_;
  std::vector<std::string> divisors_;
};

TEST(QuerySqliteTest, CaseSensitiveLikeTookEffect) {
  Sqlite sqlite;
  EXPECT_EQ(sqlite.Select("SELECT 'a' LIKE 'A'"), 0);
  EXPECT_EQ(sqlite.Select("SELECT 'a' LIKE 'a'"), 1);
}

// A division by zero is SQLite's NULL and this language's error.
TEST(QuerySqliteTest, RandomExpressionsAgree) {
  const uint64_t seed = SeedFromEnvironment("CORVENNA_QUERY_SEED");
  const uint64_t rounds = NumberFromEnvironment("CORVENNA_QUERY_ROUNDS", 3000);
  ExpressionGenerator generator(seed);
  Sqlite sqlite;
  TestAttributes attributes;
  attributes.SetInteger("notes", 3);
  attributes.SetInteger("Done", 4);
  attributes.SetInteger("Dx", 5);
  std::map<std::string, uint64_t> seen;  // outcome kinds, so that none is left untried
  for (uint64_t round = 0; round < rounds; ++round) {
    const ExpressionGenerator::Expression expression = generator.Any();
    bool divides_by_zero = false;
    for (const std::string& divisor : generator.TakeDivisors()) {
      const std::optional<int64_t> value = sqlite.Select("SELECT " + divisor + kRow);
      divides_by_zero |= !value.has_value() || *value == 0;
    }
    const std::optional<int64_t> expected = sqlite.Select("SELECT " + expression.text + kRow);
    std::string wanted = "error -24";
    if (!divides_by_zero) {
      ASSERT_TRUE(expected.has_value()) << expression.text;
      wanted = !expression.boolean ? "int " + std::to_string(*expected)
               : *expected != 0    ? "true"
                                   : "false";
    }
    TestQuery query(&attributes);
    std::string outcome = query.Run(Widen(expression.text));
    if (outcome == "parse -24" || outcome == "eval -24") outcome = "error -24";
    ASSERT_EQ(outcome, wanted) << "round " << round << ": " << expression.text;
    ++seen[wanted.substr(0, wanted.find(' '))];
  }
  if (rounds >= 1000) {
    for (const char* kind : {"int", "true", "false", "error"}) EXPECT_GT(seen[kind], 0u) << kind;
  }
}

// Every text up to 4 units over {a, b, %, _}.
std::vector<std::string> AllTexts(const std::string& alphabet, size_t longest) {
  std::vector<std::string> texts{""};
  for (size_t begin = 0, end = 1, length = 1; length <= longest; ++length) {
    for (size_t i = begin; i < end; ++i) {
      for (char unit : alphabet) texts.push_back(texts[i] + unit);
    }
    begin = end;
    end = texts.size();
  }
  return texts;
}

// A '!' that escapes nothing at the end is an error here; SQLite lets it
// pass, so such patterns are in the table of differences instead.
bool EndsInLoneEscape(const std::string& pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '!' && ++i == pattern.size()) return true;
  }
  return false;
}

class LikeOracle {
 public:
  LikeOracle() {
    EXPECT_EQ(
        sqlite3_prepare_v2(sqlite_.db(), "SELECT ?1 LIKE ?2 ESCAPE '!'", -1, &statement_, nullptr),
        SQLITE_OK);
    attributes_.SetString("t", u"");
    attributes_.SetString("p", u"");
    EXPECT_EQ(query_.Parse(u"t like p escape '!'"), kVaultOk);
  }
  LikeOracle(const LikeOracle&) = delete;
  LikeOracle& operator=(const LikeOracle&) = delete;
  ~LikeOracle() { sqlite3_finalize(statement_); }

  void ExpectSame(const std::string& text, const std::string& pattern) {
    sqlite3_bind_text(statement_, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement_, 2, pattern.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(statement_), SQLITE_ROW);
    const bool expected = sqlite3_column_int(statement_, 0) != 0;
    sqlite3_reset(statement_);
    attributes_.SetString("t", Widen(text));
    attributes_.SetString("p", Widen(pattern));
    ASSERT_EQ(query_.Evaluate(), expected ? "true" : "false")
        << "'" << text << "' LIKE '" << pattern << "' ESCAPE '!'";
  }

 private:
  Sqlite sqlite_;
  sqlite3_stmt* statement_ = nullptr;
  TestAttributes attributes_;
  TestQuery query_{&attributes_};
};

TEST(QuerySqliteTest, LikeAgreesOnEveryShortTextAndPattern) {
  LikeOracle oracle;
  const std::vector<std::string> texts = AllTexts("ab%_", 4);
  for (const std::string& pattern : AllTexts("ab%_!", 4)) {
    if (EndsInLoneEscape(pattern)) continue;
    for (const std::string& text : texts) {
      ASSERT_NO_FATAL_FAILURE(oracle.ExpectSame(text, pattern));
    }
  }
}

TEST(QuerySqliteTest, LikeAgreesOnLongerRandomTexts) {
  const uint64_t seed = SeedFromEnvironment("CORVENNA_QUERY_SEED");
  const uint64_t rounds = NumberFromEnvironment("CORVENNA_QUERY_ROUNDS", 3000) * 10;
  std::mt19937_64 random(seed);
  auto draw = [&](const std::string& alphabet, size_t longest) {
    std::string text(random() % (longest + 1), ' ');
    for (char& unit : text) unit = alphabet[random() % alphabet.size()];
    return text;
  };
  LikeOracle oracle;
  for (uint64_t round = 0; round < rounds; ++round) {
    std::string pattern = draw("ab%_!", 10);
    if (EndsInLoneEscape(pattern)) pattern += 'a';
    ASSERT_NO_FATAL_FAILURE(oracle.ExpectSame(draw("aab%_", 12), pattern));
  }
}

// Where this language parts from SQLite on purpose.
TEST(QuerySqliteTest, DeliberateDifferences) {
  Sqlite sqlite;
  struct Row {
    const char* sql;
    std::optional<int64_t> sqlite;  // nullopt: SQLite refuses the statement
    const char16_t* query;
    const char* outcome;
  } rows[] = {
      // A trailing escape character is an error, not a pattern that fails.
      {"SELECT 'a' LIKE 'a!' ESCAPE '!'", 0, u"'a' like 'a!' escape '!'", "parse -24"},
      // An empty escape character means no escape.
      {"SELECT 'a%' LIKE 'a%' ESCAPE ''", std::nullopt, u"'a%' like 'a%' escape ''", "true"},
      // True converts to the text "True", not to 1.
      {"SELECT TRUE LIKE 'True'", 0, u"True like 'True'", "true"},
      {"SELECT TRUE LIKE '1'", 1, u"True like '1'", "false"},
      // Division by zero is an error, not null.
      {"SELECT (1 / 0) IS NULL", 1, u"(1 / 0) is null", "parse -24"},
  };
  for (const Row& row : rows) {
    sqlite3_stmt* statement = nullptr;
    const bool prepared =
        sqlite3_prepare_v2(sqlite.db(), row.sql, -1, &statement, nullptr) == SQLITE_OK;
    std::optional<int64_t> value;
    if (prepared && sqlite3_step(statement) == SQLITE_ROW)
      value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    EXPECT_EQ(value, row.sqlite) << row.sql;
    TestQuery query;
    EXPECT_EQ(query.Run(row.query), row.outcome) << row.sql;
  }
}

}  // namespace
}  // namespace corvenna
