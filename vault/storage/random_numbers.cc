#include "vault/storage/random_numbers.h"

#include <cstdlib>

#include "foundation/base/random_seed.h"

namespace corvenna {
namespace {

uint32_t RandU32FromRand() {
  const uint32_t r1 = static_cast<uint32_t>(rand());
  const uint32_t r2 = static_cast<uint32_t>(rand());
  const uint32_t r3 = static_cast<uint32_t>(rand());
  return (r1 << 17) | ((r2 & 0x7FFF) << 2) | (r3 & 3);
}

}  // namespace

uint32_t RandomU32() {
  uint32_t value;
  if (FillRandomBytes(&value, sizeof(value))) return value;
  return RandU32FromRand();
}

void RandomBytes(void* buffer, size_t count) {
  if (FillRandomBytes(buffer, count)) return;
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (size_t done = 0; done < count; done += 4) {
    const uint32_t value = RandU32FromRand();
    for (size_t i = 0; i < 4 && done + i < count; ++i)
      bytes[done + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace corvenna
