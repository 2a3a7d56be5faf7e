// Stand-ins until the tag, enumeration, statistics and cleanup operations
// land; weak, so the real ones win.
#include "cache/component/cache_object.h"
#include "foundation/base/result_codes.h"

// A weak definition gives way at link time to an ordinary definition of the same member, with no
// duplicate symbol error; without one, calls land here.
#define CORVENNA_STAND_IN __attribute__((weak))

namespace corvenna {

CORVENNA_STAND_IN int CacheObject::SetFileTag(const char*, int, const void*, int) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::GetFileTag(const char*, int, char*&, int&) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::GetFileTagSize(const char*, int, int&) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::FileTagExists(const char*, int, int&) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::DeleteFileTag(const char*, int) {
  return kCacheInternalCacheNotOpen;
}
// The list is nulled before the failure is returned, so the caller's pointer never stays
// uninitialised.
CORVENNA_STAND_IN int CacheObject::EnumerateFiles(int, OwningList<LiteString*>*& list) {
  list = nullptr;
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::GetContentsInfo(int&, int&) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::RefreshStats() {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN CacheStats CacheObject::GetStats() {
  return GetStatsSnapshot();
}
// A round takes 0 as every closed, unused file whose purge time has come, and 24 as those unused
// for at least 24 hours; -1 means no request.
CORVENNA_STAND_IN int CacheObject::RequestCleanup(int64_t value) {
  cleanup_request_.store(value);
  return 0;
}
// A round already running keeps the request it read; the next one sees -1 and raises EndCleanup if
// the cleanup had started.
CORVENNA_STAND_IN int CacheObject::CancelCleanup() {
  cleanup_request_.store(-1);
  return 0;
}
// Clears just the request the round worked on: if 24 was replaced by 0 meanwhile, the exchange
// fails and 0 stays for the next round.
CORVENNA_STAND_IN bool CacheObject::ResetCleanupRequest(int64_t expected) {
  return cleanup_request_.compare_exchange_strong(expected, -1);
}
CORVENNA_STAND_IN int CacheObject::ResetBackendError() {
  ClearBackendError();
  return 0;
}
CORVENNA_STAND_IN int CacheObject::Clear(int, int, int, CacheProgressHook, void*) {
  return kCacheInternalCacheNotOpen;
}
CORVENNA_STAND_IN int CacheObject::DeleteCache() {
  return kCacheInternalCacheNotOpen;
}

}  // namespace corvenna
