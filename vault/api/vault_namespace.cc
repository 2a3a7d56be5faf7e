/*
 * Turns paths into object nodes and, on top of that, creates, deletes and tests entries. A path is
 * normalised and walked from the root one component at a time; a followed link rewrites the path
 * and starts the walk over. Operations on a path run inside a read or change transaction, and
 * those that create or delete resolve only the parent and act on the last name under its lock.
 * Deleting an object still in use moves its entry into a hidden directory and marks the node once
 * the transaction commits, so that the last release can remove it.
 */
#include "vault/api/vault_namespace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vault/api/namespace_frame.h"
#include "vault/objects/directory_index.h"
#include "vault/objects/engine_diagnostics.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/object_delete.h"
#include "vault/objects/object_records.h"
#include "vault/objects/object_registry.h"
#include "vault/objects/page_chain.h"
#include "vault/storage/byte_order.h"
#include "vault/storage/key_record.h"
#include "vault/storage/vault_mount.h"
#include "vault/storage/vault_path.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr char16_t kStreamMark = u':';
constexpr uint32_t kUnlinkPermissions = 0x41C0;

size_t UnitsOf(const char16_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// The copy comes from malloc, so FreeTexts can free it. Length 0 still gives a terminated empty
// text rather than null, and on failure the outputs keep their old values.
int CopyText(const char16_t* text, size_t length, char16_t** out, uint32_t* out_length) {
  auto* copy = static_cast<char16_t*>(malloc((length + 1) * sizeof(char16_t)));
  if (copy == nullptr) return kVaultOutOfMemory;
  if (length != 0) std::memcpy(copy, text, length * sizeof(char16_t));
  copy[length] = 0;
  *out = copy;
  if (out_length != nullptr) *out_length = static_cast<uint32_t>(length);
  return kVaultOk;
}

uint32_t LookupFlags(const VaultContext* context) {
  return context->name_case_mode == 2 ? kDirLookupExactFirst : 0;
}

void Release(ObjectNode* node) {
  if (node != nullptr) ObjectRelease(node, 0, nullptr);
}

// The caller's own reference counts too, so a caller that holds one sees 1 when nobody else uses
// the node.
uint32_t NodeReferences(ObjectNode* node) {
  PlatMutexGuard guard(&node->registry->mutex);
  return node->references;
}

int AttributesOf(ObjectNode* node, Transaction* transaction, uint32_t* attributes) {
  ObjectLockGuard guard(node);
  return ObjectGetAttributes(node, transaction, attributes);
}

// The directory is locked only for the lookup. The node comes back with a reference of its own,
// which keeps it usable after the unlock and which the caller must release.
int Lookup(VaultContext* context, ObjectNode* dir, Transaction* transaction, const char16_t* name,
           size_t length, int code_when_missing, ObjectNode** node, std::u16string* stored) {
  ObjectLockGuard guard(dir);
  return DirLookupObject(dir, transaction, name, static_cast<uint32_t>(length),
                         LookupFlags(context), code_when_missing, node, stored);
}

// --- Link targets -----------------------------------------------------------

std::u16string TargetUnits(const std::vector<uint8_t>& bytes) {
  // Seven bytes give three units, the odd byte being dropped. The text ends before the first zero
  // unit, so whatever follows a terminator is not part of the target.
  std::u16string units(bytes.size() / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), bytes.data(), 2 * units.size());
  units.resize(std::find(units.begin(), units.end(), u'\0') - units.begin());
  return units;
}

}  // namespace

int VaultReadLinkTarget(ObjectNode* node, Transaction* transaction, std::u16string* target) {
  // A target is stored either inline in one record or in a page chain, and the inline record is
  // tried first. With neither present the result is kVaultLinkTargetNotFound.
  ObjectLockGuard guard(node);
  std::vector<uint8_t> bytes;
  bool found = false;
  int result = ObjectReadRecordAlloc(node, transaction, kRecordInlineLink, &found, &bytes);
  if (result != kVaultOk || found) {
    *target = TargetUnits(bytes);
    return result;
  }
  uint8_t first[4] = {};
  uint32_t record_page = 0;
  result = RecordRead(node, transaction, kRecordLinkChain, &found, first, &record_page);
  if (result != kVaultOk) return result;
  if (!found) return kVaultLinkTargetNotFound;
  result = ChainRead(transaction, kPageTypeLinkChain, record_page, LoadLe32(first), &bytes, 0);
  if (result == kVaultOk) *target = TargetUnits(bytes);
  return result;
}

