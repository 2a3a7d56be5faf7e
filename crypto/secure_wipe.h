// SecureWipe: zero-fills memory that held key material in a way the compiler
// may not drop as a dead store. SecureWipeStack does the same for the stack
// a function that just returned was using. Thread-safe on distinct buffers.
#ifndef CORVENNA_CRYPTO_SECURE_WIPE_H_
#define CORVENNA_CRYPTO_SECURE_WIPE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvenna {

// Inlined rather than a library call: a first call through the lazy
// binding of a library function saves the vector registers, which may hold
// key material, deep in the stack where no wipe reaches.
inline void SecureWipe(void* data, size_t length) {
  if (!data || !length) return;
  std::memset(data, 0, length);
  // Tells the compiler the zeros may be read, so it keeps the stores.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

// Zeroes kBytes of stack just below the caller's stack pointer, where the
// frames of the functions it has called were: call it right after a
// function that spills key material from registers or keeps copies of it in
// locals (the compiler decides which, so only wiping the frames is sure).
// Inline assembly, so the caller's own stack pointer bounds the wipe and no
// frame of a wiping function leaves a band unwiped. The caller has made a
// call, so it keeps nothing in the red zone below its stack pointer.
template <size_t kBytes>
__attribute__((always_inline)) inline void SecureWipeStack() {
  static_assert(kBytes % 8 == 0);
  __asm__ __volatile__(
      "lea %c[offset](%%rsp), %%rdi\n\t"
      "mov %[words], %%ecx\n\t"
      "xor %%eax, %%eax\n\t"
      "rep stosq"
      :
      : [offset] "i"(-static_cast<long>(kBytes)), [words] "i"(kBytes / 8)
      : "rax", "rcx", "rdi", "memory", "cc");
}

}  // namespace corvenna

#endif  // CORVENNA_CRYPTO_SECURE_WIPE_H_
