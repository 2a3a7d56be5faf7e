/*
 * Evaluates a parsed query, whose nodes form a list in which operands must come before the
 * operator that uses them. QueryEvaluate runs the list from head to tail: constants already hold
 * their result, operators go through their handler and other nodes through their callback. Each
 * handler reads its operands' results and writes its own node's result, and the tail's result is
 * copied out as the answer. A null operand makes most two-operand operators give null, while
 * values of the wrong kind end the evaluation with an error code. A pattern's escape node also
 * sets a flag on its parent, so it has to run before that parent.
 */
#include "vault/api/query_eval.h"

#include <cstdlib>
#include <limits>

#include "vault/storage/file_times.h"
#include "vault/storage/ustring.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Put by MarkEscapes before each unit that must match literally, and understood by QueryLikeMatch
// only when its escaped argument is true.
constexpr char16_t kEscapeMark = 0xFFFF;

// A query value that frees its string when it goes out of scope.
class ScopedValue {
 public:
  // Starts out zeroed so that the destructor has a defined value to clear even when nothing was
  // stored. Copying is deleted because two copies would free one string twice.
  ScopedValue() : value_{} {}
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;
  ~ScopedValue() { QueryValueClear(&value_); }

  QueryValue* get() { return &value_; }
  // Still owned by this object: the pointer must not be used after the scope ends.
  const char16_t* text() const { return value_.string; }

 private:
  QueryValue value_;
};

// A reference into the operand's node, valid once that node has been evaluated. The index is not
// checked against operand_count.
const QueryValue& Operand(const QueryNode* node, uint32_t index) {
  return node->operands[index]->result;
}

// Reads operands 0 and 1, so it is only for nodes that have two.
bool AnyNull(const QueryNode* node) {
  return Operand(node, 0).kind == kQueryNull || Operand(node, 1).kind == kQueryNull;
}

