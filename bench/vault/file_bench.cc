// Sequential 1 MiB writes and reads of one large vault file through a file
// handle, against pwrite and pread of a host file on the same disk in the
// same run: at 4096 and 65536-byte pages, plain and with XTS-AES-256 file
// encryption. A write pass runs from an empty file to its data committed
// (the handle's flush and close; the host file's fsync); a read pass starts
// cold: both files are synced and dropped from the kernel's cache
// (posix_fadvise DONTNEED), and the vault is mounted afresh. Both files
// live under CORVENNA_BENCH_DIR (default: the build directory, a real
// disk); CORVENNA_FILE_BENCH_MIB sets the file size (default 1024).
//
// The c_api case runs the same passes at 65536-byte pages through the
// engine's C interface, beside the host file and SQLite's incremental blob
// I/O on one blob (65536-byte pages, rollback journal, full sync; a write
// pass inserts the zeroblob and writes it in one transaction). SQLite caps
// a blob below 1 GiB, so this case moves as many whole MiB as one blob
// holds, if fewer than the file size; its host file moves the same.
//
//   file_bench [--benchmark_repetitions=3]   (the fastest repetition counts)
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "vault/api/vault_c_api.h"
#include "vault/objects/directory_index.h"
#include "vault/objects/file_handle.h"
#include "vault/objects/fixed_records.h"
#include "vault/storage/charset.h"
#include "vault/storage/crypto_global_init.h"
#include "vault/storage/plat_threads.h"
#include "vault/storage/storage_host_file.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_lifecycle.h"
#include "vault/storage/vault_mount.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kChunk = 1 << 20;
constexpr uint8_t kPassword[] = "file bench password";
constexpr EncryptionMode kXtsAes256 = 2;

using Clock = std::chrono::steady_clock;

std::string BenchPath(const char* name) {
  const char* dir = std::getenv("CORVENNA_BENCH_DIR");
  return std::string(dir != nullptr && *dir != 0 ? dir : CORVENNA_BUILD_DIR) + "/" + name;
}

uint64_t FileChunks() {
  const char* mib = std::getenv("CORVENNA_FILE_BENCH_MIB");
  uint64_t count = mib != nullptr ? std::strtoull(mib, nullptr, 10) : 1024;
  return count != 0 ? count : 1024;
}

void Check(int result, const char* what) {
  if (result == kVaultOk) return;
  std::fprintf(stderr, "%s failed: %d\n", what, result);
  std::exit(1);
}

