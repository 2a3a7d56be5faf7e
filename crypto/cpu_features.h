// Processor feature tests: one answer per instruction-set extension that the
// cryptographic code can use, read from CPUID.
//
// Each test returns -1 (all bits set) when the processor reports the feature
// and 0 when it does not; callers use the low byte as a 0xFF / 0 flag. The
// leaf-1 and leaf-7 answers are cached process-wide on first use, so CPUID
// runs at most once per leaf. All tests are thread-safe: two first calls at
// once only store the same words twice.
#ifndef CORVENNA_CRYPTO_CPU_FEATURES_H_
#define CORVENNA_CRYPTO_CPU_FEATURES_H_

#include <cstdint>

namespace corvenna {

int32_t CpuHasAesni();   // leaf 1 ECX bit 25
int32_t CpuHasSse2();    // leaf 1 EDX bit 26
int32_t CpuHasSse41();   // leaf 1 ECX bit 19
int32_t CpuHasSse42();   // leaf 1 ECX bit 20
int32_t CpuHasPclmul();  // leaf 1 ECX bit 1
int32_t CpuHasSha();     // leaf 7 EBX bit 29
int32_t CpuHasAvx2();    // leaf 7 EBX bit 5

// Stores EAX, EBX, ECX, EDX of CPUID(leaf, subleaf) into words.
using CpuidFunction = void (*)(uint32_t leaf, uint32_t subleaf, uint32_t words[4]);

// Tests only: replaces the CPUID instruction (nullptr restores it) and empties
// both caches so the next test asks again. Not thread-safe.
void CpuSetCpuidForTesting(CpuidFunction cpuid);

}  // namespace corvenna

#endif  // CORVENNA_CRYPTO_CPU_FEATURES_H_
