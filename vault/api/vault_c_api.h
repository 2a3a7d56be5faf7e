/* The vault engine's plain C interface: process set-up, the life of a vault
 * (information, format, create, open, close), the application's hooks and
 * the settings of an open vault; the namespace, file-handle, text and time
 * functions.
 *
 * The header is C and stays inside the library: libcorvenna.so.22 exports
 * none of these names, so programs that use them link the engine's static
 * libraries. Every function returns 0 or a vault code (-1 to -43, see
 * vault/storage/vault_result.h) or a positive errno from the host, and
 * never lets a C++ exception out (memory that runs out inside gives -19).
 * Paths and names are UTF-16 and zero-terminated; sizes are bytes.
 *
 * Contexts: a VaultContext exists from a successful create or open until
 * VaultApiClose, which frees it whatever it reports. A failed create or
 * open leaves none. The information and format functions make a context of
 * their own and free it before they return. Functions on a context give
 * -15 for a null context or one without an open vault.
 *
 * Threads: one thread sets a vault up (create or open, the hook setters,
 * then the settings); afterwards the namespace and handle functions may be
 * called from any thread. Close runs with no other call on the context. A
 * FileHandle or a FindData is used by one thread at a time.
 *
 * Buffers the engine allocates for the caller (converted texts, FindData
 * texts) are released with VaultApiFree. */
#ifndef CORVENNA_VAULT_API_VAULT_C_API_H_
#define CORVENNA_VAULT_API_VAULT_C_API_H_

