/*
 * Keeps a file's data stream: the bytes live inline in the object's header page, in blocks reached
 * through a block map, or nowhere while the file is empty. Reads, writes and size changes first
 * make sure of a transaction, the loaded records and the keys, then work on cluster buffers and
 * in-memory copies and mark what is dirty. A flush writes the clusters, then the metadata, and
 * ends the transaction if the stream owns it; after a failure the copies are dropped and the error
 * is kept for the handles. The object-level functions attach a stream to its node, count its users
 * and free it after the last.
 */
#include "vault/objects/data_stream.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "crypto/secure_wipe.h"
#include "vault/objects/cluster_buffer.h"
#include "vault/objects/engine_diagnostics.h"
#include "vault/objects/object_records.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/stream_crypto.h"
#include "vault/objects/stream_keys.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/file_times.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

TransactionManager* ManagerOf(const DataStream* stream) {
  return stream->owner->registry->manager;
}

const CryptoContext* CryptoOf(const DataStream* stream) {
  return stream->owner->registry->crypto;
}

// Keeps the registry's stream map keyed by the block-map root of a paged
// stream; any other stream is not in it.
void StreamMapFollow(DataStream* stream, uint32_t root) {
  ObjectRegistry* registry = stream->owner->registry;
  if (registry == nullptr || registry->streams.buckets == nullptr) return;
  PlatMutexGuard guard(&registry->mutex);
  if (stream->in_stream_map != 0 && stream->item.key == root) return;
  // The entry is taken out while item.key still holds the old root; the assignment below
  // overwrites both the key and the link.
  if (stream->in_stream_map != 0) HashMapU32Remove(&registry->streams, &stream->item);
  stream->in_stream_map = 0;
  if (root == 0) return;
  stream->item = {nullptr, root};
  // A failed insert is not reported. in_stream_map stays 0, so the next call with a root tries
  // again.
  if (HashMapU32Insert(&registry->streams, &stream->item) == kVaultOk) stream->in_stream_map = 1;
}

void StreamMapSync(DataStream* stream) {
  StreamMapFollow(stream, stream->mode == kStreamPaged ? stream->map.root : 0);
}

// Records where the load failed and returns kVaultCorrupted, so that a check can return the call
// directly.
int ReportLoad(DataStream* stream, uint16_t site) {
  DiagnosticReport(ManagerOf(stream)->diagnostics, 0, kDiagnosticAreaStreamLoad, site,
                   stream->owner->Key());
  return kVaultCorrupted;
}

// The most that the one-byte block count of a compression record can hold. It bounds what packed
// inline data may claim to expand to.
constexpr uint32_t kMaxClusterBlocks = 255;
constexpr uint32_t kStreamDataBytes = kStreamRecordSize - kRecordHeadSize;
constexpr uint32_t kEncryptionDataBytes = kEncryptionRecordSize - kRecordHeadSize;
constexpr uint32_t kCompressionDataBytes = kCompressionRecordSize - kRecordHeadSize;

int LoadStreamRecord(DataStream* stream) {
  std::array<uint8_t, kStreamDataBytes> data{};
  bool found = false;
  uint32_t page = 0;
  Transaction* transaction = stream->transaction;
  int result =
      RecordReadUntouched(stream->owner, transaction, kRecordDataStream, &found, data, &page);
  if (result != kVaultOk) return result;
  const uint8_t* b = data.data();
  stream->record = {LoadLe64(b), LoadLe32(b + 8), LoadLe32(b + 12), LoadLe16(b + 16),
                    b[18],       b[19],           LoadLe32(b + 20)};
  // ChooseMode needs this flag: a stream record not yet stored must still find room in the header
  // page beside the inline data.
  stream->flags =
      found ? stream->flags | kStreamRecordStored : stream->flags & ~kStreamRecordStored;
  // A key id of zero stands for the object's own id. The info record is read only when the node
  // does not know that id yet; info itself is not used, what counts is owner->object_id
  // afterwards.
  if (stream->record.key_id != 0) return kVaultOk;
  if (stream->owner->object_id == 0) {
    ObjectInfoRecord info{};
    result = ObjectReadInfo(stream->owner, transaction, &info);
  }
  stream->record.key_id = stream->owner->object_id;
  return result;
}

int LoadEncryptionRecord(DataStream* stream) {
  std::array<uint8_t, kEncryptionDataBytes> data{};
  bool found = false;
  uint32_t page = 0;
  int result = RecordReadUntouched(stream->owner, stream->transaction, kRecordEncryption, &found,
                                   data, &page);
  stream->encryption.mode = data[0];
  std::memcpy(stream->encryption.password_hash.data(), data.data() + 4, kPasswordHashBytes);
  // The local copy holds the password hash, so it is wiped before the function can return.
  SecureWipe(data.data(), data.size());
  // Keys that are ready survive a reload, so no password is needed again. Otherwise the pair is
  // started afresh for the mode just read.
  if (result == kVaultOk && stream->keys.ready != kKeysReady) {
    KeyPairFree(&stream->keys);
    KeyPairInit(&stream->keys, stream->encryption.mode);
  }
  return result;
}

int LoadCompressionRecord(DataStream* stream) {
  std::array<uint8_t, kCompressionDataBytes> data{};
  bool found = false;
  uint32_t page = 0;
  int result = RecordReadUntouched(stream->owner, stream->transaction, kRecordCompression, &found,
                                   data, &page);
  stream->compression = found ? CompressionRecord{data[0], data[1], data[2]}
                              : CompressionRecord{kCompressionNone, 0, 1};
  // The flag is only set here, not cleared; DataStreamLoad has dropped it before the records are
  // read.
  if (stream->compression.method != kCompressionNone) stream->flags |= kStreamPacked;
  return result;
}

int LoadDataRecords(DataStream* stream, bool* has_inline, uint32_t* root, uint32_t* owner) {
  stream->inline_data.clear();
  // Both the inline record and the block-map reference are read, even when the first is found, so
  // that ChooseLoadedMode can refuse a file that has both.
  int result = ObjectReadRecordAlloc(stream->owner, stream->transaction, kRecordInlineData,
                                     has_inline, &stream->inline_data);
  if (result != kVaultOk) return result;
  std::array<uint8_t, 4> reference{};
  bool found = false;
  result = RecordReadUntouched(stream->owner, stream->transaction, kRecordBlockMap, &found,
                               reference, owner);
  *root = found ? LoadLe32(reference.data()) : 0;
  return result;
}

