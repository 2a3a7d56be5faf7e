#include "vault/objects/cluster_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/base/time_helpers.h"
#include "vault/objects/engine_diagnostics.h"
#include "vault/objects/object_records.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/stream_crypto.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/page_cache.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

const CryptoContext* CryptoOf(const DataStream* stream) {
  return stream->owner->registry != nullptr ? stream->owner->registry->crypto : nullptr;
}

const CompressionHooks* HooksOf(const DataStream* stream) {
  return stream->owner->registry != nullptr ? stream->owner->registry->compression : nullptr;
}

uint64_t LogicalSize(const DataStream* stream) {
  return stream->record.logical_size;
}

uint32_t ValidFrom(const ClusterBuffer* buffer) {
  uint64_t logical = LogicalSize(buffer->stream);
  if (logical <= buffer->offset) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(buffer->data_size, logical - buffer->offset));
}

bool Covers(const ClusterBuffer* buffer, uint64_t offset) {
  return (buffer->flags & kClusterLoaded) != 0 && offset >= buffer->offset &&
         offset - buffer->offset < buffer->data_size;
}

// Sizes the buffer for blocks blocks starting at first, contents zero
// unless the caller fills every byte itself.
int Reserve(ClusterBuffer* buffer, uint32_t first, uint32_t blocks, bool zeroed = true) {
  uint32_t payload = buffer->stream->payload;
  buffer->first_block = first;
  buffer->offset = uint64_t{first} * payload;
  buffer->blocks = blocks;
  buffer->data_size = blocks * payload;
  buffer->pack_size = (blocks - 1) * payload;
  try {
    if (zeroed)
      buffer->data.assign(buffer->data_size, 0);
    else
      buffer->data.resize(buffer->data_size);
    buffer->pack.resize(buffer->data_size);
  } catch (const std::bad_alloc&) {
    return kVaultOutOfMemory;
  }
  return kVaultOk;
}

int Position(ClusterBuffer* buffer, uint32_t block) {
  uint32_t blocks = DataStreamClusterBlocks(buffer->stream);
  int result = Reserve(buffer, block - block % blocks, blocks);
  buffer->valid_bytes = ValidFrom(buffer);
  return result;
}

int ReportBadBlock(DataStream* stream, uint32_t page_number) {
  DiagnosticReport(stream->transaction->manager->diagnostics, 0, kDiagnosticAreaBlockMap,
                   kDiagnosticSiteBlockMapPageNotData, page_number);
  return kVaultCorrupted;
}

// The block's page for reading, null for a hole or an unwritten block.
int ReadBlock(DataStream* stream, uint32_t block, PageDescriptor** page) {
  *page = nullptr;
  if (block >= stream->map.block_count) return kVaultOk;
  int result = BlockmapGetBlockPage(stream->transaction, &stream->map, block, 0, page);
  if (result != kVaultOk || *page == nullptr) return result;
  const uint8_t* bytes = (*page)->buffer;
  if (LoadLe32(bytes + kDataBlockNumberOffset) == block &&
      LoadLe16(bytes + kDataBlockUsedOffset) <= stream->payload)
    return kVaultOk;
  result = ReportBadBlock(stream, (*page)->PageNumber());
  BlockmapReleaseBlockPage(stream->transaction, *page, result);
  *page = nullptr;
  return result;
}

struct BlockHead {
  uint8_t method;
  uint32_t cluster_blocks;
  uint32_t used;
};

BlockHead HeadOf(const PageDescriptor* page) {
  const uint8_t* bytes = page->buffer;
  return {bytes[kDataBlockMethodOffset], std::max<uint32_t>(1, bytes[kDataBlockClusterOffset]),
          LoadLe16(bytes + kDataBlockUsedOffset)};
}

// Copies the block's payload to destination and decrypts it there.
int TakePayload(DataStream* stream, PageDescriptor* page, uint32_t block, uint8_t* destination) {
  uint32_t used = HeadOf(page).used;
  std::memcpy(destination, page->buffer + kDataBlockPayloadOffset, stream->payload);
  BlockmapReleaseBlockPage(stream->transaction, page, kVaultOk);
  int result = StreamDecryptUnit(CryptoOf(stream), &stream->keys, destination, used,
                                 stream->payload, block, stream->record.key_id);
  if (result == kVaultOk) std::memset(destination + used, 0, stream->payload - used);
  return result;
}

