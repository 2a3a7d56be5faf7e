// The FUSE component's 25 events, in id order: the one description of each
// event's slots that the core's raiser, the front and the tests read.
// include/corvenna.h documents the same slots for C users; a test holds the
// two together.
#ifndef CORVENNA_FUSE_FUSE_EVENTS_H_
#define CORVENNA_FUSE_FUSE_EVENTS_H_

#include "corvenna.h"
#include "foundation/component/event_schema.h"

namespace corvenna {

// Lock's type, start and length come back too, so that an F_GETLK answer can
// name the conflicting lock or report F_UNLCK.
inline constexpr EventSchema kFuseEvents[] = {
    MakeEvent(CORVENNA_FUSE_EVENT_ACCESS, "Access", {slot::kText, slot::kInt, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_CHMOD, "Chmod",
              {slot::kText, slot::kPointer, slot::kInt, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_CHOWN, "Chown",
              {slot::kText, slot::kPointer, slot::kInt, slot::kInt, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_COPY_FILE_RANGE, "CopyFileRange",
              {slot::kText, slot::kPointer, slot::kInt64, slot::kText, slot::kPointer, slot::kInt64,
               slot::kInt64, slot::kInt, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_CREATE, "Create",
              {slot::kText, slot::kInt, slot::kPointerRef, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_DESTROY, "Destroy", {}),
    MakeEvent(CORVENNA_FUSE_EVENT_ERROR, "Error", {slot::kInt, slot::kText}),
    MakeEvent(CORVENNA_FUSE_EVENT_FALLOCATE, "FAllocate",
              {slot::kText, slot::kPointer, slot::kInt, slot::kInt64, slot::kInt64, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_FLUSH, "Flush", {slot::kText, slot::kPointer, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_FSYNC, "FSync",
              {slot::kText, slot::kPointer, slot::kInt, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_GET_ATTR, "GetAttr",
              {slot::kText, slot::kPointer, slot::kInt64Ref, slot::kIntRef, slot::kIntRef,
               slot::kIntRef, slot::kIntRef, slot::kInt64Ref, slot::kInt64Ref, slot::kInt64Ref,
               slot::kInt64Ref, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_INIT, "Init", {slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_LOCK, "Lock",
              {slot::kText, slot::kPointer, slot::kIntRef, slot::kInt64Ref, slot::kInt64Ref,
               slot::kInt, slot::kInt64, slot::kIntRef, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_MKDIR, "MkDir", {slot::kText, slot::kInt, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_OPEN, "Open",
              {slot::kText, slot::kInt, slot::kIntRef, slot::kIntRef, slot::kIntRef,
               slot::kPointerRef, slot::kIntRef}),
    MakeEvent(
        CORVENNA_FUSE_EVENT_READ, "Read",
        {slot::kText, slot::kPointer, slot::kPointer, slot::kInt64, slot::kInt64, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_READ_DIR, "ReadDir", {slot::kText, slot::kInt64, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_RELEASE, "Release",
              {slot::kText, slot::kPointer, slot::kInt, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_RENAME, "Rename",
              {slot::kText, slot::kText, slot::kInt, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_RMDIR, "RmDir", {slot::kText, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_STATFS, "StatFS",
              {slot::kText, slot::kInt64Ref, slot::kInt64Ref, slot::kInt64Ref, slot::kInt64Ref,
               slot::kInt64Ref, slot::kInt64Ref, slot::kIntRef, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_TRUNCATE, "Truncate",
              {slot::kText, slot::kPointer, slot::kInt64, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_UNLINK, "Unlink", {slot::kText, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_UTIMENS, "Utimens",
              {slot::kText, slot::kPointer, slot::kInt64, slot::kInt64, slot::kIntRef}),
    MakeEvent(CORVENNA_FUSE_EVENT_WRITE, "Write",
              {slot::kText, slot::kPointer, slot::kInt, slot::kInt64, slot::kPointer, slot::kInt64,
               slot::kIntRef}),
};

// The schema of event `id` (1 to 25).
constexpr const EventSchema& FuseEvent(int id) {
  return kFuseEvents[id - 1];
}

static_assert([] {
  for (int id = 1; id <= 25; ++id)
    if (FuseEvent(id).id != id) return false;
  return std::size(kFuseEvents) == 25;
}());

}  // namespace corvenna

#endif  // CORVENNA_FUSE_FUSE_EVENTS_H_
