// DataStream: the data of one file object (or alternate stream) while any
// handle or operation uses it, attached to the object's ObjectNode. It keeps
// in-memory copies of the object's data records, chooses how the data is
// stored, runs its own transaction for data changes (finished at each
// flush) and caches data in cluster buffers (cluster_buffer.h).
//
// Storage modes: 1 empty (no data records); 2 inline (the data is record
// 0xF010 in the header page); 3 paged (data blocks reached through the
// block map named by record 0xF102; block_map.h).
//
// Threads: all stream state is guarded by the owner node's object lock,
// which every stream-level call expects held. The object-level calls take
// the lock themselves. The file-password hook runs with the lock released
// (stream_keys.h).
#ifndef CORVENNA_VAULT_OBJECTS_DATA_STREAM_H_
#define CORVENNA_VAULT_OBJECTS_DATA_STREAM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/time_helpers.h"
#include "vault/objects/block_map.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/object_node.h"
#include "vault/storage/key_record.h"
#include "vault/storage/transactions.h"
#include "vault/storage/u32_hash_table.h"

namespace corvenna {

struct ClusterBuffer;
struct FileHandle;

enum StreamMode : uint32_t {
  kStreamEmpty = 1,
  kStreamInline = 2,
  kStreamPaged = 3,
};

enum DataStreamFlag : uint32_t {
  kStreamLoaded = 1,
  kStreamOwnTransaction = 2,
  kStreamPacked = 4,  // blocks are laid out in clusters (compression on, or a rewrite)
  kStreamInlineEncrypted = 8,
  kStreamRootDirty = 0x10,
  kStreamModeChanged = 0x20,
  kStreamInlineDirty = 0x40,
  kStreamRecordDirty = 0x80,
  kStreamEncryptionDirty = 0x100,
  kStreamCompressionDirty = 0x200,
  kStreamModificationExplicit = 0x400,
  kStreamChangeExplicit = 0x800,
  kStreamDataInPlace = 0x1000,   // present blocks rewritten since the last commit
  kStreamRecordStored = 0x2000,  // the object has a 0xF002 record
};

// The passwords an attach may open an encrypted file with, and how else it
// may get its key. Passwords are byte strings exactly as given.
struct StreamPasswords {
  const uint8_t* password = nullptr;
  uint32_t length = 0;
  const uint8_t* second = nullptr;
  uint32_t second_length = 0;
  uint8_t use_key_cache = 1;
  uint8_t ask = 0;                      // the file-password hook may be called
  const char16_t* file_name = nullptr;  // for the hook; kept for a later ask
};

struct alignas(32) DataStream {
  HashMapU32Item item;  // key: the block-map root, in the registry's stream map
  uint8_t in_stream_map = 0;
  ObjectNode* owner = nullptr;
  Transaction* transaction = nullptr;  // own, or the caller's while lent
  uint32_t payload = 0;                // page size - 32
  uint32_t users = 0;                  // attachments: handles and operations
  int pending_error = 0;               // returned by later handle calls and the close
  uint32_t deny_read = 0;              // handles denying reads
  uint32_t deny_write = 0;             // handles denying writes
  uint32_t mode = kStreamEmpty;
  std::vector<uint8_t> inline_data;  // size: the inline buffer size (a multiple of 32)
  DataStreamRecord record{};         // 0xF002 copy; allocated / stored follow the map
  EncryptionRecord encryption{};     // 0xF003 copy
  CompressionRecord compression{0, 0, 1};
  BlockMap map{};                     // root, counts; map.root is the stream-map key
  ClusterBuffer* clusters = nullptr;  // newest first
  uint32_t cluster_count = 0;
  FileHandle* handles = nullptr;
  uint32_t handle_count = 0;
  FileTicks pending_modification = 0;  // 0: none
  FileTicks pending_change = 0;
  uint32_t saved_root = 0;  // the root before a relocation not yet committed
  KeyPair keys{};
  std::u16string file_name;  // to ask for the password at the first data access
  uint32_t password_depth = 0;
  uint32_t flags = 0;  // DataStreamFlag
  // Rewrite-all in progress: the old map, freed at the stream's commit.
  BlockMap retired_map{};
  // New data pages marked but not yet written: consecutive page numbers
  // from run_first, written together (run_buffer stages them).
  uint32_t run_first = 0;
  uint32_t run_count = 0;
  uint8_t* run_buffer = nullptr;
};

// Stream level: the caller holds the owner's object lock.

// A zeroed stream for node, its payload from the vault's page size. -19.
int DataStreamCreate(ObjectNode* node, DataStream** stream);
// Flushes first when the stream still has a transaction (keeping the first
// error), leaves the stream map, wipes the keys and frees the stream.
int DataStreamFree(DataStream* stream);
// Before any access: starts the own transaction when there is none (node
// flag 16 set) and loads the stream when not loaded.
int DataStreamBegin(DataStream* stream);
// Flushes the stream's own work, then runs it in the caller's transaction
// (flag 16 set), or with none clears flag 16.
int DataStreamLendTransaction(DataStream* stream, Transaction* transaction);
// Ends an own transaction: commit when result is 0, else rollback.
int DataStreamFinish(DataStream* stream, int result);
// Reads the data records into the copies; -3 (diagnostics 13684, 13688)
// for inline data shorter than recorded or beside a block map.
int DataStreamLoad(DataStream* stream);

// -11 at or past the end; a read crossing it returns the bytes before it.
int DataStreamRead(DataStream* stream, uint64_t offset, void* buffer, uint32_t length,
                   uint32_t* bytes_read);
// Extends the file when the range passes its end.
int DataStreamWrite(DataStream* stream, uint64_t offset, const void* data, uint32_t length,
                    uint32_t* bytes_written);
int DataStreamZeroRange(DataStream* stream, uint64_t from, uint64_t to);
// With allocation_only the allocation grows without moving a smaller
// logical size, and a size below the logical size truncates.
int DataStreamSetSize(DataStream* stream, uint64_t size, uint8_t allocation_only);
// Writes every cluster again under the current compression and keys. Until
// the stream's commit every old block stays untouched: the data goes to a
// new block map, swapped in at commit, and a failure leaves the file as it
// was. -25 when the vault has no room for the copy.
int DataStreamRewriteAll(DataStream* stream);
int DataStreamSetCompression(DataStream* stream, uint8_t method, uint8_t level,
                             uint8_t blocks_per_cluster);
int DataStreamFlushMetadata(DataStream* stream);
// Flushes clusters and records and finishes an own transaction. After a
// failure the stream reloads at its next use, and the error stays pending
// for every handle until the stream is freed.
int DataStreamFlush(DataStream* stream, uint8_t keys_needed);

uint64_t DataStreamLogicalSize(const DataStream* stream);
// Allocated bytes as the sizes of the fixed records count them.
uint64_t DataStreamAllocatedBytes(const DataStream* stream);

// Used by the cluster buffers.
// Blocks per cluster: the compression setting, 1 without compression.
uint32_t DataStreamClusterBlocks(const DataStream* stream);
// Decrypts the inline buffer in place when it still holds the stored form.
int DataStreamInlinePlain(DataStream* stream);
// Whether the vault's storage can be flushed before a commit, so that data
// pages written in place need no sync of their own.
bool DataStreamCanFlushStorage(const DataStream* stream);

// Object level: each takes the object lock for its whole run.

// Attaches the node's stream (creating and loading it when there is none)
// and opens it with the passwords; returns the stream's pending error. On
// success one more node reference and one more stream user. caller: a
// transaction the stream runs in, or null for its own.
int ObjectAttachStream(ObjectNode* node, const StreamPasswords& passwords, Transaction* caller,
                       DataStream** stream);
// One user less; with none left (or force) trims the clusters to the
// handles and flushes; with none left frees the stream (flags 8 and 16
// cleared). Then releases the node, and its parent when it held one (flag
// 4). *node becomes null. Returns the first error, pending included.
int ObjectDetachStream(ObjectNode** node, uint8_t keys_needed, uint8_t force, int pending);
// The same for a caller that holds the node's object lock, which it leaves
// before the releases: a stream found through its owner under that lock is
// detached from the same owner, whatever an exchange does once it is left.
int ObjectDetachStreamLocked(ObjectNode** node, uint8_t keys_needed, uint8_t force, int pending);

int ObjectSetFileSize(ObjectNode* node, Transaction* transaction, uint64_t size,
                      uint8_t allocation_only, const StreamPasswords& passwords);
int ObjectSetFileCompression(ObjectNode* node, Transaction* transaction, uint8_t method,
                             uint8_t level, uint8_t blocks_per_cluster,
                             const StreamPasswords& passwords);

// Moving a stream between objects: unbind takes it off node in the
// transaction (restored to node on rollback); bind attaches it to target
// and flushes data and records into it.
int ObjectUnbindStream(ObjectNode* node, Transaction* transaction, DataStream** stream);
int ObjectBindStream(ObjectNode* target, Transaction* transaction, DataStream* stream);

// -21 when the object is not a link. The target without its terminator.
int ObjectReadLinkTarget(ObjectNode* node, Transaction* transaction, std::u16string* target);
// Stores the target and its terminator inline (0xF011) when it fits in the
// header page, else in a page chain named by 0xF103; the other form goes.
int ObjectWriteLinkTarget(ObjectNode* node, Transaction* transaction, const char16_t* text,
                          uint32_t length);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_DATA_STREAM_H_