namespace {

// --- Resolution -------------------------------------------------------------

struct Walk {
  VaultContext* context;
  Transaction* transaction;
  const ResolveRequest* request;
  char16_t* path;  // normalised, owned
  size_t length;
  // Counts over all passes, since a pass follows at most one link before the walk restarts; a
  // count per pass would never catch a cycle.
  uint32_t links;
};

// One component as PathNextName found it.
struct Component {
  // With / as separator, the component file in dir/file:s has start 4, length 4 and end 8, the
  // index of the colon, so before_colon is set; s has start 9 and after_colon set.
  size_t start;
  size_t length;
  size_t end;  // the position after it
  bool last;
  bool after_colon;
  bool before_colon;
};

Component NextComponent(const Walk& walk, size_t* position) {
  Component component{};
  PathNextName(walk.context->separator, walk.path, walk.length, position, &component.start,
               &component.length, &component.last);
  component.end = *position;
  component.after_colon = component.start > 0 && walk.path[component.start - 1] == kStreamMark;
  component.before_colon = !component.last && walk.path[component.end] == kStreamMark;
  return component;
}

// The holder of the component must be a directory, or for a stream name a
// file that is neither directory nor link.
int CheckHolder(Walk* walk, ObjectNode* holder, const Component& component, ResolvedPath* out) {
  if (holder == walk->context->root_directory && !component.after_colon) return kVaultOk;
  uint32_t attributes = 0;
  int result = AttributesOf(holder, walk->transaction, &attributes);
  if (result != kVaultOk) return result;
  if (!component.after_colon)
    return (attributes & kAttrDirectory) != 0 ? kVaultOk : kVaultPathNotFound;
  if (!walk->request->allow_stream || !component.last ||
      (attributes & (kAttrDirectory | kAttrLink)) != 0)
    return kVaultInvalidFileName;
  out->names_stream = 0xFF;
  return kVaultOk;
}

// Replaces the walk's path by the link's target joined with what follows
// the link.
int FollowLink(Walk* walk, ObjectNode* link, const Component& component) {
  // This is what stops links that point at each other: once the count passes kResolveLinkLimit,
  // the walk ends with an error instead of restarting.
  if (++walk->links > kResolveLinkLimit) return kVaultLinkTargetNotFound;
  std::u16string target;
  int result = VaultReadLinkTarget(link, walk->transaction, &target);
  if (result != kVaultOk) return result;
  const char16_t* rest = walk->path + component.end;
  size_t rest_length = walk->length - component.end;
  // For dir/link:s the rest is :s. The colon is cut off and passed to PathCombine as a flag, which
  // leaves s as the rest.
  bool stream_colon = rest_length > 0 && rest[0] == kStreamMark;
  if (stream_colon) {
    ++rest;
    --rest_length;
  }
  char16_t* combined = nullptr;
  size_t combined_length = 0;
  // The base is the path up to the link's name, so a relative target starts from the directory
  // that holds the link. Base and rest both point into the old path, which may therefore be freed
  // only after this call.
  result = PathCombine(walk->context->separator, &combined, &combined_length, walk->path,
                       component.start, target.data(), target.size(), rest, rest_length,
                       stream_colon, kVaultInvalidFileName);
  if (result != kVaultOk) return result;
  free(walk->path);
  walk->path = combined;
  walk->length = combined_length;
  return kVaultOk;
}

int FillResult(Walk* walk, const Component& component, ObjectNode* node, ResolvedPath* out) {
  const ResolveRequest& request = *walk->request;
  int result = kVaultOk;
  if (request.want_name || request.parent)
    result =
        CopyText(walk->path + component.start, component.length, &out->name, &out->name_length);
  if (result == kVaultOk && request.want_directory)
    result =
        CopyText(walk->path, component.start, &out->directory_path, &out->directory_path_length);
  // Set last and only on success: out takes over the caller's reference here, so after a failure
  // the caller still has to release the node.
  if (result == kVaultOk) out->node = node;
  return result;
}

// One pass from the root; *restart asks for another on the walk's new path.
int WalkOnce(Walk* walk, ResolvedPath* out, bool* restart) {
  *restart = false;
  out->names_stream = 0;
  ObjectNode* current = walk->context->root_directory;
  ObjectAddRef(current);
  size_t position = 0;
  int result = kVaultOk;
  for (;;) {
    Component component = NextComponent(*walk, &position);
    result = CheckHolder(walk, current, component, out);
    if (result != kVaultOk) break;
    // Parent requests end before the last lookup, so the last name may be missing, and it is not
    // followed if it is a link.
    if (walk->request->parent && component.last) {
      result = FillResult(walk, component, current, out);
      if (result == kVaultOk) return kVaultOk;
      break;
    }
    // With dir/file:s, a missing file gives kVaultFileNotFound, as a missing s does, while a
    // missing dir gives kVaultPathNotFound. VaultFileExists and VaultCreateDirectories depend on
    // the difference.
    int missing =
        component.last || component.before_colon ? kVaultFileNotFound : kVaultPathNotFound;
    ObjectNode* child = nullptr;
    result = Lookup(walk->context, current, walk->transaction, walk->path + component.start,
                    component.length, missing, &child, nullptr);
    if (result != kVaultOk) break;
    Release(current);
    current = child;
    uint32_t attributes = 0;
    result = AttributesOf(child, walk->transaction, &attributes);
    if (result != kVaultOk) break;
    // A link in the middle of a path is followed whatever the flags say, since the next name has
    // to be found in its target.
    bool follow = !component.last || (walk->request->flags & kResolveFollowLink) != 0;
    if ((attributes & kAttrLink) != 0 && follow) {
      result = FollowLink(walk, child, component);
      *restart = result == kVaultOk;
      break;
    }
    if (component.last) {
      result = FillResult(walk, component, child, out);
      if (result == kVaultOk) return kVaultOk;
      break;
    }
  }
  Release(current);
  return result;
}

int ResolveRoot(VaultContext* context, const ResolveRequest& request, ResolvedPath* out) {
  // The root has no name in a parent, so creating, deleting or moving it by path ends here.
  if (request.parent) return kVaultNameExists;
  int result = kVaultOk;
  if (request.want_name) result = CopyText(u"", 0, &out->name, &out->name_length);
  if (result == kVaultOk && request.want_directory)
    result = CopyText(u"", 0, &out->directory_path, &out->directory_path_length);
  if (result != kVaultOk) return result;
  ObjectAddRef(context->root_directory);
  out->node = context->root_directory;
  return kVaultOk;
}

void FreeTexts(ResolvedPath* resolved) {
  free(resolved->directory_path);
  free(resolved->name);
  resolved->directory_path = nullptr;
  resolved->name = nullptr;
  resolved->directory_path_length = 0;
  resolved->name_length = 0;
}

}  // namespace

