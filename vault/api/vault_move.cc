/*
 * Renames and moves entries by relinking their directory entry, and exchanges two files by
 * swapping the data streams bound to them. A move resolves both parents, locks the pair, finds the
 * moved object, clears the destination if asked, then renames in place or carries the entry from
 * one directory to the other. An exchange takes both streams off and binds them crosswise in a
 * transaction it runs itself, because part of its cleanup has to wait for that transaction's end.
 * In both, the references on the locked nodes outlive the locks.
 */
#include "vault/api/vault_move.h"

#include <mutex>
#include <utility>
#include <vector>

#include "vault/api/namespace_frame.h"
#include "vault/api/vault_namespace.h"
#include "vault/objects/data_stream.h"
#include "vault/objects/directory_index.h"
#include "vault/objects/fixed_records.h"
#include "vault/objects/object_registry.h"
#include "vault/storage/file_times.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

void Release(ObjectNode* node) {
  if (node != nullptr) ObjectRelease(node, 0, nullptr);
}

// The moved entry, the one to be replaced and the lookup in VaultDeleteEntry all use this rule, so
// they agree on which entry is meant when names differ only in case.
uint32_t LookupFlags(const VaultContext* context) {
  return context->name_case_mode == 2 ? kDirLookupExactFirst : 0;
}

uint32_t References(ObjectNode* node) {
  PlatMutexGuard guard(&node->registry->mutex);
  return node->references;
}

int ObjectIdOf(ObjectNode* node, Transaction* transaction, uint32_t* id) {
  ObjectLockGuard guard(node);
  ObjectInfoRecord info{};
  int result = ObjectReadInfo(node, transaction, &info);
  *id = info.object_id;
  return result;
}

// Two objects locked together, the same way by every caller: an ancestor
// before its descendant (the order of every single-directory operation),
// else the lower object id first. One object is locked once.
class PairLock {
 public:
  PairLock() = default;
  // Unlocks in reverse order. A pointer is set just before its lock is taken, so a pair that never
  // got past Order unlocks nothing.
  ~PairLock() {
    if (second_ != nullptr) ObjectUnlock(second_);
    if (first_ != nullptr) ObjectUnlock(first_);
  }
  PairLock(const PairLock&) = delete;
  PairLock& operator=(const PairLock&) = delete;

  int Lock(Transaction* transaction, ObjectNode* a, ObjectNode* b) {
    int result = Order(transaction, &a, &b);
    if (result != kVaultOk) return result;
    first_ = a;
    ObjectLock(first_);
    if (b != a) {
      second_ = b;
      ObjectLock(second_);
    }
    return kVaultOk;
  }

 private:
  static int Order(Transaction* transaction, ObjectNode** a, ObjectNode** b) {
    // The second argument is the one tested as ancestor: when a is above b, or is b, the order
    // already fits.
    if (*a == *b || ObjectIsSelfOrAncestor(*b, *a)) return kVaultOk;
    if (ObjectIsSelfOrAncestor(*a, *b)) {
      std::swap(*a, *b);
      return kVaultOk;
    }
    // For unrelated objects with ids 7 and 3 the two are swapped, so 3 is locked first whichever
    // was the source. Without one fixed order, two callers with the same pair could each hold one
    // lock and wait for the other.
    uint32_t id_a = 0;
    uint32_t id_b = 0;
    int result = ObjectIdOf(*a, transaction, &id_a);
    if (result == kVaultOk) result = ObjectIdOf(*b, transaction, &id_b);
    if (result == kVaultOk && id_b < id_a) std::swap(*a, *b);
    return result;
  }

  ObjectNode* first_ = nullptr;
  ObjectNode* second_ = nullptr;
};

// --- Move -------------------------------------------------------------------

struct MoveEnds {
  // In MoveIn this runs after the PairLock of the inner block is gone, so no node loses its last
  // reference while still locked. Members left empty by an early failure release nothing.
  ~MoveEnds() {
    Release(moved);
    Release(unlink);
    ResolvedPathRelease(&to);
    ResolvedPathRelease(&from);
  }
  ResolvedPath from;
  ResolvedPath to;
  ObjectNode* moved = nullptr;
  ObjectNode* unlink = nullptr;
};

