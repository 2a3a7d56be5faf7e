#include "foundation/mail/japanese_header_encoder.h"

#include "foundation/mail/japanese_text.h"
#include "foundation/text/buffer_writer.h"

namespace corvenna {

namespace {

bool IsPieceEnd(char c) {
  return c == ' ' || c == '\t' || c == ',';
}

bool IsEightBit(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}

// Writes a piece: as an ISO-2022-JP word when it has 8-bit bytes.
void WritePiece(JapaneseTextCodec& out, BufferWriter& writer, TextBuffer& piece) {
  if (!writer.ok()) return;
  if (HeaderText::HasEightBit(piece.Data(), piece.Length())) {
    writer.Check(out.AppendJisWord(piece.Data(), piece.Length(), true));
  } else {
    writer.Append(piece);
  }
}

}  // namespace

int JapaneseHeaderEncoder::EncodeStructured(const char* text, int lineLength, int japanese,
                                            const char* charset) {
  Reset();
  if (japanese == 0 || !HasEightBit(text)) return HeaderText::Fold(text, lineLength, charset);
  const int length = TextLength(text);
  JapaneseTextCodec encoded;
  BufferWriter writer(encoded);
  int run_start = -1;  // start of the current run of Shift-JIS characters
  auto end_run = [&](int end) {
    if (run_start < 0 || !writer.ok()) return;
    writer.Check(encoded.AppendJisWord(text + run_start, end - run_start, true));
    run_start = -1;
  };
  int i = 0;
  while (i < length && writer.ok()) {
    const char c = text[i];
    // Every 8-bit character, half-width katakana too, goes into a word.
    if (IsEightBit(c)) {
      if (run_start < 0) run_start = i;
      i += JapaneseTextCodec::CharacterLength(text, i, length);
      continue;
    }
    end_run(i);
    if (c != '"') {
      writer.AppendChar(c);
      ++i;
      continue;
    }
    int close = i + 1;
    while (close < length && text[close] != '"') ++close;
    const char* content = text + i + 1;
    const int content_length = close - i - 1;
    if (close < length && !HasEightBit(content, content_length)) {
      writer.Append(text + i, content_length + 2);  // with its quotes
    } else if (writer.ok()) {
      writer.Check(encoded.AppendJisWord(content, content_length, true));
    }
    i = close + 1;
  }
  end_run(length);
  if (!writer.ok()) return writer.code();
  return HeaderText::Fold(encoded.Data(), encoded.Length(), lineLength);
}

int JapaneseHeaderEncoder::Fold(const char* text, int lineLength, int japanese,
                                const char* charset) {
  Reset();
  if (japanese == 0 || !HasEightBit(text)) return HeaderText::Fold(text, lineLength, charset);
  const int length = TextLength(text);
  const int limit = lineLength < 51 ? 10 : lineLength - 50;
  // The encoded words are written through a codec, which appends to itself;
  // it becomes this buffer's content at the end.
  JapaneseTextCodec out;
  BufferWriter writer(out);
  TextBuffer piece;
  BufferWriter piece_writer(piece);
  int i = 0;
  while (i < length && writer.ok() && piece_writer.ok()) {
    const char c = LineBreakAsSpace(text[i]);
    // An 8-bit character joins a piece whole, so that it goes out encoded
    // and a half-width katakana keeps its mark.
    if (IsEightBit(c)) {
      if (piece.Length() > limit) {
        WritePiece(out, writer, piece);
        writer.Append("\r\n\t", 3);
        piece.Reset();
      }
      const int character_length = JapaneseTextCodec::CharacterLength(text, i, length);
      for (int k = 0; k < character_length; ++k)
        piece_writer.AppendChar(LineBreakAsSpace(text[i + k]));
      i += character_length;
      continue;
    }
    if (piece.Length() < limit && !IsPieceEnd(c)) {
      piece_writer.AppendChar(c);
      ++i;
      continue;
    }
    if (c == ',') piece_writer.AppendChar(c);
    const bool short_piece = piece.Length() < limit;
    WritePiece(out, writer, piece);
    if (short_piece) {
      if (c != ',') writer.AppendChar(c);  // the blank that ended the piece
    } else if (!IsPieceEnd(c)) {
      writer.Append("\r\n\t", 3);
      writer.AppendChar(c);
    } else if (i + 1 < length) {  // no last line of only whitespace
      writer.Append("\r\n\t", 3);
    }
    piece.Reset();
    ++i;
  }
  writer.Check(piece_writer.code());
  WritePiece(out, writer, piece);
  if (!writer.ok()) return writer.code();
  return Assign(out);
}

}  // namespace corvenna
