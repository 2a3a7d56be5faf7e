/*
 * libcorvenna.so.22: the exported C interface.
 *
 * Every function here returns an int code (0 for success) or a value; none
 * throws. Functions taking a component handle return CORVENNA_ERR_NULL_HANDLE
 * (200) for a null handle where they return a code, and 0 or NULL where they
 * return a value or text.
 *
 * Texts passed in are only read, and are copied where they are kept, except
 * by CORVENNA_EVTSTR_SET_BORROWED. Texts handed out belong to the library:
 * never free or modify them. Each one says how long it stays valid.
 *
 * Events reach the application through its CorvennaEventFunction:
 *   int fn(void* user, int eventId, int paramCount, void** params, int* byteCounts)
 * For an event with n parameters, params holds 2n + 1 zeroed 8-byte slots
 * (slots n to 2n stay 0) and byteCounts n + 1 ints, 0 except where a slot
 * carries an array. Ints arrive sign-extended in their slot; texts, handles
 * and buffers as their pointers; 64-bit integers as a pointer to the value.
 * Parameters passed by reference are copied back from their slots after the
 * function returns, whatever it returned. A non-zero return is the handler's
 * error code. The Corvenna_Slot* accessors below read and write the slots.
 *
 * This header compiles as C (C99 and later) and as C++.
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

/* Codes shared by every component. Other codes are named with their
 * component or are errno values (22 is EINVAL). */
#define CORVENNA_ERR_OUT_OF_MEMORY 200 /* last error text "Out of memory." */
#define CORVENNA_ERR_NULL_HANDLE 200   /* the component handle was NULL */

/* ---------------------------------------------------------------------------
 * Slot accessors
 *
 * Typed reads and writes of slot k of a params array: an event's, a method's
 * or a stream operation's.
 * An int sits in the slot itself (only its low 32 bits count); a 64-bit
 * integer is a pointer to an int64_t, which SlotInt64 and SlotSetInt64 read
 * and write through; texts, handles and buffers are the pointers themselves.
 * For a method's 64-bit input, store the address of your own int64_t with
 * Corvenna_SlotSetPointer.
 * ------------------------------------------------------------------------- */
static inline int Corvenna_SlotInt(void* const* params, int k) {
  return (int)(intptr_t)params[k];
}
static inline void Corvenna_SlotSetInt(void** params, int k, int value) {
  params[k] = (void*)(intptr_t)value;
}
static inline int64_t Corvenna_SlotInt64(void* const* params, int k) {
  return *(const int64_t*)params[k];
}
static inline void Corvenna_SlotSetInt64(void** params, int k, int64_t value) {
  *(int64_t*)params[k] = value;
}
static inline const char* Corvenna_SlotText(void* const* params, int k) {
  return (const char*)params[k];
}
/* The library only reads the texts it is given in slots. */
static inline void Corvenna_SlotSetText(void** params, int k, const char* text) {
  params[k] = (void*)(uintptr_t)text;
}
static inline void* Corvenna_SlotPointer(void* const* params, int k) {
  return params[k];
}
static inline void Corvenna_SlotSetPointer(void** params, int k, void* pointer) {
  params[k] = pointer;
}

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
 * 509 stores 0 while the stream has no error. The text of 508 belongs to the
 * stream and stays valid until the next operation on it.
 * A negative count for 500 or 501, a NULL buffer with a positive count, or a
 * missing params array or pointer, returns -1 without touching the stream. After 504 the pointer is
 * invalid, whatever the close returned. An operation outside 500-509 returns 0. A NULL stream: 504
 * returns 0; 505 stores 0; 508 stores "Invalid stream pointer."; 509 stores -1 (all three return
 * 0); every other operation returns -1 and stores nothing.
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
 *   char* Corvenna_EvtStr(CorvennaEventString* handle, int operation, const char* value,
 *                         int encoding)
 *
 *   op  effect                                             returns
 *   0   get                                                the held text, or NULL
 *   1   hold `value` itself (a held copy is freed first)   NULL
 *   2   hold a private copy of `value` (NULL empties)      NULL
 *   other: nothing                                         NULL
 *
 * Setting the pointer the handle already holds changes nothing for
 * operation 1; operation 2 then leaves the handle with its own copy of the
 * same bytes. Operation 1 with a pointer into the middle of the handle's
 * own copy makes a copy of that part, since the old copy is freed. Texts
 * are kept as the bytes given: `encoding` is not used. A NULL handle
 * returns NULL. A handle is used by one thread at a time.
 *
 * The text that operation 0 returns is the caller's own after operation 1
 * (valid as long as the caller keeps it) and the handle's copy after
 * operation 2 (valid until the handle next changes). The handle never writes
 * through a borrowed text.
 * ------------------------------------------------------------------------- */
#define CORVENNA_EVTSTR_GET 0
#define CORVENNA_EVTSTR_SET_BORROWED 1
#define CORVENNA_EVTSTR_SET_COPY 2

typedef struct CorvennaEventString {
  int32_t reserved; /* cleared on every change */
  uint8_t flags;    /* bit 0: text is a copy the handle owns */
  char* text;       /* the held text, or NULL */
} CorvennaEventString;

CORVENNA_API char* Corvenna_EvtStr(CorvennaEventString* handle, int operation, const char* value,
                                   int encoding);

/* ---------------------------------------------------------------------------
 * FUSE component
 *
 * Serves a mounted directory tree from the application's event function.
 * libfuse 2.x is loaded at run time on first use; without it only mounting
 * fails (-79). Create a component, set its properties, mount with method
 * CORVENNA_FUSE_DO_MOUNT, answer the events below, unmount with
 * CORVENNA_FUSE_DO_UNMOUNT and destroy it. Destroy unmounts a component
 * that is still mounted. UNMOUNT and Destroy return once every event in
 * flight has finished; no event is raised after that (Destroy called from
 * an event handler finishes on a thread of its own, after the handler has
 * returned). Every function may be called from any thread; the
 * last error and the event error are kept per calling thread.
 *
 * Create returns NULL when memory runs out. With a NULL handle the functions
 * returning a code return CORVENNA_ERR_NULL_HANDLE (200), the others 0 or
 * NULL.
 *
 * Texts handed out:
 *   GetLastError, GetEventError  the calling thread's text on this component,
 *                 "" when it has none. Valid until the same thread changes
 *                 that text on this component (a call that fails with a text,
 *                 Set...ErrorAndCode, an event handler's error), the thread
 *                 ends or the component is destroyed.
 *   Get of VERSION  a constant, valid as long as the library is loaded.
 *   Do CONFIG's answer in slot 1: for "BuildInfo" and "MajorVersion" the
 *                 component's, valid until the next such answer on it or its
 *                 destruction; for every other statement the calling
 *                 thread's, valid until that thread's next CONFIG on it.
 *   Event texts   valid during the call of the event function only.
 * ------------------------------------------------------------------------- */
