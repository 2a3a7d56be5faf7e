// Namespace operations of the vault engine: resolving a UTF-16 path to an
// open object node, and creating, deleting and testing the entries that
// paths name.
//
// Each operation runs in one transaction: begin, resolve, work, release the
// nodes, then commit (changes) or roll back (reads and failures). The worker
// calls (resolve, create entry, delete entry) run in the caller's
// transaction instead. Nodes returned hold one reference the caller releases
// with ObjectRelease(node, 0, nullptr) before its transaction ends.
//
// Files deleted while open elsewhere go to the root's hidden directory
// ":unlink", named by their object id in hexadecimal; no path reaches it,
// since every component after ':' names a stream. They are deleted when
// their last reference goes, or by the purge when the vault is next opened.
#ifndef CORVENNA_VAULT_API_VAULT_NAMESPACE_H_
#define CORVENNA_VAULT_API_VAULT_NAMESPACE_H_

#include <cstdint>
#include <string>

#include "vault/objects/object_node.h"
#include "vault/storage/transactions.h"
#include "vault/storage/vault_context.h"

namespace corvenna {

// The target of a symbolic link, inline or in its page chain, without its
// terminator; -20 when the object holds none.
int VaultReadLinkTarget(ObjectNode* node, Transaction* transaction, std::u16string* target);

// VaultResolvePath flag: a symbolic link in the last component is followed.
constexpr uint32_t kResolveFollowLink = 0x100;
// Links one resolution follows; the next gives -20.
constexpr uint32_t kResolveLinkLimit = 33;
constexpr char16_t kUnlinkDirectoryName[] = u":unlink";
constexpr uint32_t kUnlinkDirectoryNameLength = 7;

// Outputs of a resolution; the texts are malloc'd (free()), null when not
// asked for. names_stream is 0xFF when the last component is a stream name.
struct ResolvedPath {
  ObjectNode* node = nullptr;
  char16_t* directory_path = nullptr;
  uint32_t directory_path_length = 0;
  char16_t* name = nullptr;
  uint32_t name_length = 0;
  uint8_t names_stream = 0;
};

// What the caller asks of VaultResolvePath.
struct ResolveRequest {
  bool parent = false;          // return the directory holding the last component
  uint32_t flags = 0;           // kResolveFollowLink
  bool want_directory = false;  // fill directory_path
  bool want_name = false;       // fill name (always filled with parent)
  bool allow_stream = false;    // a last component after ':' may name a stream
};

// The empty path is the root (-5 with parent). -16 for any other path while
// the keys are not ready; -13 for an invalid name or a stream where none may
// be; -9 for a missing or non-directory middle component, -8 for a missing
// last one (or a missing file whose stream is named next); -20 past the link
// limit. On failure nothing is held and *out is left empty.
int VaultResolvePath(VaultContext* context, Transaction* transaction, const char16_t* path,
                     const ResolveRequest& request, ResolvedPath* out);
// Frees the texts and releases the node.
void ResolvedPathRelease(ResolvedPath* resolved);

// ":unlink" of the root, created (attributes 2) when missing and create is
// set; otherwise 0 with *node null when it is missing.
int VaultUnlinkDirectory(VaultContext* context, Transaction* transaction, uint8_t create,
                         ObjectNode** node);
// Deletes everything below ":unlink" in a transaction of its own, keeping
// the directory. Nothing to do on a read-only vault.
int PurgeUnlinkedObjects(VaultContext* context);

struct DeleteRequest {
  uint32_t required_mask = 0;  // attributes the object must have one of (0: any)
  int mask_error = 0;          // the result when it has none
  uint8_t keep_children = 0;   // a non-directory's streams are kept (then -28)
  uint8_t remove_option = 0;   // leave an emptied index root in the parent
  uint8_t defer = 0;           // an object open elsewhere goes to ":unlink"
  // With defer: ":unlink" (VaultUnlinkDirectory), taken before the parent
  // is locked, since the root's lock comes before every other directory's.
  ObjectNode* unlink_directory = nullptr;
};

// Deletes the entry name of parent, whose object lock the caller holds.
// -17 read-only; -8 missing; -28 children where they must not go; -10 open
// elsewhere without defer, or a stream of it open; -24 for a deferred
// delete without the hidden directory. A deferred delete marks the object
// for deletion on its last release only when the transaction commits.
int VaultDeleteEntry(VaultContext* context, Transaction* transaction, ObjectNode* parent,
                     const char16_t* name, uint32_t length, const DeleteRequest& request);
// Resolves the parent and, with defer, takes ":unlink" (created when
// missing) unless the request names it.
int VaultDeletePath(VaultContext* context, Transaction* transaction, const char16_t* path,
                    const DeleteRequest& request);

struct CreateRequest {
  uint32_t attributes = 0;
  uint32_t permissions = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint8_t open_existing = 0;  // an existing entry is returned instead of -5
};

// Creates the object the path names (a stream after ':' gets attribute 4;
// 2 or 32 there give -13, and 4 without a stream -24). The parent's
// attribute 8 and inheritable records pass to it. -10 under an unlinked
// parent. *node holds a reference; *created tells whether it is new.
int VaultCreateEntry(VaultContext* context, Transaction* transaction, const char16_t* path,
                     const CreateRequest& request, ObjectNode** node, bool* created,
                     uint32_t* attributes);

// The permission word of a new object of type (0x4000, 0x8000 or 0xA000).
uint32_t VaultNormalizeMode(uint32_t type, uint32_t mode);

// *exists is 0xFF when the path names an object (with a mask: one having an
// attribute of it, else *lacks_mask is 0xFF). A missing object is no error.
int VaultFileExists(VaultContext* context, const char16_t* path, uint8_t follow_links,
                    uint32_t mask, uint8_t* lacks_mask, uint8_t* exists);
int VaultCreateDirectory(VaultContext* context, const char16_t* path, uint32_t attributes,
                         uint32_t mode, uint32_t uid, uint32_t gid);
// Every missing directory along the path; -38 where a prefix is no directory.
int VaultCreateDirectories(VaultContext* context, const char16_t* path, uint32_t attributes,
                           uint32_t mode, uint32_t uid, uint32_t gid);
// -38 for a non-directory, -28 for a non-empty one.
int VaultDeleteDirectory(VaultContext* context, const char16_t* path);
int VaultIsDirectoryEmpty(VaultContext* context, const char16_t* path, uint8_t* empty);
// A file with its streams; -10 while open elsewhere.
int VaultDeleteFile(VaultContext* context, const char16_t* path);
// The same, but a file open elsewhere goes at its last close.
int VaultDeleteFileDeferred(VaultContext* context, const char16_t* path);

}  // namespace corvenna

#endif  // CORVENNA_VAULT_API_VAULT_NAMESPACE_H_
