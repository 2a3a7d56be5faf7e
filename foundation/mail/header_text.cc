#include "foundation/mail/header_text.h"

#include <cstdint>
#include <cstring>

#include "foundation/mail/base64.h"
#include "foundation/mail/mime_words.h"
#include "foundation/text/buffer_writer.h"

namespace corvenna {

namespace {

constexpr char kFoldBreak[] = "\r\n ";  // line break of a folded value
constexpr int kFoldBreakLength = 3;

bool IsSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}

bool IsLineStart(const char* text, int i) {
  return i == 0 || text[i - 1] == '\n';
}

}  // namespace

void HeaderText::MakeUsable(const char*& text, int& length) {
  if (text == nullptr) {
    text = "";
    length = 0;
  }
  if (length < 0) length = 0;
}

int HeaderText::TextLength(const char* text) {
  return text ? static_cast<int>(std::strlen(text)) : 0;
}

char* HeaderText::SplitLine() {
  const int length = Length();
  if (length == 0) return nullptr;
  char* data = Data();
  if (static_cast<unsigned char>(data[0]) <= 32) {
    data[0] = '\0';
    return data + 1;
  }
  bool quoted = false;
  for (int i = 0; i < length; ++i) {
    if (data[i] == '"') {
      quoted = !quoted;
    } else if (data[i] == ':' && !quoted) {
      data[i] = '\0';
      char* value = data + i + 1;
      while (IsSpaceOrTab(*value)) ++value;  // the buffer's final NUL stops this
      return value;
    }
  }
  return data + length;
}

int HeaderText::Fold(const char* text, int length, int lineLength) {
  MakeUsable(text, length);
  Reset();
  BufferWriter writer(*this);
  if (lineLength == 0) {
    writer.Append(text, length);
    return writer.code();
  }
  int left = lineLength;  // a negative length breaks before every blank
  for (int i = 0; i < length && writer.ok(); ++i) {
    const char c = LineBreakAsSpace(text[i]);
    if (left > 0) --left;  // below 1 is all that counts; no overflow
    if (left < 1 && IsSpaceOrTab(c)) {
      if (i == length - 1) break;  // no break, and no blank, at the very end
      writer.Append("\r\n", 2);
      left = lineLength;
    }
    writer.AppendChar(c);
  }
  return writer.code();
}

int HeaderText::Fold(const char* text, int length, int lineLength, const char* charset,
                     int chunkLength) {
  MakeUsable(text, length);
  if (charset == nullptr || *charset == '\0' || !HasEightBit(text, length)) {
    return Fold(text, length, lineLength);
  }
  TextBuffer spaced;  // the text with CR and LF read as spaces
  int code = spaced.Set(text, length);
  if (code != 0) return code;
  char* data = spaced.Data();
  for (int i = 0; i < length; ++i) data[i] = LineBreakAsSpace(data[i]);

  Reset();
  BufferWriter writer(*this);
  bool previous_encoded = false;
  int piece_start = 0;
  // Writes data[piece_start, end) and says where the next piece starts.
  auto write_piece = [&](int end, bool last) {
    const char* piece = data + piece_start;
    const int piece_length = end - piece_start;
    // A blank that ends the text would make a last line of nothing but
    // whitespace; it is dropped, as plain folding drops it.
    const bool text_ends = end + 1 >= length;
    if (last && previous_encoded && piece_length == 1) return;
    if (previous_encoded) writer.Append(kFoldBreak, kFoldBreakLength);
    if (HasEightBit(piece, piece_length)) {
      writer.Check(EncodeWords(piece, piece_length, charset, last ? chunkLength : 0));
      previous_encoded = true;
      piece_start = end;  // the split byte opens the next piece
      return;
    }
    // After an encoded word the break above replaces the leading blank.
    const int skip = (previous_encoded && piece_length > 0) ? 1 : 0;
    writer.Append(piece + skip, piece_length - skip);
    if (!text_ends) writer.Append(kFoldBreak, kFoldBreakLength);
    previous_encoded = false;
    piece_start = end + 1;  // the split byte is dropped
  };
  for (int i = 0; i < length && writer.ok(); ++i) {
    const bool blank_run_ends =
        IsSpaceOrTab(data[i]) && !(i + 1 < length && IsSpaceOrTab(data[i + 1]));
    if (blank_run_ends && i - piece_start >= lineLength) write_piece(i, false);
  }
  if (piece_start < length && writer.ok()) write_piece(length, true);
  return writer.code();
}

