#include "vault/storage/vault_header.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "crypto/sha256.h"
#include "foundation/base/owned_memory.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/file_times.h"
#include "vault/storage/page_header.h"
#include "vault/storage/random_numbers.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Boot record layout.
constexpr uint32_t kBootMagicOffset = 3;
constexpr uint32_t kBootZeroOffset = 11;
constexpr uint32_t kBootZeroBytes = 5;
constexpr uint32_t kBootSignatureOffset = 16;
constexpr uint32_t kBootLengthOffset = 20;
constexpr uint32_t kBootChecksumOffset = 22;
constexpr uint32_t kBootHeaderOffset = 24;
constexpr char kBootMagic[] = "Zomyr6";
constexpr char kBootSignature[] = "FSRS";

constexpr char kHeaderMagicText[] = "-Zomyr6-";
constexpr uint32_t kHeaderMagicBytes = 8;
constexpr uint32_t kJournalSlotBytes = 4;
constexpr uint32_t kCorruptionRecordBytes = 8;
constexpr uint32_t kVaultIdBytes = 16;
constexpr uint32_t kVaultIdSeedBytes = 32;
constexpr char16_t kDefaultCreator[] = u"Tarv Storage";

using PageBytes = std::unique_ptr<uint8_t, FreeDeleter>;

PageBytes NewPageBytes(uint32_t page_size) {
  auto* bytes = static_cast<uint8_t*>(AlignedAlloc(page_size, kPageBufferAlignment));
  if (bytes != nullptr) std::memset(bytes, 0, page_size);
  return PageBytes(bytes);
}

// Boot record and header are looked for only where the storage has bytes:
// one too short to hold them holds no vault.
int ReadPageAt(VaultContext* context, uint64_t offset, uint8_t* bytes) {
  if (context->storage.read == nullptr) return kVaultInvalidParameter;
  if (context->storage.get_size != nullptr) {
    uint64_t size = 0;
    int result = context->storage.get_size(context->storage.handle, &size);
    if (result != kVaultOk) return result;
    if (offset + context->page_size > size) return kVaultInvalidFile;
  }
  return context->storage.read(context->storage.handle, offset, bytes, context->page_size);
}

int WritePageThrough(VaultContext* context, uint64_t offset, const uint8_t* bytes) {
  if (context->read_only != 0) return kVaultReadOnly;
  if (context->storage.write == nullptr) return kVaultInvalidParameter;
  return context->storage.write(context->storage.handle, offset, bytes, context->page_size, 1);
}

uint16_t BootRecordChecksum(const uint8_t* record) {
  uint16_t sum = 0;
  for (uint32_t i = kBootMagicOffset; i < kBootChecksumOffset; ++i) {
    sum = static_cast<uint16_t>(((sum >> 1) | (sum << 15)) + record[i]);
  }
  return sum;
}

