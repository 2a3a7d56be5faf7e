/*
 * Gets a stream's keys ready from a given password, the key cache or the application's hook, and
 * changes a file's encryption. A password meant to open a file is compared with the stored hash
 * first, and keys are derived only after a match. The stream-level calls work on the key pair of
 * an attached stream, whose ready mark, not the result code alone, tells whether the file is open.
 * The object-level calls either attach a stream for the work or read the records directly. The
 * hook runs with the object lock released, so stream state has to be looked at again after it.
 */
#include "vault/objects/stream_keys.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "vault/objects/fixed_records.h"
#include "vault/objects/object_registry.h"
#include "vault/storage/password_hash.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kFirstAskBytes = 512;
constexpr uint32_t kAskGrowthBytes = 512;
// Ends the loop for a hook that keeps giving wrong passwords or keeps asking for more room; both
// kinds of turn count.
constexpr uint32_t kMostAsks = 100;

// A registry set up without a crypto context has no hooks and the
// built-in ciphers only.
const CryptoContext* CryptoOf(const ObjectNode* node) {
  // Static, so that the pointer handed out stays valid after the return.
  static const CryptoContext kNoHooks{};
  const CryptoContext* crypto = node->registry->crypto;
  return crypto != nullptr ? crypto : &kNoHooks;
}

const CryptoContext* CryptoOf(const DataStream* stream) {
  return CryptoOf(stream->owner);
}

bool KeysReady(const DataStream* stream) {
  return stream->keys.ready == kKeysReady;
}

// The hook's answer lives in a char16_t buffer but is a byte string; it is
// wiped whatever happens to it.
class PasswordBuffer {
 public:
  ~PasswordBuffer() { Wipe(); }

  int Resize(uint32_t bytes) {
    // Wiped before the resize, because growing the vector may free the old block with a password
    // still in it.
    Wipe();
    try {
      // Rounds up so that an odd byte count fits: 513 bytes take 257 units, while size() still
      // reports 513.
      units_.resize((bytes + 1) / 2);
    } catch (...) {
      return kVaultOutOfMemory;
    }
    bytes_ = bytes;
    return kVaultOk;
  }
  char16_t* units() { return units_.data(); }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(units_.data()); }
  uint32_t size() const { return bytes_; }

 private:
  void Wipe() {
    // Written through a volatile pointer so that the compiler does not drop the writes as dead
    // just before the memory is freed.
    volatile char16_t* unit = units_.data();
    for (size_t i = 0; i < units_.size(); ++i) unit[i] = 0;
  }

  std::vector<char16_t> units_;
  uint32_t bytes_ = 0;
};

// The stored check value a password is compared with, and its salt.
struct PasswordCheck {
  const CryptoContext* crypto;
  EncryptionMode mode;
  // Borrowed: points into an EncryptionRecord, the stream's or a caller's, which has to outlive
  // the check.
  const uint8_t* hash;
  uint32_t key_id;
};

PasswordCheck CheckOf(const DataStream* stream) {
  return {CryptoOf(stream), stream->encryption.mode, stream->encryption.password_hash.data(),
          stream->record.key_id};
}

// A file without encryption needs no password; an empty one opens nothing.
int Compare(const PasswordCheck& check, const uint8_t* password, uint32_t length, bool* matched,
            uint8_t* variant) {
  *matched = check.mode == 0;
  *variant = 0;
  // For mode 0 *matched is already true, so even a null password opens the file. With encryption,
  // a null or empty password leaves here with *matched false. kVaultOk says only that the
  // comparison went through, not that the password fits.
  if (check.mode == 0 || password == nullptr || length == 0) return kVaultOk;
  return CryptoCheckPassword(check.crypto, check.mode, password, length, check.key_id, check.hash,
                             matched, variant);
}

int CheckAgainst(const DataStream* stream, const uint8_t* password, uint32_t length, bool* matched,
                 uint8_t* variant) {
  return Compare(CheckOf(stream), password, length, matched, variant);
}

// A check value made by the zero-state SHA-256 means keys made the same way.
uint8_t ZeroIvFlag(uint8_t variant) {
  return variant == kZeroIvVariant ? 1 : 0;
}

int SetUpKeys(DataStream* stream, const uint8_t* password, uint32_t length, uint8_t variant) {
  return CryptoSetupKeys(CryptoOf(stream), &stream->keys, stream->encryption.mode, password, length,
                         stream->record.key_id, 0, ZeroIvFlag(variant));
}

