/* Counts the calls that make data durable: fsync, fdatasync, and every
 * write through a descriptor opened with O_SYNC or O_DSYNC (durable on
 * return). The executable's definitions take the place of libc's for its
 * own code and for the shared libraries it loads, so both sides of a
 * benchmark are counted alike. Kept in C and free of the libc headers,
 * whose large-file and fortify redirections would rename these symbols. */
#define _GNU_SOURCE
#include <dlfcn.h>

typedef long ssize_type;
typedef unsigned long size_type;
typedef long offset_type;

int fcntl(int descriptor, int command, ...);

/* Linux values; the static assertions in commit_bench.cc keep them honest. */
enum { kGetFlags = 3, kDataSync = 010000 };

/* Exported even under -fvisibility=hidden, so that shared libraries bind
 * to these definitions. */
#define INTERPOSED __attribute__((visibility("default")))

static unsigned long g_syncs;

unsigned long CorvennaBenchSyncCount(void) {
  return __atomic_load_n(&g_syncs, __ATOMIC_RELAXED);
}

static void CountOne(void) {
  __atomic_fetch_add(&g_syncs, 1, __ATOMIC_RELAXED);
}

static void CountWrite(int descriptor) {
  int flags = fcntl(descriptor, kGetFlags);
  if (flags != -1 && (flags & kDataSync) != 0) CountOne();
}

INTERPOSED int fsync(int descriptor) {
  static int (*real)(int);
  if (real == 0) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  CountOne();
  return real(descriptor);
}

INTERPOSED int fdatasync(int descriptor) {
  static int (*real)(int);
  if (real == 0) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  CountOne();
  return real(descriptor);
}

typedef ssize_type (*PwriteFunction)(int, const void*, size_type, offset_type);

INTERPOSED ssize_type pwrite(int descriptor, const void* bytes, size_type count,
                             offset_type offset) {
  static PwriteFunction real;
  if (real == 0) real = (PwriteFunction)dlsym(RTLD_NEXT, "pwrite");
  CountWrite(descriptor);
  return real(descriptor, bytes, count, offset);
}

INTERPOSED ssize_type pwrite64(int descriptor, const void* bytes, size_type count,
                               offset_type offset) {
  static PwriteFunction real;
  if (real == 0) real = (PwriteFunction)dlsym(RTLD_NEXT, "pwrite64");
  CountWrite(descriptor);
  return real(descriptor, bytes, count, offset);
}