bool Encrypted(const DataStream* stream) {
  return EncryptionAlgorithm(stream->encryption.mode) != 0;
}

// The mode from what the records hold; inline data must cover its length
// and may not stand beside a block map.
int ChooseLoadedMode(DataStream* stream, bool has_inline, uint32_t root, uint32_t owner) {
  // The payload is the page size less the 32 bytes of page head. With 4096-byte pages the limit
  // below is 4096 for plain inline data and 255 x 4064 = 1036320 for packed data.
  uint32_t page_size = stream->payload + 32;
  if (has_inline) {
    // Packed inline data expands to at most one cluster.
    uint64_t limit = stream->record.inline_method != kCompressionNone
                         ? uint64_t{kMaxClusterBlocks} * stream->payload
                         : page_size;
    if (stream->inline_data.size() < stream->record.inline_length)
      return ReportLoad(stream, kDiagnosticSiteInlineDataShort);
    if (root != 0) return ReportLoad(stream, kDiagnosticSiteInlineDataAndBlockMap);
    if (stream->record.logical_size > limit)
      return ReportLoad(stream, kDiagnosticSiteInlineDataShort);
    stream->mode = kStreamInline;
    // The bytes were loaded as stored. The flag says they are still encrypted, until
    // DataStreamInlinePlain decrypts them in place.
    if (Encrypted(stream)) stream->flags |= kStreamInlineEncrypted;
    return kVaultOk;
  }
  stream->map.owner = owner;
  if (root == 0) {
    stream->mode = kStreamEmpty;
    return kVaultOk;
  }
  // A map with a root must cover at least one block and cannot store more blocks than it covers.
  // Both counts come from the stream record and go into the map below, so they are checked first.
  if (stream->record.allocated_blocks == 0 ||
      stream->record.stored_blocks > stream->record.allocated_blocks)
    return ReportLoad(stream, kDiagnosticSiteInlineDataAndBlockMap);
  stream->mode = kStreamPaged;
  stream->map = {root,
                 owner,
                 stream->record.allocated_blocks,
                 stream->record.stored_blocks,
                 0,
                 static_cast<uint8_t>(Encrypted(stream) ? 1 : 0),
                 0};
  return kVaultOk;
}

// Returns the stream to its unloaded state. With the flags at zero the next DataStreamBegin reads
// the records again; unsaved times and their explicit marks are lost too.
void ResetCopies(DataStream* stream) {
  ClusterFreeAll(stream);
  StreamMapFollow(stream, 0);
  // With an encryption change still unwritten, the keys may belong to the setting that is being
  // dropped. Otherwise they match the stored records and stay for the next load.
  if ((stream->flags & kStreamEncryptionDirty) != 0) KeyPairFree(&stream->keys);
  stream->record = {};
  stream->encryption = {};
  stream->compression = {kCompressionNone, 0, 1};
  stream->map = {};
  stream->retired_map = {};
  stream->inline_data.clear();
  stream->mode = kStreamEmpty;
  stream->flags = 0;
  stream->pending_modification = 0;
  stream->pending_change = 0;
}

void TouchModification(DataStream* stream) {
  // A time marked explicit is left alone, so that a later write does not replace it with the
  // current time. TouchChange keeps the same rule.
  if ((stream->flags & kStreamModificationExplicit) == 0) stream->pending_modification = TicksNow();
}

void TouchChange(DataStream* stream) {
  if ((stream->flags & kStreamChangeExplicit) == 0) stream->pending_change = TicksNow();
}

// The order matters: beginning loads the encryption record, and its mode decides which keys are
// needed.
int PrepareAccess(DataStream* stream) {
  int result = DataStreamBegin(stream);
  if (result == kVaultOk) result = DataStreamEnsureKeys(stream);
  return result;
}

bool BlocksOverflow(const DataStream* stream, uint64_t size) {
  return (size + stream->payload - 1) / stream->payload > kBlockMapMaxBlocks;
}

uint64_t ClusterBytes(const DataStream* stream) {
  return uint64_t{DataStreamClusterBlocks(stream)} * stream->payload;
}

// Loads the cluster and marks it dirty without changing a byte. The next flush then stores it
// again under the mode and size in force by then, which is how data moves from inline storage to
// blocks.
int MarkForRewrite(DataStream* stream, uint64_t offset) {
  ClusterBuffer* buffer = nullptr;
  int result = ClusterGet(stream, offset, &buffer);
  if (result == kVaultOk) buffer->flags |= kClusterDirty;
  return result;
}

int FitsInHeader(DataStream* stream, uint64_t length, bool* fits) {
  *fits = false;
  // Lengths above the record limit are answered before the cast to 32 bits below can cut them.
  if (length > kRecordMaximumData) return kVaultOk;
  return ObjectFitsInHeaderPage(stream->owner, stream->transaction, kRecordInlineData,
                                static_cast<uint32_t>(length), kRecordBlockMap, fits);
}

int ChooseMode(DataStream* stream, uint64_t size, uint32_t* mode) {
  *mode = kStreamEmpty;
  if (size == 0) return kVaultOk;
  // Inline data takes room in steps of 32 bytes: 100 bytes count as (100 + 31) & ~31 = 128, plus
  // the stream record when that is not stored yet.
  uint64_t length = ((size + 31) & ~uint64_t{31}) +
                    ((stream->flags & kStreamRecordStored) != 0 ? 0 : kStreamRecordSize);
  bool fits = false;
  int result = FitsInHeader(stream, length, &fits);
  *mode = !fits ? kStreamPaged : stream->mode == kStreamEmpty ? kStreamInline : stream->mode;
  return result;
}

void SetMode(DataStream* stream, uint32_t mode) {
  if (stream->mode == mode) return;
  stream->mode = mode;
  // The mode flag makes the next metadata flush run DropLeftStorage, which removes what the former
  // mode stored.
  stream->flags |= kStreamModeChanged | kStreamRecordDirty;
}

