#include "cache/component/cache_facade.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "foundation/base/result_codes.h"
#include "foundation/component/event_requests.h"
#include "foundation/component/method_slots.h"
#include "foundation/text/text_helpers.h"

namespace corvenna {
namespace {

constexpr int kRefused = -1;

// The slots each method reads or writes; a call given fewer fails with
// EINVAL before anything is read.
int SlotsOf(int method) {
  switch (method) {
    case CORVENNA_BRENNIC_DO_CANCEL_CLEANUP:
    case CORVENNA_BRENNIC_DO_DELETE_CACHE:
    case CORVENNA_BRENNIC_DO_REFRESH_STATISTICS:
      return 0;
    case CORVENNA_BRENNIC_DO_CLOSE_ENUMERATION:
    case CORVENNA_BRENNIC_DO_ENUMERATE_CACHED_FILES:
    case CORVENNA_BRENNIC_DO_FILE_CLOSE:
    case CORVENNA_BRENNIC_DO_FILE_DELETE:
    case CORVENNA_BRENNIC_DO_FILE_PURGE:
    case CORVENNA_BRENNIC_DO_RESET_ERRORS:
    case CORVENNA_BRENNIC_DO_REQUEST_CLEANUP:
      return 1;
    case CORVENNA_BRENNIC_DO_FILE_CLOSE_EX:
    case CORVENNA_BRENNIC_DO_FILE_GET_STATUS:
    case CORVENNA_BRENNIC_DO_FILE_SET_SIZE:
    case CORVENNA_BRENNIC_DO_FILE_TAG_EXISTS:
    case CORVENNA_BRENNIC_DO_FILE_TAG_GET:
    case CORVENNA_BRENNIC_DO_FILE_TAG_GET_SIZE:
    case CORVENNA_BRENNIC_DO_FILE_TAG_SET:
      return 3;
    case CORVENNA_BRENNIC_DO_FILE_OPEN:
    case CORVENNA_BRENNIC_DO_FILE_TOUCH:
      return 4;
    case CORVENNA_BRENNIC_DO_FILE_FLUSH:
    case CORVENNA_BRENNIC_DO_FILE_SET_SIZE_EX:
      return 5;
    case CORVENNA_BRENNIC_DO_FILE_READ:
    case CORVENNA_BRENNIC_DO_FILE_WRITE:
      return 6;
    case CORVENNA_BRENNIC_DO_FILE_OPEN_EX:
      return 7;
    default:
      return 2;
  }
}

bool IsMethod(int method) {
  return method >= CORVENNA_BRENNIC_DO_CANCEL_CLEANUP &&
         method <= CORVENNA_BRENNIC_DO_REQUEST_CLEANUP;
}

int ByteCount(int* byteCounts, int k) {
  return byteCounts ? byteCounts[k] : 0;
}
// A null address receives nothing.
void SetInt64Slot(void** params, int k, int64_t value) {
  if (params[k]) *static_cast<int64_t*>(params[k]) = value;
}
int LowInt(void* value) {
  return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)));
}
const char* TextOf(void* value) {
  return value ? static_cast<const char*>(value) : "";
}
int64_t AsResult(const char* text) {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(text));
}

}  // namespace

CacheFacade::CacheFacade(CorvennaEventFunction eventFunction, void* userData, const char*, int)
    : event_fn_(eventFunction), event_user_data_(userData) {
  core_.SetEventSink(this, nullptr);
  core_.SetThreadNotify(this);
  core_.SetProductName("Corvenna");
  core_.Reset();
  ApplyDefaults();
}