bool AllZero(const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// A zeroed private page of the cache, held as the header at the offset.
int HoldHeader(VaultContext* context, uint64_t offset) {
  if (context->page_cache.initialised == 0) return kVaultInternal;
  PageDescriptor* page = nullptr;
  uint32_t page_number = static_cast<uint32_t>(offset / context->page_size);
  int result = PageCacheAllocPage(&context->page_cache, &page, page_number, 0);
  if (result != kVaultOk) return result;
  std::memset(page->buffer, 0, context->page_size);
  context->header_page = page;
  context->header = page->buffer;
  return kVaultOk;
}

// Both halves: the lock lives in the descriptor, the bytes in its buffer.
bool HeaderHeld(const VaultContext* context) {
  return context->header != nullptr && context->header_page != nullptr;
}

uint8_t* HeaderPage(VaultContext* context) {
  return context->header;
}

uint64_t HeaderOffset(const VaultContext* context) {
  return static_cast<uint64_t>(context->header_page->PageNumber()) * context->page_size;
}

// The entry size of the directory name index follows the page size when no
// inline name length is configured; the length is what the entry leaves.
uint16_t DefaultInlineNameLength(uint32_t page_size) {
  uint32_t entry_bytes = page_size <= 512    ? 64
                         : page_size <= 1024 ? 72
                         : page_size <= 2048 ? 96
                                             : 136;
  return static_cast<uint16_t>((entry_bytes - 8) / 2);
}

void StoreUnits(uint8_t* field, const char16_t* text, uint32_t max_units) {
  std::memset(field, 0, kHeaderCreatorUnits * 2);
  if (text == nullptr) return;
  for (uint32_t i = 0; i < max_units && text[i] != 0; ++i) StoreLe16(field + 2 * i, text[i]);
}

void StoreVaultId(uint8_t* field) {
  uint8_t seed[kVaultIdSeedBytes];
  uint8_t digest[32];
  RandomBytes(seed, sizeof seed);
  Sha256Digest(nullptr, seed, sizeof seed, digest, 0);
  std::memcpy(field, digest, kVaultIdBytes);
}

void FillNewHeader(VaultContext* context, uint8_t* page, uint32_t first_group, uint32_t flags,
                   const char16_t* creator, uint16_t inline_name_length) {
  uint32_t page_size = context->page_size;
  uint32_t page_number = context->header_page->PageNumber();
  std::memcpy(page + kHeaderMagic, kHeaderMagicText, kHeaderMagicBytes);
  std::memcpy(page + page_size - kHeaderMagicBytes, kHeaderMagicText, kHeaderMagicBytes);
  StoreLe32(page + kHeaderFormatVersion, kVaultFormatVersion);
  StoreLe32(page + kHeaderLowestVersion, kVaultLowestReaderVersion);
  StoreLe32(page + kHeaderPageSize, page_size);
  StoreLe32(page + kHeaderPartPages, context->part_size / page_size);
  StoreLe32(page + kHeaderBitmapDistance, 1);
  StoreLe32(page + kHeaderLowestFreeGroup, first_group + page_number);
  StoreLe32(page + kHeaderHighestUsedGroup, first_group + page_number);
  StoreLe32(page + kHeaderFlags, flags);
  StoreLe32(page + kHeaderVolumeId, RandomU32());
  StoreVaultId(page + kHeaderVaultId);
  if (inline_name_length == 0) inline_name_length = DefaultInlineNameLength(page_size);
  StoreLe16(page + kHeaderInlineNameLength, inline_name_length);
  StoreLe64(page + kHeaderWriteTime, TicksNow());
  StoreUnits(page + kHeaderCreator, creator != nullptr ? creator : kDefaultCreator,
             kHeaderCreatorUnits);
}

// Every writer of the header: the allocator's lock, then the header's, so
// the allocator's figures are copied in while they stand still.
class HeaderWriteLock {
 public:
  explicit HeaderWriteLock(VaultContext* context)
      : allocator_(&context->page_allocator), header_(context) {}

 private:
  PageAllocatorGuard allocator_;
  VaultHeaderLock header_;
};

void CopyAllocatorFigures(VaultContext* context) {
  const PageAllocator& allocator = context->page_allocator;
  uint8_t* page = HeaderPage(context);
  StoreLe32(page + kHeaderVaultPages, allocator.total_pages);
  StoreLe32(page + kHeaderFreePages, allocator.free_pages);
  StoreLe32(page + kHeaderMinimumPages, allocator.minimum);
  StoreLe32(page + kHeaderMaximumPages, allocator.maximum);
  StoreLe32(page + kHeaderLowestFreeGroup, allocator.lowest_free_group);
  StoreLe32(page + kHeaderHighestUsedGroup, allocator.highest_used_group);
  StoreLe64(page + kHeaderWriteTime, TicksNow());
}

uint8_t* JournalSlot(uint8_t* page, uint32_t index) {
  return page + kHeaderJournal + index * kJournalSlotBytes;
}

uint8_t* CorruptionRecord(uint8_t* page, uint32_t index) {
  return page + kHeaderCorruption + index * kCorruptionRecordBytes;
}

// Sets a journal slot from `from` to `to` in the first slot holding `from`,
// and writes the header. `missing` when no slot holds it.
int ChangeJournalSlot(VaultContext* context, uint32_t from, uint32_t to, int missing) {
  if (!HeaderHeld(context)) return kVaultInternal;
  HeaderWriteLock lock(context);
  uint8_t* page = HeaderPage(context);
  for (uint32_t i = 0; i < kHeaderJournalSlots; ++i) {
    uint8_t* slot = JournalSlot(page, i);
    if (LoadLe32(slot) != from) continue;
    StoreLe32(slot, to);
    int result = VaultHeaderWrite(context);
    // The caller learns the slot did not change; keep memory saying so too.
    if (result != kVaultOk) StoreLe32(slot, from);
    return result;
  }
  return missing;
}

}  // namespace

void BootRecordBuild(VaultContext* context, uint16_t header_offset) {
  uint8_t* record = context->boot_record;
  std::memset(record, 0, kBootRecordBytes);
  std::memcpy(record + kBootMagicOffset, kBootMagic, 6);
  std::memcpy(record + kBootSignatureOffset, kBootSignature, 4);
  StoreLe16(record + kBootLengthOffset, kBootRecordLength);
  StoreLe16(record + kBootChecksumOffset, BootRecordChecksum(record));
  StoreLe16(record + kBootHeaderOffset, header_offset);
  context->boot_record_present = 1;
}

int BootRecordWrite(VaultContext* context) {
  if (context->boot_record_present == 0) return kVaultOk;
  PageBytes page = NewPageBytes(context->page_size);
  if (page == nullptr) return kVaultOutOfMemory;
  std::memcpy(page.get(), context->boot_record, kBootRecordBytes);
  return WritePageThrough(context, 0, page.get());
}

