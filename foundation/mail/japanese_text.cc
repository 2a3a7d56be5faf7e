#include "foundation/mail/japanese_text.h"

#include <cstdint>

#include "foundation/mail/base64.h"
#include "foundation/mail/mime_words.h"
#include "foundation/mail/word_close_finder.h"
#include "foundation/text/buffer_writer.h"
#include "foundation/text/text_helpers.h"

namespace corvenna {

namespace {

constexpr char kEscape = 27;
constexpr char kJisEscape[] = "\x1b$B";    // into JIS X 0208
constexpr char kAsciiEscape[] = "\x1b(B";  // back to ASCII
constexpr int kEscapeLength = 3;
constexpr char kJisWordPrefix[] = "=?ISO-2022-JP?B?";
// "=?ISO-2022-JP?" and the encoding letter with its '?'.
constexpr int kIsoWordTextStart = 16;
constexpr int kIsoWordLetter = 14;
constexpr int kIsoWordFrame = kIsoWordTextStart + 2;  // with the closing "?="
// A long ISO-2022-JP text goes out as words of one base64 line of 64
// characters each, on folded lines.
constexpr int kJisBytesPerWord = 64 / 4 * 3;
constexpr char kWordBreak[] = "\r\n ";
constexpr int kWordBreakLength = 3;

// Full-width Shift-JIS forms of the half-width katakana 0xA1 to 0xDF; the
// two marks stay marks (spacing forms) on their own.
constexpr uint16_t kFullWidthKana[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342,  // A1-A8
    0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B,  // A9-B0
    0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E,  // B1-B8
    0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E,  // B9-C0
    0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C,  // C1-C8
    0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,  // C9-D0
    0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A,  // D1-D8
    0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,          // D9-DF
};

constexpr unsigned char kVoicedMark = 0xDE;
constexpr unsigned char kSemiVoicedMark = 0xDF;

bool TakesVoicedMark(unsigned char kana) {
  return kana == 0xB3 || (kana >= 0xB6 && kana <= 0xC4) || (kana >= 0xCA && kana <= 0xCE);
}

bool TakesSemiVoicedMark(unsigned char kana) {
  return kana >= 0xCA && kana <= 0xCE;
}

bool IsLineBreak(char c) {
  return c == '\r' || c == '\n';
}

unsigned char Byte(const char* text, int i) {
  return static_cast<unsigned char>(text[i]);
}

// Tracks the ISO-2022-JP shift state while Shift-JIS text is written out.
class JisShiftWriter {
 public:
  explicit JisShiftWriter(BufferWriter& writer) : writer_(writer) {}

  void EnterTwoByte() {
    if (!two_byte_) writer_.Append(kJisEscape, kEscapeLength);
    two_byte_ = true;
  }
  void LeaveTwoByte() {
    if (two_byte_) writer_.Append(kAsciiEscape, kEscapeLength);
    two_byte_ = false;
  }

