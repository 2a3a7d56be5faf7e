// VaultContext: the engine's state for one vault, and the storage function
// table through which the engine reaches the container's bytes.
//
// The context is one 32-byte aligned block, zero-filled at creation and
// passed first to every engine function. A storage back-end (host file,
// part files, memory, application hooks) fills the table once, before the
// vault is formatted or opened; `StorageDetach` empties it again.
//
// The storage contract every back-end may rely on: offsets passed to read
// and write are whole multiples of the page size and counts are one page, so
// no request crosses a page (nor a segment or part, whose sizes are whole
// pages); only the optional write_pages slot, which a back-end keeping its
// pages in one contiguous file may set, takes consecutive whole pages in
// one request (never write-through), and the optional read_pages slot reads
// them so. Reads deliver all count bytes or fail. A flush makes
// everything written and every size change before it durable; a write with the write-through flag
// is durable when the write slot returns. Slots return 0, a negative vault code or a positive
// errno, passed up unchanged.
//
// Threads: read and write slots may run concurrently for different pages;
// create, open, close, set size and release are called by one thread at a
// time, with no transfer running.
#ifndef CORVENNA_VAULT_STORAGE_VAULT_CONTEXT_H_
#define CORVENNA_VAULT_STORAGE_VAULT_CONTEXT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "foundation/base/time_helpers.h"
#include "vault/objects/compression_codecs.h"
#include "vault/objects/directory_index.h"
#include "vault/objects/engine_diagnostics.h"
#include "vault/objects/object_registry.h"
#include "vault/storage/crypto_context.h"
#include "vault/storage/key_record.h"
#include "vault/storage/page_allocator.h"
#include "vault/storage/page_cache.h"
#include "vault/storage/page_types.h"
#include "vault/storage/plat_file.h"
#include "vault/storage/plat_threads.h"
#include "vault/storage/transactions.h"

namespace corvenna {

struct VaultContext;

enum StorageMode : uint32_t {
  kStorageNone = 0,
  kStorageHostFile = 1,
  kStorageHooksOrMemory = 2,
  kStoragePartFiles = 3,
};

// The room by which the storage may still grow (user data, vault path, host
// descriptor or 0, out bytes).
using StorageFreeSpaceHook = int (*)(void* user_data, const char16_t* path,
                                     PlatFileHandle descriptor, uint64_t* bytes);

struct StorageFunctionTable {
  void* handle = nullptr;  // first argument of every slot
  int (*create)(void* handle, const char16_t* path, uint8_t overwrite) = nullptr;
  // Sets *read_only to 0xFF when the storage could only be opened for reading.
  int (*open)(void* handle, const char16_t* path, uint8_t* read_only) = nullptr;
  int (*close)(void* handle) = nullptr;  // may be empty
  int (*flush)(void* handle) = nullptr;
  int (*get_size)(void* handle, uint64_t* bytes) = nullptr;
  int (*set_size)(void* handle, uint64_t bytes) = nullptr;
  int (*read)(void* handle, uint64_t offset, void* buffer, uint32_t count) = nullptr;
  int (*write)(void* handle, uint64_t offset, const void* buffer, uint32_t count,
               uint8_t write_through) = nullptr;
  int (*write_pages)(void* handle, uint64_t offset, const void* buffer, uint32_t count) = nullptr;
  // Optional: count consecutive pages of page_size bytes from offset, one
  // into each buffer.
  int (*read_pages)(void* handle, uint64_t offset, uint8_t* const* buffers, uint32_t count,
                    uint32_t page_size) = nullptr;
  uint8_t auto_grow = 0;
  void* free_space_data = nullptr;
  StorageFreeSpaceHook free_space = nullptr;
  void (*release)(VaultContext* context) = nullptr;  // frees the handle; may be empty
};

// Hooks of the maintenance thread: start (a non-zero result ends the thread)
// and one call per round.
using VaultThreadStartHook = int (*)(void* user_data);
using VaultThreadRoundHook = void (*)(void* user_data);
// Hooks of host-directory import and export (vault_transfer.h): before an
// item is copied (source, target, in/out attributes and permission word,
// uid, gid, modification time, size, whether the target exists, out skip),
// and after it (source, target, outcome, attributes, size, 0). A non-zero
// result of either ends the operation with it.
using VaultCopyItemHook = int (*)(void* user_data, const char16_t* source, const char16_t* target,
                                  uint32_t* attributes, uint32_t* permissions, uint32_t uid,
                                  uint32_t gid, uint64_t modified, uint64_t size, uint8_t exists,
                                  uint8_t* skip);
using VaultCopyDoneHook = int (*)(void* user_data, const char16_t* source, const char16_t* target,
                                  int outcome, uint32_t attributes, uint64_t size,
                                  uint32_t reserved);
// Progress as (data, operation, 0, done, total, 0, cancel byte).
using VaultProgressHook = int (*)(void* data, int operation, int reserved, uint64_t done,
                                  uint64_t total, int reserved2, uint8_t* cancel);

constexpr uint32_t kVaultInitialPageSize = 512;  // until the header is read
constexpr uint8_t kReadOnlyStorage = 0xFF;       // value of a read-only byte once set
constexpr uint32_t kBootRecordBytes = 26;
// Indexes of VaultContext::options.
constexpr size_t kOptionRegistry = 0;
constexpr size_t kOptionMoveStreams = 1;

struct VaultContext {
  FileTicks creation_time = 0;
  PageCache page_cache{};
  PageAllocator page_allocator{};

