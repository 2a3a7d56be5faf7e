#include "vault/storage/crypto_global_init.h"

#include <mutex>

#include "crypto/aes.h"
#include "crypto/cpu_features.h"
#include "crypto/crc32.h"
#include "crypto/sha256.h"
#include "foundation/base/random_seed.h"

namespace corvenna {

void CryptoGlobalInit() {
  // Folding needs both extensions: SSE4.2 alone would reach PCLMULQDQ
  // instructions the processor may not have.
  CrcFoldingEnabled = (CpuHasSse42() & CpuHasPclmul()) ? 0xFF : 0;
  Sha256SelectImpl();
  AesSelectImpl();
  // Reseeding on every run would restart rand()'s sequence mid-process.
  static std::once_flag seeded;
  std::call_once(seeded, RandomSeed);
}

}  // namespace corvenna