// Gathers a packed cluster's blocks while they are full and expands them
// into place; the result must be exactly the cluster's share of the file.
int LoadPacked(ClusterBuffer* buffer, PageDescriptor* first_page, uint32_t block, uint32_t end,
               BlockHead head) {
  DataStream* stream = buffer->stream;
  uint32_t payload = stream->payload;
  uint32_t packed = 0;
  PageDescriptor* page = first_page;
  uint32_t last = std::min(block + head.cluster_blocks, end);
  int result = kVaultOk;
  for (uint32_t at = block; page != nullptr && result == kVaultOk;) {
    uint32_t used = HeadOf(page).used;
    result = TakePayload(stream, page, at, buffer->pack.data() + packed);
    packed += used;
    page = nullptr;
    if (result != kVaultOk || used < payload || ++at >= last) break;
    result = ReadBlock(stream, at, &page);
  }
  if (result != kVaultOk) return result;
  uint32_t place = (block - buffer->first_block) * payload;
  uint64_t logical = LogicalSize(stream);
  uint64_t start = buffer->offset + place;
  uint64_t expected =
      logical > start ? std::min<uint64_t>(logical - start, uint64_t{payload} * head.cluster_blocks)
                      : 0;
  uint32_t produced = buffer->data_size - place;
  if (expected > produced) return kVaultDecompressionFailed;
  result = DecompressBlock(HooksOf(stream), head.method, buffer->pack.data(), packed,
                           buffer->data.data() + place, &produced);
  if (result == kVaultOk && produced != expected) result = kVaultDecompressionFailed;
  return result;
}

// Loads the cluster stored at block (plain: the block alone) into its
// place; *next becomes the block after it.
int LoadStoredCluster(ClusterBuffer* buffer, uint32_t block, uint32_t end, uint32_t* next) {
  DataStream* stream = buffer->stream;
  *next = block + 1;
  PageDescriptor* page = nullptr;
  int result = ReadBlock(stream, block, &page);
  if (result != kVaultOk || page == nullptr) return result;
  BlockHead head = HeadOf(page);
  if (head.method != kCompressionNone && head.cluster_blocks > 1) {
    *next = block + head.cluster_blocks;
    return LoadPacked(buffer, page, block, end, head);
  }
  uint32_t place = (block - buffer->first_block) * stream->payload;
  return TakePayload(stream, page, block, buffer->data.data() + place);
}

// A cluster of one plain block: its page (already read, may be null) is
// the whole cluster, so only a hole needs zeros.
int LoadSingleBlock(ClusterBuffer* buffer, uint32_t block, PageDescriptor* page) {
  DataStream* stream = buffer->stream;
  int result = Reserve(buffer, block, 1, page == nullptr);
  if (result == kVaultOk && page != nullptr) {
    result = TakePayload(stream, page, block, buffer->data.data());
  } else if (page != nullptr) {
    BlockmapReleaseBlockPage(stream->transaction, page, kVaultOk);
  }
  buffer->valid_bytes = ValidFrom(buffer);
  return result;
}

// Reads the cluster's first block: a packed cluster there may span more
// blocks than the stream's setting (a layout written before a change).
int LoadFromBlocks(ClusterBuffer* buffer, uint32_t block) {
  DataStream* stream = buffer->stream;
  uint32_t size = DataStreamClusterBlocks(stream);
  uint32_t start = block - block % size;
  PageDescriptor* page = nullptr;
  int result = ReadBlock(stream, start, &page);
  if (result != kVaultOk) return result;
  if (size == 1 && (page == nullptr || HeadOf(page).cluster_blocks == 1))
    return LoadSingleBlock(buffer, block, page);
  if (page != nullptr) {
    size = std::max(HeadOf(page).cluster_blocks, size);
    BlockmapReleaseBlockPage(stream->transaction, page, kVaultOk);
    start = block - block % size;
  }
  result = Reserve(buffer, start, size);
  uint32_t end =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t{start} + size, stream->map.block_count));
  for (uint32_t at = start; at < end && result == kVaultOk;)
    result = LoadStoredCluster(buffer, at, end, &at);
  buffer->valid_bytes = ValidFrom(buffer);
  return result;
}

