// The foundation's result codes. A foundation call that reports a result
// returns 0 for success or one of these; applications see them unchanged
// through every component, so a code never changes meaning.
//
// The synchronisation classes (RecursiveMutex, ManualResetEvent, SharedLock,
// CountdownEvent, Lockable) and DeferredFreeQueue::Enqueue are the exception:
// they return 1 for success and 0 for failure, as their headers say.
#ifndef CORVENNA_FOUNDATION_BASE_RESULT_CODES_H_
#define CORVENNA_FOUNDATION_BASE_RESULT_CODES_H_

#include "corvenna.h"

namespace corvenna {

enum FoundationResult : int {
  // A call refused without a code of its own (a bad stream request, a
  // per-thread value that could not be stored, a task without a function).
  kFailed = -1,
  // No component level knows the configuration setting's name.
  kUnknownSetting = -1,
  // Memory ran out, or a length passed what a buffer can hold; the object
  // keeps its previous content. 200, the text "Out of memory.".
  kOutOfMemory = CORVENNA_ERR_OUT_OF_MEMORY,
  kIndexOutOfRange = 432,
  // RemoveLast on an empty PackedStringList.
  kListEmpty = 433,
};

// Codes of the cache, named here once because the foundation's task pool
// returns two of them on the cache's behalf. 0x48000001 to 0x48000015 have
// texts of their own; every 0x49 code reads "An internal error has
// occurred".
enum CacheInternalResult : int {
  kCacheInternalCacheOpen = 0x48000001,
  kCacheInternalCacheNotOpen = 0x48000002,
  kCacheInternalPropertyNotSet = 0x48000003,
  kCacheInternalInvalidParameter = 0x48000004,
  kCacheInternalHandlerError = 0x48000005,
  kCacheInternalHandlerFileError = 0x48000006,
  kCacheInternalInvalidContext = 0x48000007,
  kCacheInternalStorageFileFailed = 0x48000008,
  kCacheInternalWrongEncryptionKey = 0x48000009,
  kCacheInternalBlocksNotDeleted = 0x4800000A,
  // Also a stream whose host file is not open.
  kCacheInternalFileNotOpen = 0x4800000B,
  kCacheInternalPathNotFound = 0x4800000C,
  kCacheInternalFileNotFound = 0x4800000D,
  kCacheInternalFileExists = 0x4800000E,
  kCacheInternalInvalidFileState = 0x4800000F,
  kCacheInternalIoFailed = 0x48000010,
  kCacheInternalStorageOffline = 0x48000011,
  kCacheInternalUnsupportedCapabilities = 0x48000012,
  kCacheInternalOperationCanceled = 0x48000013,
  kCacheInternalVaultCorrupted = 0x48000014,
  kCacheInternalVaultRecreated = 0x48000015,
  // Reading a block data file opened without read access, or writing one
  // opened without write access.
  kCacheInternalStreamAccessDenied = 0x4900000B,
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_BASE_RESULT_CODES_H_
