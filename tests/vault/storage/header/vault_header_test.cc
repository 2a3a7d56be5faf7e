// Boot record and header page: the bytes a new vault starts with, how a
// reader finds and checks them, and the journal slots and corruption
// records kept in the held header.
#include "vault/storage/vault_header.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/vault/support/crash_storage.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/storage_memory.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

using Bytes = std::vector<uint8_t>;

// Places text at an offset of a hand-written page image.
void Put(Bytes& page, size_t at, std::initializer_list<uint8_t> bytes) {
  // Nothing is bounds-checked: the page must already reach at + bytes.size().
  std::copy(bytes.begin(), bytes.end(), page.begin() + at);
}
// The terminator isn't copied, so the byte after the text stays as it was. Six characters at
// offset 3 fill bytes 3 to 8.
void PutText(Bytes& page, size_t at, const char* text) {
  std::memcpy(page.data() + at, text, std::strlen(text));
}

// Holds one open context at a time. Format writes through whichever storage that context has,
// normally storage_, while the reopen helpers move the context to a copy of an image in reopened_.
// ASSERT inside a helper leaves that helper but not the test that called it.
class VaultHeaderTest : public testing::Test {
 protected:
  void SetUp() override { Open(storage_, 512); }
  void TearDown() override { VaultContextFree(context_); }

  void Open(CrashStorage& storage, uint32_t page_size) {
    // The first call, from SetUp, passes null here; later calls drop the context of the previous
    // storage.
    VaultContextFree(context_);
    ASSERT_EQ(VaultContextCreate(&context_, 0, 0, 0, 0), kVaultOk);
    storage.Install(context_);
    SetPageSize(page_size);
  }

  // The page size with a page cache built for it, as open and format use.
  void SetPageSize(uint32_t page_size) {
    // The cache was built for the old page size, so it goes before the size changes and is built
    // again after.
    ASSERT_EQ(VaultDestroyPageCache(context_), kVaultOk);
    context_->page_size = page_size;
    ASSERT_EQ(VaultCreatePageCache(context_), kVaultOk);
  }

  // A new vault as format lays it down: boot record, then the header.
  void Format(uint32_t page_size, bool boot_record) {
    SetPageSize(page_size);
    ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);
    // The cast keeps 16 bits, so a page size of 65536 would give an offset of 0. The test that
    // formats at that size asks for no boot record.
    if (boot_record) BootRecordBuild(context_, static_cast<uint16_t>(page_size));
    // With a boot record the header is the second page; without one it is the first, at byte 0.
    ASSERT_EQ(StorageSetPages(context_, boot_record ? 2 : 1), kVaultOk);
    ASSERT_EQ(BootRecordWrite(context_), kVaultOk);
    uint64_t offset = BootRecordHeaderOffset(context_);
    ASSERT_EQ(VaultHeaderFormat(context_, offset, 1, 0, 0, nullptr, 0), kVaultOk);
    ASSERT_EQ(VaultHeaderWrite(context_), kVaultOk);
  }

  // A context over a copy of the image, opened with 512-byte pages.
  void OpenImage(const Bytes& image) {
    VaultContextFree(context_);  // before the storage it uses goes
    // Open frees context_ again, so it must be null by then or the same context would be freed
    // twice.
    context_ = nullptr;
    // The assignment destroys the storage of an earlier reopen, which is why the context went
    // first.
    reopened_ = std::make_unique<CrashStorage>(image);
    Open(*reopened_, 512);
    EXPECT_EQ(StorageOpen(context_), kVaultOk);
  }

  // Reads the vault back as open does: from a 512-byte first read.
  int Reopen(const Bytes& image) {
    // A missing or damaged boot record is not an error here: the read succeeds and the header is
    // then looked for at byte 0. An early return means that the storage itself failed.
    OpenImage(image);
    int result = BootRecordRead(context_);
    if (result != kVaultOk) return result;
    return VaultHeaderRead(context_, BootRecordHeaderOffset(context_));
  }

  // Counts writes to storage_, not to a reopened copy. Tests compare it before and after a call to
  // see whether the call wrote.
  size_t WriteCount() const {
    size_t count = 0;
    for (const auto& record : storage_.Records()) count += record.op == CrashStorage::Op::kWrite;
    return count;
  }

  // TearDown frees the context before the two storages below are destroyed, so it never outlives
  // the storage it uses.
  VaultContext* context_ = nullptr;
  CrashStorage storage_;
  std::unique_ptr<CrashStorage> reopened_;
};