int LoadInline(ClusterBuffer* buffer) {
  DataStream* stream = buffer->stream;
  int result = DataStreamInlinePlain(stream);
  if (result != kVaultOk) return result;
  uint64_t logical = LogicalSize(stream);
  uint32_t needed = static_cast<uint32_t>((logical + stream->payload - 1) / stream->payload);
  result = Reserve(buffer, 0, std::max(DataStreamClusterBlocks(stream), needed));
  if (result != kVaultOk) return result;
  uint32_t stored = std::min<uint32_t>(stream->record.inline_length,
                                       static_cast<uint32_t>(stream->inline_data.size()));
  if (stream->record.inline_method != kCompressionNone) {
    uint32_t produced = buffer->data_size;
    result = DecompressBlock(HooksOf(stream), stream->record.inline_method,
                             stream->inline_data.data(), stored, buffer->data.data(), &produced);
    if (result == kVaultOk && produced != logical) result = kVaultDecompressionFailed;
  } else {
    uint32_t copied = static_cast<uint32_t>(std::min<uint64_t>(stored, logical));
    std::memcpy(buffer->data.data(), stream->inline_data.data(), copied);
  }
  buffer->valid_bytes = ValidFrom(buffer);
  return result;
}

int Load(ClusterBuffer* buffer, uint32_t block) {
  DataStream* stream = buffer->stream;
  uint32_t blocks = DataStreamClusterBlocks(stream);
  if (block - block % blocks == 0 && stream->mode == kStreamInline) return LoadInline(buffer);
  if (stream->mode == kStreamPaged) return LoadFromBlocks(buffer, block);
  return Position(buffer, block);
}

void NoteMapChange(DataStream* stream) {
  if (stream->map.changed == 0) return;
  stream->map.changed = 0;
  stream->flags |= kStreamRootDirty | kStreamRecordDirty;
}

void SetMode(DataStream* stream, uint32_t mode) {
  if (stream->mode == mode) return;
  stream->mode = mode;
  stream->flags |= kStreamModeChanged | kStreamRecordDirty;
}

void StoreInline(DataStream* stream, const uint8_t* data, uint32_t length, uint8_t method) {
  stream->inline_data.assign((length + 31) & ~31u, 0);
  std::memcpy(stream->inline_data.data(), data, length);
  uint8_t level = method != kCompressionNone ? stream->compression.level : 0;
  DataStreamRecord& record = stream->record;
  if (record.inline_length != length || record.inline_method != method ||
      record.inline_level != level)
    stream->flags |= kStreamRecordDirty;
  record.inline_length = static_cast<uint16_t>(length);
  record.inline_method = method;
  record.inline_level = level;
  stream->flags |= kStreamInlineDirty;
  stream->flags &= ~kStreamInlineEncrypted;
  SetMode(stream, kStreamInline);
}

// Leaves the block sparse: a present or merely allocated block gives up
// its page (the map keeps its length).
int ReleaseBlock(DataStream* stream, uint32_t block) {
  if (block == 0) return kVaultOk;
  uint32_t stored = stream->map.stored_blocks;
  int result = BlockmapFreeBlock(stream->transaction, &stream->map, block);
  if (stream->map.stored_blocks != stored) stream->flags |= kStreamRecordDirty;
  NoteMapChange(stream);
  return result;
}

struct ClusterImage {
  const uint8_t* bytes;
  uint32_t length;
  uint8_t method;
  uint8_t blocks;  // blocks in the cluster, as each of its pages records
};

constexpr uint32_t kRunBytes = 1 << 20;

uint32_t RunLimit(const DataStream* stream) {
  return std::max<uint32_t>(1, kRunBytes / (stream->payload + kPageHeaderSize));
}

PageCache* CacheOf(const DataStream* stream) {
  return stream->owner->registry->manager->cache;
}

int WriteRun(DataStream* stream) {
  if (stream->run_count == 0) return kVaultOk;
  uint32_t first = stream->run_first;
  uint32_t count = stream->run_count;
  stream->run_count = 0;
  PageCache* cache = CacheOf(stream);
  if (stream->run_buffer == nullptr) {
    stream->run_buffer = static_cast<uint8_t*>(
        AlignedAlloc(uint64_t{RunLimit(stream)} * cache->page_size, kPageBufferAlignment));
  }
  if (stream->run_buffer != nullptr)
    return PageCacheWriteRun(cache, first, count, stream->run_buffer);
  int result = kVaultOk;
  for (uint32_t i = 0; i < count && result == kVaultOk; ++i)
    result = PageCacheFlushPage(cache, first + i);
  return result;
}

