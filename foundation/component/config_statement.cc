#include "foundation/component/config_statement.h"

#include <cstring>

#include "foundation/text/text_helpers.h"

namespace corvenna {
namespace {

bool OpensIndex(char c) {
  return c == '[' || c == '(';
}
bool ClosesIndex(char c) {
  return c == ']' || c == ')';
}

char Unescape(char c) {
  switch (c) {
    case 'r':
      return '\r';
    case 'n':
      return '\n';
    case 't':
      return '\t';
    default:
      return c;
  }
}

}  // namespace

int ConfigStatement::Parse(const char* text, int allowEscapes) {
  query_ = false;
  name_.Reset();
  value_.Reset();
  index_text_.Reset();
  index_ = -1;
  if (text == nullptr) return 0;

  if (int code = ScanName(text)) return code;
  if (*text == '\0') {
    query_ = true;
    return 0;
  }
  if (text[1] == '\0') return 0;
  if (int code = name_.StripChar(' ')) return code;
  return ParseValue(text + 1, allowEscapes != 0);
}

// Reads the name up to "=" or the end, leaving `text` there. Bracketed
// characters go to the index; the scratch text is never emptied, so a second
// group continues the first, and an unclosed group is lost.
int ConfigStatement::ScanName(const char*& text) {
  TextBuffer scratch;
  bool in_index = false;
  for (; *text != '\0' && *text != '='; ++text) {
    char c = *text;
    int code = 0;
    if (!in_index && OpensIndex(c)) {
      in_index = true;
    } else if (!in_index) {
      code = name_.AppendChar(c);
    } else if (ClosesIndex(c)) {
      in_index = false;
      code = CloseIndex(scratch);
    } else {
      code = scratch.AppendChar(c);
    }
    if (code != 0) return code;
  }
  return 0;
}

// The number is read from the text as written, before it is trimmed.
int ConfigStatement::CloseIndex(const TextBuffer& scratch) {
  index_ = static_cast<int32_t>(ParseInt64(scratch.Data()));
  if (int code = index_text_.Set(scratch.Data(), scratch.Length())) return code;
  return index_text_.StripChar(' ');
}

int ConfigStatement::ParseValue(const char* rest, bool allowEscapes) {
  const char* start = rest;
  while (*start == ' ') ++start;
  bool quoted = *start == '"';
  if (quoted) ++start;
  bool escapes = quoted && allowEscapes;

  // The character before `rest` is the "=", so `end` never runs off the text.
  const char* end = rest + std::strlen(rest) - 1;
  while (*end == ' ') --end;
  if (quoted && *end == '"') --end;

  for (const char* p = start; p <= end; ++p) {
    char c = *p;
    // The escaped character is taken even past `end`: \" before the closing
    // quote keeps that quote.
    if (escapes && c == '\\' && p[1] != '\0') c = Unescape(*++p);
    if (int code = value_.AppendChar(c)) return code;
  }
  return 0;
}

int ConfigStatement::NameIs(const char* name) const {
  if (name == nullptr) return 0;
  return CompareNoCase(name, name_.Data()) == 0 ? 1 : 0;
}

bool ConfigStatement::HasHexPrefix() const {
  const char* v = value_.Data();
  return v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
}

int32_t ConfigStatement::ValueAsInt() const {
  const char* v = value_.Data();
  if (CompareNoCase(v, "TRUE") == 0 || CompareNoCase(v, "yes") == 0) return 1;
  if (CompareNoCase(v, "FALSE") == 0 || CompareNoCase(v, "no") == 0) return 0;
  return HasHexPrefix() ? ParseHexInt32(v + 2) : ParseInt32(v);
}

int64_t ConfigStatement::ValueAsInt64() const {
  const char* v = value_.Data();
  return HasHexPrefix() ? ParseHexInt64(v + 2) : ParseInt64(v);
}

int ConfigStatement::ValueAsBool() const {
  const char* v = value_.Data();
  return CompareNoCase(v, "TRUE") == 0 || CompareNoCase(v, "yes") == 0 || CompareNoCase(v, "1") == 0
             ? 1
             : 0;
}

}  // namespace corvenna
