#include "vault/storage/key_record.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "crypto/secure_wipe.h"
#include "crypto/xts.h"
#include "foundation/base/time_helpers.h"
#include "vault/storage/password_hash.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint64_t kKeyAlignment = 16;

uint8_t* KeyBufferAlloc(uint32_t length) {
  // An empty password may be a key; it still gets a block of its own.
  return static_cast<uint8_t*>(AlignedAlloc(length ? length : 1, kKeyAlignment));
}

void KeyBufferFree(uint8_t* key, uint32_t length) {
  if (!key) return;
  SecureWipe(key, length);
  std::free(key);
}

// A key buffer, wiped and freed at the end of the scope unless a record
// has taken it over.
class PendingKey {
 public:
  explicit PendingKey(uint32_t length) : key_(KeyBufferAlloc(length)), length_(length) {}
  ~PendingKey() {
    if (!taken_) KeyBufferFree(key_, length_);
  }
  PendingKey(const PendingKey&) = delete;
  PendingKey& operator=(const PendingKey&) = delete;

  uint8_t* get() const { return key_; }
  // Called with the owns byte after a record was built with it.
  void TakenWhen(uint8_t owns) { taken_ = taken_ || !owns; }

 private:
  uint8_t* key_;
  uint32_t length_;
  bool taken_ = false;
};

void ExpandSchedule(const CryptoContext* context, KeyRecord* record, uint8_t decrypt) {
  void* unused = const_cast<CryptoContext*>(context);
  if (record->algorithm == kAlgorithmXtsAes256) {
    (decrypt ? XtsAes256SetDecryptKey : XtsAes256SetEncryptKey)(unused, record->schedule,
                                                                record->key, record->key_length);
  } else {
    (decrypt ? XtsCamellia256SetDecryptKey : XtsCamellia256SetEncryptKey)(
        unused, record->schedule, record->key, record->key_length);
  }
}

// Before `leaving` is freed: a key it owns that `staying` uses passes to
// `staying`.
void HandOverSharedKey(KeyRecord* leaving, KeyRecord* staying) {
  if (leaving->owns_key && leaving->key && leaving->key == staying->key) {
    staying->owns_key = 1;
    leaving->owns_key = 0;
  }
}

// A copy of one record's schedule; false when it cannot be allocated.
bool CopySchedule(const KeyRecord& from, KeyRecord* to) {
  to->schedule = nullptr;
  if (!from.schedule) return true;
  to->schedule = XtsScheduleBufferAlloc(from.algorithm);
  if (!to->schedule) return false;
  std::memcpy(to->schedule, from.schedule, from.schedule_size);
  return true;
}

// A copy of one record's key, owned by the copy.
bool CopyKey(const KeyRecord& from, KeyRecord* to) {
  if (!from.key) return true;
  to->key = KeyBufferAlloc(from.key_length);
  if (!to->key) return false;
  std::memcpy(to->key, from.key, from.key_length);
  to->owns_key = 1;
  return true;
}

// The record's fields without anything it points to.
KeyRecord Shape(const KeyRecord& record) {
  KeyRecord shape = record;
  shape.key = nullptr;
  shape.schedule = nullptr;
  shape.owns_key = 0;
  return shape;
}

// Copies both records into an empty pair; on failure the copy holds only
// blocks it owns, for KeyPairFree.
bool CopyRecords(const KeyPair& src, KeyPair* copy) {
  copy->decrypting = Shape(src.decrypting);
  copy->encrypting = Shape(src.encrypting);
  if (!CopyKey(src.decrypting, &copy->decrypting)) return false;
  if (src.decrypting.key && src.decrypting.key == src.encrypting.key) {
    copy->encrypting.key = copy->decrypting.key;
    if (src.encrypting.owns_key) std::swap(copy->decrypting.owns_key, copy->encrypting.owns_key);
  } else if (!CopyKey(src.encrypting, &copy->encrypting)) {
    return false;
  }
  return CopySchedule(src.decrypting, &copy->decrypting) &&
         CopySchedule(src.encrypting, &copy->encrypting);
}

int BuildRecords(const CryptoContext* context, KeyPair* fresh, EncryptionMode mode, PendingKey& key,
                 uint32_t key_length, uint8_t encrypt_only) {
  uint8_t owns = 1;
  if (!encrypt_only) {
    int result = KeyRecordBuild(context, &fresh->decrypting, mode, 1, key.get(), key_length, &owns);
    if (result != kVaultOk) return result;
    key.TakenWhen(owns);
  }
  int result = KeyRecordBuild(context, &fresh->encrypting, mode, 0, key.get(), key_length, &owns);
  if (result != kVaultOk) return result;
  key.TakenWhen(owns);
  return kVaultOk;
}

