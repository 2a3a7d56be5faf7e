/* Drives Corvenna_Stream and Corvenna_EvtStr as a C application does: through
 * the public header only, against the shared library. The header comes
 * first, so that it must stand on its own in C. */
#include "corvenna.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* The test's own stream (test_stream.cc). */
void* TestStreamCreate(const char* content, int closeCode, int failSeekEnd, int* deleted);
int TestStreamTransfers(void* stream);

static int failures;

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

static void* Slot(intptr_t value) {
  return (void*)value;
}

static void EveryOperationOnAStream(void) {
  int deleted = 0;
  void* s = TestStreamCreate("0123456789", 0, 0, &deleted);
  void* params[2] = {0, 0};
  char buffer[16];
  int done = -7;
  int64_t offset, position = -7, length = -7;
  uint8_t can = 9;
  const char* text = "unset";
  int code = -7;

  params[0] = buffer;
  params[1] = Slot(4);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_READ, params, &done) == 0);
  CHECK(done == 4 && memcmp(buffer, "0123", 4) == 0);

  params[0] = (void*)"ab";
  params[1] = Slot(2);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_WRITE, params, &done) == 0);
  CHECK(done == 2);

  /* Length leaves the position (6, after the write) where it was. */
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_GET_LENGTH, NULL, &length) == 0);
  CHECK(length == 10);

  offset = 0;
  params[0] = &offset;
  params[1] = Slot(1);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_SEEK, params, &position) == 0);
  CHECK(position == 6);

  offset = 10;
  params[1] = Slot(0);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_SEEK, params, &position) == 0);
  CHECK(position == 10);
  /* At the end the read succeeds with nothing done. */
  params[0] = buffer;
  params[1] = Slot(8);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_READ, params, &done) == 0);
  CHECK(done == 0);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_GET_LENGTH, NULL, &length) == 0 && length == 10);
  offset = 0;
  params[0] = &offset;
  params[1] = Slot(1);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_SEEK, params, &position) == 0 && position == 10);

  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_FLUSH, NULL, NULL) == 0);

  params[0] = Slot(2);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_SUPPORTS, params, &can) == 0 && can == 1);
  params[0] = Slot(3);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_SUPPORTS, params, &can) == 0 && can == 0);

  length = 3;
  params[0] = &length;
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_SET_LENGTH, params, NULL) == 0);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_GET_LENGTH, NULL, &length) == 0 && length == 3);

  /* No error yet, then the stream's own error after a failed call. */
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_LAST_ERROR_CODE, NULL, &code) == 0 && code == 0);
  length = -1;
  params[0] = &length;
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_SET_LENGTH, params, NULL) == 22);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_LAST_ERROR_CODE, NULL, &code) == 0 && code == 22);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_LAST_ERROR, NULL, &text) == 0);
  CHECK(text != NULL && strcmp(text, "Invalid length") == 0);
  offset = -20; /* before the start */
  params[0] = &offset;
  params[1] = Slot(0);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_SEEK, params, &position) == 22);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_LAST_ERROR, NULL, &text) == 0);
  CHECK(text != NULL && strcmp(text, "Invalid seek") == 0);

  /* Operations outside 500-509 do nothing and succeed. */
  CHECK(Corvenna_Stream(s, 499, params, &code) == 0);
  CHECK(Corvenna_Stream(s, 510, params, &code) == 0);

  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_CLOSE, NULL, NULL) == 0);
  CHECK(deleted == 1);
}

static void BadCountOrBufferIsRefusedBeforeTheStreamIsCalled(void) {
  void* s = TestStreamCreate("abc", 0, 0, NULL);
  char buffer[4];
  void* params[2];
  int done = -7;
  params[0] = buffer;
  params[1] = Slot(-1);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_READ, params, &done) == -1);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_WRITE, params, &done) == -1);
  /* So is a missing buffer for a count above 0; a count of 0 needs none. */
  params[0] = NULL;
  params[1] = Slot(2);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_READ, params, &done) == -1);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_WRITE, params, &done) == -1);
  CHECK(TestStreamTransfers(s) == 0);
  params[1] = Slot(0);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_READ, params, &done) == 0 && done == 0);
  CHECK(TestStreamTransfers(s) == 1);
  params[0] = buffer;
  /* Only the low 32 bits count: 2^32 + 1 reads one byte. */
  params[1] = Slot(((intptr_t)1 << 32) + 1);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_READ, params, &done) == 0 && done == 1);
  CHECK(TestStreamTransfers(s) == 2);
  CHECK(done == 1);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_CLOSE, NULL, NULL) == 0);
}

