#include "vault/storage/plat_file.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vault/storage/vault_result.h"

namespace corvenna {

int PlatFileAdopt(int descriptor, PlatFileHandle* file) {
  if (descriptor == 0) {
    // Slot value 0 means "not open"; standard input was closed.
    int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    int error = moved < 0 ? errno : 0;
    close(descriptor);
    if (error != 0) return error;
    descriptor = moved;
  }
  *file = descriptor;
  return 0;
}

int PlatFileClose(PlatFileHandle* file) {
  if (*file == 0) return 0;
  int descriptor = static_cast<int>(*file);
  *file = 0;
  // Linux releases the descriptor even when close reports EINTR; retrying
  // could close a descriptor another thread just opened.
  return close(descriptor) == 0 ? 0 : errno;
}

int PlatFileSync(PlatFileHandle file) {
  return fsync(static_cast<int>(file)) == 0 ? 0 : errno;
}

int PlatFileGetSize(PlatFileHandle file, uint64_t* bytes) {
  *bytes = 0;
  off_t end = lseek(static_cast<int>(file), 0, SEEK_END);
  if (end < 0) return errno;
  *bytes = static_cast<uint64_t>(end);
  return 0;
}

int PlatFileSetSize(PlatFileHandle file, uint64_t bytes) {
  if (bytes > static_cast<uint64_t>(INT64_MAX)) return EFBIG;
  return ftruncate(static_cast<int>(file), static_cast<off_t>(bytes)) == 0 ? 0 : errno;
}

int PlatFileRead(PlatFileHandle file, uint64_t offset, void* buffer, uint32_t count) {
  auto* bytes = static_cast<char*>(buffer);
  while (count > 0) {
    ssize_t done = pread(static_cast<int>(file), bytes, count, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) return EIO;  // end of file inside the request
    bytes += done;
    offset += static_cast<uint64_t>(done);
    count -= static_cast<uint32_t>(done);
  }
  return 0;
}

int PlatFileWrite(PlatFileHandle file, uint64_t offset, const void* buffer, uint32_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (count > 0) {
    ssize_t done = pwrite(static_cast<int>(file), bytes, count, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) return EIO;  // no progress: retrying would spin
    bytes += done;
    offset += static_cast<uint64_t>(done);
    count -= static_cast<uint32_t>(done);
  }
  return 0;
}

int PlatFreeSpace(PlatFileHandle file, uint64_t* bytes) {
  *bytes = 0;
  struct statvfs info;
  if (fstatvfs(static_cast<int>(file), &info) != 0) return errno;
  *bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  return 0;
}

int PlatPhysicalMemory(uint64_t* bytes) {
  *bytes = 0;
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  if (pages < 0 || page_size < 0) return errno != 0 ? errno : EINVAL;
  *bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  return 0;
}

int PlatMemResize(void** block, size_t size) {
  if (size == 0) {
    free(*block);
    *block = nullptr;
    return 0;
  }
  void* grown = realloc(*block, size);
  if (grown == nullptr) {
    free(*block);
    *block = nullptr;
    return kVaultOutOfMemory;
  }
  *block = grown;
  return 0;
}

char16_t* UStrDupN(const char16_t* text, size_t n) {
  auto* copy = static_cast<char16_t*>(malloc((n + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  if (n > 0) memcpy(copy, text, n * sizeof(char16_t));
  copy[n] = 0;
  return copy;
}

int UStrAppendN(char16_t** text, const char16_t* source, size_t n) {
  size_t length = *text == nullptr ? 0 : std::char_traits<char16_t>::length(*text);
  auto* grown = static_cast<char16_t*>(realloc(*text, (length + n + 1) * sizeof(char16_t)));
  if (grown == nullptr) return kVaultOutOfMemory;
  if (n > 0) memcpy(grown + length, source, n * sizeof(char16_t));
  grown[length + n] = 0;
  *text = grown;
  return 0;
}

}  // namespace corvenna
