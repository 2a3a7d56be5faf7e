// The vault engine's access to host files: positional whole-count transfers,
// sync, size, free space and physical memory, plus the small heap routines
// the engine's UTF-16 buffers grow with.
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

namespace corvenna {

using PlatFileHandle = int64_t;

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
// Bytes available to the caller on the file system holding the file.
int PlatFreeSpace(PlatFileHandle file, uint64_t* bytes);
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
