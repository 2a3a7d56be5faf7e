// One-page commits per second with journaling on a host file, against
// SQLite in the same run: each vault commit rewrites one 4 KiB page (shadow
// copy, journal slot, copy-back), each SQLite transaction inserts one 4 KiB
// blob row (journal_mode=DELETE, synchronous=FULL). Both files live under
// CORVENNA_BENCH_DIR (default: the build directory, a real disk). Every
// case reports its syncs per commit, counted by one wrapper around fsync,
// fdatasync and writes through O_SYNC descriptors for both libraries.
//
//   commit_bench [--benchmark_repetitions=3]   (the fastest repetition counts)
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "vault/storage/charset.h"
#include "vault/storage/page_allocator.h"
#include "vault/storage/page_types.h"
#include "vault/storage/plat_threads.h"
#include "vault/storage/storage_host_file.h"
#include "vault/storage/transactions.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_header.h"
#include "vault/storage/vault_mount.h"
#include "vault/storage/vault_pages.h"
#include "vault/storage/vault_result.h"

// Measures how fast, and with how many disk syncs, two storage engines make one page-sized change
// durable. Each benchmark function builds a new store, finishes its setup, samples the running
// sync counter, runs the timed loop and passes the sample to ReportSyncs, which needs only the
// difference, so setup syncs stay out of the figure. FillPayload gives both sides the same
// changing data. A failed call in setup or in the loop ends the process instead of yielding a
// number.
extern "C" unsigned long CorvennaBenchSyncCount(void);

// The constants sync_counter.c spells out without the libc headers.
static_assert(F_GETFL == 3 && O_DSYNC == 010000 && (O_SYNC & O_DSYNC) == O_DSYNC);

namespace corvenna {
namespace {

constexpr uint32_t kPageSize = 4096;
constexpr uint8_t kBenchPageType = 9;
// FillPayload starts here, so a vault page keeps its first 32 bytes as the storage layer left
// them. The distance to the page end must stay a multiple of 8: (4096 - 32) / 8 = 508 whole words.
constexpr uint32_t kPayloadOffset = 32;

std::string BenchPath(const char* name) {
  // An empty variable counts as unset.
  const char* dir = std::getenv("CORVENNA_BENCH_DIR");
  return std::string(dir != nullptr && *dir != 0 ? dir : CORVENNA_BUILD_DIR) + "/" + name;
}

void Check(int result, const char* what) {
  if (result == kVaultOk) return;
  std::fprintf(stderr, "%s failed: %d\n", what, result);
  // std::exit runs no destructors of locals, so a half-built BenchVault is not torn down through
  // calls that expect a mounted one.
  std::exit(1);
}

std::u16string Utf16(const std::string& text) {
  // Each byte becomes one code unit without UTF-8 decoding, so paths must be ASCII.
  return std::u16string(text.begin(), text.end());
}

// A journaled vault on a host file with the storage layer's own mount
// steps: header, page cache, allocator, transaction manager, session.
class BenchVault {
 public:
  explicit BenchVault(const std::string& path) {
    std::u16string name = Utf16(path);
    Check(VaultContextCreate(&context_, 0, 0, 1, u'/'), "context");
    context_->page_size = kPageSize;
    Check(VaultSetPath(context_, name.c_str(), 1), "path");
    StorageUseHostFile(context_, 1);
    Check(StorageCreate(context_, 1), "create");
    Check(VaultCreatePageCache(context_), "page cache");
    Check(VaultHeaderFormat(context_, 0, 1, 0, 0, nullptr, 0), "header");
    Check(StorageSetPages(context_, 1), "size");
    Check(VaultHeaderWrite(context_), "header write");
    Check(context_->storage.flush(context_->storage.handle), "flush");
    // Comes last because it reads the allocator's settings back from the header formatted above.
    Mount();
  }
  // Takes things down in reverse: the allocator is flushed while manager and storage still exist,
  // the manager goes before the allocator it was given, and the context goes last because it
  // contains the allocator and the page cache.
  ~BenchVault() {
    PageAllocatorFlush(&context_->page_allocator);
    TxnManagerDestroy(&manager_);
    PageAllocatorDestroy(&context_->page_allocator);
    VaultHeaderRelease(context_);
    VaultDestroyPageCache(context_);
    StorageClose(context_);
    VaultContextFree(context_);
  }