// A sequential write lays new pages out one after another: they go to
// storage a run at a time.
int JoinRun(DataStream* stream, uint32_t page_number) {
  int result = kVaultOk;
  if (stream->run_count != 0 && page_number != stream->run_first + stream->run_count)
    result = WriteRun(stream);
  if (stream->run_count == 0) stream->run_first = page_number;
  ++stream->run_count;
  if (stream->run_count >= RunLimit(stream)) KeepFirstError(&result, WriteRun(stream));
  return result;
}

int WriteBlock(DataStream* stream, uint32_t block, const ClusterImage& image, uint32_t start) {
  PageDescriptor* page = nullptr;
  int result = BlockmapGetBlockPage(stream->transaction, &stream->map, block, 1, &page);
  NoteMapChange(stream);
  if (result != kVaultOk) return result;
  uint32_t count = std::min(image.length - start, stream->payload);
  uint8_t* bytes = page->buffer;
  std::memcpy(bytes + kDataBlockPayloadOffset, image.bytes + start, count);
  std::memset(bytes + kDataBlockPayloadOffset + count, 0, stream->payload - count);
  bytes[kDataBlockMethodOffset] = image.method;
  bytes[kDataBlockClusterOffset] = image.blocks;
  StoreLe16(bytes + kDataBlockUsedOffset, static_cast<uint16_t>(count));
  result = StreamEncryptUnit(CryptoOf(stream), &stream->keys, bytes + kDataBlockPayloadOffset,
                             count, stream->payload, block, stream->record.key_id);
  if (result != kVaultOk) {
    BlockmapReleaseBlockPage(stream->transaction, page, result);
    return result;
  }
  // A page made earlier in this transaction and written again; a committed
  // one comes as the transaction's shadow copy.
  bool in_place =
      (page->flags & kPageNew) == 0 && !TxnHoldsPage(stream->transaction, page->PageNumber());
  if (in_place) {
    stream->flags |= kStreamDataInPlace;
    return BlockmapWriteBlockPage(stream->transaction, page,
                                  DataStreamCanFlushStorage(stream) ? 0 : 1);
  }
  uint32_t page_number = page->PageNumber();
  bool deferred = false;
  result = BlockmapMarkBlockPage(stream->transaction, page, &deferred);
  if (result == kVaultOk && deferred) result = JoinRun(stream, page_number);
  return result;
}

int WriteBlocks(DataStream* stream, uint32_t first, uint32_t blocks, const ClusterImage& image) {
  uint32_t payload = stream->payload;
  uint32_t needed = first + (image.length + payload - 1) / payload;
  int result = kVaultOk;
  if (needed > stream->map.block_count) {
    uint64_t size = std::max<uint64_t>(LogicalSize(stream), uint64_t{needed - 1} * payload + 1);
    result = BlockmapResize(stream->transaction, &stream->map, size);
    NoteMapChange(stream);
  }
  uint32_t end =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t{first} + blocks, stream->map.block_count));
  for (uint32_t block = first; block < end && result == kVaultOk; ++block) {
    uint32_t start = (block - first) * payload;
    result = start >= image.length ? ReleaseBlock(stream, block)
                                   : WriteBlock(stream, block, image, start);
  }
  if (result != kVaultOk) return result;
  if (stream->mode == kStreamInline) {
    stream->inline_data.clear();
    stream->record.inline_length = 0;
    stream->record.inline_method = 0;
    stream->record.inline_level = 0;
  }
  SetMode(stream, kStreamPaged);
  return kVaultOk;
}

// Compresses the cluster when that saves at least one block; otherwise
// the image is the plain data, each block a cluster of its own.
int PackCluster(ClusterBuffer* buffer, const uint8_t* data, uint32_t length, uint32_t blocks,
                ClusterImage* image) {
  DataStream* stream = buffer->stream;
  *image = {data, length, kCompressionNone, 1};
  uint8_t method = stream->compression.method;
  uint32_t payload = stream->payload;
  if (method == kCompressionNone || length <= payload) return kVaultOk;
  uint32_t room = length % payload != 0 ? length - length % payload : length - payload;
  bool compressed = false;
  int result = CompressBlock(HooksOf(stream), method, stream->compression.level, data, length,
                             buffer->pack.data(), &room, &compressed);
  if (result == kVaultOk && compressed)
    *image = {buffer->pack.data(), room, method, static_cast<uint8_t>(blocks)};
  return result;
}

