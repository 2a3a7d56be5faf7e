#include "foundation/mail/mime_words.h"

#include <cstring>

#include "foundation/mail/base64.h"
#include "foundation/mail/quoted_printable.h"
#include "foundation/mail/word_close_finder.h"
#include "foundation/text/buffer_writer.h"
#include "foundation/text/text_helpers.h"

namespace corvenna {

namespace {

// Index of the first `c` in data[from, end), or -1.
int FindByte(const char* data, int from, int end, char c) {
  if (from >= end) return -1;
  const void* found = std::memchr(data + from, c, end - from);
  return found ? static_cast<int>(static_cast<const char*>(found) - data) : -1;
}

// Length of the word "=?charset?x?text?=" that begins at `start`, or 0 when
// one of its three delimiters is missing.
int EncodedWordLength(const char* data, int start, int end, WordCloseFinder& closes) {
  int charset_end = FindByte(data, start + 2, end, '?');
  if (charset_end < 0) return 0;
  int encoding_end = FindByte(data, charset_end + 1, end, '?');
  if (encoding_end < 0) return 0;
  int close = closes.Find(encoding_end + 1);
  if (close < 0) return 0;
  return close + 2 - start;
}

}  // namespace

int MimeWordDecoder::DecodeMimeWords(TextBuffer& text, int /*flags*/) {
  TextBuffer out;
  TextBuffer held_space;  // whitespace after a word, written only if text follows
  TextBuffer word;
  BufferWriter writer(out);
  BufferWriter held(held_space);
  bool after_word = false;
  const char* data = text.Data();
  const int end = text.Length();
  WordCloseFinder closes(data, end);
  int i = 0;
  while (i < end && writer.ok() && held.ok()) {
    const char c = data[i];
    if (c == '=' && i + 1 < end && data[i + 1] == '?') {
      const int length = EncodedWordLength(data, i, end, closes);
      if (length == 0) {
        writer.Append(held_space);
        held_space.Reset();
        writer.AppendChar('=');
        after_word = false;
        ++i;
        continue;
      }
      writer.Check(word.Set(data + i, length));
      writer.Check(DecodeMimeWord(word));
      writer.Append(word);
      held_space.Reset();
      after_word = true;
      i += length;
      continue;
    }
    if (after_word && IsBlank(c)) {
      held.AppendChar(c);
      ++i;
      continue;
    }
    if (after_word) {
      writer.Append(held_space);
      held_space.Reset();
      after_word = false;
    }
    writer.AppendChar(c);
    ++i;
  }
  writer.Check(held.code());
  if (!writer.ok()) return writer.code();
  return text.Assign(out);
}

int MimeWordDecoder::DecodeMimeWord(TextBuffer& word) {
  const char* data = word.Data();
  const int length = word.Length();
  if (length < 4 || data[0] != '=' || data[1] != '?' || data[length - 2] != '?' ||
      data[length - 1] != '=') {
    return 0;
  }
  // The final "?=" guarantees a '?' at or after index 2.
  const int charset_end = FindByte(data, 2, length, '?');
  const int text_start = charset_end + 3;
  // Too short to hold the encoding letter, its '?' and the closing "?="
  // without overlapping them: not a word.
  if (text_start > length - 2) return 0;
  const char encoding = FoldAsciiCase(data[charset_end + 1]);
  if ((encoding != 'q' && encoding != 'b') || data[charset_end + 2] != '?') return 0;

  int code = word.KeepRange(text_start, length - 2);
  if (code != 0) return code;
  if (encoding == 'b') return Base64Decode(word, false, false, false);
  char* text = word.Data();
  for (int i = 0; i < word.Length(); ++i) {
    if (text[i] == '_') text[i] = ' ';
  }
  return DecodeQuoted(word);
}

}  // namespace corvenna
