// Base64 (RFC 4648) for the header code: encoded words and ISO-2022-JP words
// carry their bytes in it.
//
// The standard alphabet ends in "+" and "/" and pads with "="; the URL-safe
// one ends in "-" and "_" and writes no padding. Results: 0, 200 when memory
// runs out or the text would pass the buffer's limit (the buffer is then
// unchanged), and -1 from a strict decoding that meets bad input.
#ifndef CORVENNA_FOUNDATION_MAIL_BASE64_H_
#define CORVENNA_FOUNDATION_MAIL_BASE64_H_

#include "foundation/text/inline_buffer.h"

namespace corvenna {

// Appends the Base64 text of data (which may lie inside the buffer). With
// lineBreaks a CR LF goes between lines of lineLength characters when that
// is a positive multiple of 4, else of 64.
int AppendBase64(TextBuffer& buffer, const char* data, int length, bool lineBreaks, int lineLength,
                 bool urlSafe);

// Decodes the buffer's content in place. Decoding stops at the first "=".
// Without strict, bytes outside the alphabet are skipped and an incomplete
// last group gives what it can; with strict they give -1 and leave the
// content partly overwritten. skipWhitespace skips CR, LF, space and tab.
int Base64Decode(TextBuffer& buffer, bool urlSafe, bool strict, bool skipWhitespace);

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_MAIL_BASE64_H_
