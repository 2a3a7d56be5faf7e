// BrennicComponent: a Brennic component reached through its exports only,
// as an application holds it, in a scratch location, with an event function
// that records every event and passes ReadData and WriteData on to a
// FakeBackend unless the test's handler answers first.
//
// The handler is set before the cache opens; events may arrive on the
// cache's worker threads, so the record is locked.
#ifndef CORVENNA_TESTS_CACHE_COMPONENT_FRONT_BRENNIC_COMPONENT_H_
#define CORVENNA_TESTS_CACHE_COMPONENT_FRONT_BRENNIC_COMPONENT_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvenna.h"
#include "tests/cache/support/fake_backend.h"
#include "tests/support/scratch_dir.h"

namespace corvenna {

inline void* IntSlotValue(int64_t value) {
  return reinterpret_cast<void*>(value);
}
inline int LowHalf(void* slot) {
  return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot)));
}

struct SeenEvent {
  int id = 0;
  int count = 0;
  std::vector<uint64_t> slots;  // all 2n + 1 of them, as the function got them
  std::vector<int> byteCounts;  // n + 1
  std::string text;             // slot 1 of Error and Log
  // For Error: the raising thread's event error at the time.
  int eventErrorCode = 0;
  std::string eventError;
  std::thread::id thread;
};

class BrennicComponent {
 public:
  // Answers an event before the backend does; nullopt passes it on.
  using Handler = std::function<std::optional<int>(int id, void** slots)>;

  BrennicComponent() : handle_(Corvenna_Brennic_Create(EventFunction, this, nullptr, 0)) {}
  ~BrennicComponent() { Corvenna_Brennic_Destroy(handle_); }
  BrennicComponent(const BrennicComponent&) = delete;
  BrennicComponent& operator=(const BrennicComponent&) = delete;

  void* handle() const { return handle_; }
  FakeBackend& backend() { return backend_; }
  const std::string& location() const { return scratch_.path(); }
  void SetHandler(Handler handler) { handler_ = std::move(handler); }

  int Do(int method, std::vector<void*>& slots, std::vector<int>* byteCounts = nullptr,
         int64_t* result = nullptr) {
    if (byteCounts) byteCounts->resize(slots.size() + 1);
    return Corvenna_Brennic_Do(handle_, method, static_cast<int>(slots.size()), slots.data(),
                               byteCounts ? byteCounts->data() : nullptr, result);
  }
  int64_t Get(int property, int64_t* value = nullptr) {
    return Corvenna_Brennic_Get(handle_, property, 0, nullptr, value);
  }
  std::string GetText(int property) {
    const char* text = reinterpret_cast<const char*>(Get(property));
    return text ? text : "(null)";
  }
  int SetInt(int property, int value) {
    return Corvenna_Brennic_Set(handle_, property, 0, IntSlotValue(value), 0);
  }
  int SetText(int property, const char* text) {
    return Corvenna_Brennic_Set(handle_, property, 0, const_cast<char*>(text), 0);
  }
  std::string LastError() { return Corvenna_Brennic_GetLastError(handle_); }
  int LastErrorCode() { return Corvenna_Brennic_GetLastErrorCode(handle_); }

  // Location and name set, then OPEN_CACHE.
  int OpenCache() {
    SetText(CORVENNA_BRENNIC_PROP_CACHE_LOCATION, location().c_str());
    SetText(CORVENNA_BRENNIC_PROP_CACHE_NAME, "front");
    std::vector<void*> slots = {const_cast<char*>(""), IntSlotValue(1)};
    return Do(CORVENNA_BRENNIC_DO_OPEN_CACHE, slots);
  }
  int CloseCache(int flushMode = 2, int purgeMode = 1) {
    std::vector<void*> slots = {IntSlotValue(flushMode), IntSlotValue(purgeMode)};
    return Do(CORVENNA_BRENNIC_DO_CLOSE_CACHE, slots);
  }
  int OpenFile(const char* id, int64_t size) {
    int64_t prefetch = 0;
    std::vector<void*> slots = {const_cast<char*>(id), &size, &prefetch, nullptr};
    return Do(CORVENNA_BRENNIC_DO_FILE_OPEN, slots);
  }
  int CloseFile(const char* id, int flushMode = 2, int purgeMode = 1) {
    std::vector<void*> slots = {const_cast<char*>(id), IntSlotValue(flushMode),
                                IntSlotValue(purgeMode)};
    return Do(CORVENNA_BRENNIC_DO_FILE_CLOSE_EX, slots);
  }
  // FILE_READ or FILE_WRITE of the whole buffer; *complete gets slot 5.
  int Transfer(int method, const char* id, int64_t position, std::vector<uint8_t>& buffer,
               int* complete = nullptr) {
    std::vector<void*> slots = {const_cast<char*>(id),
                                &position,
                                buffer.data(),
                                IntSlotValue(0),
                                IntSlotValue(static_cast<int>(buffer.size())),
                                IntSlotValue(-1)};
    std::vector<int> counts;
    counts.resize(slots.size() + 1);
    counts[2] = static_cast<int>(buffer.size());
    int rc = Do(method, slots, &counts);
    if (complete) *complete = LowHalf(slots[5]);
    return rc;
  }

  std::vector<SeenEvent> Events(int id = 0) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<SeenEvent> chosen;
    for (const SeenEvent& event : events_)
      if (id == 0 || event.id == id) chosen.push_back(event);
    return chosen;
  }
  void ClearEvents() {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.clear();
  }

 private:
  static int EventFunction(void* user, int id, int count, void** slots, int* byteCounts) {
    auto* self = static_cast<BrennicComponent*>(user);
    self->Record(id, count, slots, byteCounts);
    if (self->handler_)
      if (std::optional<int> answer = self->handler_(id, slots)) return *answer;
    return FakeBackend::EventFunction(self->backend_.user(), id, count, slots, byteCounts);
  }

  void Record(int id, int count, void** slots, int* byteCounts) {
    SeenEvent event;
    event.id = id;
    event.count = count;
    if (id < 2000) {
      for (int k = 0; k <= 2 * count; ++k)
        event.slots.push_back(reinterpret_cast<uint64_t>(slots[k]));
      for (int k = 0; byteCounts && k <= count; ++k) event.byteCounts.push_back(byteCounts[k]);
    }
    if ((id == CORVENNA_BRENNIC_EVENT_ERROR || id == CORVENNA_BRENNIC_EVENT_LOG) && slots[1])
      event.text = static_cast<const char*>(slots[1]);
    if (id == CORVENNA_BRENNIC_EVENT_ERROR) {
      event.eventErrorCode = Corvenna_Brennic_GetEventErrorCode(handle_);
      event.eventError = Corvenna_Brennic_GetEventError(handle_);
    }
    event.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(event);
  }

  ScratchDir scratch_;
  FakeBackend backend_;
  Handler handler_;
  std::mutex mutex_;
  std::vector<SeenEvent> events_;
  void* handle_;
};

}  // namespace corvenna

#endif  // CORVENNA_TESTS_CACHE_COMPONENT_FRONT_BRENNIC_COMPONENT_H_
