#include "foundation/component/config_statement.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace corvenna {
namespace {

// Test names carry the statement text; CTest names must stay plain, so only
// letters and digits are kept.
void PrintStatement(const char* text, std::ostream* os) {
  if (!text) {
    *os << "null";
    return;
  }
  for (; *text; ++text) *os << (isalnum(static_cast<unsigned char>(*text)) ? *text : '_');
}

struct ParseCase {
  const char* text;
  int allow_escapes;
  const char* name;
  const char* value;
  int index;
  const char* index_text;
  bool query;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  PrintStatement(c.text, os);
}

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesNameValueIndexAndQueryFlag) {
  const ParseCase& c = GetParam();
  ConfigStatement statement;
  ASSERT_EQ(statement.Parse(c.text, c.allow_escapes), 0);
  EXPECT_EQ(std::string(statement.GetName()), c.name);
  EXPECT_EQ(std::string(statement.GetValue()), c.value);
  EXPECT_EQ(statement.GetIndex(), c.index);
  EXPECT_EQ(std::string(statement.GetIndexText()), c.index_text);
  EXPECT_EQ(statement.IsQuery(), c.query ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, ParseTable,
    testing::Values(
        ParseCase{"LogLevel=3", 0, "LogLevel", "3", -1, "", false},
        ParseCase{"  LogLevel  =  3  ", 0, "LogLevel", "3", -1, "", false},
        ParseCase{"x=y=z", 0, "x", "y=z", -1, "", false},
        ParseCase{"x=\t1\t", 0, "x", "\t1\t", -1, "", false},  // only spaces are trimmed
        ParseCase{"x=   ", 0, "x", "", -1, "", false},
        // A query, and "=" as the last character, keep the name as written.
        ParseCase{"LogLevel", 0, "LogLevel", "", -1, "", true},
        ParseCase{" LogLevel", 0, " LogLevel", "", -1, "", true},
        ParseCase{"LogLevel=", 0, "LogLevel", "", -1, "", false},
        ParseCase{"LogLevel =", 0, "LogLevel ", "", -1, "", false},
        ParseCase{"", 0, "", "", -1, "", true}, ParseCase{nullptr, 0, "", "", -1, "", false},
        // Indexes: read as written, trimmed only in the text.
        ParseCase{"Items(4)=x", 0, "Items", "x", 4, "4", false},
        ParseCase{"Items[ 2 ]=x", 0, "Items", "x", 0, "2", false},
        ParseCase{"Items[-3]", 0, "Items", "", -3, "-3", true},
        ParseCase{"Items[1][2]=x", 0, "Items", "x", 12, "12", false},
        ParseCase{"Items(1]=x", 0, "Items", "x", 1, "1", false},
        ParseCase{"a[1]b=x", 0, "ab", "x", 1, "1", false},
        ParseCase{"a[[1]]=x", 0, "a]", "x", 0, "[1", false},
        ParseCase{"Items[4294967298]=x", 0, "Items", "x", 2, "4294967298", false},
        ParseCase{"a[12", 0, "a", "", -1, "", true},     // never closed: lost
        ParseCase{"a[1=x", 0, "a", "x", -1, "", false},  // "=" ends the scan inside brackets
        // Quotes.
        ParseCase{"x=\"  ab  \"", 0, "x", "  ab  ", -1, "", false},
        ParseCase{"x=  \"ab\"  ", 0, "x", "ab", -1, "", false},
        ParseCase{"x=\"ab", 0, "x", "ab", -1, "", false},
        ParseCase{"x=ab\"", 0, "x", "ab\"", -1, "", false},
        ParseCase{"x=\"", 0, "x", "", -1, "", false},
        ParseCase{"x=\"\"", 0, "x", "", -1, "", false},
        // Escapes: only with allowEscapes and only inside quotes.
        ParseCase{"x=\"a\\nb\"", 1, "x", "a\nb", -1, "", false},
        ParseCase{"x=\"\\r\\t\\q\\\\\"", 1, "x", "\r\tq\\", -1, "", false},
        ParseCase{"x=\"a\\nb\"", 0, "x", "a\\nb", -1, "", false},
        ParseCase{"x=a\\nb", 1, "x", "a\\nb", -1, "", false},
        ParseCase{"x=\"a\\\"", 1, "x", "a\"", -1, "", false},  // escaped closing quote
        ParseCase{"x=\"a\\", 1, "x", "a\\", -1, "", false}));  // backslash at the very end

struct ValueCase {
  const char* value;
  int32_t as_int;
  int64_t as_int64;
  int as_bool;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  PrintStatement(c.value, os);
}

class ValueTable : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueTable, ConvertsAsIntInt64AndBool) {
  const ValueCase& c = GetParam();
  ConfigStatement statement;
  ASSERT_EQ(statement.Parse((std::string("k=") + c.value).c_str(), 0), 0);
  EXPECT_EQ(statement.ValueAsInt(), c.as_int);
  EXPECT_EQ(statement.ValueAsInt64(), c.as_int64);
  EXPECT_EQ(statement.ValueAsBool(), c.as_bool);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ValueTable,
    testing::Values(ValueCase{"yes", 1, 0, 1}, ValueCase{"YES", 1, 0, 1},
                    ValueCase{"TRUE", 1, 0, 1}, ValueCase{"True", 1, 0, 1},
                    ValueCase{"No", 0, 0, 0}, ValueCase{"false", 0, 0, 0}, ValueCase{"1", 1, 1, 1},
                    ValueCase{"2", 2, 2, 0}, ValueCase{"01", 1, 1, 0}, ValueCase{"0x1", 1, 1, 0},
                    ValueCase{"on", 0, 0, 0}, ValueCase{"", 0, 0, 0}, ValueCase{"0x1F", 31, 31, 0},
                    ValueCase{"0X1f", 31, 31, 0}, ValueCase{"-12", -12, -12, 0},
                    ValueCase{"12abc", 12, 12, 0}, ValueCase{"abc", 0, 0, 0},
                    // 32-bit forms wrap; the 64-bit form holds the value.
                    ValueCase{"0x100000000", 0, 4294967296LL, 0},
                    ValueCase{"4294967297", 1, 4294967297LL, 0}, ValueCase{"-1", -1, -1, 0}));