void CacheFacade::ApplyDefaults() {
  core_.SetAutoFlush(1);
  core_.SetCacheLocation("");
  core_.SetCacheName("");
  core_.SetStorageSizeLimit(0);
  core_.SetCompressCachedData(0);
  core_.SetCloseFlushDelay(30);
  core_.SetFlushSizeThreshold(1);
  core_.SetFlushTimeThreshold(30);
  core_.SetFlushPolicy(2);
  core_.SetMaxFileCacheSize(0);
  core_.SetCacheMode(0);
  core_.SetOffline(0);
  core_.SetPurgeDelay(30);
  core_.SetPurgeUnusedAfter(2592000);
  core_.SetPurgeMode(3);
  core_.SetReadBlockSize(0x100000);
  core_.SetReadingCapabilities(0x418);
  core_.SetSetSizeCapabilities(0x33);
  core_.SetSerializationMode(3);
  core_.SetUserData(0);
  core_.SetWriteBlockSize(0x100000);
  core_.SetWritingCapabilities(0x2428);
}

// ---- Properties ----

int64_t CacheFacade::GetProperty(int propertyIndex, int, int*, int64_t* value) {
  int n = propertyIndex;
  if (n > 20000)
    n -= 20000;
  else if (n > 10000)
    n -= 10000;
  if (n == CORVENNA_BRENNIC_PROP_VERSION) return AsResult(kComponentVersionText);
  core_.SetLastErrorCode(0);
  return GetValue(n, value);
}

int64_t CacheFacade::GetValue(int property, int64_t* value) {
  int64_t wide = 0;
  switch (property) {
    case CORVENNA_BRENNIC_PROP_ACTIVE:
      return core_.GetActive();
    case CORVENNA_BRENNIC_PROP_AUTO_FLUSH:
      return core_.GetAutoFlush();
    case CORVENNA_BRENNIC_PROP_CACHE_LOCATION:
      return AsResult(core_.GetCacheLocation());
    case CORVENNA_BRENNIC_PROP_CACHE_NAME:
      return AsResult(core_.GetCacheName());
    case CORVENNA_BRENNIC_PROP_STORAGE_SIZE_LIMIT:
      return core_.GetStorageSizeLimit();
    case CORVENNA_BRENNIC_PROP_COMPRESS_CACHED_DATA:
      return core_.GetCompressCachedData();
    case CORVENNA_BRENNIC_PROP_CLOSE_FLUSH_DELAY:
      return core_.GetCloseFlushDelay();
    case CORVENNA_BRENNIC_PROP_FLUSH_SIZE_THRESHOLD:
      return core_.GetFlushSizeThreshold();
    case CORVENNA_BRENNIC_PROP_FLUSH_TIME_THRESHOLD:
      return core_.GetFlushTimeThreshold();
    case CORVENNA_BRENNIC_PROP_FLUSH_POLICY:
      return core_.GetFlushPolicy();
    case CORVENNA_BRENNIC_PROP_HAS_ORPHAN_FILES:
      return core_.GetHasOrphanFiles();
    case CORVENNA_BRENNIC_PROP_MAX_FILE_CACHE_SIZE:
      wide = core_.GetMaxFileCacheSize();
      break;
    case CORVENNA_BRENNIC_PROP_CACHE_MODE:
      return core_.GetCacheMode();
    case CORVENNA_BRENNIC_PROP_OFFLINE:
      return core_.GetOffline();
    case CORVENNA_BRENNIC_PROP_PURGE_DELAY:
      return core_.GetPurgeDelay();
    case CORVENNA_BRENNIC_PROP_PURGE_UNUSED_AFTER:
      return core_.GetPurgeUnusedAfter();
    case CORVENNA_BRENNIC_PROP_PURGE_MODE:
      return core_.GetPurgeMode();
    case CORVENNA_BRENNIC_PROP_READ_BLOCK_SIZE:
      return core_.GetReadBlockSize();
    case CORVENNA_BRENNIC_PROP_READING_CAPABILITIES:
      return core_.GetReadingCapabilities();
    case CORVENNA_BRENNIC_PROP_SET_SIZE_CAPABILITIES:
      return core_.GetSetSizeCapabilities();
    case CORVENNA_BRENNIC_PROP_SERIALIZATION_MODE:
      return core_.GetSerializationMode();
    case CORVENNA_BRENNIC_PROP_STORAGE_SIZE:
      wide = core_.GetStorageSize();
      break;
    case CORVENNA_BRENNIC_PROP_STATUS_ERROR_TEXT:
      return AsResult(core_.GetStatusErrorText());
    case CORVENNA_BRENNIC_PROP_STATUS_ERROR_CODE:
      return core_.GetStatusErrorCode();
    case CORVENNA_BRENNIC_PROP_PRESENT_DATA_SIZE:
      wide = core_.GetPresentDataSize();
      break;
    case CORVENNA_BRENNIC_PROP_CHANGED_DATA_SIZE:
      wide = core_.GetChangedDataSize();
      break;
    case CORVENNA_BRENNIC_PROP_CHANGED_FILE_COUNT:
      wide = core_.GetChangedFileCount();
      break;
    case CORVENNA_BRENNIC_PROP_USER_DATA:
      wide = core_.GetUserData();
      break;
    case CORVENNA_BRENNIC_PROP_WRITE_BLOCK_SIZE:
      return core_.GetWriteBlockSize();
    case CORVENNA_BRENNIC_PROP_WRITING_CAPABILITIES:
      return core_.GetWritingCapabilities();
    default:
      return 0;
  }
  if (value) *value = wide;
  return 0;
}

