/*
 * passthrough: mirrors a host directory through the FUSE component.
 *
 *   passthrough [-s] [-o options] <source-dir> <mount-point>
 *
 * Every request on <mount-point> is answered from <source-dir>. -s serves
 * the requests on one thread; -o passes libfuse mount options (for instance
 * allow_other). The program prints "mounted" once the mount is up and runs
 * until SIGHUP, SIGINT or SIGTERM, then unmounts. Symbolic links and
 * special files are shown as they are but cannot be read or made through
 * the mount.
 *
 * Uses only corvenna.h: open files are host file descriptors kept as the
 * event handles, times travel as ticks (100 ns since 1601-01-01 UTC).
 *
 * Against an installed library:
 *   cc -o passthrough passthrough.c $(pkg-config --cflags --libs corvenna)
 * or through CMake's find_package(corvenna), see find_package/.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "corvenna.h"

#define TICKS_PER_SECOND 10000000LL
/* This is the 134774 days from 1601-01-01 to 1970-01-01, at 86400 seconds each. */
#define EPOCH_SECONDS_FROM_1601 11644473600LL

/* Holds an absolute path, or the empty string when the source is the root. main sets this and
   g_fuse before the mount; the handlers, which may run on several threads at once, only read them,
   so no lock is needed. */
static char g_source[PATH_MAX];
static void* g_fuse;

/* Open files are their descriptor plus one, so that no handle is NULL. */
static int Fd(void** p, int k) {
  /* A NULL handle comes out as -1, which the host calls refuse with EBADF. */
  return (int)(intptr_t)Corvenna_SlotPointer(p, k) - 1;
}
static void SetFd(void** p, int k, int fd) {
  Corvenna_SlotSetPointer(p, k, (void*)(intptr_t)(fd + 1));
}

/* Fractions below 100 ns are dropped: 250 ns after 1970-01-01 gives 116444736000000000 + 2 ticks. */
static int64_t Ticks(struct timespec t) {
  return (t.tv_sec + EPOCH_SECONDS_FROM_1601) * TICKS_PER_SECOND + t.tv_nsec / 100;
}

static struct timespec FromTicks(int64_t ticks) {
  struct timespec t;
  /* Zero ticks stand for a time that is not to be changed: utimensat skips an entry marked
     UTIME_OMIT and ignores its tv_sec. */
  if (ticks == 0) {
    t.tv_sec = 0;
    t.tv_nsec = UTIME_OMIT;
    return t;
  }
  /* The inverse of Ticks: 116444736000000005 becomes 0 seconds and 5 * 100 = 500 ns. */
  t.tv_sec = ticks / TICKS_PER_SECOND - EPOCH_SECONDS_FROM_1601;
  t.tv_nsec = (long)(ticks % TICKS_PER_SECOND) * 100;
  return t;
}

/* The host path of a path under the mount, or NULL when it would not fit. */
static const char* Host(const char* path, char* out) {
  /* The two parts are joined with no separator, so the path must bring its own leading slash:
     "/srv/a" and "/b" give "/srv/a/b". snprintf returns the length it needed, so n >= PATH_MAX
     means the result was cut. */
  int n = snprintf(out, PATH_MAX, "%s%s", g_source, path);
  return n > 0 && n < PATH_MAX ? out : NULL;
}

/* Declares the buffer in the caller's scope and may return from the caller, so it has to stand as
   a statement of its own in a function whose negative results are errno values. */
#define HOST(path, buffer) \
  char buffer[PATH_MAX];   \
  if (!Host((path), buffer)) return -ENAMETOOLONG

/* Reads errno, so the host call must be the argument itself, with nothing run in between. */
static int Errno(int rc) {
  return rc < 0 ? -errno : rc;
}

static int GetAttr(void** p) {
  HOST(Corvenna_SlotText(p, 0), host);
  struct stat st;
  /* lstat describes a symbolic link itself; stat would report its target, which may lie outside
     the source. */
  if (lstat(host, &st) != 0) return -errno;
  Corvenna_SlotSetInt64(p, 2, (int64_t)st.st_ino);
  Corvenna_SlotSetInt(p, 3, (int)st.st_mode);
  Corvenna_SlotSetInt(p, 4, (int)st.st_uid);
  Corvenna_SlotSetInt(p, 5, (int)st.st_gid);
  Corvenna_SlotSetInt(p, 6, (int)st.st_nlink);
  Corvenna_SlotSetInt64(p, 7, (int64_t)st.st_size);
  Corvenna_SlotSetInt64(p, 8, Ticks(st.st_atim));
  Corvenna_SlotSetInt64(p, 9, Ticks(st.st_mtim));
  Corvenna_SlotSetInt64(p, 10, Ticks(st.st_ctim));
  return 0;
}

