// Guid: the 16-byte GUID record {u32, u16, u16, u8[8]} in memory order, and
// its text forms "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (lower case, without
// braces) and the same inside braces.
//
// New identifiers are random version-4 GUIDs whose bytes come from the
// operating system's random source, so that processes started in the same
// clock tick still get different ones. All functions are thread-safe.
#ifndef CORVENNA_FOUNDATION_TEXT_GUID_H_
#define CORVENNA_FOUNDATION_TEXT_GUID_H_

#include <cstdint>

namespace corvenna {

struct Guid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(Guid) == 16, "Guid is a 16-byte record");

// Characters of the text form without braces, the NUL not counted.
constexpr int kGuidTextLength = 36;

// A new random version-4 GUID (variant bits 10).
Guid NewRandomGuid();

// Writes the 36 characters without braces and a NUL into out; returns 36.
int GuidToText(char* out, const Guid& guid);

// Reads the hexadecimal digit groups of the text with or without braces and
// hyphens (every other character is skipped). guid is zeroed first; reading
// stops before a group when fewer characters remain than it has digits, and
// a group that a non-digit cuts short keeps the digits read.
void GuidFromText(const char* text, Guid& guid);

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_TEXT_GUID_H_
