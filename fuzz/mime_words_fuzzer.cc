// Feeds arbitrary bytes to every header text decoder and encoder, and checks
// the round trips that must hold for any input: encoded words decode back to
// their data, and well-formed Shift-JIS survives ISO-2022-JP.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/mail/header_text.h"
#include "foundation/mail/japanese_header_encoder.h"
#include "foundation/mail/japanese_text.h"
#include "foundation/mail/mime_words.h"
#include "foundation/mail/packed_string_list.h"

namespace corvenna {
namespace {

// Calls abort rather than assert, so the checks also hold in builds with NDEBUG, and libFuzzer
// keeps the input that broke one.
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "round trip broken: %s\n", what);
  std::abort();
}

// Copies by length, so NUL bytes inside the buffer take part in the comparisons.
std::string Contents(TextBuffer& buffer) {
  return std::string(buffer.Data(), static_cast<size_t>(buffer.Length()));
}

// Ignores what the decoders return: the input is arbitrary, so failing is allowed and crashing is
// not.
void DecodeEverything(const std::string& input) {
  const char* data = input.data();
  const int size = static_cast<int>(input.size());

  TextBuffer words;
  words.Set(data, size);
  MimeWordDecoder::DecodeMimeWords(words, 0);
  TextBuffer word;
  word.Set(data, size);
  MimeWordDecoder::DecodeMimeWord(word);

  HeaderText header;
  header.Unfold(data, size, 0);
  header.Set(data, size);
  header.SplitLine();

  // One codec serves all the calls, so those after the first run on whatever state the earlier
  // ones left.
  JapaneseTextCodec codec;
  codec.AppendDecodedWords(data, size);
  codec.AppendJisAsSjis(data, size);
  codec.AppendSjisAsJis(data, size);
  codec.AppendDecodedBWord(data, size);
  codec.AppendDecodedQWord(data, size);
  // Takes no length, so this call sees the input up to its first NUL.
  codec.SetDecodedMimeWords(input.c_str(), 0);
}

// One byte sets all the options. A knob of 0x85 gives a line length of 5 - 16 = -11, the utf-8
// charset, and 0, 3 and 7 as the remainders by 7, 5 and 9.
void EncodeEverything(const std::string& input, uint8_t knob) {
  const char* data = input.data();
  const int size = static_cast<int>(input.size());
  // Ranges from -16 to 111.
  const int line_length = (knob & 0x7F) - 16;  // negative ones too
  const char* charset = (knob & 0x80) ? "utf-8" : "";

  HeaderText header;
  header.Fold(data, size, line_length);
  header.Fold(data, size, line_length, charset, knob % 7);
  header.EncodeWords(data, size, "x", knob % 5);
  header.SetDotStuffed(data, size);
  HeaderText::CountDotLines(data, size);

  JapaneseTextCodec codec;
  codec.AppendParameter("name", data, size, knob & 1, charset, knob % 9);
  codec.AppendJisWord(data, size, knob & 2);

  JapaneseHeaderEncoder encoder;
  encoder.EncodeStructured(input.c_str(), line_length, 1, charset);
  encoder.Fold(input.c_str(), line_length, 1, charset);
}

// With line breaks the text is whole words, one a folded line: a CR LF
// inside a word would end the header there.
void CheckJisWordsFoldBetweenWords(const std::string& input) {
  JapaneseTextCodec codec;
  if (codec.AppendJisWord(input.data(), static_cast<int>(input.size()), true) != 0) return;
  const std::string text = Contents(codec);
  const std::string prefix = "=?ISO-2022-JP?B?";
  // The body runs before the end test, so a successful call must have written at least one word,
  // even for empty input.
  for (size_t start = 0;;) {
    const size_t end = text.find("\r\n ", start);
    // On the last word end is npos; the count is then huge and substr cuts it at the end of the
    // text.
    const std::string word = text.substr(start, end - start);
    Require(word.compare(0, prefix.size(), prefix) == 0, "a folded line starts a word");
    // The length test keeps the closing mark from sharing the prefix's last question mark:
    // =?ISO-2022-JP?B?= has 17 characters, begins and ends correctly, and is still refused because
    // 18 are needed.
    Require(word.size() >= prefix.size() + 2 && word.compare(word.size() - 2, 2, "?=") == 0,
            "a folded line ends its word");
    Require(word.find_first_of("\r\n") == std::string::npos, "no line break inside a word");
    if (end == std::string::npos) break;
    // Skips CR, LF and the space that starts the continuation line.
    start = end + 3;
  }
}

// Whatever the bytes, the Japanese encoders leave no 8-bit byte outside a
// word, where a reader would take it for text of an unknown charset.
void CheckJapaneseEncodersWriteSevenBit(const std::string& input, uint8_t knob) {
  const int line_length = (knob & 0x7F) - 16;
  JapaneseHeaderEncoder encoder;
  // Output is checked when the call reports success; a refused input says nothing about the
  // buffer.
  if (encoder.Fold(input.c_str(), line_length, 1, nullptr) == 0)
    Require(!HeaderText::HasEightBit(encoder.Data(), encoder.Length()), "Fold is 7-bit");
  if (encoder.EncodeStructured(input.c_str(), line_length, 1, nullptr) == 0)
    Require(!HeaderText::HasEightBit(encoder.Data(), encoder.Length()),
            "EncodeStructured is 7-bit");
  JapaneseTextCodec parameter;
  if (parameter.AppendParameter("n", input.data(), static_cast<int>(input.size()), 1, nullptr, 0) ==
      0)
    Require(!HeaderText::HasEightBit(parameter.Data(), parameter.Length()),
            "AppendParameter in mode 1 is 7-bit");
}

