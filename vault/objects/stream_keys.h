// File encryption keys of a data stream: when they become ready, how a
// password is obtained (given, cached, or asked from the application
// through the file-password hook), and how a file's encryption changes.
//
// The encryption record 0xF003 holds the mode and the 32-byte password
// hash; the salt value of hash and key is the file's key id (0xF002 +24,
// by default the object id). A file of mode 0 gets a pair without cipher,
// ready at once. Passwords are byte strings exactly as given and are wiped
// after use.
//
// Threads: the caller holds the owner's object lock (stream level), or the
// call takes it (object level). The hook runs with the lock released.
#ifndef CORVENNA_VAULT_OBJECTS_STREAM_KEYS_H_
#define CORVENNA_VAULT_OBJECTS_STREAM_KEYS_H_

#include <cstdint>

#include "vault/objects/data_stream.h"
#include "vault/storage/crypto_context.h"

namespace corvenna {

// The key cache (object_registry.h) for a stream's file, keyed by its
// header page. Remember keeps a copy of the stream's keys for seconds (0:
// one use); Apply copies a valid entry's keys into the stream, removing
// one used once or expired.
int KeyCacheRemember(ObjectRegistry* registry, DataStream* stream, uint32_t seconds);
int KeyCacheApply(ObjectRegistry* registry, DataStream* stream);

// Asks the file-password hook (file_name, else the stored name) until it
// gives a password that matches, gives up (-16 from the hook: 0 returned,
// nothing learnt) or was called 100 times; -22 asks again with the size it
// reported, or 512 bytes more. A matching answer sets up the keys and, with
// seconds to remember, caches them. A stream already asking gives -10.
// *asked: the hook was called. The object lock is released around each
// call.
int AcquirePassword(DataStream* stream, const char16_t* file_name, bool* asked);
// Makes the keys ready, or -16. Every read, write, size change, flush with
// keys and compression change runs it first.
int DataStreamEnsureKeys(DataStream* stream);
// When keys are not ready: tries the first, then the second password, the
// key cache and the hook as allowed. Still not ready: -16 when a password
// was given or the hook asked; else the file name is kept for a later ask.
int DataStreamOpenWithPasswords(DataStream* stream, const StreamPasswords& passwords);
// Compares with the stored hash. A file without encryption matches any
// password; for an encrypted one an empty password does not match.
int DataStreamCheckPassword(DataStream* stream, const uint8_t* password, uint32_t length,
                            bool* matched);
// Keys of the old setting must be ready; rewrites every block with the new
// key (DataStreamRewriteAll) and stores the new mode and hash. A failure
// gives the stream its old keys back. The file's key cache entry goes.
int DataStreamSetEncryption(DataStream* stream, EncryptionMode mode, const uint8_t* password,
                            uint32_t length);

// Object level: attach (with passwords or a cached key), work, detach.
// A file without data and without an attached stream only has its current
// password checked (-16) and its encryption record written.
int ObjectSetFileEncryption(ObjectNode* node, Transaction* transaction, EncryptionMode mode,
                            const uint8_t* password, uint32_t length,
                            const StreamPasswords& current);
int ObjectCheckPassword(ObjectNode* node, Transaction* transaction, const uint8_t* password,
                        uint32_t length, bool* matched);
// Attaches, checks and installs the derived key; -16 wrong password.
int ObjectVerifyPassword(ObjectNode* node, Transaction* transaction, const uint8_t* password,
                         uint32_t length);
// Checks, derives and keeps the key in the registry's key cache for the
// seconds given (0: one use); -16 wrong password.
int ObjectRememberKey(ObjectNode* node, Transaction* transaction, const uint8_t* password,
                      uint32_t length, uint32_t seconds);
void ObjectForgetKey(ObjectNode* node);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_OBJECTS_STREAM_KEYS_H_
