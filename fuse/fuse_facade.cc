#include "fuse/fuse_facade.h"

#include <cerrno>
#include <cstring>

#include "foundation/component/event_requests.h"
#include "foundation/component/method_slots.h"
#include "foundation/sync/threads.h"
#include "foundation/text/text_helpers.h"
#include "fuse/fuse_result.h"

namespace corvenna {
namespace {

// Method numbers the public header leaves out: accepted, they do nothing.
constexpr int kReservedMethodA = 10;
constexpr int kReservedMethodB = 11;
constexpr int kReservedMethodC = 13;

void* DeferredDestroy(void* front) {
  delete static_cast<FuseFacade*>(front);
  return nullptr;
}

}  // namespace

FuseFacade::FuseFacade(CorvennaEventFunction eventFunction, void* userData, const char*, int flags)
    : event_fn_(eventFunction), event_user_data_(userData), create_flag0_((flags & 1) != 0) {
  core_.SetEventSink(this, nullptr);
  core_.SetThreadNotify(this);
  core_.SetProductName("Corvenna");
  core_.Reset();
  core_.SetSingleThreaded(0);
  core_.SetReservedInt(16);
  core_.SetUserValue(0);
}

FuseFacade::~FuseFacade() {
  // No kernel mount may outlive its front.
  if (core_.IsMounted() && !core_.OnOwnLibfuseThread()) core_.Unmount();
}

void FuseFacade::Destroy(FuseFacade* front) {
  if (front->core_.InInitEvent()) {
    // Mount is still running on this thread and returns through the front.
    front->destroy_after_mount_ = true;
    return;
  }
  if (front->core_.IsMounted() && front->core_.OnOwnLibfuseThread()) {
    // On a libfuse thread Unmount would wait for this very thread.
    int rc = StartDetachedThread(DeferredDestroy, front);
    if (rc == 0) return;
    front->core_.SetError(rc);
    return;  // leaving the front alive is the one safe answer
  }
  delete front;
}

int64_t FuseFacade::GetProperty(int propertyIndex, int, int*, int64_t* value) {
  int n = propertyIndex;
  if (n > 20000)
    n -= 20000;
  else if (n > 10000)
    n -= 10000;
  if (n == CORVENNA_FUSE_PROP_VERSION)
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(kComponentVersionText));
  if (n == CORVENNA_FUSE_PROP_CODE_PAGE) return core_.GetCodePage();
  core_.SetLastErrorCode(0);
  switch (n) {
    case CORVENNA_FUSE_PROP_SINGLE_THREADED:
      return core_.GetSingleThreaded();
    case CORVENNA_FUSE_PROP_RESERVED_INT:
      return core_.GetReservedInt();
    case CORVENNA_FUSE_PROP_USER_VALUE:
      if (value) *value = core_.GetUserValue();
      return 0;
    default:
      return 0;
  }
}

int FuseFacade::SetProperty(int propertyIndex, int, void* value, int) {
  int low = static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)));
  int code;
  switch (propertyIndex) {
    case CORVENNA_FUSE_PROP_SINGLE_THREADED:
      code = core_.SetSingleThreaded(low);
      break;
    case CORVENNA_FUSE_PROP_RESERVED_INT:
      code = core_.SetReservedInt(low);
      break;
    case CORVENNA_FUSE_PROP_USER_VALUE:
      code =
          value ? core_.SetUserValue(*static_cast<const int64_t*>(value)) : core_.SetError(EINVAL);
      break;
    default:
      return kFuseRefused;
  }
  return Record(code);
}

int FuseFacade::Record(int code) {
  if (core_.IsLastErrorTextEmpty()) core_.SetDefaultErrorText(code);
  return core_.SetLastErrorCode(code);
}

int FuseFacade::DoMethod(int methodIndex, int paramCount, void** params, int*, int64_t* result) {
  int n = methodIndex > 10000 ? methodIndex - 10000 : methodIndex;
  switch (n) {
    case 2000:
      return SetReservedFlag(0);
    case 2001:
      return SetReservedFlag(1);
    case 2002:
      return ReservedRequest(params ? reinterpret_cast<intptr_t>(params[0]) : 0);
    case 2003:
      return kFuseRefused;
    default:
      break;
  }
  if ((n == CORVENNA_FUSE_DO_TICKS_TO_SECONDS || n == CORVENNA_FUSE_DO_LIBRARY_VERSION ||
       n == CORVENNA_FUSE_DO_SECONDS_TO_TICKS) &&
      !result)
    return core_.SetLastErrorCode(kFuseRefused);
  int code = 0;
  if (n >= CORVENNA_FUSE_DO_CONFIG && n <= CORVENNA_FUSE_DO_UNMOUNT) {
    // Every method but Unmount reads or writes slots.
    code = (params || n == CORVENNA_FUSE_DO_UNMOUNT) ? CallMethod(n, params, result)
                                                     : core_.SetError(EINVAL);
  }
  int recorded = Record(code);
  // Only once the Mount that raised Init is over, not in calls Init makes.
  if (destroy_after_mount_ && !core_.InInitEvent()) delete this;
  return recorded;
}

