// The C interface's text and time functions, and its reserved queries.
#include <cstdint>
#include <cstdlib>

#include "vault/api/c_api_support.h"
#include "vault/api/vault_c_api.h"
#include "vault/storage/charset.h"
#include "vault/storage/file_times.h"
#include "vault/storage/plat_file.h"
#include "vault/storage/ustring.h"
#include "vault/storage/vault_path.h"

using corvenna::CApiGuard;
using corvenna::kVaultInvalidParameter;
using corvenna::kVaultOk;
using corvenna::kVaultOutOfMemory;

namespace {

// The engine's conversions count bytes in size_t; the interface in 32 bits.
template <typename Source, typename Unit, typename Convert>
int ConvertWithSize(Convert convert, const Source* text, Unit** out, uint32_t* bytes,
                    uint8_t allocate) {
  size_t size = bytes != nullptr ? *bytes : 0;
  int result = CApiGuard(
      [&] { return convert(text, out, bytes != nullptr ? &size : nullptr, allocate != 0); });
  if (result != kVaultOk || bytes == nullptr) return result;
  if (size > UINT32_MAX) {
    if (allocate != 0) {
      free(*out);
      *out = nullptr;
    }
    return kVaultInvalidParameter;
  }
  *bytes = static_cast<uint32_t>(size);
  return kVaultOk;
}

// Units of text before its terminator or n, whichever comes first.
size_t BoundedLength(const char16_t* text, size_t n) {
  size_t length = 0;
  while (length < n && text[length] != 0) ++length;
  return length;
}

}  // namespace

extern "C" {

int VaultApiReservedQuery(VaultContext*, uint32_t* value) {
  if (value != nullptr) *value = 0;
  return kVaultOk;
}

int VaultApiReservedQuery2(VaultContext*, uint32_t* value) {
  if (value != nullptr) *value = 0;
  return kVaultOk;
}

int VaultApiReservedQuery64(VaultContext*, uint64_t* value) {
  if (value != nullptr) *value = 0;
  return kVaultOk;
}

int VaultApiReservedQueryText(VaultContext*, char16_t* buffer, uint32_t buffer_bytes) {
  if (buffer != nullptr && buffer_bytes >= sizeof(char16_t)) buffer[0] = 0;
  return kVaultOk;
}

int VaultApiTextFromLocale(const char* text, char16_t** out, uint32_t* bytes, uint8_t allocate) {
  return ConvertWithSize(corvenna::CharsetLocaleToUStr, text, out, bytes, allocate);
}

int VaultApiTextToLocale(const char16_t* text, char** out, uint32_t* bytes, uint8_t allocate) {
  return ConvertWithSize(corvenna::CharsetUStrToLocale, text, out, bytes, allocate);
}

int VaultApiTextFromUcs4(const char32_t* text, char16_t** out, uint32_t* bytes, uint8_t allocate) {
  return ConvertWithSize(corvenna::CharsetUcs4ToUStr, text, out, bytes, allocate);
}

int VaultApiTextToUcs4(const char16_t* text, char32_t** out, uint32_t* bytes, uint8_t allocate) {
  return ConvertWithSize(corvenna::CharsetUStrToUcs4, text, out, bytes, allocate);
}

size_t VaultApiTextLength(const char16_t* text) {
  return text != nullptr ? corvenna::UStrLength(text) : 0;
}

int VaultApiTextCopy(char16_t* destination, const char16_t* source, size_t n) {
  if (n == 0) return kVaultOk;
  if (destination == nullptr || source == nullptr) return kVaultInvalidParameter;
  corvenna::UStrCopyN(destination, source, n);
  return kVaultOk;
}

// A text shorter than n is copied to its terminator: reading n units of it
// would run past its end.
int VaultApiTextDuplicate(char16_t** out, const char16_t* text, size_t n) {
  if (out == nullptr || (text == nullptr && n != 0)) return kVaultInvalidParameter;
  size_t length = text != nullptr ? BoundedLength(text, n) : 0;
  *out = corvenna::UStrDupN(text, length);
  return *out != nullptr ? kVaultOk : kVaultOutOfMemory;
}

int VaultApiFree(void* buffer) {
  free(buffer);
  return kVaultOk;
}

int VaultApiConvertSeparators(const char16_t* path, const char16_t** out, char16_t separator) {
  if (out == nullptr) return kVaultInvalidParameter;
  return corvenna::PathConvertSeparators(path, out, separator);
}

int VaultApiTicksToDate(uint64_t ticks, uint16_t* year, uint16_t* month, uint16_t* day,
                        uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* millisecond) {
  uint16_t parts[7] = {};
  corvenna::TicksToDateTime(ticks, &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5],
                            &parts[6], nullptr);
  uint16_t* outs[7] = {year, month, day, hour, minute, second, millisecond};
  for (int i = 0; i < 7; ++i)
    if (outs[i] != nullptr) *outs[i] = parts[i];
  return kVaultOk;
}

int VaultApiTicksFromDate(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                          uint16_t minute, uint16_t second, uint16_t millisecond, uint64_t* ticks) {
  corvenna::FileTicks value = corvenna::kInvalidTicks;
  corvenna::TicksFromDateTime(year, month, day, hour, minute, second, millisecond, 0, &value);
  if (ticks != nullptr) *ticks = value;
  return kVaultOk;
}

}  // extern "C"