#include "vault/objects/find_data.h"
#include "vault/objects/tag_info.h"

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
namespace corvenna {
struct VaultContext;
struct FileHandle;
struct TagSearchHandle;
}  // namespace corvenna
typedef corvenna::VaultContext VaultContext;
typedef corvenna::FileHandle FileHandle;
typedef corvenna::FindData FindData;
typedef corvenna::TagInfo TagInfo;
typedef corvenna::TagSearchHandle TagSearchHandle;
extern "C" {
#else
#include <stddef.h>
#include <stdint.h>
#include <uchar.h>
typedef struct VaultContext VaultContext;
typedef struct FileHandle FileHandle;
typedef struct FindData FindData;
typedef struct TagInfo TagInfo;
typedef struct TagSearchHandle TagSearchHandle;
#endif

/* Progress of long operations: (data, operation, 0, done, total, 0, stop
 * byte); setting the stop byte asks the operation to end where it can. */
typedef int (*VaultApiProgressHook)(void* data, int operation, int reserved, uint64_t done,
                                    uint64_t total, int reserved2, uint8_t* stop);

/* Storage through the application: eight hooks over a stream handle that
 * create or open hands back, with one user-data pointer. Each returns 0 or
 * a code that reaches the caller unchanged. */
typedef struct VaultApiStorageHooks {
  int (*create)(void* user_data, const char16_t* path, int64_t* stream, int overwrite);
  int (*open)(void* user_data, const char16_t* path, int64_t* stream, uint8_t* read_only);
  int (*close)(void* user_data, int64_t* stream);
  int (*flush)(void* user_data, int64_t stream);
  int (*get_size)(void* user_data, int64_t stream, uint64_t* bytes);
  int (*set_size)(void* user_data, int64_t stream, uint64_t bytes);
  int (*read)(void* user_data, int64_t stream, uint64_t offset, void* buffer, uint32_t count);
  int (*write)(void* user_data, int64_t stream, uint64_t offset, const void* buffer,
               uint32_t count);
} VaultApiStorageHooks;

/* Encryption hooks: password hash (user data, password, length, salt, salt
 * length, out value, 32), key derivation (the same with out key and its
 * length), encrypt and decrypt of one unit in place (user data, key, key
 * length, unit value, 8, vault id, 16, data, length), and the request for a
 * file's password (user data, file name, buffer, in/out its bytes, out
 * seconds to remember the key). */
typedef int (*VaultApiPasswordHashHook)(void* user_data, const uint8_t* password, uint32_t length,
                                        const uint8_t* salt, uint32_t salt_length, uint8_t* out,
                                        uint32_t out_length);
typedef int (*VaultApiKeyDerivationHook)(void* user_data, const uint8_t* password, uint32_t length,
                                         const uint8_t* salt, uint32_t salt_length, uint8_t* key,
                                         uint32_t key_length);
typedef int (*VaultApiUnitCipherHook)(void* user_data, const uint8_t* key, uint32_t key_length,
                                      const uint8_t* unit, uint32_t unit_length,
                                      const uint8_t* vault_id, uint32_t vault_id_length,
                                      uint8_t* data, uint32_t length);
typedef int (*VaultApiFilePasswordHook)(void* user_data, const char16_t* file_name,
                                        char16_t* buffer, uint32_t* buffer_bytes,
                                        uint32_t* remember_seconds);
/* Compression hooks of method 2: each sets *destination_length to the bytes
 * it wrote; compress gives -22 when its result would not fit. */
typedef int (*VaultApiCompressHook)(void* user_data, const void* source, uint32_t source_length,
                                    void* destination, uint32_t* destination_length, int level);
typedef int (*VaultApiDecompressHook)(void* user_data, const void* source, uint32_t source_length,
                                      void* destination, uint32_t* destination_length);
/* The maintenance thread's start (non-zero ends the thread) and round. */
typedef int (*VaultApiThreadStartHook)(void* user_data);
typedef void (*VaultApiThreadRoundHook)(void* user_data);
/* Host-directory import and export: before an item is copied (source,
 * target, in/out attributes and permission word, uid, gid, modification
 * time, size, whether the target exists, out skip) and after it (source,
 * target, outcome, attributes, size, 0). A non-zero result ends the
 * operation with it. */
typedef int (*VaultApiCopyItemHook)(void* user_data, const char16_t* source, const char16_t* target,
                                    uint32_t* attributes, uint32_t* permissions, uint32_t uid,
                                    uint32_t gid, uint64_t modified, uint64_t size, uint8_t exists,
                                    uint8_t* skip);
typedef int (*VaultApiCopyDoneHook)(void* user_data, const char16_t* source, const char16_t* target,
                                    int outcome, uint32_t attributes, uint64_t size,
                                    uint32_t reserved);

/* Process-wide set-up: processor features and cryptographic
 * implementations, the engine's thread attributes, the converters for the
 * locale's code set. Runs at library load; a repeat changes nothing.
 * Shutdown undoes it in reverse. */
void VaultEngineInit(void);
void VaultEngineShutdown(void);

/* Reserved entries: no effect, 0. */
int VaultApiReserved(const char16_t* text);
int VaultApiReservedContext1(VaultContext* context);
int VaultApiReservedContext2(VaultContext* context);

/* A vault of fixed size (bytes / page size pages, both limits that size)
 * with a boot record, left closed. A non-zero part size splits it into
 * part files: the path, then the path followed by 1, 2, ... The inline
 * name length is at most 65535 (-24). */
int VaultApiFormat(const char16_t* path, uint32_t unused, uint64_t size, uint32_t page_size,
                   uint32_t part_size, uint32_t inline_name_length, const char16_t* creator,
                   VaultApiProgressHook progress, void* progress_data);
/* The same on the application's storage; a part size gives -24, since part
 * files do not combine with hooks. */
int VaultApiFormatHooks(const char16_t* path, uint32_t unused, uint64_t size, uint32_t page_size,
                        uint32_t part_size, uint32_t inline_name_length, const char16_t* creator,
                        VaultApiProgressHook progress, void* progress_data, void* user_data,
                        const VaultApiStorageHooks* hooks);

/* Information of a closed vault, read from a read-only open of its own:
 * each non-null out is filled. The creator gets at most creator_units
 * units (not terminated when that many were copied). A file that is no
 * vault gives -1. */
int VaultApiGetInfoByPath(const char16_t* path, uint32_t* page_size, uint32_t* part_size,
                          uint32_t* volume_id, uint32_t* state_flags, uint32_t* inline_name_length,
                          uint8_t* encryption, char16_t* creator, uint32_t creator_units);
int VaultApiGetInfoByHooks(const char16_t* path, uint32_t* page_size, uint32_t* part_size,
                           uint32_t* volume_id, uint32_t* state_flags, uint32_t* inline_name_length,
                           uint8_t* encryption, char16_t* creator, uint32_t creator_units,
                           void* user_data, const VaultApiStorageHooks* hooks);

/* Checks a closed vault and repairs it: every page reachable from the root
 * is walked, references to damaged pages are dropped and the allocation
 * bitmaps rebuilt. An encrypted vault needs its password (-16 before
 * anything is written). Page size and flags are reserved. The hooks are
 * those of VaultApiSetEncryptionHooks and VaultApiSetCompressionHooks. */
int VaultApiCheckAndRepair(const char16_t* path, uint32_t page_size, uint32_t flags,
                           const void* password, uint32_t password_length, void* progress_data,
                           VaultApiProgressHook progress, void* crypto_user_data,
                           VaultApiPasswordHashHook password_hash,
                           VaultApiKeyDerivationHook derive_key, VaultApiUnitCipherHook encrypt,
                           VaultApiUnitCipherHook decrypt, VaultApiFilePasswordHook file_password,
                           void* compression_user_data, VaultApiCompressHook compress,
                           VaultApiDecompressHook decompress);
int VaultApiCheckAndRepairHooks(const char16_t* path, uint32_t page_size, uint32_t flags,
                                const void* password, uint32_t password_length, void* progress_data,
                                VaultApiProgressHook progress, void* crypto_user_data,
                                VaultApiPasswordHashHook password_hash,
                                VaultApiKeyDerivationHook derive_key,
                                VaultApiUnitCipherHook encrypt, VaultApiUnitCipherHook decrypt,
                                VaultApiFilePasswordHook file_password, void* compression_user_data,
                                VaultApiCompressHook compress, VaultApiDecompressHook decompress,
                                void* user_data, const VaultApiStorageHooks* hooks);

/* A new growable vault, left open in *context. Name case mode: 0 without
 * case, 1 exact, 2 without case preferring an exact match. The registry
 * option makes reads store last-access times. Allow-moving lets streams
 * move between files. Without a boot record, or at 65536-byte pages, the
 * header sits at byte 0. Buffered: host files through the system's cache,
 * else direct I/O. */
int VaultApiCreate(VaultContext** context, const char16_t* path, uint8_t overwrite,
                   uint32_t page_size, uint32_t part_size, uint32_t inline_name_length,
                   const char16_t* creator, char16_t separator, uint8_t name_case_mode,
                   uint8_t full_journaling, uint8_t journaling, uint8_t registry_option,
                   uint8_t buffered, uint8_t allow_moving_streams, uint8_t boot_record);
/* The same on the application's storage, which has no use for the
 * buffered flag; a part size gives -24. */
int VaultApiCreateHooks(VaultContext** context, const char16_t* path, uint8_t overwrite,
                        uint32_t page_size, uint32_t part_size, uint32_t inline_name_length,
                        const char16_t* creator, char16_t separator, uint8_t name_case_mode,
                        uint8_t full_journaling, uint8_t journaling, uint8_t registry_option,
                        uint8_t buffered, uint8_t allow_moving_streams, uint8_t boot_record,
                        void* user_data, const VaultApiStorageHooks* hooks);
/* An existing vault; its part files are found from its header. An
 * encrypted vault opens without its keys: VaultApiSetPassword readies
 * them. */
int VaultApiOpen(VaultContext** context, const char16_t* path, uint8_t read_only,
                 char16_t separator, uint8_t name_case_mode, uint8_t full_journaling,
                 uint8_t journaling, uint8_t registry_option, uint8_t buffered,
                 uint8_t allow_moving_streams);
int VaultApiOpenHooks(VaultContext** context, const char16_t* path, uint8_t read_only,
                      char16_t separator, uint8_t name_case_mode, uint8_t full_journaling,
                      uint8_t journaling, uint8_t registry_option, uint8_t buffered,
                      uint8_t allow_moving_streams, void* user_data,
                      const VaultApiStorageHooks* hooks);
/* A vault in memory: loaded from a host file when a non-empty name is
 * given, else new and growable without a boot record. Save writes the image
 * to a host file (a failed save keeps the old file); with close the vault
 * is closed afterwards, else it stays open. */
int VaultApiOpenMemory(VaultContext** context, const char16_t* file_name, uint32_t page_size,
                       uint32_t inline_name_length, const char16_t* creator, char16_t separator,
                       uint8_t name_case_mode, uint8_t full_journaling, uint8_t journaling,
                       uint8_t registry_option, uint8_t allow_moving_streams);
int VaultApiSaveMemory(VaultContext* context, const char16_t* file_name, uint8_t close);

/* Unmounts, writes what is left and the clean header, closes the storage,
 * wipes the keys and frees the context, whatever fails on the way; returns
 * the first error (a failed last write or flush). Null gives 0. */
int VaultApiClose(VaultContext* context);
int VaultApiCloseEx(VaultContext* context, uint32_t ignored);

/* Hooks of a new or open context, installed before the operations that use
 * them run; always 0 on a context. */
int VaultApiSetEncryptionHooks(VaultContext* context, uint32_t unused1, uint32_t unused2,
                               uint32_t unused3, void* user_data,
                               VaultApiPasswordHashHook password_hash,
                               VaultApiKeyDerivationHook derive_key, VaultApiUnitCipherHook encrypt,
                               VaultApiUnitCipherHook decrypt,
                               VaultApiFilePasswordHook file_password);
int VaultApiSetCompressionHooks(VaultContext* context, uint32_t unused1, uint32_t unused2,
                                uint32_t unused3, void* user_data, VaultApiCompressHook compress,
                                VaultApiDecompressHook decompress);
int VaultApiSetThreadHooks(VaultContext* context, void* user_data, VaultApiThreadStartHook start,
                           VaultApiThreadRoundHook round);
int VaultApiSetCopyHooks(VaultContext* context, void* user_data, VaultApiCopyItemHook item,
                         VaultApiCopyDoneHook done);

/* Asked before an automatic compaction; clearing *go vetoes it. */
typedef void (*VaultApiShouldCompactHook)(void* user_data, uint8_t* go);
/* The room by which storage may still grow (user data, vault path, host
 * descriptor or 0, out bytes). */
typedef int (*VaultApiFreeSpaceHook)(void* user_data, const char16_t* path, int64_t descriptor,
                                     uint64_t* bytes);

/* The open vault's figures; each non-null out is filled. State flags: the
 * header's vault flags with 0x10000 read-only, 0x20000 name case mode 1,
 * 0x40000 full journaling, 0x80000 the registry option, 0x100000 buffered
 * host I/O, 0x200000 keys ready, 0x400000 auto-grow, 0x800000 name case
 * mode 2, 0x2000000 journaling. The creation time is the context's. The
 * creator gets at most creator_bytes / 2 units. */
int VaultApiGetInfo(VaultContext* context, uint32_t* page_size, uint32_t* part_size,
                    uint32_t* volume_id, uint32_t* state_flags, uint32_t* inline_name_length,
                    uint8_t* encryption, char16_t* separator, uint64_t* creation_time,
                    char16_t* creator, uint32_t creator_bytes);
/* Open streams, dirty pages, header and storage made durable. */
int VaultApiFlush(VaultContext* context);
int VaultApiSetAutoGrow(VaultContext* context, uint8_t on, void* user_data,
                        VaultApiFreeSpaceHook hook);
/* Total, free, minimum and maximum bytes (each may be null): with the
 * room the storage may still grow when auto-grow is on; Forced adds it
 * regardless; Allocated never does. A vault of fixed size adds none. */
int VaultApiGetSpace(VaultContext* context, uint64_t* total, uint64_t* free, uint64_t* minimum,
                     uint64_t* maximum);
int VaultApiGetSpaceForced(VaultContext* context, uint64_t* total, uint64_t* free,
                           uint64_t* minimum, uint64_t* maximum);
int VaultApiGetSpaceAllocated(VaultContext* context, uint64_t* total, uint64_t* free,
                              uint64_t* minimum, uint64_t* maximum);
/* Grows, or shrinks by compaction (-10 while transactions run, -25 when the
 * data needs more). */
int VaultApiResize(VaultContext* context, uint64_t size, uint32_t unused1, uint32_t unused2,
                   uint32_t unused3, VaultApiProgressHook progress, void* progress_data);
/* 0 is no limit; a minimum above a set maximum gives -24. */
int VaultApiSetSizeLimits(VaultContext* context, uint64_t minimum, uint64_t maximum,
                          uint32_t unused1, uint32_t unused2, uint32_t unused3,
                          VaultApiProgressHook progress, void* progress_data);
/* Automatic compaction above percent free, vetoed by the hook; then, only
 * when that took, the maintenance thread's idle time (0 stops it). Both are
 * ignored on a read-only or fixed-size vault. */
int VaultApiSetMaintenance(VaultContext* context, uint32_t percent, uint32_t idle_milliseconds,
                           void* user_data, VaultApiShouldCompactHook hook);
/* Flags: 1 recount the bitmaps first, 2 let waiting transactions interrupt.
 * *finished (may be null) is 0xFF when nothing was left to move. */
int VaultApiCompact(VaultContext* context, uint8_t* finished, uint32_t flags,
                    VaultApiProgressHook progress, void* progress_data);
/* The current password first readies the keys (-16 when wrong, nothing
 * changed); then every page is rewritten under the new EncryptionMode and
 * password (mode 0: clear). */
int VaultApiChangeEncryption(VaultContext* context, const void* current_password,
                             uint32_t current_length, uint8_t mode, const void* new_password,
                             uint32_t new_length, VaultApiProgressHook progress,
                             void* progress_data);
/* The page cache in bytes; a size of 7 pages or less is refused (-24), 0 is
 * no practical limit. */
int VaultApiGetCacheSize(VaultContext* context, uint32_t* bytes);
int VaultApiSetCacheSize(VaultContext* context, uint32_t bytes);
/* The EncryptionMode new files get, the password tried when an encrypted
 * file is opened and the one new encrypted files get (null or empty
 * clears). */
int VaultApiSetFileEncryptionDefaults(VaultContext* context, uint8_t mode,
                                      const void* open_password, uint32_t open_length,
                                      const void* new_password, uint32_t new_length);
/* Settings of an open vault. */
/* At most 127 units are kept. */
int VaultApiSetCreator(VaultContext* context, const char16_t* creator);
/* *match is 0xFF when the password is the vault's (always for an
 * unencrypted vault); *mode (may be null) the vault's EncryptionMode. */
int VaultApiCheckPassword(VaultContext* context, const void* password, uint32_t length,
                          uint8_t* match, uint8_t* mode);
/* Readies the keys of an encrypted vault (-16 for a wrong password). */
int VaultApiSetPassword(VaultContext* context, const void* password, uint32_t length);

/* Namespace functions of an open vault. Flags are 0 or non-zero; out flags
 * are 0xFF for yes and 0 for no. */
/* A missing object is no error: *exists is then 0. */
int VaultApiFileExists(VaultContext* context, const char16_t* path, uint8_t follow_links,
                       uint8_t* exists);
/* Fills *data (start it zeroed) with the request bits: 1 name, 2 full path,
 * 4 attributes, 8 sizes, 16 storage used, 32 times, 64 link target, 0x100
 * locale copies of the texts. Its texts are freed by the next fill or by
 * VaultApiFindClose. */
int VaultApiGetFileInfo(VaultContext* context, const char16_t* path, uint8_t follow_links,
                        uint32_t request, FindData* data);
int VaultApiCreateDirectory(VaultContext* context, const char16_t* path, uint32_t attributes,
                            uint32_t permissions, uint32_t uid, uint32_t gid);
/* Every missing directory along the path. */
int VaultApiCreateDirectories(VaultContext* context, const char16_t* path, uint32_t attributes,
                              uint32_t permissions, uint32_t uid, uint32_t gid);
/* An empty directory only (-28). */
int VaultApiDeleteDirectory(VaultContext* context, const char16_t* path);
int VaultApiIsDirectoryEmpty(VaultContext* context, const char16_t* path, uint8_t* empty);
/* A file with its streams; -10 while it is open. */
int VaultApiDeleteFile(VaultContext* context, const char16_t* path);
/* The same, but a file still open goes when its last handle closes. */
int VaultApiDeleteFileDeferred(VaultContext* context, const char16_t* path);
/* Forgets every remembered file key; 0. */
int VaultApiClearKeyCache(VaultContext* context);

/* Searches: the path's last component is a name mask ('*', '?');
 * attribute mask 0 means files and streams. Request bits as for
 * VaultApiGetFileInfo, with 0x1000 the "." and ".." entries and 0x2000 the
 * whole subtree. -12 when nothing (more) matches; the search then holds
 * nothing. A search left unfinished is ended by VaultApiFindClose. */
int VaultApiFindFirst(VaultContext* context, const char16_t* path, uint32_t attribute_mask,
                      uint32_t flags, FindData* data);
int VaultApiFindFirstInDirectory(VaultContext* context, const char16_t* path, uint32_t flags,
                                 FindData* data);
/* The entries of the directory for which the query text is true. */
int VaultApiFindFirstQuery(VaultContext* context, const char16_t* path, const char16_t* query,
                           uint32_t flags, FindData* data);
int VaultApiFindNext(VaultContext* context, FindData* data);
int VaultApiFindClose(VaultContext* context, FindData* data);

/* Creates the file (or, after ':', the stream) and opens a handle on it
 * with the given access and the share it denies others. Without overwrite
 * an existing file gives -5. Without EncryptionMode and password the
 * vault's defaults for new files apply; compression method 0 is none. */
int VaultApiCreateFile(VaultContext* context, const char16_t* path, uint8_t read, uint8_t write,
                       uint8_t deny_read, uint8_t deny_write, uint8_t overwrite,
                       uint32_t attributes, uint32_t permissions, uint32_t uid, uint32_t gid,
                       uint8_t encryption, const void* password, uint32_t password_length,
                       uint8_t compression, uint8_t level, uint8_t blocks_per_cluster,
                       FileHandle** handle);
/* Opens an existing file or stream (links followed). The open option lets
 * the file-password hook be asked at once. */
int VaultApiOpenFile(VaultContext* context, const char16_t* path, uint8_t read, uint8_t write,
                     uint8_t deny_read, uint8_t deny_write, const void* password,
                     uint32_t password_length, uint8_t open_option, FileHandle** handle);
/* The root directory's own data stream, for reading and writing. */
int VaultApiOpenRootStream(VaultContext* context, FileHandle** handle);
/* Renames or moves; with replace an existing destination goes first (-10
 * while it is open). A stream moves to another file only when the vault
 * was created or opened allowing it (-24). */
int VaultApiMove(VaultContext* context, const char16_t* source, const char16_t* destination,
                 uint8_t replace);
/* The same; with defer an open replaced file goes at its last close. */
int VaultApiMoveEx(VaultContext* context, const char16_t* source, const char16_t* destination,
                   uint8_t replace, uint8_t defer);
/* Two files exchange their data and modification times. */
int VaultApiExchangeFileData(VaultContext* context, const char16_t* path_a, const void* password_a,
                             uint32_t length_a, const char16_t* path_b, const void* password_b,
                             uint32_t length_b);

/* File handles. A null handle gives -30; a handle whose vault closed gives
 * -29. Positions and sizes are bytes; reads at or past the end give -11. */
int VaultApiCloseFile(FileHandle* handle);
/* Request bits as for VaultApiGetFileInfo, without names, paths, link
 * targets and locale texts (-24). */
int VaultApiGetHandleInfo(FileHandle* handle, uint32_t request, FindData* data);
/* Origin 0 start, 1 position, 2 end; a target before 0 gives -24. */
int VaultApiSeek(FileHandle* handle, int64_t offset, uint32_t origin, uint64_t* position);
int VaultApiGetPosition(FileHandle* handle, uint64_t* position);
int VaultApiRead(FileHandle* handle, void* buffer, uint32_t count, uint32_t* done);
int VaultApiWrite(FileHandle* handle, const void* buffer, uint32_t count, uint32_t* done);
int VaultApiIsAtEnd(FileHandle* handle, uint8_t* at_end);
/* The size becomes the position. */
int VaultApiSetEnd(FileHandle* handle);
/* At position; the handle's position stays. */
int VaultApiReadAt(FileHandle* handle, uint64_t position, void* buffer, uint32_t count,
                   uint32_t* done);
int VaultApiWriteAt(FileHandle* handle, uint64_t position, const void* buffer, uint32_t count,
                    uint32_t* done);
int VaultApiGetSize(FileHandle* handle, uint64_t* size);
int VaultApiSetSize(FileHandle* handle, uint64_t size);
int VaultApiGetAllocationSize(FileHandle* handle, uint64_t* size);
int VaultApiSetAllocationSize(FileHandle* handle, uint64_t size);
/* The file's data and records written and committed. */
int VaultApiFlushFile(FileHandle* handle);

/* Attributes, access, links and file settings of the object a path names.
 * A last link is not followed unless the call says so; the file settings
 * always follow it. */
/* Field mask: 1 attributes, 2 permission word, 4 uid, 8 gid, 16 creation,
 * 32 modification, 64 last access, 128 change, 0x100 fifth time; only the
 * masked fields are taken. The file-type bits of the permission word stay
 * as stored. */
int VaultApiSetFileInfo(VaultContext* context, const char16_t* path, uint8_t follow_links,
                        uint32_t field_mask, uint32_t attributes, uint32_t permissions,
                        uint32_t uid, uint32_t gid, uint64_t creation, uint64_t modification,
                        uint64_t last_access, uint64_t change, uint64_t fifth);
/* The same on the file a handle has open. */
int VaultApiSetHandleInfo(FileHandle* handle, uint32_t field_mask, uint32_t attributes,
                          uint32_t permissions, uint32_t uid, uint32_t gid, uint64_t creation,
                          uint64_t modification, uint64_t last_access, uint64_t change,
                          uint64_t fifth);
/* *granted (may be null) is 0xFF when the permission word gives every
 * asked bit to the caller: the owner bits when uid is the owner's, else
 * the group bits when gid is the group's, else the other bits. With parent
 * the directory holding the last name is checked. No flag gives -24. */
int VaultApiCheckAccess(VaultContext* context, const char16_t* path, uint8_t read, uint8_t write,
                        uint8_t execute, uint8_t parent, uint32_t uid, uint32_t gid,
                        uint8_t* granted);
/* Every directory the path passes through, then, unless stop_before_last,
 * the object it names; the first refusal ends the walk. */
int VaultApiCheckAccessAlongPath(VaultContext* context, const char16_t* path, uint8_t read,
                                 uint8_t write, uint8_t execute, uint8_t stop_before_last,
                                 uint32_t uid, uint32_t gid, uint8_t* granted);
/* A new symbolic link, or a new target for an existing one; -5 over a file
 * or directory, -24 for a target with ':'. */
int VaultApiCreateLink(VaultContext* context, const char16_t* link_path, const char16_t* target,
                       uint32_t permissions, uint32_t uid, uint32_t gid);
/* The target as stored (-21 for an object that is not a link): at most
 * *bytes / 2 units, terminated when there is room; -22 when the target
 * does not fit. *bytes becomes (target units + 1) * 2 either way. */
int VaultApiReadLink(VaultContext* context, const char16_t* path, char16_t* buffer,
                     uint32_t* bytes);
/* The full path a link leads to (its target joined to the link's
 * directory), or the path of any other object; -22 unless the path and its
 * terminator fit. *bytes as for VaultApiReadLink. */
int VaultApiResolveLink(VaultContext* context, const char16_t* path, char16_t* buffer,
                        uint32_t* bytes);
/* File settings. The password given is tried first, then the vault's
 * password for encrypted files, the remembered keys and the file-password
 * hook; -16 when none opens the file. */
int VaultApiSetFileSize(VaultContext* context, const char16_t* path, uint64_t size,
                        const void* password, uint32_t password_length);
/* Rewrites the file's data under the new EncryptionMode and password (mode
 * 0: clear; another mode needs a password, -24). */
int VaultApiSetFileEncryption(VaultContext* context, const char16_t* path, const void* old_password,
                              uint32_t old_length, uint8_t mode, const void* new_password,
                              uint32_t new_length);
/* Method 0 none, 1 the default (zlib), 2 the application's hooks, 3 zlib
 * (levels 1 to 9), 4 run-length. */
int VaultApiSetFileCompression(VaultContext* context, const char16_t* path, uint8_t method,
                               uint8_t level, uint8_t blocks_per_cluster, const void* password,
                               uint32_t password_length);
/* *match is 0xFF when the password opens the file (always for a clear
 * one). */
int VaultApiCheckFilePassword(VaultContext* context, const char16_t* path, const void* password,
                              uint32_t password_length, uint8_t* match);
/* Checks the password and keeps the file's key for seconds (0: for one
 * use), so that opens need no password (-16 when wrong); forget drops
 * it. */
int VaultApiRememberFileKey(VaultContext* context, const char16_t* path, const void* password,
                            uint32_t password_length, uint32_t seconds);
int VaultApiForgetFileKey(VaultContext* context, const char16_t* path);

/* Tags of the object a path names (a last link is not followed). A missing
 * tag gives -27, except to the information calls, which clear *exists.
 * Buffers come with their size in bytes, in and out: -22 when the value
 * does not fit, *bytes then being what it needs. */
/* Numbered tags: ids below 0xD000 (-24 above). */
int VaultApiGetTagInfo(VaultContext* context, const char16_t* path, uint16_t id, uint8_t* exists,
                       uint32_t* bytes);
int VaultApiGetTag(VaultContext* context, const char16_t* path, uint16_t id, void* buffer,
                   uint32_t* bytes);
/* Writes the tag; the object's change time follows. */
int VaultApiSetTag(VaultContext* context, const char16_t* path, uint16_t id, const void* data,
                   uint32_t bytes);
/* count tags at once, all or none; the change time moves once. */
int VaultApiSetTags(VaultContext* context, const char16_t* path, uint32_t count,
                    const uint16_t* ids, const void* const* data, const uint32_t* bytes);
int VaultApiDeleteTag(VaultContext* context, const char16_t* path, uint16_t id);
/* Untyped named tags; names compare under the vault's name case mode. Up
 * to 1024 per object (-27 when all are taken). */
int VaultApiGetNamedTagInfo(VaultContext* context, const char16_t* path, const char16_t* name,
                            uint8_t* exists, uint32_t* bytes);
int VaultApiGetNamedTag(VaultContext* context, const char16_t* path, const char16_t* name,
                        void* buffer, uint32_t* bytes);
int VaultApiSetNamedTag(VaultContext* context, const char16_t* path, const char16_t* name,
                        const void* data, uint32_t bytes);
int VaultApiDeleteNamedTag(VaultContext* context, const char16_t* path, const char16_t* name);
/* Typed named tags, a name space apart from the untyped ones. Data types:
 * 1 boolean, 2 UTF-16 text, 3 FileTicks, 4 integer, 5 8-bit text. A get of
 * a tag stored with another type gives -39. Texts read back terminated;
 * their *bytes count the terminator. */
int VaultApiGetTypedTagInfo(VaultContext* context, const char16_t* path, const char16_t* name,
                            uint8_t* exists, uint8_t* data_type);
int VaultApiSetBooleanTag(VaultContext* context, const char16_t* path, const char16_t* name,
                          uint8_t value);
int VaultApiGetBooleanTag(VaultContext* context, const char16_t* path, const char16_t* name,
                          uint8_t* value);
int VaultApiSetStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                         const char16_t* text);
int VaultApiGetStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                         char16_t* buffer, uint32_t* bytes);
int VaultApiSetAnsiStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                             const char* text);
int VaultApiGetAnsiStringTag(VaultContext* context, const char16_t* path, const char16_t* name,
                             char* buffer, uint32_t* bytes);
