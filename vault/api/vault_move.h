// Moving entries and exchanging the data of two files, without copying
// data, each in the frame of namespace_frame.h. Both lock two objects at
// once: an ancestor before its descendant, else the lower object id first.
// Moves run one at a time per vault, so that two moves of directories
// cannot each pass the check that keeps a directory out of its own subtree
// and together cut a loop off the tree.
#ifndef CORVENNA_VAULT_API_VAULT_MOVE_H_
#define CORVENNA_VAULT_API_VAULT_MOVE_H_

#include <cstdint>

#include "vault/storage/vault_context.h"

namespace corvenna {

// Renames or moves what source names to destination. A stream moves only
// to a stream name, and to another file only while the vault allows
// moving streams between files (-24); an open stream stays with its file
// (-10). With replace an existing destination is deleted first (-28 when
// it has children; while open -10, or with defer it waits in ":unlink");
// without it -5. A directory moved into itself or below gives -10.
int VaultMoveEntry(VaultContext* context, const char16_t* source, const char16_t* destination,
                   uint8_t replace, uint8_t defer);

// Files a and b (links followed) exchange their data and modification
// times; everything else stays with its object. -8 unless both are files,
// -24 for one file twice or a stream against a file, -16 for a wrong
// password. A failure leaves both as they were.
int VaultExchangeFileData(VaultContext* context, const char16_t* path_a, const uint8_t* password_a,
                          uint32_t length_a, const char16_t* path_b, const uint8_t* password_b,
                          uint32_t length_b);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_VAULT_MOVE_H_