std::u16string Utf16(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

const std::vector<uint8_t>& ChunkData() {
  static const std::vector<uint8_t> data = bench::RandomBuffer(kChunk);
  return data;
}

// Written data reaches the disk, then leaves the kernel's cache.
void DropFromCache(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || fsync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  close(fd);
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct VaultCase {
  uint32_t page_size;
  bool encrypted;
};

// A vault on a buffered host file holding one file "data", as the C
// interface opens it: a committed lookup, a handle, the lookup's node
// given back.
class BenchVault {
 public:
  BenchVault(const std::string& path, const VaultCase& setup, bool create) : setup_(setup) {
    std::u16string name = Utf16(path);
    Check(VaultContextCreate(&context_, 0, 0, 1, u'/'), "context");
    StorageUseHostFile(context_, 1);
    if (create) {
      Check(VaultCreatePath(context_, 1, name.c_str(), 1, setup.page_size, u"file bench", 0, 1),
            "create");
      CreateFile();
    } else {
      Check(VaultOpenPath(context_, 0, name.c_str(), 1), "open");
    }
  }
  ~BenchVault() {
    Check(VaultClose(context_), "close");
    VaultContextFree(context_);
  }

  FileHandle* Open(const HandleAccess& access) {
    ObjectNode* node = Lookup();
    StreamPasswords passwords;
    if (setup_.encrypted) {
      passwords.password = kPassword;
      passwords.length = sizeof(kPassword) - 1;
    }
    FileHandle* handle = nullptr;
    Check(ObjectOpenDataHandle(node, access, passwords, &handle), "open handle");
    ObjectRelease(node, 0, nullptr);
    return handle;
  }

 private:
  int Run(int (*step)(BenchVault*, Transaction*)) {
    Transaction* transaction = nullptr;
    int result = VaultBeginTransaction(context_, &transaction);
    if (result != kVaultOk) return result;
    result = step(this, transaction);
    if (result != kVaultOk) {
      TxnRollback(transaction);
      return result;
    }
    TxnFinish(transaction, &result);
    return result;
  }

  void CreateFile() {
    Check(Run([](BenchVault* self, Transaction* transaction) {
            ObjectNode* file = nullptr;
            bool created = false;
            int result = DirCreateEntry(self->context_->root_directory, transaction, u"data", 4,
                                        kAttrFile, 0644, 0, 0, 0, &file, &created);
            if (file != nullptr) ObjectRelease(file, 0, nullptr);
            return result;
          }),
          "create file");
    if (!setup_.encrypted) return;
    FileHandle* handle = Open(HandleAccess{1, 1, 0, 0});
    setup_.encrypted = false;  // the file has no password yet
    Check(StreamSetEncryption(handle, kXtsAes256, kPassword, sizeof(kPassword) - 1), "encryption");
    setup_.encrypted = true;
    Check(FileHandleCloseAndFree(handle), "close handle");
  }

  ObjectNode* Lookup() {
    looked_up_ = nullptr;
    Check(Run([](BenchVault* self, Transaction* transaction) {
            return DirLookupObject(self->context_->root_directory, transaction, u"data", 4,
                                   kDirLookupExactFirst, kVaultFileNotFound, &self->looked_up_,
                                   nullptr);
          }),
          "lookup");
    return looked_up_;
  }

  VaultCase setup_;
  VaultContext* context_ = nullptr;
  ObjectNode* looked_up_ = nullptr;
};

void ReportBytes(benchmark::State& state, uint64_t chunks = FileChunks()) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunks * kChunk));
}

void BM_VaultWrite(benchmark::State& state, VaultCase setup) {
  std::string path = BenchPath("file_bench.vault");
  for (auto _ : state) {
    BenchVault vault(path, setup, true);
    FileHandle* handle = vault.Open(HandleAccess{1, 1, 0, 0});
    Clock::time_point start = Clock::now();
    for (uint64_t i = 0; i < FileChunks(); ++i) {
      uint32_t written = 0;
      Check(StreamWrite(handle, ChunkData().data(), kChunk, &written), "write");
    }
    Check(StreamFlush(handle), "flush");
    Check(FileHandleCloseAndFree(handle), "close handle");
    state.SetIterationTime(Seconds(start));
  }
  ReportBytes(state);
  unlink(path.c_str());
}

void BM_VaultRead(benchmark::State& state, VaultCase setup) {
  std::string path = BenchPath("file_bench.vault");
  {
    BenchVault vault(path, setup, true);
    FileHandle* handle = vault.Open(HandleAccess{1, 1, 0, 0});
    for (uint64_t i = 0; i < FileChunks(); ++i) {
      uint32_t written = 0;
      Check(StreamWrite(handle, ChunkData().data(), kChunk, &written), "write");
    }
    Check(FileHandleCloseAndFree(handle), "close handle");
  }
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    DropFromCache(path);
    BenchVault vault(path, setup, false);
    FileHandle* handle = vault.Open(HandleAccess{1, 0, 0, 0});
    Clock::time_point start = Clock::now();
    for (uint64_t i = 0; i < FileChunks(); ++i) {
      uint32_t done = 0;
      Check(StreamRead(handle, buffer.data(), kChunk, &done), "read");
      if (done != kChunk) Check(kVaultInternal, "read length");
    }
    state.SetIterationTime(Seconds(start));
    if (std::memcmp(buffer.data(), ChunkData().data(), kChunk) != 0) Check(kVaultInternal, "data");
    Check(FileHandleCloseAndFree(handle), "close handle");
  }
  ReportBytes(state);
  unlink(path.c_str());
}

