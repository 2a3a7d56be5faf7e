// The libfuse operation table of a mount and its hooks.
//
// FillFuseOperations fills the 23 operations the component serves into a
// zeroed libfuse 2.9 table; libfuse answers the others itself. Each hook runs
// on a libfuse thread: it takes the core from the libfuse context's
// private_data, raises the matching event through the core and copies the
// application's answers back into libfuse's structures. The result goes to
// libfuse as the application left it: 0, a negative errno value, or a byte
// count for read and write; an event function that failed without setting a
// result gives -EIO.
//
// Thread safety: hooks share only the core and the loader table, which they
// read. A directory's FuseOpenDirContext is used by calls on its own handle.
#ifndef CORVENNA_FUSE_FUSE_OPERATIONS_H_
#define CORVENNA_FUSE_FUSE_OPERATIONS_H_

#include <fuse.h>

namespace corvenna {

class FuseCore;

// What ReadDir hands the application as its directory context: the filler of
// the readdir call in progress. Lives in the directory's fh from opendir to
// releasedir.
struct FuseOpenDirContext {
  fuse_fill_dir_t filler;
  void* buffer;
};

void FillFuseOperations(struct fuse_operations* operations);

// Raises Init on the calling (mounting) thread; a non-zero result is
// recorded as that thread's last error and returned.
int FuseOpInit(FuseCore* core);

}  // namespace corvenna

#endif  // CORVENNA_FUSE_FUSE_OPERATIONS_H_
