#include "foundation/mail/base64.h"

#include <cstdint>
#include <cstring>

#include "foundation/base/result_codes.h"

namespace corvenna {

namespace {

const char kBase64Standard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kBase64UrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int Base64Value(char c, bool url_safe) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url_safe ? '-' : '+')) return 62;
  if (c == (url_safe ? '_' : '/')) return 63;
  return -1;
}

bool EndsWith(const char* text, size_t length, const char* suffix) {
  size_t suffix_length = strlen(suffix);
  return length >= suffix_length &&
         memcmp(text + length - suffix_length, suffix, suffix_length) == 0;
}

int BytesPerLine(int line_length) {
  return line_length > 0 && line_length % 4 == 0 ? line_length / 4 * 3 : 48;
}

// Decodes the NUL-terminated text in place; 0 with *written set, or kFailed.
int Base64DecodeInPlace(char* text, bool url_safe, bool strict, bool skip_whitespace,
                        int* written) {
  // The padding test looks at the input as it stood before it is overwritten.
  size_t input_length = strlen(text);
  bool ends_with_two_pads = EndsWith(text, input_length, "==");
  bool ends_with_pad = EndsWith(text, input_length, "=");
  auto* out = reinterpret_cast<unsigned char*>(text);
  int position = -1;
  int count = 0;
  for (const char* read = text; *read != '\0'; ++read) {
    char c = *read;
    if (skip_whitespace && (c == '\r' || c == '\n' || c == ' ' || c == '\t')) continue;
    if (c == '=') {
      if (position == 0) ++count;
      break;
    }
    int value = Base64Value(c, url_safe);
    if (value < 0) {
      if (strict) return kFailed;
      continue;
    }
    switch (++position) {
      case 0:
        out[count] = static_cast<unsigned char>(value << 2);
        break;
      case 1:
        out[count++] |= static_cast<unsigned char>(value >> 4);
        out[count] = static_cast<unsigned char>((value & 0x0F) << 4);
        break;
      case 2:
        out[count++] |= static_cast<unsigned char>(value >> 2);
        out[count] = static_cast<unsigned char>((value & 0x03) << 6);
        break;
      default:
        out[count++] |= static_cast<unsigned char>(value);
        position = -1;
        break;
    }
  }
  if (strict && (position == 0 || (position == 1 && !ends_with_two_pads) ||
                 (position == 2 && !ends_with_pad)))
    return kFailed;
  *written = count;
  return 0;
}

int64_t Base64EncodedLength(int64_t length, bool line_breaks, int line_length, bool url_safe) {
  if (length <= 0) return 0;
  int64_t groups = (length + 2) / 3;
  int64_t breaks = line_breaks ? (length - 1) / BytesPerLine(line_length) : 0;
  int64_t padding = url_safe ? (3 - length % 3) % 3 : 0;
  return groups * 4 + breaks * 2 - padding;
}

void Base64Encode(const unsigned char* data, int length, bool line_breaks, int line_length,
                  bool url_safe, char* out) {
  const char* alphabet = url_safe ? kBase64UrlSafe : kBase64Standard;
  int per_line = BytesPerLine(line_length);
  for (int i = 0; i < length; i += 3) {
    if (line_breaks && i != 0 && i % per_line == 0) {
      *out++ = '\r';
      *out++ = '\n';
    }
    bool have1 = i + 1 < length, have2 = i + 2 < length;
    unsigned b0 = data[i], b1 = have1 ? data[i + 1] : 0, b2 = have2 ? data[i + 2] : 0;
    *out++ = alphabet[b0 >> 2];
    *out++ = alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    if (have1)
      *out++ = alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
    else if (!url_safe)
      *out++ = '=';
    if (have2)
      *out++ = alphabet[b2 & 0x3F];
    else if (!url_safe)
      *out++ = '=';
  }
}

}  // namespace

int AppendBase64(TextBuffer& buffer, const char* data, int length, bool lineBreaks, int lineLength,
                 bool urlSafe) {
  if (data == nullptr || length <= 0) return 0;
  const int64_t text_length = Base64EncodedLength(length, lineBreaks, lineLength, urlSafe);
  if (text_length > inline_buffer_internal::kMaxCapacity) return kOutOfMemory;
  // Encoded apart first: data may lie inside the buffer, which moves as it
  // grows, and a failure then leaves the buffer as it was.
  TextBuffer text;
  const int code = text.Resize(static_cast<int>(text_length), nullptr);
  if (code != 0) return code;
  Base64Encode(reinterpret_cast<const unsigned char*>(data), length, lineBreaks, lineLength,
               urlSafe, text.Data());
  return buffer.Append(text.Data(), text.Length());
}

int Base64Decode(TextBuffer& buffer, bool urlSafe, bool strict, bool skipWhitespace) {
  int written = 0;
  if (Base64DecodeInPlace(buffer.Data(), urlSafe, strict, skipWhitespace, &written) != 0)
    return kFailed;
  return buffer.Resize(written, nullptr);
}

}  // namespace corvenna
