/*
 * Checks that the checksum, hash and cipher implementations chosen at load agree with the
 * processor flags, and that a repeated initialization changes neither those choices nor the C
 * library's random sequence.
 */
#include "vault/storage/crypto_global_init.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "crypto/aes.h"
#include "crypto/cpu_features.h"
#include "crypto/crc32.h"
#include "crypto/sha256.h"

namespace corvenna {
namespace {

// The test main has run the load-order statics, as loading the library does.
void ExpectChoicesMatchProcessor() {
  bool folding = CpuHasSse42() != 0 && CpuHasPclmul() != 0;
  EXPECT_EQ(CrcFoldingEnabled.load(), folding ? 0xFF : 0);
  EXPECT_EQ(Sha256ActiveTable.load(), CpuHasSse2() != 0 ? &Sha256VectorTable : &Sha256ScalarTable);
  EXPECT_EQ(AesActiveTable.load(), CpuHasAesni() != 0 ? &AesniTable : &AesPortableTable);
}

TEST(CryptoGlobalInitTest, LoadChoosesImplementationsFromProcessorFlags) {
  ExpectChoicesMatchProcessor();
}

TEST(CryptoGlobalInitTest, RepeatedRunKeepsChoicesAndDoesNotReseed) {
  // The first value drawn after this seed is the reference; a reseed inside the call would make
  // the later draw differ.
  srand(12345);
  int expected = rand();
  srand(12345);
  CryptoGlobalInit();
  EXPECT_EQ(rand(), expected);
  ExpectChoicesMatchProcessor();
}

}  // namespace
}  // namespace corvenna