int VaultResolvePath(VaultContext* context, Transaction* transaction, const char16_t* path,
                     const ResolveRequest& request, ResolvedPath* out) {
  *out = ResolvedPath{};
  if (path == nullptr) return kVaultInvalidParameter;
  Walk walk{context, transaction, &request, nullptr, 0, 0};
  int result = PathCombine(context->separator, &walk.path, &walk.length, path, UnitsOf(path),
                           nullptr, 0, nullptr, 0, false, kVaultInvalidFileName);
  if (result != kVaultOk) return result;
  // Results gather in a local, so out stays empty on failure and callers need not release anything
  // then.
  ResolvedPath found;
  // An empty normalised path is the root. It resolves even before the keys are ready, as no
  // directory has to be searched for it.
  if (walk.length == 0) {
    result = ResolveRoot(context, request, &found);
  } else if (context->keys.ready != kKeysReady) {
    result = kVaultInvalidPassword;
  } else {
    bool restart = true;
    while (restart) {
      FreeTexts(&found);
      result = WalkOnce(&walk, &found, &restart);
    }
  }
  free(walk.path);
  if (result != kVaultOk) {
    FreeTexts(&found);
    return result;
  }
  *out = found;
  return kVaultOk;
}

void ResolvedPathRelease(ResolvedPath* resolved) {
  FreeTexts(resolved);
  Release(resolved->node);
  resolved->node = nullptr;
}

