// The vault engine's UTF-16 text routines: length, comparison with and
// without case, copies, search, case folding and integer conversion.
//
// Engine text is UTF-16 in char16_t units, terminated by a 0 unit; lengths
// and counts are in units. Case folding maps a unit to its simple lower-case
// form as Unicode 3.2 assigned it (letters added since map to themselves), so
// names that were equal without case in a vault written by an older engine
// stay equal. Pure functions; thread-safe.
#ifndef CORVENNA_VAULT_STORAGE_USTRING_H_
#define CORVENNA_VAULT_STORAGE_USTRING_H_

#include <cstddef>
#include <cstdint>

namespace corvenna {

// Units before the terminator; 0 for null.
size_t UStrLength(const char16_t* text);

// Unit by unit; null orders before any text. Negative, 0 or positive.
int UStrCompare(const char16_t* a, const char16_t* b);
int UStrCompareN(const char16_t* a, const char16_t* b, size_t n);
// Where the units differ, their folded forms are compared.
int UStrCompareNoCase(const char16_t* a, const char16_t* b);
int UStrCompareNoCaseN(const char16_t* a, const char16_t* b, size_t n);

void UStrCopy(char16_t* destination, const char16_t* source);
// Copies at most n units, stopping after a terminator; when n units were
// copied no terminator is added.
void UStrCopyN(char16_t* destination, const char16_t* source, size_t n);
// The first occurrence of unit, or null; searching for 0 finds the terminator.
const char16_t* UStrFindChar(const char16_t* text, char16_t unit);

char16_t UStrFoldChar(char16_t unit);

// Room UStrFromInt needs: a sign, 33 digits and the terminator.
constexpr size_t kUStrFromIntUnits = 35;
// The value in radix 2 to 36 ('-' first when negative, then digits 0-9 and
// A-Z, most significant first), terminated; returns buffer. A value with
// more than 33 digits keeps its 33 lowest.
char16_t* UStrFromInt(int64_t value, char16_t* buffer, int radix);
// An optional sign, then decimal digits up to the first other unit; a value
// beyond the range of int64_t gives the nearest limit. 0 for null.
int64_t UStrToInt(const char16_t* text);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_USTRING_H_