// Turns the map's own change mark into the stream's dirty flags and clears it, so the root
// reference and the block counts are written at the next metadata flush.
void NoteMapChange(DataStream* stream) {
  if (stream->map.changed == 0) return;
  stream->map.changed = 0;
  stream->flags |= kStreamRootDirty | kStreamRecordDirty;
}

int ResizeMap(DataStream* stream, uint64_t size) {
  int result = BlockmapResize(stream->transaction, &stream->map, size);
  // Done after a failed resize too, as the map may have changed before the failure.
  NoteMapChange(stream);
  return result;
}

int TellBuffers(DataStream* stream, uint64_t old_size, uint64_t new_size) {
  int result = kVaultOk;
  for (ClusterBuffer* buffer = stream->clusters; buffer != nullptr && result == kVaultOk;
       buffer = buffer->next)
    result = ClusterNewEnd(buffer, old_size, new_size);
  return result;
}

// Loads what must be rewritten before the end moves: the cluster holding
// the old end when growing (its tail becomes zeros, a packed cluster
// grows), the cluster the new end cuts when shrinking.
int PrepareEndMove(DataStream* stream, uint64_t old_size, uint64_t new_size) {
  uint64_t cluster = ClusterBytes(stream);
  // With plain blocks of 4064 bytes, growing from 5000 loads the second block, since 936 of its
  // bytes are in use; growing from 8128 starts on a block boundary and loads nothing.
  if (new_size > old_size)
    return old_size % cluster != 0 ? MarkForRewrite(stream, old_size) : kVaultOk;
  // A packed cluster cut by the new end must be stored again at its new
  // length; a plain block keeps its bytes until growth zeroes them.
  if (new_size % cluster == 0 || stream->compression.method == kCompressionNone) return kVaultOk;
  return MarkForRewrite(stream, new_size);
}

int MoveEnd(DataStream* stream, uint64_t size);

// Allocation alone: a size the header page cannot hold moves the data to
// blocks and sizes the map; inline data needs no reservation.
int GrowAllocation(DataStream* stream, uint64_t size) {
  // DataStreamSetSize comes here only with a size not below the logical one, so the file is empty
  // already. MoveEnd then gives back blocks that an earlier reservation left.
  if (size == 0) return MoveEnd(stream, 0);
  uint32_t mode = kStreamEmpty;
  int result = ChooseMode(stream, size, &mode);
  if (result != kVaultOk || (mode != kStreamPaged && stream->mode != kStreamPaged)) return result;
  // Inline bytes are loaded before SetMode, while the mode still says where they are. The dirty
  // mark then carries them into blocks at the next flush.
  if (stream->mode != kStreamPaged && stream->record.logical_size != 0)
    result = MarkForRewrite(stream, 0);
  if (result != kVaultOk) return result;
  SetMode(stream, kStreamPaged);
  // Sized to the request, so a smaller reservation than before lowers the map as well, but not
  // below the logical size.
  result = ResizeMap(stream, std::max<uint64_t>(size, stream->record.logical_size));
  TouchChange(stream);
  return result;
}

// The steps depend on their order: clusters that must be stored again are loaded while the old
// size and mode hold, then the size changes, the buffers are told, the map is resized, and the
// mode changes last. TellBuffers may flush a buffer, and does so with the old mode still in force.
int MoveEnd(DataStream* stream, uint64_t size) {
  uint64_t old_size = stream->record.logical_size;
  int result = PrepareEndMove(stream, old_size, size);
  uint32_t mode = kStreamEmpty;
  if (result == kVaultOk) result = ChooseMode(stream, size, &mode);
  if (result == kVaultOk && mode != stream->mode && mode != kStreamEmpty)
    result = MarkForRewrite(stream, 0);
  if (result != kVaultOk) return result;
  stream->record.logical_size = size;
  stream->flags |= kStreamRecordDirty;
  result = TellBuffers(stream, old_size, size);
  // A truncation takes the blocks beyond the end at once, whatever the
  // mode becomes: what they held must not come back with a later growth.
  uint64_t allocated = uint64_t{stream->map.block_count} * stream->payload;
  // The test for size 0 covers an empty file with reserved blocks: its size does not shrink, yet
  // its map has to go.
  bool shrinks = (size < old_size || size == 0) && stream->map.root != 0;
  // Growth within blocks already reserved leaves the map alone: 16 blocks of 4064 bytes cover
  // 65024, so moving the end to 60000 needs no resize.
  if (result == kVaultOk && (shrinks || (mode == kStreamPaged && size > allocated)))
    result = ResizeMap(stream, size);
  if (result != kVaultOk) return result;
  SetMode(stream, mode);
  TouchModification(stream);
  TouchChange(stream);
  return kVaultOk;
}

// --- Flush of the metadata ---------------------------------------------------

int DropLeftStorage(DataStream* stream) {
  Transaction* transaction = stream->transaction;
  int result = kVaultOk;
  // The two tests are not alternatives: an emptied stream is neither inline nor paged and loses
  // both kinds of storage.
  if (stream->mode != kStreamInline) {
    stream->inline_data.clear();
    stream->flags &= ~(kStreamInlineDirty | kStreamInlineEncrypted);
    result = ObjectDeleteRecord(stream->owner, transaction, kRecordInlineData, 0, kVaultOk);
  }
  if (result == kVaultOk && stream->mode != kStreamPaged) {
    // The blocks are freed while the map still has its root; only then are the reference record
    // and the copy of the map dropped.
    if (stream->map.root != 0) result = BlockmapFree(transaction, &stream->map);
    if (result == kVaultOk)
      result = ObjectDeleteRecord(stream->owner, transaction, kRecordBlockMap, 0, kVaultOk);
    StreamMapFollow(stream, 0);
    stream->map = {};
    // The stored block counts no longer hold, so the stream record must be written again. The root
    // mark is cleared because there is no root left to refer to.
    stream->flags = (stream->flags | kStreamRecordDirty) & ~kStreamRootDirty;
  }
  if (result == kVaultOk) stream->flags &= ~kStreamModeChanged;
  return result;
}