// Names a single-byte charset, so the data need not be valid in any multibyte encoding. Decoding
// replaces the buffer's contents in place, and a failure on either side shows up as a mismatch.
void CheckEncodedWordsRoundTrip(const std::string& input, uint8_t knob) {
  HeaderText encoded;
  encoded.EncodeWords(input.data(), static_cast<int>(input.size()), "ISO-8859-1", knob % 50);
  MimeWordDecoder::DecodeMimeWords(encoded, 0);
  Require(Contents(encoded) == input, "EncodeWords then DecodeMimeWords");
}

// Builds well-formed Shift-JIS from the input: ASCII other than NUL and ESC,
// and lead bytes with a trail byte that names a character.
std::string WellFormedShiftJis(const std::string& input) {
  std::string text;
  for (size_t i = 0; i < input.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(input[i]);
    if (c < 0x80) {
      // ESC introduces the charset switches of ISO-2022-JP, so a literal one in the text could not
      // survive the round trip.
      if (c != 0 && c != 27) text.push_back(static_cast<char>(c));
    } else if (JapaneseTextCodec::IsLeadByte(c) && i + 1 < input.size()) {
      // Maps any byte into 0x40 to 0xFC, 189 values: 0xFF gives 255 % 189 = 66, hence 0x82. The
      // increment consumes the byte; a lead byte at the very end finds no partner and is dropped.
      unsigned char trail = 0x40 + static_cast<unsigned char>(input[++i]) % (0xFC - 0x40 + 1);
      // 0x7F is not a valid trail byte; an input byte of 63 lands on it and is moved to 0x80.
      if (trail == 0x7F) trail = 0x80;
      text.push_back(static_cast<char>(c));
      text.push_back(static_cast<char>(trail));
    }
  }
  return text;
}

// Tests two routes: the bare conversion there and back, and a folded encoded word, where the
// decoder must also remove the line breaks between adjacent words.
void CheckShiftJisRoundTrip(const std::string& input) {
  const std::string sjis = WellFormedShiftJis(input);
  JapaneseTextCodec jis;
  jis.AppendSjisAsJis(sjis.data(), static_cast<int>(sjis.size()));
  JapaneseTextCodec back;
  back.AppendJisAsSjis(jis.Data(), jis.Length());
  Require(Contents(back) == sjis, "Shift-JIS through ISO-2022-JP");

  JapaneseTextCodec word;
  word.AppendJisWord(sjis.data(), static_cast<int>(sjis.size()), true);
  JapaneseTextCodec decoded;
  decoded.AppendDecodedWords(word.Data(), word.Length());
  Require(Contents(decoded) == sjis, "ISO-2022-JP word");
}

// Reads the input as a small program of at most 128 steps, two bytes each: the first picks the
// operation, the second its argument.
void ExercisePackedList(const std::string& input) {
  PackedStringList list;
  for (size_t i = 0; i + 1 < input.size() && i < 256; i += 2) {
    // Gives -2 to 5, so negative indexes and ones past the end of a short list both occur.
    const int arg = static_cast<unsigned char>(input[i + 1]) % 8 - 2;
    const char* text = input.c_str() + i;
    const int left = static_cast<int>(input.size() - i);
    switch (static_cast<unsigned char>(input[i]) % 8) {
      case 0:
        // The length, 0 to 7, is capped at the bytes left, so the list is never told to read past
        // the input.
        list.Append(text, arg + 2 < left ? arg + 2 : left);
        break;
      case 1:
        list.Set(arg, text);
        break;
      case 2:
        list.Remove(arg);
        break;
      case 3:
        list.SetCount(arg);
        break;
      case 4:
        list.RemoveLast();
        break;
      case 5:
        list.AppendToLast(text);
        break;
      case 6:
        list.Append(list.Data(arg));  // text from the list itself
        break;
      default:
        list.Find(list.Data(arg), static_cast<int>(list.IntAt(arg)));
        break;
    }
  }
}

}  // namespace
}  // namespace corvenna

// The first byte is kept out of the text and steers the options, so an input of one byte runs all
// the checks on empty text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t knob = data[0];
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  corvenna::DecodeEverything(input);
  corvenna::EncodeEverything(input, knob);
  corvenna::CheckEncodedWordsRoundTrip(input, knob);
  corvenna::CheckJisWordsFoldBetweenWords(input);
  corvenna::CheckJapaneseEncodersWriteSevenBit(input, knob);
  corvenna::CheckShiftJisRoundTrip(input);
  corvenna::ExercisePackedList(input);
  return 0;
}
