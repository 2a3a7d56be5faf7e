#include "vault/objects/fixed_records.h"

#include <cstring>
#include <vector>

#include "vault/objects/data_stream.h"
#include "vault/objects/object_records.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/password_hash.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

template <size_t N>
std::array<uint8_t, N> RecordImage(uint16_t type) {
  std::array<uint8_t, N> image{};
  StoreLe16(image.data(), static_cast<uint16_t>(N));
  StoreLe16(image.data() + 2, type);
  return image;
}

// Reads a fixed record into its image (head, type, data): the image's own
// head says what to read; a shorter stored record reads as zero-padded.
template <size_t N>
int ReadFixed(ObjectNode* node, Transaction* transaction, uint16_t type,
              std::array<uint8_t, N>* image, bool* found) {
  *image = RecordImage<N>(type);
  return ObjectReadRecordImage(node, transaction, *image, found);
}

// The information record for a change: no access of its own.
int ReadInfoForChange(ObjectNode* node, Transaction* transaction, ObjectInfoRecord* info,
                      bool* found) {
  auto image = RecordImage<kInfoRecordSize>(kRecordInfo);
  uint32_t page = 0;
  int result = RecordReadUntouched(node, transaction, kRecordInfo, found,
                                   std::span(image).subspan(kRecordHeadSize), &page);
  if (result != kVaultOk) return result;
  *info = DecodeInfoRecord(image);
  if (*found) node->object_id = info->object_id;
  return kVaultOk;
}

int ReadInfoForChange(ObjectNode* node, Transaction* transaction, ObjectInfoRecord* info) {
  bool found = false;
  int result = ReadInfoForChange(node, transaction, info, &found);
  return result == kVaultOk && !found ? kVaultCorrupted : result;
}

// The vault's setting, kept by the registry that owns the node.
bool UpdatesLastAccess(const ObjectNode* node) {
  return node->registry != nullptr && node->registry->update_last_access != 0;
}

bool HoldsInfoFirst(const PageDescriptor* header) {
  const uint8_t* record = header->buffer + kChainPayloadOffset;
  return (header->PageType() & kPageTypeMask) == kPageTypeRecordChain &&
         LoadLe16(header->buffer + kChainUsedOffset) >= kInfoRecordSize &&
         LoadLe16(record) == kInfoRecordSize && LoadLe16(record + 2) == kRecordInfo;
}

constexpr uint32_t kInfoLastAccessOffset = 56;

// The last-access time goes into the header page's information record as a
// change of the running transaction, so that a crash cannot tear the page.
int StoreLastAccess(ObjectNode* node, Transaction* transaction, FileTicks time) {
  if (!UpdatesLastAccess(node)) return kVaultOk;
  PageDescriptor* header = nullptr;
  int result = TxnGetPage(transaction, node->Key(), &header, 1);
  if (result != kVaultOk) return result;
  uint32_t at = kChainPayloadOffset + kInfoLastAccessOffset;
  if (HoldsInfoFirst(header) && LoadLe64(header->buffer + at) != time) {
    result = ChainChangePage(transaction, &header);
    if (result == kVaultOk) StoreLe64(header->buffer + at, time);
  }
  TxnReleasePage(transaction, header, result);
  return result;
}

int WriteImage(ObjectNode* node, Transaction* transaction, std::span<const uint8_t> image) {
  return ObjectSetRecordImage(node, transaction, image, 0);
}

uint32_t AttributesFollowingWriteBits(uint32_t attributes, uint32_t permissions) {
  bool read_only = (permissions & kPermissionWriteBits) == 0;
  return read_only ? attributes | kAttrReadOnly : attributes & ~kAttrReadOnly;
}

void ApplyAttributes(ObjectInfoRecord* info, uint32_t field_mask, uint32_t given) {
  uint32_t attributes = given;
  if ((field_mask & kInfoMerge) != 0)
    attributes = (given & ~kAttrSystemBits) | (info->attributes & kAttrSystemBits);
  bool was_read_only = (info->attributes & kAttrReadOnly) != 0;
  bool read_only = (attributes & kAttrReadOnly) != 0;
  info->attributes = attributes;
  if ((field_mask & kInfoPermissions) != 0 || was_read_only == read_only) return;
  info->permissions =
      read_only ? info->permissions & ~kPermissionWriteBits : info->permissions | 0200;
}

