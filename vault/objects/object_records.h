// Object records: every property of a vault object is a typed record in
// the object's record chain (a page chain of type 2), whose first page is
// the object's header page.
//
// Record page, after the common page header (little-endian):
//   offset 24   u32 next page, 0 on the last page
//   offset 28   u16 bytes used in this page's payload
//   offset 30   u16 offset in the payload of the first record that begins in
//               this page; 0xFFFF when none does
//   offset 32   payload
// The used payloads, in chain order, form one sequence of records:
//   offset 0    u16 size, this 4-byte head included
//   offset 2    u16 type
//   offset 4    data
// Each record takes its size rounded up to 8; the pad bytes are zero. Types
// 0xF000 and above come first, 0xF001 (the information record) always at
// the start of the header page. Reference records (0xF100 to 0xF1FF) begin
// with the u32 first page of a separate structure, whose +12 names the
// record page holding the reference.
//
// Every call takes the node (its object lock held by the caller) and the
// running transaction. A sequence that does not parse fails with -3.
#ifndef CORVENNA_VAULT_OBJECTS_OBJECT_RECORDS_H_
#define CORVENNA_VAULT_OBJECTS_OBJECT_RECORDS_H_

#include <cstdint>
#include <span>
#include <vector>

#include "vault/objects/object_node.h"
#include "vault/storage/page_types.h"
#include "vault/storage/transactions.h"

namespace corvenna {

constexpr uint32_t kRecordFirstOffset = 30;
constexpr uint16_t kRecordNoneBegins = 0xFFFF;
constexpr uint32_t kRecordHeadSize = 4;
constexpr uint32_t kRecordAlignment = 8;
constexpr uint32_t kRecordMaximumData = 65524;

enum RecordType : uint16_t {
  kRecordFirstFixed = 0xF000,
  kRecordInfo = 0xF001,
  kRecordDataStream = 0xF002,
  kRecordEncryption = 0xF003,
  kRecordInlineData = 0xF010,
  kRecordInlineLink = 0xF011,
  kRecordFirstReference = 0xF100,
  kRecordDirectoryIndex = 0xF101,
  kRecordBlockMap = 0xF102,
  kRecordLinkChain = 0xF103,
  kRecordLastReference = 0xF1FF,
  kRecordFirstInheritable = 0xF200,
  kRecordCompression = 0xF201,
  kRecordLastInheritable = 0xF2FF,
  kRecordDead = 0xFFFF,
};

// Reference kinds of the structures records name.
constexpr uint8_t kKindDirectoryIndex = 3;
constexpr uint8_t kKindLinkChain = 5;
constexpr uint8_t kKindNextLink = 255;

// The space a record of `length` data bytes takes in the sequence.
constexpr uint32_t RecordRoundedSize(uint64_t length) {
  uint64_t size = (length + kRecordHeadSize + kRecordAlignment - 1) & ~uint64_t{7};
  return size > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(size);
}

// Where RecordFind found a record (or the insertion point).
struct RecordPlace {
  bool found;
  uint32_t sequence_offset;
  uint32_t page_number;
  uint32_t page_offset;  // within the payload
};

// Mode 0 finds the record of exactly the type; any other mode the first
// record whose type is below it. Nothing matching: the end of the sequence
// on the last page.
int RecordFind(ObjectNode* node, Transaction* transaction, uint16_t type, RecordPlace* place,
               uint8_t mode);

// Copies the record's data into data, zero-filling what the record does not
// hold; absent, *found is false and data is zeroed. A record found counts as
// an access (see ObjectUpdateTimes).
int RecordRead(ObjectNode* node, Transaction* transaction, uint16_t type, bool* found,
               std::span<uint8_t> data, uint32_t* page_number);
// The same without the access: for a read that a write of the record
// follows.
int RecordReadUntouched(ObjectNode* node, Transaction* transaction, uint16_t type, bool* found,
                        std::span<uint8_t> data, uint32_t* page_number);
// Reads the whole data into *data.
int ObjectReadRecordAlloc(ObjectNode* node, Transaction* transaction, uint16_t type, bool* found,
                          std::vector<uint8_t>* data);
// Fills a record image whose own head gives its size and type.
int ObjectReadRecordImage(ObjectNode* node, Transaction* transaction, std::span<uint8_t> image,
                          bool* found);

// Writes the record; a null data with delete_record deletes it, returning
// code_when_missing when it is absent. With touch the change time follows.
int RecordWrite(ObjectNode* node, Transaction* transaction, uint16_t type,
                std::span<const uint8_t> data, bool delete_record, uint32_t* page_number,
                uint8_t touch, int code_when_missing);

int ObjectSetRecord(ObjectNode* node, Transaction* transaction, uint16_t type,
                    std::span<const uint8_t> data, uint8_t touch);
// Writes a full image whose own head gives its size and type.
int ObjectSetRecordImage(ObjectNode* node, Transaction* transaction, std::span<const uint8_t> image,
                         uint8_t touch);
// A reference record naming first_page, whose parent becomes the record's
// page; a record already naming it only has the parent set.
int ObjectSetReferenceRecord(ObjectNode* node, Transaction* transaction, uint16_t type,
                             uint32_t first_page);
// Pads with zeros or cuts the record's data to length.
int ObjectResizeRecord(ObjectNode* node, Transaction* transaction, uint16_t type, uint32_t length);
int ObjectRecordExists(ObjectNode* node, Transaction* transaction, uint16_t type, bool* exists);
// Deleting 0xF201 clears attribute 8 and 0xF003 attribute 16.
int ObjectDeleteRecord(ObjectNode* node, Transaction* transaction, uint16_t type, uint8_t touch,
                       int code_when_missing);

// Whether a record of type_a with length data bytes fits in the header page
// beside every record other than those of type_a and type_b.
int ObjectFitsInHeaderPage(ObjectNode* node, Transaction* transaction, uint16_t type_a,
                           uint32_t length, uint16_t type_b, bool* fits);

// Called for each record of the range, in sequence order; *stop ends the
// walk, a non-zero result ends it with that result.
using RecordHook = int (*)(Transaction* transaction, void* context, uint32_t page_number,
                           uint16_t type, uint32_t data_size, const uint8_t* data, bool* stop);
// With allocate the whole data is delivered, else its first 4 bytes.
int RecordIterate(ObjectNode* node, Transaction* transaction, uint8_t allocate, uint16_t first_type,
                  uint16_t last_type, void* context, RecordHook hook);

// Copies every 0xF200 to 0xF2FF record of the node's parent (none without
// a parent) into the node.
int ObjectInheritParentRecords(ObjectNode* node, Transaction* transaction);

// Check-and-repair repack: drops dead records, zeroes the sizes of a data
// stream record that has neither inline data nor a block map, and rewrites
// the chain; surplus pages are freed in the transaction.
int RecordChainRepack(ObjectNode* node, Transaction* transaction);

// Arguments of the record pages' check-and-repair methods (slots 6 and 7).
struct RecordChildArguments {
  uint32_t index;        // in the list-references order
  uint32_t page_number;  // out: the child (slot 6)
  uint8_t kind;          // out
};

// Arguments of the repack method (slot 8), run on the header page.
struct RecordRepackArguments {
  Transaction* transaction;
};

extern const PageTypeDescriptor kRecordPageDescriptor;

// Registers the record page descriptor (type 2) and the chain page
// descriptors (types 4 and 5).
int ObjectPageTypesRegister(PageTypeTable* table);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_OBJECT_RECORDS_H_
