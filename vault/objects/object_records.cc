#include "vault/objects/object_records.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "vault/objects/engine_diagnostics.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/file_times.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

struct RecordView {
  uint32_t offset;  // in the sequence
  uint16_t size;
  uint16_t type;
  uint32_t Rounded() const { return RecordRoundedSize(size - kRecordHeadSize); }
};

// The record chain read in one piece, with the page that holds each
// payload-sized slice.
struct RecordSequence {
  uint8_t page_type = kPageTypeRecordChain;
  uint32_t owner = 0;
  uint32_t payload = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> pages;
  std::vector<RecordView> records;

  uint32_t PageOf(uint32_t offset) const {
    size_t index = std::min<size_t>(offset / payload, pages.size() - 1);
    return pages[index];
  }
  const RecordView* Find(uint16_t type) const {
    for (const RecordView& record : records)
      if (record.type == type) return &record;
    return nullptr;
  }
  const uint8_t* DataOf(const RecordView& record) const {
    return bytes.data() + record.offset + kRecordHeadSize;
  }
};

bool IsReference(uint16_t type) {
  return type >= kRecordFirstReference && type <= kRecordLastReference;
}

int ParseRecords(const std::vector<uint8_t>& bytes, std::vector<RecordView>* records) {
  records->clear();
  for (size_t offset = 0; offset < bytes.size();) {
    if (bytes.size() - offset < kRecordHeadSize) return kVaultCorrupted;
    RecordView record{static_cast<uint32_t>(offset), LoadLe16(bytes.data() + offset),
                      LoadLe16(bytes.data() + offset + 2)};
    if (record.size < kRecordHeadSize || record.Rounded() > bytes.size() - offset)
      return kVaultCorrupted;
    records->push_back(record);
    offset += record.Rounded();
  }
  return kVaultOk;
}

// The chain's owner value and type byte come from the header page itself;
// the node knows neither.
int ReadHeaderPage(Transaction* transaction, const ObjectNode* node, RecordSequence* sequence) {
  PageDescriptor* header = nullptr;
  int result = TxnGetPage(transaction, node->Key(), &header, 1);
  if (result != kVaultOk) return result;
  sequence->owner = LoadLe32(header->buffer + kChainPreviousOffset);
  sequence->page_type = header->PageType();
  TxnReleasePage(transaction, header, kVaultOk);
  if ((sequence->page_type & kPageTypeMask) == kPageTypeRecordChain) return kVaultOk;
  DiagnosticReport(transaction->manager->diagnostics, 0, kDiagnosticAreaPageChain,
                   kDiagnosticSiteChainType, node->Key());
  return kVaultCorrupted;
}

int LoadSequence(Transaction* transaction, const ObjectNode* node, RecordSequence* sequence) {
  sequence->payload = ChainPayloadSize(transaction);
  int result = ReadHeaderPage(transaction, node, sequence);
  if (result != kVaultOk) return result;
  uint8_t type = sequence->page_type;
  PageDescriptor* page = nullptr;
  result = ChainGetNextPage(transaction, type, sequence->owner, node->Key(), &page, 0, 0, 1);
  try {
    while (result == kVaultOk && page != nullptr) {
      const uint8_t* payload = page->buffer + kChainPayloadOffset;
      sequence->bytes.insert(sequence->bytes.end(), payload,
                             payload + LoadLe16(page->buffer + kChainUsedOffset));
      sequence->pages.push_back(page->home_page_number);
      result = ChainGetNextPage(transaction, type, sequence->owner, node->Key(), &page, 0, 0, 1);
    }
  } catch (const std::bad_alloc&) {
    result = kVaultOutOfMemory;
  }
  if (page != nullptr) TxnReleasePage(transaction, page, result);
  if (result != kVaultOk) return result;
  return ParseRecords(sequence->bytes, &sequence->records);
}

// --- Writing the sequence back --------------------------------------------

struct StoreContext {
  const std::vector<RecordView>* records;
  uint32_t payload;
  std::vector<uint32_t> pages;
};