// Checks the password and, when it matches, sets the stream's keys up with it.
int TryPassword(DataStream* stream, const uint8_t* password, uint32_t length, bool* opened) {
  *opened = false;
  bool matched = false;
  uint8_t variant = 0;
  int result = CheckAgainst(stream, password, length, &matched, &variant);
  // A wrong password gives kVaultOk with *opened false, so callers can go on to their next source;
  // an error stops them.
  if (result != kVaultOk || !matched) return result;
  result = SetUpKeys(stream, password, length, variant);
  *opened = result == kVaultOk;
  return result;
}

// One call of the hook with the object lock released. The stream user and
// the node reference keep both alive against another thread's close while
// the lock is down.
int CallHook(DataStream* stream, const char16_t* file_name, PasswordBuffer* buffer,
             uint32_t* reported, uint32_t* seconds) {
  const CryptoContext* crypto = CryptoOf(stream);
  ObjectNode* node = stream->owner;
  *reported = buffer->size();
  *seconds = 0;
  // The counts go up before the unlock and down after the relock, so that they cover the whole
  // time the lock is free.
  ++stream->users;
  ObjectAddRef(node);
  // While this is not 0, AcquirePassword on the same stream gives kVaultSharingViolation. That
  // also stops a hook that uses the stream itself from being asked again inside its own call.
  ++stream->password_depth;
  ObjectUnlock(node);
  int result =
      crypto->file_password(crypto->user_data, file_name, buffer->units(), reported, seconds);
  ObjectLock(node);
  --stream->password_depth;
  --stream->users;
  // Without delete, because the callers go on using the node and its lock after the return.
  ObjectReleaseWithoutDelete(node);
  return result;
}

// With 512 bytes offered, a report of 700 makes the next buffer 700 bytes. A report of 512 or less
// makes it 1024, so a hook that names no useful size still gets more room.
uint32_t NextAskSize(uint32_t current, uint32_t reported) {
  return reported > current ? reported : current + kAskGrowthBytes;
}

// The hook's answer, once it reported a size it can hold: a match sets up
// the keys and, when asked to, remembers them.
int TakeAnswer(DataStream* stream, const PasswordBuffer& buffer, uint32_t length, uint32_t seconds,
               bool* opened) {
  int result = TryPassword(stream, buffer.bytes(), length, opened);
  // Here 0 seconds means the key is not cached at all, while KeyCacheRemember takes 0 as an entry
  // for one use.
  if (result != kVaultOk || !*opened || seconds == 0) return result;
  return KeyCacheRemember(stream->owner->registry, stream, seconds);
}

// A null and an empty name both fall back to the stored one; with neither the result is null, and
// the hook is not called.
const char16_t* NameToAsk(const DataStream* stream, const char16_t* file_name) {
  if (file_name != nullptr && file_name[0] != 0) return file_name;
  return stream->file_name.empty() ? nullptr : stream->file_name.c_str();
}

}  // namespace

int KeyCacheRemember(ObjectRegistry* registry, DataStream* stream, uint32_t seconds) {
  return KeyCacheRememberKeys(registry, stream->owner->Key(), stream->keys, seconds);
}

int KeyCacheApply(ObjectRegistry* registry, DataStream* stream) {
  bool found = false;
  // A miss is no error: found is dropped, and callers look at the stream's ready mark instead.
  return KeyCacheApplyKeys(registry, stream->owner->Key(), &stream->keys, &found);
}

int AcquirePassword(DataStream* stream, const char16_t* file_name, bool* asked) {
  *asked = false;
  if (stream->password_depth != 0) return kVaultSharingViolation;
  const char16_t* name = NameToAsk(stream, file_name);
  // Having no hook or no name is not a failure. The caller sees kVaultOk, *asked false and keys
  // still not ready.
  if (CryptoOf(stream)->file_password == nullptr || name == nullptr) return kVaultOk;
  // Another user may replace the stored name while the lock is down.
  std::u16string name_copy(name);
  PasswordBuffer buffer;
  uint32_t wanted = kFirstAskBytes;
  for (uint32_t call = 0; call < kMostAsks; ++call) {
    // Runs on each turn, even at an unchanged size, because it also wipes the last wrong answer
    // before the hook gets the buffer again.
    int result = buffer.Resize(wanted);
    if (result != kVaultOk) return result;
    uint32_t reported = 0;
    uint32_t seconds = 0;
    result = CallHook(stream, name_copy.c_str(), &buffer, &reported, &seconds);
    *asked = true;
    // Tested before the hook's own result, so keys made ready by another user count even when the
    // hook failed.
    if (KeysReady(stream)) return kVaultOk;  // another user opened it meanwhile
    if (result == kVaultInvalidPassword) return kVaultOk;
    // An answer longer than the buffer cannot be complete, so it is handled like a request for
    // more room. TakeAnswer relies on this, as it reads the reported number of bytes from the
    // buffer.
    if (result == kVaultOk && reported > buffer.size()) result = kVaultBufferTooSmall;
    if (result == kVaultBufferTooSmall) {
      wanted = NextAskSize(buffer.size(), reported);
      continue;
    }
    if (result != kVaultOk) return result;
    bool opened = false;
    result = TakeAnswer(stream, buffer, reported, seconds, &opened);
    // A wrong password falls through to another turn with the same buffer size.
    if (result != kVaultOk || opened) return result;
  }
  // All asks are used up: still kVaultOk, with the keys not ready.
  return kVaultOk;
}