// Stops at the object that holds the last name, so that name need not exist yet; this is what lets
// the same call serve source and destination.
int ResolveParent(VaultContext* context, Transaction* transaction, const char16_t* path,
                  ResolvedPath* out) {
  ResolveRequest request;
  request.parent = true;
  request.allow_stream = true;
  return VaultResolvePath(context, transaction, path, request, out);
}

bool AcrossFiles(const MoveEnds& ends) {
  return ends.from.names_stream != 0 && ends.from.node != ends.to.node;
}

int CheckStreams(const VaultContext* context, const MoveEnds& ends) {
  if (ends.from.names_stream != ends.to.names_stream) return kVaultInvalidParameter;
  if (AcrossFiles(ends) && context->options[kOptionMoveStreams] == 0) return kVaultInvalidParameter;
  return kVaultOk;
}

// The moved object, found in its parent (whose lock is held).
int FindMoved(VaultContext* context, Transaction* transaction, MoveEnds* ends) {
  // The lookup leaves a reference in moved, which MoveEnds gives back even when the check below
  // fails. That own reference is why the limit is 2: a count of 1 means nobody else uses the
  // stream.
  int result =
      DirLookupObject(ends->from.node, transaction, ends->from.name, ends->from.name_length,
                      LookupFlags(context), kVaultFileNotFound, &ends->moved, nullptr);
  // An open stream holds a reference on its file, which a move to another
  // file would leave behind and later take from the wrong one.
  if (result == kVaultOk && AcrossFiles(*ends) && References(ends->moved) >= 2)
    result = kVaultSharingViolation;
  return result;
}

// With replace: the destination entry goes first, unless it is the moved
// object itself (a rename that changes only the case of the name).
int ReplaceDestination(VaultContext* context, Transaction* transaction, const MoveEnds& ends,
                       uint8_t defer) {
  ObjectNode* existing = nullptr;
  int result = DirLookupObject(ends.to.node, transaction, ends.to.name, ends.to.name_length,
                               LookupFlags(context), kVaultFileNotFound, &existing, nullptr);
  if (result == kVaultFileNotFound) return kVaultOk;
  if (result != kVaultOk) return result;
  bool same = existing == ends.moved;
  // The reference has to go before the delete: VaultDeleteEntry takes its own and treats a count
  // of 2 as open elsewhere, so one kept here would make a closed file look in use.
  Release(existing);
  if (same) return kVaultOk;
  DeleteRequest request;
  // With this set, a destination that has children is refused, be it a directory with entries or a
  // file with streams, instead of being deleted along with them.
  request.keep_children = 1;
  request.remove_option = 1;
  request.defer = defer;
  request.unlink_directory = ends.unlink;
  return VaultDeleteEntry(context, transaction, ends.to.node, ends.to.name, ends.to.name_length,
                          request);
}

// Compares code units without case folding: Report and REPORT differ here even where a lookup
// treats them as one name.
bool SameName(const ResolvedPath& a, const ResolvedPath& b) {
  if (a.name_length != b.name_length) return false;
  for (uint32_t i = 0; i < a.name_length; ++i)
    if (a.name[i] != b.name[i]) return false;
  return true;
}

int MoveAcross(VaultContext* context, Transaction* transaction, const MoveEnds& ends) {
  std::vector<uint8_t> entry(context->name_index.tree.entry_size);
  uint32_t owner_page = 0;
  int result = DirRemoveEntry(ends.from.node, transaction, ends.from.name, ends.from.name_length, 0,
                              nullptr, entry.data(), &owner_page, 0);
  if (result != kVaultOk) return result;
  // When a is moved to a/b/c, the new parent b lies below a, and the entry would end up inside its
  // own subtree. The entry is already out of the old parent by now, so this error relies on the
  // transaction being rolled back.
  if (ObjectIsSelfOrAncestor(ends.to.node, ends.moved)) return kVaultSharingViolation;
  // The entry keeps its name only when the name is the same unit for
  // unit: a name equal only without case is still the name asked for.
  bool keep = SameName(ends.from, ends.to);
  return DirInsertEntry(ends.to.node, transaction, ends.moved, entry.data(), owner_page,
                        keep ? nullptr : ends.to.name, keep ? 0 : ends.to.name_length);
}

// The parent stays the same, so the object's ancestors do not change and no subtree check is
// needed; PairLock has locked that one parent once.
int RenameWithin(Transaction* transaction, const MoveEnds& ends) {
  return DirRenameEntry(ends.from.node, transaction, ends.from.name, ends.from.name_length,
                        ends.to.name, ends.to.name_length);
}