static int ReadDir(void** p) {
  HOST(Corvenna_SlotText(p, 0), host);
  DIR* dir = opendir(host);
  if (!dir) return -errno;
  struct dirent* entry;
  int rc = 0;
  while ((entry = readdir(dir)) != NULL) {
    int64_t ino = (int64_t)entry->d_ino, zero = 0;
    /* DTTOIF moves the entry type into the file-type bits of a mode: DT_DIR, 4, becomes 040000. No
       permission bits are set. */
    int mode = entry->d_type == DT_UNKNOWN ? 0 : (int)DTTOIF(entry->d_type);
    void* fill[12] = {0};
    /* Slot 0 hands back the value that came with this request, which ties the entry to its
       listing. ino and zero are locals, so their pointers hold only while the call below runs. */
    Corvenna_SlotSetPointer(fill, 0, Corvenna_SlotPointer(p, 1));
    Corvenna_SlotSetText(fill, 1, entry->d_name);
    Corvenna_SlotSetPointer(fill, 2, &ino);
    Corvenna_SlotSetInt(fill, 3, mode);
    for (int k = 7; k <= 10; k++) Corvenna_SlotSetPointer(fill, k, &zero); /* size, times */
    if (Corvenna_FUSE_Do(g_fuse, CORVENNA_FUSE_DO_FILL_DIR, 12, fill, NULL, NULL) != 0) break;
  }
  closedir(dir);
  return rc;
}

static int Open(void** p) {
  HOST(Corvenna_SlotText(p, 0), host);
  /* Without O_CREAT, open needs no mode argument and cannot make a file; new files come through
     Create. */
  int fd = open(host, Corvenna_SlotInt(p, 1) & ~O_CREAT);
  if (fd < 0) return -errno;
  SetFd(p, 5, fd);
  return 0;
}

static int Create(void** p) {
  HOST(Corvenna_SlotText(p, 0), host);
  /* O_RDWR lets the one descriptor serve both later reads and writes. The process umask still
     applies to the mode. */
  int fd = open(host, O_CREAT | O_RDWR, (mode_t)Corvenna_SlotInt(p, 1));
  if (fd < 0) return -errno;
  SetFd(p, 2, fd);
  return 0;
}

static int Read(void** p) {
  char* buffer = (char*)Corvenna_SlotPointer(p, 2);
  int64_t size = Corvenna_SlotInt64(p, 3), offset = Corvenna_SlotInt64(p, 4), done = 0;
  /* pread may return less than asked, so the loop goes on until the buffer is full or the file
     ends. Reading 4096 bytes at 10000 in a 12000-byte file gets 2000, then 0, and returns 2000.
     The explicit offset leaves the descriptor's position alone, so parallel requests on one handle
     do not disturb each other. */
  while (done < size) {
    ssize_t n = pread(Fd(p, 1), buffer + done, (size_t)(size - done), offset + done);
    if (n < 0) return -errno;
    if (n == 0) break;
    done += n;
  }
  return (int)done;
}

static int Write(void** p) {
  /* The slot order differs from Read: here the offset is in slot 3, before the buffer and the
     size. */
  const char* buffer = (const char*)Corvenna_SlotPointer(p, 4);
  int64_t offset = Corvenna_SlotInt64(p, 3), size = Corvenna_SlotInt64(p, 5), done = 0;
  while (done < size) {
    ssize_t n = pwrite(Fd(p, 1), buffer + done, (size_t)(size - done), offset + done);
    if (n < 0) return -errno;
    done += n;
  }
  return (int)done;
}

static int Lock(void** p) {
  struct flock lock;
  memset(&lock, 0, sizeof(lock));
  lock.l_type = (short)Corvenna_SlotInt(p, 2);
  /* Slot 3 counts from the start of the file. A length of 0 reaches to its end, however far it
     grows. */
  lock.l_whence = SEEK_SET;
  lock.l_start = Corvenna_SlotInt64(p, 3);
  lock.l_len = Corvenna_SlotInt64(p, 4);
  int command = Corvenna_SlotInt(p, 5);
  if (fcntl(Fd(p, 1), command, &lock) != 0) return -errno;
  /* F_GETLK overwrites the structure with a conflicting lock, or sets only l_type to F_UNLCK when
     there is none, so the answer has to be copied back. The other commands return nothing in it. */
  if (command == F_GETLK) {
    Corvenna_SlotSetInt(p, 2, lock.l_type);
    Corvenna_SlotSetInt64(p, 3, lock.l_start);
    Corvenna_SlotSetInt64(p, 4, lock.l_len);
    Corvenna_SlotSetInt(p, 7, lock.l_pid);
  }
  return 0;
}

