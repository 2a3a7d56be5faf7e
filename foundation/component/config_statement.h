// ConfigStatement: one line of a component's configuration method taken
// apart. "Name=Value" sets a setting, "Name" alone asks for its value, and an
// index in square brackets or parentheses may follow the name:
// "Items[2]=x", "Items(2)".
//
// The statement owns its texts. It is built on the stack for one call and
// used by one thread; it has no locking.
#ifndef CORVENNA_FOUNDATION_COMPONENT_CONFIG_STATEMENT_H_
#define CORVENNA_FOUNDATION_COMPONENT_CONFIG_STATEMENT_H_

#include <cstdint>

#include "foundation/text/inline_buffer.h"

namespace corvenna {

class ConfigStatement {
 public:
  ConfigStatement() = default;
  ConfigStatement(const ConfigStatement&) = delete;
  ConfigStatement& operator=(const ConfigStatement&) = delete;

  // Fills the statement from `text`; any text gives some statement. With
  // `allowEscapes`, backslash escapes (\r, \n, \t, any other character for
  // itself) are decoded in a value written in double quotes. Returns 0, or
  // 200 when a text could not grow (the statement is then partly filled).
  //
  // A query, and a text that ends with its "=", keep the name exactly as
  // written; otherwise the name and an unquoted value lose their outer
  // spaces, while a quoted value keeps the spaces inside its quotes. Index groups continue one
  // another: "Items[1][2]=x" has the index 12.
  int Parse(const char* text, int allowEscapes);

  // 1 when the text had no "=".
  int IsQuery() const { return query_ ? 1 : 0; }
  // 1 when `name` equals the statement's name, A-Z and a-z taken as equal.
  int NameIs(const char* name) const;

  const char* GetName() const { return name_.Data(); }
  // The value text; "" when there is none, never null.
  char* GetValue() { return value_.Data(); }
  const char* GetValue() const { return value_.Data(); }
  // The number between the brackets, -1 without an index; the text between
  // them without its outer spaces, "" without an index.
  int32_t GetIndex() const { return index_; }
  const char* GetIndexText() const { return index_text_.Data(); }

  // "TRUE"/"yes" 1 and "FALSE"/"no" 0 (any case), "0x" or "0X" hexadecimal,
  // otherwise decimal; the leading digits count and the value wraps.
  int32_t ValueAsInt() const;
  // "0x" or "0X" hexadecimal, otherwise decimal; no words.
  int64_t ValueAsInt64() const;
  // 1 for "TRUE", "yes" or "1" (any case), 0 for everything else.
  int ValueAsBool() const;

 private:
  int ScanName(const char*& text);
  int CloseIndex(const TextBuffer& scratch);
  int ParseValue(const char* rest, bool allowEscapes);
  bool HasHexPrefix() const;

  TextBuffer name_;
  TextBuffer value_;
  TextBuffer index_text_;
  int32_t index_ = -1;
  bool query_ = false;
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_COMPONENT_CONFIG_STATEMENT_H_
