/*
 * Turns libfuse callbacks into application events and carries the answers back into libfuse's
 * structures. A hook that raises an event opens a Request, which finds the core through libfuse's
 * context, passes the event locals it can change, and returns through Finish, which settles the
 * result and records a failure. Opendir and releasedir raise no event: they allocate and free the
 * directory context that readdir fills in between. File handles and directory contexts both travel
 * in the fh field, so open, create or opendir has to set it before later calls read it.
 */
#include "fuse/fuse_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "foundation/base/time_helpers.h"
#include "fuse/fuse_core.h"
#include "fuse/fuse_library.h"

namespace corvenna {

// The table handed to fuse_new must have the libfuse 2.9 layout.
static_assert(sizeof(struct fuse_operations) == 360, "fuse_operations is not the 2.9 layout");
// Slots are counted in pointers: fallocate at 44 is the last of 45, and 45 * 8 gives the 360 bytes
// above. With another slot order libfuse would call a hook with the wrong arguments.
static_assert(offsetof(struct fuse_operations, lock) == 35 * sizeof(void*));
static_assert(offsetof(struct fuse_operations, utimens) == 36 * sizeof(void*));
static_assert(offsetof(struct fuse_operations, fallocate) == 44 * sizeof(void*));
static_assert(sizeof(struct fuse_file_info) == 40, "fuse_file_info is not the 2.9 layout");
// Request::core reads this field from a context that the loaded library fills, so the offset has
// to agree: a pointer, three 4-byte ids and 4 bytes of padding make 24.
static_assert(offsetof(struct fuse_context, private_data) == 24);
static_assert(sizeof(FuseOpenDirContext) == 16);

namespace {

// The hook's side of one request: the context is this thread's current one
// while the hook runs.
class Request {
 public:
  // Belongs inside a libfuse callback, where the library has a context for the request being
  // served. The pointer must not be null, since core and context users dereference it.
  Request() {
    context_ = FuseLibraryHolder::Get()->fuse_get_context();
    FuseCore::SetCurrentContext(context_);
  }
  // Runs after the return expression of the hook, so the SetError in Finish still happens with the
  // context set. A second Request nested on the same thread would clear the context of the outer
  // one.
  ~Request() { FuseCore::SetCurrentContext(nullptr); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  FuseCore* core() const { return static_cast<FuseCore*>(context_->private_data); }
  struct fuse_context* context() const {
    return context_;
  }

  // The application's answer, with a failed event function that left the
  // result at 0 turned into -EIO.
  static int Settle(int eventRc, int& result) {
    // A result that is already non-zero wins over eventRc: -ENOENT from a failed event stays
    // -ENOENT. The change is made in the caller's variable, which FuseOpInit relies on.
    if (eventRc != 0 && result == 0) result = -EIO;
    return result;
  }
  // Records a failure as this thread's last error and returns the result.
  int Finish(int eventRc, int& result) const {
    // Settling a second time changes nothing, so FuseOpGetattr can settle early and still finish
    // here. Positive results are byte counts and are not recorded as errors.
    Settle(eventRc, result);
    if (result < 0) core()->SetError(result);
    return result;
  }

 private:
  struct fuse_context* context_;
};

// Event arguments in their slots' exact types.
char* Path(const char* path) {
  return const_cast<char*>(path);
}

// Takes a const pointer so that it serves both the buffer that read has filled and the one that
// write takes its data from.
void* Buffer(const char* buffer) {
  return const_cast<char*>(buffer);
}

int64_t Int64(int64_t value) {
  return value;
}

// The handle of the events whose libfuse call has no open file.
void* const kNoHandle = nullptr;

// The pointer is kept in fh as a 64-bit integer; an fh of 0, or no fi at all, comes out as null.
void* Handle(const struct fuse_file_info* fi) {
  return fi ? reinterpret_cast<void*>(static_cast<uintptr_t>(fi->fh)) : nullptr;
}

void SetHandle(struct fuse_file_info* fi, void* handle) {
  fi->fh = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
}

// The two markers stand in tv_nsec in place of nanoseconds, so they are tested before the
// conversion. An omitted time goes to the application as 0 ticks.
int64_t TimespecToTicks(const struct timespec& time) {
  if (time.tv_nsec == UTIME_NOW) return NowFileTicks();
  if (time.tv_nsec == UTIME_OMIT) return 0;
  int64_t ticks = 0;
  UnixToFileTicksNs(time.tv_sec, static_cast<int>(time.tv_nsec), ticks);
  return ticks;
}

// The locals start with the values that hold if the application leaves them alone: the calling
// process's uid and gid, one link, and 0 for the rest.
int FuseOpGetattr(const char* path, struct stat* st) {
  Request request;
  int64_t ino = 0, size = 0, accessTime = 0, modificationTime = 0, changeTime = 0;
  int mode = 0, linkCount = 1, result = 0;
  int uid = static_cast<int>(request.context()->uid);
  int gid = static_cast<int>(request.context()->gid);
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_GET_ATTR>(Path(path), kNoHandle, ino, mode, uid,
                                                              gid, linkCount, size, accessTime,
                                                              modificationTime, changeTime, result);
  // Settled before the copy, so that a failed event with result 0 already counts as -EIO and
  // leaves st untouched.
  if (Request::Settle(rc, result) == 0) {
    st->st_ino = ino;
    st->st_mode = mode;
    st->st_nlink = linkCount;
    st->st_uid = uid;
    st->st_gid = gid;
    // The size also gives the block count below: 1000 bytes make (1000 + 511) / 512 = 2 blocks.
    st->st_size = size;
    // Every file reads as fully allocated: with no blocks, du shows 0 and
    // tar -S stores the file as one hole.
    st->st_blocks = size > 0 ? (size + 511) / 512 : 0;
    st->st_blksize = 4096;
    FileTicksToTimespec(accessTime, st->st_atim);
    FileTicksToTimespec(modificationTime, st->st_mtim);
    FileTicksToTimespec(changeTime, st->st_ctim);
  }
  return request.Finish(rc, result);
}

// The mode from libfuse may lack the file type, so the directory bit is added: 0755 reaches the
// application as 040755.
int FuseOpMkdir(const char* path, mode_t mode) {
  Request request;
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_MKDIR>(
      Path(path), static_cast<int>(mode | S_IFDIR), result);
  return request.Finish(rc, result);
}

int FuseOpUnlink(const char* path) {
  Request request;
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_UNLINK>(Path(path), result);
  return request.Finish(rc, result);
}

int FuseOpRmdir(const char* path) {
  Request request;
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_RMDIR>(Path(path), result);
  return request.Finish(rc, result);
}

// The constant 0 fills an event argument for which the 2.9 callback, with its two paths, has no
// counterpart.
int FuseOpRename(const char* path, const char* newPath) {
  Request request;
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_RENAME>(Path(path), Path(newPath), 0, result);
  return request.Finish(rc, result);
}

int FuseOpChmod(const char* path, mode_t mode) {
  Request request;
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_CHMOD>(Path(path), kNoHandle,
                                                           static_cast<int>(mode), result);
  return request.Finish(rc, result);
}

// An id that chown must leave unchanged arrives as the unsigned 4294967295 and reaches the
// application as -1.
int FuseOpChown(const char* path, uid_t uid, gid_t gid) {
  Request request;
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_CHOWN>(
      Path(path), kNoHandle, static_cast<int>(uid), static_cast<int>(gid), result);
  return request.Finish(rc, result);
}

int FuseOpTruncate(const char* path, off_t size) {
  Request request;
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_TRUNCATE>(Path(path), kNoHandle, Int64(size),
                                                              result);
  return request.Finish(rc, result);
}

int FuseOpOpen(const char* path, struct fuse_file_info* fi) {
  Request request;
  // The flags are one-bit fields, which cannot be bound to a reference, so the event works on int
  // copies.
  int directIo = fi->direct_io, keepCache = fi->keep_cache, nonSeekable = fi->nonseekable;
  void* handle = Handle(fi);
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_OPEN>(Path(path), fi->flags, directIo,
                                                          keepCache, nonSeekable, handle, result);
  // Just the lowest bit of an answer counts: 1 and -1 set the flag, 2 clears it. Flags and handle
  // are written back whatever the result is.
  fi->direct_io = directIo & 1;
  fi->keep_cache = keepCache & 1;
  fi->nonseekable = nonSeekable & 1;
  SetHandle(fi, handle);
  return request.Finish(rc, result);
}

int FuseOpRead(const char* path, char* buffer, size_t size, off_t offset,
               struct fuse_file_info* fi) {
  Request request;
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_READ>(Path(path), Handle(fi), Buffer(buffer),
                                                          Int64(size), Int64(offset), result);
  return request.Finish(rc, result);
}

// The event takes the offset before the buffer and the size, unlike the read event. Offset and
// size are both int64_t, so the compiler would not notice them swapped.
int FuseOpWrite(const char* path, const char* buffer, size_t size, off_t offset,
                struct fuse_file_info* fi) {
  Request request;
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_WRITE>(Path(path), Handle(fi), 0, Int64(offset),
                                                           Buffer(buffer), Int64(size), result);
  return request.Finish(rc, result);
}

int FuseOpStatfs(const char* path, struct statvfs* st) {
  Request request;
  int64_t blockSize = 0, totalBlocks = 0, freeBlocks = 0, availableBlocks = 0;
  int64_t totalFiles = 0, freeFiles = 0;
  int maxNameLength = 0, result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_STATFS>(Path(path), blockSize, totalBlocks,
                                                            freeBlocks, availableBlocks, totalFiles,
                                                            freeFiles, maxNameLength, result);
  // An application that leaves these at 0 gets usable values: 1000 total blocks with no block size
  // then read as 512000 bytes.
  if (blockSize == 0) blockSize = 512;
  if (maxNameLength == 0) maxNameLength = 255;
  st->f_bsize = blockSize;
  // statvfs counts f_blocks in units of f_frsize, so it has to equal the block size the
  // application counted in.
  st->f_frsize = blockSize;
  st->f_blocks = totalBlocks;
  st->f_bfree = freeBlocks;
  st->f_bavail = availableBlocks;
  st->f_files = totalFiles;
  st->f_ffree = freeFiles;
  st->f_namemax = maxNameLength;
  return request.Finish(rc, result);
}

// Can come several times for one open file, once for each closed duplicate of the descriptor, so
// it does not end the handle's life; release does.
int FuseOpFlush(const char* path, struct fuse_file_info* fi) {
  Request request;
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_FLUSH>(Path(path), Handle(fi), result);
  return request.Finish(rc, result);
}

int FuseOpRelease(const char* path, struct fuse_file_info* fi) {
  Request request;
  int result = 0;
  int rc =
      request.core()->Fire<CORVENNA_FUSE_EVENT_RELEASE>(Path(path), Handle(fi), fi->flags, result);
  return request.Finish(rc, result);
}

int FuseOpFsync(const char* path, int datasync, struct fuse_file_info* fi) {
  Request request;
  int result = 0;
  int rc =
      request.core()->Fire<CORVENNA_FUSE_EVENT_FSYNC>(Path(path), Handle(fi), datasync, result);
  return request.Finish(rc, result);
}

// Raises no event and opens no Request, so running out of memory is returned without being
// recorded as the last error. The block stays in fh until FuseOpReleasedir frees it.
int FuseOpOpendir(const char* path, struct fuse_file_info* fi) {
  auto* context = static_cast<FuseOpenDirContext*>(malloc(sizeof(FuseOpenDirContext)));
  if (!context) return -ENOMEM;
  context->filler = nullptr;
  context->buffer = nullptr;
  SetHandle(fi, context);
  return 0;
}

int FuseOpReaddir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t offset,
                  struct fuse_file_info* fi) {
  Request request;
  auto* context = static_cast<FuseOpenDirContext*>(Handle(fi));
  // Set anew on each call, because filler and buffer belong to the readdir in progress and mean
  // nothing after it returns. The application receives the address of this context as an integer.
  if (context) {
    context->filler = filler;
    context->buffer = buffer;
  }
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_READ_DIR>(
      Path(path), reinterpret_cast<int64_t>(context), result);
  return request.Finish(rc, result);
}

// Pairs with the malloc in FuseOpOpendir; clearing fh makes Handle return null instead of the
// freed block.
int FuseOpReleasedir(const char* path, struct fuse_file_info* fi) {
  free(Handle(fi));
  fi->fh = 0;
  return 0;
}

int FuseOpAccess(const char* path, int mask) {
  Request request;
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_ACCESS>(Path(path), mask, result);
  return request.Finish(rc, result);
}

// The handle starts as null here, whereas FuseOpOpen starts from the value already in fh.
int FuseOpCreate(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Request request;
  void* handle = nullptr;
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_CREATE>(Path(path), static_cast<int>(mode),
                                                            handle, result);
  SetHandle(fi, handle);
  return request.Finish(rc, result);
}

// l_whence is not passed on, since libfuse gives lock offsets from the start of the file. fi is
// required, as lock_owner is read from it directly.
int FuseOpLock(const char* path, struct fuse_file_info* fi, int command, struct flock* lock) {
  Request request;
  int type = lock->l_type, pid = lock->l_pid, result = 0;
  int64_t start = lock->l_start, length = lock->l_len;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_LOCK>(
      Path(path), Handle(fi), type, start, length, command, static_cast<int64_t>(fi->lock_owner),
      pid, result);
  // F_GETLK is the command that answers through the structure, by describing a conflicting lock;
  // for the others the caller's lock stays as it was.
  if (command == F_GETLK) {
    lock->l_type = static_cast<short>(type);
    lock->l_start = start;
    lock->l_len = length;
    lock->l_pid = pid;
  }
  return request.Finish(rc, result);
}

// A null times asks for the current time in both places, the same as UTIME_NOW in both entries.
int FuseOpUtimens(const char* path, const struct timespec times[2]) {
  Request request;
  int64_t accessTime = times ? TimespecToTicks(times[0]) : NowFileTicks();
  int64_t modificationTime = times ? TimespecToTicks(times[1]) : NowFileTicks();
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_UTIMENS>(Path(path), kNoHandle, accessTime,
                                                             modificationTime, result);
  return request.Finish(rc, result);
}

int FuseOpFallocate(const char* path, int mode, off_t offset, off_t length,
                    struct fuse_file_info* fi) {
  Request request;
  int result = 0;
  int rc = request.core()->Fire<CORVENNA_FUSE_EVENT_FALLOCATE>(
      Path(path), Handle(fi), mode, Int64(offset), Int64(length), result);
  return request.Finish(rc, result);
}

}  // namespace

// With fgetattr and ftruncate left unset, libfuse falls back on getattr and truncate for open
// files, so those events carry a path and no handle.
void FillFuseOperations(struct fuse_operations* op) {
  op->getattr = FuseOpGetattr;
  op->mkdir = FuseOpMkdir;
  op->unlink = FuseOpUnlink;
  op->rmdir = FuseOpRmdir;
  op->rename = FuseOpRename;
  op->chmod = FuseOpChmod;
  op->chown = FuseOpChown;
  op->truncate = FuseOpTruncate;
  op->open = FuseOpOpen;
  op->read = FuseOpRead;
  op->write = FuseOpWrite;
  op->statfs = FuseOpStatfs;
  op->flush = FuseOpFlush;
  op->release = FuseOpRelease;
  op->fsync = FuseOpFsync;
  op->opendir = FuseOpOpendir;
  op->readdir = FuseOpReaddir;
  op->releasedir = FuseOpReleasedir;
  op->access = FuseOpAccess;
  op->create = FuseOpCreate;
  op->lock = FuseOpLock;
  op->utimens = FuseOpUtimens;
  op->fallocate = FuseOpFallocate;
}

// Runs outside a libfuse request, so it takes the core as an argument and uses Settle without a
// Request. Unlike Finish, it records positive results as errors too.
int FuseOpInit(FuseCore* core) {
  int result = 0;
  int rc = core->Fire<CORVENNA_FUSE_EVENT_INIT>(result);
  Request::Settle(rc, result);
  if (result != 0) core->SetError(result);
  return result;
}

}  // namespace corvenna