int WriteInline(DataStream* stream) {
  if ((stream->flags & kStreamInlineDirty) == 0) return kVaultOk;
  uint32_t size = static_cast<uint32_t>(stream->inline_data.size());
  int result = kVaultOk;
  // Encrypts the copy in memory, which stays encrypted afterwards. The flag keeps a second flush
  // from encrypting it twice and tells DataStreamInlinePlain that there is something to undo.
  // Inline data is unit 0, and inline_length separates the data from the padding behind it.
  if (Encrypted(stream) && (stream->flags & kStreamInlineEncrypted) == 0 && size != 0) {
    result = StreamEncryptUnit(CryptoOf(stream), &stream->keys, stream->inline_data.data(),
                               std::min<uint32_t>(stream->record.inline_length, size), size, 0,
                               stream->record.key_id);
    if (result != kVaultOk) return result;
    stream->flags |= kStreamInlineEncrypted;
  }
  result = ObjectSetRecord(stream->owner, stream->transaction, kRecordInlineData,
                           stream->inline_data, 0);
  if (result == kVaultOk) stream->flags &= ~kStreamInlineDirty;
  return result;
}

int WriteRoot(DataStream* stream) {
  if ((stream->flags & kStreamRootDirty) == 0) return kVaultOk;
  int result = ObjectSetReferenceRecord(stream->owner, stream->transaction, kRecordBlockMap,
                                        stream->map.root);
  // The root names the record page that holds its reference as its owner.
  std::array<uint8_t, 4> reference{};
  bool found = false;
  // The owner is read back after the write because storing the reference may have put the record
  // in another page.
  if (result == kVaultOk)
    result = RecordReadUntouched(stream->owner, stream->transaction, kRecordBlockMap, &found,
                                 reference, &stream->map.owner);
  if (result != kVaultOk) return result;
  stream->flags &= ~kStreamRootDirty;
  // A new root is a new key in the registry's stream map, so the entry is moved once the reference
  // is stored.
  StreamMapSync(stream);
  return kVaultOk;
}

int WriteStreamRecord(DataStream* stream) {
  if ((stream->flags & kStreamRecordDirty) == 0) return kVaultOk;
  DataStreamRecord& record = stream->record;
  bool paged = stream->mode == kStreamPaged;
  // The counts are taken from the map only now, so changes during the transaction need just mark
  // the record dirty.
  record.allocated_blocks = paged ? stream->map.block_count : 0;
  record.stored_blocks = paged ? stream->map.stored_blocks : 0;
  if (stream->mode != kStreamInline) {
    record.inline_length = 0;
    record.inline_method = 0;
    record.inline_level = 0;
  }
  int result =
      ObjectSetRecordImage(stream->owner, stream->transaction, EncodeStreamRecord(record), 0);
  if (result == kVaultOk)
    stream->flags = (stream->flags & ~kStreamRecordDirty) | kStreamRecordStored;
  return result;
}

int WriteSettingRecords(DataStream* stream) {
  ObjectNode* node = stream->owner;
  Transaction* transaction = stream->transaction;
  int result = kVaultOk;
  if ((stream->flags & kStreamEncryptionDirty) != 0) {
    // Without a record the attribute goes too: a plain stream moved to an
    // encrypted file must not leave it asking for a key.
    result = stream->encryption.mode == 0
                 ? ObjectDeleteRecord(node, transaction, kRecordEncryption, 0, kVaultOk)
                 : ObjectWriteEncryptionRecord(node, transaction, stream->encryption);
    if (result == kVaultOk && stream->encryption.mode == 0)
      result = ObjectChangeAttributes(node, transaction, 0, kAttrEncrypted);
    if (result != kVaultOk) return result;
    stream->flags &= ~kStreamEncryptionDirty;
  }
  // No compression is stored as no record at all; LoadCompressionRecord reads that back as method
  // none with clusters of one block.
  if ((stream->flags & kStreamCompressionDirty) != 0) {
    result = stream->compression.method == kCompressionNone
                 ? ObjectDeleteRecord(node, transaction, kRecordCompression, 0, kVaultOk)
                 : ObjectWriteCompressionRecord(node, transaction, stream->compression);
    if (result != kVaultOk) return result;
    stream->flags &= ~kStreamCompressionDirty;
  }
  return kVaultOk;
}

int WritePendingTimes(DataStream* stream) {
  int result = kVaultOk;
  // Zero means that no time is waiting. Both are cleared only after both updates succeed, so a
  // failure in the second keeps the first as well.
  if (stream->pending_modification != 0)
    result = ObjectUpdateTimes(stream->owner, stream->transaction, kTimeModification,
                               stream->pending_modification);
  if (result == kVaultOk && stream->pending_change != 0)
    result =
        ObjectUpdateTimes(stream->owner, stream->transaction, kTimeChange, stream->pending_change);
  if (result == kVaultOk) stream->pending_modification = stream->pending_change = 0;
  return result;
}

// DataStreamFlush calls this before it ends the transaction, so the storage is flushed ahead of
// the commit. Where the storage offers no flush, the mark is simply cleared.
int FlushStorage(DataStream* stream) {
  if ((stream->flags & kStreamDataInPlace) == 0) return kVaultOk;
  int result = kVaultOk;
  if (DataStreamCanFlushStorage(stream)) {
    VaultContext* context = stream->owner->registry->context;
    result = context->storage.flush(context->storage.handle);
  }
  if (result == kVaultOk) stream->flags &= ~kStreamDataInPlace;
  return result;
}

// --- Rewrite of all data -----------------------------------------------------

ClusterBuffer* DirtyBufferAt(DataStream* stream, uint64_t offset) {
  for (ClusterBuffer* buffer = stream->clusters; buffer != nullptr; buffer = buffer->next) {
    bool dirty =
        (buffer->flags & (kClusterLoaded | kClusterDirty)) == (kClusterLoaded | kClusterDirty);
    // The start is compared first, so the unsigned subtraction cannot wrap.
    if (dirty && offset >= buffer->offset && offset - buffer->offset < buffer->data_size)
      return buffer;
  }
  return nullptr;
}

