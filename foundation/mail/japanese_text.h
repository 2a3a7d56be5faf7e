// JapaneseTextCodec: a header text buffer that converts between Shift-JIS and
// ISO-2022-JP (JIS X 0208 with ASCII), turns half-width katakana into their
// full-width forms, writes ISO-2022-JP encoded words and header parameters,
// and decodes ISO-2022-JP encoded words back to Shift-JIS.
//
// Ownership and threading as for HeaderText: the object owns its buffer, the
// Append operations add to it, and one thread at a time uses an object. Text
// arguments end at their length, and those read as ISO-2022-JP also at a
// NUL. Malformed input is never an error; it is converted as far as it makes
// sense and no byte outside the given text is read.
#ifndef CORVENNA_FOUNDATION_MAIL_JAPANESE_TEXT_H_
#define CORVENNA_FOUNDATION_MAIL_JAPANESE_TEXT_H_

#include "foundation/mail/header_text.h"

namespace corvenna {

class JapaneseTextCodec : public HeaderText {
 public:
  // Shift-JIS byte classes.
  static bool IsLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF);
  }
  static bool IsTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFC; }
  static bool IsHalfWidthKana(unsigned char c) { return c >= 0xA1 && c <= 0xDF; }
  // Bytes of text[i, length) that convert as one character: a lead byte and
  // its trail, a half-width katakana and the mark joined to it, or one byte.
  // Pieces are cut between characters, so that none reads differently.
  static int CharacterLength(const char* text, int i, int length);

  // Converts one character in place between a Shift-JIS pair and a JIS X
  // 0208 pair.
  static void SjisToJis(unsigned char& c1, unsigned char& c2);
  static void JisToSjis(unsigned char& c1, unsigned char& c2);

  // Sets c1 c2 to the full-width Shift-JIS form of the half-width katakana at
  // `position` (inside [position, end)). A voiced or semi-voiced mark right
  // after it is composed with it; returns 1 when that happened (the caller
  // skips the mark), else 0. Leaves c1 c2 alone for any other byte.
  static int HalfWidthToFullWidth(const char* position, const char* end, unsigned char& c1,
                                  unsigned char& c2);

  int AppendJisEscape();    // ESC $ B
  int AppendAsciiEscape();  // ESC ( B

  static bool IsHexDigit(char c);
  // The value of two hexadecimal digits, -1 unless both are digits.
  static int HexPairValue(char high, char low);

  int AppendSjisAsJis(const char* text, int length);
  int AppendSjisAsJis(const char* text);
  int AppendJisAsSjis(const char* text, int length);
  int AppendJisAsSjis(const char* text);

  // Appends "=?ISO-2022-JP?B?...?=" holding the Shift-JIS text converted to
  // ISO-2022-JP. With breakLines a text whose ISO-2022-JP form passes 48
  // bytes (64 base64 characters) is cut between characters into several such
  // words of at most 48 bytes, separated by CR LF and a space; each word
  // starts in ASCII and returns to it, so it decodes on its own.
  int AppendJisWord(const char* text, int length, bool breakLines);
  int AppendJisWord(const char* text, bool breakLines);

  // Appends name="value". With mode 1 a value with 8-bit bytes goes out as
  // ISO-2022-JP words on continuation lines; otherwise such a value becomes
  // encoded words of `charset` (when one is given).
  int AppendParameter(const char* name, const char* value, int valueLength, int mode,
                      const char* charset, int chunkLength);

  // Appends the text with its ISO-2022-JP encoded words decoded to Shift-JIS;
  // whitespace between two encoded words is dropped.
  int AppendDecodedWords(const char* text, int length);
  int AppendDecodedWords(const char* text);
  int SetDecodedWords(const char* text);

  // Decode one whole "=?ISO-2022-JP?B?...?=" or "...?Q?...?=" word and append
  // it as Shift-JIS. A word too short to hold its frame appends nothing.
  int AppendDecodedBWord(const char* word, int length);
  int AppendDecodedQWord(const char* word, int length);

  // The text with its encoded words of any charset decoded, as bytes of the
  // words' charsets (MimeWordDecoder).
  int SetDecodedMimeWords(const char* text, int flags);
  int AppendDecodedMimeWords(const char* text, int flags);

 private:
  int AppendParameterAsJisWords(const char* value, int valueLength);
  int AppendOneJisWord(const char* text, int length);
  // Sets *end after the characters from start that fill the next word.
  static int FindJisWordEnd(const char* text, int start, int length, int* end);
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_MAIL_JAPANESE_TEXT_H_
