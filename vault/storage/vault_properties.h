// The settings and queries of an open vault: page-cache size, automatic
// compaction and the maintenance interval, the state word, auto-grow,
// space figures, resize and size limits, flush and compaction.
//
// Sizes pass in bytes and are kept in pages (bytes / page size). A vault
// is of fixed size when its maximum is set and not above its minimum; such
// a vault, and a read-only one, ignores the automatic compaction and
// maintenance settings.
//
// Threads: every call may run while other threads use the vault; resize,
// limits and compaction refuse (-10) while transactions are active.
#ifndef CORVENNA_VAULT_STORAGE_VAULT_PROPERTIES_H_
#define CORVENNA_VAULT_STORAGE_VAULT_PROPERTIES_H_

#include <cstdint>

#include "vault/storage/vault_context.h"

namespace corvenna {

// Bits of the state word beside the header's vault flags.
enum VaultStateFlag : uint32_t {
  kStateReadOnly = 0x10000,
  kStateCaseSensitive = 0x20000,
  kStateFullJournaling = 0x40000,
  kStateFirstOption = 0x80000,
  kStateBufferedIo = 0x100000,
  kStateKeysReady = 0x200000,
  kStateAutoGrow = 0x400000,
  kStateExactCaseFirst = 0x800000,
  kStateJournaling = 0x2000000,
};

constexpr int kProgressEncryptionChange = 12;
constexpr int kProgressDecryptionChange = 13;  // a change to mode 0

// (capacity + 1) x page size, in 32-bit arithmetic. -15 before an open.
int VaultGetCacheSize(VaultContext* context, uint32_t* bytes);
// Capacity bytes / page size - 1 in 32-bit arithmetic: 0 bytes gives a
// cache without a practical page limit; 6 pages or less gives -24.
int VaultSetCacheSize(VaultContext* context, uint32_t bytes);

// The free-space percentage above which a compaction runs when the last
// transaction ends, and the hook that may veto each one.
int VaultSetAutoCompact(VaultContext* context, uint32_t percent, void* user_data,
                        ShouldCompactHook hook);
// Stores the interval (ms) and, on a mounted vault, stops the thread for
// 0 or starts it (returning the start's result) otherwise.
int VaultSetMaintenanceInterval(VaultContext* context, uint32_t milliseconds);

// Flushes first under full journaling, then compacts on request with the
// flags (kCompactRecountFirst, kCompactYield); *finished (may be null) is
// 0xFF when nothing was left above the target size. -17 read-only.
int VaultCompact(VaultContext* context, uint8_t* finished, uint32_t flags,
                 VaultProgressHook progress, void* progress_data);

// The header's vault flags with the VaultStateFlag bits.
uint32_t VaultGetStateFlags(VaultContext* context);

// The storage's auto-grow flag and free-space hook; ignored for storage
// that an application stream or memory holds, which decides for itself.
int VaultSetAutoGrow(VaultContext* context, uint8_t on, void* user_data, StorageFreeSpaceHook hook);
int VaultGetAutoGrow(VaultContext* context, uint8_t* on);

// The allocator's figures in bytes (each out may be null). Unless the
// vault is of fixed size, when forced or when auto_grow is asked and on,
// the room the storage may still grow (capped by the maximum) is added to
// total and free; a failing room source returns its error and adds
// nothing. -15 unless mounted.
int VaultGetSpaceInfo(VaultContext* context, uint8_t auto_grow, uint8_t force, uint64_t* total,
                      uint64_t* free, uint64_t* minimum, uint64_t* maximum);

// Grows or shrinks (by compaction) to bytes / page size pages: -10 while
// transactions are active, -25 when the data needs more; then the header
// is written. -24 beyond 2^32 - 1 pages, -17 read-only.
int VaultResize(VaultContext* context, uint64_t bytes, VaultProgressHook progress,
                void* progress_data);
// Minimum and maximum in bytes (0: none); -24 for a minimum above a set
// maximum. The vault is resized into the new range first, with the new
// limits in force; a failed resize leaves the old limits.
int VaultSetSizeLimits(VaultContext* context, uint64_t minimum, uint64_t maximum,
                       VaultProgressHook progress, void* progress_data);

// Open data streams, then every dirty page, then the allocator's flush
// (header and storage); stops at the first error. Nothing to do on a
// read-only vault; -15 before an open.
int VaultFlush(VaultContext* context);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_VAULT_PROPERTIES_H_
