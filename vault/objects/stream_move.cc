// Moving a data stream between two objects (an exchange of file data):
// unbind takes the stream off its object, bind gives it to the other and
// writes the stream's records there, both inside the caller's transaction.
// A rollback undoes each: the stream returns to its first object with its
// flags and node references.
#include <atomic>
#include <new>

#include "vault/objects/cluster_buffer.h"
#include "vault/objects/data_stream.h"
#include "vault/objects/object_records.h"
#include "vault/objects/object_registry.h"
#include "vault/storage/vault_result.h"

namespace corvenna {
namespace {

constexpr uint32_t kAttachedFlags = kNodeStreamAttached | kNodeStreamOpen;

struct StreamMove {
  DataStream* stream;
  ObjectNode* node;
  uint32_t node_flags;  // the stream flags of the node before the move
  uint32_t references;  // node references the stream's users held
  int pending_error;    // the stream's before the move
};

// Handle calls read the owner before they hold any lock (file_handle.cc).
void SetOwner(DataStream* stream, ObjectNode* owner) {
  std::atomic_ref<ObjectNode*>(stream->owner).store(owner);
}

void GiveReferences(ObjectNode* node, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) ObjectAddRef(node);
}

void TakeReferences(ObjectNode* node, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) ObjectReleaseWithoutDelete(node);
}

int Forget(Transaction*, void* argument) {
  delete static_cast<StreamMove*>(argument);
  return kVaultOk;
}

// The stream ran in the rolled-back transaction: it reloads at its next use.
void Unlend(DataStream* stream) {
  stream->transaction = nullptr;
  stream->flags &= ~(kStreamOwnTransaction | kStreamLoaded);
  ClusterFreeAll(stream);
}

int UndoUnbind(Transaction*, void* argument) {
  auto* move = static_cast<StreamMove*>(argument);
  ObjectNode* node = move->node;
  {
    ObjectLockGuard guard(node);
    node->stream = move->stream;
    SetOwner(move->stream, node);
    Unlend(move->stream);
    // A flush that failed in the rolled-back transaction lost nothing of
    // the stream's own: its handles go on from what was committed.
    move->stream->pending_error = move->pending_error;
    ObjectNodeChangeFlags(node, move->node_flags & kNodeStreamAttached, 0);
    GiveReferences(node, move->references);
  }
  delete move;
  return kVaultOk;
}

int UndoBind(Transaction*, void* argument) {
  auto* move = static_cast<StreamMove*>(argument);
  ObjectNode* node = move->node;
  {
    ObjectLockGuard guard(node);
    // Handlers run in the order they were registered: in an exchange the
    // node has its own stream back already, whose flags stay.
    if (node->stream == move->stream) {
      node->stream = nullptr;
      ObjectNodeChangeFlags(node, 0, kAttachedFlags);
    }
    TakeReferences(node, move->references);
  }
  delete move;
  return kVaultOk;
}

int Register(Transaction* transaction, DataStream* stream, ObjectNode* node,
             TxnCompletionFunction undo) {
  auto* move = new (std::nothrow) StreamMove{stream, node, ObjectNodeFlags(node) & kAttachedFlags,
                                             stream->users, stream->pending_error};
  if (move == nullptr) return kVaultOutOfMemory;
  int result = TxnAddCompletionHandler(transaction, move, Forget, undo);
  if (result != kVaultOk) delete move;
  return result;
}

}  // namespace

int ObjectUnbindStream(ObjectNode* node, Transaction* transaction, DataStream** stream) {
  *stream = nullptr;
  ObjectLockGuard guard(node);
  DataStream* moving = node->stream;
  if (moving == nullptr) return kVaultOk;
  int result = DataStreamLendTransaction(moving, transaction);
  if (result == kVaultOk) result = ClusterFlushAll(moving);
  if (result == kVaultOk) result = Register(transaction, moving, node, UndoUnbind);
  if (result != kVaultOk) return result;
  node->stream = nullptr;
  ObjectNodeChangeFlags(node, 0, kAttachedFlags);
  TakeReferences(node, moving->users);
  // Everything the stream knows is written again into its next object.
  moving->flags |= kStreamModeChanged | kStreamRootDirty | kStreamInlineDirty | kStreamRecordDirty |
                   kStreamEncryptionDirty | kStreamCompressionDirty;
  *stream = moving;
  return kVaultOk;
}

int ObjectBindStream(ObjectNode* target, Transaction* transaction, DataStream* stream) {
  ObjectLockGuard guard(target);
  if (target->stream != nullptr) return kVaultSharingViolation;
  // The target's own data went with its stream: only the records go here.
  int result = ObjectDeleteRecord(target, transaction, kRecordInlineData, 0, kVaultOk);
  if (result == kVaultOk)
    result = ObjectDeleteRecord(target, transaction, kRecordBlockMap, 0, kVaultOk);
  if (result == kVaultOk) result = Register(transaction, stream, target, UndoBind);
  if (result != kVaultOk) return result;
  SetOwner(stream, target);
  stream->map.owner = target->Key();
  stream->transaction = transaction;
  stream->flags &= ~kStreamOwnTransaction;
  target->stream = stream;
  ObjectNodeChangeFlags(target, kAttachedFlags, 0);
  GiveReferences(target, stream->users);
  result = DataStreamFlush(stream, 0);
  stream->transaction = nullptr;
  ObjectNodeChangeFlags(target, 0, kNodeStreamOpen);
  return result;
}

}  // namespace corvenna
