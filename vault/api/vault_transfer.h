// Host directory trees copied into a vault (import) and out of it (export).
// Both first collect the tree into a queue, breadth first, then copy it item
// by item through the namespace operations and the host functions of
// plat_file.h, with the copy hooks of the context (vault_context.h) asked
// before and told after each item.
//
// Neither side leaves its tree: host links are never followed below the
// host directory (import skips them like any entry that is neither a file
// nor a directory; export meets one where it must write with ELOOP or
// ENOTDIR), and every path is joined from single names that pass unchanged
// or end the operation with -13. A file whose copy failed or was stopped is
// removed, so a target file is whole or absent.
//
// Threads: one operation at a time per context, from any thread; each step
// is a namespace operation of its own, so other callers may change the
// vault in between.
#ifndef CORVENNA_VAULT_API_VAULT_TRANSFER_H_
#define CORVENNA_VAULT_API_VAULT_TRANSFER_H_

#include <cstdint>

#include "vault/storage/key_record.h"
#include "vault/storage/vault_context.h"

namespace corvenna {

// Flags of both operations. Bits 0-1 decide about an existing target file.
constexpr uint32_t kCopyExistingBits = 3;
constexpr uint32_t kCopyKeepExisting = 0;
constexpr uint32_t kCopyIfNewer = 1;  // the source's modification time is later
constexpr uint32_t kCopyAllDepths = 0x10000;
constexpr uint32_t kCopySubdirectories = 0x20000;  // of the start directory only
constexpr uint32_t kCopyCallItemHook = 0x40000000;

// Progress operation codes.
constexpr int kCopyProgress = 17;
constexpr int kCopyExportData = 18;

// (data, operation, item path, done, total, -1, stop byte): done and total
// are bytes shifted right until the total is below 0x7FFFFFFF. Setting the
// stop byte ends the operation with -26.
using VaultCopyProgressHook = int (*)(void* data, int operation, const char16_t* item,
                                      uint64_t done, uint64_t total, int can_stop, uint8_t* stop);

struct TransferRequest {
  const char16_t* mask = nullptr;  // files to copy ('*', '?'); null for all
  uint32_t flags = 0;
  // Import: the new files' encryption (none and no password: the vault's
  // defaults for new files) and compression. Export: the password the
  // vault files open with.
  EncryptionMode encryption = 0;
  const uint8_t* password = nullptr;
  uint32_t password_length = 0;
  uint8_t compression = 0;
  uint8_t level = 0;
  uint8_t blocks_per_cluster = 0;
  void* progress_data = nullptr;
  VaultCopyProgressHook progress = nullptr;
};

// The host directory's tree into the vault directory, which is created when
// missing. Host names holding ':', a backslash or the vault's separator give
// -13 while the tree is collected, before anything is written.
int VaultImportHostTree(VaultContext* context, const char16_t* host_directory,
                        const char16_t* vault_directory, const TransferRequest& request);
// The vault directory's tree into the host directory, which is created when
// missing (its own path may pass through links: the caller named it). Vault
// names that are empty, "." or "..", or hold '/' or a backslash give -13.
int VaultExportHostTree(VaultContext* context, const char16_t* vault_directory,
                        const char16_t* host_directory, const TransferRequest& request);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_VAULT_TRANSFER_H_