int BootRecordRead(VaultContext* context) {
  context->boot_record_present = 0;
  std::memset(context->boot_record, 0, kBootRecordBytes);
  PageBytes page = NewPageBytes(context->page_size);
  if (page == nullptr) return kVaultOutOfMemory;
  int result = ReadPageAt(context, 0, page.get());
  if (result != kVaultOk) return result;
  if (!BootRecordCheck(page.get())) return kVaultOk;
  std::memcpy(context->boot_record, page.get(), kBootRecordBytes);
  context->boot_record_present = 1;
  return kVaultOk;
}

bool BootRecordCheck(const uint8_t* record) {
  return AllZero(record + kBootZeroOffset, kBootZeroBytes) &&
         LoadLe16(record + kBootLengthOffset) == kBootRecordLength &&
         std::memcmp(record + kBootSignatureOffset, kBootSignature, 4) == 0 &&
         std::memcmp(record + kBootMagicOffset, kBootMagic, 6) == 0 &&
         LoadLe16(record + kBootChecksumOffset) == BootRecordChecksum(record) &&
         LoadLe16(record + kBootHeaderOffset) != 0;
}

uint16_t BootRecordHeaderOffset(const VaultContext* context) {
  if (context->boot_record_present == 0) return 0;
  return LoadLe16(context->boot_record + kBootHeaderOffset);
}

int VaultHeaderFormat(VaultContext* context, uint64_t offset, uint32_t first_group, uint32_t unused,
                      uint32_t flags, const char16_t* creator, uint16_t inline_name_length) {
  VaultHeaderRelease(context);
  if (offset % context->page_size != 0) return kVaultInvalidParameter;
  int result = HoldHeader(context, offset);
  if (result != kVaultOk) return result;
  FillNewHeader(context, HeaderPage(context), first_group, flags, creator, inline_name_length);
  return kVaultOk;
}

int VaultHeaderWrite(VaultContext* context) {
  if (!HeaderHeld(context)) return kVaultInternal;
  HeaderWriteLock lock(context);
  if (PageAllocatorInSession(&context->page_allocator)) CopyAllocatorFigures(context);
  return WritePageThrough(context, HeaderOffset(context), HeaderPage(context));
}

int VaultHeaderWriteFigures(VaultContext* context) {
  if (!HeaderHeld(context)) return kVaultInternal;
  HeaderWriteLock lock(context);
  CopyAllocatorFigures(context);
  return WritePageThrough(context, HeaderOffset(context), HeaderPage(context));
}

int VaultFlushHeaderAndStorage(VaultContext* context) {
  int result = StorageFlush(context);
  if (result != kVaultOk) return result;
  return VaultHeaderWrite(context);
}

int VaultHeaderLoad(VaultContext* context, uint64_t offset, bool full) {
  VaultHeaderRelease(context);
  if (offset % context->page_size != 0) return kVaultInvalidParameter;
  int result = HoldHeader(context, offset);
  if (result == kVaultOk) result = ReadPageAt(context, offset, context->header);
  if (result == kVaultOk) result = VaultHeaderCheck(context, full);
  if (result != kVaultOk) VaultHeaderRelease(context);
  return result;
}

int VaultHeaderRead(VaultContext* context, uint64_t offset) {
  int result = VaultHeaderLoad(context, offset, false);
  if (result != kVaultOk) return result;
  uint32_t stored_page_size = VaultHeaderField(context, kHeaderPageSize);
  if (stored_page_size == context->page_size) {
    result = VaultHeaderCheck(context, true);
    if (result != kVaultOk) VaultHeaderRelease(context);
    return result;
  }
  VaultHeaderRelease(context);
  // Checked before it divides anything: the field is outside input.
  if (VaultCheckPageSize(stored_page_size) != kVaultOk) return kVaultInvalidParameter;
  if (offset % stored_page_size != 0) return kVaultInvalidParameter;
  result = VaultDestroyPageCache(context);
  if (result != kVaultOk) return result;
  context->page_size = stored_page_size;
  result = VaultCreatePageCache(context);
  if (result != kVaultOk) return result;
  return VaultHeaderLoad(context, offset, true);
}

int VaultHeaderCheck(VaultContext* context, bool full) {
  if (!HeaderHeld(context)) return kVaultInternal;
  const uint8_t* page = HeaderPage(context);
  if (std::memcmp(page + kHeaderMagic, kHeaderMagicText, kHeaderMagicBytes) != 0) {
    return kVaultInvalidFile;
  }
  if (LoadLe32(page + kHeaderLowestVersion) > kVaultFormatVersion) return kVaultNewerVersion;
  if (!full) return kVaultOk;
  uint32_t page_size = context->page_size;
  bool closed =
      std::memcmp(page + page_size - kHeaderMagicBytes, kHeaderMagicText, kHeaderMagicBytes) == 0;
  if (LoadLe32(page + kHeaderPageSize) != page_size || !closed) return kVaultInvalidFile;
  return kVaultOk;
}