int CacheFacade::SetProperty(int propertyIndex, int, void* value, int) {
  int code = SetValue(propertyIndex, value);
  return code == kRefused ? kRefused : Record(code);
}

// kRefused for read-only and unknown numbers, else the setter's code.
int CacheFacade::SetValue(int property, void* value) {
  const int low = LowInt(value);
  switch (property) {
    case CORVENNA_BRENNIC_PROP_AUTO_FLUSH:
      return core_.SetAutoFlush(low);
    case CORVENNA_BRENNIC_PROP_CACHE_LOCATION:
      return core_.SetCacheLocation(TextOf(value));
    case CORVENNA_BRENNIC_PROP_CACHE_NAME:
      return core_.SetCacheName(TextOf(value));
    case CORVENNA_BRENNIC_PROP_STORAGE_SIZE_LIMIT:
      return core_.SetStorageSizeLimit(low);
    case CORVENNA_BRENNIC_PROP_COMPRESS_CACHED_DATA:
      return core_.SetCompressCachedData(low);
    case CORVENNA_BRENNIC_PROP_CLOSE_FLUSH_DELAY:
      return core_.SetCloseFlushDelay(low);
    case CORVENNA_BRENNIC_PROP_FLUSH_SIZE_THRESHOLD:
      return core_.SetFlushSizeThreshold(low);
    case CORVENNA_BRENNIC_PROP_FLUSH_TIME_THRESHOLD:
      return core_.SetFlushTimeThreshold(low);
    case CORVENNA_BRENNIC_PROP_FLUSH_POLICY:
      return core_.SetFlushPolicy(low);
    case CORVENNA_BRENNIC_PROP_MAX_FILE_CACHE_SIZE:
      // A 64-bit value comes by address; without one there is nothing to set.
      return value ? core_.SetMaxFileCacheSize(*static_cast<const int64_t*>(value))
                   : core_.SetLastErrorFromCode(ZRD_CACHE_INTERNAL_INVALID_PARAMETER);
    case CORVENNA_BRENNIC_PROP_CACHE_MODE:
      return core_.SetCacheMode(low);
    case CORVENNA_BRENNIC_PROP_OFFLINE:
      return core_.SetOffline(low);
    case CORVENNA_BRENNIC_PROP_PURGE_DELAY:
      return core_.SetPurgeDelay(low);
    case CORVENNA_BRENNIC_PROP_PURGE_UNUSED_AFTER:
      return core_.SetPurgeUnusedAfter(low);
    case CORVENNA_BRENNIC_PROP_PURGE_MODE:
      return core_.SetPurgeMode(low);
    case CORVENNA_BRENNIC_PROP_READ_BLOCK_SIZE:
      return core_.SetReadBlockSize(low);
    case CORVENNA_BRENNIC_PROP_READING_CAPABILITIES:
      return core_.SetReadingCapabilities(low);
    case CORVENNA_BRENNIC_PROP_SET_SIZE_CAPABILITIES:
      return core_.SetSetSizeCapabilities(low);
    case CORVENNA_BRENNIC_PROP_SERIALIZATION_MODE:
      return core_.SetSerializationMode(low);
    case CORVENNA_BRENNIC_PROP_USER_DATA:
      return value ? core_.SetUserData(*static_cast<const int64_t*>(value))
                   : core_.SetLastErrorFromCode(ZRD_CACHE_INTERNAL_INVALID_PARAMETER);
    case CORVENNA_BRENNIC_PROP_WRITE_BLOCK_SIZE:
      return core_.SetWriteBlockSize(low);
    case CORVENNA_BRENNIC_PROP_WRITING_CAPABILITIES:
      return core_.SetWritingCapabilities(low);
    default:
      return kRefused;
  }
}

