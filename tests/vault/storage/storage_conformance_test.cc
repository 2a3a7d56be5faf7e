// One suite over every storage back-end: what the engine relies on from the
// storage function table, whichever back-end fills it.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/vault/storage/test_hook_store.h"
#include "tests/vault/support/crash_storage.h"
#include "vault/storage/storage_app_stream.h"
#include "vault/storage/storage_host_file.h"
#include "vault/storage/storage_memory.h"
#include "vault/storage/storage_part_files.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// Page numbers turn into byte offsets by multiplying with this, and FileSizeLimit uses the same
// value as its cap. Page 0 therefore still fits under the cap while page 1 starts right on it.
constexpr uint32_t kPage = 4096;

// What a back-end must tell the suite about itself. An instance also owns whatever the context
// points into, such as a hook store or a scratch directory, so it has to outlive the context.
// Install returns void because the ASSERT macros it uses can only leave a void function.
class StorageBackend {
 public:
  virtual ~StorageBackend() = default;
  // Chooses the back-end and the path in a fresh context.
  virtual void Install(VaultContext* context) = 0;
  // The code of a write after a read-only open; 0 when the back-end has no
  // read-only state.
  virtual int ReadOnlyWriteError() const { return kVaultReadOnly; }
  // Opening a storage that does not exist, and creating one that does
  // without overwrite; 0 when the back-end cannot fail so.
  virtual int MissingOpenError() const { return ENOENT; }
  virtual int ExistingCreateError() const { return EEXIST; }
  // Why the back-end cannot run here, or empty.
  virtual std::string Unavailable() { return ""; }
  // Makes the next write of page 1 fail below the back-end and returns the
  // code it fails with; 0 when nothing below can fail.
  virtual int FailNextWrite() { return 0; }
};

// Host files: the file-size limit makes pwrite past 4096 bytes fail with
// EFBIG, an errno the slots must hand up unchanged. Restored on destruction.
class FileSizeLimit {
 public:
  // Reads the limits up front: Apply needs the hard limit, and the destructor needs both values.
  FileSizeLimit() { getrlimit(RLIMIT_FSIZE, &saved_); }
  // The limit belongs to the whole process, so leaving it lowered would break file writes in later
  // tests. When Apply never succeeded there is nothing to undo.
  ~FileSizeLimit() {
    if (active_) setrlimit(RLIMIT_FSIZE, &saved_);
  }
  int Apply() {
    // By default SIGXFSZ ends the process. Ignored, it lets the oversized write return EFBIG
    // instead.
    signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops. Keeping the hard limit is what lets the destructor raise the soft
    // one again without privileges.
    rlimit limit = {kPage, saved_.rlim_max};
    active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    // A refused setrlimit reports 0, which makes the write-error test skip instead of waiting for
    // an error that cannot come.
    return active_ ? EFBIG : 0;
  }

 private:
  rlimit saved_{};
  bool active_ = false;
};

// Carries a factory instead of an instance, because the parameter outlives a single test and each
// test needs a back-end with no leftover state.
struct StorageBackendCase {
  std::string name;
  std::function<std::unique_ptr<StorageBackend>()> make;
};

// GoogleTest finds this by argument-dependent lookup and prints the back-end's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const StorageBackendCase& backend, std::ostream* out) {
  *out << backend.name;
}

// Sets no path. The zeros returned below make the suite skip its read-only test and leave out the
// missing-open and existing-create checks.
class MemoryBackend : public StorageBackend {
 public:
  void Install(VaultContext* context) override {
    ASSERT_EQ(StorageUseMemory(context, kPage), kVaultOk);
  }
  int ReadOnlyWriteError() const override { return 0; }
  int MissingOpenError() const override { return 0; }
  int ExistingCreateError() const override { return 0; }
};

class HookBackend : public StorageBackend {
 public:
  void Install(VaultContext* context) override {
    // The context receives the address of store_, so this object must stay alive until the context
    // is freed.
    ASSERT_EQ(StorageUseAppStream(context, &store_, store_.Hooks()), kVaultOk);
    ASSERT_EQ(VaultSetPath(context, u"hooked", 1), kVaultOk);
  }
  int ReadOnlyWriteError() const override { return EBADF; }
  // The assignment both arms the store and yields the code, so the armed value and the expected
  // value cannot drift apart.
  int FailNextWrite() override { return store_.write_error = 9876; }

