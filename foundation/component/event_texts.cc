#include "foundation/component/event_texts.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace corvenna {

// True when `text` points into the copy the record owns, past its start.
bool EventString::InsideOwnedCopy(const CorvennaEventString& record, const char* text) {
  if (!(record.flags & kOwned) || record.text == nullptr || text == nullptr) return false;
  auto start = reinterpret_cast<uintptr_t>(record.text);
  auto address = reinterpret_cast<uintptr_t>(text);
  return address > start && address <= start + std::strlen(record.text);
}

void EventString::Reset(CorvennaEventString& record) {
  record.reserved = 0;
  if (record.flags & kOwned) delete[] record.text;
  record.text = nullptr;
  record.flags = 0;
}

void EventString::SetBorrowed(CorvennaEventString& record, char* text) {
  if (text == record.text) return;
  // Borrowing part of the copy the handle is about to free would leave it
  // holding freed memory: it keeps a copy of that part instead.
  if (InsideOwnedCopy(record, text)) return SetCopy(record, text);
  Reset(record);
  record.text = text;
}

void EventString::SetCopy(CorvennaEventString& record, const char* text) {
  if (text == record.text && (record.flags & kOwned)) return;
  if (text == nullptr) {
    Reset(record);
    return;
  }
  // Copy before releasing: `text` may point into the text being released.
  size_t size = std::strlen(text) + 1;
  char* copy = new (std::nothrow) char[size];
  if (copy != nullptr) std::memcpy(copy, text, size);
  if (copy == nullptr && text == record.text) return;  // keep the borrowed text
  Reset(record);
  if (copy == nullptr) return;
  record.text = copy;
  record.flags = kOwned;
}

EventStringArray::EventStringArray(int count)
    : count_(0), items_(count > 0 ? new (std::nothrow) EventString*[count]() : nullptr) {
  if (items_ != nullptr) count_ = count;
}

EventStringArray::~EventStringArray() {
  Reset();
  delete[] items_;
}

EventString* EventStringArray::GetOrCreate(int index) {
  if (index < 0 || index >= count_) return nullptr;
  if (items_[index] == nullptr) items_[index] = new (std::nothrow) EventString();
  return items_[index];
}

void EventStringArray::Reset() {
  for (int i = 0; i < count_; ++i) {
    delete items_[i];
    items_[i] = nullptr;
  }
}

}  // namespace corvenna

extern "C" CORVENNA_API char* Corvenna_EvtStr(CorvennaEventString* handle, int operation,
                                              const char* value, int encoding) {
  if (handle == nullptr) return nullptr;
  switch (operation) {
    case CORVENNA_EVTSTR_GET:
      return corvenna::EventString::GetText(*handle);
    case CORVENNA_EVTSTR_SET_BORROWED:
      // The record's field is char* for the C layout; a borrowed text is only read.
      corvenna::EventString::SetBorrowed(*handle, const_cast<char*>(value));
      break;
    case CORVENNA_EVTSTR_SET_COPY:
      corvenna::EventString::SetCopy(*handle, value);
      break;
    default:
      break;
  }
  return nullptr;
}