int CacheFacade::Record(int code) {
  if (code != 0 && core_.IsLastErrorTextEmpty()) core_.SetDefaultErrorText(code);
  return core_.SetLastErrorCode(code);
}

// ---- Methods ----

int CacheFacade::DoMethod(int methodIndex, int paramCount, void** params, int* byteCounts,
                          int64_t* result) {
  int n = methodIndex > 10000 ? methodIndex - 10000 : methodIndex;
  switch (n) {
    case 2000:
      return core_.SetReservedFlag(0);
    case 2001:
      return core_.SetReservedFlag(1);
    case 2002:
      return core_.ReservedRequest(params && paramCount > 0 ? reinterpret_cast<intptr_t>(params[0])
                                                            : 0);
    case 2003:
      return kRefused;
    default:
      break;
  }
  if (!IsMethod(n)) return core_.SetLastErrorCode(0);
  // Slots are read only where the caller says it passed them.
  const int needed = SlotsOf(n);
  if (needed > 0 && (!params || paramCount < needed))
    return Record(core_.SetLastErrorFromCode(EINVAL));
  return Record(CallMethod(n, params, byteCounts, result));
}

int CacheFacade::CallMethod(int n, void** params, int* byteCounts, int64_t* result) {
  int64_t handle = 0;
  const char* text = nullptr;
  int code = 0;
  switch (n) {
    case CORVENNA_BRENNIC_DO_CANCEL_CLEANUP:
      return core_.CancelCleanup();
    case CORVENNA_BRENNIC_DO_CHECK_AND_REPAIR:
      return core_.CheckAndRepair(TextSlot(params, 0), IntSlot(params, 1));
    case CORVENNA_BRENNIC_DO_CLEAR:
      return core_.Clear(IntSlot(params, 0), IntSlot(params, 1));
    case CORVENNA_BRENNIC_DO_CLOSE_CACHE:
      return core_.CloseCache(IntSlot(params, 0), IntSlot(params, 1));
    case CORVENNA_BRENNIC_DO_CLOSE_ENUMERATION:
      return core_.CloseEnumeration(Int64Slot(params, 0));
    case CORVENNA_BRENNIC_DO_CONFIG:
      return Config(params);
    case CORVENNA_BRENNIC_DO_DELETE_CACHE:
      return core_.DeleteCache();
    case CORVENNA_BRENNIC_DO_ENUMERATE_CACHED_FILES:
      if (!result) return kRefused;
      code = core_.EnumerateCachedFiles(IntSlot(params, 0), handle);
      *result = handle;
      return code;
    case CORVENNA_BRENNIC_DO_GET_NEXT_ENUMERATED_FILE:
      code = core_.GetNextEnumeratedFile(Int64Slot(params, 0), text);
      params[1] = const_cast<char*>(text);
      return code;
    case CORVENNA_BRENNIC_DO_OPEN_CACHE:
      return core_.OpenCache(TextSlot(params, 0), IntSlot(params, 1));
    case CORVENNA_BRENNIC_DO_REFRESH_STATISTICS:
      return core_.RefreshStatistics();
    case CORVENNA_BRENNIC_DO_RESET_ERRORS:
      return core_.ResetErrors(TextSlot(params, 0));
    case CORVENNA_BRENNIC_DO_REQUEST_CLEANUP:
      return core_.RequestCleanup(IntSlot(params, 0));
    default:
      return n >= CORVENNA_BRENNIC_DO_FILE_TAG_DELETE && n <= CORVENNA_BRENNIC_DO_FILE_TAG_SET
                 ? CallTagMethod(n, params, byteCounts)
                 : CallFileMethod(n, params, byteCounts);
  }
}