CORVENNA_API int Corvenna_FUSE_StaticInit(void* reserved);
CORVENNA_API int Corvenna_FUSE_StaticDestroy(void);
CORVENNA_API void* Corvenna_FUSE_Create(CorvennaEventFunction eventFunction, void* userData,
                                        const char* reserved, int flags);
CORVENNA_API int Corvenna_FUSE_Destroy(void* handle);
CORVENNA_API int Corvenna_FUSE_CheckIndex(void* handle, int propertyIndex, int arrayIndex);
CORVENNA_API int64_t Corvenna_FUSE_Get(void* handle, int propertyIndex, int arrayIndex, int* length,
                                       int64_t* value);
CORVENNA_API int Corvenna_FUSE_Set(void* handle, int propertyIndex, int arrayIndex, void* value,
                                   int length);
CORVENNA_API char* Corvenna_FUSE_GetLastError(void* handle);
CORVENNA_API int Corvenna_FUSE_GetLastErrorCode(void* handle);
CORVENNA_API int Corvenna_FUSE_SetLastErrorAndCode(void* handle, int code, const char* text);
CORVENNA_API char* Corvenna_FUSE_GetEventError(void* handle);
CORVENNA_API int Corvenna_FUSE_GetEventErrorCode(void* handle);
CORVENNA_API int Corvenna_FUSE_SetEventErrorAndCode(void* handle, int code, const char* text);
CORVENNA_API int Corvenna_FUSE_Do(void* handle, int methodIndex, int paramCount, void** params,
                                  int* byteCounts, int64_t* result);

/* Properties (Corvenna_FUSE_Get, Corvenna_FUSE_Set).
 *   VERSION          text, read only: Get returns the address of
 *                    "CORVENNA_VERSION_22_0_8476".
 *   SINGLE_THREADED  int: > 0 runs the next mount's libfuse loop on one
 *                    thread; 0 (the default) lets events arrive concurrently.
 *                    Set passes the int in `value` itself.
 *   RESERVED_INT     int: accepted, always reads 0.
 *   USER_VALUE       int64_t kept for the application: Set passes a pointer
 *                    to it in `value`; Get writes it to *value, returns 0.
 *   CODE_PAGE        int, read only (the "CodePage" configuration key).
 * Get also accepts a number plus 10000 or 20000. Set of an unknown or read
 * only number returns -1. */
#define CORVENNA_FUSE_PROP_VERSION 0
#define CORVENNA_FUSE_PROP_SINGLE_THREADED 1
#define CORVENNA_FUSE_PROP_RESERVED_INT 2
#define CORVENNA_FUSE_PROP_USER_VALUE 3
#define CORVENNA_FUSE_PROP_CODE_PAGE 8000

/* Methods (Corvenna_FUSE_Do). params is an array of 8-byte slots: an int
 * sits in the slot (an int answer is written to the slot's low 4 bytes), a
 * text is a char* (NULL reads as ""), a 64-bit input is a pointer to the
 * caller's int64_t. `result` is used by 4, 7 and 14 only (NULL: -1). Every
 * method but UNMOUNT needs the slot array (NULL: 22). Each method's code is
 * also stored as the thread's last error code.
 *   2  CONFIG               [0] statement text; [1] out: answer text.
 *                           "BuildInfo", "MajorVersion", "LinuxFUSEParams"
 *                           (libfuse options, e.g. "-o allow_other") and
 *                           the common keys.
 *   3  TICKS_TO_NANOSECONDS [0] int64_t* ticks; [1] out int: nanoseconds
 *                           within the second.
 *   4  TICKS_TO_SECONDS     [0] int64_t* ticks; *result = Unix seconds.
 *   5  FILL_DIR             from a READ_DIR handler, once per entry:
 *                           [0] int64_t* directory context (the event's
 *                           slot 1 as it is); [1] name; [2] int64_t* inode;
 *                           [3] mode; [4] uid; [5] gid; [6] link count;
 *                           [7] int64_t* size; [8], [9], [10] int64_t*
 *                           access, modification, change time (ticks);
 *                           [11] out int: the filler's result. 22 without a
 *                           usable context.
 *   6  LIBRARY_STATUS       [1] out int: 4 when libfuse is loaded, else 1.
 *   7  LIBRARY_VERSION      *result = major << 48 | minor << 32; 0 without
 *                           libfuse.
 *   8  CALLER_GID           [0] out int: group of the request's caller (0
 *                           outside an event handler).
 *   9  CALLER_UID           [0] out int: user of the request's caller.
 *   12 MOUNT                [0] mount point. Returns 0 once mounted (after a
 *                           5 s pause for libfuse to come up); 22 for a
 *                           mount point shorter than 2 characters or when
 *                           libfuse refuses; -79 without libfuse. Mounting a
 *                           mounted component returns 0 and changes nothing;
 *                           a mount removed from outside (fusermount -u) is
 *                           cleaned up and mounted anew.
 *   14 SECONDS_TO_TICKS     [0] int64_t* Unix seconds; [1] int nanoseconds;
 *                           *result = ticks.
 *   15 UNMOUNT              Unmounts and waits for the loop to end; 0 when
 *                           not mounted. From the mount's own event
 *                           handlers (INIT's included) it would wait for
 *                           itself: there it returns 35 (EDEADLK) and
 *                           changes nothing. DESTROY from a handler is
 *                           fine; from INIT's it takes effect when MOUNT
 *                           returns.
 * Ticks: 100 ns units since 1601-01-01 UTC. Method numbers plus 10000 are
 * accepted; unknown numbers return 0. */