 private:
  TestHookStore store_;
};

// A single host file, buffered or direct, with or without the journal's
// write-through descriptor.
class HostFileBackend : public StorageBackend {
 public:
  HostFileBackend(bool buffered, bool journaling) : buffered_(buffered), journaling_(journaling) {}
  void Install(VaultContext* context) override {
    context->journaling = journaling_ ? 1 : 0;
    StorageUseHostFile(context, buffered_ ? 1 : 0);
    ASSERT_EQ(VaultSetPath(context, Utf16(dir_.File("vault")).c_str(), 1), kVaultOk);
  }
  // Buffered variants can run anywhere. Direct ones depend on the scratch directory, whose refusal
  // text becomes the skip message.
  std::string Unavailable() override { return buffered_ ? "" : dir_.DirectIoRefusal(); }
  int FailNextWrite() override { return limit_.Apply(); }

 private:
  // Declared before limit_, so it is destroyed after it: the file-size limit is already lifted
  // when the directory goes away.
  ScratchDir dir_;
  FileSizeLimit limit_;
  bool buffered_;
  bool journaling_;
};

// Parts of two pages, so that every test spans several parts.
class PartFileBackend : public StorageBackend {
 public:
  PartFileBackend(bool buffered, bool journaling) : buffered_(buffered), journaling_(journaling) {}
  void Install(VaultContext* context) override {
    context->journaling = journaling_ ? 1 : 0;
    // With 8192-byte parts, four pages need two parts and eight pages need four. Page 1 sits at
    // offset 4096 of the first part, so the file-size limit hits it just as it does in a single
    // file.
    ASSERT_EQ(StorageUsePartFiles(context, 2 * kPage, buffered_ ? 1 : 0, nullptr, nullptr),
              kVaultOk);
    ASSERT_EQ(VaultSetPath(context, Utf16(dir_.File("vault")).c_str(), 1), kVaultOk);
  }
  int MissingOpenError() const override { return kVaultInvalidParameter; }  // no part at all
  std::string Unavailable() override { return buffered_ ? "" : dir_.DirectIoRefusal(); }
  int FailNextWrite() override { return limit_.Apply(); }

 private:
  ScratchDir dir_;
  FileSizeLimit limit_;
  bool buffered_;
  bool journaling_;
};

class CrashBackend : public StorageBackend {
 public:
  void Install(VaultContext* context) override { storage_.Install(context); }
  int FailNextWrite() override {
    // The injected code and the returned one must stay equal, since the test compares them
    // directly.
    storage_.FailOperation(CrashStorage::Op::kWrite, 1, ENOSPC, false);
    return ENOSPC;
  }

 private:
  CrashStorage storage_;
};

using PageBuffer = std::unique_ptr<uint8_t, decltype(&free)>;

// Direct I/O needs buffers aligned to the device's block; 4096 covers them.
PageBuffer NewPage(uint8_t fill) {
  // The deleter is plain free, so the allocator used here has to return memory that free accepts.
  PageBuffer page(static_cast<uint8_t*>(AlignedAlloc(kPage, 4096)), &free);
  memset(page.get(), fill, kPage);
  return page;
}

// Runs each test against each back-end. Tests move the storage through its life with
// StorageCreate, StorageOpen and StorageClose on the context, and do page I/O straight through the
// function table that Install filled, using the helpers below.
class StorageConformanceTest : public testing::TestWithParam<StorageBackendCase> {
 protected:
  void SetUp() override {
    backend_ = GetParam().make();
    std::string why = backend_->Unavailable();
    if (!why.empty()) {
      // Leaves SetUp before a context exists. TearDown still runs after a skip, hence its null
      // check.
      GTEST_SKIP() << why;
    }
    ASSERT_EQ(VaultContextCreate(&context_, 0, 0, 0, 0), kVaultOk);
    // Sets the unit for the page counts passed to StorageSetPages: three pages are 12288 bytes.
    context_->page_size = kPage;
    context_->buffered = 1;
    backend_->Install(context_);
  }
  // Frees the context while backend_ is still alive; the fixture's members are destroyed only
  // afterwards.
  void TearDown() override {
    if (context_ != nullptr) {
      EXPECT_EQ(VaultContextFree(context_), kVaultOk);
    }
  }

