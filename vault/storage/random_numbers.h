// The vault engine's random numbers: session markers, volume and vault
// identifiers, object identifiers.
//
// Both draw from the kernel (getrandom), so two vaults never share an
// identifier because two processes started in the same clock tick; only when
// the kernel cannot give bytes do they fall back on rand(), which the
// library seeds once at load (RandomSeed). Thread-safe.
#ifndef CORVENNA_VAULT_STORAGE_RANDOM_NUMBERS_H_
#define CORVENNA_VAULT_STORAGE_RANDOM_NUMBERS_H_

#include <cstddef>
#include <cstdint>

namespace corvenna {

uint32_t RandomU32();
void RandomBytes(void* buffer, size_t count);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_RANDOM_NUMBERS_H_