void ApplyPermissions(ObjectInfoRecord* info, uint32_t field_mask, uint32_t given) {
  uint32_t permissions = given;
  if ((field_mask & kInfoMerge) != 0)
    permissions =
        (given & ~kPermissionFileTypeBits) | (info->permissions & kPermissionFileTypeBits);
  bool had_write = (info->permissions & kPermissionWriteBits) != 0;
  bool has_write = (permissions & kPermissionWriteBits) != 0;
  info->permissions = permissions;
  if ((field_mask & kInfoAttributes) == 0 && had_write != has_write)
    info->attributes = AttributesFollowingWriteBits(info->attributes, permissions);
}

void ApplyOwnerAndTimes(ObjectInfoRecord* info, uint32_t field_mask,
                        const ObjectInfoChange& change) {
  if ((field_mask & kInfoUid) != 0) info->uid = change.uid;
  if ((field_mask & kInfoGid) != 0) info->gid = change.gid;
  if ((field_mask & kInfoCreation) != 0) info->creation = change.creation;
  if ((field_mask & kInfoModification) != 0) info->modification = change.modification;
  if ((field_mask & kInfoLastAccess) != 0) info->last_access = change.last_access;
  if ((field_mask & kInfoChange) != 0) info->change = change.change;
  if ((field_mask & kInfoFifth) != 0) info->fifth = change.fifth;
}

bool MergeDisagrees(uint32_t field_mask, const ObjectInfoChange& change) {
  uint32_t both = kInfoMerge | kInfoAttributes | kInfoPermissions;
  if ((field_mask & both) != both) return false;
  bool read_only = (change.attributes & kAttrReadOnly) != 0;
  return read_only != ((change.permissions & kPermissionWriteBits) == 0);
}

bool Raise(FileTicks* stamp, FileTicks time) {
  if (time <= *stamp) return false;
  *stamp = time;
  return true;
}

// The attached, loaded stream whose copies stand for the stored records.
const DataStream* LoadedStream(const ObjectNode* node) {
  const DataStream* stream = node->stream;
  return stream != nullptr && (stream->flags & kStreamLoaded) != 0 ? stream : nullptr;
}

DataStreamRecord StreamRecordCopy(const DataStream* stream) {
  DataStreamRecord record = stream->record;
  bool paged = stream->mode == kStreamPaged;
  record.allocated_blocks = paged ? stream->map.block_count : 0;
  record.stored_blocks = paged ? stream->map.stored_blocks : 0;
  if (stream->mode != kStreamInline) record.inline_length = 0;
  return record;
}

bool TimeSetExplicitly(const ObjectNode* node, uint32_t flag) {
  return node->stream != nullptr && (node->stream->flags & flag) != 0;
}

// An explicit time of an open file stays: later writes do not move it.
void MarkExplicitTimes(ObjectNode* node, uint32_t field_mask) {
  DataStream* stream = node->stream;
  if (stream == nullptr) return;
  if ((field_mask & kInfoModification) != 0) {
    stream->flags |= kStreamModificationExplicit;
    stream->pending_modification = 0;
  }
  if ((field_mask & kInfoChange) != 0) {
    stream->flags |= kStreamChangeExplicit;
    stream->pending_change = 0;
  }
}

}  // namespace

std::array<uint8_t, kInfoRecordSize> EncodeInfoRecord(const ObjectInfoRecord& info) {
  auto image = RecordImage<kInfoRecordSize>(kRecordInfo);
  uint8_t* b = image.data();
  StoreLe32(b + 4, info.object_id);
  StoreLe32(b + 8, info.attributes);
  StoreLe32(b + 12, info.permissions);
  StoreLe32(b + 16, info.uid);
  StoreLe32(b + 20, info.gid);
  const FileTicks times[] = {info.creation,    info.change, info.modification,
                             info.last_access, info.fifth,  info.sixth};
  for (size_t i = 0; i < 6; ++i) StoreLe64(b + 32 + 8 * i, times[i]);
  return image;
}

