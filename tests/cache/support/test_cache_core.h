// The component core's test harness: RecordingCacheSink, an event sink that
// logs every event the core raises and serves ReadData and WriteData from a
// FakeBackend (or a handler a test sets), and CoreHarness, a core with that
// sink, a scratch location and a cache name, ready to open.
//
// Thread safety: the sink may be called from any thread (workers of the
// cache raise events); set the handler before the events it should see.
#ifndef CORVENNA_TESTS_CACHE_SUPPORT_TEST_CACHE_CORE_H_
#define CORVENNA_TESTS_CACHE_SUPPORT_TEST_CACHE_CORE_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cache/component/cache_component_core.h"
#include "cache/component/cache_event_sink.h"
#include "cache/component/cache_events.h"
#include "foundation/component/event_schema.h"
#include "tests/cache/support/fake_backend.h"
#include "tests/support/scratch_dir.h"

namespace corvenna {

struct RecordedCacheEvent {
  int id = 0;
  std::vector<int64_t> values;  // ints and 64-bit values in slot order, as raised
  std::vector<std::string> texts;
};

class RecordingCacheSink : public CacheEventSink {
 public:
  // Answers an event in place of the backend; its result is returned.
  using Handler = std::function<int(const EventSchema& event, EventParams params)>;

  explicit RecordingCacheSink(FakeBackend* backend = nullptr) : backend_(backend) {}

  void SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }

  int FireEvent(const EventSchema& event, EventParams params) override {
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(Record(event, params));
      handler = handler_;
    }
    if (handler) return handler(event, params);
    bool data = event.id == CORVENNA_BRENNIC_EVENT_READ_DATA ||
                event.id == CORVENNA_BRENNIC_EVENT_WRITE_DATA;
    if (data && backend_) return RaiseEvent(backend_->function(), backend_->user(), event, params);
    return 0;
  }
  int FireRequest2000(int64_t&) override { return 0; }
  int FireRequest2001(int64_t&, int64_t&, void*&) override { return 0; }
  int FireRequest2002(void*&) override { return 0; }
  int FirePlatformRequest(int&, int&, void**, int*) override { return 0; }

  std::vector<RecordedCacheEvent> Events(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedCacheEvent> found;
    for (const RecordedCacheEvent& event : events_)
      if (event.id == id) found.push_back(event);
    return found;
  }
  void ClearEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  static RecordedCacheEvent Record(const EventSchema& event, EventParams params) {
    RecordedCacheEvent record;
    record.id = event.id;
    for (int i = 0; i < event.count; ++i) {
      switch (event.slots[i].kind) {
        case SlotKind::kInt:
          record.values.push_back(*static_cast<int*>(params[i]));
          break;
        case SlotKind::kInt64:
          record.values.push_back(*static_cast<int64_t*>(params[i]));
          break;
        case SlotKind::kText: {
          const char* text = *static_cast<char**>(params[i]);
          record.texts.push_back(text ? text : "(null)");
          break;
        }
        case SlotKind::kPointer:
          break;
      }
    }
    return record;
  }

  FakeBackend* backend_;
  std::mutex mutex_;
  Handler handler_;
  std::vector<RecordedCacheEvent> events_;
};

class CoreHarness {
 public:
  static constexpr const char* kName = "cache";

  CoreHarness() : sink(&backend) {
    core.SetEventSink(&sink, nullptr);
    core.SetCacheLocation(dir.path().c_str());
    core.SetCacheName(kName);
  }

  ScratchDir dir;
  FakeBackend backend;
  RecordingCacheSink sink;
  CacheComponentCore core;  // last: gone before the sink and the backend
};

}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_SUPPORT_TEST_CACHE_CORE_H_