int VaultApiSetDateTag(VaultContext* context, const char16_t* path, const char16_t* name,
                       uint64_t ticks);
int VaultApiGetDateTag(VaultContext* context, const char16_t* path, const char16_t* name,
                       uint64_t* ticks);
int VaultApiSetIntegerTag(VaultContext* context, const char16_t* path, const char16_t* name,
                          int64_t value);
int VaultApiGetIntegerTag(VaultContext* context, const char16_t* path, const char16_t* name,
                          int64_t* value);
int VaultApiDeleteTypedTag(VaultContext* context, const char16_t* path, const char16_t* name);
/* Enumerations of an object's untyped or typed named tags. Flags: 1 fetch
 * the values. *handle is set only when a first tag was found (-27 when
 * none); *info then holds it. Next fills *info with the following tag;
 * after the last it gives -27 and frees and clears *handle. A handle of
 * another vault, or of one that closed since, gives -29 and is freed and
 * cleared. Close frees *handle (may be null) and the texts of *info; an
 * enumeration that is left unfinished must be closed. */
int VaultApiEnumNamedTags(VaultContext* context, const char16_t* path, uint32_t flags,
                          TagSearchHandle** handle, TagInfo* info);
int VaultApiEnumTypedTags(VaultContext* context, const char16_t* path, uint32_t flags,
                          TagSearchHandle** handle, TagInfo* info);