#define CORVENNA_FUSE_DO_CONFIG 2
#define CORVENNA_FUSE_DO_TICKS_TO_NANOSECONDS 3
#define CORVENNA_FUSE_DO_TICKS_TO_SECONDS 4
#define CORVENNA_FUSE_DO_FILL_DIR 5
#define CORVENNA_FUSE_DO_LIBRARY_STATUS 6
#define CORVENNA_FUSE_DO_LIBRARY_VERSION 7
#define CORVENNA_FUSE_DO_CALLER_GID 8
#define CORVENNA_FUSE_DO_CALLER_UID 9
#define CORVENNA_FUSE_DO_MOUNT 12
#define CORVENNA_FUSE_DO_SECONDS_TO_TICKS 14
#define CORVENNA_FUSE_DO_UNMOUNT 15

/* Events. Slot k holds parameter k; "ref" marks the answers copied back.
 * int: the value sign-extended (answer in the low 32 bits); text: char*,
 * valid during the call; handle/buffer: void*; int64: int64_t* (write
 * through it). Every event but DESTROY and ERROR ends with `result`, the
 * file-system answer, starting at 0: 0 for success, a negative errno value,
 * or for READ and WRITE the bytes done. The function's own return value is
 * the handler's verdict: non-zero without an event error text set stores
 * "An unhandled error occurred in the <name> event handler" as the event
 * error, raises ERROR with it, and (result left at 0) gives libfuse -EIO.
 * Events may arrive concurrently from libfuse's threads.
 *
 *   id name           slots
 *   1  ACCESS         0 path, 1 mask, 2 result (ref)
 *   2  CHMOD          0 path, 1 handle (NULL), 2 mode, 3 result (ref)
 *   3  CHOWN          0 path, 1 handle (NULL), 2 uid, 3 gid, 4 result (ref)
 *   4  COPY_FILE_RANGE (never raised by a mount) 0 path, 1 handle,
 *                     2 int64 offset, 3 destination path, 4 destination
 *                     handle, 5 int64 destination offset, 6 int64 size,
 *                     7 flags, 8 result (ref)
 *   5  CREATE         0 path, 1 mode, 2 handle (ref: the new open file's
 *                     handle, kept whatever the result), 3 result (ref)
 *   6  DESTROY        (never raised by a mount) no parameters
 *   7  ERROR          0 code, 1 text
 *   8  FALLOCATE      0 path, 1 handle, 2 mode, 3 int64 offset,
 *                     4 int64 length, 5 result (ref)
 *   9  FLUSH          0 path, 1 handle, 2 result (ref)
 *   10 FSYNC          0 path, 1 handle, 2 data only, 3 result (ref)
 *   11 GET_ATTR       0 path, 1 handle (NULL), then all ref: 2 int64 inode,
 *                     3 mode, 4 uid, 5 gid (the caller's), 6 link count (1),
 *                     7 int64 size, 8, 9, 10 int64 access, modification,
 *                     change time (ticks), 11 result. Used when result is 0;
 *                     the file then reads as fully allocated: st_blocks is
 *                     the size in 512-byte units, rounded up, st_blksize 4096.
 *   12 INIT           0 result (ref); on the mounting thread, before MOUNT
 *                     returns
 *   13 LOCK           0 path, 1 handle, 2 type (ref), 3 int64 start (ref),
 *                     4 int64 length (ref), 5 command (F_GETLK, F_SETLK,
 *                     F_SETLKW), 6 int64 owner, 7 pid (ref), 8 result (ref).
 *                     For F_GETLK type, start, length and pid go back to
 *                     the caller: F_UNLCK for no conflict.
 *   14 MKDIR          0 path, 1 mode (with S_IFDIR), 2 result (ref)
 *   15 OPEN           0 path, 1 open flags, 2, 3, 4 direct I/O, keep
 *                     cache, not seekable (each 0/1, ref), 5 handle (ref),
 *                     6 result (ref)
 *   16 READ           0 path, 1 handle, 2 buffer, 3 int64 size,
 *                     4 int64 offset, 5 result (ref: bytes read)
 *   17 READ_DIR       0 path, 1 int64 directory context (pass slot 1 to
 *                     FILL_DIR for every entry during this event),
 *                     2 result (ref)
 *   18 RELEASE        0 path, 1 handle, 2 open flags, 3 result (ref)
 *   19 RENAME         0 path, 1 new path, 2 flags (0), 3 result (ref)
 *   20 RMDIR          0 path, 1 result (ref)
 *   21 STATFS         0 path, then all ref, starting at 0: 1 int64 block
 *                     size (0: 512), 2 int64 total blocks, 3 int64 free
 *                     blocks, 4 int64 available blocks, 5 int64 total
 *                     files, 6 int64 free files, 7 maximum name length
 *                     (0: 255), 8 result
 *   22 TRUNCATE       0 path, 1 handle (NULL), 2 int64 size, 3 result (ref)
 *   23 UNLINK         0 path, 1 result (ref)
 *   24 UTIMENS        0 path, 1 handle (NULL), 2 int64 access time,
 *                     3 int64 modification time (ticks; 0: leave as it
 *                     is), 4 result (ref)
 *   25 WRITE          0 path, 1 handle, 2 reserved (0), 3 int64 offset,
 *                     4 buffer, 5 int64 size, 6 result (ref: bytes written)
 * Handles are the application's own: what it answers in OPEN or CREATE
 * arrives in that open file's later events. */
#define CORVENNA_FUSE_EVENT_ACCESS 1
#define CORVENNA_FUSE_EVENT_CHMOD 2
#define CORVENNA_FUSE_EVENT_CHOWN 3
#define CORVENNA_FUSE_EVENT_COPY_FILE_RANGE 4
#define CORVENNA_FUSE_EVENT_CREATE 5
#define CORVENNA_FUSE_EVENT_DESTROY 6
#define CORVENNA_FUSE_EVENT_ERROR 7
#define CORVENNA_FUSE_EVENT_FALLOCATE 8
#define CORVENNA_FUSE_EVENT_FLUSH 9
#define CORVENNA_FUSE_EVENT_FSYNC 10
#define CORVENNA_FUSE_EVENT_GET_ATTR 11
#define CORVENNA_FUSE_EVENT_INIT 12
#define CORVENNA_FUSE_EVENT_LOCK 13
#define CORVENNA_FUSE_EVENT_MKDIR 14
#define CORVENNA_FUSE_EVENT_OPEN 15
#define CORVENNA_FUSE_EVENT_READ 16
#define CORVENNA_FUSE_EVENT_READ_DIR 17
#define CORVENNA_FUSE_EVENT_RELEASE 18
#define CORVENNA_FUSE_EVENT_RENAME 19
#define CORVENNA_FUSE_EVENT_RMDIR 20
#define CORVENNA_FUSE_EVENT_STATFS 21
#define CORVENNA_FUSE_EVENT_TRUNCATE 22
#define CORVENNA_FUSE_EVENT_UNLINK 23
#define CORVENNA_FUSE_EVENT_UTIMENS 24
#define CORVENNA_FUSE_EVENT_WRITE 25

