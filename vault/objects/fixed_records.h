// The four fixed-size records every object may hold, field by field, and
// the operations that read and change them. Offsets are from the start of
// the record, its 4-byte head included; all integers little-endian.
//
// Information record 0xF001, 80 bytes:
//   4 u32 object id   8 u32 attributes   12 u32 permission word
//   16 u32 uid   20 u32 gid   24 8 zero bytes
//   32 creation  40 change  48 modification  56 last access  64 fifth
//   72 sixth (each a u64 FileTicks)
// Data stream record 0xF002, 32 bytes:
//   4 u64 logical size  12 u32 allocated blocks  16 u32 stored blocks
//   20 u16 inline length  22 u8 inline method  23 u8 inline level
//   24 u32 key id (0: the object id)  28 u32 zero
// Encryption record 0xF003, 40 bytes: 4 u8 mode, 5..7 zero, 8 password hash.
// Compression record 0xF201, 8 bytes: 4 method, 5 level, 6 blocks per
//   cluster, 7 zero; absent it reads as 0, 0, 1.
#ifndef CORVENNA_VAULT_OBJECTS_FIXED_RECORDS_H_
#define CORVENNA_VAULT_OBJECTS_FIXED_RECORDS_H_

#include <array>
#include <cstdint>
#include <span>

#include "foundation/base/time_helpers.h"
#include "vault/objects/compression_codecs.h"
#include "vault/objects/object_node.h"
#include "vault/storage/crypto_context.h"
#include "vault/storage/transactions.h"

namespace corvenna {

enum ObjectAttribute : uint32_t {
  kAttrFile = 1,
  kAttrDirectory = 2,
  kAttrStream = 4,
  kAttrCompressed = 8,
  kAttrEncrypted = 16,
  kAttrLink = 32,
  kAttrReadOnly = 64,
};
// Kept by the engine: a merge-mode change leaves them as stored.
constexpr uint32_t kAttrSystemBits = 0xF003F;
constexpr uint32_t kPermissionWriteBits = 0222;
constexpr uint32_t kPermissionFileTypeBits = 0xF000;

// ObjectSetInfo field mask.
enum InfoField : uint32_t {
  kInfoAttributes = 1,
  kInfoPermissions = 2,
  kInfoUid = 4,
  kInfoGid = 8,
  kInfoCreation = 16,
  kInfoModification = 32,
  kInfoLastAccess = 64,
  kInfoChange = 128,
  kInfoFifth = 0x100,
  kInfoMerge = 0x8000,
};

// ObjectUpdateTimes mask.
enum TimeMask : uint32_t {
  kTimeModification = 32,
  kTimeLastAccess = 64,
  kTimeChange = 128,
  kTimeDirectoryModification = 0x2000,
};

constexpr uint32_t kInfoRecordSize = 80;
constexpr uint32_t kStreamRecordSize = 32;
constexpr uint32_t kEncryptionRecordSize = 40;
constexpr uint32_t kCompressionRecordSize = 8;

struct ObjectInfoRecord {
  uint32_t object_id;
  uint32_t attributes;
  uint32_t permissions;
  uint32_t uid;
  uint32_t gid;
  FileTicks creation;
  FileTicks change;
  FileTicks modification;
  FileTicks last_access;
  FileTicks fifth;
  FileTicks sixth;
};

struct DataStreamRecord {
  uint64_t logical_size;
  uint32_t allocated_blocks;
  uint32_t stored_blocks;
  uint16_t inline_length;
  uint8_t inline_method;
  uint8_t inline_level;
  uint32_t key_id;
};

struct EncryptionRecord {
  EncryptionMode mode;
  std::array<uint8_t, kPasswordHashBytes> password_hash;
};

struct CompressionRecord {
  uint8_t method;
  uint8_t level;
  uint8_t blocks_per_cluster;
};

// Record images: head, type and data.
std::array<uint8_t, kInfoRecordSize> EncodeInfoRecord(const ObjectInfoRecord& info);
ObjectInfoRecord DecodeInfoRecord(std::span<const uint8_t, kInfoRecordSize> image);
std::array<uint8_t, kStreamRecordSize> EncodeStreamRecord(const DataStreamRecord& stream);
std::array<uint8_t, kEncryptionRecordSize> EncodeEncryptionRecord(const EncryptionRecord& record);
std::array<uint8_t, kCompressionRecordSize> EncodeCompressionRecord(
    const CompressionRecord& record);

// -3 when the object has no information record.
int ObjectReadInfo(ObjectNode* node, Transaction* transaction, ObjectInfoRecord* info);
int ObjectWriteInfo(ObjectNode* node, Transaction* transaction, const ObjectInfoRecord& info);
int ObjectGetAttributes(ObjectNode* node, Transaction* transaction, uint32_t* attributes);
int ObjectHasAttribute(ObjectNode* node, Transaction* transaction, uint32_t mask, bool* has);
int ObjectGetOwnership(ObjectNode* node, Transaction* transaction, uint32_t* attributes,
                       uint32_t* permissions, uint32_t* uid, uint32_t* gid);
// Sets and clears attribute bits; the record is written only when they
// change. Clearing alone on an object without the record does nothing.
int ObjectChangeAttributes(ObjectNode* node, Transaction* transaction, uint32_t set,
                           uint32_t clear);
int ObjectCheckAccess(ObjectNode* node, Transaction* transaction, uint32_t rwx, uint32_t uid,
                      uint32_t gid, bool* allowed);

struct ObjectInfoChange {
  uint32_t attributes;
  uint32_t permissions;
  uint32_t uid;
  uint32_t gid;
  FileTicks creation;
  FileTicks modification;
  FileTicks last_access;
  FileTicks change;
  FileTicks fifth;
};
// -24 and nothing written when a merge-mode change gives a read-only
// attribute and write bits that disagree.
int ObjectSetInfo(ObjectNode* node, Transaction* transaction, uint32_t field_mask,
                  const ObjectInfoChange& change);

// The stored record or its defaults; a zero key id reads as the object id.
int ObjectReadStreamRecord(ObjectNode* node, Transaction* transaction, DataStreamRecord* stream);
int ObjectReadEncryptionRecord(ObjectNode* node, Transaction* transaction,
                               EncryptionRecord* record);
int ObjectReadCompressionRecord(ObjectNode* node, Transaction* transaction,
                                CompressionRecord* record);
// Each write sets or clears attribute 16 / 8 to match the mode / method.
// Writing the encryption record forgets the file's key cache entry.
int ObjectWriteEncryptionRecord(ObjectNode* node, Transaction* transaction,
                                const EncryptionRecord& record);
int ObjectWriteCompressionRecord(ObjectNode* node, Transaction* transaction,
                                 const CompressionRecord& record);
int ObjectSetEncryption(ObjectNode* node, Transaction* transaction, const CryptoContext* crypto,
                        EncryptionMode mode, const uint8_t* password, uint32_t length);
int ObjectSetCompression(ObjectNode* node, Transaction* transaction, const CompressionHooks* hooks,
                         uint8_t method, uint8_t level, uint8_t blocks_per_cluster);

int ObjectGetSizes(ObjectNode* node, Transaction* transaction, uint64_t* logical,
                   uint64_t* allocated, uint64_t* stored);

// Raises the masked times to time (the last-access time to any new value);
// nothing on a read-only vault. Mask 64 alone is what every record read
// does: it acts only when the registry's update-last-access setting is on, and
// only on a header page that starts with the information record. Every
// write is a change of the transaction, journaled with it.
int ObjectUpdateTimes(ObjectNode* node, Transaction* transaction, uint32_t mask, FileTicks time);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_FIXED_RECORDS_H_
