// Event texts: handles that hold one text for an event parameter, either
// borrowed from the caller or as a private copy, and the per-thread arrays
// of such handles that the component fronts keep.
//
// The handle's record is the public CorvennaEventString, so the handles the
// library makes and those an application makes itself (zero-filled) are the
// same thing to Corvenna_EvtStr. An EventString owns its copy, if any; an
// EventStringArray owns its handles. Neither is thread-safe: a handle or an
// array belongs to one thread at a time.
#ifndef CORVENNA_FOUNDATION_COMPONENT_EVENT_TEXTS_H_
#define CORVENNA_FOUNDATION_COMPONENT_EVENT_TEXTS_H_

#include "corvenna.h"

namespace corvenna {

class EventString {
 public:
  EventString() : record_{} {}
  EventString(const EventString&) = delete;
  EventString& operator=(const EventString&) = delete;
  ~EventString() { Reset(); }

  // Operations on a raw record; the members below forward to them.
  static void Reset(CorvennaEventString& record);
  static char* GetText(const CorvennaEventString& record) { return record.text; }
  // Holds `text` itself. The pointer already held changes nothing; a pointer
  // into the middle of the handle's own copy is copied instead, since that
  // copy is freed.
  static void SetBorrowed(CorvennaEventString& record, char* text);
  // Holds a private copy of `text`, also when `text` is the pointer already
  // borrowed; a copy already owned at that pointer is kept. Null empties. The
  // handle is left empty when memory runs out.
  static void SetCopy(CorvennaEventString& record, const char* text);

  void Reset() { Reset(record_); }
  char* GetText() const { return GetText(record_); }
  void SetBorrowed(char* text) { SetBorrowed(record_, text); }
  void SetCopy(const char* text) { SetCopy(record_, text); }
  bool OwnsText() const { return (record_.flags & kOwned) != 0; }

  // The record to hand to the application.
  CorvennaEventString* Handle() { return &record_; }

 private:
  static constexpr uint8_t kOwned = 1;
  static bool InsideOwnedCopy(const CorvennaEventString& record, const char* text);
  CorvennaEventString record_;
};

class EventStringArray {
 public:
  // `count` slots, all empty; no slots when memory runs out.
  explicit EventStringArray(int count);
  EventStringArray(const EventStringArray&) = delete;
  EventStringArray& operator=(const EventStringArray&) = delete;
  ~EventStringArray();

  int Count() const { return count_; }
  // The handle of slot `index`, made empty on first use; null for an index
  // out of range or when memory runs out.
  EventString* GetOrCreate(int index);
  // Deletes every handle; the slots stay.
  void Reset();

 private:
  int count_;
  EventString** items_;
};

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_COMPONENT_EVENT_TEXTS_H_