/* Error code of CORVENNA_FUSE_DO_MOUNT when libfuse cannot be loaded. */
#define CORVENNA_FUSE_ERR_NO_LIBRARY (-79)

/* -------------------------------------------------------------------------
 * The Brennic block cache component
 *
 * Keeps the blocks of remote files in a local storage file (a vault) and
 * serves reads and writes of those files by File ID (a text), fetching
 * missing ranges through the READ_DATA event and writing changed ones back
 * through WRITE_DATA. Create a component, set its properties (at least
 * CACHE_LOCATION and CACHE_NAME), open a cache with OPEN_CACHE, open, read,
 * write, flush and close cached files, and close the cache with
 * CLOSE_CACHE. Destroy closes a cache that is still open (and the events
 * that raises run before it returns). Every function may be called from any
 * thread, but Destroy must not overlap other calls on the component and must
 * not be called from its event handlers. The last error and the event error
 * are kept per calling thread.
 *
 * StaticInit and StaticDestroy are not needed: the library's load and unload
 * do their work; calling them is harmless (both return 0). Create returns
 * NULL when memory runs out; its `reserved` text and `flags` are not used.
 * With a NULL handle the functions returning a code return
 * CORVENNA_ERR_NULL_HANDLE (200), Get returns 0, the text functions NULL and
 * Destroy 0. CheckIndex of a component always returns 0.
 *
 * Texts handed out:
 *   GetLastError, GetEventError  the calling thread's text on this component,
 *                 "" when it has none; valid until the same thread changes
 *                 that text on this component, the thread ends or the
 *                 component is destroyed.
 *   Get of VERSION  a constant, valid as long as the library is loaded.
 *   Get of CACHE_LOCATION, CACHE_NAME  the component's own copy; valid as
 *                 long as the component, its bytes change with the next Set.
 *   Get of STATUS_ERROR_TEXT  the calling thread's copy, valid until that
 *                 thread's next such Get on this component.
 *   Do CONFIG's answer in slot 1: for "BuildInfo" and "MajorVersion" a
 *                 constant; for every other statement the calling thread's,
 *                 valid until that thread's next CONFIG on the component.
 *   Do GET_NEXT_ENUMERATED_FILE's File ID  valid until the enumeration is
 *                 walked to its end, closed, or the component destroyed.
 *   Do FILE_TAG_GET's data  kept by the component for at least 10 seconds;
 *                 copy it at once.
 *   Event texts   valid during the call of the event function only.
 * The cache's own result codes and their meanings are listed at the end.
 * ------------------------------------------------------------------------- */
CORVENNA_API int Corvenna_Brennic_StaticInit(void* reserved);
CORVENNA_API int Corvenna_Brennic_StaticDestroy(void);
CORVENNA_API void* Corvenna_Brennic_Create(CorvennaEventFunction eventFunction, void* userData,
                                           const char* reserved, int flags);
CORVENNA_API int Corvenna_Brennic_Destroy(void* handle);
CORVENNA_API int Corvenna_Brennic_CheckIndex(void* handle, int propertyIndex, int arrayIndex);
CORVENNA_API int64_t Corvenna_Brennic_Get(void* handle, int propertyIndex, int arrayIndex,
                                          int* length, int64_t* value);
CORVENNA_API int Corvenna_Brennic_Set(void* handle, int propertyIndex, int arrayIndex, void* value,
                                      int length);
CORVENNA_API char* Corvenna_Brennic_GetLastError(void* handle);
CORVENNA_API int Corvenna_Brennic_GetLastErrorCode(void* handle);
CORVENNA_API int Corvenna_Brennic_SetLastErrorAndCode(void* handle, int code, const char* text);
CORVENNA_API char* Corvenna_Brennic_GetEventError(void* handle);
CORVENNA_API int Corvenna_Brennic_GetEventErrorCode(void* handle);
CORVENNA_API int Corvenna_Brennic_SetEventErrorAndCode(void* handle, int code, const char* text);
CORVENNA_API int Corvenna_Brennic_Do(void* handle, int methodIndex, int paramCount, void** params,
                                     int* byteCounts, int64_t* result);