ObjectInfoRecord DecodeInfoRecord(std::span<const uint8_t, kInfoRecordSize> image) {
  const uint8_t* b = image.data();
  return {LoadLe32(b + 4),  LoadLe32(b + 8),  LoadLe32(b + 12), LoadLe32(b + 16),
          LoadLe32(b + 20), LoadLe64(b + 32), LoadLe64(b + 40), LoadLe64(b + 48),
          LoadLe64(b + 56), LoadLe64(b + 64), LoadLe64(b + 72)};
}

std::array<uint8_t, kStreamRecordSize> EncodeStreamRecord(const DataStreamRecord& stream) {
  auto image = RecordImage<kStreamRecordSize>(kRecordDataStream);
  uint8_t* b = image.data();
  StoreLe64(b + 4, stream.logical_size);
  StoreLe32(b + 12, stream.allocated_blocks);
  StoreLe32(b + 16, stream.stored_blocks);
  StoreLe16(b + 20, stream.inline_length);
  b[22] = stream.inline_method;
  b[23] = stream.inline_level;
  StoreLe32(b + 24, stream.key_id);
  return image;
}

std::array<uint8_t, kEncryptionRecordSize> EncodeEncryptionRecord(const EncryptionRecord& record) {
  auto image = RecordImage<kEncryptionRecordSize>(kRecordEncryption);
  image[4] = record.mode;
  std::memcpy(image.data() + 8, record.password_hash.data(), kPasswordHashBytes);
  return image;
}

std::array<uint8_t, kCompressionRecordSize> EncodeCompressionRecord(
    const CompressionRecord& record) {
  auto image = RecordImage<kCompressionRecordSize>(kRecordCompression);
  image[4] = record.method;
  image[5] = record.level;
  image[6] = record.blocks_per_cluster;
  return image;
}

int ObjectReadInfo(ObjectNode* node, Transaction* transaction, ObjectInfoRecord* info) {
  std::array<uint8_t, kInfoRecordSize> image{};
  bool found = false;
  int result = ReadFixed(node, transaction, kRecordInfo, &image, &found);
  if (result != kVaultOk) return result;
  if (!found) return kVaultCorrupted;
  *info = DecodeInfoRecord(image);
  node->object_id = info->object_id;
  return kVaultOk;
}

int ObjectWriteInfo(ObjectNode* node, Transaction* transaction, const ObjectInfoRecord& info) {
  return WriteImage(node, transaction, EncodeInfoRecord(info));
}

int ObjectGetAttributes(ObjectNode* node, Transaction* transaction, uint32_t* attributes) {
  ObjectInfoRecord info{};
  int result = ObjectReadInfo(node, transaction, &info);
  *attributes = info.attributes;
  return result;
}

int ObjectHasAttribute(ObjectNode* node, Transaction* transaction, uint32_t mask, bool* has) {
  uint32_t attributes = 0;
  int result = ObjectGetAttributes(node, transaction, &attributes);
  *has = (attributes & mask) != 0;
  return result;
}

int ObjectGetOwnership(ObjectNode* node, Transaction* transaction, uint32_t* attributes,
                       uint32_t* permissions, uint32_t* uid, uint32_t* gid) {
  ObjectInfoRecord info{};
  int result = ObjectReadInfo(node, transaction, &info);
  *attributes = info.attributes;
  *permissions = info.permissions;
  *uid = info.uid;
  *gid = info.gid;
  return result;
}