int OpenHostFile(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return fd;
}

void HostWriteAll(int fd, uint64_t chunks) {
  for (uint64_t i = 0; i < chunks; ++i) {
    if (pwrite(fd, ChunkData().data(), kChunk, static_cast<off_t>(i * kChunk)) != kChunk)
      Check(kVaultInternal, "pwrite");
  }
  if (fsync(fd) != 0) Check(kVaultInternal, "fsync");
}

void BM_HostWrite(benchmark::State& state, uint64_t chunks) {
  std::string path = BenchPath("file_bench.host");
  for (auto _ : state) {
    int fd = OpenHostFile(path, O_RDWR | O_CREAT | O_TRUNC);
    Clock::time_point start = Clock::now();
    HostWriteAll(fd, chunks);
    state.SetIterationTime(Seconds(start));
    close(fd);
  }
  ReportBytes(state, chunks);
  unlink(path.c_str());
}

void BM_HostRead(benchmark::State& state, uint64_t chunks) {
  std::string path = BenchPath("file_bench.host");
  int fd = OpenHostFile(path, O_RDWR | O_CREAT | O_TRUNC);
  HostWriteAll(fd, chunks);
  close(fd);
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    DropFromCache(path);
    fd = OpenHostFile(path, O_RDONLY);
    Clock::time_point start = Clock::now();
    for (uint64_t i = 0; i < chunks; ++i) {
      if (pread(fd, buffer.data(), kChunk, static_cast<off_t>(i * kChunk)) != kChunk)
        Check(kVaultInternal, "pread");
    }
    state.SetIterationTime(Seconds(start));
    close(fd);
  }
  ReportBytes(state, chunks);
  unlink(path.c_str());
}

// --- Through the C interface --------------------------------------------

constexpr uint32_t kCApiPageSize = 65536;

// A new vault on a buffered host file, journaled, as BenchVault makes one.
VaultContext* CreateCApiVault(const std::string& path) {
  std::u16string name = Utf16(path);
  VaultContext* context = nullptr;
  Check(VaultApiCreate(&context, name.c_str(), 1, kCApiPageSize, 0, 0, u"file bench", u'/', 0, 0, 1,
                       0, 1, 0, 1),
        "VaultApiCreate");
  return context;
}

VaultContext* OpenCApiVault(const std::string& path) {
  std::u16string name = Utf16(path);
  VaultContext* context = nullptr;
  Check(VaultApiOpen(&context, name.c_str(), 0, u'/', 0, 0, 1, 0, 1, 0), "VaultApiOpen");
  return context;
}

FileHandle* CreateCApiFile(VaultContext* context) {
  FileHandle* handle = nullptr;
  Check(VaultApiCreateFile(context, u"/data", 1, 1, 0, 0, 1, 0, 0644, 0, 0, 0, nullptr, 0, 0, 0, 0,
                           &handle),
        "VaultApiCreateFile");
  return handle;
}

void CApiWriteAll(FileHandle* handle, uint64_t chunks) {
  for (uint64_t i = 0; i < chunks; ++i) {
    uint32_t written = 0;
    Check(VaultApiWrite(handle, ChunkData().data(), kChunk, &written), "VaultApiWrite");
    if (written != kChunk) Check(kVaultInternal, "write length");
  }
}

void BM_CApiWrite(benchmark::State& state, uint64_t chunks) {
  std::string path = BenchPath("file_bench_c.vault");
  for (auto _ : state) {
    VaultContext* context = CreateCApiVault(path);
    FileHandle* handle = CreateCApiFile(context);
    Clock::time_point start = Clock::now();
    CApiWriteAll(handle, chunks);
    Check(VaultApiFlushFile(handle), "VaultApiFlushFile");
    Check(VaultApiCloseFile(handle), "VaultApiCloseFile");
    state.SetIterationTime(Seconds(start));
    Check(VaultApiClose(context), "VaultApiClose");
  }
  ReportBytes(state, chunks);
  unlink(path.c_str());
}