// New records for the mode; fresh is empty on failure.
int MakeRecords(const CryptoContext* context, KeyPair* fresh, EncryptionMode mode,
                const uint8_t* password, uint32_t length, uint32_t salt_value, uint8_t encrypt_only,
                uint8_t zero_iv) {
  if (mode == 0) return kVaultOk;
  if (int result = VaultCheckEncMode(context, mode)) return result;
  uint32_t key_length = VaultKeyLength(mode, length);
  PendingKey key(key_length);
  if (!key.get()) return kVaultOutOfMemory;
  int result =
      VaultDeriveKey(context, mode, password, length, salt_value, key.get(), key_length, zero_iv);
  if (result == kVaultOk)
    result = BuildRecords(context, fresh, mode, key, key_length, encrypt_only);
  if (result != kVaultOk) KeyPairFree(fresh);
  return result;
}

}  // namespace

int KeyRecordBuild(const CryptoContext* context, KeyRecord* record, EncryptionMode mode,
                   uint8_t decrypt, uint8_t* key, uint32_t length, uint8_t* owns) {
  *record = {};
  uint8_t algorithm = EncryptionAlgorithm(mode);
  uint32_t schedule_size = XtsScheduleBufferSize(algorithm);
  if (schedule_size != 0 && length != kXtsKeyBytes) return kVaultInvalidParameter;
  KeyRecord built = {key, length, nullptr, schedule_size, algorithm, *owns};
  if (schedule_size != 0) {
    built.schedule = XtsScheduleBufferAlloc(algorithm);
    if (!built.schedule) return kVaultOutOfMemory;
    ExpandSchedule(context, &built, decrypt);
  }
  *record = built;
  *owns = 0;
  return kVaultOk;
}

void KeyRecordFree(KeyRecord* record) {
  if (record->owns_key) KeyBufferFree(record->key, record->key_length);
  XtsScheduleBufferFree(record->schedule, record->algorithm);
  *record = {};
}

void KeyPairInit(KeyPair* pair, EncryptionMode mode) {
  *pair = {};
  // The cipher is known before the key: pages of an encrypted vault count
  // as encrypted, and are refused rather than passed in the clear.
  pair->decrypting.algorithm = EncryptionAlgorithm(mode);
  pair->encrypting.algorithm = EncryptionAlgorithm(mode);
  if (mode == 0) pair->ready = kKeysReady;
}

void KeyPairFree(KeyPair* pair) {
  pair->ready = 0;
  HandOverSharedKey(&pair->decrypting, &pair->encrypting);
  KeyRecordFree(&pair->decrypting);
  KeyRecordFree(&pair->encrypting);
}

int KeyPairCopy(KeyPair* dst, const KeyPair* src) {
  if (dst == src) return kVaultOk;
  KeyPair copy = {};
  if (!CopyRecords(*src, &copy)) {
    KeyPairFree(&copy);
    return kVaultOutOfMemory;
  }
  copy.ready = src->ready;
  KeyPairFree(dst);
  *dst = copy;
  return kVaultOk;
}

void KeyPairMove(KeyPair* dst, KeyPair* src) {
  if (dst == src) return;
  KeyPairFree(dst);
  *dst = *src;
  *src = {};
}

int KeyPairRebuildDecryptRecord(const CryptoContext* context, KeyPair* pair) {
  KeyRecord& encrypting = pair->encrypting;
  KeyRecord rebuilt;
  uint8_t owns = 0;
  int result = KeyRecordBuild(context, &rebuilt, encrypting.algorithm, 1, encrypting.key,
                              encrypting.key_length, &owns);
  if (result != kVaultOk) return result;
  HandOverSharedKey(&pair->decrypting, &encrypting);
  KeyRecordFree(&pair->decrypting);
  pair->decrypting = rebuilt;
  return kVaultOk;
}

int CryptoSetupKeys(const CryptoContext* context, KeyPair* pair, EncryptionMode mode,
                    const uint8_t* password, uint32_t length, uint32_t salt_value,
                    uint8_t encrypt_only, uint8_t zero_iv) {
  KeyPair fresh = {};
  int result =
      MakeRecords(context, &fresh, mode, password, length, salt_value, encrypt_only, zero_iv);
  if (result != kVaultOk) return result;
  if (encrypt_only) {
    HandOverSharedKey(&pair->encrypting, &pair->decrypting);
    KeyRecordFree(&pair->encrypting);
    pair->encrypting = fresh.encrypting;
  } else {
    KeyPairFree(pair);
    *pair = fresh;
  }
  pair->ready = kKeysReady;
  return kVaultOk;
}

}  // namespace corvenna
