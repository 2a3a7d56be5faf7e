// Event schemas: how a component's events look to the application's event
// function. Each component keeps one constexpr table of EventSchema, one
// entry per event: its id, its name (the one unhandled-error texts use) and,
// per 8-byte slot, the kind of value and whether the handler's answer comes
// back. The core's raiser, the front's packing and the tests all read that
// table, so an event's layout is written once.
//
// RaiseEvent packs one event by its schema. An event of n parameters gets
// 2n + 1 zeroed slots (only the first n filled) and n + 1 zeroed byte counts
// on the raising thread's stack:
//   int      sign-extended in the slot; comes back from its low 32 bits
//   int64    the slot holds an address: of the caller's variable when the
//            value comes back, else of a copy of its own, so that a handler
//            writing through it changes nothing of the caller's; comes back
//            from the address the slot then holds (a null slot: unchanged)
//   text     the char* itself; never comes back
//   pointer  a handle or buffer, the void* itself; comes back whole
// Answers come back whatever the function returned.
//
// Thread safety: the tables are constants; RaiseEvent keeps its state on the
// calling thread's stack.
#ifndef CORVENNA_FOUNDATION_COMPONENT_EVENT_SCHEMA_H_
#define CORVENNA_FOUNDATION_COMPONENT_EVENT_SCHEMA_H_

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>

#include "corvenna.h"

namespace corvenna {

enum class SlotKind : uint8_t { kInt, kInt64, kText, kPointer };

struct SlotSchema {
  SlotKind kind;
  bool copiedBack;
};

// The slots a table is written with; "Ref" marks the answers that come back.
namespace slot {
inline constexpr SlotSchema kInt{SlotKind::kInt, false};
inline constexpr SlotSchema kIntRef{SlotKind::kInt, true};
inline constexpr SlotSchema kInt64{SlotKind::kInt64, false};
inline constexpr SlotSchema kInt64Ref{SlotKind::kInt64, true};
inline constexpr SlotSchema kText{SlotKind::kText, false};
inline constexpr SlotSchema kPointer{SlotKind::kPointer, false};
inline constexpr SlotSchema kPointerRef{SlotKind::kPointer, true};
}  // namespace slot

inline constexpr int kMaxEventParams = 12;

struct EventSchema {
  int id;
  const char* name;
  int count;
  std::array<SlotSchema, kMaxEventParams> slots;
};

constexpr EventSchema MakeEvent(int id, const char* name, std::initializer_list<SlotSchema> slots) {
  EventSchema event{id, name, 0, {}};
  for (SlotSchema s : slots) event.slots[event.count++] = s;
  return event;
}

// The entry of `id`, or null.
constexpr const EventSchema* FindEvent(std::span<const EventSchema> table, int id) {
  for (const EventSchema& event : table)
    if (event.id == id) return &event;
  return nullptr;
}

// The C++ type a raiser keeps a slot's value in.
template <typename T>
constexpr bool IsSlotType(SlotKind kind) {
  switch (kind) {
    case SlotKind::kInt:
      return std::is_same_v<T, int>;
    case SlotKind::kInt64:
      return std::is_same_v<T, int64_t>;
    case SlotKind::kText:
      return std::is_same_v<T, char*>;
    case SlotKind::kPointer:
      return std::is_same_v<T, void*>;
  }
  return false;
}

template <typename Arg>
constexpr bool ArgumentFits(SlotSchema s) {
  using Value = std::remove_reference_t<Arg>;
  bool variable = std::is_lvalue_reference_v<Arg> && !std::is_const_v<Value>;
  return IsSlotType<std::remove_cv_t<Value>>(s.kind) && (variable || !s.copiedBack);
}

// True when a raiser's arguments, as forwarded (Arg&& of a template), are
// the event's parameters in slot order: each exactly its slot's type, and a
// non-const variable where the answer comes back. Checked at compile time,
// so that no conversion slips in between a raiser and its table entry.
template <typename... Args>
constexpr bool ArgumentsFit(const EventSchema& event) {
  if (static_cast<int>(sizeof...(Args)) != event.count) return false;
  [[maybe_unused]] int k = 0;
  return (true && ... && ArgumentFits<Args>(event.slots[k++]));
}

// The addresses of an event's variables, in slot order: int*, int64_t*,
// char** or void** by the slot's kind.
using EventParams = std::span<void* const>;

// The address array of a raiser's arguments; one spare entry keeps an event
// without parameters well formed.
template <typename... Args>
std::array<void*, sizeof...(Args) + 1> ParamAddresses(Args&... args) {
  return {const_cast<void*>(static_cast<const void*>(&args))..., nullptr};
}

// Packs params by the schema, calls fn(user, id, n, slots, byteCounts) once
// and copies the answers back; returns fn's result. fn must not be null;
// params must hold at least the event's count of addresses (else -1, and
// nothing is called).
int RaiseEvent(CorvennaEventFunction fn, void* user, const EventSchema& event, EventParams params);

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_COMPONENT_EVENT_SCHEMA_H_