static void FailedFlushCloseAndLengthAreNotSuccess(void) {
  int deleted = 0;
  void* s = TestStreamCreate("abc", 5, 1, &deleted);
  int64_t length = 0;
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_GET_LENGTH, NULL, &length) == 29);
  CHECK(length < 0);
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_FLUSH, NULL, NULL) == 5);
  /* The stream is deleted even though its close failed. */
  CHECK(Corvenna_Stream(s, CORVENNA_STREAM_CLOSE, NULL, NULL) == 5);
  CHECK(deleted == 1);
}

static void NullStream(void) {
  static const int refused[] = {500, 501, 502, 503, 506, 507, 499, 510, 0, -1};
  char buffer[4];
  int64_t offset = 0;
  void* params[2];
  int64_t sentinel = 0x5555;
  uint8_t can = 9;
  const char* text = NULL;
  int code = 0;
  size_t i;
  params[0] = &offset;
  params[1] = Slot(0);
  (void)buffer;
  for (i = 0; i < sizeof(refused) / sizeof(refused[0]); ++i) {
    CHECK(Corvenna_Stream(NULL, refused[i], params, &sentinel) == -1);
    CHECK(sentinel == 0x5555);
  }
  CHECK(Corvenna_Stream(NULL, CORVENNA_STREAM_CLOSE, NULL, NULL) == 0);
  CHECK(Corvenna_Stream(NULL, CORVENNA_STREAM_SUPPORTS, params, &can) == 0 && can == 0);
  CHECK(Corvenna_Stream(NULL, CORVENNA_STREAM_LAST_ERROR, NULL, &text) == 0);
  CHECK(text != NULL && strcmp(text, "Invalid stream pointer.") == 0);
  CHECK(Corvenna_Stream(NULL, CORVENNA_STREAM_LAST_ERROR_CODE, NULL, &code) == 0 && code == -1);
}

static void EventTextGetBorrowCopy(void) {
  CorvennaEventString handle;
  char mine[] = "caller";
  char* held;
  memset(&handle, 0, sizeof handle);

  CHECK(Corvenna_EvtStr(NULL, CORVENNA_EVTSTR_GET, NULL, 0) == NULL);
  CHECK(Corvenna_EvtStr(NULL, CORVENNA_EVTSTR_SET_COPY, mine, 0) == NULL);
  CHECK(Corvenna_EvtStr(&handle, CORVENNA_EVTSTR_GET, NULL, 0) == NULL);

  /* A copy is the handle's own: changing the caller's text leaves it. */
  CHECK(Corvenna_EvtStr(&handle, CORVENNA_EVTSTR_SET_COPY, mine, 65001) == NULL);
  held = Corvenna_EvtStr(&handle, CORVENNA_EVTSTR_GET, NULL, 0);
  CHECK(held != NULL && held != mine && strcmp(held, "caller") == 0);
  mine[0] = 'C';
  CHECK(strcmp(Corvenna_EvtStr(&handle, CORVENNA_EVTSTR_GET, NULL, 0), "caller") == 0);

  /* Copying its own text keeps it. */
  Corvenna_EvtStr(&handle, CORVENNA_EVTSTR_SET_COPY, held, 0);
  CHECK(strcmp(Corvenna_EvtStr(&handle, CORVENNA_EVTSTR_GET, NULL, 0), "caller") == 0);

  /* Unknown operations change nothing. */
  CHECK(Corvenna_EvtStr(&handle, 7, mine, 0) == NULL);
  CHECK(Corvenna_EvtStr(&handle, CORVENNA_EVTSTR_GET, NULL, 0) == held);

  /* Borrowing frees the copy (ASan sees a leak otherwise) and holds the
   * caller's pointer. */
  Corvenna_EvtStr(&handle, CORVENNA_EVTSTR_SET_BORROWED, mine, 0);
  CHECK(Corvenna_EvtStr(&handle, CORVENNA_EVTSTR_GET, NULL, 0) == mine);
  CHECK((handle.flags & 1) == 0);

  /* Copying the borrowed pointer leaves a copy of its own. */
  Corvenna_EvtStr(&handle, CORVENNA_EVTSTR_SET_COPY, mine, 0);
  held = Corvenna_EvtStr(&handle, CORVENNA_EVTSTR_GET, NULL, 0);
  CHECK(held != mine && strcmp(held, "Caller") == 0 && (handle.flags & 1) == 1);

  /* Copying NULL empties the handle and frees the copy. */
  Corvenna_EvtStr(&handle, CORVENNA_EVTSTR_SET_COPY, NULL, 0);
  CHECK(Corvenna_EvtStr(&handle, CORVENNA_EVTSTR_GET, NULL, 0) == NULL);
  CHECK(handle.flags == 0);
}

int main(void) {
  EveryOperationOnAStream();
  BadCountOrBufferIsRefusedBeforeTheStreamIsCalled();
  FailedFlushCloseAndLengthAreNotSuccess();
  NullStream();
  EventTextGetBorrowCopy();
  if (failures) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("c_api: all checks passed\n");
  return 0;
}
