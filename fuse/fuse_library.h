// FuseLibrary: the table of libfuse 2.x entry points, loaded at run time.
// FuseLibraryHolder: the one process-wide table, created on first use.
//
// The library never links libfuse. The first FuseLibraryHolder::Get opens
// "libfuse.so.2" (then "libfuse.so") and looks up the entry points the
// FUSE component calls; a name that is not found leaves its word null, and a
// missing libfuse leaves the whole table null. Loading is tried once per
// process. The table owns the library handle and is closed when the library
// is unloaded (FuseLibraryHolder::StaticDestroy).
//
// Thread safety: Get may be called from any thread; concurrent first calls
// create one table. After creation the table is only read.
#ifndef CORVENNA_FUSE_FUSE_LIBRARY_H_
#define CORVENNA_FUSE_FUSE_LIBRARY_H_

#include <cstddef>

// libfuse's own types, as its header declares them.
struct fuse;
struct fuse_args;
struct fuse_chan;
struct fuse_context;
struct fuse_operations;
struct fuse_session;

namespace corvenna {

struct FuseLibrary {
  FuseLibrary();
  ~FuseLibrary();
  FuseLibrary(const FuseLibrary&) = delete;
  FuseLibrary& operator=(const FuseLibrary&) = delete;

  void* handle = nullptr;
  int (*fuse_opt_add_arg)(struct fuse_args*, const char*) = nullptr;
  struct fuse_chan* (*fuse_mount)(const char* mountpoint, struct fuse_args*) = nullptr;
  struct fuse* (*fuse_new)(struct fuse_chan*, struct fuse_args*, const struct fuse_operations*,
                           size_t op_size, void* user_data) = nullptr;
  void (*fuse_opt_free_args)(struct fuse_args*) = nullptr;
  void (*fuse_unmount)(const char* mountpoint, struct fuse_chan*) = nullptr;
  void (*fuse_destroy)(struct fuse*) = nullptr;
  int (*fuse_loop)(struct fuse*) = nullptr;
  int (*fuse_loop_mt)(struct fuse*) = nullptr;
  void (*fuse_exit)(struct fuse*) = nullptr;
  struct fuse_context* (*fuse_get_context)() = nullptr;
  int (*fuse_version)() = nullptr;
  // What the component's own multi-threaded loop needs (fuse/fuse_core.cc).
  struct fuse_session* (*fuse_get_session)(struct fuse*) = nullptr;
  struct fuse_chan* (*fuse_session_next_chan)(struct fuse_session*, struct fuse_chan*) = nullptr;
  int (*fuse_chan_fd)(struct fuse_chan*) = nullptr;
  size_t (*fuse_chan_bufsize)(struct fuse_chan*) = nullptr;
  void (*fuse_session_process)(struct fuse_session*, const char*, size_t,
                               struct fuse_chan*) = nullptr;
  void (*fuse_session_exit)(struct fuse_session*) = nullptr;
  int (*fuse_session_exited)(struct fuse_session*) = nullptr;
  int (*fuse_start_cleanup_thread)(struct fuse*) = nullptr;
  void (*fuse_stop_cleanup_thread)(struct fuse*) = nullptr;

  // True when the library was opened and every entry point a mount calls
  // without a fallback was found.
  bool CanMount() const;
  // True when the component's multi-threaded loop can run.
  bool CanLoopMultiThreaded() const;
};

class FuseLibraryHolder {
 public:
  // The table, loaded on the first call; never null.
  static FuseLibrary* Get();

  // Load-order hooks: the holder starts empty and closes libfuse at unload.
  static void StaticInit();
  static void StaticDestroy();
};

}  // namespace corvenna

#endif  // CORVENNA_FUSE_FUSE_LIBRARY_H_