int FitsInline(DataStream* stream, uint32_t length, bool* fits) {
  *fits = false;
  if (length > kRecordMaximumData) return kVaultOk;
  return ObjectFitsInHeaderPage(stream->owner, stream->transaction, kRecordInlineData,
                                (length + 31) & ~31u, kRecordBlockMap, fits);
}

}  // namespace

int ClusterFlush(ClusterBuffer* buffer, uint32_t* block, uint32_t* offset) {
  DataStream* stream = buffer->stream;
  uint32_t blocks = DataStreamClusterBlocks(stream);
  uint32_t span = blocks * stream->payload;
  uint32_t length = std::min({span, buffer->valid_bytes - *offset, buffer->data_size - *offset});
  ClusterImage image{};
  int result = PackCluster(buffer, buffer->data.data() + *offset, length, blocks, &image);
  if (result != kVaultOk) return result;
  bool fits = false;
  // A map reserved beyond the first cluster keeps the data in blocks, and so
  // does a paged stream cut short: only a rewrite stores it inline again.
  bool may_inline = stream->mode != kStreamPaged || (buffer->flags & kClusterRewrite) != 0;
  if (may_inline && *block == 0 && LogicalSize(stream) <= span && stream->map.block_count <= blocks)
    result = FitsInline(stream, image.length, &fits);
  if (result == kVaultOk && fits)
    StoreInline(stream, image.bytes, image.length, image.method);
  else if (result == kVaultOk)
    result = WriteBlocks(stream, *block, blocks, image);
  *block += blocks;
  *offset += span;
  return result;
}

namespace {

ClusterBuffer* NewBuffer(DataStream* stream) {
  auto* buffer = new (std::nothrow) ClusterBuffer;
  if (buffer == nullptr) return nullptr;
  buffer->stream = stream;
  buffer->next = stream->clusters;
  stream->clusters = buffer;
  ++stream->cluster_count;
  return buffer;
}

void Unlink(ClusterBuffer* buffer) {
  DataStream* stream = buffer->stream;
  for (ClusterBuffer** link = &stream->clusters; *link != nullptr; link = &(*link)->next) {
    if (*link != buffer) continue;
    *link = buffer->next;
    --stream->cluster_count;
    break;
  }
  buffer->next = nullptr;
}

void MoveToFront(ClusterBuffer* buffer) {
  DataStream* stream = buffer->stream;
  if (stream->clusters == buffer) return;
  Unlink(buffer);
  buffer->next = stream->clusters;
  stream->clusters = buffer;
  ++stream->cluster_count;
}

ClusterBuffer* Oldest(DataStream* stream) {
  ClusterBuffer* buffer = stream->clusters;
  while (buffer != nullptr && buffer->next != nullptr) buffer = buffer->next;
  return buffer;
}

// A loaded buffer covering offset, else a new one while there are fewer
// than one per handle, else the oldest.
ClusterBuffer* PickBuffer(DataStream* stream, uint64_t offset) {
  for (ClusterBuffer* buffer = stream->clusters; buffer != nullptr; buffer = buffer->next) {
    if (!Covers(buffer, offset)) continue;
    MoveToFront(buffer);
    return buffer;
  }
  if (stream->cluster_count < std::max<uint32_t>(1, stream->handle_count)) return NewBuffer(stream);
  ClusterBuffer* oldest = Oldest(stream);
  MoveToFront(oldest);
  return oldest;
}

}  // namespace

int ClusterGet(DataStream* stream, uint64_t offset, ClusterBuffer** buffer) {
  *buffer = nullptr;
  int result = DataStreamBegin(stream);
  if (result != kVaultOk) return result;
  ClusterBuffer* picked = PickBuffer(stream, offset);
  if (picked == nullptr) return kVaultOutOfMemory;
  result = ClusterSeek(picked, offset);
  if (result != kVaultOk) return result;
  picked->valid_bytes = std::min(picked->valid_bytes, ValidFrom(picked));
  *buffer = picked;
  return kVaultOk;
}

// A plain paged stream keeps each block alone in its cluster: a write that
// covers the whole block needs none of its old bytes, and a read of it none
// of the cluster buffer.
bool WholePlainBlock(const DataStream* stream, uint64_t offset, uint32_t length) {
  return stream->mode == kStreamPaged && (stream->flags & kStreamPacked) == 0 &&
         DataStreamClusterBlocks(stream) == 1 && offset % stream->payload == 0 &&
         length >= stream->payload && offset / stream->payload < stream->map.block_count;
}

