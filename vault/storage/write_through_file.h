// A host file with its optional second, write-through descriptor and the
// flag that a sync is owed: the steps the host-file and part-file back-ends
// share.
#ifndef CORVENNA_VAULT_STORAGE_WRITE_THROUGH_FILE_H_
#define CORVENNA_VAULT_STORAGE_WRITE_THROUGH_FILE_H_

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "vault/storage/plat_file.h"
#include "vault/storage/vault_result.h"

namespace corvenna {

// Closes both descriptors; the first error.
inline int WriteThroughFileClose(PlatFileHandle* file, PlatFileHandle* sync_file) {
  int first = PlatFileClose(file);
  int second = PlatFileClose(sync_file);
  return first != kVaultOk ? first : second;
}

// Opens the second descriptor, which must be writable: it carries the
// journal's writes. On failure both descriptors are closed.
inline int WriteThroughFileOpenSync(const char16_t* path, PlatFileHandle* file,
                                    PlatFileHandle* sync_file) {
  uint8_t read_only = 0;
  int result = PlatFileOpen(path, sync_file, &read_only, 1, 1);
  if (result == kVaultOk && read_only != 0) result = EACCES;
  if (result != kVaultOk) WriteThroughFileClose(file, sync_file);
  return result;
}

// Syncs `file` when a write is owed; a failed sync stays owed.
inline int WriteThroughFileFlush(PlatFileHandle file, std::atomic<bool>* written) {
  if (!written->exchange(false)) return kVaultOk;
  int result = PlatFileSync(file);
  if (result != kVaultOk) *written = true;  // still owed
  return result;
}

// A write-through write goes to the second descriptor when open, else is
// synced at once; any other write leaves a sync owed.
inline int WriteThroughFileWrite(PlatFileHandle file, PlatFileHandle sync_file,
                                 std::atomic<bool>* written, uint64_t offset, const void* buffer,
                                 uint32_t count, uint8_t write_through) {
  if (write_through != 0 && sync_file != 0) return PlatFileWrite(sync_file, offset, buffer, count);
  int result = PlatFileWrite(file, offset, buffer, count);
  if (result != kVaultOk) return result;
  if (write_through != 0) return PlatFileSync(file);
  *written = true;
  return kVaultOk;
}

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_WRITE_THROUGH_FILE_H_