  // Looked up on every call and not cached, so a handle that changes across close and reopen is
  // picked up.
  StorageFunctionTable& Table() { return context_->storage; }
  // Allocates its own buffer per call, which lets several threads call it at once. Widening the
  // page number before multiplying matters from page 1048576 on, where a 32-bit product would wrap
  // to 0. The back-end's code is returned untouched for the tests to compare.
  int Write(uint32_t page, uint8_t fill, bool write_through = false) {
    PageBuffer bytes = NewPage(fill);
    return Table().write(Table().handle, uint64_t{page} * kPage, bytes.get(), kPage,
                         write_through ? 1 : 0);
  }
  // The page's first byte when all its bytes equal it, else -1.
  int ReadFill(uint32_t page) {
    // No test writes 0xEE, so a read that claims success without filling the buffer shows up as
    // 0xEE, and one that fills only part of it gives -1.
    PageBuffer bytes = NewPage(0xEE);
    int result = Table().read(Table().handle, uint64_t{page} * kPage, bytes.get(), kPage);
    // Shifts error codes away from the 0 to 255 range of fill bytes: an error of 5 becomes -995,
    // which cannot pass for page content.
    if (result != kVaultOk) return -1000 + result;
    for (uint32_t i = 1; i < kPage; ++i) {
      if (bytes.get()[i] != bytes.get()[0]) return -1;
    }
    return bytes.get()[0];
  }
  // A failed call may still return 0, the same as an empty storage; the EXPECT is what tells the
  // two apart.
  uint64_t Size() {
    uint64_t bytes = 0;
    EXPECT_EQ(Table().get_size(Table().handle, &bytes), kVaultOk);
    return bytes;
  }
  int Flush() { return Table().flush(Table().handle); }

  std::unique_ptr<StorageBackend> backend_;
  VaultContext* context_ = nullptr;
};

TEST_P(StorageConformanceTest, CreatedStorageIsEmptyAndResizesWithZeros) {
  ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);
  EXPECT_EQ(Size(), 0u);
  ASSERT_EQ(StorageSetPages(context_, 3), kVaultOk);
  EXPECT_EQ(Size(), 3u * kPage);
  EXPECT_EQ(ReadFill(2), 0);
  // Dirties the page about to be cut off. If growing back exposed old bytes, the last read would
  // give 0x5C instead of 0.
  ASSERT_EQ(Write(2, 0x5C), kVaultOk);
  ASSERT_EQ(StorageSetPages(context_, 2), kVaultOk);
  ASSERT_EQ(StorageSetPages(context_, 3), kVaultOk);
  EXPECT_EQ(ReadFill(2), 0);  // shrunk away, grown back as zeros
  uint32_t pages = 0;
  EXPECT_EQ(StorageGetPages(context_, &pages), kVaultOk);
  EXPECT_EQ(pages, 3u);
}

TEST_P(StorageConformanceTest, PagesWrittenAndFlushedReadBackAfterReopen) {
  ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);
  ASSERT_EQ(StorageSetPages(context_, 4), kVaultOk);
  for (uint32_t page = 0; page < 4; ++page) {
    // Pages 1 and 3 go write-through, 0 and 2 do not, so both paths face the reopen. Each page has
    // its own fill, 0x10 to 0x13, so a page landing at the wrong offset is noticed.
    ASSERT_EQ(Write(page, static_cast<uint8_t>(0x10 + page), page % 2 == 1), kVaultOk);
  }
  EXPECT_EQ(Flush(), kVaultOk);
  EXPECT_EQ(StorageClose(context_), kVaultOk);
  EXPECT_EQ(StorageClose(context_), kVaultOk);  // a second close is harmless
  ASSERT_EQ(StorageOpen(context_), kVaultOk);
  EXPECT_EQ(context_->read_only, 0);
  EXPECT_EQ(Size(), 4u * kPage);
  for (uint32_t page = 0; page < 4; ++page) EXPECT_EQ(ReadFill(page), 0x10 + page) << page;
  // Shows that the reopened storage is really writable, beyond what the read_only field says.
  ASSERT_EQ(Write(3, 0x99), kVaultOk);
  EXPECT_EQ(ReadFill(3), 0x99);
}

