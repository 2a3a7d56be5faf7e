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
}

FuseLibrary::~FuseLibrary() {
  if (handle) dlclose(handle);
}

bool FuseLibrary::CanMount() const {
  return handle && fuse_opt_add_arg && fuse_mount && fuse_new && fuse_opt_free_args &&
         fuse_unmount && fuse_destroy && fuse_loop && fuse_exit && fuse_get_context;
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