// --- The hidden directory ---------------------------------------------------

int VaultUnlinkDirectory(VaultContext* context, Transaction* transaction, uint8_t create,
                         ObjectNode** node) {
  *node = nullptr;
  // The root is locked here, so the caller must not hold the lock of anything below it. A missing
  // directory with create at 0 is a success with a null node, which the caller has to test for.
  ObjectNode* root = context->root_directory;
  ObjectLockGuard guard(root);
  int result = DirLookupObject(root, transaction, kUnlinkDirectoryName, kUnlinkDirectoryNameLength,
                               0, kVaultFileNotFound, node, nullptr);
  if (result != kVaultFileNotFound || create == 0) return result == kVaultFileNotFound ? 0 : result;
  bool created = false;
  return DirCreateEntry(root, transaction, kUnlinkDirectoryName, kUnlinkDirectoryNameLength,
                        kAttrDirectory, kUnlinkPermissions, 0, 0, 0, node, &created);
}

// Removes what deferred deletes left behind. The delete mark is a flag on the node in memory, so
// an object whose last release never came keeps its entry in the hidden directory until this runs.
int PurgeUnlinkedObjects(VaultContext* context) {
  if (context->read_only != 0) return kVaultOk;
  Transaction* transaction = nullptr;
  int result = VaultBeginTransaction(context, &transaction);
  if (result != kVaultOk) return result;
  ObjectNode* unlink = nullptr;
  result = VaultUnlinkDirectory(context, transaction, 0, &unlink);
  if (result != kVaultOk || unlink == nullptr) {
    TxnRollback(transaction);
    return result;
  }
  {
    ObjectLockGuard guard(unlink);
    result = ObjectDeleteTree(unlink, transaction, 1, 0);
  }
  Release(unlink);
  TxnFinish(transaction, &result);
  return result;
}

// --- Delete -----------------------------------------------------------------

namespace {

// The delete-on-release mark of a deferred delete, set only when its
// transaction commits: a rolled-back delete leaves a live file that its
// last close must not delete.
int MarkOnCommit(Transaction*, void* argument) {
  auto* node = static_cast<ObjectNode*>(argument);
  {
    PlatMutexGuard guard(&node->registry->mutex);
    node->flags |= kNodeDeleteOnRelease;
  }
  // This is the handler's own reference. An ordinary release right after setting the mark could
  // carry out the delete while the commit is still running its handlers.
  ObjectReleaseWithoutDelete(node);
  return kVaultOk;
}

int DropMarkOnRollback(Transaction*, void* argument) {
  ObjectReleaseWithoutDelete(static_cast<ObjectNode*>(argument));
  return kVaultOk;
}

// The extra reference keeps the node alive until the transaction ends, when one of the two
// handlers gives it back. If they could not be registered, it is returned here.
int MarkDeleteOnCommit(Transaction* transaction, ObjectNode* node) {
  ObjectAddRef(node);
  int result = TxnAddCompletionHandler(transaction, node, MarkOnCommit, DropMarkOnRollback);
  if (result != kVaultOk) ObjectReleaseWithoutDelete(node);
  return result;
}

// Digits are put in front from the lowest up: 0x2F gives F, then 2F. The loop runs at least once,
// so id 0 still gets a name, and different ids never share one in the hidden directory.
std::u16string HexName(uint32_t id) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string name;
  do {
    name.insert(name.begin(), kDigits[id & 15]);
    id >>= 4;
  } while (id != 0);
  return name;
}