TEST_P(StorageConformanceTest, ReadOnlyOpenReadsButRefusesWrites) {
  if (backend_->ReadOnlyWriteError() == 0) {
    GTEST_SKIP() << "no read-only state";
  }
  ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);
  ASSERT_EQ(StorageSetPages(context_, 2), kVaultOk);
  ASSERT_EQ(Write(1, 0x42), kVaultOk);
  ASSERT_EQ(Flush(), kVaultOk);
  ASSERT_EQ(StorageClose(context_), kVaultOk);
  // Read-only access is requested through the context, so it must be set before the open.
  context_->read_only = kReadOnlyStorage;
  ASSERT_EQ(StorageOpen(context_), kVaultOk);
  EXPECT_EQ(context_->read_only, kReadOnlyStorage);
  EXPECT_EQ(ReadFill(1), 0x42);
  EXPECT_EQ(Write(1, 0x43), backend_->ReadOnlyWriteError());
  // An error code alone would not prove the refusal; the old fill must still be there.
  EXPECT_EQ(ReadFill(1), 0x42);
}

TEST_P(StorageConformanceTest, OpenOfMissingStorageAndCreateOverExistingFail) {
  if (backend_->MissingOpenError() != 0) {
    // Has to run first, while nothing has been created at the path.
    EXPECT_EQ(StorageOpen(context_), backend_->MissingOpenError());
  }
  ASSERT_EQ(StorageCreate(context_, 0), kVaultOk);
  ASSERT_EQ(StorageSetPages(context_, 1), kVaultOk);
  ASSERT_EQ(Write(0, 0x61), kVaultOk);
  ASSERT_EQ(Flush(), kVaultOk);
  ASSERT_EQ(StorageClose(context_), kVaultOk);
  if (backend_->ExistingCreateError() != 0) {
    EXPECT_EQ(StorageCreate(context_, 0), backend_->ExistingCreateError());
    // The refused create leaves no storage open, so the content check needs an open of its own.
    ASSERT_EQ(StorageOpen(context_), kVaultOk);
    EXPECT_EQ(ReadFill(0), 0x61);  // the refused create left it alone
    ASSERT_EQ(StorageClose(context_), kVaultOk);
    ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);  // overwrite empties it
    EXPECT_EQ(Size(), 0u);
  }
}

TEST_P(StorageConformanceTest, WriteErrorsFromBelowPassThroughUnchanged) {
  ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);
  ASSERT_EQ(StorageSetPages(context_, 2), kVaultOk);
  // A write to the same page succeeds before the fault is armed, so the later failure can only
  // come from the fault. It must be page 1, because page 0 stays below the file-size limit.
  ASSERT_EQ(Write(1, 0x21), kVaultOk);
  int expected = backend_->FailNextWrite();
  if (expected == 0) {
    GTEST_SKIP() << "nothing below this back-end fails";
  }
  EXPECT_EQ(Write(1, 0x22), expected);
  // The file-size limit stays; the injected failures fire once.
  EXPECT_EQ(Write(1, 0x23, true), expected == EFBIG ? EFBIG : kVaultOk);
}

TEST_P(StorageConformanceTest, ConcurrentWritesOfDifferentPagesAllLand) {
  ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);
  ASSERT_EQ(StorageSetPages(context_, 8), kVaultOk);
  std::vector<std::thread> writers;
  for (uint32_t page = 0; page < 8; ++page) {
    // The page number is captured by value since the loop changes it while threads run.
    writers.emplace_back([this, page] { EXPECT_EQ(Write(page, 0x80 + page), kVaultOk); });
  }
  // All writers must finish before the read-back, or a page could be checked before it is written.
  for (std::thread& writer : writers) writer.join();
  for (uint32_t page = 0; page < 8; ++page) EXPECT_EQ(ReadFill(page), 0x80 + page);
}

// The names become test name suffixes, so they must be unique and hold only letters, digits or
// underscores. Direct variants are always listed; whether they can run is decided in SetUp.
std::vector<StorageBackendCase> AllBackends() {
  return {
      {"HostBuffered", [] { return std::make_unique<HostFileBackend>(true, false); }},
      {"HostBufferedJournaled", [] { return std::make_unique<HostFileBackend>(true, true); }},
      {"HostDirect", [] { return std::make_unique<HostFileBackend>(false, false); }},
      {"HostDirectJournaled", [] { return std::make_unique<HostFileBackend>(false, true); }},
      {"PartsBuffered", [] { return std::make_unique<PartFileBackend>(true, false); }},
      {"PartsBufferedJournaled", [] { return std::make_unique<PartFileBackend>(true, true); }},
      {"PartsDirect", [] { return std::make_unique<PartFileBackend>(false, false); }},
      {"PartsDirectJournaled", [] { return std::make_unique<PartFileBackend>(false, true); }},
      {"Memory", [] { return std::make_unique<MemoryBackend>(); }},
      {"Hooks", [] { return std::make_unique<HookBackend>(); }},
      {"Crash", [] { return std::make_unique<CrashBackend>(); }},
  };
}