// The boot record and header page of a new 512-byte vault, written by hand
// from the layout; random ids and the write time are left zero.
Bytes ExpectedNewVault() {
  Bytes boot(512, 0);
  PutText(boot, 3, "Zomyr6");
  PutText(boot, 16, "FSRS");
  Put(boot, 20, {24, 0});
  // Stored low byte first, so the sum is 0x6557.
  Put(boot, 22, {0x57, 0x65});  // rotate-and-add sum of bytes 3..21
  Put(boot, 24, {0x00, 0x02});  // the header at byte 512

  Bytes header(512, 0);
  PutText(header, 0, "-Zomyr6-");
  // Low byte first: format version 0x06000017, then 0x06000000 as the lowest version that may open
  // the vault.
  Put(header, 8, {0x17, 0x00, 0x00, 0x06});
  Put(header, 12, {0x00, 0x00, 0x00, 0x06});
  Put(header, 16, {0x00, 0x02, 0x00, 0x00});
  Put(header, 24, {1, 0, 0, 0});  // first bitmap page follows the header
  Put(header, 40, {2, 0, 0, 0});  // both group hints: page 2
  Put(header, 44, {2, 0, 0, 0});
  Put(header, 116, {28, 0});  // 64-byte entries: (64 - 8) / 2 units
  const char* creator = "Tarv Storage";
  // Each character goes into the low byte of a two-byte unit; the high bytes are already zero.
  // This is the creator the header gets when Format passes null.
  for (size_t i = 0; i < std::strlen(creator); ++i) header[160 + 2 * i] = creator[i];
  PutText(header, 504, "-Zomyr6-");
  boot.insert(boot.end(), header.begin(), header.end());
  return boot;
}

// Masks the random ids and the write time, after checking they were set.
Bytes Masked(Bytes image) {
  // The two words are joined with OR, so a single random word that happens to be zero doesn't fail
  // the check. The header starts at byte 512, after the boot page, hence the base of each offset.
  // The cleared ranges are header bytes 60 to 79 and 128 to 135.
  EXPECT_NE(LoadLe32(image.data() + 512 + 60) | LoadLe32(image.data() + 512 + 64), 0u);
  EXPECT_NE(LoadLe64(image.data() + 512 + 128), 0u);
  std::fill(image.begin() + 512 + 60, image.begin() + 512 + 80, 0);
  std::fill(image.begin() + 512 + 128, image.begin() + 512 + 136, 0);
  return image;
}

TEST_F(VaultHeaderTest, NewVaultBytesMatchTheLayout) {
  Format(512, true);
  Bytes image = storage_.DurableBytes();
  ASSERT_EQ(image.size(), 1024u);
  EXPECT_EQ(Masked(image), ExpectedNewVault());

  // The same bytes through the engine's own memory store.
  VaultContextFree(context_);
  ASSERT_EQ(VaultContextCreate(&context_, 0, 0, 0, 0), kVaultOk);
  // The store is chosen before Format runs, so that the same steps write to memory instead of
  // storage_.
  ASSERT_EQ(StorageUseMemory(context_, 512), kVaultOk);
  Format(512, true);
  uint64_t size = 0;
  ASSERT_EQ(context_->storage.get_size(context_->storage.handle, &size), kVaultOk);
  ASSERT_EQ(size, 1024u);
  Bytes stored(1024);
  // Reads one 512-byte page at a time, the unit the store was set up with.
  for (uint64_t page = 0; page < 2; ++page) {
    ASSERT_EQ(
        context_->storage.read(context_->storage.handle, page * 512, &stored[page * 512], 512),
        kVaultOk);
  }
  EXPECT_EQ(Masked(stored), ExpectedNewVault());
}

TEST_F(VaultHeaderTest, BootRecordAndHeaderAreWrittenThrough) {
  Format(512, true);
  size_t writes = 0;
  for (const auto& record : storage_.Records()) {
    // The record list holds other operations too, and these carry no write-through rule here.
    if (record.op != CrashStorage::Op::kWrite) continue;
    EXPECT_TRUE(record.write_through) << "write at " << record.offset;
    ++writes;
  }
  // One write for each page; the count also stops the loop from passing with no writes seen.
  EXPECT_EQ(writes, 2u);
}