int VaultApiTagEnumNext(VaultContext* context, TagSearchHandle** handle, TagInfo* info);
int VaultApiTagEnumClose(VaultContext* context, TagSearchHandle** handle, TagInfo* info);

/* Host directory trees copied into and out of the vault. Flags: bits 0-1
 * for an existing target file, 0 keep it, 1 replace it when the source is
 * newer, 2 always; 0x20000 the start directory's subdirectories too,
 * 0x10000 every depth; 0x40000000 the copy hooks' item hook for every item.
 * The mask ('*', '?'; null for all) chooses files. Host links and entries
 * that are neither files nor directories are skipped, and nothing is
 * written through a host link below the host directory: one there gives
 * ELOOP or ENOTDIR. A name that cannot pass unchanged (a host name with
 * ':', a backslash or the vault's separator; a vault name that is empty,
 * "." or "..", or holds '/' or a backslash) gives -13. The first error
 * ends the operation; a stop through the progress hook gives -26. A file
 * whose copy failed or stopped is removed. Progress: (data, 17, item path,
 * done, total, -1, stop byte) after each item and each piece of an import,
 * 18 for a piece of an export's file; done and total are bytes shifted
 * right until the total is below 0x7FFFFFFF. */
typedef int (*VaultApiCopyProgressHook)(void* data, int operation, const char16_t* item,
                                        uint64_t done, uint64_t total, int can_stop, uint8_t* stop);