// Moves the entry of an object open elsewhere into ":unlink". The object
// is not locked here: it is about to become the hidden directory's child,
// whose lock comes first.
int DeferDelete(VaultContext* context, Transaction* transaction, ObjectNode* parent,
                const std::u16string& stored, ObjectNode* node, uint32_t object_id,
                ObjectNode* unlink) {
  // The hidden directory must be brought by the caller. It cannot be fetched here, because that
  // would lock the root while the parent's lock is already held.
  if (unlink == nullptr) return kVaultInvalidParameter;
  // The entry moves with its long-name chain, which the new name rewrites.
  std::vector<uint8_t> entry(context->name_index.tree.entry_size);
  uint32_t owner_page = 0;
  int result =
      DirRemoveEntry(parent, transaction, stored.data(), static_cast<uint32_t>(stored.size()), 0,
                     nullptr, entry.data(), &owner_page, 0);
  if (result == kVaultOk) {
    std::u16string hex = HexName(object_id);
    ObjectLockGuard guard(unlink);
    result = DirInsertEntry(unlink, transaction, node, entry.data(), owner_page, hex.data(),
                            static_cast<uint32_t>(hex.size()));
  }
  if (result == kVaultOk) result = MarkDeleteOnCommit(transaction, node);
  return result;
}

int DeleteClosed(Transaction* transaction, ObjectNode* parent, const std::u16string& stored,
                 ObjectNode* node, uint8_t recursive, uint8_t remove_option) {
  // Children are checked before anything is removed: one open stream makes the whole delete fail
  // while the entry is still in place.
  if (recursive != 0) {
    bool closed = true;
    int result = ObjectTreeCheckClosed(node, transaction, &closed);
    if (result != kVaultOk) return result;
    if (!closed) return kVaultSharingViolation;
  }
  int result =
      DirRemoveEntry(parent, transaction, stored.data(), static_cast<uint32_t>(stored.size()), 0,
                     nullptr, nullptr, nullptr, remove_option);
  if (result == kVaultOk) result = ObjectDeleteTree(node, transaction, recursive, 1);
  return result;
}

// The object's lock is held. Deletes a closed object at once; one open
// elsewhere sets *object_id for the deferred delete.
int DeleteOrDefer(Transaction* transaction, ObjectNode* parent, const std::u16string& stored,
                  ObjectNode* node, const DeleteRequest& request, uint32_t* object_id) {
  ObjectInfoRecord info{};
  int result = ObjectReadInfo(node, transaction, &info);
  if (result != kVaultOk) return result;
  // One shared bit is enough, and a mask of 0 switches the test off. VaultDeleteDirectory uses
  // this to turn away files with kVaultNotADirectory.
  if (request.required_mask != 0 && (info.attributes & request.required_mask) == 0)
    return request.mask_error;
  // Only a non-directory without keep_children takes its children, its streams, along. A directory
  // is not deleted recursively here, so it has to be empty first.
  uint8_t recursive = (info.attributes & kAttrDirectory) == 0 && request.keep_children == 0 ? 1 : 0;
  if (recursive == 0) {
    bool has = false;
    result = ObjectHasChildren(node, transaction, &has);
    if (result != kVaultOk) return result;
    if (has) return kVaultDirectoryNotEmpty;
  }
  // The lookup in VaultDeleteEntry holds one reference, so 2 or more mean that the object is in
  // use elsewhere.
  if (NodeReferences(node) >= 2) {
    if (request.defer == 0) return kVaultSharingViolation;
    *object_id = info.object_id;
    return kVaultOk;
  }
  return DeleteClosed(transaction, parent, stored, node, recursive, request.remove_option);
}

}  // namespace

// The caller holds the parent's lock and a reference on the parent, but must hold none on the
// entry to be deleted, as that would make it look open.
int VaultDeleteEntry(VaultContext* context, Transaction* transaction, ObjectNode* parent,
                     const char16_t* name, uint32_t length, const DeleteRequest& request) {
  if (context->read_only != 0) return kVaultReadOnly;
  int result = ObjectMarkDirty(parent, transaction);
  if (result != kVaultOk) return result;
  ObjectNode* node = nullptr;
  std::u16string stored;
  result = DirLookupObject(parent, transaction, name, length, LookupFlags(context),
                           kVaultFileNotFound, &node, &stored);
  if (result != kVaultOk) return result;
  uint32_t deferred_id = 0;
  {
    ObjectLockGuard guard(node);
    // The name as the directory has it is passed on instead of the caller's, so the removal hits
    // the entry just found even if the two differ in case.
    result = DeleteOrDefer(transaction, parent, stored, node, request, &deferred_id);
  }
  if (result == kVaultOk && deferred_id != 0)
    result = DeferDelete(context, transaction, parent, stored, node, deferred_id,
                         request.unlink_directory);
  Release(node);
  return result;
}

