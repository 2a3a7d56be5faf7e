/*
 * The benchmark's peer: the passthrough example's file system written
 * directly on libfuse's high-level API, with the same operations, the same
 * mount sequence (fuse_mount, fuse_new, fuse_loop_mt on a thread of its own)
 * and the same output ("mounted", then serve until SIGHUP, SIGINT or SIGTERM).
 *
 *   plain_libfuse_passthrough [-s] [-o options] <source-dir> <mount-point>
 */
#define FUSE_USE_VERSION 29
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

/* Serves a mirror of one source directory, turning each FUSE callback into the matching system
   call on the host path or on the descriptor kept in fi->fh. Path callbacks go through HOST, and
   most results through Errno. main fills g_source and g_single before the loop thread starts, and
   after that they are only read, so the callbacks need no lock. The main thread then waits for a
   stop signal and tears the mount down. */
static char g_source[PATH_MAX];
static int g_single;

/* Joins the source directory and a FUSE path, which starts with a slash: "/data" and "/a" give
   "/data/a". A result of PATH_MAX or more means snprintf cut the path short, so NULL is returned
   rather than a path to some other file. */
static const char* Host(const char* path, char* out) {
  int n = snprintf(out, PATH_MAX, "%s%s", g_source, path);
  return n > 0 && n < PATH_MAX ? out : NULL;
}

/* Declares a local buffer and may return from the calling function, so it must stand as a
   statement of its own in a function returning int. Each use in one function needs a different
   buffer name. */
#define HOST(path, buffer) \
  char buffer[PATH_MAX];   \
  if (!Host((path), buffer)) return -ENAMETOOLONG

/* FUSE expects a negated errno, while system calls return -1: a missing file (ENOENT, 2) becomes
   -2. Nothing may run between the call and this, or errno could change. */
static int Errno(int rc) {
  return rc < 0 ? -errno : rc;
}

static int GetAttr(const char* path, struct stat* st) {
  HOST(path, host);
  /* lstat describes a symbolic link itself, not its target. */
  return Errno(lstat(host, st));
}
static int Access(const char* path, int mask) {
  HOST(path, host);
  return Errno(access(host, mask));
}
/* Ignores the offset and passes 0 to filler, which makes libfuse collect the whole listing in one
   call. */
static int ReadDir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t offset,
                   struct fuse_file_info* fi) {
  HOST(path, host);
  DIR* dir = opendir(host);
  if (!dir) return -errno;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    struct stat st;
    memset(&st, 0, sizeof(st));
    st.st_ino = entry->d_ino;
    /* Only the file type bits are known here. DTTOIF moves them into place: DT_DIR (4) becomes
       0040000. */
    st.st_mode = entry->d_type == DT_UNKNOWN ? 0 : DTTOIF(entry->d_type);
    /* A nonzero result means the buffer takes no more entries. */
    if (filler(buffer, entry->d_name, &st, 0)) break;
  }
  closedir(dir);
  return 0;
}
static int MkDir(const char* path, mode_t mode) {
  HOST(path, host);
  return Errno(mkdir(host, mode));
}
static int Unlink(const char* path) {
  HOST(path, host);
  return Errno(unlink(host));
}
static int RmDir(const char* path) {
  HOST(path, host);
  return Errno(rmdir(host));
}
static int Rename(const char* from, const char* to) {
  HOST(from, a);
  HOST(to, b);
  return Errno(rename(a, b));
}
static int Chmod(const char* path, mode_t mode) {
  HOST(path, host);
  return Errno(chmod(host, mode));
}
static int Chown(const char* path, uid_t uid, gid_t gid) {
  HOST(path, host);
  return Errno(lchown(host, uid, gid));
}
static int Truncate(const char* path, off_t size) {
  HOST(path, host);
  return Errno(truncate(host, size));
}
static int Utimens(const char* path, const struct timespec times[2]) {
  HOST(path, host);
  return Errno(utimensat(AT_FDCWD, host, times, AT_SYMLINK_NOFOLLOW));
}
static int Open(const char* path, struct fuse_file_info* fi) {
  HOST(path, host);
  /* O_CREAT is dropped because open would then need a mode argument; new files come through
     Create. */
  int fd = open(host, fi->flags & ~O_CREAT);
  if (fd < 0) return -errno;
  /* The descriptor belongs to the open file from here until Release closes it. */
  fi->fh = (uint64_t)fd;
  return 0;
}
static int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  HOST(path, host);
  int fd = open(host, O_CREAT | O_RDWR, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}
/* Loops over short reads, so a count below size means end of file: with 100 bytes left, a
   4096-byte request returns 100. An error returns its code even if some bytes were already read. */
