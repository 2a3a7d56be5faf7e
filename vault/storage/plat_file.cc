/*
 * Turns UTF-16 names and 64-bit file slots into POSIX calls and gives back 0, an errno value or a
 * vault result code. Calls that take a name build a LocaleName, return its conversion error if
 * there is one, and only then hand the converted text to the system. Opens, by path or below a
 * directory descriptor, end in PlatFileAdopt, which keeps descriptor 0 out of the slots so that 0
 * can mean "not open". Listings run through PlatFindOpen, PlatFindNext and PlatFindClose, with
 * their state in the handle. Output values are mostly cleared before the work starts, so a failed
 * call leaves a zero or null behind.
 */
#include "vault/storage/plat_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "vault/storage/charset.h"
#include "vault/storage/file_times.h"
#include "vault/storage/ustring.h"
#include "vault/storage/vault_path.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

// A host name in the locale's code set, for one system call.
class LocaleName {
 public:
  // The initialiser of result_ writes text_ through its address, so text_ must stay declared
  // before result_. In the other order, text_'s own null initialiser would run last and lose the
  // converted string.
  explicit LocaleName(const char16_t* name)
      : result_(name == nullptr ? kVaultInvalidParameter
                                : CharsetUStrToLocale(name, &text_, nullptr, true)) {}
  // The converted text is freed here, so c_str() must not be kept beyond the object's life. A null
  // name leaves text_ null, which free accepts.
  ~LocaleName() { free(text_); }
  LocaleName(const LocaleName&) = delete;
  LocaleName& operator=(const LocaleName&) = delete;

  // Check this before using c_str(): for a null name the text is a null pointer.
  int result() const { return result_; }
  const char* c_str() const { return text_; }

 private:
  char* text_ = nullptr;
  int result_;
};

// Flags shared by create and open. Direct I/O usually demands aligned buffers, offsets and
// lengths, so a caller passing buffered as 0 takes on that duty for its transfers.
int OpenFlags(uint8_t buffered, uint8_t write_through) {
  return O_CLOEXEC | (buffered != 0 ? 0 : O_DIRECT) | (write_through != 0 ? O_SYNC : 0);
}