  TransactionManager* manager() { return &manager_; }

 private:
  // The owner is the context_ that Mount stores in settings.owner; the cast here and in RemoveSlot
  // relies on that.
  static int AddSlot(void* owner, uint32_t chain_end) {
    return VaultJournalSlotAdd(static_cast<VaultContext*>(owner), chain_end);
  }
  static int RemoveSlot(void* owner, uint32_t chain_end) {
    return VaultJournalSlotRemove(static_cast<VaultContext*>(owner), chain_end);
  }

  // The allocator must exist before the manager, whose settings point to it, and the manager
  // before the stale handler that receives its address.
  void Mount() {
    PageAllocator* allocator = &context_->page_allocator;
    Check(PageAllocatorInit(allocator, &context_->page_cache, kPageSize,
                            VaultHeaderField(context_, kHeaderBitmapDistance), 1, 0, 0,
                            VaultHeaderField(context_, kHeaderLowestFreeGroup),
                            VaultHeaderField(context_, kHeaderHighestUsedGroup), 0, 0,
                            context_->diagnostics, context_, StorageSetPages,
                            VaultFlushHeaderAndStorage),
          "allocator");
    TxnManagerSettings settings{};
    settings.cache = &context_->page_cache;
    settings.allocator = PageAllocatorTxnTable(allocator);
    settings.journal = 1;
    settings.page_types = &types_;
    settings.diagnostics = &context_->diagnostics;
    settings.owner = context_;
    settings.add_slot = AddSlot;
    settings.remove_slot = RemoveSlot;
    settings.page_allocator = allocator;
    settings.transaction_pool_maximum = kTxnPoolMaximum;
    settings.lock_pool_maximum = kPageLockPoolMaximum;
    Check(TxnManagerInit(&manager_, settings), "manager");
    PageAllocatorSetStaleHandler(allocator, &manager_, TxnStalePageHandler);
    Check(VaultStartSession(context_), "session");
  }

