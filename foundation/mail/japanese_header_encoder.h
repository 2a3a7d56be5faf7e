// JapaneseHeaderEncoder: a header text buffer that writes Shift-JIS header
// values as folded ISO-2022-JP encoded words.
//
// Both operations replace the buffer's content. Text without 8-bit bytes, or
// with `japanese` 0, is folded as plain HeaderText (with encoded words of
// `charset` where it has 8-bit bytes). Ownership and threading as for
// HeaderText.
#ifndef CORVENNA_FOUNDATION_MAIL_JAPANESE_HEADER_ENCODER_H_
#define CORVENNA_FOUNDATION_MAIL_JAPANESE_HEADER_ENCODER_H_

#include "foundation/mail/header_text.h"

namespace corvenna {

class JapaneseHeaderEncoder : public HeaderText {
 public:
  using HeaderText::Fold;

  // A structured value (addresses, parameters): runs of 8-bit characters
  // (half-width katakana too) and quoted strings with 8-bit bytes become
  // encoded words, the rest stays, and the result is folded at `lineLength`.
  int EncodeStructured(const char* text, int lineLength, int japanese, const char* charset);

  // An unstructured value (a subject): cut into pieces at blanks and commas,
  // each piece with 8-bit bytes written as an encoded word, with a line break
  // where a piece grows past lineLength - 50 bytes (10 for short lines).
  int Fold(const char* text, int lineLength, int japanese, const char* charset);
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_MAIL_JAPANESE_HEADER_ENCODER_H_