/* New vault files get the encryption and compression given (neither
 * EncryptionMode nor password: the vault's defaults for new files). */
int VaultApiImport(VaultContext* context, const char16_t* host_directory,
                   const char16_t* vault_directory, const char16_t* mask, uint32_t flags,
                   uint8_t encryption, const void* password, uint32_t password_length,
                   uint8_t compression, uint8_t level, uint8_t blocks_per_cluster,
                   void* progress_data, VaultApiCopyProgressHook progress);
/* Vault files are opened with the password given. */
int VaultApiExport(VaultContext* context, const char16_t* vault_directory,
                   const char16_t* host_directory, const char16_t* mask, uint32_t flags,
                   const void* password, uint32_t password_length, void* progress_data,
                   VaultApiCopyProgressHook progress);

/* Reserved queries: empty results (0, or an empty text when the buffer
 * holds a unit); 0. */
int VaultApiReservedQuery(VaultContext* context, uint32_t* value);
int VaultApiReservedQuery2(VaultContext* context, uint32_t* value);
int VaultApiReservedQuery64(VaultContext* context, uint64_t* value);
int VaultApiReservedQueryText(VaultContext* context, char16_t* buffer, uint32_t buffer_bytes);

/* Text conversions between UTF-16 and the locale's code set (as the
 * environment named it at load) or 32-bit text. With allocate, *out
 * receives a new buffer (VaultApiFree) and *bytes (may be null) its bytes,
 * terminator included; a buffer *out held already must be null or the
 * engine's, and is freed once the new one is made (locale to UTF-16 only).
 * Without allocate, *bytes is the capacity of *out: at most that much is
 * copied (cut texts are not terminated) and *bytes receives the bytes the
 * whole text needs. A text that does not convert fails with nothing
 * delivered: EILSEQ or EINVAL. */