bool Buffered(const DataStream* stream, uint64_t offset) {
  for (const ClusterBuffer* buffer = stream->clusters; buffer != nullptr; buffer = buffer->next) {
    if (Covers(buffer, offset)) return true;
  }
  return false;
}

int ClusterReadWholeBlock(DataStream* stream, uint64_t offset, uint32_t length,
                          uint8_t* destination, bool* done) {
  *done = false;
  int result = DataStreamBegin(stream);
  if (result != kVaultOk || !WholePlainBlock(stream, offset, length) || Buffered(stream, offset))
    return result;
  auto block = static_cast<uint32_t>(offset / stream->payload);
  PageDescriptor* page = nullptr;
  result = ReadBlock(stream, block, &page);
  if (result != kVaultOk) return result;
  if (page == nullptr) {
    std::memset(destination, 0, stream->payload);
  } else {
    result = TakePayload(stream, page, block, destination);
  }
  *done = result == kVaultOk;
  return result;
}

int ClusterWriteWholeBlock(DataStream* stream, uint64_t offset, uint32_t length,
                           const uint8_t* source, bool* done) {
  *done = false;
  int result = DataStreamBegin(stream);
  if (result != kVaultOk || !WholePlainBlock(stream, offset, length) || Buffered(stream, offset))
    return result;
  auto block = static_cast<uint32_t>(offset / stream->payload);
  result = WriteBlock(stream, block, ClusterImage{source, stream->payload, kCompressionNone, 1}, 0);
  *done = result == kVaultOk;
  return result;
}

int ClusterGetForWrite(DataStream* stream, uint64_t offset, uint32_t length,
                       ClusterBuffer** buffer) {
  *buffer = nullptr;
  int result = DataStreamBegin(stream);
  if (result != kVaultOk) return result;
  if (!WholePlainBlock(stream, offset, length)) return ClusterGet(stream, offset, buffer);
  ClusterBuffer* picked = PickBuffer(stream, offset);
  if (picked == nullptr) return kVaultOutOfMemory;
  if (!Covers(picked, offset)) {
    result = ClusterBufferFlush(picked);
    if (result != kVaultOk) return result;
    picked->flags = 0;
    result = Reserve(picked, static_cast<uint32_t>(offset / stream->payload), 1, false);
    if (result != kVaultOk) return result;
    picked->valid_bytes = 0;
    picked->flags = kClusterLoaded;
  }
  picked->valid_bytes = std::min(picked->valid_bytes, ValidFrom(picked));
  *buffer = picked;
  return kVaultOk;
}

int ClusterSeek(ClusterBuffer* buffer, uint64_t offset) {
  if (Covers(buffer, offset)) return kVaultOk;
  int result = ClusterBufferFlush(buffer);
  if (result != kVaultOk) return result;
  buffer->flags = 0;
  uint64_t block = offset / buffer->stream->payload;
  if (block > kBlockMapMaxBlocks) return kVaultInvalidParameter;
  result = Load(buffer, static_cast<uint32_t>(block));
  if (result == kVaultOk) buffer->flags = kClusterLoaded;
  return result;
}

void ClusterRead(ClusterBuffer* buffer, uint64_t* offset, uint8_t* destination, uint32_t* done,
                 uint32_t* remaining) {
  uint32_t inside = static_cast<uint32_t>(*offset - buffer->offset);
  if (inside >= buffer->valid_bytes) return;
  uint32_t count = std::min(*remaining, buffer->valid_bytes - inside);
  std::memcpy(destination + *done, buffer->data.data() + inside, count);
  *offset += count;
  *done += count;
  *remaining -= count;
}

void ClusterWrite(ClusterBuffer* buffer, uint64_t* offset, const uint8_t* source, uint32_t* done,
                  uint32_t* remaining) {
  uint32_t inside = static_cast<uint32_t>(*offset - buffer->offset);
  uint32_t count = std::min(*remaining, buffer->data_size - inside);
  std::memcpy(buffer->data.data() + inside, source + *done, count);
  buffer->flags |= kClusterDirty;
  buffer->valid_bytes = std::max(buffer->valid_bytes, inside + count);
  *offset += count;
  *done += count;
  *remaining -= count;
}

