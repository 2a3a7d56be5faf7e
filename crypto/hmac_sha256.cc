/*
 * Computes HMAC-SHA-256 and stretches passwords with PBKDF2, reaching SHA-256 through a table of
 * init, update and final functions. KeyContext prepares an inner and an outer hash state from the
 * key, the message goes into the inner one, and FinishMac feeds the inner digest to the outer one.
 * The incremental calls must run as init, any updates, then final, while the one-shot calls do
 * this on a local context. Pbkdf2HmacSha256 reuses one keyed state, whereas Pbkdf2 calls an
 * arbitrary PRF with the password each time.
 */
#include "crypto/hmac_sha256.h"

#include <algorithm>
#include <cstring>

#include "crypto/secure_wipe.h"
#include "foundation/base/fatal.h"

namespace corvenna {
namespace {

constexpr uint32_t kBlockSize = 64;
constexpr uint32_t kDigestSize = 32;
// Sizes the work buffers in Pbkdf2, so its length assertion must use the same limit.
constexpr uint32_t kMaxPrfLength = 128;

// The helpers below keep keys, pads and digests in their frames and are not
// inlined, so that every entry point can wipe what they used once they have
// returned: this much stack covers a MAC with its hashes.
constexpr size_t kMacStackBytes = 2048;

const HashFunctionTable* ActiveTable() {
  // Relaxed order is enough because the pointer leads to constant tables; no other data is
  // published with it.
  return Sha256ActiveTable.load(std::memory_order_relaxed);
}

// Both keyed states go through `table`; a key longer than a block is
// replaced by its digest, computed through the same table and flag.
__attribute__((noinline)) void KeyContext(const HashFunctionTable* table, HmacSha256Context* hmac,
                                          const void* key, uint32_t key_length, uint8_t zero_iv) {
  // The zero fill is the key padding. A 64-byte key fills the block exactly, while a 65-byte key
  // becomes a 32-byte digest followed by 32 zeros.
  uint8_t key_block[kBlockSize] = {};
  if (key_length > kBlockSize) {
    Sha256Context digest;
    table->init(&digest, zero_iv);
    table->update(key, key_length, &digest);
    table->final(key_block, &digest);
    // This context has absorbed the raw key, so it is as sensitive as the key itself.
    SecureWipe(&digest, sizeof(digest));
  } else if (key_length > 0) {
    std::memcpy(key_block, key, key_length);
  }
  uint8_t pad[kBlockSize];
  for (uint32_t i = 0; i < kBlockSize; ++i) pad[i] = key_block[i] ^ 0x36;
  table->init(&hmac->inner, zero_iv);
  table->update(pad, kBlockSize, &hmac->inner);
  // Starts again from key_block, since pad now holds the inner value. A key byte of 0x01 gives
  // 0x37 for the inner pad and 0x5d for the outer.
  for (uint32_t i = 0; i < kBlockSize; ++i) pad[i] = key_block[i] ^ 0x5c;
  table->init(&hmac->outer, zero_iv);
  table->update(pad, kBlockSize, &hmac->outer);
  SecureWipe(pad, sizeof(pad));
  SecureWipe(key_block, sizeof(key_block));
}

// Writes the MAC; the context is left holding key-dependent state.
__attribute__((noinline)) void FinishMac(const HashFunctionTable* table, HmacSha256Context* hmac,
                                         uint8_t* out) {
  uint8_t inner_digest[kDigestSize];
  table->final(inner_digest, &hmac->inner);
  table->update(inner_digest, kDigestSize, &hmac->outer);
  // The output is written last, after key and message have been absorbed, which is what lets
  // callers pass a message buffer as the output.
  table->final(out, &hmac->outer);
  SecureWipe(inner_digest, sizeof(inner_digest));
}

__attribute__((noinline)) void TwoPartMac(const HashFunctionTable* table, const void* key,
                                          uint32_t key_length, const void* part1, uint32_t length1,
                                          const void* part2, uint32_t length2, void* out,
                                          uint8_t zero_iv) {
  HmacSha256Context hmac;
  KeyContext(table, &hmac, key, key_length, zero_iv);
  if (length1 > 0) table->update(part1, length1, &hmac.inner);
  if (length2 > 0) table->update(part2, length2, &hmac.inner);
  FinishMac(table, &hmac, static_cast<uint8_t*>(out));
  SecureWipe(&hmac, sizeof(hmac));
}

// PBKDF2 appends the block number to the salt with its most significant byte first: 258 becomes 00
// 00 01 02.
void StoreBlockIndex(uint8_t* out, uint32_t index) {
  out[0] = uint8_t(index >> 24);
  out[1] = uint8_t(index >> 16);
  out[2] = uint8_t(index >> 8);
  out[3] = uint8_t(index);
}

}  // namespace

void HmacSha256Init(void* crypto_context, HmacSha256Context* hmac, const void* key,
                    uint32_t key_length, uint8_t zero_iv) {
  KeyContext(ActiveTable(), hmac, key, key_length, zero_iv);
  SecureWipeStack<kMacStackBytes>();
}

void HmacSha256Update(void* crypto_context, HmacSha256Context* hmac, const void* data,
                      uint32_t length) {
  if (length > 0) ActiveTable()->update(data, length, &hmac->inner);
}

void HmacSha256Final(void* crypto_context, HmacSha256Context* hmac, void* out) {
  FinishMac(ActiveTable(), hmac, static_cast<uint8_t*>(out));
  // Both nested states derive from the key, and after this the context cannot take updates until
  // it is initialised again.
  SecureWipe(hmac, sizeof(*hmac));
  SecureWipeStack<kMacStackBytes>();
}

void HmacSha256TwoPart(void* crypto_context, const void* key, uint32_t key_length,
                       const void* part1, uint32_t length1, const void* part2, uint32_t length2,
                       void* out, uint8_t zero_iv) {
  TwoPartMac(ActiveTable(), key, key_length, part1, length1, part2, length2, out, zero_iv);
  SecureWipeStack<kMacStackBytes>();
}

// Same output as Pbkdf2Prf32 over HmacSha256TwoPart, but the password is
// keyed once and each iteration starts from a copy of the keyed state: two
// compressions per iteration instead of four.
void Pbkdf2HmacSha256(void* crypto_context, const void* password, uint32_t password_length,
                      const void* salt, uint32_t salt_length, uint32_t iterations, void* out,
                      uint32_t out_length, uint8_t zero_iv) {
  // Loaded once, so the whole derivation uses one implementation even if the active table is
  // switched meanwhile.
  const HashFunctionTable* table = ActiveTable();
  HmacSha256Context keyed, work;
  KeyContext(table, &keyed, password, password_length, zero_iv);
  uint8_t u[kDigestSize], t[kDigestSize], index[4];
  uint8_t* dest = static_cast<uint8_t*>(out);
  // Block numbers start at 1. A request for 40 bytes takes 32 from block 1 and 8 from block 2; a
  // request for 0 bytes writes nothing.
  for (uint32_t block = 1; out_length > 0; ++block) {
    StoreBlockIndex(index, block);
    // FinishMac changes both the inner and the outer state, so the full keyed context has to be
    // copied back before each MAC. keyed itself must stay unmodified.
    work = keyed;
    if (salt_length > 0) table->update(salt, salt_length, &work.inner);
    table->update(index, sizeof(index), &work.inner);
    FinishMac(table, &work, u);
    std::memcpy(t, u, kDigestSize);
    // t already holds the first MAC, so j starts at 1: three iterations xor three MACs, and a
    // count of 0 or 1 leaves just the first.
    for (uint32_t j = 1; j < iterations; ++j) {
      work = keyed;
      table->update(u, kDigestSize, &work.inner);
      FinishMac(table, &work, u);
      for (uint32_t k = 0; k < kDigestSize; ++k) t[k] ^= u[k];
    }
    uint32_t take = std::min(out_length, kDigestSize);
    std::memcpy(dest, t, take);
    dest += take;
    out_length -= take;
  }
  SecureWipe(&keyed, sizeof(keyed));
  SecureWipe(&work, sizeof(work));
  SecureWipe(u, sizeof(u));
  SecureWipe(t, sizeof(t));
  SecureWipeStack<kMacStackBytes>();
}

void Pbkdf2Prf32(void* crypto_context, PrfFunction prf, const void* password,
                 uint32_t password_length, const void* salt, uint32_t salt_length,
                 uint32_t iterations, void* out, uint32_t out_length, uint8_t zero_iv) {
  Pbkdf2(crypto_context, prf, kDigestSize, password, password_length, salt, salt_length, iterations,
         out, out_length, zero_iv);
}

void Pbkdf2(void* crypto_context, PrfFunction prf, uint32_t prf_length, const void* password,
            uint32_t password_length, const void* salt, uint32_t salt_length, uint32_t iterations,
            void* out, uint32_t out_length, uint8_t zero_iv) {
  // A length of 0 would make take 0 and the block loop endless, and one above 128 would overrun u
  // and t.
  CORVENNA_ASSERT(prf_length > 0 && prf_length <= kMaxPrfLength,
                  "PBKDF2 PRF output length must be 1 to 128 bytes");
  uint8_t u[kMaxPrfLength], t[kMaxPrfLength], index[4];
  uint8_t* dest = static_cast<uint8_t*>(out);
  for (uint32_t block = 1; out_length > 0; ++block) {
    StoreBlockIndex(index, block);
    prf(crypto_context, password, password_length, salt, salt_length, index, sizeof(index), u,
        zero_iv);
    std::memcpy(t, u, prf_length);
    for (uint32_t j = 1; j < iterations; ++j) {
      // u is both message and output here, so a PRF given to this function must finish reading
      // part 1 before it writes its result.
      prf(crypto_context, password, password_length, u, prf_length, nullptr, 0, u, zero_iv);
      for (uint32_t k = 0; k < prf_length; ++k) t[k] ^= u[k];
    }
    uint32_t take = std::min(out_length, prf_length);
    std::memcpy(dest, t, take);
    dest += take;
    out_length -= take;
  }
  SecureWipe(u, sizeof(u));
  SecureWipe(t, sizeof(t));
  SecureWipeStack<kMacStackBytes>();
}

void HmacSha256(uint8_t* out, const void* part1, int32_t length1, const void* part2,
                int32_t length2, const void* key, int32_t key_length) {
  // Negative lengths are raised to 0 before the conversion; otherwise -1 would become 4294967295.
  // The final 0 selects the standard initial state.
  TwoPartMac(&Sha256ScalarTable, key, uint32_t(std::max(key_length, 0)), part1,
             uint32_t(std::max(length1, 0)), part2, uint32_t(std::max(length2, 0)), out, 0);
  SecureWipeStack<kMacStackBytes>();
}

}  // namespace corvenna
