// CacheEventSink: the interface through which the cache component core
// raises events.
//
// The front object (CacheFacade) implements it: the 10 Brennic events arrive
// through FireEvent with their schema (cache/component/cache_events.h), the
// internal requests and the platform request through operations of their
// own. Each operation packs its parameters into the application's 8-byte
// slots, calls the event function and copies the answers back into the
// caller's variables; each returns the event function's result (after the
// unhandled-error step), 0 when the application has no event function.
//
// Thread safety: operations run on the raising thread (an application
// thread or a worker of the cache) and keep their state on its stack.
#ifndef CORVENNA_CACHE_COMPONENT_CACHE_EVENT_SINK_H_
#define CORVENNA_CACHE_COMPONENT_CACHE_EVENT_SINK_H_

#include <cstdint>

#include "foundation/component/component_core.h"
#include "foundation/component/event_schema.h"

namespace corvenna {

class CacheEventSink : public EventSink {
 public:
  CacheEventSink() = default;
  CacheEventSink(const CacheEventSink&) = delete;
  CacheEventSink& operator=(const CacheEventSink&) = delete;
  ~CacheEventSink() override = default;

  // Called before every event with the core's code page; texts are passed
  // through unconverted, so the default does nothing.
  virtual void SetEventCodePage(int codePage) {}
  virtual int FireRequest2000(int64_t& value) = 0;
  virtual int FireRequest2001(int64_t& first, int64_t& second, void*& pointer) = 0;
  virtual int FireRequest2002(void*& pointer) = 0;

  // Raises one of kCacheEvents: packs the variables at params by its
  // schema, calls the event function and copies the schema's answers back.
  virtual int FireEvent(const EventSchema& event, EventParams params) = 0;

  // code and count by reference; items and sizes are the caller's arrays of
  // count entries. A size of -1 asks the handler to supply that item.
  virtual int FirePlatformRequest(int& code, int& count, void** items, int* sizes) = 0;
};

}  // namespace corvenna

#endif  // CORVENNA_CACHE_COMPONENT_CACHE_EVENT_SINK_H_
