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

// Codes of the cache that the task pool returns on its behalf. The cache's
// own result header includes this one and names the rest of its codes
// beside these, so each keeps one name and one value.
enum CacheInternalResult : int {
  kCacheInternalInvalidContext = 0x48000007,
  kCacheInternalOperationCanceled = 0x48000013,
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_BASE_RESULT_CODES_H_