/* Properties (Corvenna_Brennic_Get, Corvenna_Brennic_Set).
 * Types: int (Set passes the int in `value` itself; Get returns it), text
 * (Set passes a const char*, NULL as "", at most 255 bytes kept, longer
 * texts cut; Get returns the char* as its result), int64 (Set passes an
 * int64_t* in `value`, NULL fails with 0x48000004; Get writes it to *value
 * when value is not NULL and returns 0). `length` and `arrayIndex` are not
 * used, and Get never writes length.
 * Rules: "closed" properties can be set only while no cache is open (else
 * 0x48000001 and the old value stays); ">= 0" values below 0 fail with
 * 0x48000004 "The value must be greater or equal to 0"; a range a..b fails
 * outside it with 0x48000004 "The value is out of range" (block sizes above
 * 104857600 "The value is too large"); "normalised" values are stored with
 * contradicting flags cleared, and Get returns the stored value. An open
 * cache keeps the settings it was opened with, except where said.
 *   no name                  type  default     rule
 *   0  VERSION               text  "CORVENNA_VERSION_22_0_8476", read only
 *   1  ACTIVE                int   -           read only: 1 while a cache is open
 *   2  AUTO_FLUSH            int   1           any time; reaches an open cache
 *                                              at once: background flushing on
 *   3  CACHE_LOCATION        text  ""          any time: the host directory of
 *                                              the storage and block files
 *   4  CACHE_NAME            text  ""          closed: name of the storage file
 *   5  STORAGE_SIZE_LIMIT    int   0           closed, >= 0: MiB the storage may
 *                                              use before cleanups delete
 *                                              files (0: no limit)
 *   6  COMPRESS_CACHED_DATA  int   0           closed: new storages compress
 *   7  CLOSE_FLUSH_DELAY     int   30          closed, >= 0: seconds after a
 *                                              close before the file is flushed
 *   8  FLUSH_SIZE_THRESHOLD  int   1           closed, >= 0: MiB of changed
 *                                              data that start a flush
 *   9  FLUSH_TIME_THRESHOLD  int   30          closed, >= 0: seconds since the
 *                                              last change that start a flush
 *   10 FLUSH_POLICY          int   2           closed, 0..4: which thresholds
 *                                              start background flushing
 *   11 HAS_ORPHAN_FILES      int   -           read only, open cache only
 *                                              (else 0 and 0x48000002): 1 when
 *                                              a closed cached file is an orphan
 *   12 MAX_FILE_CACHE_SIZE   int64 0           closed, >= 0: cached bytes kept
 *                                              per file (0: no limit)
 *   13 CACHE_MODE            int   0           any time (an open cache keeps
 *                                              its mode): 0 caching,
 *                                              2 passthrough, 1 and 3 the
 *                                              other non-caching modes
 *   14 OFFLINE               int   0           any time; reaches an open cache
 *                                              at once: the remote is offline
 *   15 PURGE_DELAY           int   30          closed, >= 0: seconds after a
 *                                              close before an unpinned file
 *                                              is purged
 *   16 PURGE_UNUSED_AFTER    int   2592000     closed, >= 0: seconds unused
 *                                              after which purge mode 3 drops
 *                                              a file
 *   17 PURGE_MODE            int   3           closed, 0..3: purging policy
 *   18 READ_BLOCK_SIZE       int   0x100000    closed, 0..104857600: bytes
 *                                              asked per READ_DATA
 *   19 READING_CAPABILITIES  int   0x418       closed, >= 0, normalised
 *   20 SET_SIZE_CAPABILITIES int   0x33        closed, >= 0, normalised (the
 *                                              default reads 0x13)
 *   21 SERIALIZATION_MODE    int   3           closed, 0..4: 1 serialises
 *                                              every READ_DATA and WRITE_DATA,
 *                                              2 per file, 4 lets several
 *                                              readers fetch one file, 0 and
 *                                              3 add no lock
 *   22 STORAGE_SIZE          int64 0           read only: storage size in bytes
 *   23 STATUS_ERROR_TEXT     text  ""          read only: the last backend
 *                                              error text reported by STATUS
 *   24 STATUS_ERROR_CODE     int   0           read only: its code
 *   25 PRESENT_DATA_SIZE     int64 0           read only: cached bytes
 *   26 CHANGED_DATA_SIZE     int64 0           read only: changed bytes not
 *                                              yet written back
 *   27 CHANGED_FILE_COUNT    int64 0           read only: files with changed
 *                                              data
 *   28 USER_DATA             int64 0           any time: kept for the
 *                                              application
 *   29 WRITE_BLOCK_SIZE      int   0x100000    closed, 0..104857600: bytes
 *                                              handed to one WRITE_DATA
 *   30 WRITING_CAPABILITIES  int   0x2428      closed, >= 0, normalised
 * 22 and 25 to 27 are the figures of the last STATUS event or
 * REFRESH_STATISTICS. Get also accepts a number plus 10000 or 20000 and
 * stores 0 as the thread's last error code (VERSION leaves it); unknown
 * numbers read 0. Set takes numbers as they are: read only and unknown
 * numbers return -1 and leave the last error alone; otherwise Set's code is
 * stored as the thread's last error code. */
#define CORVENNA_BRENNIC_PROP_VERSION 0
#define CORVENNA_BRENNIC_PROP_ACTIVE 1
#define CORVENNA_BRENNIC_PROP_AUTO_FLUSH 2
#define CORVENNA_BRENNIC_PROP_CACHE_LOCATION 3
#define CORVENNA_BRENNIC_PROP_CACHE_NAME 4
#define CORVENNA_BRENNIC_PROP_STORAGE_SIZE_LIMIT 5
#define CORVENNA_BRENNIC_PROP_COMPRESS_CACHED_DATA 6
#define CORVENNA_BRENNIC_PROP_CLOSE_FLUSH_DELAY 7
#define CORVENNA_BRENNIC_PROP_FLUSH_SIZE_THRESHOLD 8
#define CORVENNA_BRENNIC_PROP_FLUSH_TIME_THRESHOLD 9
#define CORVENNA_BRENNIC_PROP_FLUSH_POLICY 10
#define CORVENNA_BRENNIC_PROP_HAS_ORPHAN_FILES 11
#define CORVENNA_BRENNIC_PROP_MAX_FILE_CACHE_SIZE 12
#define CORVENNA_BRENNIC_PROP_CACHE_MODE 13
#define CORVENNA_BRENNIC_PROP_OFFLINE 14
#define CORVENNA_BRENNIC_PROP_PURGE_DELAY 15
#define CORVENNA_BRENNIC_PROP_PURGE_UNUSED_AFTER 16
#define CORVENNA_BRENNIC_PROP_PURGE_MODE 17
#define CORVENNA_BRENNIC_PROP_READ_BLOCK_SIZE 18
#define CORVENNA_BRENNIC_PROP_READING_CAPABILITIES 19
#define CORVENNA_BRENNIC_PROP_SET_SIZE_CAPABILITIES 20
#define CORVENNA_BRENNIC_PROP_SERIALIZATION_MODE 21
#define CORVENNA_BRENNIC_PROP_STORAGE_SIZE 22
#define CORVENNA_BRENNIC_PROP_STATUS_ERROR_TEXT 23
#define CORVENNA_BRENNIC_PROP_STATUS_ERROR_CODE 24
#define CORVENNA_BRENNIC_PROP_PRESENT_DATA_SIZE 25
#define CORVENNA_BRENNIC_PROP_CHANGED_DATA_SIZE 26
#define CORVENNA_BRENNIC_PROP_CHANGED_FILE_COUNT 27
#define CORVENNA_BRENNIC_PROP_USER_DATA 28
#define CORVENNA_BRENNIC_PROP_WRITE_BLOCK_SIZE 29
#define CORVENNA_BRENNIC_PROP_WRITING_CAPABILITIES 30