TEST_F(VaultHeaderTest, EachFormatDrawsFreshIdentifiers) {
  // Without a boot record the header starts at byte 0, so the offsets below need no base of 512.
  Format(512, false);
  Bytes first = storage_.DurableBytes();
  Format(512, false);
  Bytes second = storage_.DurableBytes();
  EXPECT_NE(LoadLe32(first.data() + 60), LoadLe32(second.data() + 60));
  EXPECT_NE(Bytes(first.begin() + 64, first.begin() + 80),
            Bytes(second.begin() + 64, second.begin() + 80));
}

// The boot record's sum, as its layout describes it.
uint16_t BootSum(const uint8_t* record) {
  uint16_t sum = 0;
  // Rotates the 16-bit sum right by one, then adds the byte; the cast drops what goes over 16
  // bits. For example 0x5A followed by 0x6F gives 0x2D + 0x6F = 0x9C. The rotation makes the order
  // of bytes count. The sum at byte 22 and the header offset at byte 24 lie outside the range.
  for (int i = 3; i <= 21; ++i) sum = static_cast<uint16_t>((sum >> 1 | sum << 15) + record[i]);
  return sum;
}

TEST_F(VaultHeaderTest, DamagedBootRecordMeansNone) {
  Format(512, true);
  Bytes good = storage_.DurableBytes();
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    // Tells two kinds of refusal apart: with the sum made right again, the field's own check must
    // refuse the record; without it, the sum must.
    bool resum;  // the writer summed the changed byte in
    bool kept;
  } cases[] = {
      // clang-format off
      {"byte 0 is free", 0, 0xEE, false, true},
      {"byte 2 is free", 2, 0xEE, false, true},
      {"byte 9 is free, but summed", 9, 0xEE, true, true},
      {"byte 10 is free, but summed", 10, 0xEE, true, true},
      {"byte 9 changed after summing", 9, 0xEE, false, false},
      {"wrong checksum", 22, 0x58, false, false},
      {"magic changed", 5, 'M', true, false},
      {"checked zero byte", 13, 1, true, false},
      {"length not 24", 20, 26, true, false},
      {"signature changed", 19, 'T', true, false},
      // clang-format on
  };
  for (const Case& c : cases) {
    Bytes image = good;
    image[c.at] = c.value;
    // Must follow the change above, since the sum is taken over the changed byte.
    if (c.resum) StoreLe16(image.data() + 22, BootSum(image.data()));
    OpenImage(image);
    // Damage in the record still reads as success; what changes is the present flag, and with it
    // the offset used for the header.
    ASSERT_EQ(BootRecordRead(context_), kVaultOk) << c.what;
    EXPECT_EQ(context_->boot_record_present != 0, c.kept) << c.what;
    // Without the record the header is looked for at byte 0, which holds none.
    int expected = c.kept ? kVaultOk : kVaultInvalidFile;
    EXPECT_EQ(VaultHeaderRead(context_, BootRecordHeaderOffset(context_)), expected) << c.what;
  }
}

TEST_F(VaultHeaderTest, BootRecordWithZeroOffsetIsIgnored) {
  Format(512, true);
  Bytes image = storage_.DurableBytes();
  // These bytes held 0x0200, the header's offset. The sum still matches, so the zero itself must
  // make the reader ignore the record.
  image[24] = image[25] = 0;  // not covered by the checksum
  EXPECT_EQ(Reopen(image), kVaultInvalidFile);
  EXPECT_EQ(context_->boot_record_present, 0);
  EXPECT_EQ(context_->header, nullptr);
}

// The lowest version decides, not the format version: 0x06000020 opens because its lowest is
// 0x06000000. The limit lies between 0x06000017, which opens, and 0x06000018, which doesn't.
TEST_F(VaultHeaderTest, VersionFieldsDecideWhoMayOpen) {
  Format(512, false);
  struct Case {
    const char* what;
    uint32_t format_version;
    uint32_t lowest_version;
    int expected;
  } cases[] = {
      {"as written", 0x06000017, 0x06000000, kVaultOk},
      {"newer format, old readers allowed", 0x06000020, 0x06000000, kVaultOk},
      {"lowest version is this format", 0x06000017, 0x06000017, kVaultOk},
      {"needs a newer engine", 0x06000018, 0x06000018, kVaultNewerVersion},
      {"needs a much newer engine", 0x07000000, 0x07000000, kVaultNewerVersion},
  };
  Bytes good = storage_.DurableBytes();
  for (const Case& c : cases) {
    Bytes image = good;
    StoreLe32(image.data() + 8, c.format_version);
    StoreLe32(image.data() + 12, c.lowest_version);
    EXPECT_EQ(Reopen(image), c.expected) << c.what;
    // A refused vault must leave no header held in the context.
    EXPECT_EQ(context_->header != nullptr, c.expected == kVaultOk) << c.what;
  }
}

