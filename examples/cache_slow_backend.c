/*
 * cache_slow_backend: a block cache in front of a slow "remote" directory.
 *
 *   cache_slow_backend [-l latency-ms] [-k]
 *
 * The remote is a host directory that the Brennic component reaches only
 * through the program's ReadData and WriteData handlers, each of which
 * sleeps latency-ms (default 2) before it moves any byte. The program
 * makes a fresh working directory (mkdtemp) holding remote/ and cache/,
 * puts a file of known bytes in remote/, opens a cache in cache/, opens the
 * file through it, reads it all, changes a range and appends to it, closes
 * it with flushMode 2 (the close waits until WriteData has sent every
 * change), closes the cache, then opens both again and reads everything
 * back. It prints each step and exits 0 only when every byte read back
 * matches and the remote holds the written bytes. -k keeps the working
 * directory (its path is printed); it is removed otherwise.
 *
 * Uses only corvenna.h. Method arguments travel in 8-byte slots: ints in
 * the slot itself, texts and buffers as pointers, 64-bit values as
 * pointers to the caller's int64_t; the byte count of a buffer's slot is
 * its length.
 *
 * Against an installed library:
 *   cc -o cache_slow_backend cache_slow_backend.c $(pkg-config --cflags --libs corvenna)
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "corvenna.h"

#define FILE_ID "report.bin"
#define ORIGINAL_SIZE (3 * 1024 * 1024 + 12345)
#define CHANGE_AT 1000000
#define CHANGE_SIZE 70000
#define APPEND_SIZE 5000
#define FINAL_SIZE (ORIGINAL_SIZE + APPEND_SIZE)
#define CHUNK (64 * 1024)

/* ResultCode of a ReadData that met the end of the remote file. */
#define READ_RESULT_END_OF_FILE 0x81

struct Remote {
  char dir[PATH_MAX];
  int latency_ms;
  atomic_int reads;
  atomic_int writes;
  atomic_llong bytes_read;
  atomic_llong bytes_written;
};

static struct Remote g_remote;

static uint8_t Pattern(int64_t position) {
  uint64_t x = (uint64_t)position * 0x9E3779B97F4A7C15ull;
  return (uint8_t)(x >> 56);
}

