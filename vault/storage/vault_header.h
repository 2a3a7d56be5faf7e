// The boot record and the header page: how a reader finds a vault, and the
// page that identifies it and carries its counters, limits and journal.
//
// Boot record: 26 bytes at byte 0 of page 0, the rest of the page zero.
//   0   3   anything            3   6   "Zomyr6"
//   9   2   anything            11  5   zero
//   16  4   "FSRS"              20  u16 record length, 24
//   22  u16 checksum            24  u16 byte offset of the header page, not 0
// The checksum rotates a 16-bit sum right by one before adding each byte
// from 3 to 21; the header offset is not covered.
//
// Header page: one whole page at the boot record's offset, or at byte 0
// without one. It is read and written straight through the storage table,
// so it has no page checksum and is never encrypted. Offsets are in
// VaultHeaderOffset; all integers are little-endian, other bytes zero.
//
// While a vault is open the context holds the header page in a private
// buffer of its page cache (context->header_page, context->header). Every
// change to the held page and every write of it runs under that page's
// lock, so two threads' writes never land an older image over a newer one.
// Loading or formatting a header needs the page cache; VaultHeaderRelease
// gives the buffer back.
#ifndef CORVENNA_VAULT_STORAGE_VAULT_HEADER_H_
#define CORVENNA_VAULT_STORAGE_VAULT_HEADER_H_

#include <cstdint>

#include "vault/storage/page_cache.h"
#include "vault/storage/plat_threads.h"
#include "vault/storage/vault_context.h"

namespace corvenna {

constexpr uint32_t kBootRecordLength = 24;  // the length field's value
constexpr uint32_t kVaultFormatVersion = 0x06000017;
constexpr uint32_t kVaultLowestReaderVersion = 0x06000000;
constexpr uint32_t kHeaderJournalSlots = 8;
constexpr uint32_t kHeaderCorruptionRecords = 7;
constexpr uint32_t kHeaderCreatorUnits = 128;  // as format stores it
constexpr uint32_t kHeaderSetCreatorUnits = 127;
constexpr uint32_t kVaultFlagCorruptionRecorded = 1u << 1;

enum VaultHeaderOffset : uint32_t {
  kHeaderMagic = 0,               // 8 bytes "-Zomyr6-", again at page size - 8
  kHeaderFormatVersion = 8,       // u32
  kHeaderLowestVersion = 12,      // u32: lowest engine version that may open it
  kHeaderPageSize = 16,           // u32
  kHeaderPartPages = 20,          // u32: part size in pages; 0 = one file
  kHeaderBitmapDistance = 24,     // u32: header page to the first bitmap page
  kHeaderFreePages = 28,          // u32
  kHeaderVaultPages = 32,         // u32: vault length
  kHeaderMaximumPages = 36,       // u32: 0 = unlimited
  kHeaderLowestFreeGroup = 40,    // u32: a bitmap page number
  kHeaderHighestUsedGroup = 44,   // u32: a bitmap page number
  kHeaderFlags = 48,              // u32
  kHeaderMinimumPages = 52,       // u32: 0 = none
  kHeaderSessionMarker = 56,      // u32: non-zero while a writable mount is active
  kHeaderVolumeId = 60,           // u32: random, the salt of password hashes
  kHeaderVaultId = 64,            // 16 bytes
  kHeaderPasswordCheck = 80,      // 32 bytes
  kHeaderEncryptionMode = 112,    // u8
  kHeaderInlineNameLength = 116,  // u16
  kHeaderDeepestLevel = 118,      // u16
  kHeaderWriteTime = 128,         // u64 FileTicks
  kHeaderCreator = 160,           // 128 UTF-16 units, not terminated when full
  kHeaderJournal = 416,           // 8 x u32
  kHeaderCorruption = 448,        // 7 x {u32 value, u8 class, u8 severity, u16 code}
};

// Holds the held header's lock, its page lock, for its own lifetime
// (recursive). A writer of the header takes the allocator's lock first.
class VaultHeaderLock {
 public:
  explicit VaultHeaderLock(VaultContext* context) : guard_(&context->header_page->lock) {}