int DataStreamEnsureKeys(DataStream* stream) {
  if (KeysReady(stream)) return kVaultOk;
  // The cache comes before the hook, so the application is not asked for a password whose key is
  // still remembered.
  int result = KeyCacheApply(stream->owner->registry, stream);
  if (result != kVaultOk) return result;
  if (KeysReady(stream)) return kVaultOk;
  bool asked = false;
  result = AcquirePassword(stream, nullptr, &asked);
  if (result != kVaultOk) return result;
  // AcquirePassword also returns kVaultOk when it got no password, so the ready mark decides.
  return KeysReady(stream) ? kVaultOk : kVaultInvalidPassword;
}

int DataStreamOpenWithPasswords(DataStream* stream, const StreamPasswords& passwords) {
  if (KeysReady(stream)) return kVaultOk;
  bool opened = false;
  // Each later source is tried only if the ones before it gave neither keys nor an error. A file
  // of mode 0 is done here, since it matches without any password.
  int result = TryPassword(stream, passwords.password, passwords.length, &opened);
  if (result == kVaultOk && !opened)
    result = TryPassword(stream, passwords.second, passwords.second_length, &opened);
  if (result == kVaultOk && !opened && passwords.use_key_cache != 0)
    result = KeyCacheApply(stream->owner->registry, stream);
  bool asked = false;
  if (result == kVaultOk && !KeysReady(stream) && passwords.ask != 0)
    result = AcquirePassword(stream, passwords.file_name, &asked);
  if (result != kVaultOk || KeysReady(stream)) return result;
  // With no password given and no hook called, the stream may stay open without keys.
  // DataStreamEnsureKeys can fetch them later, asking under the name kept below.
  bool given = passwords.length != 0 || passwords.second_length != 0;
  if (given || asked) return kVaultInvalidPassword;
  if (passwords.file_name != nullptr && passwords.file_name[0] != 0)
    stream->file_name = passwords.file_name;
  return kVaultOk;
}

int DataStreamCheckPassword(DataStream* stream, const uint8_t* password, uint32_t length,
                            bool* matched) {
  // Dropped afterwards: this call only compares, and the stream's keys stay as they are.
  uint8_t variant = 0;
  return CheckAgainst(stream, password, length, matched, &variant);
}

namespace {

// The encryption of a new setting, the old keys kept aside: a rewrite that
// fails gets them back, so the file stays readable with its old password.
class KeyChange {
 public:
  explicit KeyChange(DataStream* stream) : stream_(stream) {}
  ~KeyChange() {
    // Reached on each way out of DataStreamSetEncryption. Unless Keep succeeded, the saved pair
    // goes back into the stream once Begin has copied it.
    if (restore_) KeyPairMove(&stream_->keys, &saved_);
    KeyPairFree(&saved_);
  }

  int Begin(EncryptionMode mode, const uint8_t* password, uint32_t length) {
    int result = KeyPairCopy(&saved_, &stream_->keys);
    if (result != kVaultOk) return result;
    // Set after the copy and before the setup: a failed copy must not replace the good keys, and a
    // failed setup must be undone.
    restore_ = true;
    // From here until Keep the pair encrypts with the new key and still decrypts with the old one,
    // which lets the rewrite read old blocks and write new ones.
    return CryptoSetupKeys(CryptoOf(stream_), &stream_->keys, mode, password, length,
                           stream_->record.key_id, 1, 0);
  }
  // The new key decrypts too from now on.
  int Keep() {
    int result = KeyPairRebuildDecryptRecord(CryptoOf(stream_), &stream_->keys);
    if (result == kVaultOk) restore_ = false;
    return result;
  }