// The bytes of [offset, offset + length) as the file holds them now: a
// dirty buffer's cluster from the buffer (what is stored there is stale,
// a packed cluster even of another length), the rest from storage.
int GatherRegion(DataStream* stream, ClusterBuffer* reader, uint64_t offset, uint8_t* out,
                 uint32_t length) {
  uint32_t done = 0;
  while (done < length) {
    uint64_t at = offset + done;
    ClusterBuffer* source = DirtyBufferAt(stream, at);
    if (source == nullptr) {
      int result = ClusterLoadPrivate(stream, reader, at);
      if (result != kVaultOk) return result;
      source = reader;
    }
    uint32_t inside = static_cast<uint32_t>(at - source->offset);
    // A source may begin before the region or end inside it, as old and new clusters differ in
    // size. Going from 16 to 4 blocks of 4064 bytes, the region at block 20 (81280) lies in the
    // old cluster at block 16 (65024): inside is 16256, and 16256 bytes are copied in one turn.
    // Going the other way takes several turns.
    uint32_t count = std::min(length - done, source->data_size - inside);
    std::memcpy(out + done, source->data.data() + inside, count);
    done += count;
  }
  return kVaultOk;
}

// During a rewrite the stream itself switches between two maps and two settings. The map not in
// use is parked here with its latest changes, so each switch must save the current one before
// loading the other.
struct RewriteState {
  BlockMap old_map;
  BlockMap new_map;
  CompressionRecord old_setting;
  CompressionRecord new_setting;
  ClusterBuffer reader;
  ClusterBuffer writer;
};

void UseOld(DataStream* stream, RewriteState* state) {
  state->new_map = stream->map;
  stream->map = state->old_map;
  stream->compression = state->old_setting;
  // Set whatever the old setting was; RewriteFrom brings the flag in line with the final setting
  // when the copying is over.
  stream->flags |= kStreamPacked;
}

void UseNew(DataStream* stream, RewriteState* state) {
  state->old_map = stream->map;
  stream->map = state->new_map;
  stream->compression = state->new_setting;
}

// The new map is the stream's map between regions.
int RewriteRegion(DataStream* stream, RewriteState* state, uint64_t offset) {
  uint32_t block = static_cast<uint32_t>(offset / stream->payload);
  // Placed while the new setting is in force, so the writer takes the size of a new cluster. Its
  // bytes are then gathered through the old map and setting.
  int result = ClusterPosition(stream, &state->writer, block);
  if (result != kVaultOk) return result;
  UseOld(stream, state);
  result = GatherRegion(stream, &state->reader, offset, state->writer.data.data(),
                        state->writer.valid_bytes);
  // Switched back even after a failed read, because RewritePaged expects the new map in the stream
  // when it cleans up.
  UseNew(stream, state);
  if (result == kVaultOk) result = ClusterRewrite(stream, &state->writer);
  return result;
}

// Copies every cluster into a new map in new pages; the old map is freed
// by this transaction, so until its commit the old blocks stand untouched.
int RewritePaged(DataStream* stream, const CompressionRecord& old_setting) {
  RewriteState state{stream->map, {}, old_setting, stream->compression, {}, {}};
  state.new_map = {0, stream->map.owner,
                   0, 0,
                   0, static_cast<uint8_t>(stream->keys.encrypting.algorithm != 0 ? 1 : 0),
                   0};
  stream->map = state.new_map;
  // As many blocks as the old map, not just enough for the logical size, so that a reservation
  // survives the rewrite.
  int result = ResizeMap(stream, uint64_t{state.old_map.block_count} * stream->payload);
  uint64_t step = ClusterBytes(stream);
  for (uint64_t offset = 0; offset < stream->record.logical_size && result == kVaultOk;
       offset += step)
    result = RewriteRegion(stream, &state, offset);
  // Only the new map is freed. The old map and setting return to the stream, whose stored blocks
  // have not been touched.
  if (result != kVaultOk) {
    BlockmapFree(stream->transaction, &stream->map);
    stream->map = state.old_map;
    stream->compression = old_setting;
    return result;
  }
  // Not earlier: until the last region was copied, GatherRegion took unsaved bytes from these
  // buffers. Now the new map holds them.
  ClusterFreeAll(stream);
  result = BlockmapFree(stream->transaction, &state.old_map);
  // The rewrite may have put small data inline. The new map made above is then surplus and is
  // freed here together with its reference record.
  if (result == kVaultOk && stream->mode != kStreamPaged) result = DropLeftStorage(stream);
  stream->flags |= kStreamRootDirty | kStreamRecordDirty;
  return result;
}

}  // namespace

uint32_t DataStreamClusterBlocks(const DataStream* stream) {
  if (stream->compression.method == kCompressionNone) return 1;
  // A stored count of zero is raised to one; as a cluster length of zero it would make
  // PrepareEndMove divide by zero.
  return std::max<uint32_t>(1, stream->compression.blocks_per_cluster);
}

// The counterpart of the encryption in WriteInline. Length, unit number and key id must be the
// same in both, or the bytes would not come back.
int DataStreamInlinePlain(DataStream* stream) {
  if ((stream->flags & kStreamInlineEncrypted) == 0) return kVaultOk;
  uint32_t size = static_cast<uint32_t>(stream->inline_data.size());
  int result = StreamDecryptUnit(CryptoOf(stream), &stream->keys, stream->inline_data.data(),
                                 std::min<uint32_t>(stream->record.inline_length, size), size, 0,
                                 stream->record.key_id);
  if (result == kVaultOk) stream->flags &= ~kStreamInlineEncrypted;
  return result;
}

bool DataStreamCanFlushStorage(const DataStream* stream) {
  const VaultContext* context = stream->owner->registry->context;
  return context != nullptr && context->storage.flush != nullptr;
}

// Makes the stream without reading a record. It becomes usable once DataStreamBegin or a lent
// transaction has loaded it.
int DataStreamCreate(ObjectNode* node, DataStream** stream) {
  *stream = nullptr;
  auto* made = new (std::nothrow) DataStream;
  if (made == nullptr) return kVaultOutOfMemory;
  made->owner = node;
  made->payload = node->registry->manager->cache->page_size - 32;
  made->map.owner = node->Key();
  KeyPairInit(&made->keys, 0);
  // Cleared so that the pair does not pass for ready before the encryption record has told the
  // mode.
  made->keys.ready = 0;
  *stream = made;
  return kVaultOk;
}