void ClusterZero(ClusterBuffer* buffer, uint64_t* offset, uint64_t end) {
  uint32_t inside = static_cast<uint32_t>(*offset - buffer->offset);
  uint32_t count =
      static_cast<uint32_t>(std::min<uint64_t>(end - *offset, buffer->data_size - inside));
  std::memset(buffer->data.data() + inside, 0, count);
  buffer->flags |= kClusterDirty;
  buffer->valid_bytes = std::max(buffer->valid_bytes, inside + count);
  *offset += count;
}

bool ClusterAtEnd(const ClusterBuffer* buffer) {
  return buffer->offset + buffer->valid_bytes >= LogicalSize(buffer->stream);
}

int ClusterNewEnd(ClusterBuffer* buffer, uint64_t old_size, uint64_t new_size) {
  if ((buffer->flags & kClusterLoaded) == 0) return kVaultOk;
  if (new_size <= buffer->offset) {
    // Wholly past the new end: its data is gone with the truncation.
    if (new_size < old_size) buffer->flags = 0;
    return kVaultOk;
  }
  uint32_t end =
      static_cast<uint32_t>(std::min<uint64_t>(buffer->data_size, new_size - buffer->offset));
  if (new_size < old_size) {
    buffer->valid_bytes = std::min(buffer->valid_bytes, end);
    return kVaultOk;
  }
  if (end <= buffer->valid_bytes) return kVaultOk;
  std::memset(buffer->data.data() + buffer->valid_bytes, 0, end - buffer->valid_bytes);
  buffer->valid_bytes = end;
  buffer->flags |= kClusterDirty;
  return kVaultOk;
}

int ClusterBufferFlush(ClusterBuffer* buffer) {
  if ((buffer->flags & (kClusterLoaded | kClusterDirty)) != (kClusterLoaded | kClusterDirty))
    return kVaultOk;
  uint32_t block = buffer->first_block;
  uint32_t offset = 0;
  int result = kVaultOk;
  while (offset < buffer->valid_bytes && result == kVaultOk)
    result = ClusterFlush(buffer, &block, &offset);
  if (result == kVaultOk) buffer->flags &= ~kClusterDirty;
  return result;
}

int ClusterFlushAll(DataStream* stream) {
  int result = kVaultOk;
  for (ClusterBuffer* buffer = stream->clusters; buffer != nullptr && result == kVaultOk;
       buffer = buffer->next)
    result = ClusterBufferFlush(buffer);
  KeepFirstError(&result, WriteRun(stream));
  return result;
}

int ClusterTrim(DataStream* stream) {
  int result = kVaultOk;
  if (stream->cluster_count <= stream->handle_count) return result;
  ClusterBuffer* buffer = stream->clusters;
  for (uint32_t kept = 0; buffer != nullptr && kept < stream->handle_count; ++kept)
    buffer = buffer->next;
  while (buffer != nullptr) {
    ClusterBuffer* next = buffer->next;
    KeepFirstError(&result, ClusterBufferFlush(buffer));
    if (result != kVaultOk) return result;
    ClusterFree(buffer);
    buffer = next;
  }
  return result;
}

void ClusterFree(ClusterBuffer* buffer) {
  Unlink(buffer);
  delete buffer;
}

void ClusterFreeAll(DataStream* stream) {
  while (stream->clusters != nullptr) ClusterFree(stream->clusters);
}

void ClusterForgetRun(DataStream* stream) {
  stream->run_count = 0;
}

int ClusterRewrite(DataStream* stream, ClusterBuffer* buffer) {
  buffer->stream = stream;
  buffer->flags |= kClusterLoaded | kClusterDirty | kClusterRewrite;
  int result = ClusterBufferFlush(buffer);
  buffer->flags &= ~kClusterRewrite;
  return result;
}

int ClusterLoadPrivate(DataStream* stream, ClusterBuffer* buffer, uint64_t offset) {
  buffer->stream = stream;
  buffer->flags = 0;
  return ClusterSeek(buffer, offset);
}

int ClusterPosition(DataStream* stream, ClusterBuffer* buffer, uint32_t block) {
  buffer->stream = stream;
  buffer->flags = 0;
  int result = Position(buffer, block);
  if (result == kVaultOk) buffer->flags = kClusterLoaded;
  return result;
}

}  // namespace corvenna