uint16_t FirstRecordIn(const StoreContext& context, uint32_t page_index) {
  uint64_t begin = uint64_t{page_index} * context.payload;
  for (const RecordView& record : *context.records) {
    if (record.offset >= begin + context.payload) break;
    if (record.offset >= begin) return static_cast<uint16_t>(record.offset - begin);
  }
  return kRecordNoneBegins;
}

int NotePage(void* hook_context, Transaction* transaction, PageDescriptor** page,
             uint32_t page_index, uint8_t) {
  auto* context = static_cast<StoreContext*>(hook_context);
  context->pages.push_back((*page)->home_page_number);
  uint16_t first = FirstRecordIn(*context, page_index);
  if (LoadLe16((*page)->buffer + kRecordFirstOffset) == first) return kVaultOk;
  int result = ChainChangePage(transaction, page);
  if (result == kVaultOk) StoreLe16((*page)->buffer + kRecordFirstOffset, first);
  return result;
}

// An empty sequence keeps the header page: it is the object.
int StoreEmptySequence(Transaction* transaction, ObjectNode* node, const RecordSequence& old) {
  PageDescriptor* header = nullptr;
  int result =
      ChainGetNextPage(transaction, old.page_type, old.owner, node->Key(), &header, 0, 1, 1);
  if (result != kVaultOk) return result;
  result = TxnMarkPageChanged(transaction, header, 0);
  if (result == kVaultOk) {
    std::memset(header->buffer + kChainPayloadOffset, 0, old.payload);
    StoreLe16(header->buffer + kChainUsedOffset, 0);
    StoreLe16(header->buffer + kRecordFirstOffset, kRecordNoneBegins);
    uint32_t first = node->Key();
    uint8_t changed = 0;
    result = ChainTruncate(transaction, old.page_type, old.owner, &header, &first, &changed);
  }
  TxnReleasePage(transaction, header, result);
  return result;
}

bool ReferenceMoved(const RecordSequence& old, const RecordSequence& stored,
                    const RecordView& record) {
  const RecordView* before = old.Find(record.type);
  return before == nullptr || old.PageOf(before->offset) != stored.PageOf(record.offset) ||
         LoadLe32(old.DataOf(*before)) != LoadLe32(stored.DataOf(record));
}