// The stream is gone afterwards even when an error is returned; the result only tells whether the
// last flush succeeded.
int DataStreamFree(DataStream* stream) {
  int result = kVaultOk;
  if (stream->transaction != nullptr) result = DataStreamFlush(stream, 0);
  ClusterFreeAll(stream);
  // Released with free, unlike the stream itself, so the run buffer must come from malloc or its
  // kin.
  free(stream->run_buffer);
  StreamMapFollow(stream, 0);
  KeyPairFree(&stream->keys);
  if (!stream->file_name.empty())
    SecureWipe(stream->file_name.data(), stream->file_name.size() * sizeof(char16_t));
  delete stream;
  return result;
}

int DataStreamBegin(DataStream* stream) {
  if (stream->transaction == nullptr) {
    Transaction* transaction = nullptr;
    int result = TxnBegin(ManagerOf(stream), &transaction, 0);
    if (result != kVaultOk) return result;
    stream->transaction = transaction;
    // Marks the transaction as the stream's own. Only then does DataStreamFinish end it; a lent
    // one is left to its lender.
    stream->flags |= kStreamOwnTransaction;
    ObjectNodeChangeFlags(stream->owner, kNodeStreamOpen, 0);
    TxnManagerSignalActivity(ManagerOf(stream));
  }
  // The loaded copies outlive a transaction, so a later one starts without reading the records
  // again.
  if ((stream->flags & kStreamLoaded) != 0) return kVaultOk;
  int result = DataStreamLoad(stream);
  if (result != kVaultOk) DataStreamFinish(stream, result);
  return result;
}

int DataStreamLendTransaction(DataStream* stream, Transaction* transaction) {
  if (stream->transaction == transaction && transaction != nullptr) return kVaultOk;
  int result = kVaultOk;
  // Work done under the former transaction is flushed before the switch, and one that the stream
  // owned is thereby ended. On failure the new transaction is not taken over.
  if (stream->transaction != nullptr) result = DataStreamFlush(stream, 0);
  if (result != kVaultOk) return result;
  stream->transaction = transaction;
  stream->flags &= ~kStreamOwnTransaction;
  uint32_t open = kNodeStreamOpen;
  ObjectNodeChangeFlags(stream->owner, transaction != nullptr ? open : 0,
                        transaction != nullptr ? 0 : open);
  // A null transaction only takes the lent one back, so nothing is loaded then.
  if (transaction != nullptr && (stream->flags & kStreamLoaded) == 0)
    result = DataStreamLoad(stream);
  return result;
}

int DataStreamFinish(DataStream* stream, int result) {
  if ((stream->flags & kStreamOwnTransaction) == 0 || stream->transaction == nullptr) return result;
  Transaction* transaction = stream->transaction;
  stream->transaction = nullptr;
  stream->flags &= ~kStreamOwnTransaction;
  ClusterForgetRun(stream);
  // The result goes in as the outcome so far and is returned as the call leaves it, so an error
  // while ending the transaction reaches the caller.
  TxnFinish(transaction, &result);
  ObjectNodeChangeFlags(stream->owner, 0, kNodeStreamOpen);
  return result;
}

int DataStreamLoad(DataStream* stream) {
  // Only the explicit time marks and the transaction's ownership survive a load. Dirty marks are
  // dropped, so unsaved changes must be flushed before a reload.
  uint32_t kept =
      stream->flags & (kStreamModificationExplicit | kStreamChangeExplicit | kStreamOwnTransaction);
  stream->flags = kept;
  stream->map = {};
  int result = LoadStreamRecord(stream);
  if (result == kVaultOk) result = LoadEncryptionRecord(stream);
  if (result == kVaultOk) result = LoadCompressionRecord(stream);
  bool has_inline = false;
  uint32_t root = 0;
  // Starts as the node's own key, so the owner has a value when no block-map record is found.
  uint32_t owner = stream->owner->Key();
  if (result == kVaultOk) result = LoadDataRecords(stream, &has_inline, &root, &owner);
  if (result == kVaultOk) result = ChooseLoadedMode(stream, has_inline, root, owner);
  // kStreamLoaded stays unset, so the next DataStreamBegin tries the load again; until then the
  // stream looks empty.
  if (result != kVaultOk) {
    stream->mode = kStreamEmpty;
    stream->map = {};
    return result;
  }
  StreamMapSync(stream);
  stream->flags |= kStreamLoaded;
  return kVaultOk;
}

int DataStreamRead(DataStream* stream, uint64_t offset, void* buffer, uint32_t length,
                   uint32_t* bytes_read) {
  *bytes_read = 0;
  if (length == 0) return kVaultOk;
  int result = PrepareAccess(stream);
  if (result != kVaultOk) return result;
  uint64_t size = stream->record.logical_size;
  // Starting at or past the end is an error, while a read that crosses it is cut short: with a
  // size of 10000, 4000 bytes asked at 9000 give 1000.
  if (offset >= size) return kVaultSeekBeyondEof;
  uint32_t remaining = static_cast<uint32_t>(std::min<uint64_t>(length, size - offset));
  auto* out = static_cast<uint8_t*>(buffer);
  while (remaining != 0) {
    bool direct = false;
    result = ClusterReadWholeBlock(stream, offset, remaining, out + *bytes_read, &direct);
    if (result != kVaultOk) return result;
    if (direct) {
      offset += stream->payload;
      *bytes_read += stream->payload;
      remaining -= stream->payload;
      continue;
    }
    ClusterBuffer* cluster = nullptr;
    result = ClusterGet(stream, offset, &cluster);
    if (result != kVaultOk) return result;
    uint32_t before = *bytes_read;
    ClusterRead(cluster, &offset, out, bytes_read, &remaining);
    // A turn that copied nothing would repeat without end. The loop stops instead, and *bytes_read
    // tells how far it came.
    if (*bytes_read == before) break;
  }
  return kVaultOk;
}