INSTANTIATE_TEST_SUITE_P(EveryBackend, StorageConformanceTest, testing::ValuesIn(AllBackends()),
                         [](const auto& info) { return info.param.name; });

// Keeps the hook store within reach of the tests, so they can inject faults and count calls that
// the shared suite cannot see.
class AppStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VaultContextCreate(&context_, 0, 0, 0, 0), kVaultOk);
    context_->page_size = kPage;
    ASSERT_EQ(StorageUseAppStream(context_, &store_, store_.Hooks()), kVaultOk);
    ASSERT_EQ(VaultSetPath(context_, u"app", 1), kVaultOk);
  }
  void TearDown() override { EXPECT_EQ(VaultContextFree(context_), kVaultOk); }

  TestHookStore store_;
  VaultContext* context_ = nullptr;
};

TEST_F(AppStreamTest, HookThatLeavesNoStreamGivesMinus42) {
  store_.leave_no_stream = true;
  EXPECT_EQ(StorageCreate(context_, 1), kVaultHooksMissing);
  EXPECT_EQ(StorageOpen(context_), kVaultHooksMissing);
}

TEST_F(AppStreamTest, MissingHookIsRefused) {
  // Works on a copy with a single hook removed, showing that one gap is enough for the whole set
  // to be refused.
  AppStreamHooks hooks = store_.Hooks();
  hooks.flush = nullptr;
  EXPECT_EQ(StorageUseAppStream(context_, &store_, hooks), kVaultHooksMissing);
}

TEST_F(AppStreamTest, HookErrorsPassThroughUnchanged) {
  ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);
  ASSERT_EQ(StorageSetPages(context_, 1), kVaultOk);
  // An arbitrary number that must come back as it is, not mapped to a vault code. The shared suite
  // covers the write side.
  store_.read_error = 12345;
  PageBuffer page = NewPage(0);
  EXPECT_EQ(context_->storage.read(context_->storage.handle, 0, page.get(), kPage), 12345);
}

TEST_F(AppStreamTest, WriteThroughRunsTheFlushHookAndFlushDoesToo) {
  ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);
  ASSERT_EQ(StorageSetPages(context_, 1), kVaultOk);
  PageBuffer page = NewPage(1);
  auto& table = context_->storage;
  ASSERT_EQ(table.write(table.handle, 0, page.get(), kPage, 0), kVaultOk);
  // Still zero after the create, the resize and a plain write, so none of those may call the flush
  // hook.
  EXPECT_EQ(store_.flushes, 0);
  ASSERT_EQ(table.write(table.handle, 0, page.get(), kPage, 1), kVaultOk);
  EXPECT_EQ(store_.flushes, 1);
  ASSERT_EQ(table.flush(table.handle), kVaultOk);
  EXPECT_EQ(store_.flushes, 2);
}

TEST(MemoryStoreTest, SegmentsFollowTheSize) {
  MemoryStore* store = nullptr;
  ASSERT_EQ(MemdevCreate(&store, kMemorySegmentSize, kPage), kVaultOk);
  // 40 MiB takes three segments, the last only partly used. Below, a single byte still holds one
  // whole segment, and only size 0 releases them all.
  ASSERT_EQ(MemdevSetSize(store, 40u << 20), kVaultOk);
  EXPECT_EQ(store->segments.size(), 3u);
  ASSERT_EQ(MemdevSetSize(store, 1), kVaultOk);
  EXPECT_EQ(store->segments.size(), 1u);
  ASSERT_EQ(MemdevSetSize(store, 0), kVaultOk);
  EXPECT_EQ(store->segments.size(), 0u);
  MemdevDestroy(store);
}

