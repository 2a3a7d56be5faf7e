#include "vault/objects/stream_keys.h"

#include "vault/objects/object_registry.h"
#include "vault/storage/password_hash.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

const CryptoContext* CryptoOf(const DataStream* stream) {
  return stream->owner->registry->crypto;
}

// Sets up the keys when the password matches the stored hash.
int TryPassword(DataStream* stream, const uint8_t* password, uint32_t length, bool* opened) {
  *opened = false;
  if (password == nullptr || length == 0) return kVaultOk;
  bool matched = false;
  uint8_t variant = 0;
  int result = CryptoCheckPassword(CryptoOf(stream), stream->encryption.mode, password, length,
                                   stream->record.key_id, stream->encryption.password_hash.data(),
                                   &matched, &variant);
  if (result != kVaultOk || !matched) return result;
  result = CryptoSetupKeys(CryptoOf(stream), &stream->keys, stream->encryption.mode, password,
                           length, stream->record.key_id, 0, variant == kZeroIvVariant ? 1 : 0);
  *opened = result == kVaultOk;
  return result;
}

}  // namespace

int DataStreamEnsureKeys(DataStream* stream) {
  return stream->keys.ready == kKeysReady ? kVaultOk : kVaultInvalidPassword;
}

int DataStreamOpenWithPasswords(DataStream* stream, const StreamPasswords& passwords) {
  if (stream->keys.ready == kKeysReady) return kVaultOk;
  bool opened = false;
  int result = TryPassword(stream, passwords.password, passwords.length, &opened);
  if (result == kVaultOk && !opened)
    result = TryPassword(stream, passwords.second, passwords.second_length, &opened);
  if (result != kVaultOk || opened) return result;
  bool given = passwords.length != 0 || passwords.second_length != 0;
  if (given) return kVaultInvalidPassword;
  if (passwords.file_name != nullptr) stream->file_name = passwords.file_name;
  return kVaultOk;
}

int DataStreamCheckPassword(DataStream* stream, const uint8_t* password, uint32_t length,
                            bool* matched) {
  *matched = false;
  if (password == nullptr || length == 0) return kVaultOk;
  return CryptoCheckPassword(CryptoOf(stream), stream->encryption.mode, password, length,
                             stream->record.key_id, stream->encryption.password_hash.data(),
                             matched, nullptr);
}

}  // namespace corvenna