// Each reference whose record now lies in another page follows it there;
// with every_reference all of them are set.
int ReparentReferences(Transaction* transaction, const RecordSequence& old,
                       const RecordSequence& stored, bool every_reference) {
  for (const RecordView& record : stored.records) {
    if (!IsReference(record.type) || record.size < kRecordHeadSize + 4) continue;
    uint32_t child = LoadLe32(stored.DataOf(record));
    if (child == 0 || (!every_reference && !ReferenceMoved(old, stored, record))) continue;
    int result = TxnSetPageParent(transaction, child, stored.PageOf(record.offset));
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

// Writes bytes as the node's sequence; *stored receives where each record
// now lies.
int StoreSequence(Transaction* transaction, ObjectNode* node, const RecordSequence& old,
                  std::vector<uint8_t> bytes, RecordSequence* stored, bool reparent_all = false) {
  stored->page_type = old.page_type;
  stored->owner = old.owner;
  stored->payload = old.payload;
  stored->bytes = std::move(bytes);
  int result = ParseRecords(stored->bytes, &stored->records);
  if (result != kVaultOk) return kVaultInvalidParameter;
  if (stored->bytes.empty()) {
    stored->pages = {node->Key()};
    return StoreEmptySequence(transaction, node, old);
  }
  StoreContext context{&stored->records, old.payload, {}};
  uint32_t first = node->Key();
  uint8_t changed = 0;
  result = ChainWrite(transaction, old.page_type, old.owner, &first, &changed, stored->bytes,
                      kRecordAlignment, &context, NotePage);
  if (result != kVaultOk) return result;
  stored->pages = std::move(context.pages);
  return ReparentReferences(transaction, old, *stored, reparent_all);
}

void AppendRecord(std::vector<uint8_t>* bytes, uint16_t type, std::span<const uint8_t> data) {
  size_t at = bytes->size();
  bytes->resize(at + RecordRoundedSize(data.size()), 0);
  StoreLe16(bytes->data() + at, static_cast<uint16_t>(data.size() + kRecordHeadSize));
  StoreLe16(bytes->data() + at + 2, type);
  if (!data.empty()) std::memcpy(bytes->data() + at + kRecordHeadSize, data.data(), data.size());
}

// Where a new record of type goes: 0xF001 at the front, other fixed types
// before the first record below 0xF000, the rest at the end.
uint32_t InsertionPoint(const RecordSequence& sequence, uint16_t type) {
  if (type == kRecordInfo) return 0;
  if (type >= kRecordFirstFixed) {
    for (const RecordView& record : sequence.records)
      if (record.type < kRecordFirstFixed) return record.offset;
  }
  return static_cast<uint32_t>(sequence.bytes.size());
}

// The sequence with the record of type replaced, inserted or (without data)
// removed.
std::vector<uint8_t> SpliceRecord(const RecordSequence& sequence, uint16_t type,
                                  const std::span<const uint8_t>* data) {
  const RecordView* old = sequence.Find(type);
  uint32_t at = old != nullptr ? old->offset : InsertionPoint(sequence, type);
  uint32_t removed = old != nullptr ? old->Rounded() : 0;
  std::vector<uint8_t> bytes(sequence.bytes.begin(), sequence.bytes.begin() + at);
  if (data != nullptr) AppendRecord(&bytes, type, *data);
  bytes.insert(bytes.end(), sequence.bytes.begin() + at + removed, sequence.bytes.end());
  return bytes;
}

int ReadWholeRecord(ObjectNode* node, Transaction* transaction, uint16_t type, bool* found,
                    std::vector<uint8_t>* data) {
  *found = false;
  data->clear();
  RecordSequence sequence;
  int result = LoadSequence(transaction, node, &sequence);
  if (result != kVaultOk) return result;
  const RecordView* record = sequence.Find(type);
  if (record == nullptr) return kVaultOk;
  const uint8_t* bytes = sequence.DataOf(*record);
  try {
    data->assign(bytes, bytes + record->size - kRecordHeadSize);
  } catch (const std::bad_alloc&) {
    return kVaultOutOfMemory;
  }
  *found = true;
  return kVaultOk;
}

// A successful read stores the last-access time where the vault asks for
// it.
int NoteAccess(ObjectNode* node, Transaction* transaction, int result, bool found) {
  if (result != kVaultOk || !found) return result;
  return ObjectUpdateTimes(node, transaction, kTimeLastAccess, TicksNow());
}

// The sequence without dead records; a data stream record with neither
// inline data nor a block map holds no data, so its sizes are zeroed.
std::vector<uint8_t> RepackedBytes(const RecordSequence& old) {
  std::vector<uint8_t> bytes;
  bool has_data = old.Find(kRecordInlineData) != nullptr || old.Find(kRecordBlockMap) != nullptr;
  for (const RecordView& record : old.records) {
    if (record.type == kRecordDead) continue;
    size_t at = bytes.size();
    bytes.insert(bytes.end(), old.bytes.begin() + record.offset,
                 old.bytes.begin() + record.offset + record.Rounded());
    if (record.type == kRecordDataStream && !has_data && record.size >= 20)
      std::memset(bytes.data() + at + 4, 0, 16);
  }
  return bytes;
}

int Touch(ObjectNode* node, Transaction* transaction, uint8_t touch) {
  if (touch == 0) return kVaultOk;
  return ObjectUpdateTimes(node, transaction, kTimeChange, TicksNow());
}

}  // namespace

int RecordFind(ObjectNode* node, Transaction* transaction, uint16_t type, RecordPlace* place,
               uint8_t mode) {
  *place = {};
  RecordSequence sequence;
  int result = LoadSequence(transaction, node, &sequence);
  if (result != kVaultOk) return result;
  uint32_t offset = static_cast<uint32_t>(sequence.bytes.size());
  for (const RecordView& record : sequence.records) {
    if (mode == 0 ? record.type == type : record.type < type) {
      place->found = true;
      offset = record.offset;
      break;
    }
  }
  place->sequence_offset = offset;
  place->page_number = sequence.PageOf(offset);
  place->page_offset =
      place->found ? offset % sequence.payload
                   : offset - static_cast<uint32_t>(sequence.pages.size() - 1) * sequence.payload;
  return kVaultOk;
}

int RecordReadUntouched(ObjectNode* node, Transaction* transaction, uint16_t type, bool* found,
                        std::span<uint8_t> data, uint32_t* page_number) {
  std::fill(data.begin(), data.end(), 0);
  *page_number = 0;
  *found = false;
  RecordSequence sequence;
  int result = LoadSequence(transaction, node, &sequence);
  if (result != kVaultOk) return result;
  const RecordView* record = sequence.Find(type);
  if (record == nullptr) return kVaultOk;
  *found = true;
  *page_number = sequence.PageOf(record->offset);
  size_t length = std::min<size_t>(data.size(), record->size - kRecordHeadSize);
  std::memcpy(data.data(), sequence.DataOf(*record), length);
  return kVaultOk;
}

int RecordRead(ObjectNode* node, Transaction* transaction, uint16_t type, bool* found,
               std::span<uint8_t> data, uint32_t* page_number) {
  int result = RecordReadUntouched(node, transaction, type, found, data, page_number);
  return NoteAccess(node, transaction, result, *found);
}

int ObjectReadRecordAlloc(ObjectNode* node, Transaction* transaction, uint16_t type, bool* found,
                          std::vector<uint8_t>* data) {
  int result = ReadWholeRecord(node, transaction, type, found, data);
  return NoteAccess(node, transaction, result, *found);
}

int ObjectReadRecordImage(ObjectNode* node, Transaction* transaction, std::span<uint8_t> image,
                          bool* found) {
  *found = false;
  if (image.size() < kRecordHeadSize || LoadLe16(image.data()) != image.size())
    return kVaultInvalidParameter;
  uint32_t page = 0;
  return RecordRead(node, transaction, LoadLe16(image.data() + 2), found,
                    image.subspan(kRecordHeadSize), &page);
}

int RecordWrite(ObjectNode* node, Transaction* transaction, uint16_t type,
                std::span<const uint8_t> data, bool delete_record, uint32_t* page_number,
                uint8_t touch, int code_when_missing) {
  if (page_number != nullptr) *page_number = 0;
  if (!delete_record && data.size() > kRecordMaximumData) return kVaultInvalidParameter;
  RecordSequence old;
  int result = LoadSequence(transaction, node, &old);
  if (result != kVaultOk) return result;
  if (delete_record && old.Find(type) == nullptr) return code_when_missing;
  RecordSequence stored;
  try {
    result = StoreSequence(transaction, node, old,
                           SpliceRecord(old, type, delete_record ? nullptr : &data), &stored);
  } catch (const std::bad_alloc&) {
    return kVaultOutOfMemory;
  }
  if (result != kVaultOk) return result;
  const RecordView* record = stored.Find(type);
  if (page_number != nullptr && record != nullptr) *page_number = stored.PageOf(record->offset);
  return Touch(node, transaction, touch);
}

int ObjectSetRecord(ObjectNode* node, Transaction* transaction, uint16_t type,
                    std::span<const uint8_t> data, uint8_t touch) {
  return RecordWrite(node, transaction, type, data, false, nullptr, touch, kVaultOk);
}

int ObjectSetRecordImage(ObjectNode* node, Transaction* transaction, std::span<const uint8_t> image,
                         uint8_t touch) {
  if (image.size() < kRecordHeadSize) return kVaultInvalidParameter;
  uint16_t size = LoadLe16(image.data());
  if (size < kRecordHeadSize || size > image.size()) return kVaultInvalidParameter;
  return ObjectSetRecord(node, transaction, LoadLe16(image.data() + 2),
                         image.subspan(kRecordHeadSize, size - kRecordHeadSize), touch);
}

int ObjectSetReferenceRecord(ObjectNode* node, Transaction* transaction, uint16_t type,
                             uint32_t first_page) {
  if (!IsReference(type)) return kVaultInvalidParameter;
  uint8_t held[4] = {};
  bool found = false;
  uint32_t page = 0;
  int result = RecordReadUntouched(node, transaction, type, &found, held, &page);
  if (result != kVaultOk) return result;
  if (!found || LoadLe32(held) != first_page) {
    StoreLe32(held, first_page);
    result = RecordWrite(node, transaction, type, held, false, &page, 0, kVaultOk);
    if (result != kVaultOk) return result;
  }
  return TxnSetPageParent(transaction, first_page, page);
}

int ObjectResizeRecord(ObjectNode* node, Transaction* transaction, uint16_t type, uint32_t length) {
  std::vector<uint8_t> data;
  bool found = false;
  if (length > kRecordMaximumData) return kVaultInvalidParameter;
  int result = ReadWholeRecord(node, transaction, type, &found, &data);
  if (result != kVaultOk) return result;
  try {
    data.resize(length, 0);
  } catch (const std::bad_alloc&) {
    return kVaultOutOfMemory;
  }
  return ObjectSetRecord(node, transaction, type, data, 0);
}

int ObjectRecordExists(ObjectNode* node, Transaction* transaction, uint16_t type, bool* exists) {
  RecordPlace place{};
  int result = RecordFind(node, transaction, type, &place, 0);
  *exists = place.found;
  return result;
}

int ObjectDeleteRecord(ObjectNode* node, Transaction* transaction, uint16_t type, uint8_t touch,
                       int code_when_missing) {
  int result = RecordWrite(node, transaction, type, {}, true, nullptr, touch, code_when_missing);
  if (result != kVaultOk) return result;
  if (type == kRecordCompression)
    return ObjectChangeAttributes(node, transaction, 0, kAttrCompressed);
  if (type == kRecordEncryption)
    return ObjectChangeAttributes(node, transaction, 0, kAttrEncrypted);
  return kVaultOk;
}

int ObjectFitsInHeaderPage(ObjectNode* node, Transaction* transaction, uint16_t type_a,
                           uint32_t length, uint16_t type_b, bool* fits) {
  *fits = false;
  RecordSequence sequence;
  int result = LoadSequence(transaction, node, &sequence);
  if (result != kVaultOk) return result;
  uint64_t size = RecordRoundedSize(length);
  uint64_t others = 0;
  for (const RecordView& record : sequence.records)
    if (record.type != type_a && record.type != type_b) others += record.Rounded();
  *fits = size + 80 <= sequence.payload && size + others <= sequence.payload;
  return kVaultOk;
}

int RecordIterate(ObjectNode* node, Transaction* transaction, uint8_t allocate, uint16_t first_type,
                  uint16_t last_type, void* context, RecordHook hook) {
  RecordSequence sequence;
  int result = LoadSequence(transaction, node, &sequence);
  if (result != kVaultOk) return result;
  bool stop = false;
  for (const RecordView& record : sequence.records) {
    if (record.type < first_type || record.type > last_type) continue;
    uint32_t size = record.size - kRecordHeadSize;
    uint8_t head[4] = {};
    std::memcpy(head, sequence.DataOf(record), std::min<uint32_t>(size, 4));
    const uint8_t* data = allocate != 0 ? sequence.DataOf(record) : head;
    result =
        hook(transaction, context, sequence.PageOf(record.offset), record.type, size, data, &stop);
    if (result != kVaultOk || stop) break;
  }
  return result;
}

int ObjectInheritParentRecords(ObjectNode* node, Transaction* transaction) {
  if (node->parent == nullptr) return kVaultOk;
  RecordSequence sequence;
  int result = LoadSequence(transaction, node->parent, &sequence);
  for (const RecordView& record : sequence.records) {
    if (result != kVaultOk) break;
    if (record.type < kRecordFirstInheritable || record.type > kRecordLastInheritable) continue;
    std::span<const uint8_t> data(sequence.DataOf(record), record.size - kRecordHeadSize);
    result = ObjectSetRecord(node, transaction, record.type, data, 0);
  }
  return result;
}

int RecordChainRepack(ObjectNode* node, Transaction* transaction) {
  RecordSequence old;
  int result = LoadSequence(transaction, node, &old);
  if (result != kVaultOk) return result;
  RecordSequence stored;
  try {
    return StoreSequence(transaction, node, old, RepackedBytes(old), &stored, true);
  } catch (const std::bad_alloc&) {
    return kVaultOutOfMemory;
  }
}

// --- Record page methods --------------------------------------------------

namespace {

uint8_t KindOfRecord(uint16_t type) {
  switch (type) {
    case kRecordBlockMap:
      return kReferenceKindBlockData;
    case kRecordLinkChain:
      return kKindLinkChain;
    case kRecordDirectoryIndex:
      return kKindDirectoryIndex;
    default:
      return 0;
  }
}

struct PageReference {
  uint32_t page_number;
  uint8_t kind;
  uint32_t field_offset;  // of the u32 in the page; 0 for the next link
  uint16_t record_type;
};

// The references a record page holds in list order: its next link first,
// then the reference records that begin in it.
int ListPageReferences(const PageDescriptor* page, uint32_t page_size,
                       std::vector<PageReference>* references) {
  references->clear();
  uint32_t next = LoadLe32(page->buffer + kChainNextOffset);
  if (next != 0)
    references->push_back(
        {next, static_cast<uint8_t>(page->PageType() & kPageTypeMask), kChainNextOffset, 0});
  uint32_t payload = page_size - kChainPayloadOffset;
  uint32_t used = std::min<uint32_t>(LoadLe16(page->buffer + kChainUsedOffset), payload);
  uint32_t offset = LoadLe16(page->buffer + kRecordFirstOffset);
  if (offset == kRecordNoneBegins) return kVaultOk;
  while (offset < used) {
    if (offset + 8 > payload) return kVaultCorrupted;
    const uint8_t* head = page->buffer + kChainPayloadOffset + offset;
    uint16_t size = LoadLe16(head);
    uint16_t type = LoadLe16(head + 2);
    if (size < kRecordHeadSize) return kVaultCorrupted;
    if (IsReference(type) && size >= kRecordHeadSize + 4)
      references->push_back(
          {LoadLe32(head + 4), KindOfRecord(type), kChainPayloadOffset + offset + 4, type});
    offset += RecordRoundedSize(size - kRecordHeadSize);
  }
  return kVaultOk;
}

uint32_t PageSizeOf(TransactionManager* manager) {
  return manager->cache->page_size;
}

int RecordListReferences(TransactionManager* manager, void*, PageDescriptor* page, uint32_t* pages,
                         uint8_t* kinds, uint32_t* count) {
  *count = 0;
  std::vector<PageReference> references;
  int result = ListPageReferences(page, PageSizeOf(manager), &references);
  if (result != kVaultOk) return result;
  for (const PageReference& reference : references) {
    pages[*count] = reference.page_number;
    kinds[*count] = reference.kind;
    ++*count;
  }
  return kVaultOk;
}

int RecordGetReference(TransactionManager* manager, void*, PageDescriptor* page, uint32_t index,
                       uint32_t* page_number, uint8_t* kind) {
  *page_number = 0;
  *kind = 0;
  std::vector<PageReference> references;
  int result = ListPageReferences(page, PageSizeOf(manager), &references);
  if (result != kVaultOk || index >= references.size()) return result;
  *page_number = references[index].page_number;
  *kind = references[index].kind;
  return kVaultOk;
}

bool NamesChild(const PageReference& reference) {
  return reference.record_type == kRecordDirectoryIndex || reference.record_type == kRecordBlockMap;
}

int RecordGetChild(TransactionManager* manager, void*, PageDescriptor* page, void* arguments) {
  auto* child = static_cast<RecordChildArguments*>(arguments);
  child->page_number = 0;
  child->kind = 0;
  std::vector<PageReference> references;
  int result = ListPageReferences(page, PageSizeOf(manager), &references);
  if (result != kVaultOk || child->index >= references.size()) return result;
  if (!NamesChild(references[child->index])) return kVaultOk;
  child->page_number = references[child->index].page_number;
  child->kind = references[child->index].kind;
  return kVaultOk;
}

int RecordDropChild(TransactionManager* manager, void*, PageDescriptor* page, void* arguments) {
  auto* child = static_cast<RecordChildArguments*>(arguments);
  std::vector<PageReference> references;
  int result = ListPageReferences(page, PageSizeOf(manager), &references);
  if (result != kVaultOk || child->index >= references.size()) return result;
  const PageReference& reference = references[child->index];
  if (!NamesChild(reference)) return kVaultOk;
  StoreLe16(page->buffer + reference.field_offset - 2, kRecordDead);
  StoreLe32(page->buffer + reference.field_offset, 0);
  return kVaultOk;
}

int RecordRepack(TransactionManager*, void*, PageDescriptor* page, void* arguments) {
  ObjectNode node{};
  node.item.key = page->home_page_number;
  return RecordChainRepack(&node, static_cast<RecordRepackArguments*>(arguments)->transaction);
}

bool KindMatches(const PageReference& reference, uint8_t kind) {
  switch (reference.record_type) {
    case 0:
      return kind == kKindNextLink || kind == reference.kind;
    case kRecordBlockMap:
      return kind == 6 || kind == 7 || kind == 8 || kind == kReferenceKindBlockData;
    case kRecordLinkChain:
      return kind == kKindLinkChain;
    case kRecordDirectoryIndex:
      return kind == kKindDirectoryIndex;
    default:
      return false;
  }
}

int RecordFindReference(TransactionManager* manager, void*, PageDescriptor* page,
                        uint32_t page_number, uint8_t kind, uint8_t* found, uint16_t* position) {
  *found = 0;
  *position = 0;
  std::vector<PageReference> references;
  int result = ListPageReferences(page, PageSizeOf(manager), &references);
  for (size_t i = 0; result == kVaultOk && i < references.size(); ++i) {
    if (references[i].page_number != page_number || !KindMatches(references[i], kind)) continue;
    *found = 1;
    *position = static_cast<uint16_t>(i);
    break;
  }
  return result;
}

int RecordReplaceReference(TransactionManager* manager, void*, PageDescriptor* page,
                           uint16_t position, uint32_t old_page_number, uint32_t new_page_number) {
  std::vector<PageReference> references;
  int result = ListPageReferences(page, PageSizeOf(manager), &references);
  if (result != kVaultOk) return result;
  if (position >= references.size() || references[position].page_number != old_page_number)
    return kVaultCorrupted;
  StoreLe32(page->buffer + references[position].field_offset, new_page_number);
  return kVaultOk;
}

}  // namespace

const PageTypeDescriptor kRecordPageDescriptor = {nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  nullptr,
                                                  RecordListReferences,
                                                  RecordGetReference,
                                                  RecordGetChild,
                                                  RecordDropChild,
                                                  RecordRepack,
                                                  RecordFindReference,
                                                  RecordReplaceReference,
                                                  nullptr,
                                                  /*flags=*/3,
                                                  /*group=*/kPageTypeRecordChain,
                                                  {0, 0, 0, 0}};

int ObjectPageTypesRegister(PageTypeTable* table) {
  int result = PageTypeRegister(table, kPageTypeRecordChain, &kRecordPageDescriptor, nullptr);
  if (result == kVaultOk)
    result = PageTypeRegister(table, kPageTypeNameChain, &kNameChainDescriptor, nullptr);
  if (result == kVaultOk)
    result = PageTypeRegister(table, kPageTypeLinkChain, &kLinkChainDescriptor, nullptr);
  return result;
}

}  // namespace corvenna
