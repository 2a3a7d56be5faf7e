// The parameter slots of a front's Do method as the application fills
// them: an int sits in the slot's low 32 bits, a text is a char* (null read
// as ""), a 64-bit value is the address of the caller's int64_t.
#ifndef CORVENNA_FOUNDATION_COMPONENT_METHOD_SLOTS_H_
#define CORVENNA_FOUNDATION_COMPONENT_METHOD_SLOTS_H_

#include <cstdint>
#include <cstring>

namespace corvenna {

inline int IntSlot(void** params, int k) {
  return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(params[k])));
}
inline const char* TextSlot(void** params, int k) {
  return params[k] ? static_cast<const char*>(params[k]) : "";
}
// A null address reads as 0.
inline int64_t Int64Slot(void** params, int k) {
  return params[k] ? *static_cast<const int64_t*>(params[k]) : 0;
}
// Writes the slot's low four bytes only; the caller's upper half stays.
inline void SetIntSlot(void** params, int k, int value) {
  memcpy(&params[k], &value, sizeof(value));
}

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_COMPONENT_METHOD_SLOTS_H_
