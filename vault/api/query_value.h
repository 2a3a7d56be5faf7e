// Typed values of the search query language, and the conversions between
// their kinds that the operators use.
//
// A QueryValue owns its string: a string payload is a 0-terminated UTF-16
// text from malloc, freed by QueryValueClear. Values are plain data owned by
// whoever holds them; nothing here keeps state, so every call is safe from
// any thread on values the caller owns.
#ifndef CORVENNA_VAULT_API_QUERY_VALUE_H_
#define CORVENNA_VAULT_API_QUERY_VALUE_H_

#include <cstddef>
#include <cstdint>

#include "foundation/base/time_helpers.h"

namespace corvenna {

enum QueryValueKind : uint32_t {
  kQueryNull = 0,
  kQueryBoolean = 1,
  kQueryString = 2,
  kQueryDateTime = 3,
  kQueryInteger = 4,
};

constexpr uint8_t kQueryTrue = 0xFF;
constexpr uint8_t kQueryFalse = 0x00;

// 16 bytes: the kind, then an 8-byte payload.
struct QueryValue {
  uint32_t kind;
  union {
    uint8_t boolean;  // kQueryTrue or kQueryFalse
    char16_t* string;
    FileTicks ticks;
    int64_t integer;
  };
};
static_assert(sizeof(QueryValue) == 16);

// Frees a string payload and leaves a null value.
void QueryValueClear(QueryValue* value);
// *out (cleared first) becomes a copy of source; a string is duplicated.
// 0 or kVaultOutOfMemory, which leaves *out null.
int QueryValueCopy(QueryValue* out, const QueryValue& source);

void QueryValueSetBoolean(QueryValue* value, bool flag);
void QueryValueSetInteger(QueryValue* value, int64_t integer);
void QueryValueSetDateTime(QueryValue* value, FileTicks ticks);
// A copy of length units of text (a null text is the empty string).
// 0 or kVaultOutOfMemory, which leaves *value null.
int QueryValueSetString(QueryValue* value, const char16_t* text, size_t length);
int QueryValueSetString(QueryValue* value, const char16_t* text);
// Takes over text, a 0-terminated buffer from malloc (null: out of memory).
int QueryValueTakeString(QueryValue* value, char16_t* text);

bool QueryValueIsTrue(const QueryValue& value);

// Conversions for the operators. They read the value and never change it
// (an operand may be a literal shared by every evaluation); each gives
// kVaultInvalidParameter when the value has no form of the kind asked for.
//
// Integer: an integer, or a string holding, after blanks, an optional sign
// and decimal digits followed only by blanks.
int QueryToInteger(const QueryValue& value, int64_t* out);
// Date-time: a date-time, or a string "YYYY-MM-DD" (dashes optional
// together) optionally followed by 'T', 't', a blank or nothing, then
// "hh:mm:ss" (colons optional together) with an optional '.' and up to 3
// digits of a fraction of a second, then only blanks; a real date and time.
int QueryToDateTime(const QueryValue& value, FileTicks* out);
// String: a string is copied; an integer gives its decimal text, a boolean
// "True" or "False", null "NULL"; a date-time has no text. *out is cleared
// first. kVaultOutOfMemory too.
int QueryToString(const QueryValue& value, QueryValue* out);

// Blanks are all units below 33.
inline bool QueryIsBlank(char16_t unit) {
  return unit < 33;
}

// An integer literal at text[*position]: decimal digits, with one leading
// '+' or '-' allowed only when digit_limit is 0; otherwise at most
// digit_limit digits are read. Moves *position past it. At least one digit,
// or kVaultInvalidParameter with *position unchanged. Beyond the range of
// int64_t the value is the nearest limit.
int QueryLexNumber(const char16_t* text, size_t* position, size_t digit_limit, int64_t* value);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_QUERY_VALUE_H_
