// Per-object namespace operations: information changes (attributes,
// owner, times), access checks, symbolic links, and the file settings
// (size, compression, encryption, file passwords and the key cache).
//
// Each runs in the namespace frame of vault_namespace.h: one transaction,
// the path resolved (a last link is not followed unless the call says so;
// the file settings always follow it), one call into the object layer,
// the nodes released, then commit (changes) or rollback (reads and
// failures). Flags given as bytes are true when non-zero; flags handed
// back are 0xFF or 0.
#ifndef CORVENNA_VAULT_API_VAULT_ATTRIBUTES_H_
#define CORVENNA_VAULT_API_VAULT_ATTRIBUTES_H_

#include <cstdint>

#include "vault/objects/file_handle.h"
#include "vault/objects/fixed_records.h"
#include "vault/storage/key_record.h"
#include "vault/storage/vault_context.h"

namespace corvenna {

// ObjectSetInfo with field_mask (InfoField) in merge mode: the file-type
// bits of the permission word and the system attributes stay as stored.
int VaultSetFileInfo(VaultContext* context, const char16_t* path, uint8_t follow_links,
                     uint32_t field_mask, const ObjectInfoChange& change);
// The same through an open handle, on the object its stream belongs to.
int VaultSetHandleInfo(FileHandle* handle, uint32_t field_mask, const ObjectInfoChange& change);

// Access check against the permission word: the owner bits when uid is
// the owner's, else the group bits when gid is the group's, else the
// other bits; granted when every asked bit is there. With parent the
// directory holding the last name is checked. -24 for no flag or no path.
int VaultCheckAccess(VaultContext* context, const char16_t* path, uint8_t read, uint8_t write,
                     uint8_t execute, uint8_t parent, uint32_t uid, uint32_t gid, uint8_t* granted);
// Checks every directory the path passes through (a link among them is
// checked as the directory it leads to), then, unless stop_before_last,
// the object the path names; stops at the first refusal.
int VaultCheckAccessAlongPath(VaultContext* context, const char16_t* path, uint8_t read,
                              uint8_t write, uint8_t execute, uint8_t stop_before_last,
                              uint32_t uid, uint32_t gid, uint8_t* granted);

// A new symbolic link (an existing one gets the new target); -5 over a
// file or directory, -24 for a target with ':'.
int VaultCreateLink(VaultContext* context, const char16_t* link_path, const char16_t* target,
                    uint32_t mode, uint32_t uid, uint32_t gid);
// The target as stored; -21 for an object that is not a link. *size (in
// bytes) becomes (target units + 1) * 2 in every case; up to *size / 2
// units are copied, a terminator too when there is room; -22 when the
// target does not fit.
int VaultReadLink(VaultContext* context, const char16_t* path, char16_t* buffer, uint32_t* size);
// The normalised path a link leads to (its target joined to the link's
// directory; -20 when that fails), or the path itself for other objects;
// -22 unless the text and its terminator fit.
int VaultResolveLink(VaultContext* context, const char16_t* path, char16_t* buffer, uint32_t* size);

// File settings. The password given is tried first, then the vault's
// password for opening encrypted files, the key cache and the
// file-password hook; -16 when none opens the file.
int VaultSetFileSize(VaultContext* context, const char16_t* path, uint64_t size,
                     const uint8_t* password, uint32_t length);
// Rewrites the file's data under the new mode and password. A non-zero
// mode needs a new password (-24): an empty one never opens a file.
int VaultSetFileEncryption(VaultContext* context, const char16_t* path, const uint8_t* old_password,
                           uint32_t old_length, EncryptionMode mode, const uint8_t* new_password,
                           uint32_t new_length);
int VaultSetFileCompression(VaultContext* context, const char16_t* path, uint8_t method,
                            uint8_t level, uint8_t blocks_per_cluster, const uint8_t* password,
                            uint32_t length);
int VaultCheckFilePassword(VaultContext* context, const char16_t* path, const uint8_t* password,
                           uint32_t length, uint8_t* match);
// Keeps the file's key in the key cache for seconds (0: one open).
int VaultRememberFileKey(VaultContext* context, const char16_t* path, const uint8_t* password,
                         uint32_t length, uint32_t seconds);
int VaultForgetFileKey(VaultContext* context, const char16_t* path);
// Always 0.
int VaultClearKeyCache(VaultContext* context);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_VAULT_ATTRIBUTES_H_