int TouchMoved(Transaction* transaction, ObjectNode* moved) {
  ObjectLockGuard guard(moved);
  return ObjectUpdateTimes(moved, transaction, kTimeChange, TicksNow());
}

int MoveIn(VaultContext* context, Transaction* transaction, const char16_t* source,
           const char16_t* destination, uint8_t replace, uint8_t defer) {
  if (context->read_only != 0) return kVaultReadOnly;
  MoveEnds ends;
  int result = ResolveParent(context, transaction, source, &ends.from);
  if (result == kVaultOk) result = ResolveParent(context, transaction, destination, &ends.to);
  if (result == kVaultOk) result = CheckStreams(context, ends);
  // ":unlink" is a child of the root, whose lock comes before the parents'.
  if (result == kVaultOk && replace != 0 && defer != 0)
    result = VaultUnlinkDirectory(context, transaction, 1, &ends.unlink);
  if (result != kVaultOk) return result;
  {
    // Resolving hands back unlocked parents, so the source and destination entries are looked up
    // only under this pair, where neither can change between the lookup and the move.
    PairLock parents;
    result = parents.Lock(transaction, ends.from.node, ends.to.node);
    if (result == kVaultOk) result = FindMoved(context, transaction, &ends);
    if (result == kVaultOk && replace != 0)
      result = ReplaceDestination(context, transaction, ends, defer);
    if (result == kVaultOk)
      result = ends.from.node != ends.to.node ? MoveAcross(context, transaction, ends)
                                              : RenameWithin(transaction, ends);
    if (result == kVaultOk) result = TouchMoved(transaction, ends.moved);
  }
  return result;
}

// --- Exchange ---------------------------------------------------------------

struct ExchangeSide {
  ResolvedPath file;
  DataStream* stream = nullptr;   // attached, one use of ours
  DataStream* unbound = nullptr;  // taken off the object in the transaction
};

int ResolveFile(VaultContext* context, Transaction* transaction, const char16_t* path,
                ExchangeSide* side) {
  ResolveRequest request;
  request.flags = kResolveFollowLink;
  request.allow_stream = true;
  int result = VaultResolvePath(context, transaction, path, request, &side->file);
  if (result != kVaultOk) return result;
  bool file = false;
  {
    ObjectLockGuard guard(side->file.node);
    result = ObjectHasAttribute(side->file.node, transaction, kAttrFile, &file);
  }
  if (result == kVaultOk && !file) result = kVaultFileNotFound;
  return result;
}

StreamPasswords PasswordsOf(const VaultContext* context, const char16_t* path,
                            const uint8_t* password, uint32_t length) {
  StreamPasswords passwords;
  passwords.password = password;
  passwords.length = length;
  passwords.second = context->file_open_password;
  passwords.second_length = context->file_open_password_length;
  passwords.ask = 1;
  passwords.file_name = path;
  return passwords;
}

// side->stream doubles as the mark that a use was taken, which Detach tests before it gives one
// back.
int Attach(ExchangeSide* side, const StreamPasswords& passwords, Transaction* transaction) {
  return ObjectAttachStream(side->file.node, passwords, transaction, &side->stream);
}

// Both streams come off before either is bound, so no object has to hold two at a time. The
// unbound pointers stay in the sides because Detach reads them to tell when each use may be given
// back.
int SwapStreams(Transaction* transaction, ExchangeSide* a, ExchangeSide* b) {
  int result = ObjectUnbindStream(a->file.node, transaction, &a->unbound);
  if (result == kVaultOk) result = ObjectUnbindStream(b->file.node, transaction, &b->unbound);
  if (result == kVaultOk) result = ObjectBindStream(b->file.node, transaction, a->unbound);
  if (result == kVaultOk) result = ObjectBindStream(a->file.node, transaction, b->unbound);
  return result;
}

// Only the modification field trades places, but the records are written back whole, so both
// objects must stay locked from the first read to the last write.
int SwapModificationTimes(Transaction* transaction, ObjectNode* a, ObjectNode* b) {
  ObjectInfoRecord info_a{};
  ObjectInfoRecord info_b{};
  int result = ObjectReadInfo(a, transaction, &info_a);
  if (result == kVaultOk) result = ObjectReadInfo(b, transaction, &info_b);
  if (result != kVaultOk) return result;
  std::swap(info_a.modification, info_b.modification);
  result = ObjectWriteInfo(a, transaction, info_a);
  if (result == kVaultOk) result = ObjectWriteInfo(b, transaction, info_b);
  return result;
}

