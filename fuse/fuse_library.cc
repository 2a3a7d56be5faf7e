#include "fuse/fuse_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace corvenna {
namespace {

std::atomic<FuseLibrary*> g_library{nullptr};
std::mutex g_library_mutex;

template <typename Fn>
void Bind(void* handle, const char* name, Fn& word) {
  word = reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

FuseLibrary::FuseLibrary() {
  handle = dlopen("libfuse.so.2", RTLD_LAZY);
  if (!handle) handle = dlopen("libfuse.so", RTLD_LAZY);
  if (!handle) return;
  Bind(handle, "fuse_opt_add_arg", fuse_opt_add_arg);
  Bind(handle, "fuse_mount", fuse_mount);
  // Plain dlsym may bind a compatibility fuse_new with another signature.
  fuse_new = reinterpret_cast<decltype(fuse_new)>(dlvsym(handle, "fuse_new", "FUSE_2.6"));
  Bind(handle, "fuse_opt_free_args", fuse_opt_free_args);
  Bind(handle, "fuse_unmount", fuse_unmount);
  Bind(handle, "fuse_destroy", fuse_destroy);
  Bind(handle, "fuse_loop", fuse_loop);
  Bind(handle, "fuse_loop_mt", fuse_loop_mt);
  Bind(handle, "fuse_exit", fuse_exit);
  Bind(handle, "fuse_get_context", fuse_get_context);
  Bind(handle, "fuse_version", fuse_version);
  Bind(handle, "fuse_get_session", fuse_get_session);
  Bind(handle, "fuse_session_next_chan", fuse_session_next_chan);
  Bind(handle, "fuse_chan_fd", fuse_chan_fd);
  Bind(handle, "fuse_chan_bufsize", fuse_chan_bufsize);
  Bind(handle, "fuse_session_process", fuse_session_process);
  Bind(handle, "fuse_session_exit", fuse_session_exit);
  Bind(handle, "fuse_session_exited", fuse_session_exited);
  Bind(handle, "fuse_start_cleanup_thread", fuse_start_cleanup_thread);
  Bind(handle, "fuse_stop_cleanup_thread", fuse_stop_cleanup_thread);
}

FuseLibrary::~FuseLibrary() {
  if (handle) dlclose(handle);
}

bool FuseLibrary::CanMount() const {
  return handle && fuse_opt_add_arg && fuse_mount && fuse_new && fuse_opt_free_args &&
         fuse_unmount && fuse_destroy && fuse_loop && fuse_exit && fuse_get_context;
}

bool FuseLibrary::CanLoopMultiThreaded() const {
  return fuse_get_session && fuse_session_next_chan && fuse_chan_fd && fuse_chan_bufsize &&
         fuse_session_process && fuse_session_exit && fuse_session_exited;
}

FuseLibrary* FuseLibraryHolder::Get() {
  FuseLibrary* library = g_library.load(std::memory_order_acquire);
  if (library) return library;
  std::lock_guard<std::mutex> lock(g_library_mutex);
  library = g_library.load(std::memory_order_relaxed);
  if (!library) {
    library = new FuseLibrary();
    g_library.store(library, std::memory_order_release);
  }
  return library;
}

void FuseLibraryHolder::StaticInit() {}

void FuseLibraryHolder::StaticDestroy() {
  std::lock_guard<std::mutex> lock(g_library_mutex);
  delete g_library.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace corvenna