int HeaderText::Fold(const char* text, int lineLength, const char* charset) {
  return Fold(text, TextLength(text), lineLength, charset, 0);
}

int HeaderText::EncodeWords(const char* data, int length, const char* charset, int chunkLength) {
  MakeUsable(data, length);
  BufferWriter writer(*this);
  if (charset == nullptr || *charset == '\0') {
    writer.Append(data, length);
    return writer.code();
  }
  // Keeps a default word, frame included, within about 76 characters.
  int64_t chunk = chunkLength;
  if (chunk < 1) chunk = (192 - 3 * static_cast<int64_t>(std::strlen(charset))) / 4;
  if (chunk < 1) chunk = 1;
  for (int64_t offset = 0; offset < length && writer.ok(); offset += chunk) {
    if (offset > 0) writer.Append(kFoldBreak, kFoldBreakLength);
    const int64_t piece = (length - offset < chunk) ? length - offset : chunk;
    writer.Append("=?", 2);
    writer.Append(charset);
    writer.Append("?B?", 3);
    if (writer.ok())
      writer.Check(AppendBase64(*this, data + offset, static_cast<int>(piece), false, 0, false));
    writer.Append("?=", 2);
  }
  return writer.code();
}

int HeaderText::Unfold(const char* text, int length, int flags) {
  MakeUsable(text, length);
  Reset();
  BufferWriter writer(*this);
  int i = 0;
  while (i < length && writer.ok()) {
    if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') {
      int next = i + 2;
      while (next < length && IsSpaceOrTab(text[next])) ++next;
      if (next == length) break;  // a break with only blanks after it ends the value
      writer.AppendChar(next > i + 2 ? text[next - 1] : '\n');
      i = next;
      continue;
    }
    writer.AppendChar(text[i]);
    ++i;
  }
  if (!writer.ok()) return writer.code();
  return MimeWordDecoder::DecodeMimeWords(*this, flags);
}

int HeaderText::Unfold(const char* text) {
  return Unfold(text, TextLength(text), 0);
}

int HeaderText::CountDotLines(const char* text, int length) {
  MakeUsable(text, length);
  int count = 0;
  for (int i = 0; i < length; ++i) {
    if (text[i] == '.' && IsLineStart(text, i)) ++count;
  }
  return count;
}

int HeaderText::AppendDotStuffed(const char* text, int length) {
  MakeUsable(text, length);
  BufferWriter writer(*this);
  int run_start = 0;
  for (int i = 0; i < length && writer.ok(); ++i) {
    if (text[i] == '.' && IsLineStart(text, i)) {
      writer.Append(text + run_start, i - run_start);
      writer.AppendChar('.');
      run_start = i;  // the original dot goes out with the next run
    }
  }
  writer.Append(text + run_start, length - run_start);
  return writer.code();
}

int HeaderText::AppendDotStuffed(const char* text) {
  return AppendDotStuffed(text, TextLength(text));
}

int HeaderText::SetDotStuffed(const char* text, int length) {
  Reset();
  return AppendDotStuffed(text, length);
}

int HeaderText::SetDotStuffed(const char* text) {
  return SetDotStuffed(text, TextLength(text));
}

bool HeaderText::HasEightBit(const char* data, int length) {
  MakeUsable(data, length);
  for (int i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(data[i]) >= 0x80) return true;
  }
  return false;
}

bool HeaderText::HasEightBit(const char* text) {
  return HasEightBit(text, TextLength(text));
}

}  // namespace corvenna