// Gives back the use of a side's stream. A stream still in the running
// transaction goes before it ends; one that was taken off its object only
// after, when the transaction's end has put it where it now belongs (a
// rollback would otherwise give back a stream the detach had freed).
void Detach(ExchangeSide* side, bool transaction_ended, int* result) {
  // Unbound null goes with the call before the end, unbound set with the call after it. If a came
  // off its object but b did not, b is detached before the end and a after it.
  if (side->stream == nullptr || (side->unbound != nullptr) != transaction_ended) return;
  ObjectNode* node = side->file.node;  // the detach releases the use's reference
  int detached = ObjectDetachStream(&node, 0, 0, kVaultOk);
  KeepFirstError(result, detached);
  side->stream = nullptr;
}

// Cleanup is left to the caller: locks, attached streams and resolved paths are kept in the
// parameters, so on success and failure alike they last until the transaction has ended.
int ExchangeIn(VaultContext* context, Transaction* transaction, const char16_t* path_a,
               const StreamPasswords& passwords_a, const char16_t* path_b,
               const StreamPasswords& passwords_b, PairLock* files, ExchangeSide* a,
               ExchangeSide* b) {
  int result = ResolveFile(context, transaction, path_a, a);
  if (result == kVaultOk) result = ResolveFile(context, transaction, path_b, b);
  if (result != kVaultOk) return result;
  // Links have been followed by now, so two paths that lead to one file show up as the same node.
  if (a->file.node == b->file.node || a->file.names_stream != b->file.names_stream)
    return kVaultInvalidParameter;
  result = files->Lock(transaction, a->file.node, b->file.node);
  if (result == kVaultOk) result = Attach(a, passwords_a, transaction);
  if (result == kVaultOk) result = Attach(b, passwords_b, transaction);
  if (result == kVaultOk) result = SwapStreams(transaction, a, b);
  if (result == kVaultOk) result = SwapModificationTimes(transaction, a->file.node, b->file.node);
  return result;
}

}  // namespace

int VaultMoveEntry(VaultContext* context, const char16_t* source, const char16_t* destination,
                   uint8_t replace, uint8_t defer) {
  NamespaceOperation operation(context);
  if (operation.result() != kVaultOk) return operation.result();
  // Declared outside the transaction frame, so it is held until NamespaceChange has returned.
  // Released earlier, a second move could run its subtree check on a tree the first is still
  // changing.
  std::lock_guard<std::mutex> one_move_at_a_time(context->move_lock);
  return NamespaceChange(context, [&](Transaction* transaction) -> int {
    return MoveIn(context, transaction, source, destination, replace, defer);
  });
}

// Runs its transaction by hand instead of through NamespaceChange, since a stream taken off its
// object is detached after the transaction's end but before the pair is unlocked.
int VaultExchangeFileData(VaultContext* context, const char16_t* path_a, const uint8_t* password_a,
                          uint32_t length_a, const char16_t* path_b, const uint8_t* password_b,
                          uint32_t length_b) {
  NamespaceOperation operation(context);
  if (operation.result() != kVaultOk) return operation.result();
  Transaction* transaction = nullptr;
  int result = VaultBeginTransaction(context, &transaction);
  if (result != kVaultOk) return result;
  ExchangeSide a;
  ExchangeSide b;
  {
    // Held until both uses are given back: another exchange moving the
    // streams again in between would have them given back on the wrong
    // objects.
    PairLock files;
    result =
        ExchangeIn(context, transaction, path_a, PasswordsOf(context, path_a, password_a, length_a),
                   path_b, PasswordsOf(context, path_b, password_b, length_b), &files, &a, &b);
    // Errors from these two detaches are already in result when it is handed to TxnFinish.
    Detach(&a, false, &result);
    Detach(&b, false, &result);
    TxnFinish(transaction, &result);
    Detach(&a, true, &result);
    Detach(&b, true, &result);
  }
  // Done only after the pair is unlocked, since this may drop the last references to the locked
  // nodes. A side that was never resolved is empty and releases nothing.
  ResolvedPathRelease(&a.file);
  ResolvedPathRelease(&b.file);
  return result;
}

}  // namespace corvenna
