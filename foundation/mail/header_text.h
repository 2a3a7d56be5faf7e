// HeaderText: a text buffer with the operations of Internet message headers:
// splitting a header line, folding and unfolding values, writing encoded
// words and dot-stuffing message lines.
//
// The buffer owns its content, which is the result of the last operation.
// Text arguments are the caller's and are never changed; they must not point
// into this buffer. A null text counts as empty and a negative length as 0.
// Operations return 0 or the code of the buffer operation that failed (200
// when memory runs out). Not thread-safe: one thread at a time per object.
#ifndef CORVENNA_FOUNDATION_MAIL_HEADER_TEXT_H_
#define CORVENNA_FOUNDATION_MAIL_HEADER_TEXT_H_

#include "foundation/text/inline_buffer.h"

namespace corvenna {

class HeaderText : public TextBuffer {
 public:
  // Splits "Name: value" in place: the first colon outside double quotes
  // becomes a NUL and the result points at the value, past spaces and tabs
  // (at the final NUL when there is no colon). A continuation line (first
  // byte 32 or below) has that byte cut off. Null for an empty buffer.
  char* SplitLine();

  // Folds the text into lines of about `lineLength` bytes at spaces and
  // tabs, reading CR and LF as spaces. A lineLength of 0 copies the text
  // unchanged; a negative one breaks before every blank.
  int Fold(const char* text, int length, int lineLength);

  // Folds like the form above, but when the text has 8-bit bytes and a
  // charset is given, the pieces holding them become encoded words;
  // `chunkLength` is passed to EncodeWords for the last piece.
  int Fold(const char* text, int length, int lineLength, const char* charset, int chunkLength);
  int Fold(const char* text, int lineLength, const char* charset);

  // Appends the data as "=?charset?B?...?=" words of `chunkLength` bytes each
  // (a default that keeps the words short when below 1), separated by
  // CR LF and a space. An empty charset appends the data unchanged.
  int EncodeWords(const char* data, int length, const char* charset, int chunkLength);

  // Sets the buffer to the text with every line break and the whitespace
  // after it replaced by the last of those whitespace bytes, then decodes
  // its encoded words. `flags` is passed on to the decoder.
  int Unfold(const char* text, int length, int flags);
  int Unfold(const char* text);

  // Number of lines of the text that begin with '.'.
  static int CountDotLines(const char* text, int length);

  // Appends the text with every '.' that begins a line doubled; the start of
  // the text counts as the start of a line.
  int AppendDotStuffed(const char* text, int length);
  int AppendDotStuffed(const char* text);
  int SetDotStuffed(const char* text, int length);
  int SetDotStuffed(const char* text);

  // True when a byte is 0x80 or above.
  static bool HasEightBit(const char* data, int length);
  static bool HasEightBit(const char* text);

 protected:
  // A null text becomes "" and a negative length 0.
  static void MakeUsable(const char*& text, int& length);
  // strlen, with 0 for null.
  static int TextLength(const char* text);
  // Folding reads CR and LF as spaces.
  static char LineBreakAsSpace(char c) { return (c == '\r' || c == '\n') ? ' ' : c; }
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_MAIL_HEADER_TEXT_H_
