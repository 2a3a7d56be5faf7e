#include "foundation/text/inline_buffer.h"

#include <cinttypes>
#include <cstdio>

#include "foundation/text/text_helpers.h"

namespace corvenna {
namespace inline_buffer_internal {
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

}  // namespace

alignas(8) const char kEmptyText[8] = {};

void FreeBlock(char* block, int capacity) {
  if (block == nullptr) return;
  if (IsZeroMemoryEnabled()) WipeMemory(block, static_cast<size_t>(capacity) + 1);
  free(block);
}

void MoveBytes(char* dst, const char* src, int64_t length) {
  memmove(dst, src, static_cast<size_t>(length));
}

int HexPairValue(const char* p) {
  if (!IsHexDigit(p[0]) || !IsHexDigit(p[1])) return -1;
  return HexDigitValue(p[0]) * 16 + HexDigitValue(p[1]);
}

void FormatInt64(char* dst, int room, int64_t value) {
  if (room > 0) snprintf(dst, static_cast<size_t>(room), "%" PRId64, value);
}

int DecodeQuotedInPlace(char* text) {
  const char* read = text;
  char* write = text;
  while (*read != '\0') {
    if (*read != '=') {
      *write++ = *read++;
    } else if (read[1] == '\0') {
      break;  // a trailing "=" is dropped
    } else if (int value = HexPairValue(read + 1); value >= 0) {
      *write++ = static_cast<char>(value);
      read += 3;
    } else {
      *write++ = '=';
      *write++ = read[1];
      read += 2;
    }
  }
  return static_cast<int>(write - text);
}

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
      if (strict) return -1;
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
    return -1;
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

}  // namespace inline_buffer_internal

int StringList::Append(const char* data, int length) {
  ShortText* item = AddNew();
  if (item == nullptr) return inline_buffer_internal::kOutOfMemory;
  return item->Append(data, length);
}

const char* StringList::ItemData(int index) {
  if (index < 0 || index >= Count() || *ItemAt(index) == nullptr)
    return inline_buffer_internal::kEmptyText;
  return (*ItemAt(index))->Data();
}

}  // namespace corvenna
