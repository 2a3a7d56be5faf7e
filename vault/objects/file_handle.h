// FileHandle: what the C interface hands out for an opened file or
// alternate stream: a position and access rights over a DataStream
// (data_stream.h) that many handles may share. Each handle remembers what it
// may do and what it denies to others. A handle outlives its stream: once
// the stream is gone (closed from the object side, as at unmount) every
// call on it gives -29 and its close gives 0.
//
// Threads: the handle mutex guards the handle's stream link; the position
// and every data operation are guarded by the object lock of the stream's
// owner. Lock order: handle mutex, then object lock. Each call counts as an
// active registry operation while it holds the object lock, so an unmount
// waits for running calls and then finds no handle mutex held by a thread
// that waits for an object lock. A stream's pending error is returned by
// every later call on any of its handles and by their close.
#ifndef CORVENNA_VAULT_OBJECTS_FILE_HANDLE_H_
#define CORVENNA_VAULT_OBJECTS_FILE_HANDLE_H_

#include <cstdint>

#include "vault/objects/data_stream.h"
#include "vault/storage/key_record.h"
#include "vault/storage/plat_threads.h"

namespace corvenna {

struct FindData;

struct HandleAccess {
  uint8_t can_read = 0;
  uint8_t can_write = 0;
  uint8_t deny_read = 0;
  uint8_t deny_write = 0;
};

struct FileHandle {
  DataStream* stream = nullptr;  // null once closed
  FileHandle* next = nullptr;    // next handle of the same stream
  uint64_t position = 0;
  uint8_t mutex_ready = 0;
  PlatMutex mutex{};
  HandleAccess access{};
};

enum SeekOrigin : uint32_t {
  kSeekFromStart = 0,
  kSeekFromPosition = 1,
  kSeekFromEnd = 2,
};

// Request bits a handle's information cannot serve: names, paths, link
// targets, locale texts, dot entries and recursion belong to listings.
constexpr uint32_t kStreamInfoRefusedBits = 0x1 | 0x2 | 0x40 | 0x100 | 0x1000 | 0x2000;

// A new handle at position 0 linked to stream, raising its deny counts; the
// caller holds the owner's object lock and did the share check. -19.
int FileHandleCreate(DataStream* stream, const HandleAccess& access, FileHandle** handle);

// Attaches node's stream and opens a handle on it: -10 when the handle
// would read while another denies reading, or write while another denies
// writing; -29 once the vault is closing. Any failure detaches again. The handle holds its own node
// reference; the caller keeps its own.
int ObjectOpenDataHandle(ObjectNode* node, const HandleAccess& access,
                         const StreamPasswords& passwords, FileHandle** handle);

// -11 at or past the end; the position moves by the bytes read. -31 without
// read access; -24 when the range passes the largest file.
int StreamRead(FileHandle* handle, void* buffer, uint32_t length, uint32_t* bytes_read);
int StreamWrite(FileHandle* handle, const void* data, uint32_t length, uint32_t* bytes_written);
// At offset; the position stays.
int StreamReadAt(FileHandle* handle, uint64_t offset, void* buffer, uint32_t length,
                 uint32_t* bytes_read);
int StreamWriteAt(FileHandle* handle, uint64_t offset, const void* data, uint32_t length,
                  uint32_t* bytes_written);
// The position is not limited by the size; a negative or overflowing target
// gives -24 and leaves it.
int StreamSeek(FileHandle* handle, int64_t offset, uint32_t origin, uint64_t* position);
int StreamGetPosition(FileHandle* handle, uint64_t* position);
int StreamIsAtEnd(FileHandle* handle, bool* at_end);
int StreamSetEndAtPosition(FileHandle* handle);
int StreamGetSize(FileHandle* handle, uint64_t* size);
int StreamSetSize(FileHandle* handle, uint64_t size);
int StreamGetAllocationSize(FileHandle* handle, uint64_t* size);
// Grows the allocation without moving a smaller logical size; a size below
// the logical size truncates.
int StreamSetAllocationSize(FileHandle* handle, uint64_t size);
// Writes the stream's data and records and commits its transaction.
int StreamFlush(FileHandle* handle);
int StreamSetEncryption(FileHandle* handle, EncryptionMode mode, const uint8_t* password,
                        uint32_t length);
int StreamSetCompression(FileHandle* handle, uint8_t method, uint8_t level,
                         uint8_t blocks_per_cluster);

// ObjectSetInfo on the stream's object, in a transaction of its own.
int StreamSetInfo(FileHandle* handle, uint32_t field_mask, const ObjectInfoChange& change);

// Clears data and fills it for the stream's file as a listing would, with
// the separator "/"; a request with any of kStreamInfoRefusedBits gives
// -24. The caller holds the owner's object lock.
int DataStreamGetInfo(DataStream* stream, uint32_t request, FindData* data);
int StreamGetInfo(FileHandle* handle, uint32_t request, FindData* data);

// Unlinks the handle from its stream and detaches the stream from its
// object (which flushes it when this was its last user). Returns the
// stream's pending error or the flush result; 0 when the handle was closed
// already or the vault is closing (the unmount closes it then).
int FileHandleClose(FileHandle* handle);
// Closes, destroys the mutex and frees the handle; the close result.
int FileHandleCloseAndFree(FileHandle* handle);

// The object side closes the stream at registry shut-down: every handle
// loses its link (calls give -29 from then on) and the handle and deny
// counts return to 0. Called once the registry is closing and no handle
// call runs, without the owner's object lock (handle mutexes come first);
// the caller frees the stream afterwards.
void FileHandleDetachAll(DataStream* stream);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_FILE_HANDLE_H_