TEST(MemoryStoreTest, RefusesSegmentsThatAreNotWholePagesAndRequestsPastTheSize) {
  MemoryStore* store = nullptr;
  EXPECT_EQ(MemdevCreate(&store, kMemorySegmentSize, 3000), kVaultInvalidParameter);
  // A refused create leaves the pointer null, so there is nothing to destroy before it is reused.
  EXPECT_EQ(store, nullptr);
  ASSERT_EQ(MemdevCreate(&store, kMemorySegmentSize, kPage), kVaultOk);
  ASSERT_EQ(MemdevSetSize(store, 2 * kPage), kVaultOk);
  PageBuffer page = NewPage(0);
  // The store is 8192 bytes long, so a page at offset 8192 lies wholly outside. The write at 4096
  // ends exactly at the size and is accepted.
  EXPECT_EQ(MemdevRead(store, 2 * kPage, page.get(), kPage), kVaultInvalidParameter);
  EXPECT_EQ(MemdevWrite(store, 2 * kPage, page.get(), kPage), kVaultInvalidParameter);
  EXPECT_EQ(MemdevWrite(store, kPage, page.get(), kPage), kVaultOk);
  MemdevDestroy(store);
}

TEST(MemoryStoreTest, SavedImageLoadsBackAndAFailedSaveKeepsTheOldOne) {
  ScratchDir dir;
  std::u16string image = Utf16(dir.File("image"));
  MemoryStore* store = nullptr;
  ASSERT_EQ(MemdevCreate(&store, 2 * kPage, kPage), kVaultOk);  // small segments: several
  // Five pages in two-page segments make three segments. Page 4, written below, falls in the
  // half-used last one, so the save has to cross segment borders and stop at the size.
  ASSERT_EQ(MemdevSetSize(store, 5 * kPage), kVaultOk);
  PageBuffer page = NewPage(0x3C);
  ASSERT_EQ(MemdevWrite(store, 4 * kPage, page.get(), kPage), kVaultOk);
  ASSERT_EQ(MemdevSave(store, image.c_str()), kVaultOk);
  // A save that cannot write its new file leaves the old image whole.
  ASSERT_EQ(mkdir(dir.File("image.saving").c_str(), 0755), 0);
  // Shrinks the store so that a damaged old image would be noticed: it would load as 4096 bytes
  // instead of 20480.
  ASSERT_EQ(MemdevSetSize(store, kPage), kVaultOk);
  // The directory made above occupies the name the save writes to first, so opening it for writing
  // fails with EISDIR.
  EXPECT_EQ(MemdevSave(store, image.c_str()), EISDIR);
  MemdevDestroy(store);

  // A fresh store, so the size and bytes checked next can only come from the image file.
  ASSERT_EQ(MemdevCreate(&store, 2 * kPage, kPage), kVaultOk);
  ASSERT_EQ(MemdevLoad(store, image.c_str()), kVaultOk);
  uint64_t size = 0;
  ASSERT_EQ(MemdevGetSize(store, &size), kVaultOk);
  EXPECT_EQ(size, 5u * kPage);
  // Starts as zeros, unlike the expected 0x3C, so a read that copies nothing fails the comparison.
  PageBuffer back = NewPage(0);
  ASSERT_EQ(MemdevRead(store, 4 * kPage, back.get(), kPage), kVaultOk);
  EXPECT_EQ(memcmp(back.get(), page.get(), kPage), 0);
  EXPECT_EQ(MemdevLoad(store, Utf16(dir.File("missing")).c_str()), ENOENT);
  MemdevDestroy(store);
}

TEST(MemoryStoreTest, InstallsAutoGrowWithPhysicalMemoryAsRoom) {
  VaultContext* context = nullptr;
  ASSERT_EQ(VaultContextCreate(&context, 0, 0, 0, 0), kVaultOk);
  ASSERT_EQ(StorageUseMemory(context, kPage), kVaultOk);
  EXPECT_EQ(context->storage_mode, kStorageHooksOrMemory);
  EXPECT_EQ(context->storage.auto_grow, 1);
  uint64_t room = 0, memory = 0;
  ASSERT_EQ(context->storage.free_space(context->storage.free_space_data, nullptr, 0, &room),
            kVaultOk);
  ASSERT_EQ(PlatPhysicalMemory(&memory), kVaultOk);
  EXPECT_EQ(room, memory);
  // Without this, two zero results would satisfy the equality above.
  EXPECT_GT(room, 0u);
  EXPECT_EQ(VaultContextFree(context), kVaultOk);
}

}  // namespace
}  // namespace corvenna
