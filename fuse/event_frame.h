// RaiseEvent: one call of the application's event function with its
// parameters packed into 8-byte slots, and the answers copied back.
//
// An event of n parameters gets 2n + 1 zeroed slots and n + 1 zeroed byte
// counts on the raising thread's stack. Packing by type: an int goes in
// sign-extended, a text, handle or buffer as its pointer, a 64-bit integer
// as the address of the caller's variable. Every parameter passed as a plain
// reference comes back after the call, whatever the function returned: an
// int from the slot's low 32 bits, a pointer from the whole slot, a 64-bit
// integer from the address the slot then holds. Texts never come back;
// parameters wrapped in Input() are not copied back either.
//
// Thread safety: state lives on the calling thread's stack only.
#ifndef CORVENNA_FUSE_EVENT_FRAME_H_
#define CORVENNA_FUSE_EVENT_FRAME_H_

#include <array>
#include <cstdint>

#include "corvenna.h"

namespace corvenna {

template <typename T>
struct InputParam {
  T& value;
};

// Marks an event parameter that goes to the application but is not copied back.
template <typename T>
InputParam<T> Input(T& value) {
  return InputParam<T>{value};
}

namespace event_frame {

inline uint64_t Pack(int& value) {
  return static_cast<uint64_t>(static_cast<int64_t>(value));
}
inline uint64_t Pack(char*& text) {
  return reinterpret_cast<uintptr_t>(text);
}
inline uint64_t Pack(void*& pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}
inline uint64_t Pack(int64_t& value) {
  return reinterpret_cast<uintptr_t>(&value);
}
template <typename T>
uint64_t Pack(InputParam<T>& param) {
  return Pack(param.value);
}

inline void Unpack(uint64_t slot, int& value) {
  value = static_cast<int>(static_cast<uint32_t>(slot));
}
inline void Unpack(uint64_t, char*&) {}
inline void Unpack(uint64_t slot, void*& pointer) {
  pointer = reinterpret_cast<void*>(slot);
}
inline void Unpack(uint64_t slot, int64_t& value) {
  // A handler may point the slot at a variable of its own.
  if (slot) value = *reinterpret_cast<const int64_t*>(slot);
}
template <typename T>
void Unpack(uint64_t, InputParam<T>&) {}

}  // namespace event_frame

// Calls fn(user, eventId, n, slots, byteCounts) and copies back the answers;
// returns fn's result. fn must not be null.
template <typename... Params>
int RaiseEvent(CorvennaEventFunction fn, void* user, int eventId, Params&&... params) {
  constexpr size_t n = sizeof...(Params);
  std::array<uint64_t, 2 * n + 1> slots{};
  std::array<int, n + 1> byteCounts{};
  size_t index = 0;
  ((slots[index++] = event_frame::Pack(params)), ...);
  int rc = fn(user, eventId, static_cast<int>(n), reinterpret_cast<void**>(slots.data()),
              byteCounts.data());
  index = 0;
  (event_frame::Unpack(slots[index++], params), ...);
  return rc;
}

}  // namespace corvenna

#endif  // CORVENNA_FUSE_EVENT_FRAME_H_
