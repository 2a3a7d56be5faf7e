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
//   file_bench [--benchmark_repetitions=3]   (the fastest repetition counts)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/peer_ratio.h"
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

void ReportBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileChunks() * kChunk));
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

void HostWriteAll(int fd) {
  for (uint64_t i = 0; i < FileChunks(); ++i) {
    if (pwrite(fd, ChunkData().data(), kChunk, static_cast<off_t>(i * kChunk)) != kChunk)
      Check(kVaultInternal, "pwrite");
  }
  if (fsync(fd) != 0) Check(kVaultInternal, "fsync");
}

void BM_HostWrite(benchmark::State& state) {
  std::string path = BenchPath("file_bench.host");
  for (auto _ : state) {
    int fd = OpenHostFile(path, O_RDWR | O_CREAT | O_TRUNC);
    Clock::time_point start = Clock::now();
    HostWriteAll(fd);
    state.SetIterationTime(Seconds(start));
    close(fd);
  }
  ReportBytes(state);
  unlink(path.c_str());
}

void BM_HostRead(benchmark::State& state) {
  std::string path = BenchPath("file_bench.host");
  int fd = OpenHostFile(path, O_RDWR | O_CREAT | O_TRUNC);
  HostWriteAll(fd);
  close(fd);
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    DropFromCache(path);
    fd = OpenHostFile(path, O_RDONLY);
    Clock::time_point start = Clock::now();
    for (uint64_t i = 0; i < FileChunks(); ++i) {
      if (pread(fd, buffer.data(), kChunk, static_cast<off_t>(i * kChunk)) != kChunk)
        Check(kVaultInternal, "pread");
    }
    state.SetIterationTime(Seconds(start));
    close(fd);
  }
  ReportBytes(state);
  unlink(path.c_str());
}

// Each case measures the host file in the same run, beside the vault.
void RegisterCase(const char* name, VaultCase setup) {
  std::string write = std::string("write_") + name;
  std::string read = std::string("read_") + name;
  // One pass is seconds long: one iteration, timed by hand around the data.
  for (benchmark::internal::Benchmark* bench :
       {benchmark::RegisterBenchmark((write + "/corvenna").c_str(), BM_VaultWrite, setup),
        benchmark::RegisterBenchmark((write + "/host").c_str(), BM_HostWrite),
        benchmark::RegisterBenchmark((read + "/corvenna").c_str(), BM_VaultRead, setup),
        benchmark::RegisterBenchmark((read + "/host").c_str(), BM_HostRead)})
    bench->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void RegisterCases() {
  RegisterCase("p4096_plain", {4096, false});
  RegisterCase("p65536_plain", {65536, false});
  RegisterCase("p4096_xts_aes256", {4096, true});
  RegisterCase("p65536_xts_aes256", {65536, true});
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