static int StatFs(void** p) {
  HOST(Corvenna_SlotText(p, 0), host);
  struct statvfs st;
  if (statvfs(host, &st) != 0) return -errno;
  Corvenna_SlotSetInt64(p, 1, (int64_t)st.f_bsize);
  Corvenna_SlotSetInt64(p, 2, (int64_t)st.f_blocks);
  Corvenna_SlotSetInt64(p, 3, (int64_t)st.f_bfree);
  Corvenna_SlotSetInt64(p, 4, (int64_t)st.f_bavail);
  Corvenna_SlotSetInt64(p, 5, (int64_t)st.f_files);
  Corvenna_SlotSetInt64(p, 6, (int64_t)st.f_ffree);
  Corvenna_SlotSetInt(p, 7, (int)st.f_namemax);
  return 0;
}

static int Utimens(void** p) {
  HOST(Corvenna_SlotText(p, 0), host);
  struct timespec times[2] = {FromTicks(Corvenna_SlotInt64(p, 2)),
                              FromTicks(Corvenna_SlotInt64(p, 3))};
  /* The host path is absolute, so AT_FDCWD has no effect. The flag changes the times of a link
     rather than of its target. */
  return Errno(utimensat(AT_FDCWD, host, times, AT_SYMLINK_NOFOLLOW));
}

static int PathCall(int id, void** p) {
  /* Slot 0 is read as a path before the id is looked at, so an event whose first slot is something
     else must be handled in Answer. */
  HOST(Corvenna_SlotText(p, 0), host);
  switch (id) {
    case CORVENNA_FUSE_EVENT_ACCESS:
      return Errno(access(host, Corvenna_SlotInt(p, 1)));
    case CORVENNA_FUSE_EVENT_CHMOD:
      return Errno(chmod(host, (mode_t)Corvenna_SlotInt(p, 2)));
    case CORVENNA_FUSE_EVENT_CHOWN:
      return Errno(lchown(host, (uid_t)Corvenna_SlotInt(p, 2), (gid_t)Corvenna_SlotInt(p, 3)));
    case CORVENNA_FUSE_EVENT_MKDIR:
      return Errno(mkdir(host, (mode_t)Corvenna_SlotInt(p, 1)));
    case CORVENNA_FUSE_EVENT_RMDIR:
      return Errno(rmdir(host));
    case CORVENNA_FUSE_EVENT_UNLINK:
      return Errno(unlink(host));
    case CORVENNA_FUSE_EVENT_TRUNCATE:
      return Errno(truncate(host, Corvenna_SlotInt64(p, 2)));
    /* The braces give the second HOST buffer a scope of its own. Both paths are placed under the
       source. */
    case CORVENNA_FUSE_EVENT_RENAME: {
      HOST(Corvenna_SlotText(p, 1), target);
      return Errno(rename(host, target));
    }
  }
  return -ENOSYS;
}

/* Returns zero or a byte count on success and a negative errno on failure; OnEvent stores it in
   the result slot. */
static int Answer(int id, void** p) {
  switch (id) {
    case CORVENNA_FUSE_EVENT_GET_ATTR:
      return GetAttr(p);
    case CORVENNA_FUSE_EVENT_READ_DIR:
      return ReadDir(p);
    case CORVENNA_FUSE_EVENT_OPEN:
      return Open(p);
    case CORVENNA_FUSE_EVENT_CREATE:
      return Create(p);
    case CORVENNA_FUSE_EVENT_READ:
      return Read(p);
    case CORVENNA_FUSE_EVENT_WRITE:
      return Write(p);
    case CORVENNA_FUSE_EVENT_FLUSH:
      /* Closing a duplicate makes the host file system do its work for a close and report errors
         from it, while the original descriptor stays open for further requests. */
      return Errno(close(dup(Fd(p, 1))));
    case CORVENNA_FUSE_EVENT_RELEASE:
      /* Ends the descriptor made by Open or Create; its number may be reused at once, so the
         handle must not be used again. */
      return Errno(close(Fd(p, 1)));
    case CORVENNA_FUSE_EVENT_FSYNC:
      return Errno(Corvenna_SlotInt(p, 2) ? fdatasync(Fd(p, 1)) : fsync(Fd(p, 1)));
    case CORVENNA_FUSE_EVENT_FALLOCATE:
      return Errno(fallocate(Fd(p, 1), Corvenna_SlotInt(p, 2), Corvenna_SlotInt64(p, 3),
                             Corvenna_SlotInt64(p, 4)));
    case CORVENNA_FUSE_EVENT_LOCK:
      return Lock(p);
    case CORVENNA_FUSE_EVENT_STATFS:
      return StatFs(p);
    case CORVENNA_FUSE_EVENT_UTIMENS:
      return Utimens(p);
    /* Answered here because PathCall would take slot 0 for a path. */
    case CORVENNA_FUSE_EVENT_INIT:
      return 0;
  }
  return PathCall(id, p);
}

