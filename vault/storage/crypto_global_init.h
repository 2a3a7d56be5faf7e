// The vault engine's cryptographic start-up: chooses, once per run, which
// implementation of CRC-32, SHA-256 and AES the process uses.
//
// Runs while the library is loaded and again whenever the engine's global
// initialisation runs; every run stores the same choices, so schedules and
// digests are made and used by one implementation for the life of the
// process. Safe to repeat at any time; the first run must happen before any
// other thread hashes or encrypts.
#ifndef CORVENNA_VAULT_STORAGE_CRYPTO_GLOBAL_INIT_H_
#define CORVENNA_VAULT_STORAGE_CRYPTO_GLOBAL_INIT_H_

namespace corvenna {

// In order: the CRC-32 folding flag (SSE4.2 and PCLMULQDQ both present), the
// SHA-256 table, the AES table; on the first run only, seeds rand().
void CryptoGlobalInit();

}  // namespace corvenna

#endif  // CORVENNA_VAULT_STORAGE_CRYPTO_GLOBAL_INIT_H_
