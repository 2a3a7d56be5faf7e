// Settings and queries of an open vault: cache size, state word, settings
// a read-only or fixed-size vault ignores, auto-grow and space figures,
// resize and size limits, flush and compaction on request.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/vault/storage/properties/properties_fixture.h"
#include "vault/storage/storage_host_file.h"
#include "vault/storage/storage_memory.h"
#include "vault/storage/vault_header.h"

namespace corvenna {
namespace properties_test {
namespace {

// Constant products such as 200 * kPage fit in 32 bits. Where a page count is read from the vault,
// the tests widen it to uint64_t before multiplying.
constexpr uint32_t kPage = 512;

// The storage is installed before the open, which has to read the vault through it. Callers
// declare the storage ahead of the returned context, so it is destroyed after it. ASSERT macros
// need a void function, so a failed open is reported with EXPECT and the context is returned all
// the same.
ContextPtr OpenOn(CrashStorage& storage, uint8_t read_only, uint8_t journaling = 1) {
  ContextPtr context = NewContext(journaling);
  storage.Install(context.get());
  EXPECT_EQ(VaultOpen(context.get(), read_only), kVaultOk);
  return context;
}

// A closed vault on the storage, formatted with 512-byte pages.
void FormatAndClose(CrashStorage& storage) {
  ContextPtr context = NewContext();
  storage.Install(context.get());
  // A fatal failure here leaves this helper only; the calling test goes on to its next statement.
  ASSERT_EQ(VaultFormat(context.get(), 0, kPage, nullptr, 0, 1), kVaultOk);
  ASSERT_EQ(VaultClose(context.get()), kVaultOk);
}

// The capacity is bytes / page size - 1 in 32-bit arithmetic, and the size read back is (capacity
// + 1) * page size. For 9 * 4096 - 1 bytes that is 8 - 1 = 7 pages, read back as 32768. Below one
// page the quotient is 0 and the capacity wraps to 0xFFFFFFFF. Seven pages of bytes would leave a
// capacity of 6, which is refused.
TEST(CacheSize, CapacityIsBytesPerPageLessOneAndSixPagesOrLessAreRefused) {
  constexpr uint32_t kPageSize = 4096;
  ObjectVault vault(kPageSize, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  VaultContext* context = vault.context();
  struct Case {
    uint32_t bytes;
    int result;
    uint32_t read_back;
    uint32_t capacity;
  };
  // The order matters: the refused second row expects the values the first row set, so a
  // successful call has to come before it.
  const Case cases[] = {
      {8 * kPageSize, kVaultOk, 8 * kPageSize, 7},
      {7 * kPageSize, kVaultInvalidParameter, 8 * kPageSize, 7},  // left as it was
      {9 * kPageSize - 1, kVaultOk, 8 * kPageSize, 7},
      // No practical page limit; the size read back wraps to 0.
      {0, kVaultOk, 0, 0xFFFFFFFF},
      {kPageSize - 1, kVaultOk, 0, 0xFFFFFFFF},
      {16777216, kVaultOk, 16777216, 4095},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(VaultSetCacheSize(context, c.bytes), c.result);
    // Starts at 1, which no row expects, so a 0 read back shows that the getter wrote it.
    uint32_t bytes = 1;
    EXPECT_EQ(VaultGetCacheSize(context, &bytes), kVaultOk);
    EXPECT_EQ(bytes, c.read_back);
    EXPECT_EQ(context->page_cache.capacity, c.capacity);
  }
  // The vault still works with the smallest cache.
  ASSERT_EQ(VaultSetCacheSize(context, 8 * kPageSize), kVaultOk);
  // The capacity is 7 pages again while these files are made. Walking after a reopen checks what
  // reached the storage rather than what the cache still held.
  ASSERT_EQ(CreateFiles(vault, 0, 40), kVaultOk);
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  EXPECT_TRUE(vault.Walk().empty());

  ContextPtr closed = NewContext();
  uint32_t bytes = 0;
  EXPECT_EQ(VaultGetCacheSize(closed.get(), &bytes), kVaultNotOpen);
  EXPECT_EQ(VaultSetCacheSize(closed.get(), 8 * kPageSize), kVaultNotOpen);
}

// Each row after the first turns on one setting, and the whole word is compared, so a setting that
// also touched a second bit would fail. The case mode is one argument with two bits: 1 and 2 show
// in different ones.
TEST(StateFlags, EachSettingShowsInItsOwnBit) {
  struct Case {
    const char* name;
    uint8_t case_mode;
    uint8_t full_journaling;
    uint8_t journaling;
    uint8_t option;
    uint32_t expected;
  };
  const Case cases[] = {
      {"plain", 0, 0, 0, 0, kStateKeysReady},
      {"case-sensitive", 1, 0, 0, 0, kStateKeysReady | kStateCaseSensitive},
      {"exact case first", 2, 0, 0, 0, kStateKeysReady | kStateExactCaseFirst},
      {"full journaling", 0, 1, 0, 0, kStateKeysReady | kStateFullJournaling},
      {"journaling", 0, 0, 1, 0, kStateKeysReady | kStateJournaling},
      {"first option", 0, 0, 0, 1, kStateKeysReady | kStateFirstOption},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrashStorage storage;
    VaultContext* raw = nullptr;
    ASSERT_EQ(VaultContextCreate(&raw, c.case_mode, c.full_journaling, c.journaling, u'/'),
              kVaultOk);
    ContextPtr context(raw);
    // VaultContextCreate takes no argument for this option, so it is written into the context
    // directly, before the format.
    context->options[0] = c.option;
    storage.Install(context.get());
    ASSERT_EQ(VaultFormat(context.get(), 0, kPage, nullptr, 0, 1), kVaultOk);
    EXPECT_EQ(VaultGetStateFlags(context.get()), c.expected);
  }

  CrashStorage storage;
  FormatAndClose(storage);
  // OpenOn turns journaling on by default, and the bit shows even though this vault is opened
  // read-only.
  ContextPtr read_only = OpenOn(storage, 1);
  EXPECT_EQ(VaultGetStateFlags(read_only.get()),
            kStateKeysReady | kStateReadOnly | kStateJournaling);
  // The header's own flags come first: a corruption record sets bit 1.
  ContextPtr writable = OpenOn(storage, 0);
  VaultRecordDiagnostic(writable.get(), 1, 2, 3, 4);
  EXPECT_EQ(VaultGetStateFlags(writable.get()),
            kStateKeysReady | kStateJournaling | kVaultFlagCorruptionRecorded);

  ScratchDir dir;
  // With journaling off its bit is missing from the expected word below. The vault in a host file
  // shows the buffered bit, and auto-grow shows although it is turned on without a hook.
  ContextPtr host = NewContext(0);
  StorageUseHostFile(host.get(), 1);
  ASSERT_EQ(
      VaultCreatePath(host.get(), 0, Utf16(dir.File("vault")).c_str(), 1, kPage, nullptr, 0, 1),
      kVaultOk);
  ASSERT_EQ(VaultSetAutoGrow(host.get(), 1, nullptr, nullptr), kVaultOk);
  EXPECT_EQ(VaultGetStateFlags(host.get()), kStateKeysReady | kStateBufferedIo | kStateAutoGrow);
}

// Neither automatic compaction nor a maintenance thread on a vault that
// may not grow or not write; what changes its size refuses on a read-only
// one.
TEST(IgnoredSettings, ReadOnlyAndFixedSizeVaultsKeepTheirSettings) {
  CrashStorage read_only_storage;
  FormatAndClose(read_only_storage);
  ContextPtr read_only = OpenOn(read_only_storage, 1);
  CrashStorage fixed_storage;
  ContextPtr fixed = NewContext();
  fixed_storage.Install(fixed.get());
  ASSERT_EQ(VaultFormatFixed(fixed.get(), kPage, 200 * kPage, nullptr, 0, nullptr, nullptr),
            kVaultOk);
  // Both setters return kVaultOk here although nothing is stored, so the result does not tell
  // whether a setting took effect. The fields are read directly for that reason: the 90 and the 20
  // must both have left a 0 behind.
  for (VaultContext* context : {read_only.get(), fixed.get()}) {
    SCOPED_TRACE(context == fixed.get() ? "fixed size" : "read-only");
    EXPECT_EQ(VaultSetAutoCompact(context, 90, nullptr, nullptr), kVaultOk);
    EXPECT_EQ(context->transactions.auto_compact_percent, 0u);
    EXPECT_EQ(VaultSetMaintenanceInterval(context, 20), kVaultOk);
    EXPECT_EQ(context->maintenance_interval.load(), 0u);
    EXPECT_EQ(context->maintenance_thread, 0);
  }
  // Starts at 1, so the 0 checked below shows that VaultCompact writes the flag even when it
  // refuses to run.
  uint8_t finished = 1;
  EXPECT_EQ(VaultCompact(read_only.get(), &finished, 0, nullptr, nullptr), kVaultReadOnly);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(VaultResize(read_only.get(), 100 * kPage, nullptr, nullptr), kVaultReadOnly);
  EXPECT_EQ(VaultSetSizeLimits(read_only.get(), 0, 0, nullptr, nullptr), kVaultReadOnly);
  // A vault that may grow takes the percentage.
  CrashStorage storage;
  FormatAndClose(storage);
  ContextPtr growable = OpenOn(storage, 0);
  // The same call with the same 90 as in the loop, so the difference comes from the vault and not
  // from the value.
  EXPECT_EQ(VaultSetAutoCompact(growable.get(), 90, nullptr, nullptr), kVaultOk);
  EXPECT_EQ(growable->transactions.auto_compact_percent, 90u);
}

// The data behind RoomHook, used in both directions: a test sets room and result for the hook to
// give, and the hook leaves its call count and last arguments in the other fields.
struct RoomSource {
  uint64_t room = 0;
  int result = kVaultOk;
  int calls = 0;
  const char16_t* path = nullptr;
  PlatFileHandle descriptor = 0;
};

// On failure the hook still stores a figure, 12345, so that a caller adding it despite the error
// would show in the totals. The path is kept as a pointer, not copied, which lets a test compare
// its identity.
int RoomHook(void* data, const char16_t* path, PlatFileHandle descriptor, uint64_t* bytes) {
  auto* source = static_cast<RoomSource*>(data);
  ++source->calls;
  source->path = path;
  source->descriptor = descriptor;
  *bytes = source->result == kVaultOk ? source->room : 12345;
  return source->result;
}

// All four figures are in bytes. A minimum or maximum of 0 means that the vault has no such limit.
struct Space {
  uint64_t total = 0;
  uint64_t free = 0;
  uint64_t minimum = 0;
  uint64_t maximum = 0;
};

int GetSpace(VaultContext* context, uint8_t auto_grow, uint8_t force, Space* space) {
  return VaultGetSpaceInfo(context, auto_grow, force, &space->total, &space->free, &space->minimum,
                           &space->maximum);
}

// A vault in a real file of a scratch directory, without journaling. The directory is declared
// before the context, so it is there when the constructor builds the path and is destroyed only
// after the context is gone.
class HostVault {
 public:
  // A fixed_size of 0 makes a vault without size limits; any other value is the fixed size in
  // bytes, so 200 * kPage gives 102400 bytes. A constructor cannot use ASSERT, so a failure is
  // only recorded and the test body still runs.
  explicit HostVault(uint64_t fixed_size = 0) : context_(NewContext(0)) {
    StorageUseHostFile(context_.get(), 1);
    std::u16string path = Utf16(dir_.File("vault"));
    int result = fixed_size == 0
                     ? VaultCreatePath(context_.get(), 0, path.c_str(), 1, kPage, nullptr, 0, 1)
                     : VaultFormatPath(context_.get(), path.c_str(), 1, kPage, fixed_size, nullptr,
                                       0, nullptr, nullptr);
    EXPECT_EQ(result, kVaultOk);
  }
  VaultContext* context() { return context_.get(); }
  uint64_t PageBytes() { return uint64_t{TotalPages(context())} * kPage; }
  uint64_t FreeBytes() { return uint64_t{context()->page_allocator.free_pages} * kPage; }
  const std::string& dir() const { return dir_.path(); }

 private:
  ScratchDir dir_;
  ContextPtr context_;
};

// Room is added when force is set, or when it is asked for and auto-grow is on. Asking with the
// setting off adds nothing, while force works even then. The room goes into the total and the free
// figure alike: with 1 << 20 bytes, both rise by 2048 pages of 512 bytes.
TEST(SpaceInfo, RoomToGrowIsAddedOnlyWhenForcedOrAskedAndOn) {
  HostVault vault;
  VaultContext* context = vault.context();
  RoomSource source;
  source.room = 1 << 20;
  struct Case {
    uint8_t grow_on;
    uint8_t asked;
    uint8_t force;
    bool adds;
  };
  const Case cases[] = {
      {1, 0, 0, false}, {1, 1, 0, true}, {0, 1, 0, false}, {0, 0, 1, true}, {1, 1, 1, true},
  };
  for (const Case& c : cases) {
    // The int casts make the message print digits; a uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << int(c.grow_on) << int(c.asked) << int(c.force));
    ASSERT_EQ(VaultSetAutoGrow(context, c.grow_on, &source, RoomHook), kVaultOk);
    uint8_t on = 9;
    EXPECT_EQ(VaultGetAutoGrow(context, &on), kVaultOk);
    EXPECT_EQ(on, c.grow_on);
    // Every row shares one source, so the count restarts here. A row that adds no room must not
    // call the hook at all.
    source.calls = 0;
    Space space;
    ASSERT_EQ(GetSpace(context, c.asked, c.force, &space), kVaultOk);
    uint64_t room = c.adds ? source.room : 0;
    EXPECT_EQ(space.total, vault.PageBytes() + room);
    EXPECT_EQ(space.free, vault.FreeBytes() + room);
    EXPECT_EQ(space.minimum, 0u);
    EXPECT_EQ(space.maximum, 0u);
    EXPECT_EQ(source.calls, c.adds ? 1 : 0);
  }
  // The last row forces the room, so the source holds the arguments of that call. The pointers are
  // compared: the hook gets the context's own path and the open file's descriptor.
  EXPECT_EQ(source.path, context->path);
  EXPECT_EQ(source.descriptor, context->host_file);
  // Every out may be null.
  EXPECT_EQ(VaultGetSpaceInfo(context, 1, 1, nullptr, nullptr, nullptr, nullptr), kVaultOk);

  // A failing source: its error, and the figures without room.
  source.result = EIO;
  Space space;
  EXPECT_EQ(GetSpace(context, 0, 1, &space), EIO);
  EXPECT_EQ(space.total, vault.PageBytes());
  EXPECT_EQ(space.free, vault.FreeBytes());

  ContextPtr closed = NewContext();
  EXPECT_EQ(GetSpace(closed.get(), 0, 1, &space), kVaultNotOpen);
}

TEST(SpaceInfo, RoomIsCappedByTheMaximumAndAFixedVaultHasNone) {
  HostVault vault;
  VaultContext* context = vault.context();
  RoomSource source;
  // Far more than the vault may still grow, so the maximum decides and not the source.
  source.room = 1 << 30;
  ASSERT_EQ(VaultSetAutoGrow(context, 1, &source, RoomHook), kVaultOk);
  // At 90 pages with a maximum of 100, ten pages of room are left. Of the source's 1 << 30 bytes
  // only 10 * 512 = 5120 are added, to the total and to the free figure.
  ASSERT_EQ(VaultResize(context, 90 * kPage, nullptr, nullptr), kVaultOk);
  ASSERT_EQ(VaultSetSizeLimits(context, 0, 100 * kPage, nullptr, nullptr), kVaultOk);
  Space space;
  ASSERT_EQ(GetSpace(context, 0, 1, &space), kVaultOk);
  EXPECT_EQ(space.total, 100u * kPage);
  EXPECT_EQ(space.free, vault.FreeBytes() + 10 * kPage);
  EXPECT_EQ(space.maximum, 100u * kPage);

  // The minimum equals the maximum, so there is nothing to add. The hook is not even called,
  // although auto-grow was requested and the query both asks and forces.
  HostVault fixed(200 * kPage);
  ASSERT_EQ(VaultSetAutoGrow(fixed.context(), 1, &source, RoomHook), kVaultOk);
  source.calls = 0;
  ASSERT_EQ(GetSpace(fixed.context(), 1, 1, &space), kVaultOk);
  EXPECT_EQ(space.total, 200u * kPage);
  EXPECT_EQ(space.minimum, 200u * kPage);
  EXPECT_EQ(space.maximum, 200u * kPage);
  EXPECT_EQ(source.calls, 0);
}

// Without a hook a host file asks its file system; storage of the
// application asks nobody.
TEST(SpaceInfo, WithoutAHookTheHostFileSystemGivesTheRoom) {
  HostVault vault;
  Space space;
  ASSERT_EQ(GetSpace(vault.context(), 0, 1, &space), kVaultOk);
  struct statvfs info {};
  // The scratch directory is on the file system of the vault file. f_bavail counts the blocks open
  // to unprivileged users in units of f_frsize, so the product is in bytes.
  ASSERT_EQ(statvfs(vault.dir().c_str(), &info), 0);
  uint64_t available = uint64_t{info.f_bavail} * info.f_frsize;
  uint64_t room = space.total - vault.PageBytes();
  // Other writers on the disk move its figure a little.
  EXPECT_GT(room, 0u);
  // The two figures are taken at different moments, so they may differ by a tenth of the available
  // space plus 64 MiB.
  EXPECT_NEAR(double(room), double(available), double(available) / 10 + (64 << 20));

  CrashStorage storage;
  FormatAndClose(storage);
  ContextPtr hooked = OpenOn(storage, 0);
  RoomSource source;
  EXPECT_EQ(VaultSetAutoGrow(hooked.get(), 1, &source, RoomHook), kVaultOk);  // ignored
  ASSERT_EQ(GetSpace(hooked.get(), 1, 1, &space), kVaultOk);
  EXPECT_EQ(space.total, uint64_t{TotalPages(hooked.get())} * kPage);
  EXPECT_EQ(source.calls, 0);
}

// Setting auto-grow to 0 returns kVaultOk, but the getter still gives 1 and the hook is not
// called. The query asks without forcing, so the room it adds shows that the setting is really on.
TEST(AutoGrow, MemoryStorageKeepsItsOwnSettingAndSource) {
  ContextPtr context = NewContext();
  ASSERT_EQ(StorageUseMemory(context.get(), kPage), kVaultOk);
  ASSERT_EQ(VaultFormat(context.get(), 0, kPage, nullptr, 0, 1), kVaultOk);
  RoomSource source;
  source.room = 7 * kPage;
  EXPECT_EQ(VaultSetAutoGrow(context.get(), 0, &source, RoomHook), kVaultOk);
  uint8_t on = 0;
  EXPECT_EQ(VaultGetAutoGrow(context.get(), &on), kVaultOk);
  EXPECT_EQ(on, 1);
  Space space;
  ASSERT_EQ(GetSpace(context.get(), 1, 0, &space), kVaultOk);
  EXPECT_EQ(source.calls, 0);
  EXPECT_GT(space.total, uint64_t{TotalPages(context.get())} * kPage);  // the machine's memory
}

// Spare bytes are dropped: before + 100 pages plus 511 bytes gives before + 100 pages. The header
// is read from the durable bytes right after each resize, with no flush or close between, so
// VaultResize itself must make the new count durable.
TEST(Resize, GrowsAndShrinksInWholePagesWithTheHeaderDurable) {
  ObjectVault vault(kPage, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  VaultContext* context = vault.context();
  uint32_t before = TotalPages(context);
  ASSERT_EQ(VaultResize(context, uint64_t{before + 100} * kPage + kPage - 1, nullptr, nullptr),
            kVaultOk);
  EXPECT_EQ(TotalPages(context), before + 100);
  EXPECT_EQ(StoredHeaderField(vault.storage().DurableBytes(), kHeaderVaultPages), before + 100);
  ASSERT_EQ(VaultResize(context, uint64_t{before} * kPage, nullptr, nullptr), kVaultOk);
  EXPECT_EQ(TotalPages(context), before);
  EXPECT_EQ(StoredHeaderField(vault.storage().DurableBytes(), kHeaderVaultPages), before);

  // Three pages cannot hold what the vault already uses. The next size is 2^32 pages, one more
  // than a 32-bit page count can express, so it is refused as a parameter and not for lack of
  // space.
  EXPECT_EQ(VaultResize(context, 3 * kPage, nullptr, nullptr), kVaultFull);
  EXPECT_EQ(VaultResize(context, (uint64_t{1} << 32) * kPage, nullptr, nullptr),
            kVaultInvalidParameter);
  // A resize is refused while a transaction runs, even from within that transaction. The page
  // count is compared afterwards to show that the refusal changed nothing.
  EXPECT_EQ(vault.Run([&](Transaction*) {
    EXPECT_EQ(VaultResize(context, uint64_t{before + 10} * kPage, nullptr, nullptr),
              kVaultSharingViolation);
    return kVaultOk;
  }),
            kVaultOk);
  EXPECT_EQ(TotalPages(context), before);
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  EXPECT_EQ(TotalPages(vault.context()), before);
  EXPECT_TRUE(vault.Walk().empty());
}

TEST(SizeLimits, TheVaultMovesIntoTheNewRangeWhicheverLimitsItHadBefore) {
  ObjectVault vault(kPage, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  VaultContext* context = vault.context();
  uint32_t pages = TotalPages(context);
  // Gives the limits in pages. The context is fetched from the vault on each call, so the lambda
  // can also be used after the reopen.
  auto limits = [&] {
    Space space;
    EXPECT_EQ(GetSpace(vault.context(), 0, 0, &space), kVaultOk);
    return std::pair<uint64_t, uint64_t>(space.minimum / kPage, space.maximum / kPage);
  };
  EXPECT_EQ(VaultSetSizeLimits(context, 200 * kPage, 100 * kPage, nullptr, nullptr),
            kVaultInvalidParameter);
  EXPECT_EQ(limits(), (std::pair<uint64_t, uint64_t>(0, 0)));

  // Grown to the minimum, then shrunk to a maximum below the old minimum.
  ASSERT_EQ(VaultSetSizeLimits(context, uint64_t{pages + 50} * kPage, uint64_t{pages + 100} * kPage,
                               nullptr, nullptr),
            kVaultOk);
  // The vault grows just to the new minimum, not on towards the maximum.
  EXPECT_EQ(TotalPages(context), pages + 50);
  EXPECT_EQ(limits(), (std::pair<uint64_t, uint64_t>(pages + 50, pages + 100)));
  std::vector<uint8_t> durable = vault.storage().DurableBytes();
  EXPECT_EQ(StoredHeaderField(durable, kHeaderMinimumPages), pages + 50);
  EXPECT_EQ(StoredHeaderField(durable, kHeaderMaximumPages), pages + 100);
  // The new maximum, pages + 20, lies below the old minimum, pages + 50. The shrink has to be
  // judged by the new limits, as the old ones would forbid it.
  ASSERT_EQ(VaultSetSizeLimits(context, 0, uint64_t{pages + 20} * kPage, nullptr, nullptr),
            kVaultOk);
  EXPECT_EQ(TotalPages(context), pages + 20);

  // A maximum the data does not fit leaves the limits as they were.
  EXPECT_EQ(VaultSetSizeLimits(context, 0, 3 * kPage, nullptr, nullptr), kVaultFull);
  EXPECT_EQ(limits(), (std::pair<uint64_t, uint64_t>(0, pages + 20)));
  EXPECT_EQ(TotalPages(context), pages + 20);

  // The open's first transaction may compact the free pages away.
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  EXPECT_EQ(limits(), (std::pair<uint64_t, uint64_t>(0, pages + 20)));
  EXPECT_LE(TotalPages(vault.context()), pages + 20);
}

// A fixed size is a minimum equal to the maximum, so new limits lift it. With (0, 100 pages) the
// vault shrinks from 200 pages to 100. With (300 pages, 0) it grows to 300, and since a maximum of
// 0 is no limit, it then counts as growable.
TEST(SizeLimits, AFixedSizeVaultShrinksAndGrowsOnceItsLimitsChange) {
  CrashStorage storage;
  ContextPtr context = NewContext();
  storage.Install(context.get());
  ASSERT_EQ(VaultFormatFixed(context.get(), kPage, 200 * kPage, nullptr, 0, nullptr, nullptr),
            kVaultOk);
  ASSERT_EQ(VaultSetSizeLimits(context.get(), 0, 100 * kPage, nullptr, nullptr), kVaultOk);
  EXPECT_EQ(TotalPages(context.get()), 100u);
  ASSERT_EQ(VaultSetSizeLimits(context.get(), 300 * kPage, 0, nullptr, nullptr), kVaultOk);
  EXPECT_EQ(TotalPages(context.get()), 300u);
  EXPECT_TRUE(VaultIsGrowable(context.get()));
}

// Without a journal a commit leaves its pages in the cache; a flush makes
// them and the header's counts durable.
TEST(Flush, WritesWhatCommitsLeftInTheCacheThenTheHeader) {
  CrashStorage storage;
  ContextPtr context = NewContext(0);
  storage.Install(context.get());
  ASSERT_EQ(VaultFormat(context.get(), 0, kPage, nullptr, 0, 1), kVaultOk);
  constexpr uint32_t kTag = 0xC0FFEE01;
  uint32_t page = 0;
  ASSERT_EQ(CommitTaggedPage(context.get(), kTag, &page), kVaultOk);
  // Reads the tag from the durable bytes, past the cache. A page beyond their end gives 0, which
  // differs from the tag. The page number is captured by reference and so follows the last commit.
  auto durable_tag = [&] {
    std::vector<uint8_t> bytes = storage.DurableBytes();
    size_t at = size_t{page} * kPage + lifecycle_test::kTagOffset;
    return at + 4 <= bytes.size() ? lifecycle_test::Load32(bytes.data() + at) : 0;
  };
  // Without this check the test could pass on a commit that had already written its page, and
  // would say nothing about the flush.
  ASSERT_NE(durable_tag(), kTag);
  ASSERT_EQ(VaultFlush(context.get()), kVaultOk);
  EXPECT_EQ(durable_tag(), kTag);
  std::vector<uint8_t> durable = storage.DurableBytes();
  EXPECT_EQ(StoredHeaderField(durable, kHeaderFreePages), context->page_allocator.free_pages);
  EXPECT_EQ(StoredHeaderField(durable, kHeaderVaultPages), TotalPages(context.get()));

  // The first error stops it.
  ASSERT_EQ(CommitTaggedPage(context.get(), kTag + 1, &page), kVaultOk);
  storage.FailOperation(CrashStorage::Op::kWrite, 1, EIO, false);
  EXPECT_EQ(VaultFlush(context.get()), EIO);
  // Cleared before the close so that it can write. The read-only open below finds kTag + 1, so the
  // page was not lost with the failed flush.
  storage.ClearFailure();
  ASSERT_EQ(VaultClose(context.get()), kVaultOk);

  // A read-only vault has nothing to write.
  ContextPtr read_only = OpenOn(storage, 1, 0);
  size_t operations = storage.OperationCount();
  EXPECT_EQ(VaultFlush(read_only.get()), kVaultOk);
  // Goes through the records added since the count was taken. Only writes are ruled out; a flush
  // of a read-only vault may still cause other operations.
  for (size_t i = operations; i < storage.Records().size(); ++i) {
    EXPECT_NE(storage.Records()[i].op, CrashStorage::Op::kWrite);
  }
  EXPECT_EQ(TagOf(read_only.get(), page), kTag + 1);
  ContextPtr closed = NewContext();
  EXPECT_EQ(VaultFlush(closed.get()), kVaultNotOpen);
}

struct ProgressLog {
  std::vector<int> operations;
};

// Keeps the operation codes in call order, as the test looks at the first and the last, and
// returns kVaultOk each time.
int LogProgress(void* data, int operation, int, uint64_t, uint64_t, int, uint8_t*) {
  static_cast<ProgressLog*>(data)->operations.push_back(operation);
  return kVaultOk;
}

TEST(Compact, ShrinksToTheTargetAndSaysWhetherItGotThere) {
  ObjectVault vault(kPage, 0);
  ASSERT_EQ(vault.Format(), kVaultOk);
  VaultContext* context = vault.context();
  // With automatic compaction off, the deletes below leave their free pages in place, so the
  // shrinking that follows comes from the request alone.
  ASSERT_EQ(VaultSetAutoCompact(context, 0, nullptr, nullptr), kVaultOk);
  FillAndEmpty(vault, 300);
  uint32_t before = TotalPages(context);
  uint8_t finished = 0xFF;
  // A transaction running: nothing is done.
  EXPECT_EQ(vault.Run([&](Transaction*) {
    EXPECT_EQ(VaultCompact(context, &finished, 0, nullptr, nullptr), kVaultOk);
    return kVaultOk;
  }),
            kVaultOk);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(TotalPages(context), before);

  ProgressLog log;
  // The flag was left at 0 above, so the 0xFF after this call was written by it.
  // kCompactRecountFirst puts a recount before the compaction, which the first and last logged
  // operations confirm.
  ASSERT_EQ(VaultCompact(context, &finished, kCompactRecountFirst, LogProgress, &log), kVaultOk);
  EXPECT_EQ(finished, 0xFF);
  EXPECT_LT(TotalPages(context), before / 2);
  ASSERT_FALSE(log.operations.empty());
  EXPECT_EQ(log.operations.front(), kProgressRecount);
  EXPECT_EQ(log.operations.back(), kProgressCompactOnRequest);
  EXPECT_TRUE(vault.Walk().empty());
  ASSERT_EQ(vault.Reopen(), kVaultOk);
  EXPECT_TRUE(vault.Walk().empty());
  // These are the four files FillAndEmpty keeps by default; their pages may have moved, but their
  // names must still be found.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(namespace_test::Exists(vault, FileName(i))) << i;
}

}  // namespace
}  // namespace properties_test
}  // namespace corvenna