static void Sleep(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* A File ID names a file directly in the remote directory. */
static int RemotePath(const char* id, char* out) {
  if (!id || !*id || strchr(id, '/') || strcmp(id, ".") == 0 || strcmp(id, "..") == 0) return -1;
  int n = snprintf(out, PATH_MAX, "%s/%s", g_remote.dir, id);
  return n > 0 && n < PATH_MAX ? 0 : -1;
}

/* Slots of ReadData and WriteData. */
enum { ID, SIZE, POSITION, FLAGS, BUFFER, COUNT, DONE, CONTEXT, RESULT };

static int ReadData(void** p) {
  char path[PATH_MAX];
  int count = Corvenna_SlotInt(p, COUNT);
  if (count == 0) return 0; /* a closing call: nothing to move */
  if (RemotePath(Corvenna_SlotText(p, ID), path) != 0) return ENOENT;
  Sleep(g_remote.latency_ms);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char* buffer = (char*)Corvenna_SlotPointer(p, BUFFER);
  int64_t position = Corvenna_SlotInt64(p, POSITION);
  int done = 0;
  while (done < count) {
    ssize_t n = pread(fd, buffer + done, (size_t)(count - done), position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      close(fd);
      return error;
    }
    if (n == 0) break;
    done += (int)n;
  }
  close(fd);
  Corvenna_SlotSetInt(p, DONE, done);
  Corvenna_SlotSetInt(p, RESULT, done < count ? READ_RESULT_END_OF_FILE : 0);
  atomic_fetch_add(&g_remote.reads, 1);
  atomic_fetch_add(&g_remote.bytes_read, done);
  return 0;
}

/* The remote file takes the size that the call gives, then the bytes below
 * it: a fragment at the end of the file may come as a whole write block,
 * zero-filled past the end, and is accepted whole. */
static int WriteData(void** p) {
  char path[PATH_MAX];
  int count = Corvenna_SlotInt(p, COUNT);
  if (count == 0 && Corvenna_SlotPointer(p, BUFFER) == NULL) return 0; /* a closing call */
  if (RemotePath(Corvenna_SlotText(p, ID), path) != 0) return ENOENT;
  Sleep(g_remote.latency_ms);
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  const char* buffer = (const char*)Corvenna_SlotPointer(p, BUFFER);
  int64_t size = Corvenna_SlotInt64(p, SIZE);
  int64_t position = Corvenna_SlotInt64(p, POSITION);
  int64_t stored = size - position < count ? size - position : count;
  int error = ftruncate(fd, size) != 0 ? errno : 0;
  for (int64_t done = 0; error == 0 && done < stored;) {
    ssize_t n = pwrite(fd, buffer + done, (size_t)(stored - done), position + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : EIO;
    done += n;
  }
  close(fd);
  if (error != 0) return error;
  Corvenna_SlotSetInt(p, DONE, count);
  Corvenna_SlotSetInt(p, RESULT, 0);
  atomic_fetch_add(&g_remote.writes, 1);
  atomic_fetch_add(&g_remote.bytes_written, stored > 0 ? stored : 0);
  return 0;
}

/* Runs on the cache's worker threads as well as on the caller's. */
static int OnEvent(void* user, int id, int count, void** p, int* byteCounts) {
  (void)user;
  (void)count;
  (void)byteCounts;
  switch (id) {
    case CORVENNA_BRENNIC_EVENT_READ_DATA:
      return ReadData(p);
    case CORVENNA_BRENNIC_EVENT_WRITE_DATA:
      return WriteData(p);
    case CORVENNA_BRENNIC_EVENT_ERROR:
      fprintf(stderr, "cache error 0x%X: %s\n", (unsigned)Corvenna_SlotInt(p, 0),
              Corvenna_SlotText(p, 1));
      return 0;
    default:
      return 0;
  }
}

static void* g_cache;

static int Do(const char* what, int method, int count, void** params, int* byteCounts) {
  int64_t result = 0;
  int rc = Corvenna_Brennic_Do(g_cache, method, count, params, byteCounts, &result);
  if (rc != 0) {
    const char* text = Corvenna_Brennic_GetLastError(g_cache);
    fprintf(stderr, "%s failed (0x%X): %s\n", what, (unsigned)rc, text ? text : "");
  }
  return rc;
}

static int SetText(int property, const char* text) {
  int rc = Corvenna_Brennic_Set(g_cache, property, 0, (void*)(uintptr_t)text, 0);
  if (rc != 0) fprintf(stderr, "setting property %d failed (%d)\n", property, rc);
  return rc;
}

static int OpenCache(void) {
  void* p[2] = {0};
  Corvenna_SlotSetText(p, 0, ""); /* no encryption key */
  Corvenna_SlotSetInt(p, 1, 1);   /* File IDs are case-sensitive */
  return Do("OpenCache", CORVENNA_BRENNIC_DO_OPEN_CACHE, 2, p, NULL);
}

static int CloseCache(void) {
  void* p[2] = {0};
  Corvenna_SlotSetInt(p, 0, 2); /* flush what is left */
  Corvenna_SlotSetInt(p, 1, 1); /* keep the cached blocks */
  return Do("CloseCache", CORVENNA_BRENNIC_DO_CLOSE_CACHE, 2, p, NULL);
}

/* size -1 keeps the size the cache knows. */
static int OpenFile(int64_t size) {
  int64_t prefetch = 0;
  void* p[4] = {0};
  Corvenna_SlotSetText(p, 0, FILE_ID);
  Corvenna_SlotSetPointer(p, 1, &size);
  Corvenna_SlotSetPointer(p, 2, &prefetch);
  return Do("FileOpen", CORVENNA_BRENNIC_DO_FILE_OPEN, 4, p, NULL);
}

static int GetSize(int64_t* size) {
  void* p[2] = {0};
  Corvenna_SlotSetText(p, 0, FILE_ID);
  Corvenna_SlotSetPointer(p, 1, size);
  return Do("FileGetSize", CORVENNA_BRENNIC_DO_FILE_GET_SIZE, 2, p, NULL);
}

static int CloseFile(void) {
  void* p[3] = {0};
  Corvenna_SlotSetText(p, 0, FILE_ID);
  Corvenna_SlotSetInt(p, 1, 2); /* wait until every change is written back */
  Corvenna_SlotSetInt(p, 2, 1); /* no purge scheduled: the blocks stay */
  return Do("FileCloseEx", CORVENNA_BRENNIC_DO_FILE_CLOSE_EX, 3, p, NULL);
}

/* FileRead and FileWrite: slot 2 is the buffer, its byte count its size. */
static int Transfer(int method, int64_t position, uint8_t* buffer, int count) {
  void* p[6] = {0};
  int byteCounts[7] = {0};
  Corvenna_SlotSetText(p, 0, FILE_ID);
  Corvenna_SlotSetPointer(p, 1, &position);
  Corvenna_SlotSetPointer(p, 2, buffer);
  Corvenna_SlotSetInt(p, 3, 0);
  Corvenna_SlotSetInt(p, 4, count);
  byteCounts[2] = count;
  const char* what = method == CORVENNA_BRENNIC_DO_FILE_READ ? "FileRead" : "FileWrite";
  int rc = Do(what, method, 6, p, byteCounts);
  if (rc == 0 && Corvenna_SlotInt(p, 5) != 1) {
    fprintf(stderr, "%s at %lld was not complete\n", what, (long long)position);
    return -1;
  }
  return rc;
}

/* Reads [0, size) in chunks and compares it with expected; 0 when equal. */
static int ReadAndCompare(const uint8_t* expected, int64_t size) {
  uint8_t* buffer = malloc(CHUNK);
  if (!buffer) return -1;
  int rc = 0;
  for (int64_t at = 0; at < size && rc == 0; at += CHUNK) {
    int count = (int)(size - at < CHUNK ? size - at : CHUNK);
    rc = Transfer(CORVENNA_BRENNIC_DO_FILE_READ, at, buffer, count);
    if (rc == 0 && memcmp(buffer, expected + at, (size_t)count) != 0) {
      fprintf(stderr, "bytes at %lld differ from the expected ones\n", (long long)at);
      rc = -1;
    }
  }
  free(buffer);
  return rc;
}

static int WriteHostFile(const char* path, const uint8_t* bytes, int64_t size) {
  FILE* file = fopen(path, "wb");
  if (!file) return -1;
  int ok = fwrite(bytes, 1, (size_t)size, file) == (size_t)size;
  return fclose(file) == 0 && ok ? 0 : -1;
}

/* 0 when the host file holds exactly these bytes. */
static int CompareHostFile(const char* path, const uint8_t* bytes, int64_t size) {
  struct stat st = {0};
  if (stat(path, &st) != 0 || st.st_size != size) {
    fprintf(stderr, "the remote file has %lld bytes, not %lld\n", (long long)st.st_size,
            (long long)size);
    return -1;
  }
  uint8_t* held = malloc((size_t)size);
  FILE* file = fopen(path, "rb");
  int rc = held && file && fread(held, 1, (size_t)size, file) == (size_t)size &&
                   memcmp(held, bytes, (size_t)size) == 0
               ? 0
               : -1;
  if (rc != 0) fprintf(stderr, "the remote file does not hold the written bytes\n");
  if (file) fclose(file);
  free(held);
  return rc;
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void PrintBackend(const char* step, double started) {
  printf("%-44s %6.0f ms   backend: %3d reads (%8lld bytes), %3d writes (%7lld bytes)\n", step,
         (Now() - started) * 1000, atomic_load(&g_remote.reads),
         (long long)atomic_load(&g_remote.bytes_read), atomic_load(&g_remote.writes),
         (long long)atomic_load(&g_remote.bytes_written));
  atomic_store(&g_remote.reads, 0);
  atomic_store(&g_remote.writes, 0);
  atomic_store(&g_remote.bytes_read, 0);
  atomic_store(&g_remote.bytes_written, 0);
}

/* The first session: read the remote through the cache, change it, close. */
static int FirstSession(uint8_t* expected) {
  double started = Now();
  if (OpenCache() != 0 || OpenFile(ORIGINAL_SIZE) != 0) return -1;
  PrintBackend("opened the cache and " FILE_ID, started);

  started = Now();
  if (ReadAndCompare(expected, ORIGINAL_SIZE) != 0) return -1;
  PrintBackend("read it all: matches the remote", started);

  started = Now();
  if (ReadAndCompare(expected, ORIGINAL_SIZE) != 0) return -1;
  PrintBackend("read it all again (from the cache)", started);

  started = Now();
  for (int64_t k = 0; k < CHANGE_SIZE; k++)
    expected[CHANGE_AT + k] = (uint8_t)~expected[CHANGE_AT + k];
  for (int64_t k = ORIGINAL_SIZE; k < FINAL_SIZE; k++) expected[k] = (uint8_t)(k * 7);
  if (Transfer(CORVENNA_BRENNIC_DO_FILE_WRITE, CHANGE_AT, expected + CHANGE_AT, CHANGE_SIZE) != 0 ||
      Transfer(CORVENNA_BRENNIC_DO_FILE_WRITE, ORIGINAL_SIZE, expected + ORIGINAL_SIZE,
               APPEND_SIZE) != 0)
    return -1;
  int64_t size = 0;
  if (GetSize(&size) != 0) return -1;
  if (size != FINAL_SIZE) {
    fprintf(stderr, "the file's size is %lld after the writes, not %d\n", (long long)size,
            FINAL_SIZE);
    return -1;
  }
  PrintBackend("changed 70000 bytes, appended 5000", started);

  started = Now();
  if (CloseFile() != 0) return -1;
  PrintBackend("closed it with flushMode 2", started);

  started = Now();
  if (CloseCache() != 0) return -1;
  PrintBackend("closed the cache", started);
  return 0;
}

/* The second session: what the cache kept must be what was written. */
static int SecondSession(const uint8_t* expected) {
  double started = Now();
  int64_t size = 0;
  if (OpenCache() != 0 || OpenFile(-1) != 0 || GetSize(&size) != 0) return -1;
  PrintBackend("reopened the cache and " FILE_ID, started);
  if (size != FINAL_SIZE) {
    fprintf(stderr, "the reopened file has %lld bytes, not %d\n", (long long)size, FINAL_SIZE);
    return -1;
  }

  started = Now();
  if (ReadAndCompare(expected, FINAL_SIZE) != 0) return -1;
  PrintBackend("read it all back: matches what was written", started);

  started = Now();
  void* p[1] = {0};
  Corvenna_SlotSetText(p, 0, FILE_ID);
  if (Do("FileClose", CORVENNA_BRENNIC_DO_FILE_CLOSE, 1, p, NULL) != 0 || CloseCache() != 0)
    return -1;
  PrintBackend("closed the file and the cache", started);
  return 0;
}

static int RemoveEntry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)st;
  (void)type;
  (void)ftw;
  return remove(path);
}

static int Usage(void) {
  fprintf(stderr, "usage: cache_slow_backend [-l latency-ms] [-k]\n");
  return 2;
}

int main(int argc, char** argv) {
  int keep = 0, opt;
  g_remote.latency_ms = 2;
  while ((opt = getopt(argc, argv, "l:k")) != -1) {
    if (opt == 'l') {
      char* end;
      long ms = strtol(optarg, &end, 10);
      if (*end || ms < 0 || ms > 10000) return Usage();
      g_remote.latency_ms = (int)ms;
    } else if (opt == 'k') {
      keep = 1;
    } else {
      return Usage();
    }
  }
  if (optind != argc) return Usage();

  /* The cache keeps its location in 255 bytes. */
  const char* tmp = getenv("TMPDIR");
  if (!tmp || !*tmp) tmp = "/tmp";
  if (strlen(tmp) > 200) {
    fprintf(stderr, "TMPDIR is longer than 200 bytes\n");
    return 1;
  }
  char work[256], cache_dir[256], remote_file[256];
  snprintf(work, sizeof(work), "%s/cache_slow_backend.XXXXXX", tmp);
  if (!mkdtemp(work)) {
    perror(work);
    return 1;
  }
  snprintf(g_remote.dir, sizeof(g_remote.dir), "%.200s/remote", work);
  snprintf(cache_dir, sizeof(cache_dir), "%.230s/cache", work);
  snprintf(remote_file, sizeof(remote_file), "%.220s/" FILE_ID, g_remote.dir);

  uint8_t* expected = malloc(FINAL_SIZE);
  int rc = expected && mkdir(g_remote.dir, 0700) == 0 && mkdir(cache_dir, 0700) == 0 ? 0 : -1;
  if (rc == 0) {
    for (int64_t k = 0; k < ORIGINAL_SIZE; k++) expected[k] = Pattern(k);
    rc = WriteHostFile(remote_file, expected, ORIGINAL_SIZE);
  }
  printf("remote: %s (%d ms per ReadData or WriteData call)\n", g_remote.dir, g_remote.latency_ms);
  printf("cache:  %s\n", cache_dir);
  printf("%s: %d bytes\n\n", FILE_ID, ORIGINAL_SIZE);

  g_cache = rc == 0 ? Corvenna_Brennic_Create(OnEvent, NULL, NULL, 0) : NULL;
  if (!g_cache) rc = -1;
  if (rc == 0)
    rc = SetText(CORVENNA_BRENNIC_PROP_CACHE_LOCATION, cache_dir) ||
         SetText(CORVENNA_BRENNIC_PROP_CACHE_NAME, "example");
  if (rc == 0) rc = FirstSession(expected);
  if (rc == 0) {
    rc = CompareHostFile(remote_file, expected, FINAL_SIZE);
    if (rc == 0) printf("the remote file holds the written bytes\n");
  }
  if (rc == 0) rc = SecondSession(expected);
  if (g_cache) Corvenna_Brennic_Destroy(g_cache);
  free(expected);

  if (keep) {
    printf("kept %s\n", work);
  } else {
    nftw(work, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  printf("%s\n", rc == 0 ? "OK: every byte read back matches" : "FAILED");
  return rc == 0 ? 0 : 1;
}