 private:
  DataStream* stream_;
  KeyPair saved_{};
  bool restore_ = false;
};

int HashFor(const DataStream* stream, EncryptionMode mode, const uint8_t* password, uint32_t length,
            EncryptionRecord* record) {
  *record = {mode, {}};
  // Mode 0 has no hash to make: the record keeps its zeros, and Compare does not look at them for
  // this mode.
  if (mode == 0) return kVaultOk;
  return CryptoHashPassword(CryptoOf(stream), mode, password, length, stream->record.key_id,
                            record->password_hash.data(), 0);
}

void ForgetCachedKey(const DataStream* stream) {
  KeyCacheForget(stream->owner->registry, stream->owner->Key());
}

}  // namespace

int DataStreamSetEncryption(DataStream* stream, EncryptionMode mode, const uint8_t* password,
                            uint32_t length) {
  // The old keys have to be ready first, because the rewrite reads the existing data with them.
  int result = DataStreamEnsureKeys(stream);
  // Normalized before its first use, so that the hash, the keys and the stored record all get the
  // same mode.
  if (result == kVaultOk) result = CryptoNormalizeMode(CryptoOf(stream), &mode);
  if (result != kVaultOk) return result;
  EncryptionRecord next{};
  result = HashFor(stream, mode, password, length, &next);
  // Has no effect until Begin, so a failure in HashFor leaves the stream's keys untouched.
  KeyChange change(stream);
  if (result == kVaultOk) result = change.Begin(mode, password, length);
  if (result == kVaultOk) result = DataStreamRewriteAll(stream);
  if (result == kVaultOk) result = change.Keep();
  // The stream takes the new mode and hash only when all steps worked; until then it is checked
  // against the old password.
  if (result == kVaultOk) {
    stream->encryption = next;
    stream->flags |= kStreamEncryptionDirty;
    // A cached entry for this file holds the old key, which no longer fits the rewritten data.
    ForgetCachedKey(stream);
  }
  next.password_hash.fill(0);
  return result;
}

namespace {

// The node's check value: the attached stream's copies, else the records.
int ReadCheck(ObjectNode* node, Transaction* transaction, EncryptionRecord* record,
              PasswordCheck* check) {
  // The stream goes first because its setting can be newer than the record, as after
  // DataStreamSetEncryption has marked it dirty.
  if (node->stream != nullptr) {
    *record = node->stream->encryption;
    *check = CheckOf(node->stream);
    // Moves the pointer from the stream's field to the caller's copy, so both branches leave a
    // check that depends on record alone.
    check->hash = record->password_hash.data();
    return kVaultOk;
  }
  DataStreamRecord stream{};
  int result = ObjectReadStreamRecord(node, transaction, &stream);
  if (result == kVaultOk) result = ObjectReadEncryptionRecord(node, transaction, record);
  *check = {CryptoOf(node), record->mode, record->password_hash.data(), stream.key_id};
  return result;
}

// Hands check and record back for further use: MatchesEither compares a second password with them,
// and ObjectRememberKey derives keys from them.
int CheckNode(ObjectNode* node, Transaction* transaction, const uint8_t* password, uint32_t length,
              bool* matched, uint8_t* variant, PasswordCheck* check, EncryptionRecord* record) {
  int result = ReadCheck(node, transaction, record, check);
  if (result == kVaultOk) result = Compare(*check, password, length, matched, variant);
  return result;
}

// A file that holds no data and has no stream attached: its encryption is
// only its record.
int HoldsNoData(ObjectNode* node, Transaction* transaction, bool* empty) {
  *empty = false;
  if (node->stream != nullptr) return kVaultOk;
  uint64_t logical = 0;
  uint64_t allocated = 0;
  uint64_t stored = 0;
  // All three sizes must be 0. A file of logical size 0 with space still allocated goes through an
  // attached stream instead.
  int result = ObjectGetSizes(node, transaction, &logical, &allocated, &stored);
  *empty = result == kVaultOk && logical == 0 && allocated == 0 && stored == 0;
  return result;
}

int MatchesEither(ObjectNode* node, Transaction* transaction, const StreamPasswords& current,
                  bool* matched) {
  EncryptionRecord record{};
  PasswordCheck check{};
  uint8_t variant = 0;
  int result = CheckNode(node, transaction, current.password, current.length, matched, &variant,
                         &check, &record);
  // Uses the check already filled in, so the records are not read again for the second password.
  if (result == kVaultOk && !*matched)
    result = Compare(check, current.second, current.second_length, matched, &variant);
  record.password_hash.fill(0);
  return result;
}

int SetEmptyFileEncryption(ObjectNode* node, Transaction* transaction, EncryptionMode mode,
                           const uint8_t* password, uint32_t length,
                           const StreamPasswords& current) {
  bool matched = false;
  // A file without encryption matches even when no current password is given, so its first
  // password can be set without one.
  int result = MatchesEither(node, transaction, current, &matched);
  if (result == kVaultOk && !matched) result = kVaultInvalidPassword;
  if (result == kVaultOk)
    result = ObjectSetEncryption(node, transaction, node->registry->crypto, mode, password, length);
  return result;
}

// Attaches the node's stream, runs work on it under the object lock and
// detaches again, keeping the first error.
template <typename Work>
int WithStream(ObjectNode* node, Transaction* transaction, const StreamPasswords& passwords,
               uint8_t keys_needed, Work work) {
  DataStream* stream = nullptr;
  int result = ObjectAttachStream(node, passwords, transaction, &stream);
  // A failed attach ends here: work does not run and nothing is detached.
  if (result != kVaultOk) return result;
  {
    // The inner block gives the lock back before the detach.
    ObjectLockGuard guard(node);
    result = work(stream);
  }
  ObjectNode* attached = node;
  return ObjectDetachStream(&attached, keys_needed, 0, result);
}

}  // namespace

