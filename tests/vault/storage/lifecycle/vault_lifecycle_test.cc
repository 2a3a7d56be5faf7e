// A vault's life on every storage back-end: format, close, reopen, memory
// images; what close writes and in which order; I/O errors during close
// and recovery; a process killed in the middle of its commits.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/vault/storage/lifecycle/lifecycle_fixture.h"

namespace corvenna {
namespace {

using namespace lifecycle_test;
using Op = CrashStorage::Op;

// Eight characters plus the terminating zero, so the array holds nine bytes. The layout check
// compares exactly 8, leaving the terminator out of the comparison with the stored header.
constexpr char kHeaderMagic[] = "-Zomyr6-";

struct BackendCase {
  std::string name;
  // A factory rather than a ready back-end: the case stays copyable, as gtest's parameter lists
  // need, although unique_ptr is not, and each test run gets storage of its own.
  std::function<std::unique_ptr<Backend>()> make;
};

struct LifecycleCase {
  BackendCase backend;
  uint32_t page_size;
};

// gtest finds this by argument-dependent lookup and uses it to print the parameter of a failing
// case, for example HostFile/4096.
void PrintTo(const LifecycleCase& c, std::ostream* out) {
  *out << c.backend.name << "/" << c.page_size;
}

// Builds the full cross product, 4 back-ends by 3 page sizes, so 12 cases. The sizes include
// 65536, the one whose stored layout has no boot record.
std::vector<LifecycleCase> EveryBackendAndPageSize() {
  std::vector<BackendCase> backends = {
      {"HostFile", [] { return std::make_unique<HostFileBackend>(); }},
      {"PartFiles", [] { return std::make_unique<PartFilesBackend>(); }},
      {"Memory", [] { return std::make_unique<MemoryBackend>(); }},
      {"Hooks", [] { return std::make_unique<HooksBackend>(); }},
  };
  std::vector<LifecycleCase> cases;
  for (const BackendCase& backend : backends) {
    for (uint32_t page_size : {512u, 4096u, 65536u}) cases.push_back({backend, page_size});
  }
  return cases;
}

class EveryBackend : public testing::TestWithParam<LifecycleCase> {};

// The stored layout: a boot record naming the header one page in, except
// at 65536-byte pages, whose header sits at byte 0 with no record.
void ExpectStoredLayout(const std::vector<uint8_t>& bytes, uint32_t page_size) {
  // The boot record check reads from the raw pointer, so the length is asserted first. A failed
  // ASSERT returns from this helper alone; the calling test carries on.
  ASSERT_GE(bytes.size(), page_size);
  bool boot_record = BootRecordCheck(bytes.data());
  EXPECT_EQ(boot_record, page_size < 65536);
  uint64_t header = StoredHeaderOffset(bytes);
  EXPECT_EQ(header, page_size < 65536 ? page_size : 0);
  // The header offset comes from the stored bytes, so a whole page after it must exist before the
  // magic is compared. At page size 4096 the header starts at 4096 and at least 8192 bytes are
  // needed; at 65536 it starts at 0 and one page is enough.
  ASSERT_GE(bytes.size(), header + page_size);
  EXPECT_EQ(std::memcmp(bytes.data() + header, kHeaderMagic, 8), 0);
  EXPECT_EQ(StoredHeaderField(bytes, kHeaderPageSize), page_size);
  EXPECT_EQ(StoredHeaderField(bytes, kHeaderSessionMarker), 0u) << "closed cleanly";
}

TEST_P(EveryBackend, FormatCloseAndReopenKeepWhatWasCommitted) {
  const LifecycleCase& c = GetParam();
  std::unique_ptr<Backend> backend = c.backend.make();
  // The context is created with a page size that differs from the vault's: 4096 for vaults of 512
  // and 65536, and 512 for vaults of 4096. The page size seen after the reopen therefore has to
  // come from the stored vault and not from the context's initial setting.
  uint32_t other_page_size = c.page_size == 4096 ? 512 : 4096;
  uint32_t page = 0;
  {
    ContextPtr context = NewContext(1, other_page_size);
    backend->Install(context.get());
    ASSERT_EQ(VaultFormat(context.get(), 1, c.page_size, nullptr, 0, 1), kVaultOk);
    EXPECT_EQ(context->mounted, 1);
    // A mounted, writable vault carries a nonzero session marker, and a clean close sets it back
    // to 0. A nonzero marker found in storage thus means that the last session did not end with a
    // clean close.
    EXPECT_NE(VaultHeaderField(context.get(), kHeaderSessionMarker), 0u);
    ASSERT_NE(context->root_directory, nullptr);
    ASSERT_EQ(CreateRootEntry(context.get(), u"docs", kAttrDirectory), kVaultOk);
    ASSERT_EQ(CommitTaggedPage(context.get(), 0xC0FFEE, &page), kVaultOk);
    ASSERT_EQ(backend->Close(context.get()), kVaultOk);
    EXPECT_EQ(context->mounted, 0);
    EXPECT_EQ(context->storage_mode, kStorageNone);
  }
  ExpectStoredLayout(backend->Bytes(), c.page_size);
  // The writable pass runs first, so it sets a marker and has to clear it again on close. The
  // read-only pass then starts from what that close left behind.
  for (uint8_t read_only : {0, 1}) {
    SCOPED_TRACE(read_only ? "read-only" : "writable");
    ContextPtr context = NewContext(1, other_page_size);
    backend->InstallForOpen(context.get());
    ASSERT_EQ(VaultOpen(context.get(), read_only), kVaultOk);
    EXPECT_EQ(context->page_size, c.page_size);
    EXPECT_EQ(context->mounted, 1);
    if (c.backend.name == "PartFiles") {
      EXPECT_EQ(context->storage_mode, kStoragePartFiles);
    }
    EXPECT_EQ(TagOf(context.get(), page), 0xC0FFEEu);
    EXPECT_EQ(RootContains(context.get(), u"docs"), 1);
    EXPECT_EQ(RootContains(context.get(), u"other"), 0);
    uint32_t marker = VaultHeaderField(context.get(), kHeaderSessionMarker);
    // A read-only mount must leave the marker at 0, since setting it would be a change to the
    // vault. The two sides are equal only if a nonzero marker goes with a writable open.
    EXPECT_EQ(marker != 0, read_only == 0);
    ASSERT_EQ(backend->Close(context.get()), kVaultOk);
    ExpectStoredLayout(backend->Bytes(), c.page_size);
  }
}

INSTANTIATE_TEST_SUITE_P(VaultLifecycle, EveryBackend, testing::ValuesIn(EveryBackendAndPageSize()),
                         [](const testing::TestParamInfo<LifecycleCase>& info) {
                           // gtest accepts only letters, digits and underscores in these names, so
                           // the slash used by PrintTo cannot be used here. A case reads
                           // HostFile_512.
                           return info.param.backend.name + "_" +
                                  std::to_string(info.param.page_size);
                         });

// A formatted vault with one committed page, left mounted.
struct OpenVault {
  // Declared before the context because members are destroyed in reverse order: the context goes
  // first, while the storage installed in it still exists.
  CrashBackend backend;
  ContextPtr context;
  uint32_t page = 0;
};

// The page is committed with tag 7, which the callers look for later. An ASSERT that fails here
// leaves the vault half set up and returns to the test, which goes on running.
void FormatWithOnePage(OpenVault* vault, uint8_t journaling, uint32_t page_size = 4096) {
  vault->context = NewContext(journaling);
  vault->backend.Install(vault->context.get());
  ASSERT_EQ(VaultFormat(vault->context.get(), 1, page_size, nullptr, 0, 1), kVaultOk);
  ASSERT_EQ(CommitTaggedPage(vault->context.get(), 7, &vault->page), kVaultOk);
}

bool Writes(const std::vector<CrashStorage::Record>& records, size_t from) {
  for (size_t i = from; i < records.size(); ++i) {
    // A size change counts as a write because it alters the stored vault even when no bytes are
    // passed. Flushes and closes do not count. An empty range gives false.
    if (records[i].op == Op::kWrite || records[i].op == Op::kSetSize) return true;
  }
  return false;
}

TEST(VaultLifecycle, ReadOnlyOpenAndCloseWriteNothingEvenWhenRecoveryIsDue) {
  OpenVault vault;
  FormatWithOnePage(&vault, 1);
  // Taken while the vault is still mounted, so the marker in it is nonzero and the image looks
  // like one left by a crash. It has to be copied before the close below, which marks the storage
  // clean.
  std::vector<uint8_t> crashed = vault.backend.storage().DurableBytes();
  ASSERT_EQ(VaultClose(vault.context.get()), kVaultOk);
  std::vector<uint8_t> clean = vault.backend.storage().Bytes();
  ASSERT_NE(StoredHeaderField(crashed, kHeaderSessionMarker), 0u);
  // The clean image shows that an ordinary read-only session writes nothing; the crashed one shows
  // that a due recovery does not make it write either. In both, the committed page must be
  // readable and a new commit must be refused.
  for (const std::vector<uint8_t>* image : {&clean, &crashed}) {
    CrashStorage storage(*image);
    ContextPtr context = NewContext();
    storage.Install(context.get());
    ASSERT_EQ(VaultOpen(context.get(), 1), kVaultOk);
    EXPECT_EQ(TagOf(context.get(), vault.page), 7u);
    uint32_t page = 0;
    EXPECT_EQ(CommitTaggedPage(context.get(), 8, &page), kVaultReadOnly);
    EXPECT_EQ(VaultClose(context.get()), kVaultOk);
    EXPECT_FALSE(Writes(storage.Records(), 0));
    // Comparing the bytes as well as the recorded operations ties the result to the contents of
    // the storage, not just to the log.
    EXPECT_EQ(storage.Bytes(), *image);
  }
}

// Close with dirty pages (no journal: commits leave them cached): every
// page is written, the storage flushed, then marker 0 written through and
// flushed again; nothing after.
TEST(VaultLifecycle, CloseWritesThePagesFlushesThenMarksCleanAndFlushesAgain) {
  OpenVault vault;
  FormatWithOnePage(&vault, 0);
  uint32_t more = 0;
  ASSERT_EQ(CommitTaggedPage(vault.context.get(), 9, &more), kVaultOk);
  CrashStorage& storage = vault.backend.storage();
  // The operation count before the close marks where its records begin, so that the writes made by
  // the format and the commits are left out of the order being checked.
  size_t before = storage.OperationCount();
  ASSERT_EQ(VaultClose(vault.context.get()), kVaultOk);
  std::vector<CrashStorage::Record> records = storage.Records();
  std::vector<CrashStorage::Record> close(records.begin() + before, records.end());
  // Five is the smallest possible sequence: one page write, then flush, header write, flush and
  // close.
  ASSERT_GE(close.size(), 5u);
  // One page in, because the vault is formatted with the helper's default page size of 4096 and so
  // has a boot record in front of the header.
  const uint64_t header = 4096;
  size_t i = 0;
  size_t page_writes = 0;
  // Stops at the first record that is not a write, which must be the first flush. If the header
  // were written in this run, a crash could leave a clean mark over pages that had not reached
  // storage.
  for (; i < close.size() && close[i].op == Op::kWrite; ++i) {
    EXPECT_NE(close[i].offset, header) << "the header waits for the pages";
    ++page_writes;
  }
  EXPECT_GE(page_writes, 2u) << "both committed pages were still cached";
  // Pins the tail to exactly four records and keeps the indexes below in range. With 2 page
  // writes, i is 2 and the close has 6 records: flush at 2, header write at 3, flush at 4, close
  // at 5.
  ASSERT_EQ(close.size(), i + 4);
  EXPECT_EQ(close[i].op, Op::kFlush);
  EXPECT_EQ(close[i + 1].op, Op::kWrite);
  EXPECT_EQ(close[i + 1].offset, header);
  EXPECT_TRUE(close[i + 1].write_through);
  // The recorded write starts at the header, so the marker's offset within the header is also its
  // offset within the record's bytes.
  EXPECT_EQ(Load32(close[i + 1].bytes.data() + kHeaderSessionMarker), 0u);
  EXPECT_EQ(close[i + 2].op, Op::kFlush);
  EXPECT_EQ(close[i + 3].op, Op::kClose);
}

// The image of a commit that failed after its journal slot was written: a
// flush failure of the commit, found by trying each flush in turn.
std::vector<uint8_t> ImageWithACommitLeftInTheJournal(uint32_t* page_number) {
  // Each attempt uses a new vault, because a failed commit leaves the previous one unusable for
  // another try. The page number is overwritten every time, so on return it belongs to the image
  // that is returned.
  for (int nth = 1; nth < 20; ++nth) {
    OpenVault vault;
    FormatWithOnePage(&vault, 1);
    vault.backend.storage().FailOperation(Op::kFlush, nth, EIO, false);
    int result = CommitTaggedPage(vault.context.get(), 11, page_number);
    vault.backend.storage().ClearFailure();
    // A successful commit means that nth is past the last flush the commit makes, so a higher
    // number would not fail anything either. The loop ends and the failure below is reported.
    if (result == kVaultOk) break;
    // The commit failed, but too early to leave a commit in the journal; the next flush is tried
    // instead.
    if (!vault.context->transactions.commit_failed.load()) continue;
    EXPECT_EQ(result, EIO);
    // The close itself succeeds, even though it must leave the session marker nonzero. That marker
    // is what tells the next open to replay the journal.
    EXPECT_EQ(VaultClose(vault.context.get()), kVaultOk);
    std::vector<uint8_t> bytes = vault.backend.storage().Bytes();
    EXPECT_NE(StoredHeaderField(bytes, kHeaderSessionMarker), 0u)
        << "no clean mark over a journal still to replay";
    return bytes;
  }
  // The empty image tells the callers to stop; they assert that it is not empty before they mount
  // it.
  ADD_FAILURE() << "no flush failure left a commit in the journal";
  return {};
}

TEST(VaultLifecycle, ACommitThatFailedAfterItsSlotGetsNoCleanMarkAndTheNextOpenFinishesIt) {
  uint32_t page = 0;
  std::vector<uint8_t> image = ImageWithACommitLeftInTheJournal(&page);
  ASSERT_FALSE(image.empty());
  // Checks the starting point: exactly one slot waits for replay. Without it, the test could pass
  // on an image that has nothing to recover.
  EXPECT_EQ(JournalSlotsInUse(image), 1u);
  CrashStorage storage(image);
  ContextPtr context = NewContext();
  storage.Install(context.get());
  ASSERT_EQ(VaultOpen(context.get(), 0), kVaultOk);
  // The commit had returned EIO, yet its tag is there after the open. Once the slot is written, an
  // error does not mean that the change is dropped.
  EXPECT_EQ(TagOf(context.get(), page), 11u);
  ASSERT_EQ(VaultClose(context.get()), kVaultOk);
  EXPECT_EQ(JournalSlotsInUse(storage.Bytes()), 0u);
  EXPECT_EQ(StoredHeaderField(storage.Bytes(), kHeaderSessionMarker), 0u);
}

// Counts the operations of a kind that run runs on storage.
size_t CountOps(CrashStorage& storage, Op kind, const std::function<void()>& run) {
  // Records made before run starts, such as those of formatting, are skipped. The result is
  // therefore a number of operations within run, as the failure loops need it.
  size_t before = storage.OperationCount();
  run();
  std::vector<CrashStorage::Record> records = storage.Records();
  size_t count = 0;
  // The comparison yields 0 or 1, so adding it counts the matching records.
  for (size_t i = before; i < records.size(); ++i) count += records[i].op == kind;
  return count;
}

// Opens the image, reads the page's tag, closes: what a later user does.
void ExpectReopens(const std::vector<uint8_t>& image, uint32_t page, uint32_t tag,
                   const std::string& trace) {
  SCOPED_TRACE(trace);
  CrashStorage storage(image);
  ContextPtr context = NewContext();
  storage.Install(context.get());
  ASSERT_EQ(VaultOpen(context.get(), 0), kVaultOk);
  // Tag 0 stands for "the page may be lost": the open and the close must still succeed, but the
  // page is not read.
  if (tag != 0) {
    EXPECT_EQ(TagOf(context.get(), page), tag);
  }
  EXPECT_EQ(VaultClose(context.get()), kVaultOk);
}

TEST(VaultLifecycle, AnIoErrorAtEachWriteAndFlushOfCloseIsReturnedAndTheVaultReopens) {
  size_t cases = 0;
  // Without a journal the close has dirty pages to write; with one, the commit is already durable.
  // The failure points differ, so each mode is counted and tried separately.
  for (uint8_t journaling : {0, 1}) {
    for (Op kind : {Op::kWrite, Op::kFlush}) {
      size_t count = 0;
      {
        OpenVault dry;
        FormatWithOnePage(&dry, journaling);
        // A dry run without failures learns how many writes or flushes a close makes. If it makes
        // 3 writes, the loop below runs three times and fails the first, second and third in turn.
        // This relies on identical setups producing the same operations.
        count = CountOps(dry.backend.storage(), kind,
                         [&] { EXPECT_EQ(VaultClose(dry.context.get()), kVaultOk); });
      }
      ASSERT_GT(count, 0u);
      for (size_t nth = 1; nth <= count; ++nth) {
        std::string trace = "journaling " + std::to_string(journaling) +
                            (kind == Op::kWrite ? " write " : " flush ") + std::to_string(nth);
        OpenVault vault;
        FormatWithOnePage(&vault, journaling);
        // Armed after the format and the commit, so that nth counts operations of the close,
        // matching the dry run.
        vault.backend.storage().FailOperation(kind, static_cast<int>(nth), EIO, false);
        EXPECT_EQ(VaultClose(vault.context.get()), EIO) << trace;
        vault.backend.storage().ClearFailure();
        // Journaled commits are durable whatever close does.
        uint32_t tag = journaling != 0 ? 7 : 0;
        ExpectReopens(vault.backend.storage().Bytes(), vault.page, tag, trace);
        ++cases;
      }
    }
  }
  std::cout << "close I/O errors: " << cases << " cases" << std::endl;
}

TEST(VaultLifecycle, AnIoErrorAtEachWriteAndFlushOfRecoveryIsReturnedAndTheVaultReopens) {
  uint32_t page = 0;
  std::vector<uint8_t> image = ImageWithACommitLeftInTheJournal(&page);
  ASSERT_FALSE(image.empty());
  size_t cases = 0;
  for (Op kind : {Op::kWrite, Op::kFlush}) {
    size_t count = 0;
    {
      CrashStorage storage(image);
      ContextPtr context = NewContext();
      storage.Install(context.get());
      // Counts the operations of the whole open, so the failures below also hit writes and flushes
      // that the mount makes besides the replay itself. The loop needs at least one of each kind.
      count = CountOps(storage, kind, [&] { EXPECT_EQ(VaultOpen(context.get(), 0), kVaultOk); });
    }
    ASSERT_GT(count, 0u);
    for (size_t nth = 1; nth <= count; ++nth) {
      std::string trace = std::string(kind == Op::kWrite ? "write " : "flush ") +
                          std::to_string(nth) + " of " + std::to_string(count);
      // Every attempt starts again from the same crashed image, so one failed recovery does not
      // change the starting point of the next.
      CrashStorage storage(image);
      ContextPtr context = NewContext();
      storage.Install(context.get());
      storage.FailOperation(kind, static_cast<int>(nth), EIO, false);
      EXPECT_EQ(VaultOpen(context.get(), 0), EIO) << trace;
      EXPECT_EQ(context->mounted, 0) << trace;
      storage.ClearFailure();
      // A failed recovery must not mark the vault clean, or the next open would skip the replay
      // and the journaled commit would be lost. The reopen that follows proves that recovery can
      // be started again from the half-done state and still yields tag 11.
      EXPECT_NE(StoredHeaderField(storage.Bytes(), kHeaderSessionMarker), 0u) << trace;
      ExpectReopens(storage.Bytes(), page, 11, trace);
      ++cases;
    }
  }
  std::cout << "recovery I/O errors: " << cases << " cases" << std::endl;
}

TEST(VaultLifecycle, AMemoryImageSavedWithoutCloseRemountsWithAFreshMarker) {
  ScratchDir dir;
  std::u16string image = Utf16(dir.File("image"));
  ContextPtr context = NewContext();
  ASSERT_EQ(StorageUseMemory(context.get(), kVaultInitialPageSize), kVaultOk);
  ASSERT_EQ(VaultFormat(context.get(), 1, 4096, nullptr, 0, 1), kVaultOk);
  uint32_t page = 0;
  ASSERT_EQ(CommitTaggedPage(context.get(), 21, &page), kVaultOk);
  // Remembered because the save ends the session in the image and begins another one in memory;
  // the marker afterwards must be nonzero and different from this one.
  uint32_t first_marker = VaultHeaderField(context.get(), kHeaderSessionMarker);
  ASSERT_EQ(VaultSaveMemoryImage(context.get(), image.c_str(), 0), kVaultOk);
  EXPECT_EQ(context->mounted, 1);
  uint32_t second_marker = VaultHeaderField(context.get(), kHeaderSessionMarker);
  EXPECT_NE(second_marker, 0u);
  EXPECT_NE(second_marker, first_marker);
  // The file holds a cleanly closed vault, although the vault in memory stays mounted with a
  // nonzero marker.
  EXPECT_EQ(StoredHeaderField(ReadHostFile(dir.File("image")), kHeaderSessionMarker), 0u);
  // Still a working vault, which a later save with close keeps.
  EXPECT_EQ(TagOf(context.get(), page), 21u);
  uint32_t later = 0;
  ASSERT_EQ(CommitTaggedPage(context.get(), 22, &later), kVaultOk);
  // The last argument 1 closes the vault after saving, which leaves the context without storage.
  // The same file is written again, so it now has to hold both pages.
  ASSERT_EQ(VaultSaveMemoryImage(context.get(), image.c_str(), 1), kVaultOk);
  EXPECT_EQ(context->storage_mode, kStorageNone);

  ContextPtr reopened = NewContext();
  ASSERT_EQ(StorageUseMemory(reopened.get(), kVaultInitialPageSize), kVaultOk);
  // Loading fills the memory store without mounting anything, so the store must be set up before
  // it and the vault opened after it.
  ASSERT_EQ(VaultLoadMemoryImage(reopened.get(), image.c_str()), kVaultOk);
  ASSERT_EQ(VaultOpen(reopened.get(), 0), kVaultOk);
  EXPECT_EQ(TagOf(reopened.get(), page), 21u);
  // This page was committed after the first save, so finding it shows that the reopened image is
  // the second one.
  EXPECT_EQ(TagOf(reopened.get(), later), 22u);
}

TEST(VaultLifecycle, MemoryImagesNeedAMemoryStore) {
  CrashStorage storage;
  ContextPtr context = NewContext();
  storage.Install(context.get());
  // The path does not exist, yet the expected result is an invalid parameter and not a file error:
  // the kind of storage decides the answer.
  EXPECT_EQ(VaultLoadMemoryImage(context.get(), u"/nonexistent"), kVaultInvalidParameter);
  EXPECT_EQ(VaultSaveMemoryImage(context.get(), u"/nonexistent", 1), kVaultInvalidParameter);
}

TEST(VaultLifecycle, RefusedFormatsAndOpensLeaveTheBackEndInstalled) {
  CrashStorage storage;
  ContextPtr context = NewContext();
  storage.Install(context.get());
  // 768 is not a power of two, and 131072 is twice 65536, the largest page size used in these
  // tests.
  EXPECT_EQ(VaultFormat(context.get(), 1, 768, nullptr, 0, 1), kVaultInvalidParameter);
  EXPECT_EQ(VaultFormat(context.get(), 1, 131072, nullptr, 0, 1), kVaultInvalidParameter);
  // ENOENT from an open on the still empty storage shows that the refused formats left nothing
  // behind.
  EXPECT_EQ(VaultOpen(context.get(), 0), ENOENT) << "nothing was created";
  EXPECT_EQ(context->storage_mode, kStorageHooksOrMemory);
  ASSERT_EQ(VaultFormat(context.get(), 1, 4096, nullptr, 0, 1), kVaultOk);
  EXPECT_EQ(VaultFormat(context.get(), 1, 4096, nullptr, 0, 1), kVaultIsOpen);
  EXPECT_EQ(VaultOpen(context.get(), 0), kVaultIsOpen);
  // The refused second format and open must not disturb the mounted vault, so a commit on it still
  // has to work.
  uint32_t page = 0;
  EXPECT_EQ(CommitTaggedPage(context.get(), 1, &page), kVaultOk) << "still the first vault";
}

TEST(VaultLifecycle, AHeaderNamingPartFilesOnOtherStorageIsRefused) {
  ScratchDir dir;
  std::vector<uint8_t> parts;
  {
    PartFilesBackend backend;
    ContextPtr context = NewContext();
    backend.Install(context.get());
    ASSERT_EQ(VaultFormat(context.get(), 1, 4096, nullptr, 0, 1), kVaultOk);
    ASSERT_EQ(VaultClose(context.get()), kVaultOk);
    // Copied out after the close and before the back-end goes out of scope; the bytes are then
    // offered through a different kind of storage.
    parts = backend.Bytes();
  }
  CrashStorage storage(parts);
  ContextPtr context = NewContext();
  storage.Install(context.get());
  EXPECT_EQ(VaultOpen(context.get(), 0), kVaultInvalidFile);
  EXPECT_EQ(context->mounted, 0);
  // The open was a writable one, so this checks that the refusal comes before the mount changes
  // anything, including the session marker.
  EXPECT_FALSE(Writes(storage.Records(), 0));
}

TEST(VaultLifecycle, AFixedSizeVaultHasItsSizeAsBothLimits) {
  CrashStorage storage;
  ContextPtr context = NewContext();
  storage.Install(context.get());
  ASSERT_EQ(
      VaultFormatFixed(context.get(), 4096, 4096ull * 300 + 100, nullptr, 0, nullptr, nullptr),
      kVaultOk);
  const PageAllocator& allocator = context->page_allocator;
  EXPECT_EQ(allocator.total_pages, 300u);
  EXPECT_EQ(allocator.minimum, 300u);
  EXPECT_EQ(allocator.maximum, 300u);
  // A vault of fixed size must not shrink, so automatic compaction is off.
  EXPECT_EQ(context->transactions.auto_compact_percent, 0u);
  ASSERT_EQ(VaultClose(context.get()), kVaultOk);
  std::vector<uint8_t> bytes = storage.Bytes();
  EXPECT_EQ(bytes.size(), 4096u * 300);
  EXPECT_EQ(StoredHeaderField(bytes, kHeaderMaximumPages), 300u);
  EXPECT_EQ(StoredHeaderField(bytes, kHeaderMinimumPages), 300u);

  ContextPtr huge = NewContext();
  storage.Install(huge.get());
  // 512 << 32 bytes in pages of 512 is 2^32 pages, one more than a 32-bit page count can hold. The
  // ull suffix keeps the shift itself in 64 bits.
  EXPECT_EQ(VaultFormatFixed(huge.get(), 512, 512ull << 32, nullptr, 0, nullptr, nullptr),
            kVaultInvalidParameter);
}

// A storage longer than its header's length (a crash while the vault
// grew) is cut back before recovery; a shorter one is adopted.
TEST(VaultLifecycle, AStorageLongerThanTheHeaderSaysIsCutBackAtMount) {
  OpenVault vault;
  FormatWithOnePage(&vault, 1);
  ASSERT_EQ(VaultClose(vault.context.get()), kVaultOk);
  std::vector<uint8_t> image = vault.backend.storage().Bytes();
  uint32_t length = StoredHeaderField(image, kHeaderVaultPages);
  // Confirms that storage and header agree before the tail is added, so that any difference at the
  // mount comes from the five extra pages.
  ASSERT_EQ(image.size(), uint64_t{length} * 4096);
  // The tail is filled with 0xA5 instead of zeros, so it is clearly not part of the vault. The
  // mount must go by the header's length and leave the committed page alone.
  image.resize(image.size() + 5 * 4096, 0xA5);
  CrashStorage storage(image);
  ContextPtr context = NewContext();
  storage.Install(context.get());
  ASSERT_EQ(VaultOpen(context.get(), 0), kVaultOk);
  EXPECT_EQ(context->page_allocator.total_pages, length);
  EXPECT_EQ(TagOf(context.get(), vault.page), 7u);
  ASSERT_EQ(VaultClose(context.get()), kVaultOk);
  EXPECT_EQ(storage.Bytes().size(), uint64_t{length} * 4096);
}

// A child process commits tagged pages on a host file and reports each
// acknowledged one; it is killed mid-loop, and every acknowledged page is
// there after the reopen.
TEST(VaultLifecycle, AProcessKilledInItsCommitLoopLeavesAVaultThatReopens) {
  ScratchDir dir;
  std::u16string path = Utf16(dir.File("vault"));
  {
    // The vault is created and closed before the fork, so the child opens it with a context of its
    // own and shares no open vault with the parent.
    ContextPtr context = NewContext();
    StorageUseHostFile(context.get(), 1);
    ASSERT_EQ(VaultCreatePath(context.get(), 1, path.c_str(), 1, 4096, nullptr, 0, 1), kVaultOk);
    ASSERT_EQ(VaultClose(context.get()), kVaultOk);
  }
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_ends[0]);
    VaultContext* context = nullptr;
    // The child leaves through _exit with a different code for each failing step. That skips the
    // exit handlers and buffered output inherited from the parent, and the code shows up in the
    // assertion on the status.
    if (VaultContextCreate(&context, 0, 0, 1, u'/') != kVaultOk) _exit(2);
    StorageUseHostFile(context, 1);
    if (VaultOpenPath(context, 0, path.c_str(), 1) != kVaultOk) _exit(3);
    for (uint32_t tag = 1;; ++tag) {
      uint32_t acked[2] = {0, tag};
      if (CommitTaggedPage(context, tag, &acked[0]) != kVaultOk) _exit(4);
      // Sent only after the commit has returned success, so any pair the parent reads names a page
      // that must survive. The pair is 8 bytes, well below the size up to which pipe writes are
      // atomic, so a kill cannot leave half of one.
      if (write(pipe_ends[1], acked, sizeof(acked)) != sizeof(acked)) _exit(5);
    }
  }
  // The parent has to give up its copy of the write end. Otherwise the reads after the kill would
  // wait forever, since end of file comes only when no writer is left.
  close(pipe_ends[1]);
  constexpr size_t kAcksBeforeKill = 40;
  // Maps page to tag, so if a page were reported twice, the later tag would be the one expected.
  std::map<uint32_t, uint32_t> acked;
  uint32_t pair[2];
  // Also ends when the child exits early: the read then returns 0, and the assertion on the status
  // reports the exit code.
  while (acked.size() < kAcksBeforeKill && read(pipe_ends[0], pair, sizeof(pair)) == sizeof(pair)) {
    acked[pair[0]] = pair[1];
  }
  // SIGKILL cannot be caught, so the child gets no chance to close the vault or flush anything,
  // wherever in a commit it happens to be.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // What the child acknowledged after the count was reached also counts.
  while (read(pipe_ends[0], pair, sizeof(pair)) == sizeof(pair)) acked[pair[0]] = pair[1];
  close(pipe_ends[0]);
  // If the child was not killed by a signal, it left through one of its _exit calls, and the code
  // printed tells which step failed.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);
  ASSERT_GE(acked.size(), kAcksBeforeKill);

  ContextPtr context = NewContext();
  StorageUseHostFile(context.get(), 1);
  ASSERT_EQ(VaultOpenPath(context.get(), 0, path.c_str(), 1), kVaultOk);
  // A commit that was cut short or not yet reported is not in the map, so nothing is demanded of
  // it beyond letting the vault open.
  for (const auto& [page, tag] : acked) EXPECT_EQ(TagOf(context.get(), page), tag) << page;
  ASSERT_EQ(VaultClose(context.get()), kVaultOk);
  std::cout << "killed after " << acked.size() << " acknowledged commits" << std::endl;
}

}  // namespace
}  // namespace corvenna
