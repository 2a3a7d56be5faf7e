// CacheFacade: the Brennic component as the application holds it. Create
// returns its address (seen as its CacheEventSink base); every
// Corvenna_Brennic_* export reaches it. It turns property and method numbers
// into calls on its CacheComponentCore and raises the core's events through
// the application's event function.
//
// Ownership: the front owns its core (and through it an open cache object)
// and, per calling thread, the copies made for platform requests. It keeps
// the application's event function and user pointer, set once by the
// constructor. It is the core's event sink and ThreadNotify.
//
// Thread safety: every export may be called from any thread; errors, the
// platform request's copies and the status error text are kept per calling
// thread. The event raisers run on whichever thread raises the event (an
// application thread or a worker of the cache). Destroy must not run while
// another call on the front is in flight, nor from an event handler.
#ifndef CORVENNA_CACHE_COMPONENT_CACHE_FACADE_H_
#define CORVENNA_CACHE_COMPONENT_CACHE_FACADE_H_

#include <cstdint>

#include "cache/component/cache_component_core.h"
#include "cache/component/cache_event_sink.h"
#include "corvenna.h"
#include "foundation/containers/thread_local.h"
#include "foundation/sync/thread_notify.h"
#include "foundation/text/inline_buffer.h"

namespace corvenna {

class CacheFacade : public CacheEventSink, public ThreadNotify {
 public:
  // The core's defaults (its Reset), then the component's own through the
  // core's setters. reserved and flags are not used.
  CacheFacade(CorvennaEventFunction eventFunction, void* userData, const char* reserved, int flags);
  ~CacheFacade() override = default;
  CacheFacade(const CacheFacade&) = delete;
  CacheFacade& operator=(const CacheFacade&) = delete;

  int CheckIndex(int propertyIndex, int arrayIndex) { return 0; }
  int64_t GetProperty(int propertyIndex, int arrayIndex, int* length, int64_t* value);
  int SetProperty(int propertyIndex, int arrayIndex, void* value, int length);
  int DoMethod(int methodIndex, int paramCount, void** params, int* byteCounts, int64_t* result);

  const char* GetLastError() { return core_.GetLastError(); }
  int GetLastErrorCode() { return core_.GetLastErrorCode(); }
  int SetLastErrorAndCode(int code, const char* text);
  const char* GetEventError() { return core_.GetEventError(); }
  int GetEventErrorCode() { return core_.GetEventErrorCode(); }
  int SetEventErrorAndCode(int code, const char* text) {
    return core_.SetEventErrorAndCode(code, text);
  }

  CacheComponentCore& core() { return core_; }

  int FireRequest2000(int64_t& value) override;
  int FireRequest2001(int64_t& first, int64_t& second, void*& pointer) override;
  int FireRequest2002(void*& pointer) override;
  int FireEvent(const EventSchema& event, EventParams params) override;
  // The copies of the handler's texts stay valid until the calling
  // thread's next platform request on this front.
  int FirePlatformRequest(int& code, int& count, void** items, int* sizes) override;

  // Non-zero when the calling thread cannot keep per-thread state.
  int OnThreadStart() override;
  void OnThreadEnd() override {}

 private:
  void ApplyDefaults();
  int ReportUnhandledEventError(int code, const char* eventName, int raiseError);
  // The calling thread's platform request copies, made on first use; null
  // when they cannot be kept.
  StringList* ThreadPlatformTexts();
  int64_t GetValue(int property, int64_t* value);
  int SetValue(int property, void* value);
  int CallMethod(int method, void** params, int* byteCounts, int64_t* result);
  int CallFileMethod(int method, void** params, int* byteCounts);
  int CallTagMethod(int method, void** params, int* byteCounts);
  int Config(void** params);
  // The default-text step, then the code becomes the last error code.
  int Record(int code);

  CorvennaEventFunction event_fn_;
  void* event_user_data_;
  ThreadLocal<StringList*> platform_texts_;
  // Last: destroyed first, so that events raised while an open cache closes
  // still find the rest of the front.
  CacheComponentCore core_;
};

}  // namespace corvenna

#endif  // CORVENNA_CACHE_COMPONENT_CACHE_FACADE_H_