int DataStreamWrite(DataStream* stream, uint64_t offset, const void* data, uint32_t length,
                    uint32_t* bytes_written) {
  *bytes_written = 0;
  if (length == 0) return kVaultOk;
  int result = PrepareAccess(stream);
  if (result != kVaultOk) return result;
  uint64_t end = offset + length;
  // The first test catches an offset plus length beyond 64 bits, which would otherwise look like a
  // small end.
  if (end < offset || BlocksOverflow(stream, end)) return kVaultInvalidParameter;
  // The end moves before the bytes are copied, so the clusters below lie within the logical size.
  // If copying then fails, the size stays raised and *bytes_written tells what was taken.
  if (end > stream->record.logical_size) result = MoveEnd(stream, end);
  const auto* in = static_cast<const uint8_t*>(data);
  uint32_t remaining = length;
  while (remaining != 0 && result == kVaultOk) {
    bool direct = false;
    result = ClusterWriteWholeBlock(stream, offset, remaining, in + *bytes_written, &direct);
    if (result != kVaultOk) break;
    if (direct) {
      offset += stream->payload;
      *bytes_written += stream->payload;
      remaining -= stream->payload;
      continue;
    }
    ClusterBuffer* cluster = nullptr;
    result = ClusterGetForWrite(stream, offset, remaining, &cluster);
    if (result == kVaultOk) ClusterWrite(cluster, &offset, in, bytes_written, &remaining);
  }
  TouchModification(stream);
  return result;
}

int DataStreamZeroRange(DataStream* stream, uint64_t from, uint64_t to) {
  int result = PrepareAccess(stream);
  // Clipped to the logical size, so zeroing does not extend the file. ClusterZero advances from,
  // one cluster at most in each turn.
  to = std::min(to, stream->record.logical_size);
  while (from < to && result == kVaultOk) {
    ClusterBuffer* cluster = nullptr;
    result = ClusterGet(stream, from, &cluster);
    if (result == kVaultOk) ClusterZero(cluster, &from, to);
  }
  if (result == kVaultOk) TouchModification(stream);
  return result;
}

int DataStreamSetSize(DataStream* stream, uint64_t size, uint8_t allocation_only) {
  int result = PrepareAccess(stream);
  if (result != kVaultOk) return result;
  if (BlocksOverflow(stream, size)) return kVaultInvalidParameter;
  uint64_t old_size = stream->record.logical_size;
  // An allocation below the logical size is not a reservation but a truncation, and goes through
  // MoveEnd.
  bool allocation = allocation_only != 0 && size >= old_size;
  if (allocation) return GrowAllocation(stream, size);
  // Setting the same size does nothing, except at size 0 with storage still held: reserved blocks
  // are then given back.
  if (size == old_size && (size != 0 || stream->mode == kStreamEmpty)) return kVaultOk;
  return MoveEnd(stream, size);
}

namespace {

int RewriteFrom(DataStream* stream, const CompressionRecord& old_setting) {
  int result = PrepareAccess(stream);
  if (result != kVaultOk) return result;
  if (stream->mode == kStreamPaged) {
    result = RewritePaged(stream, old_setting);
  } else if (stream->mode == kStreamInline) {
    CompressionRecord new_setting = stream->compression;
    // The stored inline bytes were packed under the old setting, so it is put back just for
    // loading them. The flush below runs under the new one and packs them again.
    stream->compression = old_setting;
    ClusterBuffer* buffer = nullptr;
    result = ClusterGet(stream, 0, &buffer);
    stream->compression = new_setting;
    if (result == kVaultOk) {
      buffer->flags |= kClusterDirty;
      result = ClusterBufferFlush(buffer);
    }
    ClusterFreeAll(stream);
  }
  stream->flags &= ~kStreamPacked;
  if (stream->compression.method != kCompressionNone) stream->flags |= kStreamPacked;
  TouchModification(stream);
  return result;
}

}  // namespace

int DataStreamRewriteAll(DataStream* stream) {
  // Old and new setting are the same here: the data keeps its compression, and a paged stream is
  // copied into new pages.
  return RewriteFrom(stream, stream->compression);
}

int DataStreamSetCompression(DataStream* stream, uint8_t method, uint8_t level,
                             uint8_t blocks_per_cluster) {
  int result = PrepareAccess(stream);
  if (result != kVaultOk) return result;
  result = NormalizeCompressionSettings(stream->owner->registry->compression, &method, &level,
                                        &blocks_per_cluster);
  if (result != kVaultOk) return result;
  if (method == kCompressionNone) blocks_per_cluster = 1;
  CompressionRecord old_setting = stream->compression;
  if (old_setting.method == method && old_setting.level == level &&
      DataStreamClusterBlocks(stream) == std::max<uint32_t>(1, blocks_per_cluster))
    return kVaultOk;
  // The new setting is in place before the rewrite, which gets the old one separately to read the
  // existing data.
  stream->compression = {method, level, blocks_per_cluster};
  stream->flags |= kStreamCompressionDirty;
  result = RewriteFrom(stream, old_setting);
  TouchChange(stream);
  return result;
}

int DataStreamFlushMetadata(DataStream* stream) {
  if ((stream->flags & kStreamLoaded) == 0) return kVaultOk;
  // Storage left by a mode change is dropped first, since that resets the map and marks the stream
  // record dirty. The stream record follows the root or the inline data for the same reason: it is
  // written from the state they leave.
  int result = (stream->flags & kStreamModeChanged) != 0 ? DropLeftStorage(stream) : kVaultOk;
  if (result == kVaultOk && stream->mode == kStreamPaged) result = WriteRoot(stream);
  if (result == kVaultOk && stream->mode == kStreamInline) result = WriteInline(stream);
  if (result == kVaultOk) result = WriteStreamRecord(stream);
  if (result == kVaultOk) result = WriteSettingRecords(stream);
  if (result == kVaultOk) result = WritePendingTimes(stream);
  return result;
}

// With keys_needed at zero the flush does not try to make the keys ready. Under a lent transaction
// the changes are written into it, but it stays open.
int DataStreamFlush(DataStream* stream, uint8_t keys_needed) {
  if (stream->transaction == nullptr) return kVaultOk;
  int result = keys_needed != 0 ? DataStreamEnsureKeys(stream) : kVaultOk;
  // Clusters come before the metadata: writing them can give blocks to the map or fill the inline
  // data, and the records must describe the result.
  if (result == kVaultOk) result = ClusterFlushAll(stream);
  if (result == kVaultOk) result = DataStreamFlushMetadata(stream);
  if (result == kVaultOk) result = FlushStorage(stream);
  result = DataStreamFinish(stream, result);
  if (result != kVaultOk) {
    // What the failed transaction held is gone: start again from what
    // was committed, and keep telling every handle.
    ResetCopies(stream);
    KeepFirstError(&stream->pending_error, result);
  }
  return result;
}

