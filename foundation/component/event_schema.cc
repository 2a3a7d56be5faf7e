#include "foundation/component/event_schema.h"

namespace corvenna {
namespace {

using Slots = std::array<void*, 2 * kMaxEventParams + 1>;

void* Pack(SlotKind kind, bool copiedBack, void* variable, int64_t& ownCopy) {
  switch (kind) {
    case SlotKind::kInt:
      return reinterpret_cast<void*>(static_cast<intptr_t>(*static_cast<int*>(variable)));
    case SlotKind::kInt64:
      if (copiedBack) return variable;
      ownCopy = *static_cast<int64_t*>(variable);
      return &ownCopy;
    case SlotKind::kText:
      return *static_cast<char**>(variable);
    case SlotKind::kPointer:
      return *static_cast<void**>(variable);
  }
  return nullptr;
}

void Unpack(SlotKind kind, void* slot, void* variable) {
  switch (kind) {
    case SlotKind::kInt:
      *static_cast<int*>(variable) =
          static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot)));
      break;
    case SlotKind::kInt64:
      // A handler may point the slot at a variable of its own.
      if (slot) *static_cast<int64_t*>(variable) = *static_cast<const int64_t*>(slot);
      break;
    case SlotKind::kText:
      break;
    case SlotKind::kPointer:
      *static_cast<void**>(variable) = slot;
      break;
  }
}

}  // namespace

int RaiseEvent(CorvennaEventFunction fn, void* user, const EventSchema& event, EventParams params) {
  if (event.count < 0 || event.count > kMaxEventParams ||
      params.size() < static_cast<size_t>(event.count))
    return -1;
  Slots slots{};
  std::array<int, kMaxEventParams + 1> byteCounts{};
  std::array<int64_t, kMaxEventParams> ownCopies{};
  for (int k = 0; k < event.count; ++k) {
    const SlotSchema& s = event.slots[k];
    slots[k] = Pack(s.kind, s.copiedBack, params[k], ownCopies[k]);
  }
  int rc = fn(user, event.id, event.count, slots.data(), byteCounts.data());
  for (int k = 0; k < event.count; ++k) {
    const SlotSchema& s = event.slots[k];
    if (s.copiedBack) Unpack(s.kind, slots[k], params[k]);
  }
  return rc;
}

}  // namespace corvenna