/* Methods (Corvenna_Brennic_Do). params is an array of 8-byte slots: an int
 * sits in the slot (an int answer is written to the slot's low 4 bytes, the
 * upper half stays), a text is a char* (NULL reads as ""), a buffer or file
 * context is its pointer, and a 64-bit value, in or out, is an int64_t* to
 * the caller's variable (NULL reads as 0 and receives nothing). A buffer's
 * length is byteCounts[k] of its slot k (byteCounts NULL: every length is
 * 0). paramCount must cover every slot the method names, answers included,
 * and params must not be NULL then: else the method fails with 22 (EINVAL)
 * and reads nothing. `result` is used by ENUMERATE_CACHED_FILES only. Each
 * method's code is also stored as the thread's last error code, with a text
 * (200 "Out of memory." when nothing else said). Answers are written
 * whatever the code. Every method but CHECK_AND_REPAIR, CLOSE_ENUMERATION,
 * CONFIG, DELETE_CACHE, GET_NEXT_ENUMERATED_FILE and OPEN_CACHE needs an
 * open cache: without one it fails with 0x48000002 "Cannot perform the
 * operation on the inactive cache". A File ID that is empty fails with
 * 0x48000004.
 *   2  CANCEL_CLEANUP        cancels a requested cleanup
 *   3  CHECK_AND_REPAIR      [0] encryption key text; [1] options (bit 0:
 *                            re-create a storage beyond repair, 0x48000015).
 *                            Checks and repairs the closed storage; while a
 *                            cache is open 0x48000001
 *   4  CLEAR                 [0] remove orphans; [1] remove local files.
 *                            Removes the cached files that hold no changed
 *                            data; raises PROGRESS
 *   5  CLOSE_CACHE           [0] flush mode (2 writes every closed file's
 *                            changes back first); [1] purge mode (2 drops
 *                            the unchanged blocks). Closes every file and
 *                            the storage; the cache is closed whatever the
 *                            code
 *   6  CLOSE_ENUMERATION     [0] int64_t* handle. Drops an enumeration;
 *                            handle -1 fails with 0x48000004
 *   7  CONFIG                [0] statement text; [1] out: answer text.
 *                            "BuildInfo" ("22.0.8476"), "MajorVersion"
 *                            ("22"), "BlockSize" (query: the open cache's
 *                            block size, else 0), "JournalingMode" (0..2,
 *                            closed), "MaxReaderThreadsPerFile" (> 0,
 *                            closed), "StatsRefreshInterval" (ms >= 0,
 *                            closed), "StoreDataInFiles" ("True"/"False",
 *                            closed), "GetVaultObject" (query: the open
 *                            storage's address, else 0), "LogLevel" and the
 *                            common keys. "Key" asks, "Key=value" sets
 *   8  DELETE_CACHE          deletes the storage, with or without an open
 *                            cache
 *   9  ENUMERATE_CACHED_FILES [0] flags. *result = a new enumeration handle,
 *                            -1 when no file matches (code 0); a NULL result
 *                            returns -1
 *   10 FILE_CHANGE_ID        [0] File ID; [1] new File ID (0x4800000E when
 *                            in use)
 *   11 FILE_CLOSE            [0] File ID. Closes with the modes the settings
 *                            give
 *   12 FILE_CLOSE_EX         [0] File ID; [1] close mode: 0 flush in the
 *                            background after CLOSE_FLUSH_DELAY, 1 no flush,
 *                            2 flush and wait; [2] purge mode: 0 purge after
 *                            PURGE_DELAY, 1 none, 2 drop the unchanged
 *                            blocks now (a pinned file keeps its blocks)
 *   13 FILE_DELETE           [0] File ID. Deletes a closed file and its data;
 *                            an open one gives 0x4800000F
 *   14 FILE_IS_CACHED        [0] File ID; [1] out: 1 when the id is known
 *   15 FILE_FLUSH            [0] File ID; [1] flush mode: 1 start and
 *                            return, 2 only report, other values start and
 *                            wait; [2] delay in seconds (>= 0); [3] not
 *                            used; [4] out: flush state: 0 nothing to
 *                            flush, 1 has changed data, 2 being flushed,
 *                            3 flushed
 *   16 FILE_GET_PINNED       [0] File ID; [1] out: pinned state
 *   17 FILE_GET_SIZE         [0] File ID; [1] int64_t* out: the size
 *   18 FILE_GET_STATUS       [0] File ID; [1] status: 1 changed data,
 *                            2 unchanged, 3 local, 4 orphan, 5 open; [2] out:
 *                            1 when the file has it
 *   19 FILE_OPEN             [0] File ID; [1] int64_t* size (-1 keeps a
 *                            known file's size); [2] int64_t* prefetch
 *                            (0 nothing, -1 all, else bytes); [3] file
 *                            context (arrives in the file's events). Opens
 *                            a cached file, creating it when unknown
 *   20 FILE_OPEN_EX          [0] File ID; [1] int64_t* size; [2] local (never
 *                            written back); [3] read block size; [4] write
 *                            block size; [5] int64_t* prefetch; [6] file
 *                            context
 *   21 FILE_PURGE            [0] File ID. Drops the unchanged cached data
 *   22 FILE_READ             [0] File ID; [1] int64_t* position; [2] buffer
 *                            (its byte count is its size); [3] index in the
 *                            buffer; [4] count; [5] out: 1 when the read was
 *                            complete
 *   23 FILE_SET_PINNED       [0] File ID; [1] pinned (pinned files are
 *                            never purged)
 *   24 FILE_SET_SIZE         [0] File ID; [1] int64_t* size; [2] keep tail
 *                            (0: bytes past an earlier size read as zeros)
 *   25 FILE_SET_SIZE_EX      [0] File ID; [1] int64_t* size; [2] read block
 *                            size; [3] write block size; [4] keep tail
 *   26 FILE_TAG_DELETE       [0] File ID; [1] tag
 *   27 FILE_TAG_EXISTS       [0] File ID; [1] tag; [2] out: 1 when present
 *   28 FILE_TAG_GET          [0] File ID; [1] tag; [2] out: the data's
 *                            address, byteCounts[2] out: its size
 *   29 FILE_TAG_GET_SIZE     [0] File ID; [1] tag; [2] out: the size (0 and
 *                            code 0 for a missing tag)
 *   30 FILE_TAG_SET          [0] File ID; [1] tag; [2] data (its byte count
 *                            is its size)
 *   31 FILE_TOUCH            [0] File ID; [1] int64_t* position; [2] count;
 *                            [3] flush. Marks the range used and changed,
 *                            then flushes when [3] is not 0
 *   32 FILE_WRITE            [0] File ID; [1] int64_t* position; [2] buffer
 *                            (its byte count is its size); [3] index in the
 *                            buffer; [4] count; [5] out: 1 when the write
 *                            was complete
 *   33 GET_NEXT_ENUMERATED_FILE [0] int64_t* handle; [1] out: the next File
 *                            ID text, NULL at the end (the enumeration is
 *                            dropped then)
 *   34 OPEN_CACHE            [0] encryption key text ("" for none);
 *                            [1] case-sensitive File IDs. Opens (or creates)
 *                            the storage CACHE_NAME in CACHE_LOCATION;
 *                            0x48000003 when either is empty, 0x48000001
 *                            when a cache is open
 *   35 REFRESH_STATISTICS    recomputes properties 22 and 25 to 27
 *   36 RESET_ERRORS          [0] File ID: that file's errors; "": the
 *                            remote's failure state
 *   37 REQUEST_CLEANUP       [0] age in hours: the cleanup deletes the
 *                            closed, unpinned files unused that long (0:
 *                            every one); raises START_CLEANUP and
 *                            END_CLEANUP
 * Tags 0x8000 to 0x8003, 0x8010, 0x8011, 0x8020 and 0x8021 are the cache's
 * own: FILE_TAG_SET and FILE_TAG_DELETE refuse them, and tags that do not
 * fit 16 bits, with 0x48000004. FILE_FLUSH's delay and FILE_TOUCH's count
 * below 0 fail with 0x48000004. Method numbers plus 10000 are accepted;
 * unknown numbers return 0 and store 0 as the last error code. */