TEST_F(VaultHeaderTest, ReaderAdoptsTheStoredPageSize) {
  for (bool boot_record : {false, true}) {
    for (uint32_t page_size : {512u, 4096u, 65536u}) {
      // Lives for one pass of the loop, so the context using it must be freed before the pass
      // ends.
      CrashStorage storage;
      Open(storage, page_size);
      // At 65536 both passes format without a boot record, as its 16-bit offset can't hold that
      // size.
      Format(page_size, boot_record && page_size < 65536);
      Bytes image = storage.DurableBytes();
      VaultContextFree(context_);
      context_ = nullptr;
      ASSERT_EQ(Reopen(image), kVaultOk) << page_size;
      // Reopen starts with 512-byte pages, so a larger size here must have come from the stored
      // header.
      EXPECT_EQ(context_->page_size, page_size);
      EXPECT_EQ(VaultHeaderField(context_, kHeaderPageSize), page_size);
    }
  }
}

TEST_F(VaultHeaderTest, UnusablePageSizeOrOffsetIsRefused) {
  Format(4096, true);  // header at byte 4096
  Bytes good = storage_.DurableBytes();
  // The first four sizes break the page size rule itself. 8192 is a valid size, but the header's
  // offset of 4096 is not a multiple of it. 1024 passes both tests, so it is the page content that
  // refuses it, with a different result.
  struct Case {
    const char* what;
    uint32_t page_size;
    int expected;
  } cases[] = {
      {"zero (no division by it)", 0, kVaultInvalidParameter},
      {"not a power of two", 1536, kVaultInvalidParameter},
      {"below 512", 256, kVaultInvalidParameter},
      {"above 65536", 131072, kVaultInvalidParameter},
      {"does not divide the offset", 8192, kVaultInvalidParameter},
      {"1024 divides 4096, but the page there is not a 1024-byte header", 1024, kVaultInvalidFile},
  };
  for (const Case& c : cases) {
    Bytes image = good;
    StoreLe32(image.data() + 4096 + 16, c.page_size);
    EXPECT_EQ(Reopen(image), c.expected) << c.what;
    EXPECT_EQ(context_->header, nullptr) << c.what;
  }
}

TEST_F(VaultHeaderTest, MissingClosingMagicIsNoVault) {
  Format(512, false);
  Bytes image = storage_.DurableBytes();
  // A single bit in the last byte of the page, which belongs to the closing magic; the magic at
  // the start stays right.
  image[511] ^= 1;
  EXPECT_EQ(Reopen(image), kVaultInvalidFile);
  EXPECT_EQ(context_->header, nullptr);
}

TEST_F(VaultHeaderTest, StorageErrorsPassUp) {
  Format(512, true);
  OpenImage(storage_.DurableBytes());
  CrashStorage& storage = *reopened_;
  // The failure hits the next read and is then used up, so the repeated call below succeeds on the
  // same context. The storage's own error code must come back unchanged.
  storage.FailOperation(CrashStorage::Op::kRead, 1, EIO, false);
  EXPECT_EQ(BootRecordRead(context_), EIO);
  EXPECT_EQ(context_->boot_record_present, 0);
  ASSERT_EQ(BootRecordRead(context_), kVaultOk);
  storage.FailOperation(CrashStorage::Op::kRead, 1, EIO, false);
  EXPECT_EQ(VaultHeaderRead(context_, 512), EIO);
  EXPECT_EQ(context_->header, nullptr);
}

TEST_F(VaultHeaderTest, HeaderWriteRefusedOnReadOnlyVault) {
  Format(512, false);
  size_t writes = WriteCount();
  context_->read_only = kReadOnlyStorage;
  EXPECT_EQ(VaultHeaderWrite(context_), kVaultReadOnly);
  EXPECT_EQ(WriteCount(), writes);
  // The vault is still read-only, yet the result below is kVaultInternal: a header that isn't held
  // is found before the read-only state is looked at.
  VaultHeaderRelease(context_);
  EXPECT_EQ(VaultHeaderWrite(context_), kVaultInternal);
}

