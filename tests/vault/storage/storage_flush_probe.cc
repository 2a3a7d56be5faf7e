// storage_flush_probe DIR: writes and flushes every host-file and part-file
// set-up (buffered and direct, with and without journaling) in DIR, then
// prints "syncs expected: N", one per file written before each flush.
//
// Run under `strace -f -e trace=fsync,fdatasync` to see that a flush reaches
// the disk: at least N syncs must appear (write-through writes add more).
// Direct set-ups are skipped, with a message, where DIR refuses O_DIRECT.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "library/library_statics.h"
#include "vault/storage/storage_host_file.h"
#include "vault/storage/storage_part_files.h"
#include "vault/storage/vault_context.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kPages = 5;
constexpr uint32_t kPartSize = 2 * kPage;  // 5 pages make 3 parts

struct SetUp {
  const char* name;
  bool parts;
  bool buffered;
  bool journaling;
};

bool DirectIoWorks(const std::string& dir) {
  std::string probe = dir + "/direct_probe";
  int descriptor = open(probe.c_str(), O_RDWR | O_CREAT | O_DIRECT | O_CLOEXEC, 0644);
  if (descriptor < 0) return false;
  close(descriptor);
  unlink(probe.c_str());
  return true;
}

int Check(int result, const char* set_up, const char* step) {
  if (result != kVaultOk) fprintf(stderr, "%s: %s failed with %d\n", set_up, step, result);
  return result;
}

int WritePages(VaultContext* context, uint32_t first, uint32_t count) {
  std::unique_ptr<uint8_t, decltype(&free)> page(static_cast<uint8_t*>(AlignedAlloc(kPage, 4096)),
                                                 &free);
  if (page == nullptr) return kVaultOutOfMemory;
  for (uint32_t i = first; i < first + count; ++i) {
    memset(page.get(), static_cast<int>(i + 1), kPage);
    int result =
        context->storage.write(context->storage.handle, uint64_t{i} * kPage, page.get(), kPage, 0);
    if (result != kVaultOk) return result;
  }
  return kVaultOk;
}

int Flush(VaultContext* context) {
  return context->storage.flush(context->storage.handle);
}

// Two flushes: after writing every page (each file written), and after
// rewriting page 0 (part 0 alone). Returns the syncs they owe, or -1.
int Run(const SetUp& set_up, const std::string& dir) {
  VaultContext* context = nullptr;
  if (VaultContextCreate(&context, 0, 0, set_up.journaling ? 1 : 0, 0) != kVaultOk) return -1;
  context->page_size = kPage;
  std::string path = dir + "/" + set_up.name;
  std::u16string wide(path.begin(), path.end());
  int result = VaultSetPath(context, wide.c_str(), 1);
  if (set_up.parts) {
    if (result == kVaultOk) {
      result = StorageUsePartFiles(context, kPartSize, set_up.buffered ? 1 : 0, nullptr, nullptr);
    }
  } else {
    StorageUseHostFile(context, set_up.buffered ? 1 : 0);
  }
  if (result == kVaultOk) result = Check(StorageCreate(context, 1), set_up.name, "create");
  if (result == kVaultOk) result = Check(StorageSetPages(context, kPages), set_up.name, "size");
  if (result == kVaultOk) result = Check(WritePages(context, 0, kPages), set_up.name, "write");
  if (result == kVaultOk) result = Check(Flush(context), set_up.name, "flush");
  if (result == kVaultOk) result = Check(WritePages(context, 0, 1), set_up.name, "rewrite");
  if (result == kVaultOk) result = Check(Flush(context), set_up.name, "second flush");
  int closed = VaultContextFree(context);
  if (result != kVaultOk || closed != kVaultOk) return -1;
  int files = set_up.parts ? (kPages * kPage + kPartSize - 1) / kPartSize : 1;
  return files + 1;
}

int Main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: storage_flush_probe DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  bool direct = DirectIoWorks(dir);
  const SetUp set_ups[] = {
      {"host_buffered", false, true, false}, {"host_buffered_journal", false, true, true},
      {"host_direct", false, false, false},  {"host_direct_journal", false, false, true},
      {"parts_buffered", true, true, false}, {"parts_buffered_journal", true, true, true},
      {"parts_direct", true, false, false},  {"parts_direct_journal", true, false, true},
  };
  int expected = 0;
  for (const SetUp& set_up : set_ups) {
    if (!set_up.buffered && !direct) {
      printf("%s: skipped, O_DIRECT refused in %s\n", set_up.name, dir.c_str());
      continue;
    }
    int syncs = Run(set_up, dir);
    if (syncs < 0) return 1;
    printf("%s: %d syncs\n", set_up.name, syncs);
    expected += syncs;
  }
  printf("syncs expected: %d\n", expected);
  return 0;
}

}  // namespace
}  // namespace corvenna

int main(int argc, char** argv) {
  corvenna::LibraryStaticsInit();
  int result = corvenna::Main(argc, argv);
  corvenna::LibraryStaticsDestroy();
  return result;
}
