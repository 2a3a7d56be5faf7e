// The Brennic component's 10 events, in id order: the one description of
// each event's slots that the core's raisers, the front and the tests read.
// include/corvenna.h documents the same slots for C users. Every 64-bit
// value travels as the address of the raiser's own variable, which the
// handler may change in place.
#ifndef CORVENNA_CACHE_COMPONENT_CACHE_EVENTS_H_
#define CORVENNA_CACHE_COMPONENT_CACHE_EVENTS_H_

#include "corvenna.h"
#include "foundation/component/event_schema.h"

namespace corvenna {

inline constexpr EventSchema kCacheEvents[] = {
    MakeEvent(CORVENNA_BRENNIC_EVENT_BEFORE_FLUSH, "BeforeFlush",
              {slot::kText, slot::kPointer, slot::kInt64Ref, slot::kIntRef}),
    MakeEvent(CORVENNA_BRENNIC_EVENT_BEFORE_PURGE, "BeforePurge",
              {slot::kText, slot::kPointer, slot::kInt64Ref, slot::kIntRef}),
    MakeEvent(CORVENNA_BRENNIC_EVENT_END_CLEANUP, "EndCleanup", {}),
    MakeEvent(CORVENNA_BRENNIC_EVENT_ERROR, "Error", {slot::kInt, slot::kText}),
    MakeEvent(CORVENNA_BRENNIC_EVENT_LOG, "Log", {slot::kInt, slot::kText}),
    MakeEvent(CORVENNA_BRENNIC_EVENT_PROGRESS, "Progress",
              {slot::kInt, slot::kInt64Ref, slot::kInt64Ref, slot::kIntRef}),
    MakeEvent(CORVENNA_BRENNIC_EVENT_READ_DATA, "ReadData",
              {slot::kText, slot::kInt64Ref, slot::kInt64Ref, slot::kInt, slot::kPointer,
               slot::kInt, slot::kIntRef, slot::kPointer, slot::kIntRef}),
    MakeEvent(CORVENNA_BRENNIC_EVENT_START_CLEANUP, "StartCleanup", {}),
    MakeEvent(
        CORVENNA_BRENNIC_EVENT_STATUS, "Status",
        {slot::kInt64Ref, slot::kInt64Ref, slot::kInt64Ref, slot::kInt, slot::kInt, slot::kText}),
    MakeEvent(CORVENNA_BRENNIC_EVENT_WRITE_DATA, "WriteData",
              {slot::kText, slot::kInt64Ref, slot::kInt64Ref, slot::kInt, slot::kPointer,
               slot::kInt, slot::kIntRef, slot::kPointer, slot::kIntRef}),
};

// The schema of event `id` (1 to 10).
constexpr const EventSchema& CacheEvent(int id) {
  return kCacheEvents[id - 1];
}

static_assert([] {
  for (int id = 1; id <= 10; ++id)
    if (CacheEvent(id).id != id) return false;
  return std::size(kCacheEvents) == 10;
}());

}  // namespace corvenna

#endif  // CORVENNA_CACHE_COMPONENT_CACHE_EVENTS_H_