  VaultContext* context_ = nullptr;
  // Mount hands out the addresses of this table and of manager_, so a BenchVault must stay where
  // it was built.
  PageTypeTable types_{};
  TransactionManager manager_{};
};

// Two successive rounds differ in every word, by the multiplier, so no rewrite leaves a payload
// word unchanged. Round 0 stores just the offsets 32, 40, up to 4088.
void FillPayload(uint8_t* page, uint64_t round) {
  for (uint32_t i = kPayloadOffset; i < kPageSize; i += 8) {
    uint64_t word = round * 0x9E3779B97F4A7C15ull + i;
    std::memcpy(page + i, &word, 8);
  }
}

uint32_t CreatePage(TransactionManager* manager) {
  Transaction* transaction = nullptr;
  Check(TxnBegin(manager, &transaction, 0), "begin");
  PageDescriptor* page = nullptr;
  Check(TxnCreatePage(transaction, 0, &page, kBenchPageType, kLockCreated), "create page");
  // Taken while the transaction is still open; the descriptor is not touched after TxnFinish.
  uint32_t number = page->PageNumber();
  FillPayload(page->buffer, 0);
  Check(TxnMarkPageChanged(transaction, page, 1), "mark");
  int result = kVaultOk;
  TxnFinish(transaction, &result);
  Check(result, "commit");
  return number;
}

// One transaction that rewrites one existing page.
void RewritePage(TransactionManager* manager, uint32_t number, uint64_t round) {
  Transaction* transaction = nullptr;
  Check(TxnBegin(manager, &transaction, 0), "begin");
  PageDescriptor* page = nullptr;
  Check(TxnGetPage(transaction, number, &page, 1), "get page");
  // Takes the descriptor's address and may replace it, so page->buffer is read only after this
  // call.
  Check(TxnMakePageWritable(transaction, &page), "writable");
  FillPayload(page->buffer, round);
  Check(TxnMarkPageChanged(transaction, page, 1), "mark");
  int result = kVaultOk;
  TxnFinish(transaction, &result);
  Check(result, "commit");
}

// Call after the loop, when iterations() is final. With 100 commits in 2 seconds and a counter
// that rose by 300, it reports 50 commits/s and 3 syncs/commit.
void ReportSyncs(benchmark::State& state, unsigned long syncs_before) {
  double commits = static_cast<double>(state.iterations());
  state.counters["commits/s"] = benchmark::Counter(commits, benchmark::Counter::kIsRate);
  state.counters["syncs/commit"] =
      static_cast<double>(CorvennaBenchSyncCount() - syncs_before) / commits;
}

void BM_VaultOnePageCommit(benchmark::State& state) {
  std::string path = BenchPath("commit_bench.vault");
  {
    // The inner scope closes the vault before its file is unlinked.
    BenchVault vault(path);
    uint32_t number = CreatePage(vault.manager());
    uint64_t round = 0;
    unsigned long syncs = CorvennaBenchSyncCount();
    // Rounds start at 1, since CreatePage already wrote round 0.
    for (auto _ : state) RewritePage(vault.manager(), number, ++round);
    ReportSyncs(state, syncs);
  }
  unlink(path.c_str());
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return;
  std::fprintf(stderr, "sqlite: %s: %s\n", sql, error != nullptr ? error : "?");
  std::exit(1);
}

void BM_SqliteOneRowCommit(benchmark::State& state) {
  std::string path = BenchPath("commit_bench.sqlite");
  // A database left by an interrupted run would make CREATE TABLE fail.
  unlink(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  Exec(db, "PRAGMA journal_mode=DELETE");
  Exec(db, "PRAGMA synchronous=FULL");
  Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB)");
  sqlite3_stmt* insert = nullptr;
  // Prepared once, so parsing is not timed. With no BEGIN, each step is its own transaction and
  // has committed when it returns SQLITE_DONE.
  sqlite3_prepare_v2(db, "INSERT INTO t(data) VALUES(?)", -1, &insert, nullptr);
  std::vector<uint8_t> blob(kPageSize);
  uint64_t round = 0;
  unsigned long syncs = CorvennaBenchSyncCount();
  for (auto _ : state) {
    FillPayload(blob.data(), ++round);
    // SQLITE_STATIC makes SQLite read the vector in place, so the blob must stay unchanged until
    // the step is done. The reset below is needed before the next bind, which SQLite refuses on a
    // statement still in progress.
    sqlite3_bind_blob(insert, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) std::exit(1);
    sqlite3_reset(insert);
  }
  ReportSyncs(state, syncs);
  // An unfinalized statement would make sqlite3_close return SQLITE_BUSY and leave the connection
  // open.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  unlink(path.c_str());
}

// Both names need the same part before the slash to be paired in the ratio table. Real time is
// used because waiting for a sync costs hardly any CPU time.
BENCHMARK(BM_VaultOnePageCommit)->Name("one_page_commit/corvenna")->UseRealTime();
BENCHMARK(BM_SqliteOneRowCommit)->Name("one_page_commit/sqlite")->UseRealTime();

}  // namespace
}  // namespace corvenna

int main(int argc, char** argv) {
  // What loading the shared library sets up: threads, then host paths in
  // the locale's code set.
  corvenna::PlatThreadingInit();
  corvenna::CharsetInit();
  return corvenna::bench::RunWithPeerRatios(argc, argv);
}
