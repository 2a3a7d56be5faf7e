// What every front does the same way: the version texts and the
// configuration method it answers, and the internal requests (ids 2000 to
// 2002) and the platform request (2004) that it sends to the application's
// event function. The caller runs its own unhandled-error step on
// the function's result.
//
// Thread safety: state lives on the calling thread's stack, and in the
// StringList the caller hands the platform request.
#ifndef CORVENNA_FOUNDATION_COMPONENT_EVENT_REQUESTS_H_
#define CORVENNA_FOUNDATION_COMPONENT_EVENT_REQUESTS_H_

#include <cstdint>

#include "corvenna.h"
#include "foundation/text/inline_buffer.h"

namespace corvenna {

class ComponentCore;

// Property 0 of every front.
extern const char kComponentVersionText[];

// The configuration method: slot 0 holds the statement, slot 1 receives the
// answer. "BuildInfo" and "MajorVersion" answer constants, which no
// concurrent caller can overwrite; every other statement goes to core.
int RunFrontConfig(ComponentCore& core, void** params);

// value goes in one slot and comes back from it.
int SendRequest2000(CorvennaEventFunction fn, void* user, int64_t& value);
// Three slots; the pointer comes back.
int SendRequest2001(CorvennaEventFunction fn, void* user, int64_t first, int64_t second,
                    void*& pointer);
int SendRequest2002(CorvennaEventFunction fn, void* user, void* pointer);

// Sends code, items and sizes (count entries each). For every item whose
// size was -1 before the call and that the handler filled, the text is
// copied into `texts` (emptied first; its first entry keeps the sizes as
// they were), items[i] points to the copy, and the handler gets its own
// pointer back in a release request (2004 with 2000 and the pointer).
// handlerResult receives the function's result. Returns 0, or 200 when the
// sizes cannot be kept (nothing is sent then).
int SendPlatformRequest(CorvennaEventFunction fn, void* user, StringList& texts, int code,
                        int count, void** items, int* sizes, int& handlerResult);

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_COMPONENT_EVENT_REQUESTS_H_