int ObjectChangeAttributes(ObjectNode* node, Transaction* transaction, uint32_t set,
                           uint32_t clear) {
  ObjectInfoRecord info{};
  bool found = false;
  int result = ReadInfoForChange(node, transaction, &info, &found);
  if (result != kVaultOk) return result;
  // Without an information record no bit is set that could be cleared.
  if (!found) return set == 0 ? kVaultOk : kVaultCorrupted;
  uint32_t attributes = (info.attributes & ~clear) | set;
  if (attributes == info.attributes) return kVaultOk;
  info.attributes = attributes;
  return ObjectWriteInfo(node, transaction, info);
}

int ObjectCheckAccess(ObjectNode* node, Transaction* transaction, uint32_t rwx, uint32_t uid,
                      uint32_t gid, bool* allowed) {
  *allowed = false;
  ObjectInfoRecord info{};
  int result = ObjectReadInfo(node, transaction, &info);
  if (result != kVaultOk) return result;
  uint32_t shift = uid == info.uid ? 6 : gid == info.gid ? 3 : 0;
  uint32_t needed = (rwx & 7) << shift;
  *allowed = (info.permissions & needed) == needed;
  return kVaultOk;
}

int ObjectSetInfo(ObjectNode* node, Transaction* transaction, uint32_t field_mask,
                  const ObjectInfoChange& change) {
  if (MergeDisagrees(field_mask, change)) return kVaultInvalidParameter;
  ObjectInfoRecord info{};
  int result = ReadInfoForChange(node, transaction, &info);
  if (result != kVaultOk) return result;
  if ((field_mask & kInfoAttributes) != 0) ApplyAttributes(&info, field_mask, change.attributes);
  if ((field_mask & kInfoPermissions) != 0) ApplyPermissions(&info, field_mask, change.permissions);
  ApplyOwnerAndTimes(&info, field_mask, change);
  result = ObjectWriteInfo(node, transaction, info);
  if (result == kVaultOk) MarkExplicitTimes(node, field_mask);
  return result;
}

int ObjectReadStreamRecord(ObjectNode* node, Transaction* transaction, DataStreamRecord* stream) {
  if (const DataStream* attached = LoadedStream(node); attached != nullptr) {
    *stream = StreamRecordCopy(attached);
    return kVaultOk;
  }
  *stream = {};
  std::array<uint8_t, kStreamRecordSize> image{};
  bool found = false;
  int result = ReadFixed(node, transaction, kRecordDataStream, &image, &found);
  if (result != kVaultOk) return result;
  const uint8_t* b = image.data();
  *stream = {LoadLe64(b + 4), LoadLe32(b + 12), LoadLe32(b + 16), LoadLe16(b + 20), b[22],
             b[23],           LoadLe32(b + 24)};
  if (stream->key_id != 0) return kVaultOk;
  if (node->object_id == 0) {
    ObjectInfoRecord info{};
    result = ObjectReadInfo(node, transaction, &info);
  }
  stream->key_id = node->object_id;
  return result;
}

int ObjectReadEncryptionRecord(ObjectNode* node, Transaction* transaction,
                               EncryptionRecord* record) {
  if (const DataStream* attached = LoadedStream(node); attached != nullptr) {
    *record = attached->encryption;
    return kVaultOk;
  }
  *record = {};
  std::array<uint8_t, kEncryptionRecordSize> image{};
  bool found = false;
  int result = ReadFixed(node, transaction, kRecordEncryption, &image, &found);
  record->mode = image[4];
  std::memcpy(record->password_hash.data(), image.data() + 8, kPasswordHashBytes);
  return result;
}

int ObjectReadCompressionRecord(ObjectNode* node, Transaction* transaction,
                                CompressionRecord* record) {
  if (const DataStream* attached = LoadedStream(node); attached != nullptr) {
    *record = attached->compression;
    return kVaultOk;
  }
  std::array<uint8_t, kCompressionRecordSize> image{};
  bool found = false;
  int result = ReadFixed(node, transaction, kRecordCompression, &image, &found);
  *record = found ? CompressionRecord{image[4], image[5], image[6]} : CompressionRecord{0, 0, 1};
  return result;
}

