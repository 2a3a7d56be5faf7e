/*
 * Turns a path into an open file handle, for creating, for opening and for the root directory's
 * own stream. The three entry points share OpenFound: it runs a finder in a transaction, which
 * gives back a referenced node and its attributes, and opens the handle on that node after the
 * commit. Since a created entry is already committed by then, a failed open is undone by a second
 * transaction that deletes it again. References are passed along by hand, so each finder must
 * leave the node null or holding a reference of its own.
 */
#include "vault/api/vault_files.h"

#include "vault/api/namespace_frame.h"
#include "vault/api/vault_namespace.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/object_registry.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kRegularFileType = 0x8000;
// The same mask gives three answers: a create asking for one of these bits gets
// kVaultInvalidParameter, one that meets such an entry gets kVaultNameExists, and an open that
// ends on one gets kVaultFileNotFound.
constexpr uint32_t kNotAFile = kAttrDirectory | kAttrLink;

void Release(ObjectNode* node) {
  // Null is accepted because OpenFound also calls this when its finder failed before setting a
  // node.
  if (node != nullptr) ObjectRelease(node, 0, nullptr);
}

int AttributesOf(ObjectNode* node, Transaction* transaction, uint32_t* attributes) {
  ObjectLockGuard guard(node);
  return ObjectGetAttributes(node, transaction, attributes);
}

// An open stream object keeps its file open: the file's delete then waits
// for the stream, or defers. Taken once the handle is open, so a refused
// open holds nothing; given back when the stream detaches.
void HoldParentOfStream(ObjectNode* node) {
  PlatMutexGuard guard(&node->registry->mutex);
  // The flag is tested and set under the registry's mutex, so a second handle on the same stream
  // adds no second reference. The reference belongs to the node, not to the handle.
  if ((node->flags & kNodeHoldsParent) != 0 || node->parent == nullptr) return;
  node->flags |= kNodeHoldsParent;
  ObjectAddRef(node->parent);
}

int OpenHandle(ObjectNode* node, uint32_t attributes, const HandleAccess& access,
               const StreamPasswords& passwords, FileHandle** handle) {
  int result = ObjectOpenDataHandle(node, access, passwords, handle);
  if (result == kVaultOk && (attributes & kAttrStream) != 0) {
    ObjectLockGuard guard(node);
    HoldParentOfStream(node);
  }
  return result;
}

// Judges the request as the caller wrote it, before WithDefaults fills it in. Attribute 16 with
// encryption 0 is therefore refused, even where the vault's default mode would have supplied one.
int CheckCreateAttributes(const FileCreateRequest& request) {
  if ((request.attributes & kNotAFile) != 0) return kVaultInvalidParameter;
  if ((request.attributes & kAttrEncrypted) != 0 && request.encryption == 0)
    return kVaultInvalidParameter;
  if ((request.attributes & kAttrCompressed) != 0 && request.compression == 0)
    return kVaultInvalidParameter;
  return kVaultOk;
}

// The request with the vault's defaults for new files when it names
// neither an encryption mode nor a password.
FileCreateRequest WithDefaults(const VaultContext* context, const FileCreateRequest& request) {
  FileCreateRequest full = request;
  // Mode and password are replaced together or not at all. A request with a password but mode 0
  // keeps both and makes an unencrypted file; one with a mode but no password keeps its null
  // password. The pointers are borrowed from the caller or the context, not copied.
  if (full.encryption == 0 && full.password == nullptr) {
    full.encryption = context->default_file_mode;
    full.password = context->file_new_password;
    full.password_length = context->file_new_password_length;
  }
  // The bits are derived from the final modes, so the new entry's attributes agree with the
  // records SetNewFileRecords writes. A request with attributes 0 and a compression method leaves
  // here with kAttrFile and kAttrCompressed set.
  full.attributes |= kAttrFile;
  if (full.encryption != 0) full.attributes |= kAttrEncrypted;
  if (full.compression != 0) full.attributes |= kAttrCompressed;
  return full;
}

