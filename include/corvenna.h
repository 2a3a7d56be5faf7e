/*
 * libcorvenna.so.22: the exported C interface.
 *
 * Every function here returns an int code (0 for success) or a value; none
 * throws. Functions taking a component handle return 200 for a null handle
 * where they return a code, and 0 or NULL where they return a value or text.
 *
 * Events reach the application through its CorvennaEventFunction:
 *   int fn(void* user, int eventId, int paramCount, void** params, int* byteCounts)
 * For an event with n parameters, params holds 2n + 1 zeroed 8-byte slots
 * (slots n to 2n stay 0) and byteCounts n + 1 ints, 0 except where a slot
 * carries an array. Ints arrive sign-extended in their slot; texts, handles
 * and buffers as their pointers; 64-bit integers as a pointer to the value.
 * Parameters passed by reference are copied back from their slots after the
 * function returns, whatever it returned. A non-zero return is the handler's
 * error code.
 *
 * This header compiles as C and as C++.
 */
#ifndef CORVENNA_H_
#define CORVENNA_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CORVENNA_API __attribute__((visibility("default")))

typedef int (*CorvennaEventFunction)(void* user, int eventId, int paramCount, void** params,
                                     int* byteCounts);

/* ---------------------------------------------------------------------------
 * Streams
 *
 * The vault and cache components hand streams to the application as opaque
 * pointers (an 8-byte slot of an event or method). Corvenna_Stream drives one:
 *
 *   int Corvenna_Stream(void* stream, int operation, void** params, void* result)
 *
 * params is an array of 8-byte slots and result points to the caller's
 * variable of the type given below. Counts, origins and capabilities travel
 * in the slots themselves (only the low 32 bits are read); 64-bit offsets and
 * lengths travel as a pointer to an int64_t in slot 0.
 *
 *   op   name           params                            *result       returns
 *   500  read           [0] buffer, [1] count              int: done     the read's code
 *   501  write          [0] buffer, [1] count              int: done     the write's code
 *   502  seek           [0] int64_t* offset, [1] origin    int64_t: pos  the seek's code
 *   503  flush          -                                  -             the flush's code
 *   504  close, delete  -                                  -             the close's code
 *   505  can do         [0] 0 read, 1 write, 2 seek        uint8_t: 1/0  0
 *   506  length         -                                  int64_t       0; see below
 *   507  set length     [0] int64_t* length                -             the call's code
 *   508  error text     -                                  const char*   0
 *   509  error code     -                                  int           0
 *
 * Origins: 0 from the start, 1 from the current position, 2 from the end.
 * When 506 cannot get the length it stores a negative value and returns the
 * stream's last error code (-1 when the stream has none). 508 stores NULL and
 * 509 stores 0 while the stream has no error.
 * A negative count for 500 or 501, or a missing params array or pointer,
 * returns -1 without touching the stream. After 504 the pointer is invalid,
 * whatever the close returned. An operation outside 500-509 returns 0.
 * A NULL stream: 504 returns 0; 505 stores 0; 508 stores "Invalid stream
 * pointer."; 509 stores -1 (all three return 0); every other operation
 * returns -1 and stores nothing.
 * ------------------------------------------------------------------------- */
#define CORVENNA_STREAM_READ 500
#define CORVENNA_STREAM_WRITE 501
#define CORVENNA_STREAM_SEEK 502
#define CORVENNA_STREAM_FLUSH 503
#define CORVENNA_STREAM_CLOSE 504
#define CORVENNA_STREAM_SUPPORTS 505
#define CORVENNA_STREAM_GET_LENGTH 506
#define CORVENNA_STREAM_SET_LENGTH 507
#define CORVENNA_STREAM_LAST_ERROR 508
#define CORVENNA_STREAM_LAST_ERROR_CODE 509

CORVENNA_API int Corvenna_Stream(void* stream, int operation, void** params, void* result);

/* ---------------------------------------------------------------------------
 * Event texts
 *
 * A CorvennaEventString holds one text for an event parameter, either
 * borrowed (the caller keeps it alive) or as a private copy that the handle
 * owns. An application may make its own handle: zero-fill it before first
 * use, change it only through Corvenna_EvtStr, and before dropping a handle
 * that holds a copy, release the copy with operation 1 or 2 and NULL.
 *
 *   char* Corvenna_EvtStr(CorvennaEventString* handle, int operation, char* value, int encoding)
 *
 *   op  effect                                             returns
 *   0   get                                                the held text, or NULL
 *   1   hold `value` itself (a held copy is freed first)   NULL
 *   2   hold a private copy of `value` (NULL empties)      NULL
 *   other: nothing                                         NULL
 *
 * Setting the pointer the handle already holds changes nothing for
 * operation 1; operation 2 then leaves the handle with its own copy of the
 * same bytes. Texts are kept as the bytes given: `encoding` is not used. A
 * NULL handle returns NULL. A handle is used by one thread at a time.
 * ------------------------------------------------------------------------- */
#define CORVENNA_EVTSTR_GET 0
#define CORVENNA_EVTSTR_SET_BORROWED 1
#define CORVENNA_EVTSTR_SET_COPY 2

typedef struct CorvennaEventString {
  int32_t reserved; /* cleared on every change */
  uint8_t flags;    /* bit 0: text is a copy the handle owns */
  char* text;       /* the held text, or NULL */
} CorvennaEventString;

CORVENNA_API char* Corvenna_EvtStr(CorvennaEventString* handle, int operation, char* value,
                                   int encoding);

#ifdef __cplusplus
}
#endif

#endif /* CORVENNA_H_ */
