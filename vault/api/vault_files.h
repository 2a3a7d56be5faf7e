// Creating and opening files and alternate streams through file handles,
// each in the frame of namespace_frame.h: the entry is made or found and
// committed, then the handle opened on its data stream (file_handle.h). The
// caller closes the handle with FileHandleCloseAndFree.
#ifndef CORVENNA_VAULT_API_VAULT_FILES_H_
#define CORVENNA_VAULT_API_VAULT_FILES_H_

#include <cstdint>

#include "vault/objects/file_handle.h"
#include "vault/storage/key_record.h"
#include "vault/storage/vault_context.h"

namespace corvenna {

struct FileCreateRequest {
  HandleAccess access{};
  uint8_t overwrite = 0;  // an existing file is deleted first (-10 while open)
  uint32_t attributes = 0;
  uint32_t permissions = 0;  // VaultNormalizeMode's requested mode
  uint32_t uid = 0;
  uint32_t gid = 0;
  EncryptionMode encryption = 0;
  const uint8_t* password = nullptr;
  uint32_t password_length = 0;
  uint8_t compression = 0;  // method; 0 none
  uint8_t level = 0;
  uint8_t blocks_per_cluster = 0;
};

// Creates the file (or, after ':', the stream) and opens a handle on it.
// Attributes 2 or 32, 16 without an encryption mode or 8 without a method
// give -24; an existing directory or link, or a file without overwrite,
// -5. Without mode and password the vault's defaults for new files apply.
int VaultCreateFile(VaultContext* context, const char16_t* path, const FileCreateRequest& request,
                    FileHandle** handle);

// Opens an existing file or stream, following links: -8 for a directory or
// link. The vault's default password for encrypted files is tried after
// the one given; with ask_password set the file-password hook may be asked
// now, otherwise at the first access that needs the key.
int VaultOpenFile(VaultContext* context, const char16_t* path, const HandleAccess& access,
                  const uint8_t* password, uint32_t length, uint8_t ask_password,
                  FileHandle** handle);

// A read and write handle on the root directory's own data stream.
int VaultOpenRootStream(VaultContext* context, FileHandle** handle);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_VAULT_FILES_H_