// An existing entry at the path: refused, or with overwrite deleted, its
// attributes but compression and encryption passing to the new file.
int ReplaceExisting(VaultContext* context, Transaction* transaction, const char16_t* path,
                    uint8_t overwrite, uint32_t* attributes) {
  ResolveRequest resolve;
  resolve.allow_stream = true;
  ResolvedPath existing;
  int result = VaultResolvePath(context, transaction, path, resolve, &existing);
  // A free path is the normal case for a create, so it counts as success and adds no attributes.
  if (result == kVaultFileNotFound) return kVaultOk;
  if (result != kVaultOk) return result;
  uint32_t old_attributes = 0;
  result = AttributesOf(existing.node, transaction, &old_attributes);
  // The node was needed for its attributes alone; the delete below works from the path.
  ResolvedPathRelease(&existing);
  if (result != kVaultOk) return result;
  if ((old_attributes & kNotAFile) != 0 || overwrite == 0) return kVaultNameExists;
  DeleteRequest remove;
  remove.required_mask = kAttrFile;
  remove.mask_error = kVaultNameExists;
  result = VaultDeletePath(context, transaction, path, remove);
  // Whether the new file is encrypted or compressed is decided by the request alone. With 16 for
  // encrypted and 8 for compressed, old attributes of 256, 16 and 8 together pass on just 256.
  if (result == kVaultOk)
    *attributes |= old_attributes & ~uint32_t{kAttrCompressed | kAttrEncrypted};
  return result;
}

int SetNewFileRecords(VaultContext* context, Transaction* transaction, ObjectNode* node,
                      const FileCreateRequest& request) {
  ObjectLockGuard guard(node);
  int result = kVaultOk;
  // A mode or method of 0 writes no record, and a failed encryption step keeps the compression
  // step from running.
  if (request.encryption != 0)
    result = ObjectSetEncryption(node, transaction, &context->crypto, request.encryption,
                                 request.password, request.password_length);
  if (result == kVaultOk && request.compression != 0)
    result = ObjectSetCompression(node, transaction, &context->compression_hooks,
                                  request.compression, request.level, request.blocks_per_cluster);
  return result;
}

int CreateFileIn(VaultContext* context, Transaction* transaction, const char16_t* path,
                 const FileCreateRequest& request, ObjectNode** node, uint32_t* attributes,
                 bool* created) {
  CreateRequest create;
  create.attributes = request.attributes;
  create.permissions = VaultNormalizeMode(kRegularFileType, request.permissions);
  create.uid = request.uid;
  create.gid = request.gid;
  // The old entry is deleted in the same transaction that makes the new one. Its attributes are
  // added to create.attributes, so this has to run before VaultCreateEntry reads them.
  int result = ReplaceExisting(context, transaction, path, request.overwrite, &create.attributes);
  if (result == kVaultOk)
    result = VaultCreateEntry(context, transaction, path, create, node, created, attributes);
  // An entry that was not made by this call keeps its own encryption and compression records.
  if (result == kVaultOk && *created)
    result = SetNewFileRecords(context, transaction, *node, request);
  return result;
}

// Deletes the file a create made and committed when its handle could not
// be opened, unless the path names another object by now.
int RemoveCreated(VaultContext* context, const char16_t* path, uint32_t key) {
  return NamespaceChange(context, [&](Transaction* transaction) -> int {
    ResolveRequest resolve;
    resolve.allow_stream = true;
    ResolvedPath found;
    int result = VaultResolvePath(context, transaction, path, resolve, &found);
    // The create has been committed, so another thread may have replaced the entry since. The key
    // tells whether the path still leads to the node that was made.
    const bool same = result == kVaultOk && found.node->Key() == key;
    ResolvedPathRelease(&found);
    // Nothing is deleted here: a failed lookup passes its code on, and a different object at the
    // path gives kVaultOk.
    if (!same) return result;
    DeleteRequest remove;
    remove.required_mask = kAttrFile;
    remove.mask_error = kVaultNameExists;
    return VaultDeletePath(context, transaction, path, remove);
  });
}

// The object a path names for an open: a file or a stream of one.
int FindFileIn(VaultContext* context, Transaction* transaction, const char16_t* path,
               ObjectNode** node, uint32_t* attributes) {
  ResolveRequest resolve;
  resolve.flags = kResolveFollowLink;
  resolve.allow_stream = true;
  ResolvedPath found;
  int result = VaultResolvePath(context, transaction, path, resolve, &found);
  if (result != kVaultOk) return result;
  result = AttributesOf(found.node, transaction, attributes);
  if (result == kVaultOk && (*attributes & kNotAFile) != 0) result = kVaultFileNotFound;
  // The path named a stream but led to an object that is not one.
  if (result == kVaultOk && found.names_stream != 0 && (*attributes & kAttrStream) == 0)
    result = kVaultInvalidFileName;
  // The reference moves to the caller. Nulling found.node keeps ResolvedPathRelease from dropping
  // it as well.
  if (result == kVaultOk) {
    *node = found.node;
    found.node = nullptr;
  }
  ResolvedPathRelease(&found);
  return result;
}

