// Random sources of the library.
//
// RandomSeed seeds the C runtime's rand() once from the clock while the
// library is loaded; Random32 builds a 32-bit value from rand(). Neither is
// fit for identifiers that must differ between processes: FillRandomBytes
// takes bytes from the operating system's random source for those.
// RandomSeed must not race with other rand() users; FillRandomBytes is
// thread-safe.
#ifndef CORVENNA_FOUNDATION_BASE_RANDOM_SEED_H_
#define CORVENNA_FOUNDATION_BASE_RANDOM_SEED_H_

#include <cstddef>
#include <cstdint>

namespace corvenna {

// Seeds rand() with the current 100-ns tick count, truncated.
void RandomSeed();

// Bits 30-31 from one rand() call's low 2 bits, bits 15-29 and 0-14 from the
// low 15 bits of two more.
uint32_t Random32();

// Fills size bytes from getrandom; false when the kernel cannot give them.
bool FillRandomBytes(void* out, size_t size);

}  // namespace corvenna

#endif  // CORVENNA_FOUNDATION_BASE_RANDOM_SEED_H_
