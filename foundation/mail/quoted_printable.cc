#include "foundation/mail/quoted_printable.h"

namespace corvenna {

namespace {

// The number of bytes written; the write position never passes the read one.
int DecodeQuotedInPlace(char* text) {
  const char* read = text;
  char* write = text;
  while (*read != '\0') {
    if (*read != '=') {
      *write++ = *read++;
    } else if (read[1] == '\0') {
      break;  // a trailing "=" is dropped
    } else if (int value = TextBuffer::HexPairValue(read + 1); value >= 0) {
      *write++ = static_cast<char>(value);
      read += 3;
    } else {
      *write++ = '=';
      *write++ = read[1];
      read += 2;
    }
  }
  return static_cast<int>(write - text);
}

}  // namespace

int DecodeQuoted(TextBuffer& buffer) {
  return buffer.Resize(DecodeQuotedInPlace(buffer.Data()), nullptr);
}

}  // namespace corvenna