void BM_CApiRead(benchmark::State& state, uint64_t chunks) {
  std::string path = BenchPath("file_bench_c.vault");
  {
    VaultContext* context = CreateCApiVault(path);
    FileHandle* handle = CreateCApiFile(context);
    CApiWriteAll(handle, chunks);
    Check(VaultApiCloseFile(handle), "VaultApiCloseFile");
    Check(VaultApiClose(context), "VaultApiClose");
  }
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    DropFromCache(path);
    VaultContext* context = OpenCApiVault(path);
    FileHandle* handle = nullptr;
    Check(VaultApiOpenFile(context, u"/data", 1, 0, 0, 0, nullptr, 0, 0, &handle),
          "VaultApiOpenFile");
    Clock::time_point start = Clock::now();
    for (uint64_t i = 0; i < chunks; ++i) {
      uint32_t done = 0;
      Check(VaultApiRead(handle, buffer.data(), kChunk, &done), "VaultApiRead");
      if (done != kChunk) Check(kVaultInternal, "read length");
    }
    state.SetIterationTime(Seconds(start));
    if (std::memcmp(buffer.data(), ChunkData().data(), kChunk) != 0) Check(kVaultInternal, "data");
    Check(VaultApiCloseFile(handle), "VaultApiCloseFile");
    Check(VaultApiClose(context), "VaultApiClose");
  }
  ReportBytes(state, chunks);
  unlink(path.c_str());
}

// --- SQLite incremental blob I/O ------------------------------------------

void SqliteCheck(sqlite3* db, int result, int expected, const char* what) {
  if (result == expected) return;
  std::fprintf(stderr, "%s failed: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

void SqliteExec(sqlite3* db, const char* sql) {
  SqliteCheck(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK, sql);
}

// The most whole MiB one blob holds, if fewer than the file size.
uint64_t SqliteChunks() {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::exit(1);
  auto limit = static_cast<uint64_t>(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1));
  sqlite3_close(db);
  // Room for the row's header beside the blob.
  return std::min(FileChunks(), (limit - 64) / kChunk);
}

std::string SqlitePath() {
  return BenchPath("file_bench.sqlite");
}

void SqliteRemove() {
  unlink(SqlitePath().c_str());
  unlink((SqlitePath() + "-journal").c_str());
}

sqlite3* SqliteOpen() {
  sqlite3* db = nullptr;
  SqliteCheck(db, sqlite3_open(SqlitePath().c_str(), &db), SQLITE_OK, "sqlite3_open");
  SqliteExec(db, "PRAGMA page_size=65536");
  SqliteExec(db, "PRAGMA journal_mode=DELETE");
  SqliteExec(db, "PRAGMA synchronous=FULL");
  return db;
}

// From an empty database to the blob's data committed.
void SqliteWriteAll(uint64_t chunks) {
  sqlite3* db = SqliteOpen();
  SqliteExec(db, "CREATE TABLE t(data BLOB)");
  SqliteExec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  SqliteCheck(db,
              sqlite3_prepare_v2(db, "INSERT INTO t(rowid, data) VALUES(1, zeroblob(?))", -1,
                                 &insert, nullptr),
              SQLITE_OK, "prepare");
  sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(chunks * kChunk));
  SqliteCheck(db, sqlite3_step(insert), SQLITE_DONE, "insert zeroblob");
  sqlite3_finalize(insert);
  sqlite3_blob* blob = nullptr;
  SqliteCheck(db, sqlite3_blob_open(db, "main", "t", "data", 1, 1, &blob), SQLITE_OK,
              "sqlite3_blob_open");
  for (uint64_t i = 0; i < chunks; ++i) {
    SqliteCheck(db,
                sqlite3_blob_write(blob, ChunkData().data(), kChunk, static_cast<int>(i * kChunk)),
                SQLITE_OK, "sqlite3_blob_write");
  }
  SqliteCheck(db, sqlite3_blob_close(blob), SQLITE_OK, "sqlite3_blob_close");
  SqliteExec(db, "COMMIT");
  SqliteCheck(db, sqlite3_close(db), SQLITE_OK, "sqlite3_close");
}