// The methods on one cached file, but for its tags. Out values are written
// whatever the result.
int CacheFacade::CallFileMethod(int n, void** params, int* byteCounts) {
  const char* id = TextSlot(params, 0);
  int out = 0;
  int64_t size = 0;
  int code = 0;
  switch (n) {
    case CORVENNA_BRENNIC_DO_FILE_CHANGE_ID:
      return core_.FileChangeId(id, TextSlot(params, 1));
    case CORVENNA_BRENNIC_DO_FILE_CLOSE:
      return core_.FileClose(id);
    case CORVENNA_BRENNIC_DO_FILE_CLOSE_EX:
      return core_.FileCloseEx(id, IntSlot(params, 1), IntSlot(params, 2));
    case CORVENNA_BRENNIC_DO_FILE_DELETE:
      return core_.FileDelete(id);
    case CORVENNA_BRENNIC_DO_FILE_IS_CACHED:
      code = core_.FileIsCached(id, out);
      SetIntSlot(params, 1, out);
      return code;
    case CORVENNA_BRENNIC_DO_FILE_FLUSH:
      code = core_.FileFlush(id, IntSlot(params, 1), IntSlot(params, 2), out);
      SetIntSlot(params, 4, out);
      return code;
    case CORVENNA_BRENNIC_DO_FILE_GET_PINNED:
      code = core_.FileGetPinned(id, out);
      SetIntSlot(params, 1, out);
      return code;
    case CORVENNA_BRENNIC_DO_FILE_GET_SIZE:
      code = core_.FileGetSize(id, size);
      SetInt64Slot(params, 1, size);
      return code;
    case CORVENNA_BRENNIC_DO_FILE_GET_STATUS:
      code = core_.FileGetStatus(id, IntSlot(params, 1), out);
      SetIntSlot(params, 2, out);
      return code;
    case CORVENNA_BRENNIC_DO_FILE_OPEN:
      return core_.FileOpen(id, Int64Slot(params, 1), Int64Slot(params, 2), params[3]);
    case CORVENNA_BRENNIC_DO_FILE_OPEN_EX:
      return core_.FileOpenEx(id, Int64Slot(params, 1), IntSlot(params, 2), IntSlot(params, 3),
                              IntSlot(params, 4), Int64Slot(params, 5), params[6]);
    case CORVENNA_BRENNIC_DO_FILE_PURGE:
      return core_.FilePurge(id);
    case CORVENNA_BRENNIC_DO_FILE_READ:
      code = core_.FileRead(id, Int64Slot(params, 1), static_cast<char*>(params[2]),
                            ByteCount(byteCounts, 2), IntSlot(params, 3), IntSlot(params, 4), out);
      SetIntSlot(params, 5, out);
      return code;
    case CORVENNA_BRENNIC_DO_FILE_SET_PINNED:
      return core_.FileSetPinned(id, IntSlot(params, 1));
    case CORVENNA_BRENNIC_DO_FILE_SET_SIZE:
      return core_.FileSetSize(id, Int64Slot(params, 1), IntSlot(params, 2));
    case CORVENNA_BRENNIC_DO_FILE_SET_SIZE_EX:
      return core_.FileSetSizeEx(id, Int64Slot(params, 1), IntSlot(params, 2), IntSlot(params, 3),
                                 IntSlot(params, 4));
    case CORVENNA_BRENNIC_DO_FILE_TOUCH:
      return core_.FileTouch(id, Int64Slot(params, 1), IntSlot(params, 2), IntSlot(params, 3));
    case CORVENNA_BRENNIC_DO_FILE_WRITE:
      code = core_.FileWrite(id, Int64Slot(params, 1), static_cast<const char*>(params[2]),
                             ByteCount(byteCounts, 2), IntSlot(params, 3), IntSlot(params, 4), out);
      SetIntSlot(params, 5, out);
      return code;
    default:
      return 0;
  }
}