TEST_F(VaultHeaderTest, StorageResizeIsRecordedInTheHeader) {
  Format(512, false);
  // No header write follows: the new page count is checked in the held header, not on storage.
  ASSERT_EQ(StorageSetPages(context_, 9), kVaultOk);
  EXPECT_EQ(VaultHeaderField(context_, kHeaderVaultPages), 9u);
}

TEST_F(VaultHeaderTest, JournalSlotsHoldEightAndWriteOnlyOnChange) {
  Format(512, false);
  for (uint32_t value = 1; value <= 8; ++value) {
    ASSERT_EQ(VaultJournalSlotAdd(context_, value * 100), kVaultOk);
  }
  // Taken once the eight slots are full, so that the three refused calls below must add nothing to
  // it.
  size_t writes = WriteCount();
  EXPECT_EQ(VaultJournalSlotAdd(context_, 900), kVaultTooManyTransactions);
  EXPECT_EQ(VaultJournalSlotRemove(context_, 901), kVaultInvalidParameter);
  EXPECT_EQ(VaultJournalSlotAdd(context_, 0), kVaultInvalidParameter);
  EXPECT_EQ(WriteCount(), writes);

  ASSERT_EQ(VaultJournalSlotRemove(context_, 300), kVaultOk);
  // A change costs one header write, made by the call itself.
  EXPECT_EQ(WriteCount(), writes + 1);
  ASSERT_EQ(VaultJournalSlotAdd(context_, 900), kVaultOk);  // takes the freed slot
  Bytes image = storage_.DurableBytes();
  std::vector<uint32_t> slots;
  // Eight slots of 4 bytes, from byte 416 to 447. 900 stands third, where 300 was: an add takes
  // the free slot and moves no other.
  for (uint32_t i = 0; i < 8; ++i) slots.push_back(LoadLe32(image.data() + 416 + 4 * i));
  EXPECT_EQ(slots, (std::vector<uint32_t>{100, 200, 900, 400, 500, 600, 700, 800}));
}

TEST_F(VaultHeaderTest, FailedSlotWriteLeavesTheSlotAsItWas) {
  Format(512, false);
  storage_.FailOperation(CrashStorage::Op::kWrite, 1, EIO, false);
  EXPECT_EQ(VaultJournalSlotAdd(context_, 7), EIO);
  // The failed add must not stay in the held header. If it did, this removal would find 7 there
  // instead of refusing it.
  EXPECT_EQ(VaultJournalSlotRemove(context_, 7), kVaultInvalidParameter);
}

TEST_F(VaultHeaderTest, ClearJournalEmptiesSlotsRecordsAndMarker) {
  Format(512, false);
  // Puts something in each of the three places first, so that the zeros below show a clearing.
  ASSERT_EQ(VaultJournalSlotAdd(context_, 5), kVaultOk);
  VaultHeaderSetField(context_, kHeaderSessionMarker, 0xABCD);
  VaultRecordDiagnostic(context_, 0, 23, 14362, 9);
  VaultHeaderClearJournal(context_);
  ASSERT_EQ(VaultHeaderWrite(context_), kVaultOk);
  Bytes image = storage_.DurableBytes();
  EXPECT_EQ(LoadLe32(image.data() + 56), 0u);
  // 88 bytes are the 32 of the journal slots and the 56 of the seven corruption records. The range
  // ends at 504, where the closing magic begins.
  EXPECT_EQ(Bytes(image.begin() + 416, image.begin() + 504), Bytes(88, 0));
}

TEST_F(VaultHeaderTest, SevenCorruptionRecordsAreKeptAndTheEighthDropped) {
  Format(512, false);
  for (uint32_t i = 1; i <= 8; ++i) {
    // The eighth call also returns kVaultOk: a full table is no error to the caller.
    EXPECT_EQ(VaultRecordDiagnostic(context_, 0, 23, 14362, i), kVaultOk);
  }
  ASSERT_EQ(VaultHeaderWrite(context_), kVaultOk);
  Bytes image = storage_.DurableBytes();
  EXPECT_EQ(LoadLe32(image.data() + 48), kVaultFlagCorruptionRecorded);
  for (uint32_t i = 0; i < 7; ++i) {
    // Each record takes 8 bytes: the value in 4, the kind and area in one each, the site in 2. An
    // eighth would start at 448 + 56 = 504, on top of the closing magic.
    const uint8_t* record = image.data() + 448 + 8 * i;
    EXPECT_EQ(LoadLe32(record), i + 1);
    EXPECT_EQ(record[4], 0);
    EXPECT_EQ(record[5], 23);
    EXPECT_EQ(LoadLe16(record + 6), 14362);
  }
  EXPECT_EQ(LoadLe32(image.data() + 504), 0x6D6F5A2Du);  // the closing magic, untouched
}