int FuseFacade::CallMethod(int n, void** params, int64_t* result) {
  int value = 0;
  int code = 0;
  switch (n) {
    case CORVENNA_FUSE_DO_CONFIG:
      return Config(params);
    case CORVENNA_FUSE_DO_TICKS_TO_NANOSECONDS:
      code = core_.FileTicksToNanoseconds(Int64Slot(params, 0), value);
      SetIntSlot(params, 1, value);
      return code;
    case CORVENNA_FUSE_DO_TICKS_TO_SECONDS:
      return core_.FileTicksToSeconds(Int64Slot(params, 0), *result);
    case CORVENNA_FUSE_DO_FILL_DIR:
      // Slot 11 changes only when the filler ran.
      value = IntSlot(params, 11);
      code = core_.FillDir(Int64Slot(params, 0), TextSlot(params, 1), Int64Slot(params, 2),
                           IntSlot(params, 3), IntSlot(params, 4), IntSlot(params, 5),
                           IntSlot(params, 6), Int64Slot(params, 7), Int64Slot(params, 8),
                           Int64Slot(params, 9), Int64Slot(params, 10), value);
      SetIntSlot(params, 11, value);
      return code;
    case CORVENNA_FUSE_DO_LIBRARY_STATUS:
      code = core_.GetLibraryStatus(TextSlot(params, 0), value);
      SetIntSlot(params, 1, value);
      return code;
    case CORVENNA_FUSE_DO_LIBRARY_VERSION:
      return core_.GetLibraryVersion(TextSlot(params, 0), *result);
    case CORVENNA_FUSE_DO_CALLER_GID:
      code = core_.GetCallerGid(value);
      SetIntSlot(params, 0, value);
      return code;
    case CORVENNA_FUSE_DO_CALLER_UID:
      code = core_.GetCallerUid(value);
      SetIntSlot(params, 0, value);
      return code;
    case kReservedMethodA:
      return core_.ReservedMethodA(TextSlot(params, 0));
    case kReservedMethodB:
    case kReservedMethodC:
      return 0;
    case CORVENNA_FUSE_DO_MOUNT:
      return core_.Mount(TextSlot(params, 0));
    case CORVENNA_FUSE_DO_SECONDS_TO_TICKS:
      return core_.SecondsToFileTicks(Int64Slot(params, 0), IntSlot(params, 1), *result);
    case CORVENNA_FUSE_DO_UNMOUNT:
      return core_.Unmount();
    default:
      return 0;
  }
}

int FuseFacade::Config(void** params) {
  return RunFrontConfig(core_, params);
}

int FuseFacade::SetLastErrorAndCode(int code, const char* text) {
  core_.SetLastError(text ? text : "");
  return core_.SetLastErrorCode(code);
}

int FuseFacade::SetEventErrorAndCode(int code, const char* text) {
  core_.SetEventErrorAndCode(code, text);
  return code;
}

int FuseFacade::OnThreadStart() {
  return event_texts_.IsInitialized() ? 0 : 1;
}

int FuseFacade::FireEvent(const EventSchema& event, EventParams params) {
  if (!event_fn_) return 0;
  int rc = RaiseEvent(event_fn_, event_user_data_, event, params);
  if (rc != 0 && core_.IsEventErrorTextEmpty())
    return ReportUnhandledEventError(rc, event.name, event.id != CORVENNA_FUSE_EVENT_ERROR);
  return rc;
}

int FuseFacade::ReportUnhandledEventError(int code, const char* eventName, int raiseError) {
  TextBuffer text;
  text.Format("An unhandled error occurred in the %s event handler", eventName);
  int stored = core_.SetEventErrorAndCode(code, text.Data());
  if (raiseError) core_.Fire<CORVENNA_FUSE_EVENT_ERROR>(stored, text.Data());
  return stored;
}

int FuseFacade::FireRequest2000(int64_t& value) {
  return event_fn_ ? SendRequest2000(event_fn_, event_user_data_, value) : 0;
}

int FuseFacade::FireRequest2001(int64_t& first, int64_t& second, void*& pointer) {
  return event_fn_ ? SendRequest2001(event_fn_, event_user_data_, first, second, pointer) : 0;
}

int FuseFacade::FireRequest2002(void*& pointer) {
  return event_fn_ ? SendRequest2002(event_fn_, event_user_data_, pointer) : 0;
}

int FuseFacade::FirePlatformRequest(int& code, int& count, void** items, int* sizes) {
  if (!event_fn_) return 0;
  int rc = 0;
  if (int failed = SendPlatformRequest(event_fn_, event_user_data_, platform_request_texts_, code,
                                       count, items, sizes, rc))
    return failed;
  if (rc != 0 && core_.IsEventErrorTextEmpty())
    return ReportUnhandledEventError(rc, "PlatformRequest", 1);
  return rc;
}

}  // namespace corvenna
