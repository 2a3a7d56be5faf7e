/*
 * Creates version-4 GUIDs and converts them to and from text. The version and variant bits are
 * stamped after the random fill, so both random sources give the same format. Parsing reads eleven
 * groups in the order printing writes them.
 */
#include "foundation/text/guid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/base/random_seed.h"
#include "foundation/text/text_helpers.h"

namespace corvenna {
namespace {

// Only when the kernel has no random source to give: rand() is all there is.
void FillFromRand(Guid& guid) {
  guid.Data1 = Random32();
  guid.Data2 = static_cast<uint16_t>(Random32());
  guid.Data3 = static_cast<uint16_t>(Random32());
  for (uint8_t& byte : guid.Data4) byte = static_cast<uint8_t>(rand());
}

}  // namespace

Guid NewRandomGuid() {
  Guid guid;
  if (!FillRandomBytes(&guid, sizeof(guid))) FillFromRand(guid);
  // Keeps the low 12 random bits: 0xABCD becomes 0x4BCD.
  guid.Data3 = static_cast<uint16_t>(0x4000 | (guid.Data3 & 0x0FFF));
  // Forces the top two bits to 10: 0xFF becomes 0xBF.
  guid.Data4[0] = static_cast<uint8_t>(0x80 | (guid.Data4[0] & 0x3F));
  return guid;
}

int GuidToText(char* out, const Guid& guid) {
  const uint8_t* d = guid.Data4;
  // out needs room for 37 bytes, the NUL included.
  snprintf(out, kGuidTextLength + 1, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
           static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, d[0], d[1], d[2], d[3], d[4],
           d[5], d[6], d[7]);
  return kGuidTextLength;
}

void GuidFromText(const char* text, Guid& guid) {
  memset(&guid, 0, sizeof(guid));
  if (text == nullptr) return;
  static const int kGroupDigits[11] = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
  uint64_t values[11] = {};
  const char* p = text;
  for (int group = 0; group < 11; ++group) {
    while (*p != '\0' && !IsHexDigit(*p)) ++p;
    // Counts every remaining character, not just digits: "12-4567890" gives Data1 0x12 and Data2
    // 0x4567, then stops at "890", leaving the rest zero.
    if (strlen(p) < static_cast<size_t>(kGroupDigits[group])) break;
    char digits[9] = {};
    int count = 0;
    while (count < kGroupDigits[group] && IsHexDigit(*p)) digits[count++] = *p++;
    values[group] = static_cast<uint64_t>(ParseHexInt64(digits));
  }
  guid.Data1 = static_cast<uint32_t>(values[0]);
  guid.Data2 = static_cast<uint16_t>(values[1]);
  guid.Data3 = static_cast<uint16_t>(values[2]);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<uint8_t>(values[3 + i]);
}

}  // namespace corvenna