int ObjectSetFileEncryption(ObjectNode* node, Transaction* transaction, EncryptionMode mode,
                            const uint8_t* password, uint32_t length,
                            const StreamPasswords& current) {
  {
    // The size test and the record write for an empty file share one hold of the lock. The block
    // ends before WithStream, which takes the lock itself.
    ObjectLockGuard guard(node);
    bool empty = false;
    int result = HoldsNoData(node, transaction, &empty);
    if (result != kVaultOk) return result;
    if (empty) return SetEmptyFileEncryption(node, transaction, mode, password, length, current);
  }
  return WithStream(node, transaction, current, 1, [&](DataStream* stream) {
    return DataStreamSetEncryption(stream, mode, password, length);
  });
}

int ObjectCheckPassword(ObjectNode* node, Transaction* transaction, const uint8_t* password,
                        uint32_t length, bool* matched) {
  ObjectLockGuard guard(node);
  EncryptionRecord record{};
  PasswordCheck check{};
  uint8_t variant = 0;
  // Attaches no stream and derives no key. A wrong password is kVaultOk with *matched false, where
  // ObjectVerifyPassword gives kVaultInvalidPassword.
  int result = CheckNode(node, transaction, password, length, matched, &variant, &check, &record);
  record.password_hash.fill(0);
  return result;
}

int ObjectVerifyPassword(ObjectNode* node, Transaction* transaction, const uint8_t* password,
                         uint32_t length) {
  StreamPasswords none;
  none.use_key_cache = 0;
  return WithStream(node, transaction, none, 0, [&](DataStream* stream) {
    bool opened = false;
    // TryPassword compares even if the keys are ready already; DataStreamOpenWithPasswords would
    // then return kVaultOk whatever the password.
    int result = TryPassword(stream, password, length, &opened);
    return result == kVaultOk && !opened ? kVaultInvalidPassword : result;
  });
}

int ObjectRememberKey(ObjectNode* node, Transaction* transaction, const uint8_t* password,
                      uint32_t length, uint32_t seconds) {
  ObjectLockGuard guard(node);
  EncryptionRecord record{};
  PasswordCheck check{};
  bool matched = false;
  uint8_t variant = 0;
  int result = CheckNode(node, transaction, password, length, &matched, &variant, &check, &record);
  if (result == kVaultOk && !matched) result = kVaultInvalidPassword;
  // A pair of its own, so an attached stream keeps its keys unchanged. It starts zeroed because
  // KeyPairFree below also runs when the setup was skipped.
  KeyPair keys{};
  if (result == kVaultOk)
    result = CryptoSetupKeys(check.crypto, &keys, check.mode, password, length, check.key_id, 0,
                             ZeroIvFlag(variant));
  if (result == kVaultOk) result = KeyCacheRememberKeys(node->registry, node->Key(), keys, seconds);
  KeyPairFree(&keys);
  record.password_hash.fill(0);
  return result;
}

void ObjectForgetKey(ObjectNode* node) {
  KeyCacheForget(node->registry, node->Key());
}

}  // namespace corvenna