TEST(ConfigStatementName, ComparesAsciiLettersWithoutCase) {
  ConfigStatement statement;
  ASSERT_EQ(statement.Parse("CodePage=1", 0), 0);
  EXPECT_EQ(statement.NameIs("codepage"), 1);
  EXPECT_EQ(statement.NameIs("CODEPAGE"), 1);
  EXPECT_EQ(statement.NameIs("CodePag"), 0);
  EXPECT_EQ(statement.NameIs("CodePages"), 0);
  EXPECT_EQ(statement.NameIs(nullptr), 0);
}

TEST(ConfigStatementParse, ASecondParseForgetsTheFirst) {
  ConfigStatement statement;
  ASSERT_EQ(statement.Parse("Items[3]=x", 0), 0);
  ASSERT_EQ(statement.Parse("Other", 0), 0);
  EXPECT_STREQ(statement.GetName(), "Other");
  EXPECT_STREQ(statement.GetValue(), "");
  EXPECT_EQ(statement.GetIndex(), -1);
  EXPECT_STREQ(statement.GetIndexText(), "");
  EXPECT_EQ(statement.IsQuery(), 1);
}

TEST(ConfigStatementParse, LongNamesAndValuesLeaveTheInlineStore) {
  std::string name(150, 'n'), value(300, 'v');
  ConfigStatement statement;
  ASSERT_EQ(statement.Parse((name + "=\"" + value + "\"").c_str(), 0), 0);
  EXPECT_EQ(std::string(statement.GetName()), name);
  EXPECT_EQ(std::string(statement.GetValue()), value);
}

}  // namespace
}  // namespace corvenna