// Two's complement arithmetic, without the undefined behaviour of signed
// overflow.
int64_t Wrap(uint64_t value) {
  return static_cast<int64_t>(value);
}
// The largest int64_t plus 1 gives the smallest one, where plain signed addition would be
// undefined.
int64_t WrappingAdd(int64_t a, int64_t b) {
  return Wrap(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrappingSubtract(int64_t a, int64_t b) {
  return Wrap(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
// The low 64 bits of a product are the same for signed and unsigned factors, so -2 times 3 still
// gives -6.
int64_t WrappingMultiply(int64_t a, int64_t b) {
  return Wrap(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// The last valid time stamp, the end of 9999-12-31.
FileTicks LastValidTicks() {
  // The ticks at the start of the last day, plus one day less one tick.
  FileTicks last_day = 0;
  TicksFromDate(kLastTicksYear, 12, 31, &last_day);
  return last_day + kTicksPerDay - 1;
}

// A date-time moved by whole days; a result outside the valid range of
// dates is an error, not a time stamp wrapped around.
int AddDays(FileTicks ticks, int64_t days, QueryValue* out) {
  // The day count can be any 64-bit number, so its product with kTicksPerDay may not fit 64 bits;
  // 128 bits hold it exactly.
  const __int128 moved = static_cast<__int128>(ticks) + static_cast<__int128>(days) * kTicksPerDay;
  if (ticks > LastValidTicks() || moved < 0 || moved > LastValidTicks())
    return kVaultInvalidParameter;
  FileTicks result = 0;
  // The narrowing loses nothing: start and result have both passed the range check, which limits
  // days to the length of the valid range.
  TicksAddDays(ticks, static_cast<int32_t>(days), &result);
  QueryValueSetDateTime(out, result);
  return kVaultOk;
}

// The operands are not treated alike: the left must already be an integer, while the right is
// converted when QueryToInteger can read it. Null operands are left to the callers.
int IntegerOperands(const QueryNode* node, int64_t* left, int64_t* right) {
  if (Operand(node, 0).kind != kQueryInteger) return kVaultInvalidParameter;
  *left = Operand(node, 0).integer;
  return QueryToInteger(Operand(node, 1), right);
}

// Appends the right operand's text to the left's.
int Concatenate(const QueryValue& left, const QueryValue& right, QueryValue* out) {
  // Both temporary texts are freed on every return below, errors included.
  ScopedValue left_text, right_text;
  int result = QueryToString(left, left_text.get());
  if (result == kVaultOk) result = QueryToString(right, right_text.get());
  if (result != kVaultOk) return result;
  const size_t left_length = UStrLength(left_text.text());
  const size_t right_length = UStrLength(right_text.text());
  // One unit more for the terminator: "ab" and "cd" take 5 units. The second copy starts on the
  // first one's terminator and overwrites it.
  auto* joined =
      static_cast<char16_t*>(malloc((left_length + right_length + 1) * sizeof(char16_t)));
  if (joined == nullptr) return kVaultOutOfMemory;
  UStrCopy(joined, left_text.text());
  UStrCopy(joined + left_length, right_text.text());
  // The buffer passes to the result value here, so it is not freed in this function.
  return QueryValueTakeString(out, joined);
}

// The order of the tests decides the meaning: a date-time on the right is moved by left days,
// anything readable as an integer is added, and only then is a string joined, so 3 + "x" gives
// "3x".
int AddToInteger(const QueryValue& left, const QueryValue& right, QueryValue* out) {
  if (right.kind == kQueryDateTime) return AddDays(right.ticks, left.integer, out);
  int64_t addend = 0;
  if (QueryToInteger(right, &addend) == kVaultOk) {
    QueryValueSetInteger(out, WrappingAdd(left.integer, addend));
    return kVaultOk;
  }
  if (right.kind == kQueryString) return Concatenate(left, right, out);
  return kVaultInvalidParameter;
}

// Reduces a difference to -1, 0 or 1, because the callers test for exactly these values, not just
// for the sign.
int SignOf(int difference) {
  return (difference > 0) - (difference < 0);
}

// Compares both operands as texts; the fallback when the right operand is
// a string that the left's kind cannot read.
int CompareAsTexts(const QueryValue& left, const QueryValue& right, int* sign) {
  ScopedValue left_text;
  const int result = QueryToString(left, left_text.get());
  // Running out of memory keeps its own code; other conversion failures become
  // kVaultInvalidParameter.
  if (result != kVaultOk) return result == kVaultOutOfMemory ? result : kVaultInvalidParameter;
  *sign = SignOf(UStrCompare(left_text.text(), right.string));
  return kVaultOk;
}

// Converts the right operand to the left's kind.
int CompareSameKind(const QueryValue& left, const QueryValue& right, int* sign) {
  // The left operand's kind decides how both are read, so swapping the operands can change the
  // outcome. A left string "10" against the integer 9 compares as texts and is smaller, since '1'
  // sorts before '9'.
  switch (left.kind) {
    case kQueryBoolean:
      // Booleans are not converted from other kinds; false sorts before true.
      if (right.kind != kQueryBoolean) return kVaultInvalidParameter;
      *sign = SignOf((left.boolean != kQueryFalse) - (right.boolean != kQueryFalse));
      return kVaultOk;
    case kQueryInteger: {
      int64_t value = 0;
      // A failed conversion goes back as it is, and QueryCompare decides whether to try a
      // comparison of texts.
      const int result = QueryToInteger(right, &value);
      if (result == kVaultOk) *sign = (left.integer > value) - (left.integer < value);
      return result;
    }
    case kQueryDateTime: {
      FileTicks value = 0;
      const int result = QueryToDateTime(right, &value);
      if (result == kVaultOk) *sign = TicksCompare(left.ticks, value);
      return result;
    }
    case kQueryString: {
      ScopedValue text;
      const int result = QueryToString(right, text.get());
      if (result == kVaultOk) *sign = SignOf(UStrCompare(left.string, text.text()));
      return result;
    }
    default:
      return kVaultInvalidParameter;
  }
}

// Which signs of the comparison make each comparison operator true.
struct AcceptedSigns {
  // An operator that accepts a single sign repeats it in both fields. For >= the pair is 1 and 0,
  // so 3 >= 3, with sign 0, matches the second.
  int first, second;
};
constexpr AcceptedSigns kEqual{0, 0}, kNotEqual{-1, 1}, kGreater{1, 1}, kLess{-1, -1},
    kGreaterOrEqual{1, 0}, kLessOrEqual{-1, 0};

int CompareOperator(QueryNode* node, AcceptedSigns accepted) {
  int sign = 0;
  bool is_null = false;
  const int result = QueryCompare(Operand(node, 0), Operand(node, 1), &sign, &is_null);
  if (result != kVaultOk) return result;
  // A comparison with null is neither true nor false: the cleared result is null. Testing for null
  // takes the IS operators or the null functions.
  if (is_null) {
    QueryValueClear(&node->result);
  } else {
    QueryValueSetBoolean(&node->result, sign == accepted.first || sign == accepted.second);
  }
  return kVaultOk;
}

enum class Logic { kAnd, kOr };

// Two booleans combine logically, integers bit by bit: 6 and 3 give 2, 6 or 3 give 7. Null wins
// over everything, so null and false is null. Nothing is short-circuited, as both operands were
// evaluated before.
int LogicOperator(QueryNode* node, Logic logic) {
  if (AnyNull(node)) {
    QueryValueClear(&node->result);
    return kVaultOk;
  }
  const QueryValue& left = Operand(node, 0);
  const QueryValue& right = Operand(node, 1);
  if (left.kind == kQueryBoolean && right.kind == kQueryBoolean) {
    const bool a = QueryValueIsTrue(left), b = QueryValueIsTrue(right);
    QueryValueSetBoolean(&node->result, logic == Logic::kAnd ? a && b : a || b);
    return kVaultOk;
  }
  int64_t a = 0, b = 0;
  const int result = IntegerOperands(node, &a, &b);
  if (result != kVaultOk) return kVaultInvalidParameter;
  QueryValueSetInteger(&node->result, logic == Logic::kAnd ? a & b : a | b);
  return kVaultOk;
}

int LikeOperator(QueryNode* node, bool negate) {
  if (AnyNull(node)) {
    QueryValueClear(&node->result);
    return kVaultOk;
  }
  const QueryValue& pattern = Operand(node, 1);
  if (pattern.kind != kQueryString) return kVaultInvalidParameter;
  ScopedValue text;
  // The left side may be of another kind and is matched as its text; only the pattern must be a
  // string.
  const int result = QueryToString(Operand(node, 0), text.get());
  if (result != kVaultOk) return result;
  // Set by QueryEscape when the pattern came from an escape node; a pattern without it is matched
  // with U+FFFF as an ordinary unit.
  const bool escaped = (node->flags & kQueryNodeEscapedPattern) != 0;
  QueryValueSetBoolean(&node->result,
                       QueryLikeMatch(text.text(), pattern.string, escaped) != negate);
  return kVaultOk;
}

// The handler is looked at only for operator nodes, after the kind test.
bool IsLikeNode(const QueryNode* node) {
  return node != nullptr && node->kind == kQueryNodeOperator &&
         (node->op->handler == QueryLike || node->op->handler == QueryNotLike);
}

// Every escape unit becomes U+FFFF before the unit it makes literal; a
// U+FFFF of the pattern itself is written as an escaped U+FFFF, so that it
// stays an ordinary unit. An escape unit at the end is an error.
int MarkEscapes(const char16_t* pattern, const char16_t* escape, QueryValue* out) {
  const size_t length = UStrLength(pattern);
  // In the worst case every unit gains a mark, so there is room for twice the length and the
  // terminator.
  auto* marked = static_cast<char16_t*>(malloc((2 * length + 1) * sizeof(char16_t)));
  if (marked == nullptr) return kVaultOutOfMemory;
  size_t written = 0;
  for (size_t i = 0; i < length; ++i) {
    // With '!' as the escape, "5!%" becomes '5', U+FFFF, '%', and "!!" becomes a literal '!'. An
    // empty escape matches no unit here, but U+FFFF units are still marked below.
    if (escape[0] != 0 && pattern[i] == escape[0]) {
      if (i + 1 == length) {
        free(marked);
        return kVaultInvalidParameter;
      }
      marked[written++] = kEscapeMark;
      // Steps over the escaped unit as well, so that it is not read as an escape itself.
      marked[written++] = pattern[++i];
    } else {
      if (pattern[i] == kEscapeMark) marked[written++] = kEscapeMark;
      marked[written++] = pattern[i];
    }
  }
  marked[written] = 0;
  return QueryValueTakeString(out, marked);
}

// The right operand must be a literal of the query itself.
const QueryValue* LiteralRightOperand(const QueryNode* node) {
  const QueryNode* right = node->operands[1];
  // A constant that carries the folded flag is refused as well, although it has a result.
  if (right->kind != kQueryNodeConstant || (right->flags & kQueryNodeFolded) != 0) return nullptr;
  return &right->result;
}

// Gives a boolean, never null, when it succeeds: null is null is true and 5 is null is false. A
// boolean literal needs a boolean on the left; other kinds, null included, are refused.
int IsOperator(QueryNode* node, bool negate) {
  const QueryValue* literal = LiteralRightOperand(node);
  if (literal == nullptr) return kVaultInvalidParameter;
  const QueryValue& left = Operand(node, 0);
  bool same = false;
  if (literal->kind == kQueryNull) {
    same = left.kind == kQueryNull;
  } else if (literal->kind == kQueryBoolean && left.kind == kQueryBoolean) {
    same = QueryValueIsTrue(left) == QueryValueIsTrue(*literal);
  } else {
    return kVaultInvalidParameter;
  }
  QueryValueSetBoolean(&node->result, same != negate);
  return kVaultOk;
}

// Min and Max: the second argument unless the first one wins outright,
// and also when the comparison gives null.
int Choose(const QueryValue* const* arguments, int winning_sign, QueryValue* out) {
  int sign = 0;
  bool is_null = false;
  const int result = QueryCompare(*arguments[0], *arguments[1], &sign, &is_null);
  if (result != kVaultOk) return result;
  // With winning_sign -1, 2 and 5 give the first. Equal values give the second, and so does a null
  // on either side: null and 3 give 3, but 3 and null give null.
  const bool first = !is_null && sign == winning_sign;
  return QueryValueCopy(out, *arguments[first ? 0 : 1]);
}

int CallNode(QueryNode* node) {
  // Drops the result of an earlier evaluation, so a callback that stores nothing leaves null and
  // not an old value.
  QueryValueClear(&node->result);
  return node->callback(node->data, node->name, node->operand_count, node->arguments,
                        &node->result);
}

}  // namespace

int QueryEvaluateNode(QueryNode* node) {
  switch (node->kind) {
    case kQueryNodeConstant:
      return kVaultOk;
    case kQueryNodeOperator:
      return node->op->handler(node);
    default:
      return CallNode(node);
  }
}

int QueryEvaluate(const QueryParser* state, QueryValue* out) {
  // Cleared first, so after an error the caller finds no leftover value in out.
  QueryValueClear(out);
  // No tail means an empty list, which has no answer to give.
  if (state->tail == nullptr) return kVaultInvalidParameter;
  // A list in the order 2, 3, +, 4, * computes 5 and then 20. The first error stops the walk, and
  // the nodes after it keep whatever results they had.
  for (QueryNode* node = state->head; node != nullptr; node = node->next) {
    const int result = QueryEvaluateNode(node);
    if (result != kVaultOk) return result;
  }
  // Copied, not moved, so the nodes keep their results and can be evaluated again.
  return QueryValueCopy(out, state->tail->result);
}

// The sign is meaningful only when the call succeeds and is_null is false; callers must test both
// first.
int QueryCompare(const QueryValue& left, const QueryValue& right, int* sign, bool* is_null) {
  *is_null = left.kind == kQueryNull || right.kind == kQueryNull;
  if (*is_null) return kVaultOk;
  const int result = CompareSameKind(left, right, sign);
  // Returned before the fallback, so a lack of memory is not mistaken for text that does not
  // convert.
  if (result == kVaultOutOfMemory) return result;
  // For example an integer 5 against "abc", which is no integer, is compared as "5" against "abc".
  if (result != kVaultOk && right.kind == kQueryString) return CompareAsTexts(left, right, sign);
  return result == kVaultOk ? kVaultOk : kVaultInvalidParameter;
}

// Greedy, going back only to the last '%': a later '%' can take whatever
// an earlier one would have, so no earlier choice needs revisiting.
bool QueryLikeMatch(const char16_t* text, const char16_t* pattern, bool escaped) {
  // With text "aab" and pattern "%ab", the first 'a' matches, the 'b' fails on the second 'a', and
  // the match resumes one unit later with "ab", which fits.
  const char16_t* resume_pattern = nullptr;
  const char16_t* resume_text = nullptr;
  while (*text != 0) {
    char16_t unit = *pattern;
    const bool literal = escaped && unit == kEscapeMark && pattern[1] != 0;
    if (literal) unit = pattern[1];
    // Tested before plain equality, so an unescaped '%' stays a wildcard even when the text has a
    // '%' at that place.
    if (!literal && unit == u'%') {
      resume_pattern = ++pattern;
      resume_text = text;
    } else if (unit != 0 && ((!literal && unit == u'_') || unit == *text)) {
      // A literal takes up two pattern units, the mark and the unit itself.
      pattern += literal ? 2 : 1;
      ++text;
    } else if (resume_pattern != nullptr) {
      // Lets the last '%' take one more unit of the text and tries the rest of the pattern again.
      pattern = resume_pattern;
      text = ++resume_text;
    } else {
      return false;
    }
  }
  while (*pattern == u'%') ++pattern;
  // Once the text is used up, only trailing '%' may remain: "a" matches "a%%" but not "a_". An
  // escaped '%' begins with the mark, so it is not skipped as a wildcard.
  return *pattern == 0;
}

int QueryNegate(QueryNode* node) {
  const QueryValue& operand = Operand(node, 0);
  if (operand.kind != kQueryInteger) return kVaultInvalidParameter;
  // Subtracting from 0 with wrapping leaves the smallest int64_t unchanged instead of overflowing.
  QueryValueSetInteger(&node->result, WrappingSubtract(0, operand.integer));
  return kVaultOk;
}

int QueryAdd(QueryNode* node) {
  if (AnyNull(node)) {
    QueryValueClear(&node->result);
    return kVaultOk;
  }
  const QueryValue& left = Operand(node, 0);
  const QueryValue& right = Operand(node, 1);
  // The left operand's kind picks the operation. A left string joins whatever the right converts
  // to, and a date-time takes only a true integer as its number of days.
  switch (left.kind) {
    case kQueryInteger:
      return AddToInteger(left, right, &node->result);
    case kQueryDateTime:
      if (right.kind != kQueryInteger) return kVaultInvalidParameter;
      return AddDays(left.ticks, right.integer, &node->result);
    case kQueryString:
      return Concatenate(left, right, &node->result);
    default:
      return kVaultInvalidParameter;
  }
}

int QuerySubtract(QueryNode* node) {
  if (AnyNull(node)) {
    QueryValueClear(&node->result);
    return kVaultOk;
  }
  const QueryValue& left = Operand(node, 0);
  const QueryValue& right = Operand(node, 1);
  int64_t value = 0;
  if (left.kind == kQueryInteger) {
    if (QueryToInteger(right, &value) != kVaultOk) return kVaultInvalidParameter;
    QueryValueSetInteger(&node->result, WrappingSubtract(left.integer, value));
    return kVaultOk;
  }
  if (left.kind != kQueryDateTime) return kVaultInvalidParameter;
  FileTicks other = 0;
  // Reading the right side as a date-time comes first, so a value that converts both ways gives a
  // count of days and not a moved date.
  if (QueryToDateTime(right, &other) == kVaultOk) {
    TicksDaysBetween(left.ticks, other, &value);
    QueryValueSetInteger(&node->result, value);
    return kVaultOk;
  }
  if (QueryToInteger(right, &value) != kVaultOk) return kVaultInvalidParameter;
  // The negation below would overflow for this one value.
  if (value == std::numeric_limits<int64_t>::min()) return kVaultInvalidParameter;
  return AddDays(left.ticks, -value, &node->result);
}

int QueryMultiply(QueryNode* node) {
  if (AnyNull(node)) {
    QueryValueClear(&node->result);
    return kVaultOk;
  }
  int64_t a = 0, b = 0;
  if (IntegerOperands(node, &a, &b) != kVaultOk) return kVaultInvalidParameter;
  QueryValueSetInteger(&node->result, WrappingMultiply(a, b));
  return kVaultOk;
}

int QueryDivide(QueryNode* node) {
  if (AnyNull(node)) {
    QueryValueClear(&node->result);
    return kVaultOk;
  }
  int64_t a = 0, b = 0;
  if (IntegerOperands(node, &a, &b) != kVaultOk) return kVaultInvalidParameter;
  // Division by zero and the smallest int64_t divided by -1 are both undefined in C++. Other
  // quotients are cut towards zero, so -7 / 2 gives -3.
  if (b == 0 || (b == -1 && a == std::numeric_limits<int64_t>::min()))
    return kVaultInvalidParameter;
  QueryValueSetInteger(&node->result, a / b);
  return kVaultOk;
}

int QueryEqual(QueryNode* node) {
  return CompareOperator(node, kEqual);
}
int QueryNotEqual(QueryNode* node) {
  return CompareOperator(node, kNotEqual);
}
int QueryGreater(QueryNode* node) {
  return CompareOperator(node, kGreater);
}
int QueryLess(QueryNode* node) {
  return CompareOperator(node, kLess);
}
int QueryGreaterOrEqual(QueryNode* node) {
  return CompareOperator(node, kGreaterOrEqual);
}
int QueryLessOrEqual(QueryNode* node) {
  return CompareOperator(node, kLessOrEqual);
}

// Flips a boolean, or every bit of an integer, so not 0 is -1. A null operand is an error here,
// unlike in And and Or.
int QueryNot(QueryNode* node) {
  const QueryValue& operand = Operand(node, 0);
  if (operand.kind == kQueryBoolean) {
    QueryValueSetBoolean(&node->result, !QueryValueIsTrue(operand));
  } else if (operand.kind == kQueryInteger) {
    QueryValueSetInteger(&node->result, ~operand.integer);
  } else {
    return kVaultInvalidParameter;
  }
  return kVaultOk;
}

int QueryAnd(QueryNode* node) {
  return LogicOperator(node, Logic::kAnd);
}
int QueryOr(QueryNode* node) {
  return LogicOperator(node, Logic::kOr);
}

int QueryLike(QueryNode* node) {
  return LikeOperator(node, false);
}
int QueryNotLike(QueryNode* node) {
  return LikeOperator(node, true);
}

int QueryEscape(QueryNode* node) {
  QueryNode* parent = node->parent;
  // An escape makes sense only as the pattern of a LIKE or NOT LIKE node, that is, as its second
  // operand.
  if (!IsLikeNode(parent) || parent->operands[1] != node) return kVaultInvalidParameter;
  if (AnyNull(node)) {
    // The null passes on to the parent, which then gives null as well.
    QueryValueClear(&node->result);
    return kVaultOk;
  }
  const QueryValue& escape = Operand(node, 1);
  // At most one UTF-16 unit, so a character that needs a surrogate pair is refused. An empty
  // string means no escape.
  if (escape.kind != kQueryString || UStrLength(escape.string) > 1) return kVaultInvalidParameter;
  ScopedValue pattern;
  int result = QueryToString(Operand(node, 0), pattern.get());
  if (result == kVaultOk) result = MarkEscapes(pattern.text(), escape.string, &node->result);
  // Tells the parent that the marks in this result count. It is set only on success, and in time
  // only because this node runs before its parent.
  if (result == kVaultOk) parent->flags |= kQueryNodeEscapedPattern;
  return result;
}

int QueryIs(QueryNode* node) {
  return IsOperator(node, false);
}
int QueryIsNot(QueryNode* node) {
  return IsOperator(node, true);
}

// Text that is no date-time is an error here, not null.
int QueryTextToDateTime(QueryNode* node) {
  FileTicks ticks = 0;
  const int result = QueryToDateTime(Operand(node, 0), &ticks);
  if (result != kVaultOk) return result;
  QueryValueSetDateTime(&node->result, ticks);
  return kVaultOk;
}

// Reads the clock on each call, so two calls in one evaluation can give different times.
int QueryNowGetter(void*, const char16_t*, uint32_t, const QueryValue* const*, QueryValue* out) {
  QueryValueSetDateTime(out, TicksNow());
  return kVaultOk;
}

int QueryTodayGetter(void*, const char16_t*, uint32_t, const QueryValue* const*, QueryValue* out) {
  QueryValueSetDateTime(out, TicksToday());
  return kVaultOk;
}

// Reads the first argument without looking at the count, so a call must come with at least one.
int QueryIsNullFunction(void*, const char16_t*, uint32_t, const QueryValue* const* arguments,
                        QueryValue* out) {
  QueryValueSetBoolean(out, arguments[0]->kind == kQueryNull);
  return kVaultOk;
}

int QueryIsNotNullFunction(void*, const char16_t*, uint32_t, const QueryValue* const* arguments,
                           QueryValue* out) {
  QueryValueSetBoolean(out, arguments[0]->kind != kQueryNull);
  return kVaultOk;
}

int QueryMinFunction(void*, const char16_t*, uint32_t, const QueryValue* const* arguments,
                     QueryValue* out) {
  return Choose(arguments, -1, out);
}

// Takes the first argument only when it compares greater: 5 and 2 give 5, and a null second
// argument gives null.
int QueryMaxFunction(void*, const char16_t*, uint32_t, const QueryValue* const* arguments,
                     QueryValue* out) {
  return Choose(arguments, 1, out);
}

}  // namespace corvenna