  std::atomic<uint8_t> mounted{0};  // read by VaultBeginTransaction on any thread
  uint8_t name_case_mode = 0;       // 0 insensitive, 1 sensitive, 2 insensitive, exact first
  char16_t separator = u'/';

  void* thread_user_data = nullptr;
  VaultThreadStartHook thread_start_hook = nullptr;
  VaultThreadRoundHook thread_round_hook = nullptr;

  void* copy_user_data = nullptr;
  VaultCopyItemHook copy_item_hook = nullptr;
  VaultCopyDoneHook copy_done_hook = nullptr;

  // Page 0's boot record when the vault has one, and the header page, held
  // in a private page buffer while the vault is open (vault_header.h).
  uint8_t boot_record_present = 0;
  uint8_t boot_record[kBootRecordBytes] = {};
  PageDescriptor* header_page = nullptr;
  uint8_t* header = nullptr;

  uint32_t page_size = kVaultInitialPageSize;
  uint32_t part_size = 0;  // bytes per part file; 0 = single file
  uint32_t storage_mode = kStorageNone;
  uint8_t buffered = 0;  // host files through the system's cache, else direct I/O
  // The host file and, when journaling on a buffered file, a second
  // write-through (O_SYNC) descriptor of the same file.
  PlatFileHandle host_file = 0;
  PlatFileHandle host_sync_file = 0;
  // The host file was written or resized since its last sync.
  std::atomic<bool> host_written{false};
  uint8_t read_only = 0;  // every write refuses with -17 once set

  char16_t* path = nullptr;
  uint8_t path_owned = 0;
  // Set by the C interface after creation: kOptionRegistry is handed to the
  // object registry; kOptionMoveStreams lets streams move between files.
  uint8_t options[2] = {0, 0};

  StorageFunctionTable storage;
  // Where corruption is reported. While the suppression byte is non-zero
  // the header records nothing and the record hook returns that byte.
  DiagnosticSink diagnostics{};
  uint8_t diagnostics_suppressed = 0;