// Runs find(transaction, &node, &attributes) in a committed transaction,
// then opens a handle on the node it gives; refused(node key) runs once
// the node is released when that open fails.
template <typename Find, typename Refused>
int OpenFound(VaultContext* context, const HandleAccess& access, const StreamPasswords& passwords,
              FileHandle** handle, Find find, Refused refused) {
  *handle = nullptr;
  // The node stays held past the commit: an unmount must wait for the open.
  NamespaceOperation operation(context);
  if (operation.result() != kVaultOk) return operation.result();
  ObjectNode* node = nullptr;
  uint32_t attributes = 0;
  int result = NamespaceChange(context, [&](Transaction* transaction) -> int {
    return find(transaction, &node, &attributes);
  });
  if (result != kVaultOk) {
    // The finder may have set the node and still failed, for instance when VaultCreateEntry worked
    // and SetNewFileRecords did not.
    Release(node);
    return result;
  }
  result = OpenHandle(node, attributes, access, passwords, handle);
  // The key is read while the reference is still held, since the node may be gone after the
  // release.
  const uint32_t key = node->Key();
  Release(node);
  if (result != kVaultOk) refused(key);
  return result;
}

// For opens that made nothing and so have nothing to undo.
void KeepFound(uint32_t) {}

}  // namespace

int VaultCreateFile(VaultContext* context, const char16_t* path, const FileCreateRequest& request,
                    FileHandle** handle) {
  *handle = nullptr;
  int result = CheckCreateAttributes(request);
  if (result != kVaultOk) return result;
  const FileCreateRequest full = WithDefaults(context, request);
  StreamPasswords passwords;
  passwords.password = full.password;
  passwords.length = full.password_length;
  passwords.file_name = path;
  // Shared by the two callbacks: the finder sets it, and the one for a refused open reads it.
  bool created = false;
  return OpenFound(
      context, full.access, passwords, handle,
      [&](Transaction* transaction, ObjectNode** node, uint32_t* attributes) -> int {
        return CreateFileIn(context, transaction, path, full, node, attributes, &created);
      },
      [&](uint32_t key) {
        // A failed create leaves no file; one it only opened stays.
        if (created) RemoveCreated(context, path, key);
      });
}

int VaultOpenFile(VaultContext* context, const char16_t* path, const HandleAccess& access,
                  const uint8_t* password, uint32_t length, uint8_t ask_password,
                  FileHandle** handle) {
  StreamPasswords passwords;
  passwords.password = password;
  passwords.length = length;
  passwords.second = context->file_open_password;
  passwords.second_length = context->file_open_password_length;
  passwords.ask = ask_password != 0 ? 1 : 0;
  passwords.file_name = path;
  return OpenFound(
      context, access, passwords, handle,
      [&](Transaction* transaction, ObjectNode** node, uint32_t* attributes) -> int {
        return FindFileIn(context, transaction, path, node, attributes);
      },
      KeepFound);
}

int VaultOpenRootStream(VaultContext* context, FileHandle** handle) {
  const HandleAccess access{1, 1, 0, 0};
  return OpenFound(
      context, access, StreamPasswords{}, handle,
      [&](Transaction* transaction, ObjectNode** node, uint32_t* attributes) -> int {
        ObjectNode* root = context->root_directory;
        ObjectInfoRecord info{};
        {
          ObjectLockGuard guard(root);
          int result = ObjectReadInfo(root, transaction, &info);
          if (result != kVaultOk) return result;
        }
        // OpenFound releases the node it is given, so the root needs a reference of its own here;
        // otherwise the context's would be dropped. It is taken after the read, so a failed read
        // has nothing to give back.
        ObjectAddRef(root);
        *node = root;
        *attributes = info.attributes;
        return kVaultOk;
      },
      KeepFound);
}

}  // namespace corvenna
