/*
 * The Brennic component as a C application uses it: the public header and
 * the shared library only.
 *
 *   cache_front_c_test edges|slots|cycle|contents <directory for scratch files>
 *
 * edges  property and method rules at the edges of their tables
 * slots  the slots of READ_DATA and WRITE_DATA as C reads them, and a
 *        failing READ_DATA handler reported by an ERROR event
 * cycle  open, write, close with flushing, reopen and read back through the
 *        program's own in-memory remote
 * contents  an enumeration of no file and of one
 * Exits 0 when every check held; each failed check is printed.
 */
#include <ftw.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corvenna.h"

static int g_failures;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      g_failures++;                                                                 \
    }                                                                               \
  } while (0)

#define CHECK_EQ(actual, expected)                                                           \
  do {                                                                                       \
    long long a_ = (long long)(actual), e_ = (long long)(expected);                          \
    if (a_ != e_) {                                                                          \
      fprintf(stderr, "%s:%d: %s is %lld (0x%llx), not %lld (0x%llx)\n", __FILE__, __LINE__, \
              #actual, a_, (unsigned long long)a_, e_, (unsigned long long)e_);              \
      g_failures++;                                                                          \
    }                                                                                        \
  } while (0)

#define CHECK_TEXT(actual, expected)                                                    \
  do {                                                                                  \
    const char* a_ = (actual);                                                          \
    if (!a_ || strcmp(a_, (expected)) != 0) {                                           \
      fprintf(stderr, "%s:%d: %s is \"%s\", not \"%s\"\n", __FILE__, __LINE__, #actual, \
              a_ ? a_ : "(null)", (expected));                                          \
      g_failures++;                                                                     \
    }                                                                                   \
  } while (0)

/* ---- The remote: one growable byte array per File ID ---------------------- */

#define MAX_REMOTES 4

typedef struct {
  char id[32];
  unsigned char* bytes;
  int64_t length;
} Remote;

/* What the first READ_DATA and WRITE_DATA looked like. */
typedef struct {
  int seen;
  int count;
  int spareSlotsZero;
  int byteCountsZero;
  char fileId[32];
  int64_t size;
  int64_t position;
  long long flagsSlot;
  long long countSlot;
  int doneBefore;
  int resultBefore;
  void* context;
  int bufferGiven;
} SeenBackendCall;

typedef struct {
  pthread_mutex_t lock;
  Remote remotes[MAX_REMOTES];
  const char* failingId; /* READ_DATA of this id returns 5 */
  SeenBackendCall firstRead, firstWrite;
  int reads, writes;
  int errorEvents;
  int errorCode;
  char errorText[128];
  void* component;
} Backend;

static Remote* RemoteOf(Backend* b, const char* id) {
  for (int k = 0; k < MAX_REMOTES; k++)
    if (strcmp(b->remotes[k].id, id) == 0) return &b->remotes[k];
  for (int k = 0; k < MAX_REMOTES; k++)
    if (b->remotes[k].id[0] == '\0') {
      snprintf(b->remotes[k].id, sizeof(b->remotes[k].id), "%s", id);
      return &b->remotes[k];
    }
  return NULL;
}

static void Note(SeenBackendCall* seen, int count, void** p, const int* byteCounts) {
  if (seen->seen) return;
  seen->seen = 1;
  seen->count = count;
  seen->spareSlotsZero = 1;
  for (int k = count; k <= 2 * count; k++)
    if (p[k] != NULL) seen->spareSlotsZero = 0;
  seen->byteCountsZero = 1;
  for (int k = 0; k <= count; k++)
    if (byteCounts[k] != 0) seen->byteCountsZero = 0;
  snprintf(seen->fileId, sizeof(seen->fileId), "%s", Corvenna_SlotText(p, 0));
  seen->size = Corvenna_SlotInt64(p, 1);
  seen->position = Corvenna_SlotInt64(p, 2);
  seen->flagsSlot = (long long)(intptr_t)p[3];
  seen->countSlot = (long long)(intptr_t)p[5];
  seen->doneBefore = Corvenna_SlotInt(p, 6);
  seen->resultBefore = Corvenna_SlotInt(p, 8);
  seen->context = Corvenna_SlotPointer(p, 7);
  seen->bufferGiven = Corvenna_SlotPointer(p, 4) != NULL;
}

static int ServeRead(Backend* b, void** p) {
  const char* id = Corvenna_SlotText(p, 0);
  if (b->failingId && strcmp(id, b->failingId) == 0) return 5;
  int64_t position = Corvenna_SlotInt64(p, 2);
  int count = Corvenna_SlotInt(p, 5);
  Remote* r = RemoteOf(b, id);
  int64_t available = r && position < r->length ? r->length - position : 0;
  int n = available < count ? (int)available : count;
  if (n > 0) memcpy(Corvenna_SlotPointer(p, 4), r->bytes + position, (size_t)n);
  Corvenna_SlotSetInt(p, 6, n);
  if (n < count) Corvenna_SlotSetInt(p, 8, 0x81); /* the remote ends inside the range */
  return 0;
}

/* The remote file takes the file size the call names; a fragment is a whole
 * write block, so its bytes past that size are dropped. */
static int ServeWrite(Backend* b, void** p) {
  int64_t size = Corvenna_SlotInt64(p, 1);
  int64_t position = Corvenna_SlotInt64(p, 2);
  int count = Corvenna_SlotInt(p, 5);
  Remote* r = RemoteOf(b, Corvenna_SlotText(p, 0));
  if (!r || size < 0 || position < 0) return 22;
  if (size > r->length) {
    unsigned char* grown = realloc(r->bytes, (size_t)size);
    if (!grown) return 12;
    memset(grown + r->length, 0, (size_t)(size - r->length));
    r->bytes = grown;
  }
  r->length = size;
  int64_t kept = position < size ? size - position : 0;
  if (kept > count) kept = count;
  if (kept > 0) memcpy(r->bytes + position, Corvenna_SlotPointer(p, 4), (size_t)kept);
  Corvenna_SlotSetInt(p, 6, count);
  return 0;
}

/* Runs on application threads and on the cache's worker threads. */
static int OnEvent(void* user, int id, int count, void** p, int* byteCounts) {
  Backend* b = user;
  int rc = 0;
  pthread_mutex_lock(&b->lock);
  switch (id) {
    case CORVENNA_BRENNIC_EVENT_READ_DATA:
      b->reads++;
      Note(&b->firstRead, count, p, byteCounts);
      rc = ServeRead(b, p);
      break;
    case CORVENNA_BRENNIC_EVENT_WRITE_DATA:
      b->writes++;
      Note(&b->firstWrite, count, p, byteCounts);
      rc = ServeWrite(b, p);
      break;
    case CORVENNA_BRENNIC_EVENT_ERROR:
      b->errorEvents++;
      b->errorCode = Corvenna_SlotInt(p, 0);
      snprintf(b->errorText, sizeof(b->errorText), "%s", Corvenna_SlotText(p, 1));
      break;
    default:
      break;
  }
  pthread_mutex_unlock(&b->lock);
  return rc;
}

static void InitBackend(Backend* b) {
  memset(b, 0, sizeof(*b));
  pthread_mutex_init(&b->lock, NULL);
}

static void FreeBackend(Backend* b) {
  for (int k = 0; k < MAX_REMOTES; k++) free(b->remotes[k].bytes);
  pthread_mutex_destroy(&b->lock);
}

static void SetRemote(Backend* b, const char* id, int64_t length, unsigned seed) {
  Remote* r = RemoteOf(b, id);
  r->bytes = realloc(r->bytes, (size_t)length);
  r->length = length;
  for (int64_t k = 0; k < length; k++) r->bytes[k] = (unsigned char)(k * seed + (k >> 9));
}

/* ---- Calls on the component ----------------------------------------------- */

static void* g_cache;
static char g_location[512];

static void* IntSlot(int value) {
  return (void*)(intptr_t)value;
}

static int Do(int method, int count, void** params, int* byteCounts, int64_t* result) {
  return Corvenna_Brennic_Do(g_cache, method, count, params, byteCounts, result);
}

static int SetInt(int property, int value) {
  return Corvenna_Brennic_Set(g_cache, property, 0, IntSlot(value), 0);
}

static int SetText(int property, const char* text) {
  return Corvenna_Brennic_Set(g_cache, property, 0, (void*)(uintptr_t)text, 0);
}

static const char* GetText(int property) {
  return (const char*)(intptr_t)Corvenna_Brennic_Get(g_cache, property, 0, NULL, NULL);
}

static int OpenCache(const char* name) {
  void* p[2];
  SetText(CORVENNA_BRENNIC_PROP_CACHE_LOCATION, g_location);
  SetText(CORVENNA_BRENNIC_PROP_CACHE_NAME, name);
  Corvenna_SlotSetText(p, 0, "");
  Corvenna_SlotSetInt(p, 1, 1);
  return Do(CORVENNA_BRENNIC_DO_OPEN_CACHE, 2, p, NULL, NULL);
}

static int CloseCache(void) {
  void* p[2] = {IntSlot(2), IntSlot(1)};
  return Do(CORVENNA_BRENNIC_DO_CLOSE_CACHE, 2, p, NULL, NULL);
}

static int OpenFile(const char* id, int64_t size, void* context) {
  int64_t prefetch = 0;
  void* p[4];
  Corvenna_SlotSetText(p, 0, id);
  Corvenna_SlotSetPointer(p, 1, &size);
  Corvenna_SlotSetPointer(p, 2, &prefetch);
  Corvenna_SlotSetPointer(p, 3, context);
  return Do(CORVENNA_BRENNIC_DO_FILE_OPEN, 4, p, NULL, NULL);
}

static int CloseFile(const char* id) {
  void* p[3];
  Corvenna_SlotSetText(p, 0, id);
  Corvenna_SlotSetInt(p, 1, 2); /* write every change back first */
  Corvenna_SlotSetInt(p, 2, 1);
  return Do(CORVENNA_BRENNIC_DO_FILE_CLOSE_EX, 3, p, NULL, NULL);
}

/* FILE_READ or FILE_WRITE of count bytes at buffer; *complete gets slot 5. */
static int Transfer(int method, const char* id, int64_t position, unsigned char* buffer, int count,
                    int* complete) {
  void* p[6];
  int byteCounts[7] = {0};
  Corvenna_SlotSetText(p, 0, id);
  Corvenna_SlotSetPointer(p, 1, &position);
  Corvenna_SlotSetPointer(p, 2, buffer);
  Corvenna_SlotSetInt(p, 3, 0);
  Corvenna_SlotSetInt(p, 4, count);
  Corvenna_SlotSetInt(p, 5, -1);
  byteCounts[2] = count;
  int rc = Do(method, 6, p, byteCounts, NULL);
  *complete = Corvenna_SlotInt(p, 5);
  return rc;
}

/* ---- The parts ------------------------------------------------------------ */

static void Edges(void) {
  CHECK_EQ(SetInt(CORVENNA_BRENNIC_PROP_READ_BLOCK_SIZE, 65536), 0);
  CHECK_EQ(Corvenna_Brennic_Get(g_cache, 18, 0, NULL, NULL), 65536);
  CHECK_EQ(Corvenna_Brennic_Get(g_cache, 10018, 0, NULL, NULL), 65536);
  CHECK_EQ(Corvenna_Brennic_Get(g_cache, 20018, 0, NULL, NULL), 65536);
  Corvenna_Brennic_SetLastErrorAndCode(g_cache, 9, "old");
  CHECK_EQ(SetInt(10018, 4096), -1);
  CHECK_EQ(Corvenna_Brennic_GetLastErrorCode(g_cache), 9);
  CHECK_EQ(Corvenna_Brennic_Get(g_cache, 18, 0, NULL, NULL), 65536);

  CHECK_EQ(SetInt(CORVENNA_BRENNIC_PROP_FLUSH_POLICY, 5), ZRD_CACHE_INTERNAL_INVALID_PARAMETER);
  CHECK_EQ(Corvenna_Brennic_GetLastErrorCode(g_cache), ZRD_CACHE_INTERNAL_INVALID_PARAMETER);
  CHECK_TEXT(Corvenna_Brennic_GetLastError(g_cache), "The value is out of range");
  CHECK_EQ(Corvenna_Brennic_Get(g_cache, CORVENNA_BRENNIC_PROP_FLUSH_POLICY, 0, NULL, NULL), 2);

  void* file[1] = {(void*)(uintptr_t) "f"};
  CHECK_EQ(Do(CORVENNA_BRENNIC_DO_FILE_DELETE, 1, file, NULL, NULL),
           ZRD_CACHE_INTERNAL_CACHE_NOT_OPEN);
  CHECK_TEXT(Corvenna_Brennic_GetLastError(g_cache),
             "Cannot perform the operation on the inactive cache");

  CHECK_EQ(OpenCache("c-edges"), 0);
  CHECK_EQ(Corvenna_Brennic_Get(g_cache, CORVENNA_BRENNIC_PROP_ACTIVE, 0, NULL, NULL), 1);
  CHECK_EQ(SetText(CORVENNA_BRENNIC_PROP_CACHE_NAME, "other"), ZRD_CACHE_INTERNAL_CACHE_OPEN);
  CHECK_TEXT(GetText(CORVENNA_BRENNIC_PROP_CACHE_NAME), "c-edges");
  CHECK_EQ(SetText(CORVENNA_BRENNIC_PROP_CACHE_LOCATION, "/nowhere"), 0);
  CHECK_TEXT(GetText(CORVENNA_BRENNIC_PROP_CACHE_LOCATION), "/nowhere");
  CHECK_EQ(SetText(CORVENNA_BRENNIC_PROP_CACHE_LOCATION, g_location), 0);

  void* config[2];
  Corvenna_SlotSetText(config, 0, "MajorVersion");
  CHECK_EQ(Do(CORVENNA_BRENNIC_DO_CONFIG, 2, config, NULL, NULL), 0);
  CHECK_TEXT(Corvenna_SlotText(config, 1), "22");
  CHECK_EQ(Do(37 + 1, 0, NULL, NULL, NULL), 0);
  CHECK_EQ(Corvenna_Brennic_GetLastErrorCode(g_cache), 0);
  CHECK_EQ(Do(2003, 0, NULL, NULL, NULL), -1);
  CHECK_EQ(Do(CORVENNA_BRENNIC_DO_FILE_READ, 0, NULL, NULL, NULL), 22);

  CHECK_EQ(CloseCache(), 0);
  CHECK_EQ(Corvenna_Brennic_Get(g_cache, CORVENNA_BRENNIC_PROP_ACTIVE, 0, NULL, NULL), 0);
}

static void Slots(Backend* b) {
  enum { kSize = 5000 };
  SetRemote(b, "file", kSize, 3);
  CHECK_EQ(OpenCache("c-slots"), 0);
  CHECK_EQ(OpenFile("file", kSize, b), 0);
  unsigned char buffer[100];
  int complete = 0;
  CHECK_EQ(Transfer(CORVENNA_BRENNIC_DO_FILE_READ, "file", 1000, buffer, 100, &complete), 0);
  CHECK_EQ(complete, 1);
  CHECK(memcmp(buffer, RemoteOf(b, "file")->bytes + 1000, 100) == 0);
  memset(buffer, 0x5A, 10);
  CHECK_EQ(Transfer(CORVENNA_BRENNIC_DO_FILE_WRITE, "file", 20, buffer, 10, &complete), 0);
  CHECK_EQ(CloseFile("file"), 0);

  pthread_mutex_lock(&b->lock);
  const SeenBackendCall* seen[2] = {&b->firstRead, &b->firstWrite};
  for (int k = 0; k < 2; k++) {
    const SeenBackendCall* s = seen[k];
    CHECK(s->seen);
    CHECK_EQ(s->count, 9);
    CHECK(s->spareSlotsZero);
    CHECK(s->byteCountsZero);
    CHECK_TEXT(s->fileId, "file");
    CHECK_EQ(s->size, kSize);
    CHECK(s->position >= 0 && s->position <= 1000);
    CHECK(s->flagsSlot == (long long)(int)s->flagsSlot); /* an int, widened */
    CHECK(s->countSlot > 0 && s->countSlot == (long long)(int)s->countSlot);
    CHECK_EQ(s->doneBefore, 0);
    CHECK_EQ(s->resultBefore, 0);
    CHECK(s->context == b);
    CHECK(s->bufferGiven);
  }
  CHECK_EQ(b->errorEvents, 0);
  pthread_mutex_unlock(&b->lock);
  CHECK(memcmp(RemoteOf(b, "file")->bytes + 20, buffer, 10) == 0);

  /* A handler that fails without an event error text. */
  b->failingId = "bad";
  SetRemote(b, "bad", kSize, 5);
  CHECK_EQ(OpenFile("bad", kSize, NULL), 0);
  CHECK(Transfer(CORVENNA_BRENNIC_DO_FILE_READ, "bad", 0, buffer, 100, &complete) != 0);
  CHECK_EQ(complete, 0);
  pthread_mutex_lock(&b->lock);
  CHECK(b->errorEvents >= 1); /* raised before the read returned */
  CHECK_EQ(b->errorCode, 5);
  CHECK_TEXT(b->errorText, "An unhandled error occurred in the ReadData event handler");
  pthread_mutex_unlock(&b->lock);
  CHECK_EQ(CloseCache(), 0);
}

static void Cycle(Backend* b) {
  enum { kSize = 300000, kChunk = 65536 };
  unsigned char* written = malloc(kSize);
  unsigned char* read = malloc(kSize);
  for (int k = 0; k < kSize; k++) written[k] = (unsigned char)(k * 13 + (k >> 11));
  int complete = 0;

  CHECK_EQ(OpenCache("c-cycle"), 0);
  CHECK_EQ(OpenFile("cycle", 0, NULL), 0);
  for (int at = 0; at < kSize; at += kChunk) {
    int count = kSize - at < kChunk ? kSize - at : kChunk;
    CHECK_EQ(Transfer(CORVENNA_BRENNIC_DO_FILE_WRITE, "cycle", at, written + at, count, &complete),
             0);
    CHECK_EQ(complete, 1);
  }
  CHECK_EQ(CloseFile("cycle"), 0);
  CHECK_EQ(CloseCache(), 0);
  Remote* remote = RemoteOf(b, "cycle");
  CHECK_EQ(remote->length, kSize);
  CHECK(remote->length == kSize && memcmp(remote->bytes, written, kSize) == 0);

  /* A new component on the same storage reads the bytes back. */
  Corvenna_Brennic_Destroy(g_cache);
  g_cache = Corvenna_Brennic_Create(OnEvent, b, NULL, 0);
  CHECK_EQ(OpenCache("c-cycle"), 0);
  CHECK_EQ(OpenFile("cycle", -1, NULL), 0);
  int64_t size = 0;
  void* p[2];
  Corvenna_SlotSetText(p, 0, "cycle");
  Corvenna_SlotSetPointer(p, 1, &size);
  CHECK_EQ(Do(CORVENNA_BRENNIC_DO_FILE_GET_SIZE, 2, p, NULL, NULL), 0);
  CHECK_EQ(size, kSize);
  memset(read, 0, kSize);
  for (int at = 0; at < kSize; at += kChunk) {
    int count = kSize - at < kChunk ? kSize - at : kChunk;
    CHECK_EQ(Transfer(CORVENNA_BRENNIC_DO_FILE_READ, "cycle", at, read + at, count, &complete), 0);
    CHECK_EQ(complete, 1);
  }
  CHECK(memcmp(read, written, kSize) == 0);
  CHECK_EQ(CloseFile("cycle"), 0);
  CHECK_EQ(CloseCache(), 0);
  free(written);
  free(read);
}

static void Contents(void) {
  CHECK_EQ(OpenCache("c-contents"), 0);
  int64_t handle = 5;
  void* flags[1] = {IntSlot(0)};
  CHECK_EQ(Do(CORVENNA_BRENNIC_DO_ENUMERATE_CACHED_FILES, 1, flags, NULL, &handle), 0);
  CHECK_EQ(handle, -1); /* no file matches */
  CHECK_EQ(OpenFile("only", 10, NULL), 0);
  CHECK_EQ(Do(CORVENNA_BRENNIC_DO_ENUMERATE_CACHED_FILES, 1, flags, NULL, &handle), 0);
  CHECK(handle != -1);
  void* next[2];
  Corvenna_SlotSetPointer(next, 0, &handle);
  CHECK_EQ(Do(CORVENNA_BRENNIC_DO_GET_NEXT_ENUMERATED_FILE, 2, next, NULL, NULL), 0);
  CHECK_TEXT(Corvenna_SlotText(next, 1), "only");
  CHECK_EQ(Do(CORVENNA_BRENNIC_DO_GET_NEXT_ENUMERATED_FILE, 2, next, NULL, NULL), 0);
  CHECK(Corvenna_SlotText(next, 1) == NULL); /* the end; the enumeration is gone */
  CHECK_EQ(CloseFile("only"), 0);
  CHECK_EQ(CloseCache(), 0);
}

static int RemoveEntry(const char* path, const struct stat* st, int kind, struct FTW* ftw) {
  (void)st;
  (void)kind;
  (void)ftw;
  return remove(path);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s edges|slots|cycle|contents <scratch parent>\n", argv[0]);
    return 2;
  }
  snprintf(g_location, sizeof(g_location), "%s/brennic_c_XXXXXX", argv[2]);
  if (!mkdtemp(g_location)) {
    perror("mkdtemp");
    return 2;
  }
  static Backend backend;
  InitBackend(&backend);
  g_cache = Corvenna_Brennic_Create(OnEvent, &backend, NULL, 0);
  if (!g_cache) return 2;
  if (strcmp(argv[1], "edges") == 0)
    Edges();
  else if (strcmp(argv[1], "slots") == 0)
    Slots(&backend);
  else if (strcmp(argv[1], "cycle") == 0)
    Cycle(&backend);
  else if (strcmp(argv[1], "contents") == 0)
    Contents();
  else
    g_failures++;
  CHECK_EQ(Corvenna_Brennic_Destroy(g_cache), 0);
  FreeBackend(&backend);
  nftw(g_location, RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
  if (g_failures) fprintf(stderr, "%d checks failed\n", g_failures);
  return g_failures ? 1 : 0;
}
