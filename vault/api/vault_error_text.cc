#include "vault/api/vault_error_text.h"

#include <cstring>
#include <iterator>

#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Entry -code - 1 holds the text of code; -34 and -36 have none.
const char* const kVaultCodeTexts[] = {
    "Invalid vault file",
    "Invalid page size",
    "Vault file corrupted",
    "Too many transactions active",
    "An item with the specified name already exists",
    "One or more transactions are still active",
    "The specified file tag already exists",
    "File not found",
    "Path not found",
    "Sharing violation",
    "Cannot seek beyond EOF",
    "No more files",
    "Invalid file name",
    "This operation cannot be performed while a vault is open",
    "A vault must be opened before this operation can be performed",
    "Invalid password",
    "This operation cannot be performed; the vault is open in read-only mode",
    "Can't use custom encryption; no custom encryption event handlers provided",
    "Out of memory",
    "Symbolic link destination file not found",
    "File is not a symbolic link",
    "The specified buffer is too small to hold the requested value",
    "Decompression failed (possibly due to corruption)",
    "Invalid parameter",
    "The vault is full (and cannot be automatically resized)",
    "Operation interrupted by user",
    "File tag not found",
    "Directory not empty",
    "File closed unexpectedly; handle no longer valid",
    "Invalid file or stream handle",
    "Access denied",
    "Can't use custom compression; no custom compression event handlers provided",
    "Not implemented in this version of Tarv Storage",
    nullptr,
    "FUSE (Filesystem in Userspace) package is not installed",
    nullptr,
    "The specified vault cannot be opened, it was created using a newer version of Tarv Storage",
    "File is not a directory",
    "Invalid tag data type",
    "The specified vault storage file does not exist",
    "The specified vault storage file already exists",
    "One or more Orvel mode event handlers have not been implemented or returned an error",
    "External library could not be initialized or used",
};
static_assert(std::size(kVaultCodeTexts) == -kVaultFirstCode);

const char* FixedText(int code) {
  if (code == 0) return "";
  if (code < kVaultFirstCode || code > 0) return nullptr;
  return kVaultCodeTexts[-code - 1];
}

void CutTrailingCrLf(char* text) {
  size_t length = strlen(text);
  if (length > 1 && text[length - 2] == '\r' && text[length - 1] == '\n') text[length - 2] = '\0';
}

}  // namespace

OwnedText VaultErrorText(int code) {
  if (const char* fixed = FixedText(code)) return CopyText(fixed);
  // strerror's buffer for unknown codes is shared between threads.
  char buffer[256];
  const char* system = strerror_r(code, buffer, sizeof(buffer));
  OwnedText text = CopyText(system ? system : "");
  if (text) CutTrailingCrLf(text.get());
  return text;
}

}  // namespace corvenna