void BM_SqliteWrite(benchmark::State& state, uint64_t chunks) {
  for (auto _ : state) {
    SqliteRemove();
    Clock::time_point start = Clock::now();
    SqliteWriteAll(chunks);
    state.SetIterationTime(Seconds(start));
  }
  ReportBytes(state, chunks);
  SqliteRemove();
}

void BM_SqliteRead(benchmark::State& state, uint64_t chunks) {
  SqliteRemove();
  SqliteWriteAll(chunks);
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    DropFromCache(SqlitePath());
    sqlite3* db = SqliteOpen();
    Clock::time_point start = Clock::now();
    sqlite3_blob* blob = nullptr;
    SqliteCheck(db, sqlite3_blob_open(db, "main", "t", "data", 1, 0, &blob), SQLITE_OK,
                "sqlite3_blob_open");
    for (uint64_t i = 0; i < chunks; ++i) {
      SqliteCheck(db, sqlite3_blob_read(blob, buffer.data(), kChunk, static_cast<int>(i * kChunk)),
                  SQLITE_OK, "sqlite3_blob_read");
    }
    state.SetIterationTime(Seconds(start));
    if (std::memcmp(buffer.data(), ChunkData().data(), kChunk) != 0) Check(kVaultInternal, "data");
    sqlite3_blob_close(blob);
    sqlite3_close(db);
  }
  ReportBytes(state, chunks);
  SqliteRemove();
}

// Each case measures the host file in the same run, beside the vault.
void RegisterCase(const char* name, VaultCase setup) {
  std::string write = std::string("write_") + name;
  std::string read = std::string("read_") + name;
  // One pass is seconds long: one iteration, timed by hand around the data.
  for (benchmark::internal::Benchmark* bench :
       {benchmark::RegisterBenchmark((write + "/corvenna").c_str(), BM_VaultWrite, setup),
        benchmark::RegisterBenchmark((write + "/host").c_str(), BM_HostWrite, FileChunks()),
        benchmark::RegisterBenchmark((read + "/corvenna").c_str(), BM_VaultRead, setup),
        benchmark::RegisterBenchmark((read + "/host").c_str(), BM_HostRead, FileChunks())})
    bench->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void RegisterCApiCase() {
  uint64_t chunks = SqliteChunks();
  for (benchmark::internal::Benchmark* bench :
       {benchmark::RegisterBenchmark("write_p65536_c_api/corvenna", BM_CApiWrite, chunks),
        benchmark::RegisterBenchmark("write_p65536_c_api/host", BM_HostWrite, chunks),
        benchmark::RegisterBenchmark("write_p65536_c_api/sqlite", BM_SqliteWrite, chunks),
        benchmark::RegisterBenchmark("read_p65536_c_api/corvenna", BM_CApiRead, chunks),
        benchmark::RegisterBenchmark("read_p65536_c_api/host", BM_HostRead, chunks),
        benchmark::RegisterBenchmark("read_p65536_c_api/sqlite", BM_SqliteRead, chunks)})
    bench->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void RegisterCases() {
  RegisterCase("p4096_plain", {4096, false});
  RegisterCase("p65536_plain", {65536, false});
  RegisterCase("p4096_xts_aes256", {4096, true});
  RegisterCase("p65536_xts_aes256", {65536, true});
  RegisterCApiCase();
}

}  // namespace
}  // namespace corvenna

int main(int argc, char** argv) {
  // What loading the shared library sets up for the vault engine: the
  // processor's checksum and cipher implementations, threads, then host
  // paths in the locale's code set.
  corvenna::CryptoGlobalInit();
  corvenna::PlatThreadingInit();
  corvenna::CharsetInit();
  corvenna::RegisterCases();
  return corvenna::bench::RunWithPeerRatios(argc, argv);
}