#define CORVENNA_BRENNIC_DO_CANCEL_CLEANUP 2
#define CORVENNA_BRENNIC_DO_CHECK_AND_REPAIR 3
#define CORVENNA_BRENNIC_DO_CLEAR 4
#define CORVENNA_BRENNIC_DO_CLOSE_CACHE 5
#define CORVENNA_BRENNIC_DO_CLOSE_ENUMERATION 6
#define CORVENNA_BRENNIC_DO_CONFIG 7
#define CORVENNA_BRENNIC_DO_DELETE_CACHE 8
#define CORVENNA_BRENNIC_DO_ENUMERATE_CACHED_FILES 9
#define CORVENNA_BRENNIC_DO_FILE_CHANGE_ID 10
#define CORVENNA_BRENNIC_DO_FILE_CLOSE 11
#define CORVENNA_BRENNIC_DO_FILE_CLOSE_EX 12
#define CORVENNA_BRENNIC_DO_FILE_DELETE 13
#define CORVENNA_BRENNIC_DO_FILE_IS_CACHED 14
#define CORVENNA_BRENNIC_DO_FILE_FLUSH 15
#define CORVENNA_BRENNIC_DO_FILE_GET_PINNED 16
#define CORVENNA_BRENNIC_DO_FILE_GET_SIZE 17
#define CORVENNA_BRENNIC_DO_FILE_GET_STATUS 18
#define CORVENNA_BRENNIC_DO_FILE_OPEN 19
#define CORVENNA_BRENNIC_DO_FILE_OPEN_EX 20
#define CORVENNA_BRENNIC_DO_FILE_PURGE 21
#define CORVENNA_BRENNIC_DO_FILE_READ 22
#define CORVENNA_BRENNIC_DO_FILE_SET_PINNED 23
#define CORVENNA_BRENNIC_DO_FILE_SET_SIZE 24
#define CORVENNA_BRENNIC_DO_FILE_SET_SIZE_EX 25
#define CORVENNA_BRENNIC_DO_FILE_TAG_DELETE 26
#define CORVENNA_BRENNIC_DO_FILE_TAG_EXISTS 27
#define CORVENNA_BRENNIC_DO_FILE_TAG_GET 28
#define CORVENNA_BRENNIC_DO_FILE_TAG_GET_SIZE 29
#define CORVENNA_BRENNIC_DO_FILE_TAG_SET 30
#define CORVENNA_BRENNIC_DO_FILE_TOUCH 31
#define CORVENNA_BRENNIC_DO_FILE_WRITE 32
#define CORVENNA_BRENNIC_DO_GET_NEXT_ENUMERATED_FILE 33
#define CORVENNA_BRENNIC_DO_OPEN_CACHE 34
#define CORVENNA_BRENNIC_DO_REFRESH_STATISTICS 35
#define CORVENNA_BRENNIC_DO_RESET_ERRORS 36
#define CORVENNA_BRENNIC_DO_REQUEST_CLEANUP 37

