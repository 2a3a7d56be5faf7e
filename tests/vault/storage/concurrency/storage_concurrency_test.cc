// Storage back-ends under the engine's concurrency: page transfers of
// different pages, flushes and size queries all at once. Run under
// ThreadSanitizer, a data race in a back-end's bookkeeping fails here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/vault/support/crash_storage.h"
#include "vault/storage/storage_host_file.h"
#include "vault/storage/storage_memory.h"
#include "vault/storage/storage_part_files.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kPage = 4096;
// Four writers with four pages each make 16 pages, or 65536 bytes.
constexpr uint32_t kWriters = 4;
constexpr uint32_t kPagesPerWriter = 4;
constexpr int kRounds = 30;

struct BackendCase {
  std::string name;
  // Returns void because the ASSERT macros used in the lambdas below need a void function. The
  // second argument matters only to the crash back-end; the others ignore it.
  std::function<void(VaultContext*, CrashStorage*)> install;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const BackendCase& backend, std::ostream* out) {
  *out << backend.name;
}

class StorageConcurrencyTest : public testing::TestWithParam<BackendCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(VaultContextCreate(&context_, 0, 0, 1, 0), kVaultOk);
    context_->page_size = kPage;
    GetParam().install(context_, &crash_);
    std::u16string path = Utf16(dir_.File("vault"));
    ASSERT_EQ(VaultSetPath(context_, path.c_str(), 1), kVaultOk);
    ASSERT_EQ(StorageCreate(context_, 1), kVaultOk);
    // The full size is set before any thread starts, so no write has to extend the storage and the
    // size query has one right answer throughout.
    ASSERT_EQ(StorageSetPages(context_, kWriters * kPagesPerWriter), kVaultOk);
  }
  void TearDown() override { EXPECT_EQ(VaultContextFree(context_), kVaultOk); }

  // Writes the writer's own pages, each round a new fill, and reads each
  // back whole.
  int WriteAndCheck(uint32_t writer) {
    StorageFunctionTable& table = context_->storage;
    // The buffers come from AlignedAlloc and are released with free, hence the explicit deleter.
    std::unique_ptr<uint8_t, decltype(&free)> out(static_cast<uint8_t*>(AlignedAlloc(kPage, 4096)),
                                                  &free);
    std::unique_ptr<uint8_t, decltype(&free)> in(static_cast<uint8_t*>(AlignedAlloc(kPage, 4096)),
                                                 &free);
    for (int round = 0; round < kRounds; ++round) {
      for (uint32_t i = 0; i < kPagesPerWriter; ++i) {
        // Widened before the multiplication by the page size. Writer 2 with i = 1 gets page 9, at
        // offset 36864; no two writers share a page.
        uint64_t offset = uint64_t{writer * kPagesPerWriter + i} * kPage;
        // The largest fill is 3 x 16 + 29 = 77, so it fits a byte. A page's fill differs from the
        // round before, so a read that returns the old contents is noticed.
        memset(out.get(), static_cast<int>(writer * 16 + round), kPage);
        // Every third round, starting with round 0, writes through; the others leave durability to
        // the flushing thread.
        int result = table.write(table.handle, offset, out.get(), kPage, round % 3 == 0);
        if (result == kVaultOk) result = table.read(table.handle, offset, in.get(), kPage);
        if (result != kVaultOk) return result;
        // Tells wrong contents from an error code passed on by the back-end.
        if (memcmp(in.get(), out.get(), kPage) != 0) return -1;
      }
    }
    return kVaultOk;
  }

  // The directory and the crash back-end are members, so they are still there when TearDown frees
  // the context that uses them.
  ScratchDir dir_;
  CrashStorage crash_;
  VaultContext* context_ = nullptr;
};

TEST_P(StorageConcurrencyTest, TransfersFlushesAndSizeQueriesRunAtOnce) {
  std::vector<int> results(kWriters, -1);
  std::vector<std::thread> threads;
  for (uint32_t writer = 0; writer < kWriters; ++writer) {
    // The writer number is captured by value, since the loop changes it while the thread runs.
    // Each thread stores into its own element.
    threads.emplace_back([this, writer, &results] { results[writer] = WriteAndCheck(writer); });
  }
  int flushes = -1, sizes = -1;
  threads.emplace_back([&] {
    StorageFunctionTable& table = context_->storage;
    // The loop condition does the flush, so the loop ends at the first failure with its code left
    // in flushes.
    for (int i = 0; i < kRounds && (flushes = table.flush(table.handle)) == kVaultOk; ++i) {
      uint64_t bytes = 0;
      sizes = table.get_size(table.handle, &bytes);
      if (sizes == kVaultOk && bytes != uint64_t{kWriters} * kPagesPerWriter * kPage) sizes = -1;
    }
  });
  // The results may be read only after the joins, which also make the threads' writes visible
  // here.
  for (std::thread& thread : threads) thread.join();
  for (uint32_t writer = 0; writer < kWriters; ++writer) EXPECT_EQ(results[writer], 0) << writer;
  EXPECT_EQ(flushes, kVaultOk);
  EXPECT_EQ(sizes, kVaultOk);
}

INSTANTIATE_TEST_SUITE_P(
    EveryBackend, StorageConcurrencyTest,
    testing::Values(
        BackendCase{"HostJournaled",
                    [](VaultContext* context, CrashStorage*) { StorageUseHostFile(context, 1); }},
        BackendCase{"Parts",
                    [](VaultContext* context, CrashStorage*) {
                      // Two pages are far less than the 16 in the vault, so the writers work on
                      // more than one part at the same time.
                      ASSERT_EQ(StorageUsePartFiles(context, 2 * kPage, 1, nullptr, nullptr),
                                kVaultOk);
                    }},
        BackendCase{"Memory",
                    [](VaultContext* context, CrashStorage*) {
                      ASSERT_EQ(StorageUseMemory(context, kPage), kVaultOk);
                    }},
        BackendCase{"Crash",
                    [](VaultContext* context, CrashStorage* crash) { crash->Install(context); }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvenna
