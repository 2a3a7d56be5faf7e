// Stand-ins until the per-file operations land; weak, so the real ones win.
#include "cache/component/cache_object.h"
#include "foundation/base/result_codes.h"

// Each function is replaced on its own, so finished operations and these refusals can be linked
// together.
#define CORVENNA_STAND_IN __attribute__((weak))

namespace corvenna {

CORVENNA_STAND_IN int CacheObject::OpenFile(const char*, int64_t, int, int, int, int64_t, void*) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::CloseFile(const char*, int, int) {
  return kCacheInternalCacheNotOpen;
}
// The two CloseFile overloads are separate symbols: a real definition of one leaves the other
// refusing.
CORVENNA_STAND_IN int CacheObject::CloseFile(const char*) {
  return kCacheInternalCacheNotOpen;
}
// The control task's DeleteFile doesn't treat this result as harmless, as it does a file not found
// or in the wrong state. It sets no further work, so the deletion isn't retried at once, and the
// loop logs the error unless the cache is no longer open.
CORVENNA_STAND_IN int CacheObject::DeleteCachedFile(const char*) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::FileIsCached(const char*, int&) {
  return kCacheInternalCacheNotOpen;
}
// The state output is left untouched, so the result has to be checked before it is read.
CORVENNA_STAND_IN int CacheObject::FlushFile(const char*, int, int, int&) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::GetPinned(const char*, int&) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::GetSize(const char*, int64_t&) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::GetStatus(const char*, int, int&) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::PurgeFile(const char*) {
  return kCacheInternalCacheNotOpen;
}
// Neither the buffer nor the last output is written; a caller that ignores the result would use
// its own old values.
CORVENNA_STAND_IN int CacheObject::ReadFile(const char*, int64_t, char*, int, int, int, int&) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::WriteFile(const char*, int64_t, const char*, int, int, int,
                                             int&) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::ChangeFileId(const char*, const char*) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::SetPinned(const char*, int) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::SetSize(const char*, int64_t, int, int, int) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::TouchFile(const char*, int64_t, int64_t, int) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::ResetFileErrors(const char*) {
  return kCacheInternalCacheNotOpen;
}

}  // namespace corvenna