int VaultDeletePath(VaultContext* context, Transaction* transaction, const char16_t* path,
                    const DeleteRequest& request) {
  ResolveRequest resolve;
  resolve.parent = true;
  resolve.allow_stream = true;
  ResolvedPath parent;
  int result = VaultResolvePath(context, transaction, path, resolve, &parent);
  if (result != kVaultOk) return result;
  DeleteRequest with_unlink = request;
  // Fetched before the parent is locked, because it takes the root's lock, which has to come
  // first.
  if (request.defer != 0 && request.unlink_directory == nullptr)
    result = VaultUnlinkDirectory(context, transaction, 1, &with_unlink.unlink_directory);
  if (result == kVaultOk) {
    ObjectLockGuard guard(parent.node);
    result = VaultDeleteEntry(context, transaction, parent.node, parent.name, parent.name_length,
                              with_unlink);
  }
  // Unequal pointers mean that the directory was fetched here; one brought by the caller stays the
  // caller's to release.
  if (with_unlink.unlink_directory != request.unlink_directory)
    Release(with_unlink.unlink_directory);
  ResolvedPathRelease(&parent);
  return result;
}

// --- Create -----------------------------------------------------------------

namespace {

// Needs the parent's lock. The stream bit follows from the path, not from the request, and the
// compressed bit is inherited, so a plain request under a compressed directory gives a compressed
// entry.
int CreateAttributes(ObjectNode* parent, Transaction* transaction, bool stream, uint32_t requested,
                     uint32_t* attributes) {
  if (stream && (requested & (kAttrDirectory | kAttrLink)) != 0) return kVaultInvalidFileName;
  if (!stream && (requested & kAttrStream) != 0) return kVaultInvalidParameter;
  uint32_t parent_attributes = 0;
  int result = ObjectGetAttributes(parent, transaction, &parent_attributes);
  if (result != kVaultOk) return result;
  *attributes =
      requested | (stream ? uint32_t{kAttrStream} : 0u) | (parent_attributes & kAttrCompressed);
  return kVaultOk;
}

int CreateUnder(Transaction* transaction, const ResolvedPath& parent, const CreateRequest& request,
                ObjectNode** node, bool* created) {
  ObjectLockGuard guard(parent.node);
  // A file deleted while open is about to go with its last release, so nothing may be added under
  // it any more.
  if ((ObjectNodeFlags(parent.node) & kNodeDeleteOnRelease) != 0) return kVaultSharingViolation;
  uint32_t attributes = 0;
  int result = CreateAttributes(parent.node, transaction, parent.names_stream != 0,
                                request.attributes, &attributes);
  if (result != kVaultOk) return result;
  return DirCreateEntry(parent.node, transaction, parent.name, parent.name_length, attributes,
                        request.permissions, request.uid, request.gid, request.open_existing, node,
                        created);
}

}  // namespace

int VaultCreateEntry(VaultContext* context, Transaction* transaction, const char16_t* path,
                     const CreateRequest& request, ObjectNode** node, bool* created,
                     uint32_t* attributes) {
  *node = nullptr;
  if (context->read_only != 0) return kVaultReadOnly;
  ResolveRequest resolve;
  resolve.parent = true;
  resolve.allow_stream = true;
  ResolvedPath parent;
  int result = VaultResolvePath(context, transaction, path, resolve, &parent);
  if (result != kVaultOk) return result;
  ObjectNode* made = nullptr;
  bool is_new = false;
  result = CreateUnder(transaction, parent, request, &made, &is_new);
  // The new node has its own reference, so the parent can be let go before the inherited records
  // and attributes are handled.
  ResolvedPathRelease(&parent);
  if (result != kVaultOk) return result;
  uint32_t final_attributes = 0;
  {
    ObjectLockGuard guard(made);
    result = ObjectInheritParentRecords(made, transaction);
    if (result == kVaultOk) result = ObjectGetAttributes(made, transaction, &final_attributes);
  }
  if (result != kVaultOk) {
    Release(made);
    return result;
  }
  *node = made;
  if (created != nullptr) *created = is_new;
  if (attributes != nullptr) *attributes = final_attributes;
  return kVaultOk;
}