int ObjectWriteEncryptionRecord(ObjectNode* node, Transaction* transaction,
                                const EncryptionRecord& record) {
  // A key cached for the old setting would decrypt garbage and its writes
  // would corrupt the file.
  if (node->registry != nullptr) KeyCacheForget(node->registry, node->Key());
  int result = WriteImage(node, transaction, EncodeEncryptionRecord(record));
  if (result != kVaultOk) return result;
  return record.mode != 0 ? ObjectChangeAttributes(node, transaction, kAttrEncrypted, 0)
                          : ObjectChangeAttributes(node, transaction, 0, kAttrEncrypted);
}

int ObjectWriteCompressionRecord(ObjectNode* node, Transaction* transaction,
                                 const CompressionRecord& record) {
  int result = WriteImage(node, transaction, EncodeCompressionRecord(record));
  if (result != kVaultOk) return result;
  return record.method != 0 ? ObjectChangeAttributes(node, transaction, kAttrCompressed, 0)
                            : ObjectChangeAttributes(node, transaction, 0, kAttrCompressed);
}

int ObjectSetEncryption(ObjectNode* node, Transaction* transaction, const CryptoContext* crypto,
                        EncryptionMode mode, const uint8_t* password, uint32_t length) {
  int result = CryptoNormalizeMode(crypto, &mode);
  if (result != kVaultOk) return result;
  DataStreamRecord stream{};
  result = ObjectReadStreamRecord(node, transaction, &stream);
  if (result != kVaultOk) return result;
  EncryptionRecord record{mode, {}};
  result = CryptoHashPassword(crypto, mode, password, length, stream.key_id,
                              record.password_hash.data(), 0);
  if (result == kVaultOk) result = ObjectWriteEncryptionRecord(node, transaction, record);
  record.password_hash.fill(0);
  return result;
}

int ObjectSetCompression(ObjectNode* node, Transaction* transaction, const CompressionHooks* hooks,
                         uint8_t method, uint8_t level, uint8_t blocks_per_cluster) {
  int result = NormalizeCompressionSettings(hooks, &method, &level, &blocks_per_cluster);
  if (result != kVaultOk) return result;
  return ObjectWriteCompressionRecord(node, transaction, {method, level, blocks_per_cluster});
}

int ObjectGetSizes(ObjectNode* node, Transaction* transaction, uint64_t* logical,
                   uint64_t* allocated, uint64_t* stored) {
  DataStreamRecord stream{};
  int result = ObjectReadStreamRecord(node, transaction, &stream);
  uint64_t block = transaction->manager->cache->page_size - 32;
  *logical = stream.logical_size;
  if (stream.inline_length != 0) {
    *allocated = stream.inline_length < stream.logical_size ? (stream.logical_size + 31) & ~31ull
                                                            : stream.inline_length;
    *stored = stream.inline_length;
  } else {
    *allocated = stream.allocated_blocks * block;
    *stored = stream.stored_blocks * block;
  }
  return result;
}

int ObjectUpdateTimes(ObjectNode* node, Transaction* transaction, uint32_t mask, FileTicks time) {
  if (transaction->manager->read_only != 0) return kVaultOk;
  if (mask == kTimeLastAccess) return StoreLastAccess(node, transaction, time);
  ObjectInfoRecord info{};
  int result = ReadInfoForChange(node, transaction, &info);
  if (result != kVaultOk) return result;
  bool changed = false;
  bool directory = (info.attributes & kAttrDirectory) != 0;
  bool modification =
      (mask & kTimeModification) != 0 || ((mask & kTimeDirectoryModification) != 0 && directory);
  if (modification && !TimeSetExplicitly(node, kStreamModificationExplicit))
    changed |= Raise(&info.modification, time);
  if ((mask & kTimeChange) != 0 && !TimeSetExplicitly(node, kStreamChangeExplicit))
    changed |= Raise(&info.change, time);
  if ((mask & kTimeLastAccess) != 0 && info.last_access != time) {
    info.last_access = time;
    changed = true;
  }
  return changed ? ObjectWriteInfo(node, transaction, info) : kVaultOk;
}

}  // namespace corvenna
