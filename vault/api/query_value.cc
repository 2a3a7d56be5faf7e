#include "vault/api/query_value.h"

#include <cstdlib>
#include <cstring>

#include "vault/storage/file_times.h"
#include "vault/storage/ustring.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

bool IsDigit(char16_t unit) {
  return unit >= u'0' && unit <= u'9';
}

size_t SkipBlanks(const char16_t* text, size_t position) {
  while (text[position] != 0 && QueryIsBlank(text[position])) ++position;
  return position;
}

char16_t* DuplicateUnits(const char16_t* text, size_t length) {
  auto* copy = static_cast<char16_t*>(malloc((length + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  if (length != 0) memcpy(copy, text, length * sizeof(char16_t));
  copy[length] = 0;
  return copy;
}

// Exactly `digits` digits at *position.
bool ReadField(const char16_t* text, size_t* position, size_t digits, uint32_t* field) {
  const size_t start = *position;
  int64_t value = 0;
  if (QueryLexNumber(text, position, digits, &value) != kVaultOk) return false;
  if (*position - start != digits) return false;
  *field = static_cast<uint32_t>(value);
  return true;
}

// A separator that is either absent from every place or present at each:
// the first place decides whether the later ones need it.
bool ReadSeparator(const char16_t* text, size_t* position, char16_t separator, bool* used,
                   bool first) {
  const bool present = text[*position] == separator;
  if (first) {
    *used = present;
  } else if (*used && !present) {
    return false;
  }
  if (present) ++*position;
  return true;
}

struct DateTimeFields {
  uint32_t year = 0, month = 0, day = 0;
  uint32_t hour = 0, minute = 0, second = 0, millisecond = 0;
};

bool ReadDate(const char16_t* text, size_t* position, DateTimeFields* fields) {
  bool dashes = false;
  return ReadField(text, position, 4, &fields->year) &&
         ReadSeparator(text, position, u'-', &dashes, true) &&
         ReadField(text, position, 2, &fields->month) &&
         ReadSeparator(text, position, u'-', &dashes, false) &&
         ReadField(text, position, 2, &fields->day);
}

// Up to three digits after the '.' are a fraction of a second.
void ReadMilliseconds(const char16_t* text, size_t* position, uint32_t* millisecond) {
  if (text[*position] != u'.') return;
  ++*position;
  uint32_t scale = 100;
  for (int i = 0; i < 3 && IsDigit(text[*position]); ++i, scale /= 10)
    *millisecond += (text[(*position)++] - u'0') * scale;
}

bool ReadTime(const char16_t* text, size_t* position, DateTimeFields* fields) {
  bool colons = false;
  if (!(ReadField(text, position, 2, &fields->hour) &&
        ReadSeparator(text, position, u':', &colons, true) &&
        ReadField(text, position, 2, &fields->minute) &&
        ReadSeparator(text, position, u':', &colons, false) &&
        ReadField(text, position, 2, &fields->second)))
    return false;
  ReadMilliseconds(text, position, &fields->millisecond);
  return true;
}

// After the date: nothing but blanks, or one of 'T', 't', a blank, or
// directly a digit, then the time.
bool ReadOptionalTime(const char16_t* text, size_t* position, DateTimeFields* fields) {
  if (text[SkipBlanks(text, *position)] == 0) return true;
  const char16_t unit = text[*position];
  if (unit == u'T' || unit == u't' || unit == u' ') {
    ++*position;
  } else if (!IsDigit(unit)) {
    return false;
  }
  return ReadTime(text, position, fields);
}

int TextToDateTime(const char16_t* text, FileTicks* out) {
  DateTimeFields fields;
  size_t position = 0;
  if (!ReadDate(text, &position, &fields) || !ReadOptionalTime(text, &position, &fields) ||
      text[SkipBlanks(text, position)] != 0)
    return kVaultInvalidParameter;
  if (!TicksFromDateTime(static_cast<int>(fields.year), static_cast<int>(fields.month),
                         static_cast<int>(fields.day), fields.hour, fields.minute, fields.second,
                         fields.millisecond, 0, out))
    return kVaultInvalidParameter;
  return kVaultOk;
}

int TextToInteger(const char16_t* text, int64_t* out) {
  size_t position = SkipBlanks(text, 0);
  int64_t value = 0;
  if (QueryLexNumber(text, &position, 0, &value) != kVaultOk) return kVaultInvalidParameter;
  if (text[SkipBlanks(text, position)] != 0) return kVaultInvalidParameter;
  *out = value;
  return kVaultOk;
}

}  // namespace

void QueryValueClear(QueryValue* value) {
  if (value->kind == kQueryString) free(value->string);
  value->kind = kQueryNull;
  value->integer = 0;
}

int QueryValueCopy(QueryValue* out, const QueryValue& source) {
  if (out == &source) return kVaultOk;
  if (source.kind == kQueryString) return QueryValueSetString(out, source.string);
  QueryValueClear(out);
  *out = source;
  return kVaultOk;
}

void QueryValueSetBoolean(QueryValue* value, bool flag) {
  QueryValueClear(value);
  value->kind = kQueryBoolean;
  value->boolean = flag ? kQueryTrue : kQueryFalse;
}

void QueryValueSetInteger(QueryValue* value, int64_t integer) {
  QueryValueClear(value);
  value->kind = kQueryInteger;
  value->integer = integer;
}

void QueryValueSetDateTime(QueryValue* value, FileTicks ticks) {
  QueryValueClear(value);
  value->kind = kQueryDateTime;
  value->ticks = ticks;
}

int QueryValueSetString(QueryValue* value, const char16_t* text, size_t length) {
  return QueryValueTakeString(value, DuplicateUnits(text, text == nullptr ? 0 : length));
}

int QueryValueSetString(QueryValue* value, const char16_t* text) {
  return QueryValueSetString(value, text, UStrLength(text));
}

int QueryValueTakeString(QueryValue* value, char16_t* text) {
  QueryValueClear(value);
  if (text == nullptr) return kVaultOutOfMemory;
  value->kind = kQueryString;
  value->string = text;
  return kVaultOk;
}

bool QueryValueIsTrue(const QueryValue& value) {
  return value.kind == kQueryBoolean && value.boolean != kQueryFalse;
}

int QueryToInteger(const QueryValue& value, int64_t* out) {
  if (value.kind == kQueryInteger) {
    *out = value.integer;
    return kVaultOk;
  }
  if (value.kind == kQueryString) return TextToInteger(value.string, out);
  return kVaultInvalidParameter;
}

int QueryToDateTime(const QueryValue& value, FileTicks* out) {
  if (value.kind == kQueryDateTime) {
    *out = value.ticks;
    return kVaultOk;
  }
  if (value.kind == kQueryString) return TextToDateTime(value.string, out);
  return kVaultInvalidParameter;
}

int QueryToString(const QueryValue& value, QueryValue* out) {
  switch (value.kind) {
    case kQueryString:
      return QueryValueSetString(out, value.string);
    case kQueryInteger: {
      char16_t digits[kUStrFromIntUnits];
      return QueryValueSetString(out, UStrFromInt(value.integer, digits, 10));
    }
    case kQueryBoolean:
      return QueryValueSetString(out, value.boolean != kQueryFalse ? u"True" : u"False");
    case kQueryNull:
      return QueryValueSetString(out, u"NULL");
    default:
      QueryValueClear(out);
      return kVaultInvalidParameter;
  }
}

int QueryLexNumber(const char16_t* text, size_t* position, size_t digit_limit, int64_t* value) {
  size_t end = *position;
  if (digit_limit == 0 && (text[end] == u'+' || text[end] == u'-')) ++end;
  const size_t digits_start = end;
  while (IsDigit(text[end]) && (digit_limit == 0 || end - digits_start < digit_limit)) ++end;
  if (end == digits_start) return kVaultInvalidParameter;
  if (digit_limit == 0) {
    *value = UStrToInt(text + *position);  // reads the same sign and digits
  } else {
    // Unsigned, so that a long limit wraps instead of overflowing.
    uint64_t number = 0;
    for (size_t i = digits_start; i < end; ++i) number = number * 10 + (text[i] - u'0');
    *value = static_cast<int64_t>(number);
  }
  *position = end;
  return kVaultOk;
}

}  // namespace corvenna