 private:
  PlatMutexGuard guard_;
};

// Fills the context's copy of the record and sets its present flag.
void BootRecordBuild(VaultContext* context, uint16_t header_offset);
// When present, writes page 0 (record, then zeros) write-through.
int BootRecordWrite(VaultContext* context);
// Reads page 0 at the current page size and keeps the record when it is
// valid; the present flag says whether it was. Storage errors pass up; -19.
int BootRecordRead(VaultContext* context);
bool BootRecordCheck(const uint8_t* record);
uint16_t BootRecordHeaderOffset(const VaultContext* context);

// A fresh header page at the byte offset (a whole page), zeroed and filled
// for a new vault: magics, versions, sizes, distance 1, both group hints at
// first_group + the header page number, flags, a fresh volume and vault id,
// the inline name length (0: the default for the page size), the time and
// the creator (null: "Tarv Storage"). Nothing is written. -24, -19.
int VaultHeaderFormat(VaultContext* context, uint64_t offset, uint32_t first_group, uint32_t unused,
                      uint32_t flags, const char16_t* creator, uint16_t inline_name_length);
// Writes the held page write-through. In a writable session the allocator's
// counts and hints and the time are copied in first. -17 on a read-only
// vault, -200 without a held header.
int VaultHeaderWrite(VaultContext* context);
// The same with the allocator's figures and the time also outside a
// session: check and repair rebuilds them on a read-only mount.
int VaultHeaderWriteFigures(VaultContext* context);
// The allocator's flush hook: makes the storage durable, then writes the
// header, so that no header on disk counts pages a power cut can still take
// away. A failed storage flush leaves the header unwritten.
int VaultFlushHeaderAndStorage(VaultContext* context);
// Reads one page at the offset into a fresh buffer and checks it (full:
// also the page size and the closing magic). Any failure releases it.
int VaultHeaderLoad(VaultContext* context, uint64_t offset, bool full);
// Loads the header at the offset, adopting its page size when it differs
// from the context's (the page cache is built again for it): -24 when that
// is no valid page size or does not divide the offset; -1 for no vault; -37
// for a vault too new for this engine.
int VaultHeaderRead(VaultContext* context, uint64_t offset);
int VaultHeaderCheck(VaultContext* context, bool full);
void VaultHeaderRelease(VaultContext* context);

// Zeroes the journal slots, the corruption records and the session marker.
void VaultHeaderClearJournal(VaultContext* context);
// Registers a non-zero value in the first free slot (-4 when all eight are
// taken) or removes it (-24 when no slot holds it); the header is written
// only when a slot changed.
int VaultJournalSlotAdd(VaultContext* context, uint32_t value);
int VaultJournalSlotRemove(VaultContext* context, uint32_t value);

// Records a corruption report in the held header (written with the next
// header write): flag bit 1 and the first free of the seven records. While
// the context's suppression byte is set it returns that byte instead.
int VaultRecordDiagnostic(VaultContext* context, uint8_t record_class, uint8_t severity,
                          uint16_t code, uint32_t value);
// VaultRecordDiagnostic as a DiagnosticSink hook; the sink's context is the
// VaultContext.
void VaultRecordDiagnosticHook(void* context, uint8_t kind, uint8_t area, uint16_t site,
                               uint32_t value);

uint8_t VaultGetEncryptionMode(VaultContext* context);
// Stores at most 127 units of the text (null: empty) and writes the header.
int VaultSetCreator(VaultContext* context, const char16_t* text);
// Copies at most units units of the stored creator into buffer, stopping
// after its terminator; none is added when units were copied, unless units
// exceeds the field's 128, which a full field need not terminate. Nothing
// is copied while no header is held.
void VaultGetCreator(VaultContext* context, char16_t* buffer, uint32_t units);

// A u32 or u16 field of the held header, read or set under its lock. Setting
// writes nothing.
uint32_t VaultHeaderField(VaultContext* context, VaultHeaderOffset offset);
void VaultHeaderSetField(VaultContext* context, VaultHeaderOffset offset, uint32_t value);
uint16_t VaultHeaderField16(VaultContext* context, VaultHeaderOffset offset);
void VaultHeaderSetField16(VaultContext* context, VaultHeaderOffset offset, uint16_t value);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_VAULT_HEADER_H_