static int Read(const char* path, char* buffer, size_t size, off_t offset,
                struct fuse_file_info* fi) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread((int)fi->fh, buffer + done, size - done, offset + (off_t)done);
    if (n < 0) return -errno;
    if (n == 0) break;
    done += (size_t)n;
  }
  return (int)done;
}
static int Write(const char* path, const char* buffer, size_t size, off_t offset,
                 struct fuse_file_info* fi) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite((int)fi->fh, buffer + done, size - done, offset + (off_t)done);
    if (n < 0) return -errno;
    done += (size_t)n;
  }
  return (int)done;
}
static int StatFs(const char* path, struct statvfs* st) {
  HOST(path, host);
  return Errno(statvfs(host, st));
}
static int Flush(const char* path, struct fuse_file_info* fi) {
  /* Flush can come several times per open file, once for each close of a duplicated descriptor.
     Closing a duplicate gives the host file its close-time processing and leaves fi->fh open. */
  return Errno(close(dup((int)fi->fh)));
}
static int Release(const char* path, struct fuse_file_info* fi) {
  return Errno(close((int)fi->fh));
}
static int Fsync(const char* path, int datasync, struct fuse_file_info* fi) {
  return Errno(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}
static int Lock(const char* path, struct fuse_file_info* fi, int command, struct flock* lock) {
  return Errno(fcntl((int)fi->fh, command, lock));
}
static int Fallocate(const char* path, int mode, off_t offset, off_t length,
                     struct fuse_file_info* fi) {
  return Errno(fallocate((int)fi->fh, mode, offset, length));
}
/* Directories are opened and released as the component does: no event. */
static int OpenDir(const char* path, struct fuse_file_info* fi) {
  return 0;
}
static int ReleaseDir(const char* path, struct fuse_file_info* fi) {
  return 0;
}

static void* Loop(void* session) {
  if (g_single)
    fuse_loop(session);
  else
    fuse_loop_mt(session);
  return NULL;
}

int main(int argc, char** argv) {
  const char* options = NULL;
  int opt;
  while ((opt = getopt(argc, argv, "so:")) != -1) {
    if (opt == 's')
      g_single = 1;
    else if (opt == 'o')
      options = optarg;
    else
      return 2;
  }
  /* realpath makes the source absolute, so later lookups do not depend on the working directory,
     and fails if it does not exist. */
  if (argc - optind != 2 || !realpath(argv[optind], g_source)) return 2;
  const char* mountPoint = argv[optind + 1];

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGHUP);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  /* Blocked before the loop thread is created, because threads inherit the mask. Otherwise a stop
     signal could end the process by its default action, before the unmount. */
  pthread_sigmask(SIG_BLOCK, &stop, NULL);

  struct fuse_operations op;
  /* Operations left null count as not implemented in libfuse. */
  memset(&op, 0, sizeof(op));
  op.getattr = GetAttr;
  op.mkdir = MkDir;
  op.unlink = Unlink;
  op.rmdir = RmDir;
  op.rename = Rename;
  op.chmod = Chmod;
  op.chown = Chown;
  op.truncate = Truncate;
  op.open = Open;
  op.read = Read;
  op.write = Write;
  op.statfs = StatFs;
  op.flush = Flush;
  op.release = Release;
  op.fsync = Fsync;
  op.opendir = OpenDir;
  op.readdir = ReadDir;
  op.releasedir = ReleaseDir;
  op.access = Access;
  op.create = Create;
  op.lock = Lock;
  op.utimens = Utimens;
  op.fallocate = Fallocate;

  struct fuse_args args = FUSE_ARGS_INIT(0, NULL);
  /* Option parsing skips the first argument as the program name, so the mount point fills that
     place. */
  fuse_opt_add_arg(&args, mountPoint);
  if (options) {
    fuse_opt_add_arg(&args, "-o");
    fuse_opt_add_arg(&args, options);
  }
  struct fuse_chan* channel = fuse_mount(mountPoint, &args);
  if (!channel) return 1;
  struct fuse* session = fuse_new(channel, &args, &op, sizeof(op), NULL);
  fuse_opt_free_args(&args);
  if (!session) {
    fuse_unmount(mountPoint, channel);
    return 1;
  }
  pthread_t loop;
  pthread_create(&loop, NULL, Loop, session);
  printf("mounted\n");
  /* Output to a pipe is fully buffered, and fuse_bench waits for this line before it starts
     measuring. */
  fflush(stdout);

  int signal_number;
  sigwait(&stop, &signal_number);
  /* fuse_exit only marks the session as ended; unmounting wakes threads still blocked waiting for
     requests. The join must precede fuse_destroy, since the loop uses the session until it
     returns. */
  fuse_exit(session);
  fuse_unmount(mountPoint, channel);
  pthread_join(loop, NULL);
  fuse_destroy(session);
  return 0;
}