// Mode 0 counts as 0777, so a directory asked for with 0 gets 0x41FF. A type given in mode
// survives only when type is 0x8000 and it is one of the three values below; 0x81A4 asked for a
// directory becomes 0x41A4.
uint32_t VaultNormalizeMode(uint32_t type, uint32_t mode) {
  if (mode == 0) mode = 0777;
  uint32_t requested_type = mode & kPermissionFileTypeBits;
  if (requested_type == 0) return mode | type;
  if (type == 0x8000 &&
      (requested_type == 0x8000 || requested_type == 0x1000 || requested_type == 0xC000))
    return mode;
  return (mode & ~kPermissionFileTypeBits) | type;
}

// --- Operations -------------------------------------------------------------

namespace {

constexpr uint32_t kDirectoryTypeBits = 0x4000;
// Bits of a new directory's attributes that only the engine sets.
constexpr uint32_t kDirectoryCallerMask = ~uint32_t{0x3F} & ~uint32_t{0xF0000};

// A read over the path: resolved, the step run on the node, rolled back.
template <typename Step>
int ReadPath(VaultContext* context, const char16_t* path, uint32_t flags, Step step) {
  // The step gets a node that is unlocked and whose reference ends after the step, so it takes the
  // lock itself and must not keep the pointer.
  return NamespaceRead(context, [&](Transaction* transaction) -> int {
    ResolveRequest request;
    request.flags = flags;
    request.allow_stream = true;
    ResolvedPath resolved;
    int result = VaultResolvePath(context, transaction, path, request, &resolved);
    if (result != kVaultOk) return result;
    result = step(transaction, resolved.node);
    ResolvedPathRelease(&resolved);
    return result;
  });
}

int CreateDirectoryIn(VaultContext* context, Transaction* transaction, const char16_t* path,
                      uint32_t attributes, uint32_t mode, uint32_t uid, uint32_t gid) {
  CreateRequest request;
  // Bits 0 to 5 and 16 to 19 of the caller's value are dropped before the directory bit is added:
  // of 0x10081 only 0x80 comes through.
  request.attributes = (attributes & kDirectoryCallerMask) | kAttrDirectory;
  request.permissions = VaultNormalizeMode(kDirectoryTypeBits, mode);
  request.uid = uid;
  request.gid = gid;
  ObjectNode* node = nullptr;
  int result = VaultCreateEntry(context, transaction, path, request, &node, nullptr, nullptr);
  Release(node);
  return result;
}

int DeleteWith(VaultContext* context, const char16_t* path, const DeleteRequest& request) {
  return NamespaceChange(context, [&](Transaction* transaction) -> int {
    return VaultDeletePath(context, transaction, path, request);
  });
}

// Whether the prefix names a directory (-8 when it names nothing).
int PrefixIsDirectory(VaultContext* context, const char16_t* prefix, bool* directory) {
  // Links are followed, so a link to a directory passes as one. The flag is written even when the
  // attribute read fails, so the result has to be looked at first.
  return ReadPath(context, prefix, kResolveFollowLink,
                  [&](Transaction* transaction, ObjectNode* node) -> int {
                    uint32_t attributes = 0;
                    int result = AttributesOf(node, transaction, &attributes);
                    *directory = (attributes & kAttrDirectory) != 0;
                    return result;
                  });
}

}  // namespace