/* Events. Slot k holds parameter k; "ref" marks the answers copied back.
 * int: the value sign-extended (answer in the low 32 bits); text: char*,
 * valid during the call; handle/buffer: void*; int64: int64_t* to the
 * raiser's own variable (read it, or write through it to answer). Every
 * byte count is 0. The function's own return value is the handler's
 * verdict: 0 for success; non-zero without an event error text set (see
 * Corvenna_Brennic_SetEventErrorAndCode) stores "An unhandled error
 * occurred in the <name> event handler" as the thread's event error with
 * that code and raises ERROR with them (not for ERROR itself). For
 * READ_DATA and WRITE_DATA a verdict or an event error code of -1 counts as
 * 14 (EFAULT); the cache operation that needed the data then fails with the
 * code. Events run on the thread that needs them: an application thread in
 * a Do call, or one of the cache's worker threads; several may run at once.
 *
 *   id name           slots
 *   1  BEFORE_FLUSH   0 File ID text, 1 file context handle, 2 int64 time
 *                     (ref; ticks: the file's last use), 3 delay (ref:
 *                     seconds to postpone the flush, 0 to go on)
 *   2  BEFORE_PURGE   0 File ID text, 1 file context handle, 2 int64 time
 *                     (ref; ticks: the file's last use), 3 delay (ref:
 *                     seconds to postpone the purge, 0 to go on)
 *   3  END_CLEANUP    no parameters
 *   4  ERROR          0 code, 1 text
 *   5  LOG            0 level, 1 message text
 *   6  PROGRESS       0 operation (1: CLEAR), 1 int64 current (ref),
 *                     2 int64 total (ref), 3 cancel (ref: non-zero stops)
 *   7  READ_DATA      0 File ID text, 1 int64 file size (ref), 2 int64
 *                     position (ref), 3 flags, 4 buffer, 5 bytes to read,
 *                     6 bytes read (ref), 7 file context handle, 8 result
 *                     code (ref: 0, or 0x8F for a permanent failure)
 *   8  START_CLEANUP  no parameters
 *   9  STATUS         0 int64 storage size (ref), 1 int64 present data size
 *                     (ref), 2 int64 changed data size (ref), 3 changed file
 *                     count, 4 last error code, 5 last error text
 *   10 WRITE_DATA     0 File ID text, 1 int64 file size (ref), 2 int64
 *                     position (ref), 3 flags, 4 buffer, 5 bytes to write,
 *                     6 bytes written (ref), 7 file context handle, 8 result
 *                     code (ref: 0, or 0x8F for a permanent failure)
 * READ_DATA fills buffer with the remote's bytes from position on and sets
 * bytes read; WRITE_DATA stores the buffer's bytes at position and sets the
 * remote file's length to the file size when they reach past it. Ticks:
 * 100 ns units since 1601-01-01 UTC. The file context is the one given to
 * FILE_OPEN or FILE_OPEN_EX. */
#define CORVENNA_BRENNIC_EVENT_BEFORE_FLUSH 1
#define CORVENNA_BRENNIC_EVENT_BEFORE_PURGE 2
#define CORVENNA_BRENNIC_EVENT_END_CLEANUP 3
#define CORVENNA_BRENNIC_EVENT_ERROR 4
#define CORVENNA_BRENNIC_EVENT_LOG 5
#define CORVENNA_BRENNIC_EVENT_PROGRESS 6
#define CORVENNA_BRENNIC_EVENT_READ_DATA 7
#define CORVENNA_BRENNIC_EVENT_START_CLEANUP 8
#define CORVENNA_BRENNIC_EVENT_STATUS 9
#define CORVENNA_BRENNIC_EVENT_WRITE_DATA 10

/* Result codes of the cache. Other codes a call returns are errno values
 * (with their strerror text), vault codes from -43 to -1 (with the vault's
 * text) or 200. Each is stored with its text as the thread's last error:
 *   CACHE_OPEN              the operation cannot run while a cache is open
 *   CACHE_NOT_OPEN          the operation needs an open cache
 *   PROPERTY_NOT_SET        a required property (CACHE_LOCATION, CACHE_NAME)
 *                           or event handler is not set
 *   INVALID_PARAMETER       an argument is out of range; the text names it
 *   HANDLER_ERROR           READ_DATA or WRITE_DATA failed, or the remote
 *                           reported a permanent failure (0x8F)
 *   HANDLER_FILE_ERROR      a handler reported a file error
 *   INVALID_CONTEXT         not valid in this state (e.g. an unknown File ID
 *                           for a query)
 *   STORAGE_FILE_FAILED     the storage file could not be used
 *   WRONG_ENCRYPTION_KEY    the storage's encryption key differs
 *   BLOCKS_NOT_DELETED      not every block could be deleted
 *   FILE_NOT_OPEN           the cached file is not open
 *   PATH_NOT_FOUND          the path was not found
 *   FILE_NOT_FOUND          the File ID is not known
 *   FILE_EXISTS             the new File ID is in use
 *   INVALID_FILE_STATE      the file is in a state that forbids it (open)
 *   IO_FAILED               reading or writing the storage failed
 *   STORAGE_OFFLINE         OFFLINE is set and the data is not cached
 *   UNSUPPORTED_CAPABILITIES  the capability flags do not combine
 *   OPERATION_CANCELED      the operation was cancelled
 *   VAULT_CORRUPTED         the storage is damaged: run CHECK_AND_REPAIR
 *   VAULT_RECREATED         CHECK_AND_REPAIR re-created the storage empty */
#define ZRD_CACHE_INTERNAL_CACHE_OPEN 0x48000001
#define ZRD_CACHE_INTERNAL_CACHE_NOT_OPEN 0x48000002
#define ZRD_CACHE_INTERNAL_PROPERTY_NOT_SET 0x48000003
#define ZRD_CACHE_INTERNAL_INVALID_PARAMETER 0x48000004
#define ZRD_CACHE_INTERNAL_HANDLER_ERROR 0x48000005
#define ZRD_CACHE_INTERNAL_HANDLER_FILE_ERROR 0x48000006
#define ZRD_CACHE_INTERNAL_INVALID_CONTEXT 0x48000007
#define ZRD_CACHE_INTERNAL_STORAGE_FILE_FAILED 0x48000008
#define ZRD_CACHE_INTERNAL_WRONG_ENCRYPTION_KEY 0x48000009
#define ZRD_CACHE_INTERNAL_BLOCKS_NOT_DELETED 0x4800000A
#define ZRD_CACHE_INTERNAL_FILE_NOT_OPEN 0x4800000B
#define ZRD_CACHE_INTERNAL_PATH_NOT_FOUND 0x4800000C
#define ZRD_CACHE_INTERNAL_FILE_NOT_FOUND 0x4800000D
#define ZRD_CACHE_INTERNAL_FILE_EXISTS 0x4800000E
#define ZRD_CACHE_INTERNAL_INVALID_FILE_STATE 0x4800000F
#define ZRD_CACHE_INTERNAL_IO_FAILED 0x48000010
#define ZRD_CACHE_INTERNAL_STORAGE_OFFLINE 0x48000011
#define ZRD_CACHE_INTERNAL_UNSUPPORTED_CAPABILITIES 0x48000012
#define ZRD_CACHE_INTERNAL_OPERATION_CANCELED 0x48000013
#define ZRD_CACHE_INTERNAL_VAULT_CORRUPTED 0x48000014
#define ZRD_CACHE_INTERNAL_VAULT_RECREATED 0x48000015

#ifdef __cplusplus
}
#endif

#endif /* CORVENNA_H_ */