 private:
  BufferWriter& writer_;
  bool two_byte_ = false;
};

// Length of the ISO-2022-JP word at text[start, length), or 0 when there is
// none. The closing "?=" is looked for only after the fixed frame, so a Q
// text that starts with '=' is not taken for it, and a word too short for
// the frame is no word.
int IsoWordLength(const char* text, int start, int length, WordCloseFinder& closes) {
  if (length - start < kIsoWordFrame) return 0;
  if (CompareNoCaseN(text + start + 2, "ISO-2022-JP?", 12) != 0) return 0;
  const int close = closes.Find(start + kIsoWordTextStart);
  return close < 0 ? 0 : close + 2 - start;
}

}  // namespace

void JapaneseTextCodec::SjisToJis(unsigned char& c1, unsigned char& c2) {
  const int lead = c1;
  const int trail = c2;
  const int adjust = trail < 159 ? 1 : 0;
  c1 = static_cast<unsigned char>(((lead - (lead < 160 ? 112 : 176)) * 2) - adjust);
  c2 = static_cast<unsigned char>(trail - (adjust ? (trail > 127 ? 32 : 31) : 126));
}

void JapaneseTextCodec::JisToSjis(unsigned char& c1, unsigned char& c2) {
  const int first = c1;
  const int second = c2;
  c2 = static_cast<unsigned char>(second + ((first & 1) ? (second > 95 ? 32 : 31) : 126));
  c1 = static_cast<unsigned char>(((first + 1) >> 1) + (first < 95 ? 112 : 176));
}

int JapaneseTextCodec::HalfWidthToFullWidth(const char* position, const char* end,
                                            unsigned char& c1, unsigned char& c2) {
  if (position >= end) return 0;
  const unsigned char kana = static_cast<unsigned char>(*position);
  if (!IsHalfWidthKana(kana)) return 0;
  const uint16_t full = kFullWidthKana[kana - 0xA1];
  c1 = static_cast<unsigned char>(full >> 8);
  c2 = static_cast<unsigned char>(full & 0xFF);
  const unsigned char mark = position + 1 < end ? static_cast<unsigned char>(position[1]) : 0;
  if (mark == kVoicedMark && TakesVoicedMark(kana)) {
    if (c1 == 0x83 && c2 == 0x45) {  // U with the voiced mark is VU
      c2 = 0x94;
      return 1;
    }
    if ((c2 >= 0x4A && c2 <= 0x67) || (c2 >= 0x6E && c2 <= 0x7A)) {
      c2 += 1;
      return 1;
    }
  }
  if (mark == kSemiVoicedMark && TakesSemiVoicedMark(kana) && c2 >= 0x6E && c2 <= 0x7A) {
    c2 += 2;
    return 1;
  }
  return 0;
}

int JapaneseTextCodec::AppendJisEscape() {
  return Append(kJisEscape, kEscapeLength);
}

int JapaneseTextCodec::AppendAsciiEscape() {
  return Append(kAsciiEscape, kEscapeLength);
}

bool JapaneseTextCodec::IsHexDigit(char c) {
  return corvenna::IsHexDigit(c);
}

int JapaneseTextCodec::HexPairValue(char high, char low) {
  const char pair[2] = {high, low};
  return TextBuffer::HexPairValue(pair);
}

int JapaneseTextCodec::AppendSjisAsJis(const char* text, int length) {
  MakeUsable(text, length);
  BufferWriter writer(*this);
  JisShiftWriter shift(writer);
  int i = 0;
  while (i < length && writer.ok()) {
    const unsigned char c = Byte(text, i);
    if (IsLineBreak(static_cast<char>(c))) {
      shift.LeaveTwoByte();
      writer.AppendChar(static_cast<char>(c));
      ++i;
    } else if (IsLeadByte(c)) {
      if (i + 1 >= length) break;  // a lead byte without its trail is dropped
      unsigned char c1 = c;
      unsigned char c2 = Byte(text, i + 1);
      if (IsTrailByte(c2)) {
        SjisToJis(c1, c2);
        shift.EnterTwoByte();
      }
      const char pair[2] = {static_cast<char>(c1), static_cast<char>(c2)};
      writer.Append(pair, 2);
      i += 2;
    } else if (IsHalfWidthKana(c)) {
      unsigned char c1 = 0;
      unsigned char c2 = 0;
      const int joined = HalfWidthToFullWidth(text + i, text + length, c1, c2);
      SjisToJis(c1, c2);
      shift.EnterTwoByte();
      const char pair[2] = {static_cast<char>(c1), static_cast<char>(c2)};
      writer.Append(pair, 2);
      i += 1 + joined;
    } else {
      shift.LeaveTwoByte();
      writer.AppendChar(static_cast<char>(c));
      ++i;
    }
  }
  shift.LeaveTwoByte();
  return writer.code();
}

int JapaneseTextCodec::AppendSjisAsJis(const char* text) {
  return AppendSjisAsJis(text, TextLength(text));
}

int JapaneseTextCodec::AppendJisAsSjis(const char* text, int length) {
  MakeUsable(text, length);
  BufferWriter writer(*this);
  // Everything stops at a NUL, also inside an escape sequence or a pair.
  auto at_end = [&](int i) { return i >= length || text[i] == '\0'; };
  bool two_byte = false;
  int i = 0;
  while (!at_end(i) && writer.ok()) {
    const char c = text[i];
    if (c == kEscape) {
      if (at_end(i + 1)) break;
      const char kind = text[i + 1];
      i += 2;
      if (kind == '$' || kind == '(') {
        if (at_end(i)) break;
        ++i;  // the final byte names the set; only its class matters here
      }
      two_byte = kind == '$' || kind == 'K';
    } else if (IsLineBreak(c)) {
      two_byte = false;
      writer.AppendChar(c);
      ++i;
    } else if (two_byte) {
      if (at_end(i + 1)) break;
      unsigned char c1 = Byte(text, i);
      unsigned char c2 = Byte(text, i + 1);
      JisToSjis(c1, c2);
      const char pair[2] = {static_cast<char>(c1), static_cast<char>(c2)};
      writer.Append(pair, 2);
      i += 2;
    } else {
      writer.AppendChar(c);
      ++i;
    }
  }
  return writer.code();
}

int JapaneseTextCodec::AppendJisAsSjis(const char* text) {
  return AppendJisAsSjis(text, TextLength(text));
}

int JapaneseTextCodec::AppendJisWord(const char* text, int length, bool breakLines) {
  MakeUsable(text, length);
  if (!breakLines || length == 0) return AppendOneJisWord(text, length);
  // A line break inside a word would end the header there, so a long text
  // becomes several words on folded lines.
  BufferWriter writer(*this);
  for (int start = 0, end = 0; start < length && writer.ok(); start = end) {
    writer.Check(FindJisWordEnd(text, start, length, &end));
    if (start > 0) writer.Append(kWordBreak, kWordBreakLength);
    if (writer.ok()) writer.Check(AppendOneJisWord(text + start, end - start));
  }
  return writer.code();
}

int JapaneseTextCodec::AppendJisWord(const char* text, bool breakLines) {
  return AppendJisWord(text, TextLength(text), breakLines);
}

int JapaneseTextCodec::AppendOneJisWord(const char* text, int length) {
  JapaneseTextCodec jis;
  int code = jis.AppendSjisAsJis(text, length);
  if (code != 0) return code;
  BufferWriter writer(*this);
  writer.Append(kJisWordPrefix, sizeof(kJisWordPrefix) - 1);
  if (writer.ok()) writer.Check(AppendBase64(*this, jis.Data(), jis.Length(), false, 0, false));
  writer.Append("?=", 2);
  return writer.code();
}

// Each word is converted on its own, so it starts in ASCII and returns to
// it; the run grows by whole characters while its ISO-2022-JP form fills at
// most one base64 line, and holds at least one character.
int JapaneseTextCodec::FindJisWordEnd(const char* text, int start, int length, int* end) {
  int fitted = start + CharacterLength(text, start, length);
  JapaneseTextCodec jis;
  while (fitted < length) {
    const int next = fitted + CharacterLength(text, fitted, length);
    jis.Reset();
    const int code = jis.AppendSjisAsJis(text + start, next - start);
    if (code != 0) return code;
    if (jis.Length() > kJisBytesPerWord) break;
    fitted = next;
  }
  *end = fitted;
  return 0;
}

int JapaneseTextCodec::CharacterLength(const char* text, int i, int length) {
  const unsigned char c = Byte(text, i);
  if (IsLeadByte(c)) return i + 1 < length ? 2 : 1;
  if (!IsHalfWidthKana(c)) return 1;
  unsigned char c1 = 0;
  unsigned char c2 = 0;
  return 1 + HalfWidthToFullWidth(text + i, text + length, c1, c2);
}

int JapaneseTextCodec::AppendParameterAsJisWords(const char* value, int valueLength) {
  BufferWriter writer(*this);
  int piece_start = 0;
  bool first = true;
  int i = 0;
  while (i < valueLength && writer.ok()) {
    i += CharacterLength(value, i, valueLength);
    const int piece_length = i - piece_start;
    // The first line also holds the parameter's name.
    if (piece_length > (first ? 35 : 45)) {
      if (!first) writer.Append("\r\n\t", 3);
      if (writer.ok()) writer.Check(AppendJisWord(value + piece_start, piece_length, false));
      first = false;
      piece_start = i;
    }
  }
  if (piece_start < valueLength) {
    if (!first) writer.Append("\r\n\t", 3);
    if (writer.ok()) {
      writer.Check(AppendJisWord(value + piece_start, valueLength - piece_start, true));
    }
  }
  return writer.code();
}

int JapaneseTextCodec::AppendParameter(const char* name, const char* value, int valueLength,
                                       int mode, const char* charset, int chunkLength) {
  MakeUsable(value, valueLength);
  if (charset == nullptr) charset = "";
  BufferWriter writer(*this);
  const bool eight_bit = HasEightBit(value, valueLength);
  if (mode == 1 && eight_bit) {
    writer.Append("\r\n\t", 3);
    writer.Append(name);
    writer.Append("=\"", 2);
    if (writer.ok()) writer.Check(AppendParameterAsJisWords(value, valueLength));
    writer.AppendChar('"');
    return writer.code();
  }
  writer.AppendChar(' ');
  writer.Append(name);
  writer.Append("=\"", 2);
  if (eight_bit && *charset != '\0') {
    // A line length of the whole value turns all of it into encoded words.
    HeaderText folded;
    writer.Check(
        folded.Fold(value, valueLength, valueLength, charset, chunkLength > 0 ? chunkLength : 0));
    writer.Append(folded);
  } else {
    writer.Append(value, valueLength);
  }
  writer.AppendChar('"');
  return writer.code();
}

int JapaneseTextCodec::AppendDecodedWords(const char* text, int length) {
  MakeUsable(text, length);
  BufferWriter writer(*this);
  WordCloseFinder closes(text, length);
  int i = 0;
  while (i < length && writer.ok()) {
    const bool word_start = text[i] == '=' && i + 1 < length && text[i + 1] == '?';
    const int word_length = word_start ? IsoWordLength(text, i, length, closes) : 0;
    if (word_length == 0) {
      writer.AppendChar(text[i]);
      ++i;
      continue;
    }
    const char* word = text + i;
    const char encoding = word[kIsoWordLetter];
    if (encoding == 'Q' || encoding == 'q') {
      writer.Check(AppendDecodedQWord(word, word_length));
    } else if (encoding == 'B' || encoding == 'b') {
      writer.Check(AppendDecodedBWord(word, word_length));
    }  // a word of any other encoding is left out
    i += word_length;
    int next = i;
    while (next < length && IsBlank(text[next])) ++next;
    if (next + 1 < length && text[next] == '=' && text[next + 1] == '?') i = next;
  }
  return writer.code();
}

int JapaneseTextCodec::AppendDecodedWords(const char* text) {
  return AppendDecodedWords(text, TextLength(text));
}

int JapaneseTextCodec::SetDecodedWords(const char* text) {
  Reset();
  return AppendDecodedWords(text);
}

int JapaneseTextCodec::AppendDecodedBWord(const char* word, int length) {
  MakeUsable(word, length);
  if (length < kIsoWordFrame) return 0;
  TextBuffer jis;
  int code = jis.Set(word + kIsoWordTextStart, length - kIsoWordFrame);
  if (code == 0) code = Base64Decode(jis, false, false, false);
  if (code != 0) return code;
  return AppendJisAsSjis(jis.Data(), jis.Length());
}

int JapaneseTextCodec::AppendDecodedQWord(const char* word, int length) {
  MakeUsable(word, length);
  if (length < kIsoWordFrame) return 0;
  TextBuffer jis;
  BufferWriter writer(jis);
  const int end = length - 2;  // the closing "?="
  int i = kIsoWordTextStart;
  while (i < end && writer.ok()) {
    const char c = word[i];
    if (c == '?' && word[i + 1] == '=') break;
    if (c == '=' && i + 2 < end && HexPairValue(word[i + 1], word[i + 2]) >= 0) {
      writer.AppendChar(static_cast<char>(HexPairValue(word[i + 1], word[i + 2])));
      i += 3;
    } else if (c == '=' && i + 1 < end) {
      writer.Append(word + i, 2);
      i += 2;
    } else {
      writer.AppendChar(c == '_' ? ' ' : c);
      ++i;
    }
  }
  if (!writer.ok()) return writer.code();
  return AppendJisAsSjis(jis.Data(), jis.Length());
}

int JapaneseTextCodec::SetDecodedMimeWords(const char* text, int flags) {
  TextBuffer decoded;
  int code = decoded.Set(text);
  if (code == 0) code = MimeWordDecoder::DecodeMimeWords(decoded, flags);
  if (code != 0) return code;
  return Assign(decoded);
}

int JapaneseTextCodec::AppendDecodedMimeWords(const char* text, int flags) {
  TextBuffer decoded;
  int code = decoded.Set(text);
  if (code == 0) code = MimeWordDecoder::DecodeMimeWords(decoded, flags);
  if (code != 0) return code;
  return Append(decoded.Data(), decoded.Length());
}

}  // namespace corvenna