int VaultFileExists(VaultContext* context, const char16_t* path, uint8_t follow_links,
                    uint32_t mask, uint8_t* lacks_mask, uint8_t* exists) {
  uint8_t found = 0;
  uint8_t lacks = 0;
  int result = ReadPath(context, path, follow_links != 0 ? kResolveFollowLink : 0,
                        [&](Transaction* transaction, ObjectNode* node) -> int {
                          // With mask 0, being there is enough. Otherwise one shared bit sets
                          // found and no shared bit sets lacks: asking for directories on a plain
                          // file gives exists 0 and lacks_mask 0xFF.
                          if (mask == 0) {
                            found = 0xFF;
                            return kVaultOk;
                          }
                          uint32_t attributes = 0;
                          int read = AttributesOf(node, transaction, &attributes);
                          ((attributes & mask) != 0 ? found : lacks) = 0xFF;
                          return read;
                        });
  // A missing last name, or a missing file before a stream name, becomes the answer 0. A missing
  // directory on the way stays an error and leaves the outputs alone.
  if (result == kVaultFileNotFound) result = kVaultOk;
  if (result != kVaultOk) return result;
  *exists = found;
  if (lacks_mask != nullptr) *lacks_mask = lacks;
  return kVaultOk;
}

int VaultCreateDirectory(VaultContext* context, const char16_t* path, uint32_t attributes,
                         uint32_t mode, uint32_t uid, uint32_t gid) {
  return NamespaceChange(context, [&](Transaction* transaction) -> int {
    return CreateDirectoryIn(context, transaction, path, attributes, mode, uid, gid);
  });
}

int VaultCreateDirectories(VaultContext* context, const char16_t* path, uint32_t attributes,
                           uint32_t mode, uint32_t uid, uint32_t gid) {
  if (path == nullptr) return kVaultInvalidParameter;
  char16_t* normal = nullptr;
  size_t length = 0;
  int result = PathCombine(context->separator, &normal, &length, path, UnitsOf(path), nullptr, 0,
                           nullptr, 0, false, kVaultInvalidFileName);
  if (result != kVaultOk) return result;
  std::u16string full(normal, length);
  free(normal);
  // a/b/c is handled as a, a/b and a/b/c, each in transactions of its own, so a failure at b keeps
  // a. An empty path, the root, skips the loop and succeeds.
  for (size_t end = 1; end <= full.size() && result == kVaultOk; ++end) {
    if (end < full.size() && !PathIsSeparator(context->separator, full[end])) continue;
    std::u16string prefix = full.substr(0, end);
    bool directory = false;
    result = PrefixIsDirectory(context, prefix.c_str(), &directory);
    if (result == kVaultOk && !directory) result = kVaultNotADirectory;
    // Success and other errors both go back to the loop head, where an error ends it. Earlier
    // prefixes exist by now, so a missing directory is the last name of its prefix and gives this
    // code, not kVaultPathNotFound.
    if (result != kVaultFileNotFound) continue;
    result = VaultCreateDirectory(context, prefix.c_str(), attributes, mode, uid, gid);
    if (result == kVaultNameExists) result = kVaultOk;  // another thread made it
  }
  return result;
}

// The mask is tested before the children, so a file gives kVaultNotADirectory even if it has
// streams, while a directory with entries gives kVaultDirectoryNotEmpty.
int VaultDeleteDirectory(VaultContext* context, const char16_t* path) {
  DeleteRequest request;
  request.required_mask = kAttrDirectory;
  request.mask_error = kVaultNotADirectory;
  request.keep_children = 1;
  return DeleteWith(context, path, request);
}

int VaultIsDirectoryEmpty(VaultContext* context, const char16_t* path, uint8_t* empty) {
  bool has = false;
  int result = ReadPath(context, path, kResolveFollowLink,
                        [&](Transaction* transaction, ObjectNode* node) -> int {
                          ObjectLockGuard guard(node);
                          return ObjectHasChildren(node, transaction, &has);
                        });
  if (result == kVaultOk) *empty = has ? 0 : 0xFF;
  return result;
}

int VaultDeleteFile(VaultContext* context, const char16_t* path) {
  return DeleteWith(context, path, DeleteRequest{});
}

// The name leaves its directory when this commits, while an open file's data stays until the last
// release; a closed file is deleted at once. The hidden directory is left unset, so
// VaultDeletePath fetches and releases it.
int VaultDeleteFileDeferred(VaultContext* context, const char16_t* path) {
  DeleteRequest request;
  request.defer = 1;
  return DeleteWith(context, path, request);
}

}  // namespace corvenna