uint64_t DataStreamLogicalSize(const DataStream* stream) {
  return stream->record.logical_size;
}

uint64_t DataStreamAllocatedBytes(const DataStream* stream) {
  uint64_t logical = stream->record.logical_size;
  switch (stream->mode) {
    case kStreamPaged:
      return uint64_t{stream->map.block_count} * stream->payload;
    case kStreamInline:
      // Plain inline data counts in steps of 32 bytes, so 100 bytes report 128; the stored inline
      // length is reported when it is larger.
      return std::max<uint64_t>((logical + 31) & ~uint64_t{31}, stream->record.inline_length);
    default:
      return 0;
  }
}

// --- Object level -------------------------------------------------------------

namespace {

void UndoAttach(ObjectNode* node, DataStream* stream, int result) {
  DataStreamFinish(stream, result);
  // Still set only when the transaction was lent. It is forgotten here so that DataStreamFree does
  // not flush a half-opened stream into the caller's transaction.
  if (stream->transaction != nullptr) stream->transaction = nullptr;
  node->stream = nullptr;
  ObjectNodeChangeFlags(node, 0, kNodeStreamAttached | kNodeStreamOpen);
  DataStreamFree(stream);
}

}  // namespace

int ObjectAttachStream(ObjectNode* node, const StreamPasswords& passwords, Transaction* caller,
                       DataStream** stream) {
  *stream = nullptr;
  ObjectLockGuard guard(node);
  DataStream* attached = node->stream;
  bool created = attached == nullptr;
  int result = kVaultOk;
  if (created) {
    result = DataStreamCreate(node, &attached);
    if (result != kVaultOk) return result;
    node->stream = attached;
    ObjectNodeChangeFlags(node, kNodeStreamAttached, 0);
  }
  if (caller != nullptr)
    result = DataStreamLendTransaction(attached, caller);
  else if (created)
    result = DataStreamBegin(attached);
  if (result == kVaultOk) result = DataStreamOpenWithPasswords(attached, passwords);
  // An error kept from an earlier failed flush refuses new handles too, as long as the stream
  // stays attached.
  if (result == kVaultOk) result = attached->pending_error;
  if (result != kVaultOk) {
    // While the password hook ran another thread may have attached: the
    // stream is then its too.
    if (created && attached->users == 0) UndoAttach(node, attached, result);
    return result;
  }
  // Each successful attach adds one user and one reference to the node. A detach gives both back,
  // so the calls must pair up.
  ++attached->users;
  ObjectAddRef(node);
  *stream = attached;
  return kVaultOk;
}

int ObjectDetachStream(ObjectNode** node, uint8_t keys_needed, uint8_t force, int pending) {
  ObjectLock(*node);
  return ObjectDetachStreamLocked(node, keys_needed, force, pending);
}

// The caller must hold the object's lock, which is released here together with one reference.
// *node is cleared at once, so the handle cannot be used again. The first error among pending and
// the steps below is returned, but none of them stops the clean-up.
int ObjectDetachStreamLocked(ObjectNode** node, uint8_t keys_needed, uint8_t force, int pending) {
  ObjectNode* detached = *node;
  *node = nullptr;
  int result = pending;
  ObjectNode* parent = nullptr;
  {
    DataStream* stream = detached->stream;
    if (stream != nullptr) {
      if (stream->users != 0) --stream->users;
      bool lent = stream->transaction != nullptr && (stream->flags & kStreamOwnTransaction) == 0;
      // A lent transaction forces the flush even while other users remain, because the stream is
      // about to let go of it and could not write its changes there later.
      if (stream->users == 0 || force != 0 || lent) {
        KeepFirstError(&result, ClusterTrim(stream));
        KeepFirstError(&result, DataStreamFlush(stream, keys_needed));
      }
      if (lent) {
        stream->transaction = nullptr;
        ObjectNodeChangeFlags(detached, 0, kNodeStreamOpen);
      }
      KeepFirstError(&result, stream->pending_error);
      if (stream->users == 0) {
        // The flush above has run and no transaction is left by now, so this only releases memory
        // and the entry in the stream map.
        KeepFirstError(&result, DataStreamFree(stream));
        detached->stream = nullptr;
        ObjectNodeChangeFlags(detached, 0, kNodeStreamAttached | kNodeStreamOpen);
        if ((ObjectNodeFlags(detached) & kNodeHoldsParent) != 0) {
          ObjectNodeChangeFlags(detached, 0, kNodeHoldsParent);
          // Remembered now and released after the unlock, as the detached node may be gone once
          // its own reference is given up.
          parent = detached->parent;
        }
      }
    }
    ObjectUnlock(detached);
  }
  ObjectRelease(detached, 0, &result);
  if (parent != nullptr) ObjectRelease(parent, 0, &result);
  return result;
}

int ObjectSetFileSize(ObjectNode* node, Transaction* transaction, uint64_t size,
                      uint8_t allocation_only, const StreamPasswords& passwords) {
  // Attach and detach lock the same node again, so the lock has to nest. The caller needs a
  // reference of its own: detaching gives back the one from the attach, and the guard still
  // unlocks the node after that.
  ObjectLockGuard guard(node);
  DataStream* stream = nullptr;
  int result = ObjectAttachStream(node, passwords, transaction, &stream);
  if (result != kVaultOk) return result;
  result = DataStreamSetSize(stream, size, allocation_only);
  // Detaching clears the pointer it is given, so it gets a copy. The result of the size change
  // goes along as the pending error and wins over later ones.
  ObjectNode* held = node;
  return ObjectDetachStream(&held, 1, 0, result);
}

int ObjectSetFileCompression(ObjectNode* node, Transaction* transaction, uint8_t method,
                             uint8_t level, uint8_t blocks_per_cluster,
                             const StreamPasswords& passwords) {
  ObjectLockGuard guard(node);
  DataStream* stream = nullptr;
  int result = ObjectAttachStream(node, passwords, transaction, &stream);
  if (result != kVaultOk) return result;
  result = DataStreamSetCompression(stream, method, level, blocks_per_cluster);
  ObjectNode* held = node;
  // Without a caller's transaction or other users, the flush in this detach is what commits the
  // rewritten data and the new setting, so its result must reach the caller.
  return ObjectDetachStream(&held, 1, 0, result);
}

}  // namespace corvenna
