// FuseFacade: the FUSE component as the application holds it. Create returns
// its address (seen as its FuseEventSink base); every Corvenna_FUSE_* export
// reaches it.
//
// Ownership: the front owns its FuseCore and the platform request's text
// copies; it keeps the application's event function and user pointer, set
// once by the constructor. It is the core's event sink and the ThreadNotify
// of the core's loop thread.
//
// Thread safety: every export may be called from any thread; errors are kept
// per thread by the core. Mount and Unmount must not overlap. The event
// raisers run concurrently on libfuse's threads.
#ifndef CORVENNA_FUSE_FUSE_FACADE_H_
#define CORVENNA_FUSE_FUSE_FACADE_H_

#include <cstdint>

#include "corvenna.h"
#include "foundation/component/event_texts.h"
#include "foundation/containers/thread_local.h"
#include "foundation/sync/thread_notify.h"
#include "foundation/text/inline_buffer.h"
#include "fuse/fuse_core.h"
#include "fuse/fuse_event_sink.h"

namespace corvenna {

class FuseFacade : public FuseEventSink, public ThreadNotify {
 public:
  FuseFacade(CorvennaEventFunction eventFunction, void* userData, const char* reserved, int flags);
  ~FuseFacade() override;

  // Deletes the front; a mounted front is unmounted first. Called on one of
  // its mount's libfuse threads (from an event handler), the unmount and the
  // deletion run on a thread of their own, so that the loop can finish.
  // Called from its Init handler, the front is unmounted and deleted when the
  // Mount call that raised Init returns.
  static void Destroy(FuseFacade* front);

  int CheckIndex(int propertyIndex, int arrayIndex) { return 0; }
  int64_t GetProperty(int propertyIndex, int arrayIndex, int* length, int64_t* value);
  int SetProperty(int propertyIndex, int arrayIndex, void* value, int length);
  int DoMethod(int methodIndex, int paramCount, void** params, int* byteCounts, int64_t* result);

  const char* GetLastError() { return core_.GetLastError(); }
  int GetLastErrorCode() { return core_.GetLastErrorCode(); }
  int SetLastErrorAndCode(int code, const char* text);
  const char* GetEventError() { return core_.GetEventError(); }
  int GetEventErrorCode() { return core_.GetEventErrorCode(); }
  int SetEventErrorAndCode(int code, const char* text);
  int SetReservedFlag(int flag) { return core_.SetReservedFlag(flag); }
  int ReservedRequest(int64_t value) { return core_.ReservedRequest(value); }

  FuseCore& core() { return core_; }

  int FireRequest2000(int64_t& value) override;
  int FireRequest2001(int64_t& first, int64_t& second, void*& pointer) override;
  int FireRequest2002(void*& pointer) override;
  int FireEvent(const EventSchema& event, EventParams params) override;
  int FirePlatformRequest(int& code, int& count, void** items, int* sizes) override;

  int OnThreadStart() override;
  void OnThreadEnd() override {}

 private:
  int ReportUnhandledEventError(int code, const char* eventName, int raiseError);
  int Config(void** params);
  int CallMethod(int method, void** params, int64_t* result);
  int Record(int code);

  FuseCore core_;
  CorvennaEventFunction event_fn_;
  void* event_user_data_;
  [[maybe_unused]] bool create_flag0_;  // bit 0 of Create's flags, kept and never read
  // Set by Destroy from the Init handler; only the mounting thread reads it.
  bool destroy_after_mount_ = false;
  StringList platform_request_texts_;
  ThreadLocal<EventStringArray*> event_texts_;
};

}  // namespace corvenna

#endif  // CORVENNA_FUSE_FUSE_FACADE_H_