int VaultApiTextFromLocale(const char* text, char16_t** out, uint32_t* bytes, uint8_t allocate);
int VaultApiTextToLocale(const char16_t* text, char** out, uint32_t* bytes, uint8_t allocate);
int VaultApiTextFromUcs4(const char32_t* text, char16_t** out, uint32_t* bytes, uint8_t allocate);
int VaultApiTextToUcs4(const char16_t* text, char32_t** out, uint32_t* bytes, uint8_t allocate);
/* Units before the terminator; 0 for null. */
size_t VaultApiTextLength(const char16_t* text);
/* At most n units, stopping after a terminator; not terminated when n
 * units were copied. 0. */
int VaultApiTextCopy(char16_t* destination, const char16_t* source, size_t n);
/* A new copy of the text's first n units (fewer when it ends before) and a
 * terminator; -19 without memory. */
int VaultApiTextDuplicate(char16_t** out, const char16_t* text, size_t n);
/* Frees a buffer the engine allocated for the caller; null is accepted. */
int VaultApiFree(void* buffer);
/* *out is the path with every '/', '\\' and separator turned into the
 * separator: the path itself when it holds none (nothing to free), else a
 * new copy for VaultApiFree. */
int VaultApiConvertSeparators(const char16_t* path, const char16_t** out, char16_t separator);
/* FileTicks (100-ns intervals since 1601-01-01 UTC) and calendar dates,
 * 1601-01-01 to 9999-12-31. An invalid date gives the value -1 (all ones);
 * both return 0. */
int VaultApiTicksToDate(uint64_t ticks, uint16_t* year, uint16_t* month, uint16_t* day,
                        uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* millisecond);
int VaultApiTicksFromDate(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                          uint16_t minute, uint16_t second, uint16_t millisecond, uint64_t* ticks);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* CORVENNA_VAULT_API_VAULT_C_API_H_ */