TEST_F(VaultHeaderTest, ReportsReachTheHeaderThroughTheSink) {
  Format(512, false);
  // From here a report to the sink goes through the hook into the held header of this context.
  DiagnosticSinkInit(&context_->diagnostics, context_, VaultRecordDiagnosticHook);
  DiagnosticReport(&context_->diagnostics, 0, 26, 17170, 44);
  EXPECT_EQ(VaultHeaderField(context_, kHeaderCorruption), 44u);

  // While this is nonzero, recording returns the value itself and leaves the header alone.
  context_->diagnostics_suppressed = 0x5A;
  EXPECT_EQ(VaultRecordDiagnostic(context_, 0, 26, 17170, 45), 0x5A);
  // The second record's place, 8 bytes after the first, has no enumerator of its own, hence the
  // cast.
  EXPECT_EQ(VaultHeaderField(context_, static_cast<VaultHeaderOffset>(kHeaderCorruption + 8)), 0u);
}

TEST_F(VaultHeaderTest, CreatorIsCutAtTheFieldOrOneUnitShort) {
  std::u16string long_creator(200, u'c');
  // Running through the alphabet gives neighbouring units different letters, so a name shifted by
  // one unit would show.
  for (int i = 0; i < 200; ++i) long_creator[i] = static_cast<char16_t>(u'A' + i % 26);
  ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);
  ASSERT_EQ(StorageSetPages(context_, 1), kVaultOk);
  ASSERT_EQ(VaultHeaderFormat(context_, 0, 1, 0, 0, long_creator.c_str(), 0), kVaultOk);
  ASSERT_EQ(VaultHeaderWrite(context_), kVaultOk);
  auto creator_units = [&]() {
    Bytes image = storage_.DurableBytes();
    std::u16string units;
    // 128 units of 2 bytes fill bytes 160 to 415, right up to the first journal slot at 416.
    for (uint32_t i = 0; i < 128; ++i) units.push_back(LoadLe16(image.data() + 160 + 2 * i));
    EXPECT_EQ(LoadLe32(image.data() + 416), 0u);  // the journal after the field is untouched
    return units;
  };
  EXPECT_EQ(creator_units(), long_creator.substr(0, 128));  // full: no terminator
  // Setting the name later keeps the last unit for a terminator, so 127 units remain where format
  // kept 128. The call writes the header itself: the next line reads the new name from storage.
  ASSERT_EQ(VaultSetCreator(context_, long_creator.c_str()), kVaultOk);
  EXPECT_EQ(creator_units(), long_creator.substr(0, 127) + u'\0');
  ASSERT_EQ(VaultSetCreator(context_, u"short"), kVaultOk);
  // The 123 units after the five letters must be cleared, or the end of the longer name would
  // remain.
  EXPECT_EQ(creator_units(), u"short" + std::u16string(123, u'\0'));
}

TEST_F(VaultHeaderTest, FormatKeepsGivenNameLengthFlagsAndPartSize) {
  SetPageSize(4096);
  // 1000 pages of 4096 bytes; the header keeps the size as a page count.
  context_->part_size = 4096 * 1000;
  ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);
  ASSERT_EQ(StorageSetPages(context_, 2), kVaultOk);
  ASSERT_EQ(VaultHeaderFormat(context_, 4096, 1, 0, 0x10, nullptr, 40), kVaultOk);
  EXPECT_EQ(VaultHeaderField16(context_, kHeaderInlineNameLength), 40);
  EXPECT_EQ(VaultHeaderField(context_, kHeaderFlags), 0x10u);
  EXPECT_EQ(VaultHeaderField(context_, kHeaderPartPages), 1000u);
  EXPECT_EQ(VaultHeaderField(context_, kHeaderLowestFreeGroup), 2u);
  // 1000 is not a multiple of the 4096-byte page. The header held from the format above must be
  // gone after the refusal.
  EXPECT_EQ(VaultHeaderFormat(context_, 1000, 1, 0, 0, nullptr, 0), kVaultInvalidParameter);
  EXPECT_EQ(context_->header, nullptr);
}

}  // namespace
}  // namespace corvenna
