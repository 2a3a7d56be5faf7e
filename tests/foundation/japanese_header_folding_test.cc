// Long Japanese header values must fold between whole encoded words: a CR LF
// not followed by a blank ends the header for a conforming reader, and a word
// cut by a line break is no word. Python's email package decodes the headers
// as an independent reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "foundation/mail/japanese_header_encoder.h"
#include "foundation/mail/japanese_text.h"

namespace corvenna {
namespace {

std::string Contents(TextBuffer& buffer) {
  return std::string(buffer.Data(), static_cast<size_t>(buffer.Length()));
}

// The Shift-JIS bytes of the characters the samples use; ASCII stays.
std::string ShiftJis(const std::string& utf8) {
  static const std::map<std::string, std::string> kCharacters = {
      {"漢", "\x8a\xbf"}, {"字", "\x8e\x9a"}, {"会", "\x89\xef"}, {"議", "\x8b\x63"},
      {"の", "\x82\xcc"}, {"お", "\x82\xa8"}, {"し", "\x82\xb5"}, {"ら", "\x82\xe7"},
      {"せ", "\x82\xb9"}, {"東", "\x93\x8c"}, {"京", "\x8b\x9e"}, {"ｱ", "\xb1"},
      {"ｲ", "\xb2"},      {"ｳ", "\xb3"},      {"ｶ", "\xb6"},      {"ｷ", "\xb7"},
      {"ﾊ", "\xca"},      {"ﾞ", "\xde"},      {"ﾟ", "\xdf"},
  };
  std::string sjis;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string character = utf8.substr(i, length);
    auto found = kCharacters.find(character);
    EXPECT_TRUE(length == 1 || found != kCharacters.end()) << character;
    sjis += length == 1 ? character : found == kCharacters.end() ? "?" : found->second;
    i += length;
  }
  return sjis;
}

std::string Repeat(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

std::string WithoutBlanks(const std::string& text) {
  std::string kept;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') kept += c;
  return kept;
}

struct Value {
  std::string text;
  std::string reads_as;  // the full-width forms of half-width katakana
};

const Value kValues[] = {
    {Repeat("a漢", 11), ""},
    {Repeat("漢字", 40), ""},
    {Repeat("会議のおしらせ: 東京 ", 8), ""},
    {Repeat("x,漢字,y ", 12), ""},
    {Repeat("a long subject with 漢字 in it ", 6), ""},
    {"Re: 漢", ""},
    // A mark composes with the katakana before it, so the two stay together.
    {Repeat("ｶﾞﾊﾟ", 20), Repeat("ガパ", 20)},
    {Repeat("ｱｲｳ ｶﾞｷﾞ 漢字 ", 7), Repeat("アイウ ガギ 漢字 ", 7)},
    {"a" + Repeat("ｶﾞ", 30), "a" + Repeat("ガ", 30)},
};

struct Header {
  std::string what;
  std::string text;
  std::string reads_as;  // what a reader must decode, blanks aside
};

// Every value through each entry point that writes ISO-2022-JP words.
std::vector<Header> MakeHeaders() {
  std::vector<Header> headers;
  for (const Value& value : kValues) {
    const std::string sjis = ShiftJis(value.text);
    const std::string what = " of \"" + value.text + "\"";
    const std::string& reads_as = value.reads_as.empty() ? value.text : value.reads_as;
    JapaneseTextCodec parameter;
    EXPECT_EQ(parameter.AppendParameter("filename", sjis.data(), static_cast<int>(sjis.size()), 1,
                                        nullptr, 0),
              0);
    headers.push_back(
        {"AppendParameter" + what, Contents(parameter), "filename=\"" + reads_as + "\""});
    for (int line_length : {0, 76, 120, 200}) {
      JapaneseHeaderEncoder encoder;
      EXPECT_EQ(encoder.Fold(sjis.c_str(), line_length, 1, nullptr), 0);
      headers.push_back(
          {"Fold at " + std::to_string(line_length) + what, Contents(encoder), reads_as});
    }
    for (int line_length : {0, 76}) {
      JapaneseHeaderEncoder encoder;
      EXPECT_EQ(encoder.EncodeStructured(sjis.c_str(), line_length, 1, nullptr), 0);
      headers.push_back({"EncodeStructured at " + std::to_string(line_length) + what,
                         Contents(encoder), reads_as});
    }
  }
  return headers;
}

// The first fault a reader would trip over, or "".
std::string ShapeFault(const std::string& header) {
  size_t line_start = 0;
  while (line_start <= header.size()) {
    size_t line_end = header.find("\r\n", line_start);
    if (line_end == std::string::npos) line_end = header.size();
    const std::string line = header.substr(line_start, line_end - line_start);
    if (line.find_first_of("\r\n") != std::string::npos) return "a bare CR or LF in: " + line;
    for (unsigned char c : line)
      if (c >= 0x80) return "an 8-bit byte in: " + line;
    for (size_t open = line.find("=?"); open != std::string::npos;) {
      const size_t close = line.find("?=", open + 2);
      if (close == std::string::npos) return "a word cut by a line break: " + line;
      if (line.find_first_of(" \t", open) < close) return "a blank inside a word: " + line;
      open = line.find("=?", close + 2);
    }
    if (line_end == header.size()) break;
    const char next = line_end + 2 < header.size() ? header[line_end + 2] : '\0';
    if (next != ' ' && next != '\t') return "a CR LF that does not fold, after: " + line;
    line_start = line_end + 2;
  }
  return "";
}

TEST(JapaneseHeaderFoldingTest, EveryLineBreakFoldsAndNoWordIsCut) {
  for (const Header& header : MakeHeaders()) {
    EXPECT_EQ(ShapeFault(header.text), "") << header.what;
  }
}

// For each header in hex: unfolds it, checks that every word returns to
// ASCII and decodes alone (decode_header joins the bytes of neighbouring
// words first, which would hide a word that leans on the one before), and
// prints one line with what decode_header reads, blanks removed, or the fault.
constexpr char kReader[] = R"py(
import base64, email.header, re, sys
def read(header):
    unfolded = re.sub(r"\r\n(?=[ \t])", "", header)
    if "\r" in unfolded or "\n" in unfolded:
        return "a line break that does not fold"
    alone, joined = "", b""
    for text in re.findall(r"=\?ISO-2022-JP\?B\?([^?]*)\?=", unfolded, re.I):
        jis = base64.b64decode(text)
        escapes = re.findall(rb"\x1b[$(].", jis)
        if escapes and escapes[-1] != b"\x1b(B":
            return "a word that ends outside ASCII"
        alone += jis.decode("iso-2022-jp")
        joined += jis
    if alone != joined.decode("iso-2022-jp"):
        return "a word that does not decode on its own"
    parts = email.header.decode_header(unfolded)
    text = "".join(p.decode(c or "ascii") if isinstance(p, bytes) else p for p, c in parts)
    return "".join(text.split())
for argument in sys.argv[1:]:
    try:
        print(read(bytes.fromhex(argument).decode("ascii")))
    except Exception as error:
        print("python3 could not read it:", error)
)py";

std::string Hex(const std::string& bytes) {
  std::string hex;
  char digits[3];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof(digits), "%02x", c);
    hex += digits;
  }
  return hex;
}

// What Python reads in each header, one line each; empty when python3 or
// its email package is missing.
std::vector<std::string> PythonReads(const std::vector<Header>& headers) {
  if (std::system("python3 -c 'import email.header' >/dev/null 2>&1") != 0) return {};
  std::string command = std::string("python3 -c '") + kReader + "'";
  for (const Header& header : headers) command += " " + Hex(header.text);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0;) output.append(chunk, n);
  EXPECT_EQ(pclose(pipe), 0) << output;
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(output.substr(start, end - start));
  }
  return lines;
}

TEST(JapaneseHeaderFoldingTest, PythonReadsTheValueBack) {
  const std::vector<Header> headers = MakeHeaders();
  const std::vector<std::string> reads = PythonReads(headers);
  if (reads.empty()) GTEST_SKIP() << "python3 with its email package is not installed";
  ASSERT_EQ(reads.size(), headers.size());
  for (size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(reads[i], WithoutBlanks(headers[i].reads_as)) << headers[i].what << "\n"
                                                            << headers[i].text;
  }
}

}  // namespace
}  // namespace corvenna