void VaultHeaderRelease(VaultContext* context) {
  PageDescriptor* page = context->header_page;
  if (page == nullptr) return;
  context->header_page = nullptr;
  context->header = nullptr;
  PageCacheFreePage(&context->page_cache, page);
}

void VaultHeaderClearJournal(VaultContext* context) {
  if (!HeaderHeld(context)) return;
  VaultHeaderLock lock(context);
  uint8_t* page = HeaderPage(context);
  std::memset(JournalSlot(page, 0), 0, kHeaderJournalSlots * kJournalSlotBytes);
  std::memset(CorruptionRecord(page, 0), 0, kHeaderCorruptionRecords * kCorruptionRecordBytes);
  StoreLe32(page + kHeaderSessionMarker, 0);
}

int VaultJournalSlotAdd(VaultContext* context, uint32_t value) {
  if (value == 0) return kVaultInvalidParameter;
  return ChangeJournalSlot(context, 0, value, kVaultTooManyTransactions);
}

int VaultJournalSlotRemove(VaultContext* context, uint32_t value) {
  if (value == 0) return kVaultInvalidParameter;
  return ChangeJournalSlot(context, value, 0, kVaultInvalidParameter);
}

int VaultRecordDiagnostic(VaultContext* context, uint8_t record_class, uint8_t severity,
                          uint16_t code, uint32_t value) {
  if (context->diagnostics_suppressed != 0) return context->diagnostics_suppressed;
  if (!HeaderHeld(context)) return kVaultOk;
  VaultHeaderLock lock(context);
  uint8_t* page = HeaderPage(context);
  StoreLe32(page + kHeaderFlags, LoadLe32(page + kHeaderFlags) | kVaultFlagCorruptionRecorded);
  for (uint32_t i = 0; i < kHeaderCorruptionRecords; ++i) {
    uint8_t* record = CorruptionRecord(page, i);
    // Every report has class 0, so a used record is told by its bytes.
    if (!AllZero(record, kCorruptionRecordBytes)) continue;
    StoreLe32(record, value);
    record[4] = record_class;
    record[5] = severity;
    StoreLe16(record + 6, code);
    break;
  }
  return kVaultOk;
}

void VaultRecordDiagnosticHook(void* context, uint8_t kind, uint8_t area, uint16_t site,
                               uint32_t value) {
  VaultRecordDiagnostic(static_cast<VaultContext*>(context), kind, area, site, value);
}

uint8_t VaultGetEncryptionMode(VaultContext* context) {
  if (!HeaderHeld(context)) return 0;
  VaultHeaderLock lock(context);
  return HeaderPage(context)[kHeaderEncryptionMode];
}

int VaultSetCreator(VaultContext* context, const char16_t* text) {
  if (!HeaderHeld(context)) return kVaultInternal;
  HeaderWriteLock lock(context);
  StoreUnits(HeaderPage(context) + kHeaderCreator, text, kHeaderSetCreatorUnits);
  return VaultHeaderWrite(context);
}

void VaultGetCreator(VaultContext* context, char16_t* buffer, uint32_t units) {
  if (!HeaderHeld(context) || buffer == nullptr) return;
  VaultHeaderLock lock(context);
  const uint8_t* field = HeaderPage(context) + kHeaderCreator;
  uint32_t i = 0;
  for (; i < units && i < kHeaderCreatorUnits; ++i) {
    buffer[i] = LoadLe16(field + 2 * i);
    if (buffer[i] == 0) return;
  }
  if (i < units) buffer[i] = 0;
}

uint32_t VaultHeaderField(VaultContext* context, VaultHeaderOffset offset) {
  if (!HeaderHeld(context)) return 0;
  VaultHeaderLock lock(context);
  return LoadLe32(HeaderPage(context) + offset);
}

void VaultHeaderSetField(VaultContext* context, VaultHeaderOffset offset, uint32_t value) {
  if (!HeaderHeld(context)) return;
  VaultHeaderLock lock(context);
  StoreLe32(HeaderPage(context) + offset, value);
}

uint16_t VaultHeaderField16(VaultContext* context, VaultHeaderOffset offset) {
  if (!HeaderHeld(context)) return 0;
  VaultHeaderLock lock(context);
  return LoadLe16(HeaderPage(context) + offset);
}

void VaultHeaderSetField16(VaultContext* context, VaultHeaderOffset offset, uint16_t value) {
  if (!HeaderHeld(context)) return;
  VaultHeaderLock lock(context);
  StoreLe16(HeaderPage(context) + offset, value);
}

}  // namespace corvenna