  // The vault's page keys; a zeroed pair transforms nothing. The hash
  // variant is kZeroIvVariant when the vault's check value was made with
  // the zero-IV SHA-256, whose keys are then derived the same way.
  CryptoContext crypto{};
  // The header's vault id as the crypto context sees it: a copy, since the
  // close releases the header before the last dirty pages are encrypted.
  uint8_t vault_id[kVaultIdBytes] = {};
  uint8_t hash_variant = 0;
  KeyPair keys{};
  // Serialises password checks, key set-up and encryption changes; exists
  // between VaultCryptoAttach and VaultCryptoDetach.
  PlatMutex password_lock{};
  uint8_t password_lock_created = 0;
  // Defaults for encrypted files: the mode new files get, the password
  // tried when an encrypted file is opened and the one new encrypted files
  // get. The passwords are the context's malloc blocks (null when unset),
  // wiped before they are freed.
  EncryptionMode default_file_mode = 0;
  uint8_t* file_open_password = nullptr;
  uint32_t file_open_password_length = 0;
  uint8_t* file_new_password = nullptr;
  uint32_t file_new_password_length = 0;

  uint8_t full_journaling = 0;
  uint8_t journaling = 0;

  CompressionHooks compression_hooks;  // cleared at creation

  // The mounted vault's structures (vault_mount.h). The page types
  // outlive the transaction manager that borrows them.
  PageTypeTable page_types{};
  TransactionManager transactions{};
  DirIndexDescriptor name_index{};
  ObjectRegistry registry{};
  ObjectNode* root_directory = nullptr;  // one reference while mounted
  // Recovery is due but waits for the keys: nothing may be written.
  std::atomic<bool> recovery_deferred{false};
  // The maintenance thread (vault_maintenance.h). The interval is read by
  // the thread at every wait; the rest is guarded by the maintenance lock,
  // which exists, with both events, while a writable vault is mounted.
  std::atomic<uint32_t> maintenance_interval{0};  // ms; 0: no thread
  std::atomic<uint8_t> maintenance_running{0};
  std::atomic<uint32_t> maintenance_stop_count{0};
  uint8_t maintenance_thread = 0;  // started and not yet reaped
  std::atomic<uint8_t> maintenance_ended{0};
  int maintenance_start_result = 0;  // the start hook's, once ended
  PlatEvent maintenance_work{};      // a compaction is left to the thread
  PlatEvent maintenance_timer{};     // a user transaction started
  PlatMutex maintenance_lock{};
  uint8_t maintenance_lock_created = 0;
  // Moves of entries run one at a time (vault_move.h).
  std::mutex move_lock;

  bool Journaled() const { return full_journaling != 0 || journaling != 0; }
};

// Creates a context (name case modes other than 0..2 become 1; separator 0
// becomes '/'). -19 without memory, *context then null.
int VaultContextCreate(VaultContext** context, uint8_t name_case_mode, uint8_t full_journaling,
                       uint8_t journaling, char16_t separator);
// Closes an open vault (VaultClose), closes and detaches the storage,
// detaches the keys (VaultCryptoDetach), clears the path and frees the
// block; null is ignored. Returns the first error of the close.
int VaultContextFree(VaultContext* context);

int VaultSetThreadHooks(VaultContext* context, void* user_data, VaultThreadStartHook start,
                        VaultThreadRoundHook round);
int VaultSetCopyHooks(VaultContext* context, void* user_data, VaultCopyItemHook item,
                      VaultCopyDoneHook done);

// Keeps the path: a private copy when copy is set, else the caller's pointer,
// which must then outlive its use. -19 without memory.
int VaultSetPath(VaultContext* context, const char16_t* path, uint8_t copy);
void VaultClearPath(VaultContext* context);

// Calls the release slot, empties the table and sets the storage mode to 0.
void StorageDetach(VaultContext* context);
// The create, open and close slots with the context's path. -24 when no
// back-end is installed; close does nothing without a close slot.
int StorageCreate(VaultContext* context, uint8_t overwrite);
int StorageOpen(VaultContext* context);
int StorageClose(VaultContext* context);
// The flush slot; does nothing without one.
int StorageFlush(VaultContext* context);
// The storage length in whole pages. On failure *pages is 0 and the error is
// returned; a length beyond 2^32 - 1 pages gives -24.
int StorageGetPages(VaultContext* context, uint32_t* pages);
// Also stores the new length in the held header page, if any.
int StorageSetPages(VaultContext* context, uint32_t pages);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_VAULT_CONTEXT_H_
