// The vault engine's access to host files: create and open, positional
// whole-count transfers, sync, size, existence, type and time tests,
// directory creation, free space and physical memory, plus the small heap
// routines the engine's UTF-16 buffers grow with.
//
// Names arrive as UTF-16 and are converted to the locale's code set for the
// system call; a conversion error is returned as it comes (-43 before the
// converters are set up, -24 for a null name).
//
// A host file is a 64-bit slot holding its descriptor; 0 means no file is
// open, so a descriptor the system hands out as 0 is moved above 2 first.
// Results are 0 or an errno value; the heap routines give -19 without
// memory. The functions keep no state of their own
// and are safe from any thread; two threads may transfer through one
// descriptor at once, since every transfer is positional.
#ifndef CORVENNA_VAULT_STORAGE_PLAT_FILE_H_
#define CORVENNA_VAULT_STORAGE_PLAT_FILE_H_

#include <cstddef>
#include <cstdint>

#include "foundation/base/time_helpers.h"

namespace corvenna {

using PlatFileHandle = int64_t;

constexpr unsigned kPlatFileMode = 0644;

// Opens read-write, creating with mode 0644; overwrite truncates an existing
// file, else an existing file fails with EEXIST. Not buffered adds direct
// I/O (O_DIRECT), write-through synchronous writes (O_SYNC).
int PlatFileCreate(const char16_t* name, PlatFileHandle* file, uint8_t overwrite, uint8_t buffered,
                   uint8_t write_through);
// Opens read-write unless *read_only asks for reading only, clearing the
// byte; when the file refuses writing (permissions, a read-only file
// system) or reading only was asked, opens read-only and sets the byte to
// 0xFF. Other failures are returned: they never quietly downgrade a vault.
int PlatFileOpen(const char16_t* name, PlatFileHandle* file, uint8_t* read_only, uint8_t buffered,
                 uint8_t write_through);
int PlatFileDelete(const char16_t* name);
// Renames from over to, then syncs to's directory so that the new name
// survives a crash.
int PlatFileReplace(const char16_t* from, const char16_t* to);
// *exists = 1 when the path exists, else 0; returns 0 or a conversion error.
int PlatFileExists(const char16_t* name, uint8_t* exists);
// *directory = 1 for a directory; a missing path returns its errno.
int PlatIsDirectory(const char16_t* name, uint8_t* directory);
// The modification time, to the nanosecond's 100-ns tick.
int PlatFileGetTime(const char16_t* name, FileTicks* ticks);
// Creates one directory with the mode; an existing directory counts as
// success; a new one is chowned when uid or gid is non-zero.
int PlatDirCreate(const char16_t* name, unsigned mode, uint32_t uid, uint32_t gid);
// Creates every missing directory of the path, first level first (a slash
// or a backslash separates); stops at the first error. -24 for a null path.
int PlatDirCreatePath(const char16_t* path, unsigned mode, uint32_t uid, uint32_t gid);

// Takes over a descriptor from open(): 0 is duplicated to the lowest free
// descriptor above 2 (close-on-exec) and closed. Returns 0 or errno; the
// descriptor is closed on failure.
int PlatFileAdopt(int descriptor, PlatFileHandle* file);

// 0 when none is open; else closes it and zeroes the slot.
int PlatFileClose(PlatFileHandle* file);
int PlatFileSync(PlatFileHandle file);
// The end-of-file offset. On failure *bytes is 0 and the errno is returned:
// a size read as 0 must never pass for a real one.
int PlatFileGetSize(PlatFileHandle file, uint64_t* bytes);
int PlatFileSetSize(PlatFileHandle file, uint64_t bytes);
// Exactly count bytes at offset, looping over partial transfers and EINTR;
// end of file in a read, or a write that makes no progress, gives EIO.
int PlatFileRead(PlatFileHandle file, uint64_t offset, void* buffer, uint32_t count);
int PlatFileWrite(PlatFileHandle file, uint64_t offset, const void* buffer, uint32_t count);
// Reads count pieces of size bytes from offset, one into each buffer, in as
// few calls as it can; all of them or an error.
int PlatFileReadPages(PlatFileHandle file, uint64_t offset, uint8_t* const* buffers, uint32_t count,
                      uint32_t size);
// Bytes available to the caller on the file system holding the file.
int PlatFreeSpace(PlatFileHandle file, uint64_t* bytes);
// The same for the file system holding the named file or directory.
int PlatFreeSpaceAt(const char16_t* name, uint64_t* bytes);
// A directory listing filtered by a name pattern, owned by the caller from
// PlatFindOpen to PlatFindClose. One thread at a time uses a handle.
struct PlatFindHandle;

constexpr uint32_t kPlatFindFile = 1;
constexpr uint32_t kPlatFindDirectory = 2;
constexpr uint32_t kPlatFindLink = 32;
constexpr uint32_t kPlatFindReadOnly = 64;

// path: a directory, a separator ('/' or a backslash), then a pattern of
// '*' and '?'. An empty path gives ENOENT; on failure *handle stays null.
int PlatFindOpen(const char16_t* path, PlatFindHandle** handle);
// The next entry whose name matches the pattern (case-sensitively), never
// "." or "..": its UTF-16 name (valid until the next call), attribute bits
// (kPlatFind*), st_mode, owner, modification time and size, all of the
// entry itself: a symbolic link is reported as kPlatFindLink, never as what
// it points to. At the end *name is null and the result 0.
int PlatFindNext(PlatFindHandle* handle, const char16_t** name, uint32_t* attributes,
                 uint32_t* mode, uint32_t* uid, uint32_t* gid, FileTicks* modified, uint64_t* size);
// Closes the listing and frees the handle; *handle becomes null.
int PlatFindClose(PlatFindHandle** handle);

// Reading a file of a tree being copied: the last component is never
// followed, a FIFO never blocks the open, and anything but a regular file
// once open gives EINVAL (a link ELOOP).
int PlatFileOpenRegular(const char16_t* name, PlatFileHandle* file);

// Work below a directory the caller named, from its descriptor: no call
// follows a symbolic link in the name it is given, and names are single
// components. A link where a directory or file must be written gives ELOOP
// or ENOTDIR.
//
// Opens the directory, following links (the caller named it).
int PlatDirOpen(const char16_t* name, PlatFileHandle* directory);
// *mode is the entry's st_mode (0 when missing), *modified its time.
int PlatEntryStatAt(PlatFileHandle directory, const char16_t* name, uint32_t* mode,
                    FileTicks* modified);
// Opens the subdirectory, first creating it with mode when it is missing;
// a new one is chowned through its descriptor when uid or gid is non-zero.
int PlatDirCreateAt(PlatFileHandle directory, const char16_t* name, unsigned mode, uint32_t uid,
                    uint32_t gid, PlatFileHandle* opened);
// Creates the file for writing with mode 0644; replace truncates an existing
// regular file, else an existing entry gives EEXIST. Anything but a regular
// file once open gives EINVAL.
int PlatFileCreateAt(PlatFileHandle directory, const char16_t* name, uint8_t replace,
                     PlatFileHandle* file);
int PlatFileDeleteAt(PlatFileHandle directory, const char16_t* name);

// Physical pages times page size.
int PlatPhysicalMemory(uint64_t* bytes);

// realloc of *block; size 0 frees it; on failure the old block is freed too
// and *block becomes null (returns -19).
int PlatMemResize(void** block, size_t size);
// A malloc'd copy of n units plus a terminator; null without memory.
char16_t* UStrDupN(const char16_t* text, size_t n);
// Appends n units of source and a terminator to the malloc'd *text (null
// starts a new one). Returns 0 or -19, leaving *text as it was.
int UStrAppendN(char16_t** text, const char16_t* source, size_t n);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_PLAT_FILE_H_
