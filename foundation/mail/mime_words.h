// MimeWordDecoder: decoding of the encoded words of Internet message headers
// ("=?charset?B?...?=" and "=?charset?Q?...?=").
//
// Stateless; every call works only on the buffer it is given, so calls on
// different buffers may run on any threads at once. The bytes of a decoded
// word stay in the word's own charset: nothing is converted. Malformed words
// are never an error; they stay in the text as they were.
#ifndef CORVENNA_FOUNDATION_MAIL_MIME_WORDS_H_
#define CORVENNA_FOUNDATION_MAIL_MIME_WORDS_H_

#include "foundation/text/inline_buffer.h"

namespace corvenna {

class MimeWordDecoder {
 public:
  // Decodes every encoded word of `text` in place. Whitespace between two
  // encoded words disappears; whitespace after the last word of the text is
  // dropped. `flags` is accepted for callers and not used. Returns 0 or 200.
  static int DecodeMimeWords(TextBuffer& text, int flags);

  // Decodes one whole encoded word in place; anything that is not a complete
  // B or Q word is left unchanged. Returns 0 or 200.
  static int DecodeMimeWord(TextBuffer& word);
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_MAIL_MIME_WORDS_H_