static int OnEvent(void* user, int id, int count, void** p, int* sizes) {
  (void)user;
  (void)sizes;
  if (id == CORVENNA_FUSE_EVENT_ERROR) {
    fprintf(stderr, "passthrough: event error %d: %s\n", Corvenna_SlotInt(p, 0),
            Corvenna_SlotText(p, 1));
    return 0;
  }
  /* Every FUSE event but DESTROY and ERROR ends with its result slot. */
  if (id < CORVENNA_FUSE_EVENT_ACCESS || id > CORVENNA_FUSE_EVENT_WRITE ||
      id == CORVENNA_FUSE_EVENT_DESTROY || count < 1)
    return 0;
  /* A failed request is reported through this slot; the handler itself still returns 0. */
  Corvenna_SlotSetInt(p, count - 1, Answer(id, p));
  return 0;
}

static int Usage(void) {
  fprintf(stderr, "usage: passthrough [-s] [-o options] <source-dir> <mount-point>\n");
  return 2;
}

int main(int argc, char** argv) {
  int single = 0;
  const char* options = NULL;
  int opt;
  while ((opt = getopt(argc, argv, "so:")) != -1) {
    if (opt == 's')
      single = 1;
    else if (opt == 'o')
      options = optarg;
    else
      return Usage();
  }
  if (argc - optind != 2) return Usage();
  if (!realpath(argv[optind], g_source)) {
    perror(argv[optind]);
    return 1;
  }
  /* With the root as source, "/" and "/etc" would join to "//etc"; the empty prefix gives "/etc". */
  if (strcmp(g_source, "/") == 0) g_source[0] = '\0';

  /* libfuse's threads inherit this mask; only main waits for the signals.
   * SIGHUP too: a closed terminal must not leave a dead mount behind. */
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGHUP);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  /* Must come before the component is created, as threads take the mask of the thread that starts
     them. sigwait below also needs these signals blocked. */
  pthread_sigmask(SIG_BLOCK, &stop, NULL);

  g_fuse = Corvenna_FUSE_Create(OnEvent, NULL, NULL, 0);
  if (!g_fuse) return 1;
  Corvenna_FUSE_Set(g_fuse, CORVENNA_FUSE_PROP_SINGLE_THREADED, 0, (void*)(intptr_t)single, 0);
  if (options) {
    char statement[4096];
    /* With -o allow_other this gives "LinuxFUSEParams=-o allow_other". */
    snprintf(statement, sizeof(statement), "LinuxFUSEParams=-o %s", options);
    void* config[2] = {statement, NULL};
    Corvenna_FUSE_Do(g_fuse, CORVENNA_FUSE_DO_CONFIG, 2, config, NULL, NULL);
  }
  void* mount[1] = {argv[optind + 1]};
  int rc = Corvenna_FUSE_Do(g_fuse, CORVENNA_FUSE_DO_MOUNT, 1, mount, NULL, NULL);
  if (rc != 0) {
    /* The error text is fetched through the handle, so this comes before Destroy. */
    fprintf(stderr, "passthrough: mount failed (%d): %s\n", rc, Corvenna_FUSE_GetLastError(g_fuse));
    Corvenna_FUSE_Destroy(g_fuse);
    return 1;
  }
  printf("mounted\n");
  /* Output to a pipe is buffered in full, so without the flush a waiting script would not see the
     line until exit. */
  fflush(stdout);

  int signal_number;
  /* Requests are served on other threads while main sleeps here. */
  sigwait(&stop, &signal_number);
  Corvenna_FUSE_Do(g_fuse, CORVENNA_FUSE_DO_UNMOUNT, 0, NULL, NULL, NULL);
  Corvenna_FUSE_Destroy(g_fuse);
  return 0;
}
