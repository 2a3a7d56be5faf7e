// Result codes to texts: the cache's own codes, the vault's codes and the
// host's strerror texts.
#include <cstring>
#include <iterator>
#include <new>

#include "cache/component/cache_component_core.h"
#include "foundation/base/result_codes.h"
#include "vault/api/vault_error_text.h"

namespace corvenna {
namespace {

constexpr int kFirstCacheCode = 0x48000001;
constexpr int kFirstInternalCode = 0x49000001;
constexpr int kLastInternalCode = 0x4900000B;
constexpr int kFirstVaultCode = -43;
constexpr int kLastVaultCode = -1;

// Entry code - 0x48000001.
const char* const kCacheCodeTexts[] = {
    "The requested operation cannot be performed while the cache is open",
    "The cache must be open before attempting to perform the requested operation",
    "The requested operation cannot be performed because a required property has not been set",
    "An invalid value has been passed for the method parameter specified in the error message",
    "The cache cannot read data from or write data to external storage because an event handler "
    "has reported an error",
    "The cache cannot read data from or write data to external storage because an event handler "
    "has reported a file error.",
    "The requested operation is not valid in current context",
    "An operation involving the cache storage file has failed",
    "The specified cache encryption key is incorrect",
    "The cache has failed to delete all blocks from the cache storage file",
    "The requested operation cannot be completed because the specified file is not open",
    "The requested operation cannot be completed because the specified path is not found",
    "The requested operation cannot be completed because the specified file is not found",
    "The requested operation cannot be completed because the specified file already exists",
    "The requested operation cannot be completed because the specified file is in invalid state",
    "An operation of reading or writing the data from/to the cache has failed",
    "The requested operation cannot be completed because the external storage is offline",
    "The specified combination of external storage capabilities is not supported by the cache",
    "The requested operation cannot be completed because it was cancelled",
    "The cache vault is corrupted. CheckAndRepair method should be used to attempt to fix the "
    "vault.",
    "The cache vault has been corrupted beyond repair and has been re-created. This is not "
    "strictly an error but a non-planned outcome.",
};

const char* FixedText(int code) {
  int64_t entry = static_cast<int64_t>(code) - kFirstCacheCode;
  if (entry >= 0 && entry < static_cast<int64_t>(std::size(kCacheCodeTexts)))
    return kCacheCodeTexts[entry];
  if (code >= kFirstInternalCode && code <= kLastInternalCode)
    return "An internal error has occurred";
  return nullptr;
}

}  // namespace

char* CacheComponentCore::GetErrorText(int code) {
  if (code == 0) return nullptr;
  // Several threads fail at once: strerror_r keeps the text in our buffer.
  char buffer[256];
  const char* text = FixedText(code);
  if (!text) text = strerror_r(code, buffer, sizeof(buffer));
  size_t length = strlen(text);
  char* copy = new (std::nothrow) char[length + 1];
  if (!copy) return nullptr;
  memcpy(copy, text, length + 1);
  if (length > 1 && copy[length - 2] == '\r' && copy[length - 1] == '\n') copy[length - 2] = '\0';
  return copy;
}

int CacheComponentCore::SetLastErrorFromCode(int code) {
  if (code >= kFirstVaultCode && code <= kLastVaultCode) {
    OwnedText text = VaultErrorText(code);
    return SetLastErrorWithText(code, text ? text.get() : "");
  }
  std::unique_ptr<char[]> text(GetErrorText(code));
  return SetLastErrorWithText(code, text ? text.get() : "");
}

int CacheComponentCore::SetLastErrorWithText(int code, const char* text) {
  SetLastErrorCode(code);
  SetLastError(text ? text : "");
  return code;
}

}  // namespace corvenna