int CacheFacade::CallTagMethod(int n, void** params, int* byteCounts) {
  const char* id = TextSlot(params, 0);
  const int tag = IntSlot(params, 1);
  int out = 0;
  char* data = nullptr;
  int code = 0;
  switch (n) {
    case CORVENNA_BRENNIC_DO_FILE_TAG_DELETE:
      return core_.FileTagDelete(id, tag);
    case CORVENNA_BRENNIC_DO_FILE_TAG_EXISTS:
      code = core_.FileTagExists(id, tag, out);
      SetIntSlot(params, 2, out);
      return code;
    case CORVENNA_BRENNIC_DO_FILE_TAG_GET:
      code = core_.FileTagGet(id, tag, data, out);
      params[2] = data;
      if (byteCounts) byteCounts[2] = out;
      return code;
    case CORVENNA_BRENNIC_DO_FILE_TAG_GET_SIZE:
      code = core_.FileTagGetSize(id, tag, out);
      SetIntSlot(params, 2, out);
      return code;
    case CORVENNA_BRENNIC_DO_FILE_TAG_SET:
      return core_.FileTagSet(id, tag, params[2], ByteCount(byteCounts, 2));
    default:
      return 0;
  }
}

int CacheFacade::Config(void** params) {
  return RunFrontConfig(core_, params);
}

// ---- Errors ----

int CacheFacade::SetLastErrorAndCode(int code, const char* text) {
  core_.SetLastError(text ? text : "");
  return core_.SetLastErrorCode(code);
}

// ---- Events ----

int CacheFacade::OnThreadStart() {
  return platform_texts_.IsInitialized() ? 0 : 1;
}

int CacheFacade::FireEvent(const EventSchema& event, EventParams params) {
  if (!event_fn_) return 0;
  int rc = RaiseEvent(event_fn_, event_user_data_, event, params);
  if (rc != 0 && core_.IsEventErrorTextEmpty())
    return ReportUnhandledEventError(rc, event.name, event.id != CORVENNA_BRENNIC_EVENT_ERROR);
  return rc;
}

int CacheFacade::ReportUnhandledEventError(int code, const char* eventName, int raiseError) {
  TextBuffer text;
  text.Format("An unhandled error occurred in the %s event handler", eventName);
  int stored = core_.SetEventErrorAndCode(code, text.Data());
  if (raiseError) core_.FireError(stored, text.Data());
  return stored;
}

int CacheFacade::FireRequest2000(int64_t& value) {
  return event_fn_ ? SendRequest2000(event_fn_, event_user_data_, value) : 0;
}

int CacheFacade::FireRequest2001(int64_t& first, int64_t& second, void*& pointer) {
  return event_fn_ ? SendRequest2001(event_fn_, event_user_data_, first, second, pointer) : 0;
}

int CacheFacade::FireRequest2002(void*& pointer) {
  return event_fn_ ? SendRequest2002(event_fn_, event_user_data_, pointer) : 0;
}

StringList* CacheFacade::ThreadPlatformTexts() {
  if (StringList* texts = platform_texts_.Get()) return texts;
  StringList* texts = new (std::nothrow) StringList();
  if (!texts) return nullptr;
  if (platform_texts_.Set(texts) != 0) {
    delete texts;
    return nullptr;
  }
  return texts;
}

int CacheFacade::FirePlatformRequest(int& code, int& count, void** items, int* sizes) {
  if (!event_fn_) return 0;
  StringList* texts = ThreadPlatformTexts();
  if (!texts) return kOutOfMemory;
  int rc = 0;
  if (int failed =
          SendPlatformRequest(event_fn_, event_user_data_, *texts, code, count, items, sizes, rc))
    return failed;
  if (rc != 0 && core_.IsEventErrorTextEmpty())
    return ReportUnhandledEventError(rc, "PlatformRequest", 1);
  return rc;
}

}  // namespace corvenna