// Retries an open that a signal interrupted, then passes the descriptor to PlatFileAdopt. The mode
// matters only when the flags hold O_CREAT; otherwise open ignores it.
int OpenAndAdopt(const char* path, int flags, PlatFileHandle* file) {
  int descriptor;
  do {
    descriptor = open(path, flags, kPlatFileMode);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return errno;
  return PlatFileAdopt(descriptor, file);
}

// Errors that say the file cannot be written, as opposed to a failure that
// a read-only open would merely hide.
bool RefusesWriting(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

bool IsSeparator(char16_t unit) {
  return unit == u'/' || unit == u'\\';
}

// Makes a rename durable by syncing the directory that holds the name. The directory is the text
// before the last slash: "/v/a.db" gives "/v", "/a.db" gives "/" and "a.db" gives ".".
int SyncDirectoryOf(const char* path) {
  std::string directory = path;
  size_t slash = directory.rfind('/');
  directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
  PlatFileHandle file = 0;
  int result = OpenAndAdopt(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, &file);
  if (result != 0) return result;
  result = PlatFileSync(file);
  int closed = PlatFileClose(&file);
  // A sync error wins over a close error, since it is the one that says the new name may not be on
  // disk.
  return result != 0 ? result : closed;
}

}  // namespace

int PlatFileCreate(const char16_t* name, PlatFileHandle* file, uint8_t overwrite, uint8_t buffered,
                   uint8_t write_through) {
  *file = 0;
  LocaleName path(name);
  if (path.result() != 0) return path.result();
  // Without overwrite, O_EXCL makes the existence test and the creation one step, so two creators
  // of the same name cannot both succeed.
  int flags = O_RDWR | O_CREAT | (overwrite != 0 ? O_TRUNC : O_EXCL);
  return OpenAndAdopt(path.c_str(), flags | OpenFlags(buffered, write_through), file);
}

int PlatFileOpen(const char16_t* name, PlatFileHandle* file, uint8_t* read_only, uint8_t buffered,
                 uint8_t write_through) {
  *file = 0;
  LocaleName path(name);
  if (path.result() != 0) return path.result();
  int extra = OpenFlags(buffered, write_through);
  if (*read_only == 0) {
    // On a read-only file system this open gives EROFS, the code falls through to the read-only
    // open, and the byte becomes 0xFF. An error such as ENOENT returns at once, and a successful
    // read-write open leaves the byte 0.
    int result = OpenAndAdopt(path.c_str(), O_RDWR | extra, file);
    if (result == 0 || !RefusesWriting(result)) return result;
  }
  int result = OpenAndAdopt(path.c_str(), O_RDONLY | extra, file);
  if (result == 0) *read_only = 0xFF;
  return result;
}

int PlatFileDelete(const char16_t* name) {
  LocaleName path(name);
  if (path.result() != 0) return path.result();
  return unlink(path.c_str()) == 0 ? 0 : errno;
}

// The rename swaps the name in one step, so others see either the old target or the new one. An
// error from the directory sync comes after the rename, so the target may already be replaced when
// this returns non-zero. Only the directory is synced here, not the file's data.
int PlatFileReplace(const char16_t* from, const char16_t* to) {
  LocaleName source(from);
  if (source.result() != 0) return source.result();
  LocaleName target(to);
  if (target.result() != 0) return target.result();
  if (rename(source.c_str(), target.c_str()) != 0) return errno;
  return SyncDirectoryOf(target.c_str());
}

// A failure of access for whatever reason reads as "does not exist", including a directory that
// may not be searched. Links are followed, so a dangling link counts as missing.
int PlatFileExists(const char16_t* name, uint8_t* exists) {
  *exists = 0;
  LocaleName path(name);
  if (path.result() != 0) return path.result();
  *exists = access(path.c_str(), F_OK) == 0 ? 1 : 0;
  return 0;
}

// stat follows links, so a link to a directory counts as a directory. PlatEntryStatAt is the one
// that looks at the link itself.
int PlatIsDirectory(const char16_t* name, uint8_t* directory) {
  *directory = 0;
  LocaleName path(name);
  if (path.result() != 0) return path.result();
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return errno;
  *directory = S_ISDIR(info.st_mode) ? 1 : 0;
  return 0;
}

int PlatFileGetTime(const char16_t* name, FileTicks* ticks) {
  *ticks = 0;
  LocaleName path(name);
  if (path.result() != 0) return path.result();
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return errno;
  TicksFromTimespec(info.st_mtim, ticks);
  return 0;
}

int PlatDirCreate(const char16_t* name, unsigned mode, uint32_t uid, uint32_t gid) {
  LocaleName path(name);
  if (path.result() != 0) return path.result();
  if (mkdir(path.c_str(), mode) != 0) {
    // Saved first, because the stat below may overwrite errno and the caller must get mkdir's
    // error.
    int error = errno;
    struct stat info;
    // Only a directory in the way counts as done; a file there does not.
    if (error == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
    return error;
  }
  // 0 for both means "leave the owner alone". When just one is non-zero, both are applied, so uid
  // 5 with gid 0 sets group 0. If chown fails, the new directory stays in place.
  if (uid == 0 && gid == 0) return 0;
  return chown(path.c_str(), uid, gid) == 0 ? 0 : errno;
}

// Cuts a private copy of the path at one separator after another and creates each prefix. An error
// leaves the levels made so far; an empty path does nothing and returns 0.
int PlatDirCreatePath(const char16_t* path, unsigned mode, uint32_t uid, uint32_t gid) {
  if (path == nullptr) return kVaultInvalidParameter;
  size_t length = UStrLength(path);
  std::unique_ptr<char16_t, decltype(&free)> copy(UStrDupN(path, length), &free);
  if (copy == nullptr) return kVaultOutOfMemory;
  char16_t* units = copy.get();
  // Starting at 1 keeps a leading separator from being cut into an empty name, and running to i ==
  // length handles the last level. For "a\b" the pass at 1 creates "a" and puts back '/', then the
  // pass at 3 creates "a/b". A doubled separator only asks again for a directory that is already
  // there.
  for (size_t i = 1; i <= length; ++i) {
    if (i < length && !IsSeparator(units[i])) continue;
    char16_t kept = units[i];
    units[i] = 0;
    int result = PlatDirCreate(units, mode, uid, gid);
    if (result != 0) return result;
    units[i] = kept == 0 ? 0 : u'/';
  }
  return 0;
}

// State of one listing. The destructor frees the strings but not the stream, which PlatFindClose
// must close so that it can report closedir's error.
struct PlatFindHandle {
  std::string directory;  // locale form, with a trailing '/'
  DIR* stream = nullptr;
  char16_t* pattern = nullptr;
  char16_t* name = nullptr;  // the current entry's name
  std::string full_path;

  ~PlatFindHandle() {
    free(pattern);
    free(name);
  }
};

namespace {

// Index of the last separator, or -1.
ptrdiff_t LastSeparator(const char16_t* path, size_t length) {
  for (size_t i = length; i > 0; --i) {
    if (IsSeparator(path[i - 1])) return static_cast<ptrdiff_t>(i - 1);
  }
  return -1;
}

int OpenListing(const char16_t* path, PlatFindHandle* handle) {
  size_t length = UStrLength(path);
  ptrdiff_t split = LastSeparator(path, length);
  size_t pattern_start = static_cast<size_t>(split + 1);
  handle->pattern = UStrDupN(path + pattern_start, length - pattern_start);
  if (handle->pattern == nullptr) return kVaultOutOfMemory;
  // With no separator, split is -1 and pattern_start 0, so the whole path is the pattern and the
  // current directory is listed.
  if (split < 0) {
    handle->directory = "./";
  } else {
    std::unique_ptr<char16_t, decltype(&free)> prefix(UStrDupN(path, pattern_start), &free);
    if (prefix == nullptr) return kVaultOutOfMemory;
    LocaleName directory(prefix.get());
    if (directory.result() != 0) return directory.result();
    handle->directory = directory.c_str();
  }
  handle->stream = opendir(handle->directory.c_str());
  return handle->stream == nullptr ? errno : 0;
}

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Read-only means that owner, group and others all lack the write bit; it does not test the
// caller's own rights. A regular file of mode 0444 gives 1 | 64 = 65. Types such as sockets set no
// type bit.
uint32_t AttributesOf(mode_t mode) {
  uint32_t attributes = 0;
  if (S_ISREG(mode)) attributes |= kPlatFindFile;
  if (S_ISDIR(mode)) attributes |= kPlatFindDirectory;
  if (S_ISLNK(mode)) attributes |= kPlatFindLink;
  if ((mode & 0222) == 0) attributes |= kPlatFindReadOnly;
  return attributes;
}

}  // namespace

int PlatFindOpen(const char16_t* path, PlatFindHandle** handle) {
  *handle = nullptr;
  // The whole path is converted just to reject a bad or empty one before anything is allocated;
  // OpenListing converts the directory part again.
  LocaleName converted(path);
  if (converted.result() != 0) return converted.result();
  if (converted.c_str()[0] == 0) return ENOENT;
  std::unique_ptr<PlatFindHandle> made(new (std::nothrow) PlatFindHandle());
  if (made == nullptr) return kVaultOutOfMemory;
  int result;
  // Assigning the std::string directory may throw; the error is turned into a result code so that
  // no exception reaches the caller.
  try {
    result = OpenListing(path, made.get());
  } catch (const std::bad_alloc&) {
    result = kVaultOutOfMemory;
  }
  if (result != 0) {
    // Goes through PlatFindClose rather than the unique_ptr, because the handle's destructor does
    // not close a stream.
    PlatFindHandle* partial = made.release();
    PlatFindClose(&partial);
    return result;
  }
  *handle = made.release();
  return 0;
}

int PlatFindNext(PlatFindHandle* handle, const char16_t** name, uint32_t* attributes,
                 uint32_t* mode, uint32_t* uid, uint32_t* gid, FileTicks* modified,
                 uint64_t* size) {
  *name = nullptr;
  for (;;) {
    // readdir returns null both at the end and on failure and leaves errno alone at the end.
    // Clearing it on every pass keeps a value set by an earlier call from looking like a read
    // error.
    errno = 0;
    dirent* entry = readdir(handle->stream);
    if (entry == nullptr) return errno;
    if (IsDotEntry(entry->d_name)) continue;
    int result = CharsetLocaleToUStr(entry->d_name, &handle->name, nullptr, true);
    if (result != 0) return result;
    // Matching comes before lstat, so entries the pattern rejects cost no further system call.
    if (!PathMatchWildcard(handle->name, handle->pattern, true)) continue;
    try {
      handle->full_path = handle->directory + entry->d_name;
    } catch (const std::bad_alloc&) {
      return kVaultOutOfMemory;
    }
    // A link stays a link: a tree walk that followed it would leave the tree.
    struct stat info;
    if (lstat(handle->full_path.c_str(), &info) != 0) return errno;
    *name = handle->name;
    *attributes = AttributesOf(info.st_mode);
    *mode = info.st_mode;
    *uid = info.st_uid;
    *gid = info.st_gid;
    TicksFromTimespec(info.st_mtim, modified);
    *size = static_cast<uint64_t>(info.st_size);
    return 0;
  }
}

int PlatFindClose(PlatFindHandle** handle) {
  if (*handle == nullptr) return 0;
  int result = 0;
  // The stream is null when opendir failed or was never reached. A closedir error is reported, but
  // the handle is freed all the same, so the caller must not retry.
  if ((*handle)->stream != nullptr && closedir((*handle)->stream) != 0) result = errno;
  delete *handle;
  *handle = nullptr;
  return result;
}

// Descriptors 1 and above are stored as they are; only 0 is moved. On failure *file is not
// written, so callers set it to 0 beforehand.
int PlatFileAdopt(int descriptor, PlatFileHandle* file) {
  if (descriptor == 0) {
    // Slot value 0 means "not open"; standard input was closed.
    int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    // errno is kept before close, which could replace it. The old descriptor is closed on both
    // outcomes, so ownership never returns to the caller.
    int error = moved < 0 ? errno : 0;
    close(descriptor);
    if (error != 0) return error;
    descriptor = moved;
  }
  *file = descriptor;
  return 0;
}

// The slot is zeroed before close, so a second call returns 0 and a close error is seen only once.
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
  // This moves the descriptor's file offset, which does not disturb the transfers here because
  // they pass their own offsets.
  off_t end = lseek(static_cast<int>(file), 0, SEEK_END);
  if (end < 0) return errno;
  *bytes = static_cast<uint64_t>(end);
  return 0;
}

int PlatFileSetSize(PlatFileHandle file, uint64_t bytes) {
  // Larger values would turn negative when cast to off_t.
  if (bytes > static_cast<uint64_t>(INT64_MAX)) return EFBIG;
  return ftruncate(static_cast<int>(file), static_cast<off_t>(bytes)) == 0 ? 0 : errno;
}

// After a short transfer the loop carries on where it stopped: 6 of 10 bytes at offset 100 leave 4
// to read at 106. A count of 0 returns 0 without a system call. After an error the start of the
// buffer may already be filled.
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

int PlatFileReadPages(PlatFileHandle file, uint64_t offset, uint8_t* const* buffers, uint32_t count,
                      uint32_t size) {
  constexpr uint32_t kMaxPieces = 64;
  iovec pieces[kMaxPieces];
  uint32_t done = 0;
  while (done < count) {
    // The array of pieces lives on the stack, so a long request goes out in batches: 150 buffers
    // need at least three calls, of 64, 64 and 22.
    uint32_t batch = std::min(count - done, kMaxPieces);
    for (uint32_t i = 0; i < batch; ++i) pieces[i] = {buffers[done + i], size};
    // Widened before the multiplication, so that a large page count times the size does not wrap
    // in 32 bits.
    uint64_t at = offset + uint64_t{done} * size;
    ssize_t got =
        preadv(static_cast<int>(file), pieces, static_cast<int>(batch), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    // This also catches a size of 0, which transfers nothing, before the division below.
    if (got == 0) return EIO;  // end of file inside the request
    auto whole = static_cast<uint32_t>(static_cast<uint64_t>(got) / size);
    auto part = static_cast<uint32_t>(static_cast<uint64_t>(got) % size);
    // A short read may stop inside a page. With size 4096 and 6144 bytes read, whole is 1 and part
    // is 2048, so the missing 2048 bytes go to the second half of the next buffer. That page then
    // counts as whole, and the next batch starts on a page boundary.
    if (part != 0) {
      int result = PlatFileRead(file, at + uint64_t{whole} * size + part,
                                buffers[done + whole] + part, size - part);
      if (result != 0) return result;
      ++whole;
    }
    done += whole;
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
  // The result uses f_bavail, the blocks open to unprivileged users, so space reserved for root is
  // left out. It is widened to 64 bits before the multiplication.
  if (fstatvfs(static_cast<int>(file), &info) != 0) return errno;
  *bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  return 0;
}

int PlatFreeSpaceAt(const char16_t* name, uint64_t* bytes) {
  *bytes = 0;
  LocaleName path(name);
  if (path.result() != 0) return path.result();
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return errno;
  *bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  return 0;
}

namespace {

int Descriptor(PlatFileHandle file) {
  return static_cast<int>(file);
}

// Keeps the descriptor only when it is open on a regular file.
int RequireRegular(int result, PlatFileHandle* file) {
  if (result != 0) return result;
  struct stat info;
  if (fstat(Descriptor(*file), &info) != 0) result = errno;
  if (result == 0 && !S_ISREG(info.st_mode)) result = EINVAL;
  if (result != 0) PlatFileClose(file);
  return result;
}

// The openat twin of OpenAndAdopt: the name is resolved from the directory's descriptor, so
// renaming that directory meanwhile does not redirect the call.
int OpenAtAndAdopt(PlatFileHandle directory, const char* name, int flags, unsigned mode,
                   PlatFileHandle* file) {
  int descriptor;
  do {
    descriptor = openat(Descriptor(directory), name, flags, mode);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return errno;
  return PlatFileAdopt(descriptor, file);
}

// O_NOFOLLOW together with O_DIRECTORY makes the open fail on a symbolic link, even one that
// points to a directory.
constexpr int kDirectoryBelow = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int ChownNew(PlatFileHandle directory, uint32_t uid, uint32_t gid) {
  if (uid == 0 && gid == 0) return 0;
  return fchown(Descriptor(directory), uid, gid) == 0 ? 0 : errno;
}

}  // namespace

int PlatFileOpenRegular(const char16_t* name, PlatFileHandle* file) {
  *file = 0;
  LocaleName path(name);
  if (path.result() != 0) return path.result();
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer, so that
  // RequireRegular gets to reject it.
  int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  return RequireRegular(OpenAndAdopt(path.c_str(), flags, file), file);
}

int PlatDirOpen(const char16_t* name, PlatFileHandle* directory) {
  *directory = 0;
  LocaleName path(name);
  if (path.result() != 0) return path.result();
  return OpenAndAdopt(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, directory);
}

int PlatEntryStatAt(PlatFileHandle directory, const char16_t* name, uint32_t* mode,
                    FileTicks* modified) {
  *mode = 0;
  *modified = 0;
  LocaleName entry(name);
  if (entry.result() != 0) return entry.result();
  struct stat info;
  // A missing entry is an answer, not an error: the result is 0 and *mode stays 0, so callers test
  // the mode.
  if (fstatat(Descriptor(directory), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : errno;
  *mode = info.st_mode;
  TicksFromTimespec(info.st_mtim, modified);
  return 0;
}

int PlatDirCreateAt(PlatFileHandle directory, const char16_t* name, unsigned mode, uint32_t uid,
                    uint32_t gid, PlatFileHandle* opened) {
  *opened = 0;
  LocaleName entry(name);
  if (entry.result() != 0) return entry.result();
  // Remembers whether this call made the directory, since only a new one may change owner. EEXIST
  // goes on to the open, which decides whether the entry is usable. A later failure closes the
  // slot but leaves the new directory in place.
  bool made = mkdirat(Descriptor(directory), entry.c_str(), mode) == 0;
  if (!made && errno != EEXIST) return errno;
  // An existing entry opens only when it is a directory itself.
  int result = OpenAtAndAdopt(directory, entry.c_str(), kDirectoryBelow, 0, opened);
  if (result == 0 && made) result = ChownNew(*opened, uid, gid);
  if (result != 0) PlatFileClose(opened);
  return result;
}

int PlatFileCreateAt(PlatFileHandle directory, const char16_t* name, uint8_t replace,
                     PlatFileHandle* file) {
  *file = 0;
  LocaleName entry(name);
  if (entry.result() != 0) return entry.result();
  int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (replace != 0 ? O_TRUNC : O_EXCL);
  return RequireRegular(OpenAtAndAdopt(directory, entry.c_str(), flags, kPlatFileMode, file), file);
}

int PlatFileDeleteAt(PlatFileHandle directory, const char16_t* name) {
  LocaleName entry(name);
  if (entry.result() != 0) return entry.result();
  // Flags of 0 remove files and links but not directories; a link is removed itself, not its
  // target.
  return unlinkat(Descriptor(directory), entry.c_str(), 0) == 0 ? 0 : errno;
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
  // Handled apart because realloc with size 0 may return null, which would look like running out
  // of memory.
  if (size == 0) {
    free(*block);
    *block = nullptr;
    return 0;
  }
  void* grown = realloc(*block, size);
  if (grown == nullptr) {
    // A failed realloc leaves the old block allocated, so it must be freed here before the pointer
    // is cleared.
    free(*block);
    *block = nullptr;
    return kVaultOutOfMemory;
  }
  *block = grown;
  return 0;
}

// Copies n units without looking for a terminator, so text must have n readable units. With n of 0
// text is not touched, and the result is an empty string to be released with free.
char16_t* UStrDupN(const char16_t* text, size_t n) {
  auto* copy = static_cast<char16_t*>(malloc((n + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  if (n > 0) memcpy(copy, text, n * sizeof(char16_t));
  copy[n] = 0;
  return copy;
}

int UStrAppendN(char16_t** text, const char16_t* source, size_t n) {
  size_t length = *text == nullptr ? 0 : std::char_traits<char16_t>::length(*text);
  // The block may move, so source must not point into *text. Appending 2 units to a text of 3 asks
  // for 6 units and puts the terminator at index 5.
  auto* grown = static_cast<char16_t*>(realloc(*text, (length + n + 1) * sizeof(char16_t)));
  if (grown == nullptr) return kVaultOutOfMemory;
  if (n > 0) memcpy(grown + length, source, n * sizeof(char16_t));
  grown[length + n] = 0;
  *text = grown;
  return 0;
}

}  // namespace corvenna
